#pragma once
// The ways a core call fails: a user mistake with a fixed message (Python
// sees ValueError), a result too large for its fixed-width representation
// (OverflowError), a case the system does not handle yet (NotImplementedError),
// a memory budget that would be passed (MemoryError), or a broken invariant
// (RuntimeError with the exact text). None ever aborts the process.
#include <new>
#include <stdexcept>
#include <string>

namespace zelk_core {

// A bad input the user can fix: wrong value, unparsable text, singular system.
class UserError : public std::runtime_error {
public:
    explicit UserError(const std::string& message) : std::runtime_error(message) {}
};

// A value past the range of a fixed-width field (an exponent beyond 2^64 - 1).
class OverflowError : public std::runtime_error {
public:
    explicit OverflowError(const std::string& message) : std::runtime_error(message) {}
};

// A well-posed request outside what is built so far (Python's NotImplementedError).
class NotImplementedError : public std::runtime_error {
public:
    explicit NotImplementedError(const std::string& message) : std::runtime_error(message) {}
};

// A computation declined before it would pass the memory budget it states
// (Python's MemoryError with the text). A bad_alloc, so whatever handles
// running out of memory handles this too.
class MemoryBudgetError : public std::bad_alloc {
public:
    explicit MemoryBudgetError(const std::string& message) : message_(message) {}
    const char* what() const noexcept override { return message_.what(); }

private:
    std::runtime_error message_;  // copies share the text, without throwing
};

// A fatal assertion: ends the current call, never the process.
class Panic : public std::runtime_error {
public:
    explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void panic(const std::string& message) { throw Panic(message); }

}  // namespace zelk_core

#define ZELK_ASSERT(cond, text)                          \
    do {                                                 \
        if (!(cond)) [[unlikely]] ::zelk_core::panic(text); \
    } while (0)
