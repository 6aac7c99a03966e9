#pragma once
// The numeric fast path of real-root isolation.
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "poly/core/roots.hpp"

namespace zelk_poly::roots::detail {

// The intervals the Sturm bisection would return for poly, located
// numerically and proved by exact signs; nothing when the proof does not
// close (then the bisection runs). distinct_real_roots gives the Sturm count
// of distinct real roots, computed only when asked.
std::optional<std::vector<RootInterval>> located_roots(const QPoly& poly,
                                                       const std::function<std::size_t()>& distinct_real_roots);

}  // namespace zelk_poly::roots::detail
