#pragma once
// Integer forms of rational coefficient lists, shared by the Sturm counts,
// the square-free step and the numeric locator.
#include <vector>

#include "poly/core/roots.hpp"

namespace zelk_poly::roots::detail {

// The coefficients times the lcm of their denominators: integers in the same
// ratios, with the same signs.
std::vector<Integer> cleared_numerators(const std::vector<Rational>& coeffs);

}  // namespace zelk_poly::roots::detail
