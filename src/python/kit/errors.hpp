#pragma once
// Errors inside binding code and the one boundary where every C++ exception
// becomes a Python exception. Nothing thrown may cross into the interpreter.
#include <string>
#include <utility>

#include "core/interrupt.hpp"
#include "python/kit/ref.hpp"

namespace zelk_py::kit {

// A Python exception to raise, described in C++ (type and message).
struct PyError {
    PyObject* type;
    std::string message;
};

// The Python error indicator is already set; just unwind.
struct ErrorAlreadySet {};

[[noreturn]] inline void raise(PyObject* type, std::string message) {
    throw PyError{type, std::move(message)};
}

// Throws ErrorAlreadySet when `p` is null (a failed C API call), else returns it.
inline PyObject* check(PyObject* p) {
    if (p == nullptr) throw ErrorAlreadySet{};
    return p;
}

// Sets the Python error for the exception being handled. Call only inside a catch block.
void set_python_error_from_current_exception() noexcept;

// Adds the note to the exception currently set (PEP 678 add_note).
void add_note_to_current_error(const std::string& note) noexcept;

namespace detail {
// The host check for the core's interrupt point: runs the interpreter's
// signal handlers; true when one raised (KeyboardInterrupt stays set).
bool python_signals_pending();

// Calls into the module nested on one thread. A signal handler (or any
// callback) that calls zelk from inside a call nests one more; past
// kMaxNesting the call raises RecursionError instead of growing the C stack.
inline constexpr int kMaxNesting = 8;
inline thread_local int nesting = 0;

class Entry {
public:
    Entry() {
        if (nesting >= kMaxNesting) raise(PyExc_RecursionError, "maximum recursion depth exceeded in zelk calls");
        ++nesting;
    }
    ~Entry() { --nesting; }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
};

// Runs f inside the error boundary; on any exception sets the Python error
// and returns `failed`.
template <class R, class F>
R guarded(F&& f, R failed) noexcept {
    try {
        Entry entry;
        zelk_core::interrupt::Scope scope(python_signals_pending);
        return f();
    } catch (...) {
        set_python_error_from_current_exception();
        return failed;
    }
}
}  // namespace detail

// The single C++-to-Python error boundary. f returns a new reference or null.
template <class F>
PyObject* bridge(F&& f) noexcept {
    return detail::guarded<PyObject*>(std::forward<F>(f), nullptr);
}

// For slots returning int (0 / -1).
template <class F>
int bridge_int(F&& f) noexcept {
    return detail::guarded<int>(std::forward<F>(f), -1);
}

// For length slots (-1 on error).
template <class F>
Py_ssize_t bridge_ssize(F&& f) noexcept {
    return detail::guarded<Py_ssize_t>(std::forward<F>(f), -1);
}

// For hash slots: -1 is reserved by Python for errors, so it becomes -2.
template <class F>
Py_hash_t bridge_hash(F&& f) noexcept {
    return detail::guarded<Py_hash_t>(
        [&]() -> Py_hash_t {
            Py_hash_t h = f();
            return h == -1 ? -2 : h;
        },
        -1);
}

inline PyObject* not_implemented() { Py_RETURN_NOTIMPLEMENTED; }
inline PyObject* none() { Py_RETURN_NONE; }

}  // namespace zelk_py::kit
