#pragma once
// One cheap cancellation point for long loops. The host (the Python layer)
// installs a check for the calling thread; poll() asks it every few thousand
// calls and throws Interrupted when it says stop. Threads without a check
// (pool workers) never stop here: their caller polls between batches.
#include <cstdint>
#include <exception>

namespace zelk_core::interrupt {

// Thrown out of poll(); the host has already recorded why (e.g. a pending
// KeyboardInterrupt), so it carries no message of its own.
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};

// Returns true when the computation must stop.
using Check = bool (*)();

namespace detail {
extern thread_local Check check;
extern thread_local std::uint32_t countdown;
void slow_poll();
}  // namespace detail

inline void poll() {
    if (--detail::countdown == 0) [[unlikely]] detail::slow_poll();
}

// `steps` polls at once, for loops that count their own steps.
inline void poll(std::uint32_t steps) {
    if (detail::countdown <= steps) [[unlikely]] {
        detail::slow_poll();
    } else {
        detail::countdown -= steps;
    }
}

// Asks the host at once: for loops whose every step is expensive (a primality
// test or a root of a number of thousands of digits), where poll()'s
// thousands of steps between checks would be minutes.
inline void poll_now() { detail::slow_poll(); }

// Installs `check` for the current thread for the guard's lifetime.
class Scope {
public:
    explicit Scope(Check check);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Check previous_;
};

}  // namespace zelk_core::interrupt
