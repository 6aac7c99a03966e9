#pragma once
// Gcd of two integer polynomials in x (variable 0) and y (variable 1) whose
// leading coefficients in x are integers: images at y = 0, 1, -1, 2, -2, ...
// are scaled to a common leading coefficient, interpolated in y and the
// candidate is kept only when it divides both operands exactly.
#include <cstdint>
#include <optional>
#include "poly/core/dense.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::multivariate_gcd {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::integer::Integer;
using zelk_poly::dense::ZPoly;
using zelk_poly::sparse::ZPolynomial;

// The degree of p in variable v (0 for zero).
std::uint64_t poly_degree_in(const ZPolynomial& p, std::size_t v);
// Whether p is free of y (variable 1); true for polynomials in one variable.
bool zmpoly_constant_in_y(const ZPolynomial& p);
// p(x, y0) as a dense polynomial in x.
ZPoly eval_univariate_x(const ZPolynomial& p, const Integer& y0);

// The gcd, primitive with a positive Lex-leading coefficient, when it is
// proved: nothing when a leading coefficient in x involves y, the images run
// out, or the interpolated candidate fails to divide both operands.
// Two variables (or one) only.
std::optional<ZPolynomial> bivariate_gcd(const ZPolynomial& f, const ZPolynomial& g);

// The same gcd with the exact quotients f / gcd and g / gcd that proved it.
struct GcdCofactors {
    ZPolynomial gcd, f_over, g_over;
};
std::optional<GcdCofactors> bivariate_gcd_cofactors(const ZPolynomial& f, const ZPolynomial& g);

}  // namespace zelk_poly::multivariate_gcd
