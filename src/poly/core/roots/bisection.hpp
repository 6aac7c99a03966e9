#pragma once
// The Sturm bisection: exact counts at dyadic points split (-B, B] until each
// interval holds one root, which is then refined to its final cell. It is the
// reference the numeric locator's cells must equal.
#include <cstddef>
#include <vector>

#include "poly/core/roots.hpp"

namespace zelk_poly::roots::detail {

// The Sturm sequence of the square-free part of f (f of degree at least 1):
// every real root is simple, so no element vanishes with f.
std::vector<QPoly> squarefree_sturm_sequence(const QPoly& f);

// Distinct real roots, from the signs at the infinities.
std::size_t distinct_real_roots(const std::vector<QPoly>& sequence);

// The intervals of f by bisection, with sequence = squarefree_sturm_sequence(f).
std::vector<RootInterval> bisected_roots(const QPoly& f, const std::vector<QPoly>& sequence);

}  // namespace zelk_poly::roots::detail
