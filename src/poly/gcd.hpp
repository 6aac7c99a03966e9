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
#include "poly/dense.hpp"

namespace zelk_poly::gcd {

using zelk_poly::dense::DenseUnivariatePolynomial;

namespace detail {

// psi^(delta-1) divides (-gamma)^delta exactly; over the integers by the
// truncated quotient, over the fields by div.
template <class D>
std::optional<typename D::Element> exact_quotient(const D& d, const typename D::Element& a,
                                                  const typename D::Element& b) {
    if constexpr (std::is_same_v<D, zelk_poly::dense::IntegerDomain>) {
        auto qr = d.div_rem(a, b);
        if (!qr) return std::nullopt;
        return std::move(qr->first);
    } else {
        return d.div(a, b);
    }
}

// State of the subresultant pseudo-remainder sequence shared by gcd and
// resultant: the current pair, delta, beta, psi.
template <class D>
struct Subresultant {
    using P = DenseUnivariatePolynomial<D>;
    using E = typename D::Element;
    P r0, r1;
    std::uint64_t delta;
    E beta, psi, gamma;

    // r0 and r1 nonzero with deg r0 >= deg r1 >= 1.
    Subresultant(P a, P b) : r0(std::move(a)), r1(std::move(b)) {
        const D& d = r0.domain;
        delta = static_cast<std::uint64_t>(r0.degree() - r1.degree());
        beta = d.pow(d.neg(d.one()), delta + 1);
        psi = d.neg(d.one());
    }

    // One pass: the next element replaces r1 (r0 takes the old r1). Returns
    // false, leaving the pair untouched, when the pseudo-remainder is zero.
    bool step() {
        zelk_core::interrupt::poll();
        const D& d = r0.domain;
        ZELK_ASSERT(!r1.is_zero(), "nonzero");
        gamma = r1.lcoeff();
        const E neg_gamma = d.neg(gamma);
        P scaled = r0.mul_scalar(d.pow(neg_gamma, delta + 1));
        auto qr = scaled.div_rem(r1);
        ZELK_ASSERT(qr.has_value(), "pseudo-division succeeds after scaling");
        P rem = std::move(qr->second);
        if (delta % 2 == 0) rem = rem.neg();
        if (rem.is_zero()) return false;
        for (E& c : rem.coeffs) {
            std::optional<E> q = d.div(c, beta);
            ZELK_ASSERT(q.has_value(), "subresultant beta division is exact");
            c = std::move(*q);
        }
        rem.trim_trailing_zeros();
        if (rem.is_zero()) return false;
        r0 = std::move(r1);
        r1 = std::move(rem);
        return true;
    }

    // psi and beta for the new pair (call after step() when deg r1 >= 1).
    void update() {
        const D& d = r0.domain;
        update_psi();
        delta = static_cast<std::uint64_t>(r0.degree() - r1.degree());
        beta = d.mul(d.neg(gamma), d.pow(psi, delta));
    }

    // psi with the delta and gamma of the pass just made.
    void update_psi() {
        const D& d = r0.domain;
        if (delta == 1) {
            psi = d.neg(gamma);
        } else if (delta > 1) {
            std::optional<E> q = exact_quotient(d, d.pow(d.neg(gamma), delta), d.pow(psi, delta - 1));
            ZELK_ASSERT(q.has_value(), "subresultant psi division is exact");
            psi = std::move(*q);
        }
    }
};

// Over the integers the subresultant sequence ends in c * G for the primitive
// gcd G and some integer c, and the primitive part of c * G depends on c only
// through whether c is 1, -1 or neither. This finds G by the heuristic gcd
// (evaluation at a power of two, integer gcd, digits back, trial division) and
// answers when the three possible results coincide; otherwise, or when the
// heuristic fails, nothing, and the caller runs the sequence.
// r0, r1 are primitive parts with deg r0 >= deg r1 >= 1.
std::optional<DenseUnivariatePolynomial<zelk_poly::dense::IntegerDomain>> integer_gcd_shortcut(
    const DenseUnivariatePolynomial<zelk_poly::dense::IntegerDomain>& r0,
    const DenseUnivariatePolynomial<zelk_poly::dense::IntegerDomain>& r1);

}  // namespace detail

// The gcd by the subresultant sequence of the primitive parts. With the
// shortcut (what DenseUnivariatePolynomial::gcd uses) an integer gcd that the
// heuristic settles skips the sequence; the result is the same either way.
template <class D>
DenseUnivariatePolynomial<D> subresultant_gcd(const DenseUnivariatePolynomial<D>& a,
                                              const DenseUnivariatePolynomial<D>& b, bool shortcut = false) {
    zelk_domain::domain::require_same_domain(a.domain, b.domain);
    if (b.is_zero()) return a.primitive_part();
    if (a.is_zero()) return b.primitive_part();
    DenseUnivariatePolynomial<D> r0 = a.primitive_part();
    DenseUnivariatePolynomial<D> r1 = b.primitive_part();
    if (r0.degree() < r1.degree()) std::swap(r0, r1);
    if (r1.degree() == 0) return a.one();
    if constexpr (std::is_same_v<D, zelk_poly::dense::IntegerDomain>) {
        if (shortcut) {
            if (auto fast = detail::integer_gcd_shortcut(r0, r1)) return std::move(*fast);
        }
    }
    detail::Subresultant<D> s(std::move(r0), std::move(r1));
    for (;;) {
        if (!s.step()) return s.r1.primitive_part();
        if (s.r1.degree() == 0) return a.one();
        s.update();
    }
}

}  // namespace zelk_poly::gcd

namespace zelk_poly::dense {

template <zelk_domain::domain::EuclideanDomain D>
DenseUnivariatePolynomial<D> DenseUnivariatePolynomial<D>::primitive_part() const {
    DenseUnivariatePolynomial r(domain);
    if (coeffs.empty()) return r;
    Element content = coeffs[0];
    for (std::size_t i = 1; i < coeffs.size(); ++i) {
        content = domain.gcd(content, coeffs[i]);
        if (domain.is_one(content)) break;
    }
    r.coeffs.reserve(coeffs.size());
    for (const Element& c : coeffs) {
        std::optional<Element> q = domain.div(c, content);
        r.coeffs.push_back(q ? std::move(*q) : c);
    }
    r.trim_trailing_zeros();
    return r;
}

template <zelk_domain::domain::EuclideanDomain D>
DenseUnivariatePolynomial<D> DenseUnivariatePolynomial<D>::gcd(const DenseUnivariatePolynomial& b) const {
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
