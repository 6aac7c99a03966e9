#pragma once
// Evaluation and composition of dense polynomials over any commutative ring,
// by Horner's rule from the leading coefficient down.
#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "core/interrupt.hpp"
#include "domain/domain.hpp"
#include "poly/core/dense.hpp"

namespace zelk_poly::evaluate {

using zelk_poly::dense::DenseUnivariatePolynomial;

// What a Horner step costs the cancellation point: elements that know
// their size (integers grow by x's size each step) count one unit per
// 4096 bits, at most 4096; others one.
template <class E>
std::uint32_t horner_step_weight(const E& acc) {
    if constexpr (requires { acc.bits(); })
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(acc.bits()) / 4096 + 1, 4096));
    else
        return 1;
}

// p(x) in the coefficient domain; the zero polynomial gives zero.
template <zelk_domain::domain::Domain D>
typename D::Element evaluate(const DenseUnivariatePolynomial<D>& p, const typename D::Element& x) {
    const D& d = p.domain;
    if (p.is_zero()) return d.zero();
    typename D::Element acc = p.coeffs.back();
    for (std::size_t i = p.coeffs.size() - 1; i-- > 0;) {
        zelk_core::interrupt::poll(horner_step_weight(acc));
        zelk_domain::domain::mul_assign(d, acc, x);
        zelk_domain::domain::add_assign(d, acc, p.coeffs[i]);
    }
    return acc;
}

// Over Q: Horner's rule on the numerators over their common denominator,
// with x = r / s homogenised (a_n r^n + a_(n-1) r^(n-1) s + ...), and one
// reduction at the end instead of a gcd per step.
zelk_domain::rational::Rational evaluate(const DenseUnivariatePolynomial<zelk_domain::domain::RationalDomain>& p,
                                         const zelk_domain::rational::Rational& x);
// The same for the polynomial (sum num_i x^i) / den already cleared (den > 0).
zelk_domain::rational::Rational evaluate_cleared(std::span<const zelk_domain::integer::Integer> num,
                                                 const zelk_domain::integer::Integer& den,
                                                 const zelk_domain::rational::Rational& x);

// p(q(x)), over the receiver's domain: deg = deg p * deg q for nonconstant q.
template <zelk_domain::domain::Domain D>
DenseUnivariatePolynomial<D> compose(const DenseUnivariatePolynomial<D>& p, const DenseUnivariatePolynomial<D>& q) {
    zelk_domain::domain::require_same_domain(p.domain, q.domain);
    DenseUnivariatePolynomial<D> acc(p.domain);
    for (std::size_t i = p.coeffs.size(); i-- > 0;) {
        zelk_core::interrupt::poll();
        acc = acc.mul(q);
        acc = acc.add(DenseUnivariatePolynomial<D>::from_coeffs({p.coeffs[i]}, p.domain));
    }
    return acc;
}

}  // namespace zelk_poly::evaluate
