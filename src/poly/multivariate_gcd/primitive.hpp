#pragma once
// Integer images of rational polynomials: the lcm of the denominators cleared
// and the content divided out.
#include "domain/integer.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::multivariate_gcd {

using zelk_domain::integer::Integer;

// The greatest common divisor of |a| and |b|, never negative; (0, 0) gives 0.
Integer bigint_gcd(const Integer& a, const Integer& b);

// The primitive integer polynomial that is a rational multiple of q, with
// q's exponent vectors and variable count and its Lex-leading coefficient
// positive (so the result never depends on the map's visiting order):
// x/2 + y/3 gives 3x + 2y, -x/2 gives x, 3/4 gives 1, zero gives zero.
zelk_poly::sparse::ZPolynomial qmpoly_to_primitive_zmpoly(const zelk_poly::sparse::QPolynomial& q);

}  // namespace zelk_poly::multivariate_gcd
