#pragma once
// The allocation policy of patterns: sub-pattern lists are plain growable
// vectors. The policy has no behaviour of its own; it names the list type.
#include <type_traits>
#include <vector>

#include "rewrite/pattern.hpp"

namespace zelk_calc::pattern_alloc {

struct VecAlloc {
    template <class T>
    using List = std::vector<T>;
};

static_assert(std::is_same_v<VecAlloc::List<zelk_rewrite::pattern::Pattern>, zelk_rewrite::pattern::PatternList>);

}  // namespace zelk_calc::pattern_alloc
