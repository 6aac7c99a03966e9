#pragma once
// Resultant of two polynomials over an integral domain: the determinant of
// their Sylvester matrix; zero when either is zero or they share a factor.
//
// The value is read off the subresultant sequence (the last principal
// subresultant coefficient), so no exponent product over the degree drops is
// ever formed and no power larger than a degree is taken: long sequences with
// big degree drops cost no more than the sequence itself. Every division is
// exact, so over Z or Z[y] no fraction is formed.
#include "poly/core/dense.hpp"
#include "poly/core/prs.hpp"

namespace zelk_poly::resultant {

using zelk_poly::dense::DenseUnivariatePolynomial;

template <zelk_domain::domain::Domain D>
typename D::Element resultant(const DenseUnivariatePolynomial<D>& a, const DenseUnivariatePolynomial<D>& b) {
    zelk_domain::domain::require_same_domain(a.domain, b.domain);
    const D& d = a.domain;
    if (a.is_zero() || b.is_zero()) return d.zero();
    if (a.degree() < b.degree()) {
        // res(a, b) = (-1)^(deg a * deg b) res(b, a).
        typename D::Element r = resultant(b, a);
        return (a.coeffs.size() % 2 == 1 || b.coeffs.size() % 2 == 1) ? r : d.neg(r);
    }
    if (b.degree() == 0) return d.pow(b.coeffs[0], static_cast<std::uint64_t>(a.degree()));
    zelk_poly::prs::Subresultant<D> s(a, b);
    for (;;) {
        if (!s.step()) return d.zero();  // a common factor
        if (s.r1.degree() > 0) {
            s.update();
            continue;
        }
        // The last element is the constant c: the resultant is the principal
        // subresultant coefficient -(-c)^delta / psi^(delta-1) of the final pair.
        s.update_psi();
        const auto delta = static_cast<std::uint64_t>(s.r0.degree());
        const typename D::Element& c = s.r1.coeffs[0];
        if (delta == 1) return c;
        std::optional<typename D::Element> q = d.div(d.pow(d.neg(c), delta), d.pow(s.psi, delta - 1));
        ZELK_ASSERT(q.has_value(), "resultant reconstruction is exact");
        return d.neg(*q);
    }
}

extern template zelk_domain::rational::Rational resultant(
    const DenseUnivariatePolynomial<zelk_domain::domain::RationalDomain>&,
    const DenseUnivariatePolynomial<zelk_domain::domain::RationalDomain>&);

}  // namespace zelk_poly::resultant

namespace zelk_poly::dense {

template <zelk_domain::domain::Domain D>
typename D::Element DenseUnivariatePolynomial<D>::resultant(const DenseUnivariatePolynomial& b) const {
    return zelk_poly::resultant::resultant(*this, b);
}

extern template Rational DenseUnivariatePolynomial<RationalDomain>::resultant(
    const DenseUnivariatePolynomial<RationalDomain>&) const;

}  // namespace zelk_poly::dense
