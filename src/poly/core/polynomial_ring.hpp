#pragma once
// D[y] as a coefficient domain: DenseUnivariatePolynomial<PolynomialRing<D>>
// is the recursive form D[y][x] (the coefficient of x^i is a polynomial in y),
// which multivariate gcd, Hensel lifting and Trager's norms work in.
//
// An integral domain, not a field: div is exact division (nothing when the
// divisor does not divide), inv answers the constant units of D only. There
// is no div_rem, so the Euclidean members of the polynomial type are off and
// its sum, product, evaluation and the subresultant sequence are what D[y][x]
// offers.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "domain/domain.hpp"
#include "poly/core/dense.hpp"
#include "poly/core/exact_division.hpp"

namespace zelk_poly::polynomial_ring {

using zelk_poly::dense::DenseUnivariatePolynomial;

template <zelk_domain::domain::Domain D>
class PolynomialRing {
public:
    using Element = DenseUnivariatePolynomial<D>;

    explicit PolynomialRing(D base) : base_(std::move(base)) {}

    const D& base() const { return base_; }
    // The constant c of D as a polynomial in y.
    Element constant(typename D::Element c) const { return Element::from_coeffs({std::move(c)}, base_); }

    Element zero() const { return Element(base_); }
    Element one() const { return Element::one(base_); }
    Element add(const Element& a, const Element& b) const { return a.add(b); }
    Element sub(const Element& a, const Element& b) const { return a.sub(b); }
    Element mul(const Element& a, const Element& b) const { return a.mul(b); }
    Element neg(const Element& a) const { return a.neg(); }
    // The quotient when b divides a; nothing otherwise and for b = 0.
    std::optional<Element> div(const Element& a, const Element& b) const {
        return zelk_poly::exact_division::divide_exact(a, b);
    }
    // A constant unit of D, inverted; nothing for anything else.
    std::optional<Element> inv(const Element& a) const {
        if (a.degree() != 0) return std::nullopt;
        std::optional<typename D::Element> u = base_.inv(a.coeffs[0]);
        if (!u) return std::nullopt;
        return constant(std::move(*u));
    }
    Element pow(const Element& a, std::uint64_t e) const { return zelk_domain::domain::default_pow(*this, a, e); }
    bool is_one(const Element& a) const { return a.degree() == 0 && base_.is_one(a.coeffs[0]); }
    bool is_zero(const Element& a) const { return a.is_zero(); }
    Element cast_u64(std::uint64_t n) const { return constant(base_.cast_u64(n)); }
    // "ZZ[y]", "GF(7)[y]".
    std::string name() const { return base_.name() + "[y]"; }

    // Capabilities (see domain/domain.hpp).
    void add_assign(Element& a, const Element& b) const { a = a.add(b); }
    void sub_assign(Element& a, const Element& b) const { a = a.sub(b); }
    auto characteristic() const { return zelk_domain::domain::characteristic(base_); }
    Element from_integer(const zelk_domain::integer::Integer& n) const {
        return constant(zelk_domain::domain::from_integer(base_, n));
    }

    friend bool operator==(const PolynomialRing& a, const PolynomialRing& b) { return a.base_ == b.base_; }

private:
    D base_;
};

}  // namespace zelk_poly::polynomial_ring
