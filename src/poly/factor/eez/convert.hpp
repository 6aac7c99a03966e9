#pragma once
// The small shared tools of multivariate factorisation over the integers:
// the test for an integer multiple, the univariate image at a point, the
// non-negative integer content and products of factor lists. The constant 1
// and the dense conversions in x_0 are the lifting layer's (images.hpp).
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "domain/integer.hpp"
#include "poly/dense.hpp"
#include "poly/factor/eez/images.hpp"
#include "poly/sparse.hpp"

namespace zelk_poly::factor::eez {

using zelk_domain::integer::Integer;
using ZDense = DenseUnivariatePolynomial<IntegerDomain>;

// Whether a = u b for a nonzero integer u (u need not be a unit: 6f and f
// pass, f and 2f do not). Both zero is true, one zero false.
bool equal_up_to_unit(const ZPolynomial& a, const ZPolynomial& b);

// f with point[i] put for x_i, i = n-1 down to 1, as a dense polynomial in
// x_0; point[0] is not read. A point shorter than n_vars panics.
ZDense eval_to_image_z(const ZPolynomial& f, std::span<const Integer> point);

// The gcd of the coefficients, non-negative (0 for the zero polynomial).
Integer content_z(const ZPolynomial& f);

// f with every coefficient divided exactly by c (c divides them all).
ZPolynomial div_exact_scalar(const ZPolynomial& f, const Integer& c);

// The product of the list from the constant 1 in n variables.
ZPolynomial product_of(std::span<const ZPolynomial> factors, std::uint64_t n);

// The product with multiplicities.
ZPolynomial product_of(std::span<const std::pair<ZPolynomial, std::size_t>> factors, std::uint64_t n);

// Whether f is zero or a constant.
inline bool is_constant(const ZPolynomial& f) { return f.total_degree().value_or(0) == 0; }

}  // namespace zelk_poly::factor::eez
