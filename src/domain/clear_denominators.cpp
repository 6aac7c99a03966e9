#include "domain/clear_denominators.hpp"

namespace zelk_domain::rational {

using zelk_domain::integer::Integer;

ClearedDenominators clear_denominators(std::span<const Rational> xs) {
    ClearedDenominators out{{}, Integer(1)};
    Integer den;
    for (const Rational& x : xs) {
        if (x.is_integer()) continue;
        fmpz_set(den.raw(), fmpq_denref(x.raw()));
        out.denominator = Integer::lcm(out.denominator, den);  // checked: a huge lcm is a UserError
    }
    out.numerators.resize(xs.size());
    Integer num, cofactor;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const fmpq* x = xs[i].raw();
        if (fmpz_equal(fmpq_denref(x), out.denominator.raw())) {
            fmpz_set(out.numerators[i].raw(), fmpq_numref(x));
            continue;
        }
        fmpz_divexact(cofactor.raw(), out.denominator.raw(), fmpq_denref(x));
        fmpz_set(num.raw(), fmpq_numref(x));
        out.numerators[i] = num * cofactor;
    }
    return out;
}

}  // namespace zelk_domain::rational
