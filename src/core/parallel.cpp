/*
 * Stores the runner atomically; for_index uses it when set, else loops serially.
 */
#include "core/parallel.hpp"

#include <atomic>

namespace zelk_core::parallel {

namespace {
std::atomic<Runner> installed{nullptr};
}  // namespace

void set_runner(Runner runner) { installed.store(runner); }

void for_index(std::size_t n, const std::function<void(std::size_t)>& f) {
    // Zero or one task never reaches the runner.
    if (Runner r = installed.load(); r != nullptr && n > 1) {
        r(n, f);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) f(i);
}

}  // namespace zelk_core::parallel
