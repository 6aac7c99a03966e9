/*
 * Each thread keeps its own check state: poll() counts down, slow_poll() asks whichever check is
 * installed, and each Scope swaps its check in and restores the previous three values on
 * destruction, so scopes must end in reverse order.
 */
#include "core/interrupt.hpp"

namespace zelk_core::interrupt {
namespace detail {

constexpr std::uint32_t kPollPeriod = 4096;

thread_local Check check = nullptr;
thread_local ContextCheck context_check = nullptr;
thread_local const void* context = nullptr;
thread_local std::uint32_t countdown = kPollPeriod;

void slow_poll() {
    // Reset before asking, so after a throw the next check is again 4096 polls away.
    countdown = kPollPeriod;
    if ((check != nullptr && check()) || (context_check != nullptr && context_check(context))) throw Interrupted();
}

}  // namespace detail

Scope::Scope(Check check)
    : previous_(detail::check), previous_context_check_(detail::context_check), previous_context_(detail::context) {
    detail::check = check;
    detail::context_check = nullptr;
}

Scope::Scope(ContextCheck check, const void* context)
    : previous_(detail::check), previous_context_check_(detail::context_check), previous_context_(detail::context) {
    detail::check = nullptr;
    detail::context_check = check;
    detail::context = context;
}

Scope::~Scope() {
    detail::check = previous_;
    detail::context_check = previous_context_check_;
    detail::context = previous_context_;
}

}  // namespace zelk_core::interrupt
