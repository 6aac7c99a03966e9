#pragma once
// Coefficient-wise transformations of dense polynomials: mapping into another
// domain, reversal, truncation and the monic associate over a field.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "domain/domain.hpp"
#include "poly/core/dense.hpp"

namespace zelk_poly::transform {

using zelk_poly::dense::DenseUnivariatePolynomial;

// Each coefficient sent through f into the domain `to` (a ring map such as
// Z -> GF(p) or Q(alpha) -> GF(p)(alpha)); entries that map to zero are trimmed.
template <zelk_domain::domain::Domain From, zelk_domain::domain::Domain To, class F>
DenseUnivariatePolynomial<To> map_coefficients(const DenseUnivariatePolynomial<From>& p, To to, F&& f) {
    std::vector<typename To::Element> c;
    c.reserve(p.coeffs.size());
    for (const typename From::Element& x : p.coeffs) c.push_back(f(x));
    return DenseUnivariatePolynomial<To>::from_coeffs(std::move(c), std::move(to));
}

// x^(n-1) p(1/x) for n entries (n >= len p): the coefficients read backwards,
// the zeros below p's lowest term dropped by trimming.
template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> reverse(const DenseUnivariatePolynomial<D>& p, std::size_t n) {
    ZELK_ASSERT(n >= p.len(), "reversal length covers the polynomial");
    std::vector<typename D::Element> c(n, p.domain.zero());
    for (std::size_t i = 0; i < p.len(); ++i) c[n - 1 - i] = p.coeffs[i];
    return DenseUnivariatePolynomial<D>::from_coeffs(std::move(c), p.domain);
}
// Reversal over the polynomial's own length.
template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> reverse(const DenseUnivariatePolynomial<D>& p) {
    return reverse(p, p.len());
}

// p mod x^n: the terms of degree below n.
template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> truncate(const DenseUnivariatePolynomial<D>& p, std::size_t n) {
    std::vector<typename D::Element> c(p.coeffs.begin(), p.coeffs.begin() + std::min(n, p.len()));
    return DenseUnivariatePolynomial<D>::from_coeffs(std::move(c), p.domain);
}

// p divided by its leading coefficient; the zero polynomial stays zero.
// Over an extension a leading coefficient without inverse is a UserError; a
// zero one (only an untrimmed vector has it) panics.
template <zelk_domain::domain::Domain D>
    requires zelk_domain::domain::is_field_v<D>
DenseUnivariatePolynomial<D> monic(const DenseUnivariatePolynomial<D>& p) {
    if (p.is_zero() || p.domain.is_one(p.coeffs.back())) return p;
    ZELK_ASSERT(!p.domain.is_zero(p.coeffs.back()), "leading coefficient is nonzero");
    std::optional<typename D::Element> u = p.domain.inv(p.coeffs.back());
    if (!u) zelk_poly::dense::throw_leading_coefficient_not_invertible();
    return p.mul_scalar(*u);
}

}  // namespace zelk_poly::transform
