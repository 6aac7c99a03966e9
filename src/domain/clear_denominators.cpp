#include "domain/clear_denominators.hpp"

#include <numeric>

namespace zelk_domain::rational {

using zelk_domain::integer::Integer;

ClearedDenominators clear_denominators(std::span<const Rational> xs) {
    ClearedDenominators out{{}, Integer(1)};
    fmpz* den = out.denominator.raw();
    for (const Rational& x : xs) {
        const fmpz* d = fmpq_denref(x.raw());
        if (fmpz_is_one(d)) continue;
        Integer::check_product(den, d);  // the lcm is at most the product: a huge one is a UserError
        if (!COEFF_IS_MPZ(*d)) {
            // A word denominator: the lcm by a word gcd, with no temporaries
            // (rows of small fractions, as matrix products clear them).
            const auto w = static_cast<ulong>(*d);
            const ulong g = std::gcd(fmpz_fdiv_ui(den, w), w);
            if (g != w) fmpz_mul_ui(den, den, w / g);
            continue;
        }
        // Repeated big denominators (one big prime times small numbers, say)
        // mostly divide the lcm already: one division, not a gcd.
        if (!fmpz_divisible(den, d)) fmpz_lcm(den, den, d);
    }
    out.numerators.resize(xs.size());
    Integer cofactor;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const fmpq* x = xs[i].raw();
        fmpz* n = out.numerators[i].raw();
        const fmpz* d = fmpq_denref(x);
        if (fmpz_equal(d, den)) {
            fmpz_set(n, fmpq_numref(x));
            continue;
        }
        if (COEFF_IS_MPZ(*d)) {
            fmpz_divexact(cofactor.raw(), den, d);
        } else {
            fmpz_divexact_ui(cofactor.raw(), den, static_cast<ulong>(*d));
        }
        Integer::check_product(fmpq_numref(x), cofactor.raw());
        fmpz_mul(n, fmpq_numref(x), cofactor.raw());
    }
    return out;
}

Rational over_scales(Integer&& x, const Integer& r, const Integer& s, ScaleScratch& w) {
    Rational out;
    if (x.is_zero()) return out;
    fmpz* num = x.raw();
    fmpz* den = fmpq_denref(out.raw());  // 1 in a fresh Rational
    // Two word scales whose product is a word: one gcd with the product
    // (bench/poly/rational_functions.py, rows bivariate_30: the scales of
    // its sums are words).
    const fmpz rw = *r.raw(), sw = *s.raw();
    unsigned long long rs;
    if (!COEFF_IS_MPZ(rw) && !COEFF_IS_MPZ(sw) &&
        !__builtin_umulll_overflow(static_cast<ulong>(rw), static_cast<ulong>(sw), &rs) && rs <= COEFF_MAX) {
        fmpz_set_ui(den, static_cast<ulong>(rs));
        if (rs != 1) {
            fmpz_gcd(w.g.raw(), num, den);
            if (!fmpz_is_one(w.g.raw())) {
                const ulong g = fmpz_get_ui(w.g.raw());
                fmpz_divexact_ui(num, num, g);
                fmpz_set_ui(den, static_cast<ulong>(rs) / g);
            }
        }
        fmpz_swap(fmpq_numref(out.raw()), num);
        return out;
    }
    for (const Integer* scale : {&r, &s}) {
        if (scale->is_one()) continue;
        fmpz_gcd(w.g.raw(), num, scale->raw());
        if (fmpz_is_one(w.g.raw())) {
            fmpz_mul(den, den, scale->raw());
            continue;
        }
        fmpz_divexact(num, num, w.g.raw());
        fmpz_divexact(w.t.raw(), scale->raw(), w.g.raw());
        fmpz_mul(den, den, w.t.raw());
    }
    fmpz_swap(fmpq_numref(out.raw()), num);
    return out;
}

}  // namespace zelk_domain::rational
