#pragma once
// Python classes that wrap one C++ value: the object layout, type creation,
// allocation and per-object borrow checks.
#include <new>
#include <utility>

#include "python/kit/errors.hpp"

namespace zelk_py::kit {

// Receivers are borrowed for a call: shared by readers, exclusively by a writer.
struct BorrowFlag {
    int shared = 0;
    bool exclusive = false;
};

template <class T>
struct Object {
    PyObject_HEAD
    BorrowFlag borrow;
    T value;
};

// Creates a type object from its declaration (once per process: callers
// keep the result in a function-local static).
inline PyTypeObject* make_type(PyType_Spec* spec) {
    return reinterpret_cast<PyTypeObject*>(check(PyType_FromSpec(spec)));
}

inline bool is_instance(PyObject* obj, PyTypeObject* type) {
    return PyObject_TypeCheck(obj, type) != 0;
}

template <class T>
T& value(PyObject* obj) {
    return reinterpret_cast<Object<T>*>(obj)->value;
}

// A new object of `type` holding `v`.
template <class T>
PyObject* new_object(PyTypeObject* type, T v) {
    PyObject* obj = check(type->tp_alloc(type, 0));
    auto* o = reinterpret_cast<Object<T>*>(obj);
    new (&o->borrow) BorrowFlag();
    try {
        new (&o->value) T(std::move(v));
    } catch (...) {
        type->tp_free(obj);
        Py_DECREF(type);  // tp_alloc took a reference to the heap type
        throw;
    }
    return obj;
}

// Py_tp_dealloc for Object<T>.
template <class T>
void dealloc(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    reinterpret_cast<Object<T>*>(obj)->value.~T();
    type->tp_free(obj);
    Py_DECREF(type);
}

class SharedBorrow {
public:
    explicit SharedBorrow(PyObject* obj, BorrowFlag& flag) : flag_(flag) {
        (void)obj;
        if (flag_.exclusive) raise(PyExc_RuntimeError, "Already mutably borrowed");
        ++flag_.shared;
    }
    template <class T>
    explicit SharedBorrow(Object<T>* obj) : SharedBorrow(reinterpret_cast<PyObject*>(obj), obj->borrow) {}
    ~SharedBorrow() { --flag_.shared; }
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;

private:
    BorrowFlag& flag_;
};

class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(PyObject* obj, BorrowFlag& flag) : flag_(flag) {
        (void)obj;
        if (flag_.exclusive || flag_.shared > 0) raise(PyExc_RuntimeError, "Already borrowed");
        flag_.exclusive = true;
    }
    template <class T>
    explicit ExclusiveBorrow(Object<T>* obj)
        : ExclusiveBorrow(reinterpret_cast<PyObject*>(obj), obj->borrow) {}
    ~ExclusiveBorrow() { flag_.exclusive = false; }
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

private:
    BorrowFlag& flag_;
};

template <class T>
Object<T>* as_object(PyObject* obj) {
    return reinterpret_cast<Object<T>*>(obj);
}

}  // namespace zelk_py::kit
