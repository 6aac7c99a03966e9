#include "domain/number_theory/dlog.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <array>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "core/random.hpp"
#include "domain/number_theory/factor.hpp"
#include "domain/number_theory/modular.hpp"
#include "domain/number_theory/montgomery.hpp"
#include "domain/number_theory/primes.hpp"

namespace zelk_domain::number_theory::dlog {
namespace {

using detail::BigMod;
using detail::Mont64;
using detail::with_context;
using u64 = std::uint64_t;
using u128 = unsigned __int128;

u64 process_seed() {
    static const u64 seed = zelk_core::random::thread_generator().next_u64();
    return seed;
}

u64 mix(u64 z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// One word that identifies a residue in any of the contexts (its lowest word,
// or the Integer's hash). The table hashes it with a per-process seed; the
// rho walk partitions on it.
u64 key_word(u64 x) { return x; }
template <std::size_t K>
u64 key_word(const std::array<u64, K>& x) {
    u64 h = x[0];
    for (std::size_t i = 1; i < K; ++i) h = mix(h) ^ x[i];
    return h;
}
u64 key_word(const Integer& x) { return x.hash(); }

struct ResidueHash {
    u64 seed = process_seed();
    template <class E>
    std::size_t operator()(const E& x) const {
        return mix(key_word(x) ^ seed);
    }
};

// Baby steps g^j, j < m, then giant steps h g^(-m i), i <= m. Residues stay in
// the context's form (Montgomery form is a bijection, so lookups agree).
template <class A>
std::optional<Integer> search(const A& ctx, const Integer& g, const Integer& h, const Integer& p,
                              u64 m) {
    using E = typename A::E;
    boost::unordered_flat_map<E, u64, ResidueHash> table;
    table.reserve(m);
    const u64 bits = p.bits();
    E c = ctx.one();
    const E gg = ctx.from(g);
    for (u64 j = 0; j < m; ++j) {
        table.emplace(c, j);  // keeps the first (smallest) j
        c = ctx.mul(c, gg);
        poll_step(bits);
    }
    auto inv = mod_inv(pow_mod(g, Integer(m), p), p);
    if (!inv) return std::nullopt;
    const E f = ctx.from(*inv);
    const Integer target = h.mod_floor(p);
    E gamma = ctx.from(h);
    for (u64 i = 0; i <= m; ++i) {
        auto it = table.find(gamma);
        if (it != table.end()) {
            Integer x = Integer(i) * Integer(m) + Integer(it->second);
            if (pow_mod(g, x, p) == target) return x;
        }
        gamma = ctx.mul(gamma, f);
        poll_step(bits);
    }
    return std::nullopt;
}

// Residue arithmetic for modulus p > 1: Montgomery form for odd p, plain
// residues for even p (Montgomery reduction needs an odd modulus).
template <class F>
decltype(auto) with_residues(const Integer& p, F&& f) {
    if (p.is_odd()) return with_context(p, std::forward<F>(f));
    return f(BigMod(p));
}

// Exponents of the walk, modulo a prime q < 2^64.
struct ExponentRing {
    u64 q;
    // Without branches: the walk calls them on random data.
    u64 inc(u64 a) const {
        const u64 t = a + 1;
        return t & -u64{t != q};
    }
    u64 dbl(u64 a) const {
        const u64 r = q - a, m = -u64{a >= r};
        return ((a - r) & m) | ((a + a) & ~m);
    }
};

// Which of the three moves a residue takes, from its low bits (residues and
// their Montgomery forms are uniform in [0, p)) mixed with the walk's salt.
inline unsigned partition(u64 w, u64 salt) {
    return static_cast<unsigned>((((w ^ salt) & 0xffff) * 3) >> 16);
}

// The walk x -> x h (b + 1), x^2 (2a, 2b), x g (a + 1), with x = g^a h^b all
// along, and Brent's cycle search on it: the tortoise waits at powers of two
// while the hare walks on.
template <class A>
struct Walk {
    using E = typename A::E;
    E x, tx;  // hare and tortoise
    u64 a = 0, b = 0, ta = 0, tb = 0;
    u64 power = 1, lam = 0;
    u64 salt = 0;

    void start(const A& ctx, const E& g, const E& h, u64 q, zelk_core::random::Xoshiro256pp& rng) {
        // A walk with the same partition would fall into the same cycle, so
        // a new start draws a new partition too.
        salt = rng.next();
        a = rng.next() % q;
        b = rng.next() % q;
        x = ctx.mul(ctx.pow(g, a), ctx.pow(h, b));
        tx = x;
        ta = a;
        tb = b;
        power = 1;
        lam = 0;
    }

    // One step of the hare; true when it meets the tortoise.
    bool step(const A& ctx, const E& g, const E& h, const ExponentRing& ex) {
        const unsigned k = partition(key_word(x), salt);
        if constexpr (std::is_same_v<E, u64>) {
            // All three products, then a choice by masks: the products do not
            // wait for the partition, and the moves are random, so a branch
            // would be mispredicted every other step.
            const u64 m0 = -u64{k == 0}, m1 = -u64{k == 1}, m2 = -u64{k == 2};
            const u64 xh = ctx.mul(x, h), xx = ctx.sqr(x), xg = ctx.mul(x, g);
            const u64 na = (a & ~(m1 | m2)) | (ex.dbl(a) & m1) | (ex.inc(a) & m2);
            const u64 nb = (b & ~(m0 | m1)) | (ex.inc(b) & m0) | (ex.dbl(b) & m1);
            x = (xh & m0) | (xx & m1) | (xg & m2);
            a = na;
            b = nb;
        } else if (k == 0) {
            x = ctx.mul(x, h);
            b = ex.inc(b);
        } else if (k == 1) {
            x = ctx.sqr(x);
            a = ex.dbl(a);
            b = ex.dbl(b);
        } else {
            x = ctx.mul(x, g);
            a = ex.inc(a);
        }
        ++lam;
        if (ctx.eq(x, tx)) return true;
        if (lam == power) {
            tx = x;
            ta = a;
            tb = b;
            power *= 2;
            lam = 0;
        }
        return false;
    }
};

template <class A>
std::optional<Integer> rho(const A& ctx, const Integer& g, const Integer& h, const Integer& p,
                           u64 q) {
    const auto ge = ctx.from(g), he = ctx.from(h);
    const ExponentRing ex{q};
    const Integer qi(q), target = h.mod_floor(p);
    auto rng = zelk_core::random::Xoshiro256pp::from_thread_seed();
    Walk<A> walk;
    walk.start(ctx, ge, he, q, rng);
    // A degenerate collision happens with probability about 1/q; many in a
    // row mean h is not in the group of g after all.
    for (int restarts = 0; restarts < 64;) {
        for (int i = 0; i < 1024; ++i) {
            if (!walk.step(ctx, ge, he, ex)) continue;
            // g^ta h^tb = g^a h^b, so x (tb - b) = a - ta (mod q).
            auto inv = mod_inv((Integer(walk.tb) - Integer(walk.b)).mod_floor(qi), qi);
            if (!inv) {
                walk.start(ctx, ge, he, q, rng);  // degenerate: start elsewhere
                ++restarts;
                continue;
            }
            Integer x = ((Integer(walk.a) - Integer(walk.ta)) * *inv).mod_floor(qi);
            if (pow_mod(g, x, p) == target) return x;
            return std::nullopt;
        }
        zelk_core::interrupt::poll();
    }
    return std::nullopt;
}

// Past this many baby steps the table leaves the caches and rho, at about the
// same number of products, is the faster of the two.
constexpr u64 kBabyStepsBeforeRho = u64{1} << 15;

// The discrete log in a group of prime order q: the table while it is small,
// rho beyond.
std::optional<Integer> prime_order_log(const Integer& g, const Integer& h, const Integer& p,
                                       const Integer& q) {
    if (h.mod_floor(p).is_one()) return Integer(0);
    auto m = (q.sqrt() + 1).to_u64();
    if (m && *m <= kBabyStepsBeforeRho) return bsgs_bounded(g, h, p, q);
    return dlog_rho(g, h, p, q);
}

}  // namespace

std::optional<Integer> bsgs_bounded(const Integer& g, const Integer& h, const Integer& p,
                                    const Integer& n) {
    Integer m_int = n.sqrt() + 1;  // panics "square root is imaginary" for n < 0
    auto m = m_int.to_u64();
    if (!m || *m > kMaxBabySteps)
        throw zelk_core::UserError("discrete logarithm search too large: the baby-step table would need " +
                                   m_int.to_string() + " entries (limit " +
                                   std::to_string(kMaxBabySteps) + ")");
    if (p <= Integer(1)) return std::nullopt;
    return with_residues(p, [&](const auto& ctx) { return search(ctx, g, h, p, *m); });
}

std::optional<Integer> dlog_rho(const Integer& g, const Integer& h, const Integer& p,
                                const Integer& q) {
    if (!p.is_odd() || p < Integer(3) || q < Integer(2)) return std::nullopt;
    if (q.bits() > kMaxRhoOrderBits)
        throw zelk_core::UserError("discrete logarithm search too large: the order of the base has a prime factor of " +
                                   std::to_string(q.bits()) + " bits (limit " +
                                   std::to_string(kMaxRhoOrderBits) + ")");
    const u64 qw = *q.to_u64();
    return with_context(p, [&](const auto& ctx) { return rho(ctx, g, h, p, qw); });
}

std::optional<Integer> dlog_bsgs(const Integer& g, const Integer& h, const Integer& p) {
    if (p <= Integer(1)) return std::nullopt;
    const Integer hh = h.mod_floor(p);
    if (hh.is_one()) return Integer(0);
    const Integer gg = g.mod_floor(p);
    if (Integer::gcd(gg, p).is_one()) return bsgs_bounded(gg, hh, p, p - 1);
    // The base shares a factor with p. Powers up to ceil(log2 p) are tried as
    // they are; past the point where the common factors have been divided out,
    // g^x = h (mod p) is equivalent to c g^(x - k) = h / D (mod p / D).
    const u64 direct = (p - 1).bits();
    Integer c(1);
    for (u64 x = 0; x <= direct; ++x) {
        if (c == hh) return Integer(x);
        c = (c * gg).mod_floor(p);
    }
    Integer n = p, t = hh;
    c = Integer(1);
    u64 k = 0;
    for (Integer d = Integer::gcd(gg, n); !d.is_one(); d = Integer::gcd(gg, n)) {
        if (!t.divisible_by(d)) return std::nullopt;
        t = t / d;
        n = n / d;
        c = (c * (gg / d)).mod_floor(n);
        ++k;
    }
    if (n.is_one()) return Integer(k);
    auto c_inv = mod_inv(c, n);
    if (!c_inv) return std::nullopt;  // cannot happen: c divides a power of g
    auto y = bsgs_bounded(gg.mod_floor(n), (t * *c_inv).mod_floor(n), n, n - 1);
    if (!y) return std::nullopt;
    Integer x = *y + Integer(k);
    if (pow_mod(gg, x, p) == hh) return x;
    return std::nullopt;
}

std::optional<Integer> dlog_pohlig_hellman(const Integer& g, const Integer& h, const Integer& p) {
    if (!primes::is_prime_bpsw(p)) return std::nullopt;
    const Integer gg = g.mod_floor(p), hh = h.mod_floor(p);
    if (gg.is_zero() || hh.is_zero()) return std::nullopt;
    if (hh.is_one()) return Integer(0);
    Integer ord = p - 1;
    for (const auto& [q, e] : factor::factor_integer(p - 1)) {
        while (ord.divisible_by(q) && pow_mod(gg, ord / q, p).is_one()) ord = ord / q;
    }
    if (!pow_mod(hh, ord, p).is_one()) return std::nullopt;
    std::vector<std::pair<Integer, Integer>> congruences;
    for (const auto& [q, e] : factor::factor_integer(ord)) {
        const Integer gamma = pow_mod(gg, ord / q, p);
        Integer x(0), big_q(1);
        for (std::uint32_t i = 0; i < e; ++i) {
            Integer t = pow_mod(gg, x, p);
            auto t_inv = mod_inv(t, p);
            if (!t_inv) return std::nullopt;
            Integer c = pow_mod(hh * *t_inv, ord / (q * big_q), p);
            auto d = prime_order_log(gamma, c, p, q);
            if (!d) return std::nullopt;
            x += *d * big_q;
            big_q *= q;
        }
        congruences.emplace_back(x.mod_floor(big_q), big_q);
    }
    auto r = crt::crt_many(congruences);
    if (!r) return std::nullopt;
    if (pow_mod(gg, r->first, p) == hh) return r->first;
    return std::nullopt;
}

}  // namespace zelk_domain::number_theory::dlog
