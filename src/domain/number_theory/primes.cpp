#include "domain/number_theory/primes.hpp"

#include <flint/fmpz.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "core/interrupt.hpp"
#include "domain/number_theory/modular.hpp"
#include "domain/number_theory/montgomery.hpp"
#include "domain/number_theory/sieve.hpp"

namespace zelk_domain::number_theory {
namespace {

using detail::Mont64;
using u64 = std::uint64_t;

// Odd primes below a limit grouped into products that fit a word, so one
// multi-word remainder serves a whole group.
struct SmallPrimeGroups {
    std::vector<u64> primes;
    std::vector<u64> products;
    std::vector<std::size_t> ends;  // group g covers primes [ends[g-1], ends[g])
};

SmallPrimeGroups make_groups(u64 limit) {
        SmallPrimeGroups s;
        PrimeSieve sieve(3);
        for (u64 p = sieve.next(); p < limit; p = sieve.next()) s.primes.push_back(p);
        u64 prod = 1;
        for (std::size_t i = 0; i < s.primes.size(); ++i) {
            u64 p = s.primes[i];
            if (prod > UINT64_MAX / p) {
                s.products.push_back(prod);
                s.ends.push_back(i);
                prod = 1;
            }
            prod *= p;
        }
        s.products.push_back(prod);
        s.ends.push_back(s.primes.size());
        return s;
}

// Trial divisors of the tests: odd primes below 2^12.
const SmallPrimeGroups& small_groups() {
    static const SmallPrimeGroups g = make_groups(4096);
    return g;
}

// Sieving primes of the successor search: odd primes below 2^17.
const SmallPrimeGroups& sieve_groups() {
    static const SmallPrimeGroups g = make_groups(u64{1} << 17);
    return g;
}

// For n above every small prime: true when some odd prime below 2^12 divides n.
bool has_small_factor(const Integer& n) {
    const auto& g = small_groups();
    std::size_t begin = 0;
    for (std::size_t k = 0; k < g.products.size(); ++k) {
        u64 r = fmpz_fdiv_ui(n.raw(), g.products[k]);
        for (std::size_t i = begin; i < g.ends[k]; ++i)
            if (r % g.primes[i] == 0) return true;
        begin = g.ends[k];
    }
    return false;
}

bool mr_u64(const Mont64& m, u64 d, unsigned s, u64 a) {
    const u64 n = m.modulus();
    const auto one = m.one();
    const auto minus_one = m.sub(m.zero(), one);
    auto x = m.pow(m.from_u64(a), d);
    if (x == one || x == minus_one) return true;
    for (unsigned i = 1; i < s; ++i) {
        x = m.sqr(x);
        if (x == minus_one) return true;
    }
    (void)n;
    return false;
}

// n - 1 = d * 2^s with d odd (or n + 1 with plus_one).
std::pair<Integer, u64> odd_part(const Integer& m) {
    const u64 s = fmpz_val2(m.raw());
    Integer d;
    fmpz_fdiv_q_2exp(d.raw(), m.raw(), s);
    return {std::move(d), s};
}

// Calls f(bit) for the bits of e > 0 from the top one down.
template <class F>
void for_each_bit_down(const Integer& e, F&& f) {
    const auto words = e.magnitude_words();
    for (std::size_t w = words.size(); w-- > 0;) {
        const int top = w + 1 == words.size() ? 63 - __builtin_clzll(words[w]) : 63;
        for (int b = top; b >= 0; --b) f((words[w] >> b) & 1);
    }
}

// Strong probable-prime test to base 2 of odd n > 37, in the context a.
// This and strong_lucas stay out of line: folded into bpsw_tail's one body
// for every context, with the forced-inline products, they took more
// instructions per product (bench/numbers/ntheory.py, nextprime(10**60)).
template <class A>
[[gnu::noinline]] bool strong_base2(const A& a, const Integer& n) {
    auto [d, s] = odd_part(n - 1);
    if constexpr (!A::word_residues) {
        return mr_witness(n, d, s, Integer(2));
    } else {
        // 2^d by squaring and doubling: no general products needed.
        auto x = a.one();
        for_each_bit_down(d, [&](bool bit) {
            x = a.sqr(x);
            if (bit) x = a.add(x, x);
        });
        const auto one = a.one();
        const auto minus_one = a.sub(a.zero(), one);
        if (a.eq(x, one) || a.eq(x, minus_one)) return true;
        for (u64 i = 1; i < s; ++i) {
            x = a.sqr(x);
            if (a.eq(x, minus_one)) return true;
        }
        return false;
    }
}

bool is_perfect_square(const Integer& n) {
    Integer r = n.sqrt();
    return r * r == n;
}

// Selfridge's parameter search then the strong Lucas test (P = 1), in the
// context a; the chain is the one of lucas_uv_mod.
template <class A>
bool strong_lucas(const A& a, const Integer& n);

// Wide moduli: the reference chain on Integers, reducing in place.
bool strong_lucas_integer(const Integer& n, std::int64_t dd) {
    auto [k, s] = odd_part(n + 1);
    auto [u, v, qk] = primes::lucas_uv_mod(Integer(1), Integer((1 - dd) / 4), k, n);
    if (u.is_zero() || v.is_zero()) return true;
    Integer t;
    detail::Reducer red(n);
    for (u64 i = 1; i < s; ++i) {
        poll_step(n.bits());
        fmpz_mul(t.raw(), v.raw(), v.raw());
        fmpz_submul_ui(t.raw(), qk.raw(), 2);
        red.reduce(v, t);
        red.mul(qk, qk, qk);
        if (v.is_zero()) return true;
    }
    return false;
}

template <class A>
[[gnu::noinline]] bool strong_lucas(const A& a, const Integer& n) {
    std::int64_t dd = 5;
    for (;;) {
        std::int8_t j = jacobi(Integer(dd), n);
        if (j == -1) break;
        if (j == 0) return n == Integer(dd < 0 ? -dd : dd);
        dd = dd > 0 ? -(dd + 2) : -dd + 2;
    }
    if constexpr (!A::word_residues) return strong_lucas_integer(n, dd);
    // D and Q are small: multiply by them with additions, not full products.
    const std::int64_t qq = (1 - dd) / 4;
    auto times = [&](auto x, std::int64_t c) {
        auto r = a.zero();
        for (std::uint64_t m = static_cast<std::uint64_t>(c < 0 ? -c : c); m; m >>= 1) {
            if (m & 1) r = a.add(r, x);
            x = a.add(x, x);
        }
        return c < 0 ? a.sub(a.zero(), r) : r;
    };
    auto [k, s] = odd_part(n + 1);
    auto u = a.zero(), v = a.add(a.one(), a.one()), qk = a.one();
    for_each_bit_down(k, [&](bool bit) {
        u = a.mul(u, v);
        v = a.sub(a.sqr(v), a.add(qk, qk));
        qk = a.sqr(qk);
        if (bit) {
            auto u2 = a.half(a.add(u, v));
            v = a.half(a.add(times(u, dd), v));
            u = u2;
            qk = times(qk, qq);
        }
    });
    if (a.is_zero(u) || a.is_zero(v)) return true;
    for (u64 i = 1; i < s; ++i) {
        v = a.sub(a.sqr(v), a.add(qk, qk));
        qk = a.sqr(qk);
        if (a.is_zero(v)) return true;
    }
    return false;
}

// The tests after trial division, for odd n > 37 without small factors.
bool bpsw_tail(const Integer& n) {
    return detail::with_context(n, [&](const auto& a) {
        return strong_base2(a, n) && !is_perfect_square(n) && strong_lucas(a, n);
    });
}

// The Baillie-PSW answer for n > 2^64 (no small-prime shortcut needed for equality).
bool bpsw_big(const Integer& n) {
    if (n.is_even() || has_small_factor(n)) return false;
    return bpsw_tail(n);
}

bool fits_u64(const Integer& n) { return n.sign() >= 0 && n.bits() <= 64; }

}  // namespace

namespace detail {

namespace {
// Trial division by the eleven odd trial primes, then the strong test to each
// base (a base that is a multiple of n says nothing and is passed over).
template <class Bases>
bool mr_word_bases(u64 n, const Bases& bases) {
    if (n < 2) return false;
    if (n == 2 || n == 3) return true;
    if ((n & 1) == 0) return false;
    for (std::int64_t p : kTrialPrimes) {
        if (n == static_cast<u64>(p)) return true;
        if (n % static_cast<u64>(p) == 0) return false;
    }
    u64 d = n - 1;
    unsigned s = 0;
    while ((d & 1) == 0) {
        d >>= 1;
        ++s;
    }
    Mont64 m(n);
    return std::all_of(std::begin(bases), std::end(bases), [&](auto a) {
        const auto b = static_cast<u64>(a);
        return b % n == 0 || mr_u64(m, d, s, b);
    });
}
}  // namespace

bool mr12_u64(u64 n) { return mr_word_bases(n, kBasePrimes); }

// The same answers with fewer bases: 2, 7 and 61 leave no strong pseudoprime
// below 4759123141 > 2^32, and the seven bases below none below 2^64. A prime
// cofactor of a factorisation costs 3 or 7 powers here instead of 12.
bool mr_word(u64 n) {
    static constexpr u64 kSmall[] = {2, 7, 61};
    static constexpr u64 kWide[] = {2, 325, 9375, 28178, 450775, 9780504, 1795265022};
    return n < (u64{1} << 32) ? mr_word_bases(n, kSmall) : mr_word_bases(n, kWide);
}

std::optional<std::int64_t> selfridge_d(const Integer& n) {
    std::int64_t dd = 5;
    for (;;) {
        std::int8_t j = jacobi(Integer(dd), n);
        if (j == -1) return dd;
        if (j == 0) return std::nullopt;
        dd = dd > 0 ? -(dd + 2) : -dd + 2;
    }
}

bool bpsw_general(const Integer& n) {
    if (n < Integer(2)) return false;
    for (std::int64_t p : kBasePrimes) {
        if (n == Integer(p)) return true;
        if (fmpz_fdiv_ui(n.raw(), static_cast<ulong>(p)) == 0) return false;
    }
    if (is_perfect_square(n)) return false;
    auto [d, s] = odd_part(n - 1);
    if (!mr_witness(n, d, s, Integer(2))) return false;
    // The reference chain, lucas_uv_mod on Integers.
    auto dd = selfridge_d(n);
    if (!dd) {
        for (std::int64_t k = 5;; k += 2)
            if (fmpz_fdiv_ui(n.raw(), static_cast<ulong>(k)) == 0) return n == Integer(k);
    }
    return strong_lucas_integer(n, *dd);
}

}  // namespace detail

bool mr_witness(const Integer& n, const Integer& d, std::uint64_t s, const Integer& a) {
    Integer x = pow_mod(a, d, n);
    Integer nm1 = n - 1;
    if (x.is_one() || x == nm1) return true;
    if (s < 2) return false;
    detail::Reducer red(n);
    const std::uint64_t bits = n.bits();
    for (std::uint64_t i = 0; i + 1 < s; ++i) {
        poll_step(bits);
        red.mul(x, x, x);
        if (x == nm1) return true;
    }
    return false;
}

bool is_prime(const Integer& n) {
    if (n.sign() <= 0) return false;
    if (fits_u64(n)) return detail::mr_word(*n.to_u64());
    return bpsw_big(n);
}

namespace primes {

bool is_prime_u64(std::uint64_t n) { return detail::mr_word(n); }

bool is_prime_bpsw(const Integer& n) {
    if (n.sign() <= 0) return false;
    // Below 2^64 the Baillie-PSW test is exact, as is the fixed-base one.
    if (fits_u64(n)) return detail::mr_word(*n.to_u64());
    return bpsw_big(n);
}

Integer half_mod(const Integer& x, const Integer& n) {
    Integer r = floor_mod(x, n);
    if (r.is_odd()) r += n;
    r >>= 1;
    return r;
}

std::tuple<Integer, Integer, Integer> lucas_uv_mod(const Integer& p, const Integer& q,
                                                   const Integer& k, const Integer& n) {
    if (k.is_zero()) return {Integer(0), floor_mod(Integer(2), n), floor_mod(Integer(1), n)};
    const Integer d = p * p - Integer(4) * q;
    Integer u(0), v = floor_mod(Integer(2), n), qk = floor_mod(Integer(1), n);
    Integer t, u2, v2;
    detail::Reducer red(n);
    const std::uint64_t bits = n.bits();
    for (slong bit = static_cast<slong>(k.bits()) - 1; bit >= 0; --bit) {
        poll_step(bits);
        red.mul(u, u, v);
        fmpz_mul(t.raw(), v.raw(), v.raw());
        fmpz_submul_ui(t.raw(), qk.raw(), 2);
        red.reduce(v, t);
        red.mul(qk, qk, qk);
        if (fmpz_tstbit(k.raw(), static_cast<ulong>(bit))) {
            fmpz_mul(t.raw(), p.raw(), u.raw());
            fmpz_add(t.raw(), t.raw(), v.raw());
            u2 = half_mod(t, n);
            fmpz_mul(t.raw(), d.raw(), u.raw());
            fmpz_addmul(t.raw(), p.raw(), v.raw());
            v2 = half_mod(t, n);
            std::swap(u, u2);
            std::swap(v, v2);
            red.mul(qk, qk, q);
        }
    }
    return {std::move(u), std::move(v), std::move(qk)};
}

}  // namespace primes

namespace {

// The next prime above 2^64 territory: sieve a window of odd candidates by the
// small primes, then test the survivors.
Integer next_prime_big(Integer t) {
    if (t.is_even()) t += 1;
    const auto& g = sieve_groups();
    // About three prime gaps of odd candidates per window, sieved by primes up
    // to a bound that balances one remainder per prime against the tests it saves.
    const u64 bits = t.bits();
    const std::size_t kWindow = std::clamp<std::size_t>(bits, 128, 4096);
    const u64 sieve_limit = std::clamp<u64>(bits * bits / 8, 128, u64{1} << 17);
    std::vector<std::uint8_t> out(kWindow);
    for (;;) {
        std::fill(out.begin(), out.end(), 0);
        std::size_t begin = 0;
        for (std::size_t k = 0; k < g.products.size() && g.primes[begin] < sieve_limit; ++k) {
            const u64 rg = fmpz_fdiv_ui(t.raw(), g.products[k]);
            for (std::size_t pi = begin; pi < g.ends[k]; ++pi) {
                const u64 p = g.primes[pi];
                const u64 r = rg % p;
                // first index i with t + 2i = 0 (mod p)
                const u64 need = r == 0 ? 0 : p - r;
                for (u64 i = (need & 1) ? (need + p) / 2 : need / 2; i < kWindow; i += p) out[i] = 1;
            }
            begin = g.ends[k];
            if (begin >= g.primes.size()) break;
        }
        for (std::size_t i = 0; i < kWindow; ++i) {
            if (out[i]) continue;
            // Each test is long at thousands of digits: ask every time.
            zelk_core::interrupt::poll_now();
            Integer c = t + Integer(2 * i);
            if (bpsw_tail(c)) return c;
        }
        t += Integer(2 * kWindow);
    }
}

}  // namespace

Integer next_prime(const Integer& n) {
    if (n < Integer(2)) return Integer(2);
    Integer t = n + 1;
    if (t == Integer(3)) return t;
    if (t.is_even()) t += 1;
    if (fits_u64(t)) {
        u64 c = *t.to_u64();
        for (; c <= UINT64_MAX - 2; c += 2) {
            if (detail::mr_word(c)) return Integer(c);
            zelk_core::interrupt::poll();
        }
        // Only 2^64 - 1 (composite) is left below 2^64.
        t = Integer(UINT64_MAX) + 2;
    }
    return next_prime_big(std::move(t));
}

PrimesFrom::PrimesFrom(Integer start) : last_(std::move(start)) {
    if (last_ < Integer(2)) last_ = Integer(2);
}

std::optional<Integer> PrimesFrom::next() {
    last_ = next_prime(last_);
    return last_;
}

PrimesFrom primes_from(const Integer& start) { return PrimesFrom(start); }

}  // namespace zelk_domain::number_theory
