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
// The same for a check with state of its own (a batch's stop flag), which
// the scope that installs it hands back to it.
using ContextCheck = bool (*)(const void* context);

namespace detail {
extern thread_local Check check;
extern thread_local ContextCheck context_check;
extern thread_local const void* context;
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

// Whether the calling thread has a check installed (a host's or a scope's).
inline bool checked() { return detail::check != nullptr || detail::context_check != nullptr; }

// Installs `check` for the current thread for the guard's lifetime, in
// place of the one installed before.
class Scope {
public:
    explicit Scope(Check check);
    Scope(ContextCheck check, const void* context);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Check previous_;
    ContextCheck previous_context_check_;
    const void* previous_context_;
};

}  // namespace zelk_core::interrupt
