#pragma once
// Python classes that wrap one C++ value: the object layout, allocation and
// the borrow checks of mutable classes.
//
// The borrow rule: only a mutable class (one with a method that changes its
// receiver) takes borrows. Its methods borrow the receiver for the call,
// shared when they only read it and exclusively when they change it, and a
// conflicting borrow raises RuntimeError "Already mutably borrowed" or
// "Already borrowed". An immutable class takes none: nothing can change its
// value under a reader. A class declares itself mutable by specialising
// kit::is_mutable; only then does its object carry a borrow flag, and the
// borrow guards refuse to compile for any other class.
#include <new>
#include <type_traits>
#include <utility>

#include "python/kit/classes.hpp"
#include "python/kit/errors.hpp"

namespace zelk_py::kit {

template <class T>
struct is_mutable : std::false_type {};

// Receivers are borrowed for a call: shared by readers, exclusively by a writer.
struct BorrowFlag {
    int shared = 0;
    bool exclusive = false;
};
struct NoBorrowFlag {};

template <class T>
struct Object {
    PyObject_HEAD
    [[no_unique_address]] std::conditional_t<is_mutable<T>::value, BorrowFlag, NoBorrowFlag> borrow;
    T value;
};

inline bool is_instance(PyObject* obj, PyTypeObject* type) {
    return PyObject_TypeCheck(obj, type) != 0;
}

template <class T>
Object<T>* as_object(PyObject* obj) {
    return reinterpret_cast<Object<T>*>(obj);
}

template <class T>
T& value(PyObject* obj) {
    return as_object<T>(obj)->value;
}

// An argument that must be an instance of a class of the module (subclasses
// included), read as Args::get<InstanceOf<class_key>>(name);
// anything else raises TypeError "'<type>' object is not an instance of '<Name>'".
template <const ClassKey& Key>
struct InstanceOf {
    PyObject* obj;  // borrowed
};

// A new object of `type` holding `v`.
template <class T>
PyObject* new_object(PyTypeObject* type, T v) {
    PyObject* obj = check(type->tp_alloc(type, 0));
    auto* o = as_object<T>(obj);
    new (&o->borrow) decltype(o->borrow)();
    try {
        new (&o->value) T(std::move(v));
    } catch (...) {
        type->tp_free(obj);
        Py_DECREF(type);  // tp_alloc took a reference to the heap type
        throw;
    }
    return obj;
}

// A new object of `key`'s class of the module of `context` (see type_for).
template <class T>
PyObject* new_object(PyObject* context, const ClassKey& key, T v) {
    return new_object(type_for(context, key), std::move(v));
}

// Py_tp_dealloc for Object<T>.
template <class T>
void dealloc(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    as_object<T>(obj)->value.~T();
    type->tp_free(obj);
    Py_DECREF(type);
}

template <class T>
class SharedBorrow {
    static_assert(is_mutable<T>::value, "only mutable classes take borrows");

public:
    explicit SharedBorrow(PyObject* obj) : flag_(as_object<T>(obj)->borrow) {
        if (flag_.exclusive) raise(PyExc_RuntimeError, "Already mutably borrowed");
        ++flag_.shared;
    }
    ~SharedBorrow() { --flag_.shared; }
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;

private:
    BorrowFlag& flag_;
};

template <class T>
class ExclusiveBorrow {
    static_assert(is_mutable<T>::value, "only mutable classes take borrows");

public:
    explicit ExclusiveBorrow(PyObject* obj) : flag_(as_object<T>(obj)->borrow) {
        if (flag_.exclusive || flag_.shared > 0) raise(PyExc_RuntimeError, "Already borrowed");
        flag_.exclusive = true;
    }
    ~ExclusiveBorrow() { flag_.exclusive = false; }
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

private:
    BorrowFlag& flag_;
};

}  // namespace zelk_py::kit
