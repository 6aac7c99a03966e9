#pragma once
// The Python class Expression: a root atom in normal form with its own
// private store. Every operation builds a new store: from copies of the
// operands' atoms (expression_ops.cpp), or by printing and parsing.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <optional>
#include <string>

#include "atom/atom.hpp"
#include "core/arena.hpp"
#include "python/kit/classes.hpp"

namespace zelk_py::expression {

// The body of an Expression: its store and root. The atom arena is declared
// after the bump arena so it is dropped first.
struct ExprInner {
    std::unique_ptr<zelk_core::arena::Arena> arena;
    std::unique_ptr<zelk_atom::AtomArena> atoms;
    zelk_atom::Atom root;

    ExprInner() = default;
    ExprInner(const ExprInner&) = delete;
    ExprInner& operator=(const ExprInner&) = delete;
    ~ExprInner();

    // Parse `text` into a fresh store and normalise it. Throws
    // zelk_core::UserError("parse error: <message>") when the text does not parse.
    static std::unique_ptr<ExprInner> from_string_src(std::string text);

    // The printed form of the root.
    std::string print() const;

    // The printed form of the root normalised once more: what == and hash()
    // compare. Computed once, so repeated comparisons do not grow the store.
    const std::string& comparison_text() const;

private:
    mutable std::optional<std::string> comparison_text_;
};

extern kit::ClassKey expression_class;
bool is_expression(PyObject* obj);
// The body of an Expression object (obj must be one).
const ExprInner& inner(PyObject* obj);
// A new Expression object that owns `body`, of the module of `context` (see
// kit::type_for).
PyObject* wrap(PyObject* context, std::unique_ptr<ExprInner> body);

// An argument that must be an Expression (borrowed), read through
// kit::Convert<ExpressionArg> (python/expression_arg.hpp).
struct ExpressionArg {
    PyObject* obj;
};

// Operators and the calculus methods, defined in expression_ops.cpp.
PyObject* nb_add(PyObject* a, PyObject* b);
PyObject* nb_subtract(PyObject* a, PyObject* b);
PyObject* nb_multiply(PyObject* a, PyObject* b);
PyObject* nb_power(PyObject* a, PyObject* b, PyObject* modulo);
PyObject* nb_negative(PyObject* a);
PyMethodDef simplify_method();
PyMethodDef diff_method();
PyMethodDef substitute_method();
PyMethodDef integrate_method();
PyMethodDef integrate_heuristic_method();
PyMethodDef taylor_method();

}  // namespace zelk_py::expression
