#pragma once
// Integer images of rational polynomials: the lcm of the denominators cleared
// and the content divided out.
#include "domain/integer.hpp"

namespace zelk_poly::multivariate_gcd {

using zelk_domain::integer::Integer;

// The greatest common divisor of |a| and |b|, never negative; (0, 0) gives 0.
Integer bigint_gcd(const Integer& a, const Integer& b);

}  // namespace zelk_poly::multivariate_gcd
