#pragma once
// Resultant of two polynomials over the rationals: the determinant of their
// Sylvester matrix; zero when either is zero or they share a factor.
//
// The value is read off the subresultant sequence (the last principal
// subresultant coefficient), so no exponent product over the degree drops is
// ever formed and no power larger than a degree is taken: long sequences with
// big degree drops cost no more than the sequence itself.
#include "poly/dense.hpp"
#include "poly/gcd.hpp"

namespace zelk_poly::resultant {
using zelk_poly::dense::DenseUnivariatePolynomial;
}  // namespace zelk_poly::resultant

namespace zelk_poly::dense {

template <zelk_domain::domain::EuclideanDomain D>
Rational DenseUnivariatePolynomial<D>::resultant(const DenseUnivariatePolynomial& b) const
    requires std::is_same_v<D, RationalDomain>
{
    zelk_domain::domain::require_same_domain(domain, b.domain);
    if (is_zero() || b.is_zero()) return Rational();
    if (degree() < b.degree()) {
        // res(a, b) = (-1)^(deg a * deg b) res(b, a).
        Rational r = b.resultant(*this);
        return (coeffs.size() % 2 == 1 || b.coeffs.size() % 2 == 1) ? r : -r;
    }
    if (b.degree() == 0) return domain.pow(b.coeffs[0], static_cast<std::uint64_t>(degree()));
    zelk_poly::gcd::detail::Subresultant<D> s(*this, b);
    for (;;) {
        if (!s.step()) return Rational();  // a common factor
        if (s.r1.degree() > 0) {
            s.update();
            continue;
        }
        // The last element is the constant c: the resultant is the principal
        // subresultant coefficient -(-c)^delta / psi^(delta-1) of the final pair.
        s.update_psi();
        const std::uint64_t delta = static_cast<std::uint64_t>(s.r0.degree());
        const Rational& c = s.r1.coeffs[0];
        if (delta == 1) return c;
        std::optional<Rational> q = domain.div(domain.pow(-c, delta), domain.pow(s.psi, delta - 1));
        ZELK_ASSERT(q.has_value(), "resultant reconstruction is exact");
        return -*q;
    }
}

extern template Rational DenseUnivariatePolynomial<RationalDomain>::resultant(
    const DenseUnivariatePolynomial<RationalDomain>&) const;

}  // namespace zelk_poly::dense
