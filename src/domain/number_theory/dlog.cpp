#include "domain/number_theory/dlog.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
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

// Parallel collision search on an r-adding walk: x -> x M_j with M_j =
// g^c_j h^d_j and j from the residue's low bits, which behaves like a random
// map for r = 32. Several walks share the map and are stepped together (the
// products of one walk hide the latency of the others'); a walk records its
// distinguished points (a few bits of the residue zero), and two records of the
// same residue give the log. The fraction of distinguished points is chosen so
// that the table keeps a few thousand entries whatever the order. The walk
// count is defended by bench/numbers/ntheory.py, rows "discrete_log N-bit
// safe prime".
constexpr unsigned kMultipliers = 32;
constexpr unsigned kWalks = 6;

// An exponent step c mod q, kept as q - c: a + c = a - (q - c), plus q when
// that borrows. Masks rather than branches, which would be mispredicted on
// random data every other step.
struct Summand {
    u64 rest;
    u64 add_to(u64 a, u64 q) const { return a - rest + (q & -u64{a < rest}); }
};

template <class A>
struct Walks {
    using E = typename A::E;
    struct Record {
        u64 a, b;
    };
    struct Multiplier {
        E m;
        Summand c, d;
    };
    const A& ctx;
    E g, h;
    u64 q;
    u64 dp_mask;    // distinguished: (key >> 5) & dp_mask == 0
    u64 max_trail;  // a walk this long without a distinguished point is in a short cycle
    u64 clock = 0;
    std::array<Multiplier, kMultipliers> mult;
    std::array<E, kWalks> x;
    std::array<u64, kWalks> a, b, last_dp;
    zelk_core::random::Xoshiro256pp rng = zelk_core::random::Xoshiro256pp::from_thread_seed();
    boost::unordered_flat_map<E, Record, ResidueHash> seen;

    Walks(const A& context, const E& ge, const E& he, u64 qw) : ctx(context), g(ge), h(he), q(qw) {
        const int bits = 64 - __builtin_clzll(q);
        const int d = std::max(0, bits / 2 - 12);
        dp_mask = (u64{1} << d) - 1;
        max_trail = (u64{20} << d) + 1024;
        for (auto& [m, sc, sd] : mult) {
            const u64 c = rng.next() % q, e = rng.next() % q;
            m = ctx.mul(ctx.pow(g, c), ctx.pow(h, e));
            sc = {q - c};
            sd = {q - e};
        }
        for (unsigned w = 0; w < kWalks; ++w) restart(w);
    }

    void restart(unsigned w) {
        a[w] = rng.next() % q;
        b[w] = rng.next() % q;
        x[w] = ctx.mul(ctx.pow(g, a[w]), ctx.pow(h, b[w]));
        last_dp[w] = clock;
    }

    static bool distinguished(const E& y, u64 mask) { return ((key_word(y) >> 5) & mask) == 0; }

    // A block of steps of every walk; a colliding pair of records, if any.
    std::optional<std::pair<Record, Record>> run(unsigned steps) {
        // Locals, so that the walks stay in registers between products.
        std::array<E, kWalks> xs = x;
        std::array<u64, kWalks> as = a, bs = b;
        const u64 mask = dp_mask;
        for (unsigned s = 0; s < steps; ++s) {
            bool any = false;
#pragma GCC unroll 8
            for (unsigned w = 0; w < kWalks; ++w) {
                const Multiplier& mj =
                    mult[static_cast<unsigned>(key_word(xs[w])) & (kMultipliers - 1)];
                if constexpr (requires { ctx.mul_masked(xs[w], mj.m); })
                    xs[w] = ctx.mul_masked(xs[w], mj.m);
                else
                    xs[w] = ctx.mul(xs[w], mj.m);
                as[w] = mj.c.add_to(as[w], q);
                bs[w] = mj.d.add_to(bs[w], q);
                any |= distinguished(xs[w], mask);
            }
            if (!any) continue;
            x = xs, a = as, b = bs;
            clock += s;
            for (unsigned w = 0; w < kWalks; ++w) {
                if (!distinguished(x[w], mask)) continue;
                last_dp[w] = clock;
                auto [it, fresh] = seen.try_emplace(x[w], Record{a[w], b[w]});
                if (fresh) continue;
                if (it->second.b != b[w]) return std::pair{it->second, Record{a[w], b[w]}};
                restart(w);  // the very same point again: it would only repeat its trail
            }
            clock -= s;
            xs = x, as = a, bs = b;
        }
        x = xs, a = as, b = bs;
        clock += steps;
        for (unsigned w = 0; w < kWalks; ++w)
            if (clock - last_dp[w] > max_trail) restart(w);  // caught in a cycle without one
        return std::nullopt;
    }
};

template <class A>
std::optional<Integer> rho(const A& ctx, const Integer& g, const Integer& h, const Integer& p,
                           u64 q) {
    const Integer qi(q), target = h.mod_floor(p);
    Walks<A> walks(ctx, ctx.from(g), ctx.from(h), q);
    // A degenerate collision (equal h exponents) happens with probability
    // about 1/q; many in a row mean h is not in the group of g after all.
    for (int degenerate = 0; degenerate < 64;) {
        auto hit = walks.run(1024);
        zelk_core::interrupt::poll();
        if (!hit) continue;
        const auto& [r, s] = *hit;
        // g^ra h^rb = g^sa h^sb, so x (rb - sb) = sa - ra (mod q).
        auto inv = mod_inv((Integer(r.b) - Integer(s.b)).mod_floor(qi), qi);
        if (!inv) {
            ++degenerate;
            walks.seen.clear();
            for (unsigned w = 0; w < kWalks; ++w) walks.restart(w);
            continue;
        }
        Integer x = ((Integer(s.a) - Integer(r.a)) * *inv).mod_floor(qi);
        if (pow_mod(g, x, p) == target) return x;
        return std::nullopt;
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
