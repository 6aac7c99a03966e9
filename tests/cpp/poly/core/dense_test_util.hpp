/*
 * Helpers that turn vectors of 64-bit integers into integer, rational or prime-field polynomials
 * through each type's from_coeffs, and read integer and field polynomials back as such vectors so
 * tests can compare them with literal lists.
 */
#pragma once
// Small builders shared by the dense polynomial tests (dense, gcd, resultant, roots).
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "domain/algebraic.hpp"
#include "domain/domain.hpp"
#include "domain/finite_field.hpp"
#include "poly/core/dense.hpp"

namespace zelk_poly::test {

using zelk_domain::algebraic::AlgebraicExtension;
using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::dense::DenseUnivariatePolynomial;

using zelk_poly::dense::ZPoly;
using zelk_poly::dense::QPoly;
using zelk_poly::dense::GFPoly;
using Coeffs = std::vector<std::int64_t>;

inline ZPoly zpoly(const Coeffs& c) {
    std::vector<Integer> v(c.begin(), c.end());
    return ZPoly::from_coeffs(std::move(v), IntegerDomain{});
}
inline QPoly qpoly(const std::vector<Rational>& c) { return QPoly::from_coeffs(c, RationalDomain{}); }
// Each std::int64_t becomes a Rational and the vector goes through the Rational overload.
inline QPoly qpoly(const Coeffs& c) { return qpoly(std::vector<Rational>(c.begin(), c.end())); }
inline FiniteField gf(std::int64_t p) { return FiniteField(Integer(p)); }
// Coefficients reduced into [0, p).
inline GFPoly fpoly(const FiniteField& f, const Coeffs& c) {
    std::vector<FiniteField::Element> v;
    for (std::int64_t x : c) v.push_back(f.element(Integer(x)));
    return GFPoly::from_coeffs(std::move(v), f);
}
inline Coeffs ints(const ZPoly& p) {
    Coeffs out;
    // Every coefficient must fit in std::int64_t, since to_i64's result is dereferenced without a
    // check.
    for (const Integer& c : p.coeffs) out.push_back(*c.to_i64());
    return out;
}
inline Coeffs ints(const GFPoly& p) {
    Coeffs out;
    // Reads the element's stored value, so the result lies in [0, p).
    for (const auto& c : p.coeffs) out.push_back(*c.value.to_i64());
    return out;
}

}  // namespace zelk_poly::test
