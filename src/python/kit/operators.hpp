#pragma once
// Operator slots of a class whose operators combine two of its own instances.
//
// Python calls an operator slot of either operand's type with the operands in
// their written order, so the slot also sees `3 + x` with 3 first. An operand
// that is not an instance of the class gives NotImplemented: Python then tries
// the other operand's reflected method and, failing that, raises its own
// TypeError. Only an operation between two instances enters the boundary.
#include "python/kit/convert.hpp"
#include "python/kit/object.hpp"

namespace zelk_py::kit {

// `op(a, b)` returns a new reference (or a value as_py converts).
template <const ClassKey& Key, class F>
PyObject* binary_operator(PyObject* a, PyObject* b, F&& op) {
    if (!is_instance(a, Key) || !is_instance(b, Key)) return not_implemented();
    return bridge([&]() -> PyObject* { return as_py(op(a, b)); });
}

// == between two instances by `equal(a, b)`; != is the negation of whatever
// Python answers for == (a foreign operand's reflected __eq__ included); any
// other comparison, and == with a foreign operand, is NotImplemented.
template <const ClassKey& Key, class F>
PyObject* equality(PyObject* a, PyObject* b, int op, F&& equal) {
    if (op == Py_NE) {
        return bridge([&]() -> PyObject* {
            const int eq = PyObject_RichCompareBool(a, b, Py_EQ);
            if (eq < 0) throw ErrorAlreadySet{};
            return Py_NewRef(eq ? Py_False : Py_True);
        });
    }
    if (op != Py_EQ || !is_instance(a, Key) || !is_instance(b, Key)) return not_implemented();
    return bridge([&]() -> PyObject* { return Py_NewRef(equal(a, b) ? Py_True : Py_False); });
}

}  // namespace zelk_py::kit
