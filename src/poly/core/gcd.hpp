#pragma once
// Primitive part and subresultant gcd of dense univariate polynomials; the gcd
// is zero only when both operands are zero.
//
// Neither result is normalised beyond what the domain's own gcd gives: over the
// integers the primitive part keeps the sign of the truncating Euclid fold
// (4x - 6 gives -2x + 3), over the rationals the content is the last nonzero
// coefficient met before the fold reached one, over the fields and extensions
// the content of a non-constant polynomial is one.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/core/dense.hpp"
#include "poly/core/prs.hpp"

namespace zelk_poly::gcd {

using zelk_poly::dense::DenseUnivariatePolynomial;

namespace detail {

// Over the integers the subresultant sequence ends in c * G for the primitive
// gcd G and some integer c, and the primitive part of c * G depends on c only
// through whether c is 1, -1 or neither. This finds G by the heuristic gcd
// (evaluation at a power of two, integer gcd, digits back, trial division) or,
// when that fails, modulo word primes, and settles c without the sequence
// (gcd_modular.hpp).
// r0, r1 are primitive parts with deg r0 >= deg r1 >= 1.
std::optional<DenseUnivariatePolynomial<zelk_poly::dense::IntegerDomain>> gcd_shortcut(
    const DenseUnivariatePolynomial<zelk_poly::dense::IntegerDomain>& r0,
    const DenseUnivariatePolynomial<zelk_poly::dense::IntegerDomain>& r1);

// Over prime fields on words the sequence runs on word vectors (gcd_modular.cpp).
std::optional<DenseUnivariatePolynomial<zelk_domain::modular::WordField>> gcd_shortcut(
    const DenseUnivariatePolynomial<zelk_domain::modular::WordField>& r0,
    const DenseUnivariatePolynomial<zelk_domain::modular::WordField>& r1);
std::optional<DenseUnivariatePolynomial<zelk_poly::dense::FiniteField>> gcd_shortcut(
    const DenseUnivariatePolynomial<zelk_poly::dense::FiniteField>& r0,
    const DenseUnivariatePolynomial<zelk_poly::dense::FiniteField>& r1);

// A domain with an overload of gcd_shortcut may settle a gcd before the sequence runs.
template <class D>
concept HasGcdShortcut = requires(const DenseUnivariatePolynomial<D>& p) {
    { gcd_shortcut(p, p) } -> std::same_as<std::optional<DenseUnivariatePolynomial<D>>>;
};

}  // namespace detail

// The gcd by the subresultant sequence of the primitive parts. With the
// shortcut (what DenseUnivariatePolynomial::gcd uses) an integer gcd that the
// heuristic settles skips the sequence; the result is the same either way.
template <zelk_domain::domain::EuclideanDomain D>
DenseUnivariatePolynomial<D> subresultant_gcd(const DenseUnivariatePolynomial<D>& a,
                                              const DenseUnivariatePolynomial<D>& b, bool shortcut = false) {
    zelk_domain::domain::require_same_domain(a.domain, b.domain);
    if (b.is_zero()) return a.primitive_part();
    if (a.is_zero()) return b.primitive_part();
    DenseUnivariatePolynomial<D> r0 = a.primitive_part();
    DenseUnivariatePolynomial<D> r1 = b.primitive_part();
    if (r0.degree() < r1.degree()) std::swap(r0, r1);
    if (r1.degree() == 0) return a.one();
    if constexpr (detail::HasGcdShortcut<D>) {
        if (shortcut) {
            if (auto fast = detail::gcd_shortcut(r0, r1)) return std::move(*fast);
        }
    }
    zelk_poly::prs::Subresultant<D> s(std::move(r0), std::move(r1));
    for (;;) {
        if (!s.step()) return s.r1.primitive_part();
        if (s.r1.degree() == 0) return a.one();
        s.update();
    }
}

}  // namespace zelk_poly::gcd

namespace zelk_poly::dense {

template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> DenseUnivariatePolynomial<D>::primitive_part() const
    requires zelk_domain::domain::EuclideanDomain<D>
{
    DenseUnivariatePolynomial r(domain);
    if (coeffs.empty()) return r;
    Element content = coeffs[0];
    for (std::size_t i = 1; i < coeffs.size(); ++i) {
        content = domain.gcd(content, coeffs[i]);
        if (domain.is_one(content)) break;
    }
    // Over a field the content is one: no division per coefficient (each an
    // inverse there).
    if (domain.is_one(content)) {
        r.coeffs = coeffs;
        r.trim_trailing_zeros();
        return r;
    }
    r.coeffs.reserve(coeffs.size());
    for (const Element& c : coeffs) {
        std::optional<Element> q = domain.div(c, content);
        r.coeffs.push_back(q ? std::move(*q) : c);
    }
    r.trim_trailing_zeros();
    return r;
}

template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> DenseUnivariatePolynomial<D>::gcd(const DenseUnivariatePolynomial& b) const
    requires zelk_domain::domain::EuclideanDomain<D>
{
    return zelk_poly::gcd::subresultant_gcd(*this, b, true);
}

extern template DenseUnivariatePolynomial<IntegerDomain> DenseUnivariatePolynomial<IntegerDomain>::primitive_part() const;
extern template DenseUnivariatePolynomial<RationalDomain> DenseUnivariatePolynomial<RationalDomain>::primitive_part() const;
extern template DenseUnivariatePolynomial<FiniteField> DenseUnivariatePolynomial<FiniteField>::primitive_part() const;
extern template DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>
DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>::primitive_part() const;
extern template DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>
DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>::primitive_part() const;

extern template DenseUnivariatePolynomial<IntegerDomain> DenseUnivariatePolynomial<IntegerDomain>::gcd(
    const DenseUnivariatePolynomial<IntegerDomain>&) const;
extern template DenseUnivariatePolynomial<RationalDomain> DenseUnivariatePolynomial<RationalDomain>::gcd(
    const DenseUnivariatePolynomial<RationalDomain>&) const;
extern template DenseUnivariatePolynomial<FiniteField> DenseUnivariatePolynomial<FiniteField>::gcd(
    const DenseUnivariatePolynomial<FiniteField>&) const;
extern template DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>
DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>::gcd(
    const DenseUnivariatePolynomial<AlgebraicExtension<RationalDomain>>&) const;
extern template DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>
DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>::gcd(
    const DenseUnivariatePolynomial<AlgebraicExtension<FiniteField>>&) const;

}  // namespace zelk_poly::dense
