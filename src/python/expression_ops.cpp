// Operators and the calculus methods of Expression. Operators print their
// operands into a text template and build the result as the constructor
// does; methods parse the receiver into a fresh store, work there and
// normalise. No two objects ever share atoms.
#include <string>
#include <string_view>

#include "atom/normalize.hpp"
#include "calc/derivative.hpp"
#include "calc/series.hpp"
#include "parse/parser.hpp"
#include "python/expression.hpp"
#include "python/kit/kit.hpp"
#include "rewrite/rules.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_py::expression {

namespace {
// An argument that must be an Expression (borrowed).
struct ExpressionArg {
    PyObject* obj;
};
}  // namespace

}  // namespace zelk_py::expression

template <>
struct zelk_py::kit::Convert<zelk_py::expression::ExpressionArg> {
    static zelk_py::expression::ExpressionArg from_py(PyObject* obj) {
        if (!zelk_py::expression::is_expression(obj)) wrong_type("Expression", obj);
        return {obj};
    }
};

namespace zelk_py::expression {

using zelk_atom::Atom;

const char simplify_doc[] = "simplify($self)\n--\n\nSimplify using the default rule set.";
const char diff_doc[] = "diff($self, var)\n--\n\nDifferentiate with respect to `var`.";
const char substitute_doc[] =
    "substitute($self, var, replacement)\n--\n\nSubstitute every occurrence of `var` with `replacement`.";

namespace {

// `pieces` interleaved with the printed operands: p0 a p1 b p2.
PyObject* from_template(std::initializer_list<std::string_view> pieces, std::initializer_list<PyObject*> operands) {
    return kit::bridge([&]() -> PyObject* {
        std::string text;
        auto op = operands.begin();
        for (std::string_view piece : pieces) {
            text += piece;
            if (op != operands.end()) text += inner(*op++).print();
        }
        return wrap(ExprInner::from_string_src(std::move(text)));
    });
}

PyObject* binary(PyObject* a, PyObject* b, std::initializer_list<std::string_view> pieces) {
    if (!is_expression(a) || !is_expression(b)) return kit::not_implemented();
    return from_template(pieces, {a, b});
}

// A fresh store holding the parse of `text`; a parse error is a ValueError
// carrying the bare message.
struct Workspace {
    std::unique_ptr<ExprInner> body = std::make_unique<ExprInner>();

    Workspace() {
        body->arena = std::make_unique<zelk_core::arena::Arena>(zelk_core::arena::Arena::kExpressionChunkSize);
        body->atoms = std::make_unique<zelk_atom::AtomArena>(*body->arena);
    }
    zelk_atom::AtomArena& atoms() { return *body->atoms; }
    Atom parse(const std::string& text) { return zelk_parse::parser::parse_or_throw(atoms(), text, ""); }
    // Normalises `result` as the new root and hands the store to a new object.
    PyObject* finish(Atom result) {
        body->root = zelk_atom::normalize::normalize(atoms(), result);
        return wrap(std::move(body));
    }
};

}  // namespace

PyObject* nb_add(PyObject* a, PyObject* b) { return binary(a, b, {"(", ") + (", ")"}); }

PyObject* nb_subtract(PyObject* a, PyObject* b) { return binary(a, b, {"(", ") + (-1)*(", ")"}); }

PyObject* nb_multiply(PyObject* a, PyObject* b) { return binary(a, b, {"(", ")*(", ")"}); }

// A modulus has no meaning for an expression: refused, never silently dropped.
PyObject* nb_power(PyObject* a, PyObject* b, PyObject* modulo) {
    if (!is_expression(a) || !is_expression(b)) return kit::not_implemented();
    if (modulo != Py_None) {
        return kit::bridge([]() -> PyObject* {
            kit::raise(PyExc_TypeError, "pow() 3rd argument not allowed for Expression");
        });
    }
    return from_template({"(", ")^(", ")"}, {a, b});
}

PyObject* nb_negative(PyObject* a) {
    if (!is_expression(a)) return kit::not_implemented();
    return from_template({"(-1)*(", ")"}, {a});
}

PyObject* method_simplify(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in("simplify", args, nargs, kwnames, {});
        Workspace w;
        Atom e = w.parse(inner(self).print());
        auto rules = zelk_rewrite::rules::default_rules(w.atoms());
        return w.finish(zelk_rewrite::simplify::simplify(w.atoms(), e, rules, 20));
    });
}

PyObject* method_diff(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in("diff", args, nargs, kwnames, {"var"});
        std::string var = in.get<std::string>("var");
        Workspace w;
        Atom e = w.parse(inner(self).print());
        return w.finish(zelk_calc::derivative::diff(w.atoms(), e, var));
    });
}

PyObject* method_substitute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in("substitute", args, nargs, kwnames, {"var", "replacement"});
        std::string var = in.get<std::string>("var");
        PyObject* replacement = in.get<ExpressionArg>("replacement").obj;
        Workspace w;
        Atom e = w.parse(inner(self).print());
        Atom r = w.parse(inner(replacement).print());
        return w.finish(zelk_calc::series::substitute(w.atoms(), e, var, r));
    });
}

}  // namespace zelk_py::expression
