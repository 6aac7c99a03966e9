#pragma once
// Reading an Expression argument with the binding kit.
#include "python/expression.hpp"
#include "python/kit/kit.hpp"

template <>
struct zelk_py::kit::Convert<zelk_py::expression::ExpressionArg> {
    static zelk_py::expression::ExpressionArg from_py(PyObject* obj) {
        if (!zelk_py::expression::is_expression(obj)) wrong_type("Expression", obj);
        return {obj};
    }
};
