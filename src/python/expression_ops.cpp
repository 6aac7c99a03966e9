// Placeholder until the operators and calculus methods land: the class builds
// and every operator declines.
#include "python/expression.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::expression {

const char simplify_doc[] = "simplify($self)\n--\n\nSimplify using the default rule set.";
const char diff_doc[] = "diff($self, var)\n--\n\nDifferentiate with respect to `var`.";
const char substitute_doc[] =
    "substitute($self, var, replacement)\n--\n\nSubstitute every occurrence of `var` with `replacement`.";

PyObject* nb_add(PyObject*, PyObject*) { return kit::not_implemented(); }
PyObject* nb_subtract(PyObject*, PyObject*) { return kit::not_implemented(); }
PyObject* nb_multiply(PyObject*, PyObject*) { return kit::not_implemented(); }
PyObject* nb_power(PyObject*, PyObject*, PyObject*) { return kit::not_implemented(); }
PyObject* nb_negative(PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError, "not available yet");
    return nullptr;
}

static PyObject* unavailable() {
    PyErr_SetString(PyExc_NotImplementedError, "not available yet");
    return nullptr;
}
PyObject* method_simplify(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) { return unavailable(); }
PyObject* method_diff(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) { return unavailable(); }
PyObject* method_substitute(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) { return unavailable(); }

}  // namespace zelk_py::expression
