#include "domain/smooth_denominator.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "core/interrupt.hpp"
#include "domain/modular/word_modulus.hpp"

namespace zelk_domain::rational {

using zelk_domain::integer::Integer;


namespace {

constexpr std::uint32_t kSmall = 1u << 16;

// Smallest prime factor of every n below 2^16.
const std::vector<std::uint16_t>& least_factors() {
    static const std::vector<std::uint16_t> table = [] {
        std::vector<std::uint16_t> t(kSmall, 0);
        for (std::uint32_t p = 2; p < kSmall; ++p) {
            if (t[p]) continue;
            for (std::uint32_t m = p; m < kSmall; m += p) {
                if (!t[m]) t[m] = static_cast<std::uint16_t>(p);
            }
        }
        return t;
    }();
    return table;
}

// One prime power of one distinct denominator's small part; slot is
// 2 side + (1 if the part is a denominator past 2^16 over G).
struct Factor {
    std::uint32_t p;
    std::uint32_t slot, e;
};

// The prime powers of n < 2^16, tagged with slot.
void add_factors(std::uint32_t n, std::uint32_t slot, std::vector<Factor>& out) {
    const auto& lpf = least_factors();
    while (n > 1) {
        const std::uint32_t p = lpf[n];
        std::uint32_t e = 0;
        do n /= p, ++e;
        while (n % p == 0);
        out.push_back({p, slot, e});
    }
}

}  // namespace

SmoothDenominator SmoothDenominator::of(std::span<const Rational> a, std::span<const Rational> b) {
    SmoothDenominator s;
    const std::span<const Rational> sides[2] = {a, b};
    auto small = [](const fmpz* d) { return !COEFF_IS_MPZ(*d) && static_cast<ulong>(*d) < kSmall; };
    // G, the gcd of the denominators past 2^16: each must be G times a
    // number below 2^16 (one big prime in every denominator, say).
    Integer shared(0);
    for (const auto& xs : sides) {
        for (const Rational& x : xs) {
            const fmpz* d = fmpq_denref(x.raw());
            if (small(d)) continue;
            if (shared.is_zero()) fmpz_set(shared.raw(), d);
            else if (!fmpz_divisible(d, shared.raw())) fmpz_gcd(shared.raw(), shared.raw(), d);
        }
    }
    // Each side's denominators below 2^16 (entry 0) and the larger ones over G (entry 1).
    std::vector<std::uint32_t> dens[2][2];
    dens[0][0].reserve(a.size());
    dens[1][0].reserve(b.size());
    bool over[2] = {false, false};
    Integer q;
    for (int side = 0; side < 2; ++side) {
        for (const Rational& x : sides[side]) {
            const fmpz* d = fmpq_denref(x.raw());
            const bool past = !small(d);
            if (past) {
                fmpz_divexact(q.raw(), d, shared.raw());
                if (!small(q.raw())) return s;
                d = q.raw();
                over[side] = true;
            }
            if (*d != 1) dens[side][past].push_back(static_cast<std::uint32_t>(*d));
        }
        for (auto& v : dens[side]) {
            std::sort(v.begin(), v.end());
            v.erase(std::unique(v.begin(), v.end()), v.end());
        }
    }
    // Every distinct part factored once, sorted by prime: for each prime,
    // G's share f (G's primes that the small numbers have; the rest of G is
    // prime to them all), each side's exponent in its lcm (the largest over
    // its small denominators, and f plus the largest over its parts past
    // 2^16, G's share being in each of those), and their sum in the product.
    std::vector<Factor> factors;
    factors.reserve(3 * (dens[0][0].size() + dens[0][1].size() + dens[1][0].size() + dens[1][1].size()));
    for (std::uint32_t slot = 0; slot < 4; ++slot) {
        for (std::uint32_t d : dens[slot / 2][slot % 2]) add_factors(d, slot, factors);
    }
    std::sort(factors.begin(), factors.end(), [](const Factor& x, const Factor& y) { return x.p < y.p; });
    std::vector<std::pair<std::uint32_t, std::uint32_t>> both;
    for (std::size_t i = 0; i < factors.size();) {
        const std::uint32_t p = factors[i].p;
        std::uint32_t most[4] = {0, 0, 0, 0};
        for (; i < factors.size() && factors[i].p == p; ++i) {
            most[factors[i].slot] = std::max(most[factors[i].slot], factors[i].e);
        }
        std::uint32_t f = 0;
        if (!shared.is_zero()) {
            while (fmpz_divisible_si(shared.raw(), p)) fmpz_divexact_ui(shared.raw(), shared.raw(), p), ++f;
        }
        std::uint32_t e = 0;
        for (int side = 0; side < 2; ++side) {
            e += std::max(most[2 * side], over[side] ? f + most[2 * side + 1] : 0);
        }
        both.emplace_back(p, e);
    }
    if (!shared.is_zero()) s.rest = shared;
    s.rough = s.rest.is_one() ? s.rest : over[0] && over[1] ? s.rest * s.rest : s.rest;
    if (!s.group(both)) return {};
    return s;
}

// Groups of consecutive prime powers below 2^63 from (p, e) sorted by p;
// false when one p^e alone passes a word.
bool SmoothDenominator::group(std::span<const std::pair<std::uint32_t, std::uint32_t>> powers) {
    unsigned __int128 product = 1;
    for (const auto& [p, e] : powers) {
        std::uint64_t pe = 1;
        for (std::uint32_t k = 0; k < e; ++k) {
            if (__builtin_mul_overflow(pe, std::uint64_t{p}, &pe) || pe >= modular::kWordModulusLimit) return false;
        }
        if (first.empty() || product * pe >= modular::kWordModulusLimit) {
            if (!first.empty()) modulus.push_back(static_cast<std::uint64_t>(product));
            first.push_back(primes.size());
            product = 1;
        }
        product *= pe;
        primes.push_back({p, e, pe, modular::inverse_mod_2_64(p), UINT64_MAX / p});
    }
    if (!first.empty()) {
        modulus.push_back(static_cast<std::uint64_t>(product));
        first.push_back(primes.size());
    }
    return true;
}

void reduce_over(std::vector<Integer>& num, const Integer& den, const SmoothDenominator& s,
                 std::vector<Rational>& out) {
    out.clear();
    out.resize(num.size());
    // Residues by dot products of the limbs with 2^(64 j) mod each group
    // modulus: independent multiplies, where a division chain per limb
    // (fmpz_fdiv_ui, its reciprocal formed per call) waits on each step.
    std::size_t limbs = 1;
    for (const Integer& c : num) {
        if (COEFF_IS_MPZ(*c.raw())) limbs = std::max<std::size_t>(limbs, mpz_size(COEFF_TO_PTR(*c.raw())));
    }
    const std::size_t groups = s.modulus.size();
    std::vector<modular::WordModulus> moduli;
    std::vector<std::uint64_t> powers(groups * limbs);
    moduli.reserve(groups);
    for (std::size_t k = 0; k < groups; ++k) {
        const modular::WordModulus& m = moduli.emplace_back(s.modulus[k]);
        std::uint64_t* row = &powers[k * limbs];
        row[0] = m.reduce(1);
        for (std::size_t j = 1; j < limbs; ++j) row[j] = m.mul(row[j - 1], m.two_64());
    }
    Integer g, h;
    // Most often no coefficient shares a prime with R: one gcd of the
    // product of their residues decides it for all.
    bool rough = !s.rough.is_one();
    if (rough) {
        Integer all(1);
        for (const Integer& c : num) {
            zelk_core::interrupt::poll();
            if (c.is_zero()) continue;
            all *= c % s.rest;  // signs do not matter to the gcd
            all = all % s.rest;
        }
        rough = !Integer::gcd(all, s.rest).is_one();
    }
    for (std::size_t i = 0; i < num.size(); ++i) {
        zelk_core::interrupt::poll();
        fmpz* c = num[i].raw();
        fmpq* r = out[i].raw();
        if (fmpz_is_zero(c)) continue;
        std::uint64_t word;
        const std::uint64_t* x = &word;
        std::size_t len = 1;
        if (COEFF_IS_MPZ(*c)) {
            const mpz_ptr z = COEFF_TO_PTR(*c);
            x = reinterpret_cast<const std::uint64_t*>(z->_mp_d);
            len = mpz_size(z);
        } else {
            word = static_cast<std::uint64_t>(*c < 0 ? -*c : *c);
        }
        fmpz_one(g.raw());
        bool word_gcd = true;  // g is still 1 and the gcd gw
        std::uint64_t gw = 1;  // the part of the gcd not yet in g
        for (std::size_t k = 0; k < groups; ++k) {
            // |c| mod the group modulus: the valuations of c's primes up to their exponents.
            const std::uint64_t rem = moduli[k].dot(x, &powers[k * limbs], len);
            for (std::size_t j = s.first[k]; j < s.first[k + 1]; ++j) {
                const SmoothDenominator::Prime& q = s.primes[j];
                std::uint64_t f = 1;  // p^min(v_p(c), e)
                if (q.p == 2) {
                    f = std::uint64_t{1} << (rem == 0 ? q.e : std::min<std::uint32_t>(std::countr_zero(rem), q.e));
                } else {
                    // Exact divisions by p as products with its inverse, e
                    // steps without branches (rem is c modulo a multiple of
                    // p^e): about half the primes divide, a branch would
                    // guess wrong as often.
                    std::uint64_t t = rem;
                    for (std::uint32_t v = 0; v < q.e; ++v) {
                        const std::uint64_t u = t * q.inv;
                        const bool divides = u <= q.limit;
                        t = divides ? u : t;
                        f = divides ? f * q.p : f;
                    }
                }
                std::uint64_t next;
                if (__builtin_mul_overflow(gw, f, &next)) [[unlikely]] {
                    fmpz_mul_ui(g.raw(), g.raw(), gw);
                    word_gcd = false;
                    next = f;
                }
                gw = next;
            }
        }
        if (word_gcd && !rough) {
            // The common case: a word gcd, divided out with no temporaries.
            if (gw == 1) {
                fmpz_swap(fmpq_numref(r), c);
                fmpz_set(fmpq_denref(r), den.raw());
            } else {
                fmpz_divexact_ui(fmpq_numref(r), c, gw);
                fmpz_divexact_ui(fmpq_denref(r), den.raw(), gw);
            }
            continue;
        }
        fmpz_mul_ui(g.raw(), g.raw(), gw);
        if (rough) {
            // gcd(c, R) = gcd(c mod R, R) for the rest R of den, prime to the groups.
            h = Integer::gcd(num[i] % s.rough, s.rough);
            fmpz_mul(g.raw(), g.raw(), h.raw());
        }
        if (fmpz_is_one(g.raw())) {
            fmpz_swap(fmpq_numref(r), c);
            fmpz_set(fmpq_denref(r), den.raw());
        } else {
            fmpz_divexact(fmpq_numref(r), c, g.raw());
            fmpz_divexact(fmpq_denref(r), den.raw(), g.raw());
        }
    }
}

}  // namespace zelk_domain::rational
