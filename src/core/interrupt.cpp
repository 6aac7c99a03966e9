#include "core/interrupt.hpp"

namespace zelk_core::interrupt {
namespace detail {

constexpr std::uint32_t kPollPeriod = 4096;

thread_local Check check = nullptr;
thread_local std::uint32_t countdown = kPollPeriod;

void slow_poll() {
    countdown = kPollPeriod;
    if (check != nullptr && check()) throw Interrupted();
}

}  // namespace detail

Scope::Scope(Check check) : previous_(detail::check) { detail::check = check; }
Scope::~Scope() { detail::check = previous_; }

}  // namespace zelk_core::interrupt
