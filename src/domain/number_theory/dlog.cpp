#include "domain/number_theory/dlog.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "core/random.hpp"
#include "domain/number_theory/factor.hpp"
#include "domain/number_theory/modular.hpp"
#include "domain/number_theory/primes.hpp"

namespace zelk_domain::number_theory::dlog {
namespace {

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

struct WordHash {
    u64 seed = process_seed();
    std::size_t operator()(u64 x) const { return mix(x ^ seed); }
};

struct IntegerHash {
    u64 seed = process_seed();
    std::size_t operator()(const Integer& x) const { return mix(x.hash() ^ seed); }
};

// Residue arithmetic for the search: words for p < 2^64, Integers above.
struct WordRing {
    u64 p;
    using E = u64;
    using Map = boost::unordered_flat_map<u64, u64, WordHash>;
    E from(const Integer& x) const { return *x.mod_floor(Integer(p)).to_u64(); }
    E mul(E a, E b) const { return static_cast<u64>(u128(a) * b % p); }
};

struct BigRing {
    Integer p;
    using E = Integer;
    using Map = boost::unordered_flat_map<Integer, u64, IntegerHash>;
    E from(const Integer& x) const { return x.mod_floor(p); }
    E mul(const E& a, const E& b) const {
        Integer r;
        fmpz_mul(r.raw(), a.raw(), b.raw());
        fmpz_fdiv_r(r.raw(), r.raw(), p.raw());
        return r;
    }
};

template <class R>
std::optional<Integer> search(const R& ring, const Integer& g, const Integer& h, const Integer& p,
                              u64 m) {
    typename R::Map table;
    table.reserve(m);
    const u64 bits = p.bits();
    auto c = ring.from(Integer(1));
    const auto gg = ring.from(g);
    for (u64 j = 0; j < m; ++j) {
        table.emplace(c, j);  // keeps the first (smallest) j
        c = ring.mul(c, gg);
        poll_step(bits);
    }
    const Integer pm = pow_mod(g, Integer(m), p);
    auto inv = mod_inv(pm, p);
    if (!inv) return std::nullopt;
    const auto f = ring.from(*inv);
    const Integer target = h.mod_floor(p);
    auto gamma = ring.from(h);
    for (u64 i = 0; i <= m; ++i) {
        auto it = table.find(gamma);
        if (it != table.end()) {
            Integer x = Integer(i) * Integer(m) + Integer(it->second);
            if (pow_mod(g, x, p) == target) return x;
        }
        gamma = ring.mul(gamma, f);
        poll_step(bits);
    }
    return std::nullopt;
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
    if (p.sign() <= 0) return std::nullopt;
    if (auto pw = p.to_u64()) return search(WordRing{*pw}, g, h, p, *m);
    return search(BigRing{p}, g, h, p, *m);
}

std::optional<Integer> dlog_bsgs(const Integer& g, const Integer& h, const Integer& p) {
    if (p <= Integer(1)) return std::nullopt;
    Integer hh = h.mod_floor(p);
    if (hh.is_one()) return Integer(0);
    return bsgs_bounded(g.mod_floor(p), hh, p, p - 1);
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
            auto d = bsgs_bounded(gamma, c, p, q);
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
