#pragma once
// Independent tasks for layers below the worker pool: the pool installs its
// runner when it is linked in; without one (a lower layer's own tests) the
// tasks run one after another on the calling thread. Callers make their
// results independent of the thread count (fixed tasks, merged in index order).
#include <cstddef>
#include <functional>

namespace zelk_core::parallel {

using Runner = void (*)(std::size_t n, const std::function<void(std::size_t)>& f);

void set_runner(Runner runner);

// f(i) for 0 <= i < n, on the pool when there is one. An exception from a
// task reaches the caller.
void for_index(std::size_t n, const std::function<void(std::size_t)>& f);

}  // namespace zelk_core::parallel
