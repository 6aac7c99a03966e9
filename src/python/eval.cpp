// The Python class ExpressionEvaluator: an expression compiled once to a
// register program, evaluated many times on lists of floats. Immutable, so
// it takes no borrows. Value i binds to the i-th parameter name.
#include "core/small_vector.hpp"
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"
#include "eval/evaluator.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::eval {

// One Python ExpressionEvaluator object stores this whole struct as its value.
struct PyExpressionEvaluator {
    // The compiled program; py_evaluate only calls its evaluate, which is const.
    zelk_eval::Evaluator evaluator;
    // Kept after compilation for the value-count check in py_evaluate, the repr and n_params.
    std::vector<std::string> param_names;
};

// Declared ahead so the key can be defined after the code that refers to it.
extern kit::ClassKey expression_evaluator_class;

namespace {

// A sequence argument; a str is refused rather than read as its characters.
template <class T>
struct ListOf {
    // The converted elements, in sequence order.
    std::vector<T> items;
};

// A sequence of numbers, each through the interpreter's float conversion
// (floats and anything with __float__ or __index__); a str is refused.
struct Values {
    // Up to 16 values are stored inline, so typical calls need no heap allocation.
    boost::container::small_vector<double, 16> v;
};

}  // namespace
}  // namespace zelk_py::eval

template <class T>
struct zelk_py::kit::Convert<zelk_py::eval::ListOf<T>> {
    static zelk_py::eval::ListOf<T> from_py(PyObject* obj) {
        // A str is a sequence of its characters, so without this check param_names="xy" would bind
        // parameters x and y.
        if (PyUnicode_Check(obj)) wrong_type("a list", obj);
        return {Convert<std::vector<T>>::from_py(obj)};
    }
};

template <>
struct zelk_py::kit::Convert<zelk_py::eval::Values> {
    static zelk_py::eval::Values from_py(PyObject* obj) {
        if (PyUnicode_Check(obj)) wrong_type("a list", obj);
        // Objects that are neither iterable nor sequences are refused here, so the error names "a
        // sequence".
        if (Py_TYPE(obj)->tp_iter == nullptr && !PySequence_Check(obj)) wrong_type("a sequence", obj);
        // For a list or tuple the fast sequence is the object itself, which is why its size is
        // re-read on every pass.
        Ref items = Ref::steal(check(PySequence_Fast(obj, "expected a sequence")));
        zelk_py::eval::Values out;
        // The list may change under a conversion that calls back into Python.
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); ++i) {
            PyObject* item = PySequence_Fast_ITEMS(items.get())[i];
            // An exact float is read directly, with no conversion that could run Python code.
            if (PyFloat_CheckExact(item)) {
                out.v.push_back(PyFloat_AS_DOUBLE(item));
                continue;
            }
            // The extra reference keeps the item alive if a __float__ or __index__ call removes it
            // from the list.
            Ref hold = Ref::borrow(item);
            double x = PyFloat_AsDouble(item);
            // -1.0 is a valid value, so only a pending Python error marks a failed conversion.
            if (x == -1.0 && PyErr_Occurred()) throw ErrorAlreadySet{};
            out.v.push_back(x);
        }
        return out;
    }
};

namespace zelk_py::eval {
namespace {

using zelk_core::UserError;

constexpr kit::Signature kExpressionEvaluator{
    "ExpressionEvaluator(input, param_names)",
    "A compiled expression evaluator for fast numeric evaluation.\n\n"
    "Compile once, evaluate many times:\n\n"
    "    >>> from zelk import ExpressionEvaluator\n"
    "    >>> ev = ExpressionEvaluator(\"x^2 + y\", [\"x\", \"y\"])\n"
    "    >>> print(ev.evaluate([3.0, 1.0]))\n"
    "    [10.0]\n"
    "    >>> print(ev.evaluate([2.0, 0.0]))\n"
    "    [4.0]\n"};

constexpr kit::Signature kEvaluate{
    "evaluate($self, values)",
    "Evaluate the compiled expression with the given parameter values.\n\n"
    "`values` must be a list of floats with the same length as the\n"
    "parameter names passed to the constructor. Returns a list of result\n"
    "floats."};

const PyExpressionEvaluator& val(PyObject* self) { return kit::value<PyExpressionEvaluator>(self); }

PyObject* py_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return kit::bridge([&]() -> PyObject* {
        auto in = kit::Args::from_tuple(kExpressionEvaluator, args, kwargs);
        std::string text = in.get<std::string>("input");
        // ListOf rejects a plain string here, so "x" is not read as the single name ["x"].
        std::vector<std::string> names = in.get<ListOf<std::string>>("param_names").items;
        // Compilation uses `names` before they are moved into the object on the next line;
        // reversing the two would compile against an empty list.
        zelk_eval::Evaluator ev = zelk_eval::compile_text(text, names);
        return kit::new_object(type, PyExpressionEvaluator{std::move(ev), std::move(names)});
    });
}

PyObject* py_evaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kEvaluate, args, nargs, kwnames);
        const Values values = in.get<Values>("values");
        const PyExpressionEvaluator& e = val(self);
        // The count must match exactly. Example: with names ["x", "y"], evaluate([3.0]) raises
        // "expected 2 values, got 1".
        if (values.v.size() != e.param_names.size())
            throw UserError("expected " + std::to_string(e.param_names.size()) + " values, got " +
                            std::to_string(values.v.size()));
        auto out = e.evaluator.evaluate(values.v);
        // A failed evaluation becomes a UserError carrying the evaluator's own message.
        if (!out) throw UserError("evaluation error: " + out.error().message());
        return kit::list_of(*out);
    });
}

PyObject* py_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        std::string s = "ExpressionEvaluator(params=[";
        const auto& names = val(self).param_names;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) s += ", ";
            // Each name is quoted by debug_quoted, so names with unusual characters stay readable
            // and are set apart from the commas.
            s += zelk_core::text::debug_quoted(names[i]);
        }
        return kit::to_py(s + "])");
    });
}

PyMethodDef methods[] = {
    kit::method<kEvaluate>(py_evaluate),
    kit::kEndMethods,
};

PyGetSetDef getset[] = {
    kit::attribute<PyExpressionEvaluator, [](const PyExpressionEvaluator& e) {
        return static_cast<std::uint64_t>(e.param_names.size());
    }>("n_params", "Number of parameters."),
    kit::kEndGetSet,
};

kit::ClassKey* const classes[] = {&expression_evaluator_class};

}  // namespace

// Builds the Python type with one method, one attribute, a constructor and a repr.
kit::ClassKey expression_evaluator_class{"ExpressionEvaluator", [](PyObject* module) {
    return kit::TypeBuilder<PyExpressionEvaluator>("zelk.ExpressionEvaluator", kExpressionEvaluator.doc())
        .methods(methods)
        .getset(getset)
        .construct(py_new)
        .repr(py_repr)
        .make(module);
}};

kit::Bindings bindings() { return {classes, {}}; }
// Registers this file's bindings under the name "eval".
ZELK_BINDING_FILE("eval", bindings);

}  // namespace zelk_py::eval
