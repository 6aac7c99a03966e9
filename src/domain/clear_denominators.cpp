#include "domain/clear_denominators.hpp"

namespace zelk_domain::rational {

using zelk_domain::integer::Integer;

ClearedDenominators clear_denominators(std::span<const Rational> xs) {
    ClearedDenominators out{{}, Integer(1)};
    fmpz* den = out.denominator.raw();
    for (const Rational& x : xs) {
        const fmpz* d = fmpq_denref(x.raw());
        if (fmpz_is_one(d)) continue;
        Integer::check_product(den, d);  // the lcm is at most the product: a huge one is a UserError
        fmpz_lcm(den, den, d);
    }
    out.numerators.resize(xs.size());
    Integer cofactor;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const fmpq* x = xs[i].raw();
        fmpz* n = out.numerators[i].raw();
        if (fmpz_equal(fmpq_denref(x), den)) {
            fmpz_set(n, fmpq_numref(x));
            continue;
        }
        fmpz_divexact(cofactor.raw(), den, fmpq_denref(x));
        Integer::check_product(fmpq_numref(x), cofactor.raw());
        fmpz_mul(n, fmpq_numref(x), cofactor.raw());
    }
    return out;
}

}  // namespace zelk_domain::rational
