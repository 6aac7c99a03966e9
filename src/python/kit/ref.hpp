/*
 * steal adopts a reference the caller already owns, while borrow adds one; copies add a count,
 * moves and release hand the pointer on without touching it, and the destructor drops whatever is
 * still held.
 */
#pragma once
// An owned reference to a Python object: released when dropped.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace zelk_py::kit {

class Ref {
public:
    Ref() = default;
    static Ref steal(PyObject* p) { return Ref(p); }
    static Ref borrow(PyObject* p) {
        Py_XINCREF(p);
        return Ref(p);
    }
    Ref(const Ref& o) : p_(o.p_) { Py_XINCREF(p_); }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    // Taking the argument by value serves both copy and move assignment; after the swap, the old
    // pointer is dropped when o is destroyed.
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const { return p_; }
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit Ref(PyObject* p) : p_(p) {}
    PyObject* p_ = nullptr;
};

}  // namespace zelk_py::kit
