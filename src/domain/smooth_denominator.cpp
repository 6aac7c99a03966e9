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

using PrimePowers = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The prime powers of n < 2^16, each exponent raised by extra's for its prime.
void add_factors(std::uint32_t n, const PrimePowers& extra, PrimePowers& out) {
    const auto& lpf = least_factors();
    while (n > 1) {
        const std::uint32_t p = lpf[n];
        std::uint32_t e = 0;
        while (n % p == 0) n /= p, ++e;
        for (const auto& [q, f] : extra) e += q == p ? f : 0;
        out.emplace_back(p, e);
    }
}

// Sorted by prime, the largest exponent of each.
PrimePowers largest(PrimePowers all) {
    std::sort(all.begin(), all.end());
    PrimePowers out;
    for (const auto& [p, e] : all) {
        if (!out.empty() && out.back().first == p) out.back().second = e;  // sorted: the last is the largest
        else out.emplace_back(p, e);
    }
    return out;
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
    // G's share of those numbers' primes; the rest of G is prime to them all.
    PrimePowers in_shared, pa, pb;
    if (!shared.is_zero()) {
        PrimePowers primes;
        for (const auto& side : dens) {
            for (const auto& v : side) {
                for (std::uint32_t d : v) add_factors(d, {}, primes);
            }
        }
        for (const auto& [p, e] : largest(std::move(primes))) {
            std::uint32_t f = 0;
            while (fmpz_divisible_si(shared.raw(), p)) fmpz_divexact_ui(shared.raw(), shared.raw(), p), ++f;
            if (f) in_shared.emplace_back(p, f);
        }
        s.rest = shared;
    }
    PrimePowers* out[2] = {&pa, &pb};
    for (int side = 0; side < 2; ++side) {
        // A denominator past 2^16 is G's share times its own number's.
        const PrimePowers none, &extra = over[side] ? in_shared : none;
        PrimePowers all = extra;
        for (std::uint32_t d : dens[side][0]) add_factors(d, {}, all);
        for (std::uint32_t d : dens[side][1]) add_factors(d, extra, all);
        *out[side] = largest(std::move(all));
    }
    s.rough = s.rest.is_one() ? s.rest : over[0] && over[1] ? s.rest * s.rest : s.rest;
    // The exponents of the two lcms add up in the product.
    PrimePowers both;
    std::merge(pa.begin(), pa.end(), pb.begin(), pb.end(), std::back_inserter(both));
    unsigned __int128 group = 1;
    for (std::size_t i = 0; i < both.size(); ++i) {
        auto [p, e] = both[i];
        if (i + 1 < both.size() && both[i + 1].first == p) e += both[++i].second;
        std::uint64_t pe = 1;
        for (std::uint32_t k = 0; k < e; ++k) {
            if (__builtin_mul_overflow(pe, std::uint64_t{p}, &pe) || pe >= modular::kWordModulusLimit) return {};
        }
        if (s.first.empty() || group * pe >= modular::kWordModulusLimit) {
            if (!s.first.empty()) s.modulus.push_back(static_cast<std::uint64_t>(group));
            s.first.push_back(s.primes.size());
            group = 1;
        }
        group *= pe;
        s.primes.push_back({p, e, pe, modular::inverse_mod_2_64(p), UINT64_MAX / p});
    }
    if (!s.first.empty()) {
        s.modulus.push_back(static_cast<std::uint64_t>(group));
        s.first.push_back(s.primes.size());
    }
    return s;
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
            all = all * (c % s.rest) % s.rest;  // signs do not matter to the gcd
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
                    next = f;
                }
                gw = next;
            }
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
