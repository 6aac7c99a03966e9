#include "poly/multivariate_gcd/primitive.hpp"

namespace zelk_poly::multivariate_gcd {

Integer bigint_gcd(const Integer& a, const Integer& b) { return Integer::gcd(a, b); }

}  // namespace zelk_poly::multivariate_gcd
