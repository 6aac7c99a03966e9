#include "poly/core/evaluate.hpp"

#include <algorithm>
#include <cstdint>

#include "domain/clear_denominators.hpp"

namespace zelk_poly::evaluate {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

Rational evaluate(const DenseUnivariatePolynomial<zelk_domain::domain::RationalDomain>& p, const Rational& x) {
    if (p.is_zero()) return Rational();
    const auto cleared = zelk_domain::rational::clear_denominators(p.coeffs);
    return evaluate_cleared(cleared.numerators, cleared.denominator, x);
}

Rational evaluate_cleared(std::span<const Integer> num, const Integer& den, const Rational& x) {
    if (num.empty()) return Rational();
    const fmpz* r = fmpq_numref(x.raw());
    const fmpz* s = fmpq_denref(x.raw());
    const bool integral = fmpz_is_one(s);
    // acc / s^k is the value of the top k + 1 coefficients at x.
    Integer acc = num.back(), power(1);
    for (std::size_t i = num.size() - 1; i-- > 0;) {
        // A step costs the accumulator's length: at degree 10^6 and a word x,
        // thousands of steps would be seconds.
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::size_t>(fmpz_size(acc.raw()) / 64 + 1, 4096)));
        Integer::check_product(acc.raw(), r);  // a result past the size limit is a UserError
        fmpz_mul(acc.raw(), acc.raw(), r);
        if (integral) {
            fmpz_add(acc.raw(), acc.raw(), num[i].raw());
            continue;
        }
        Integer::check_product(power.raw(), s);
        fmpz_mul(power.raw(), power.raw(), s);
        Integer::check_product(num[i].raw(), power.raw());
        fmpz_addmul(acc.raw(), num[i].raw(), power.raw());
    }
    Integer::check_product(den.raw(), power.raw());
    return Rational(acc, den * power);
}

}  // namespace zelk_poly::evaluate
