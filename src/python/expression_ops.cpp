// Operators and the calculus methods of Expression. Each builds its result
// in a fresh store from copies of the operands' atoms (never sharing a node
// with another object) and normalises it there. The copies take the shape
// the operands' printed forms read back as, so every result is exactly the
// one the text route (print, fill the operator's template, parse, normalise)
// gives; an operand whose printed form would not read back takes that route.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "atom/copy.hpp"
#include "atom/normalize.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/entry.hpp"
#include "calc/series/series.hpp"
#include "calc/terms/tidy.hpp"
#include "parse/parser.hpp"
#include "python/expression.hpp"
#include "python/expression_arg.hpp"
#include "python/kit/kit.hpp"
#include "rewrite/rules.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_py::expression {
namespace {

using zelk_atom::Atom;

constexpr kit::Signature kSimplify{"simplify($self)", "Simplify using the default rule set."};
constexpr kit::Signature kDiff{"diff($self, var)", "Differentiate with respect to `var`."};
constexpr kit::Signature kIntegrate{"integrate($self, var, rules=True)",
                                    "Integrate with respect to `var`.\n\n`rules` toggles the rule-table engine (default on); pass\n"
                                    "``rules=False`` to use the pre-0.27 chain for comparison."};
constexpr kit::Signature kIntegrateHeuristic{
    "integrate_heuristic($self, var)",
    "Integrate using heuristic techniques (integration by parts,\ntrigonometric substitution, Weierstrass, Euler).\n\n"
    "Returns the antiderivative if a heuristic succeeds, or the\nunevaluated ``Integral(expr, var)`` form otherwise."};
constexpr kit::Signature kTaylor{"taylor($self, var, point, order)",
                                 "Compute the Taylor series around `point` up to `order`."};
constexpr kit::Signature kSubstitute{"substitute($self, var, replacement)",
                                     "Substitute every occurrence of `var` with `replacement`."};

// A name the printed form reads back as one identifier (the lexer's rule).
bool reads_back(zelk_atom::Symbol name) {
    // Per byte: 1 may start a name, 2 may follow in one.
    static constexpr auto kClass = [] {
        std::array<unsigned char, 256> t{};
        for (int c = 0; c < 256; ++c) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            t[c] = letter ? 3 : (c >= '0' && c <= '9') ? 2 : 0;
        }
        return t;
    }();
    std::string_view s = name.name();
    if (s.empty() || !(kClass[static_cast<unsigned char>(s[0])] & 1)) return false;
    unsigned char all = 2;
    for (char c : s) all &= kClass[static_cast<unsigned char>(c)];
    return all != 0;
}

// A fresh store for a result.
struct Workspace {
    std::unique_ptr<ExprInner> body = std::make_unique<ExprInner>();

    Workspace() {
        body->arena = std::make_unique<zelk_core::arena::Arena>(zelk_core::arena::Arena::kExpressionChunkSize);
        body->atoms = std::make_unique<zelk_atom::AtomArena>(*body->arena);
    }
    zelk_atom::AtomArena& atoms() { return *body->atoms; }

    // The raw atom that parsing the printed form of `obj` gives, copied
    // straight from its store; nothing when that form would not read back
    // as a copy. A copy too deep fails as its parse would, with "expression
    // nested too deeply" after `prefix`.
    // `normal_lists`: the caller normalises the copy at once, so normal sums
    // and products may come as they are (see copy::Options).
    std::optional<Atom> copy_as_read(PyObject* obj, std::string_view prefix, bool normal_lists = false) {
        try {
            const ExprInner& source = inner(obj);
            atoms().reserve(source.atoms->size());
            const zelk_atom::copy::Options as_read{.left_nested_chains = true,
                                                   .accept_name = reads_back,
                                                   .source = source.atoms.get(),
                                                   .keep_normal_lists = normal_lists};
            return zelk_atom::copy::copy(atoms(), source.root, as_read);
        } catch (const zelk_atom::DepthError&) {
            fail(zelk_parse::parser::ParseError::Kind::TooDeep, prefix);
        }
    }

    // The raw atom of the printed form of `obj`: copied, or else parsed.
    // A parse failure is a ValueError of the bare parse-error message.
    Atom read(PyObject* obj) {
        if (auto copied = copy_as_read(obj, "")) return *copied;
        return zelk_parse::parser::parse_or_throw(atoms(), inner(obj).print(), "");
    }

    [[noreturn]] static void fail(zelk_parse::parser::ParseError::Kind kind, std::string_view prefix) {
        throw zelk_core::UserError(std::string(prefix) + std::string(zelk_parse::parser::ParseError(kind).message()));
    }

    // Normalises `result` as the new root and hands the store to a new object
    // of the module of `context`.
    PyObject* finish(PyObject* context, Atom result) {
        body->root = zelk_atom::normalize::normalize(atoms(), result);
        return wrap(context, std::move(body));
    }
};

// The operators' templates, as the parser builds them: "({}) + ({})",
// "({}) + (-1)*({})", "({})*({})", "({})^({})" and "(-1)*({})".
enum class Op { Add, Subtract, Multiply, Power, Negate };

// The operator's template filled with the printed operands.
std::string template_text(Op op, PyObject* a, PyObject* b) {
    const std::string x = inner(a).print();
    switch (op) {
        case Op::Add: return "(" + x + ") + (" + inner(b).print() + ")";
        case Op::Subtract: return "(" + x + ") + (-1)*(" + inner(b).print() + ")";
        case Op::Multiply: return "(" + x + ")*(" + inner(b).print() + ")";
        case Op::Power: return "(" + x + ")^(" + inner(b).print() + ")";
        case Op::Negate: break;
    }
    return "(-1)*(" + x + ")";
}

// Inside the boundary.
PyObject* apply(Op op, PyObject* a, PyObject* b) {
    constexpr std::string_view kPrefix = "parse error: ";
    Workspace w;
    zelk_atom::AtomArena& to = w.atoms();
    std::optional<Atom> x = w.copy_as_read(a, kPrefix, true);
    std::optional<Atom> y = b != nullptr ? w.copy_as_read(b, kPrefix, true) : x;
    // An operand that does not read back: the whole text, as the template gives it.
    if (!x || !y) return wrap(a, ExprInner::from_string_src(template_text(op, a, b)));
    Atom raw;
    try {
        switch (op) {
            case Op::Add: raw = to.add({*x, *y}); break;
            case Op::Subtract: raw = to.add({*x, to.mul({to.num(-1), *y})}); break;
            case Op::Multiply: raw = to.mul({*x, *y}); break;
            case Op::Power: raw = to.pow(*x, *y); break;
            case Op::Negate: raw = to.mul({to.num(-1), *x}); break;
        }
    } catch (const zelk_atom::DepthError&) {
        Workspace::fail(zelk_parse::parser::ParseError::Kind::TooDeep, kPrefix);
    }
    return w.finish(a, raw);
}

PyObject* binary(Op op, PyObject* a, PyObject* b) {
    return kit::binary_operator<expression_class>(a, b, [op](PyObject* x, PyObject* y) { return apply(op, x, y); });
}

PyObject* method_simplify(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kSimplify, args, nargs, kwnames);
        Workspace w;
        Atom e = w.read(self);
        auto rules = zelk_rewrite::rules::default_rules(w.atoms());
        return w.finish(self, zelk_rewrite::simplify::simplify(w.atoms(), e, rules, 20));
    });
}

PyObject* method_diff(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kDiff, args, nargs, kwnames);
        std::string var = in.get<std::string>("var");
        Workspace w;
        Atom e = w.read(self);
        return w.finish(self, zelk_calc::derivative::diff(w.atoms(), e, var));
    });
}

PyObject* method_integrate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kIntegrate, args, nargs, kwnames);
        std::string var = in.get<std::string>("var");
        bool rules = in.get_or<bool>("rules", true);
        Workspace w;
        Atom e = w.read(self);
        // sqrt(1) and exp(0) that the stages leave are no part of the answer
        Atom r = zelk_calc::integral::integrate_with_options(w.atoms(), e, zelk_atom::Symbol::intern(var), rules);
        return w.finish(self, zelk_calc::terms::fold_constant_calls(w.atoms(), r));
    });
}

PyObject* method_integrate_heuristic(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kIntegrateHeuristic, args, nargs, kwnames);
        std::string var = in.get<std::string>("var");
        Workspace w;
        Atom e = w.read(self);
        return w.finish(self, zelk_calc::integral::integrate_heuristic(w.atoms(), e, zelk_atom::Symbol::intern(var)));
    });
}

PyObject* method_taylor(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kTaylor, args, nargs, kwnames);
        std::string var = in.get<std::string>("var");
        PyObject* point = in.get<ExpressionArg>("point").obj;
        std::uint64_t order = in.get<std::uint64_t>("order");
        Workspace w;
        Atom e = w.read(self);
        Atom a = w.read(point);
        return w.finish(self, zelk_calc::series::taylor_series(w.atoms(), e, zelk_atom::Symbol::intern(var), a, order));
    });
}

PyObject* method_substitute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kSubstitute, args, nargs, kwnames);
        std::string var = in.get<std::string>("var");
        PyObject* replacement = in.get<ExpressionArg>("replacement").obj;
        Workspace w;
        Atom e = w.read(self);
        Atom r = w.read(replacement);
        return w.finish(self, zelk_calc::series::substitute(w.atoms(), e, var, r));
    });
}

}  // namespace

PyObject* nb_add(PyObject* a, PyObject* b) { return binary(Op::Add, a, b); }

PyObject* nb_subtract(PyObject* a, PyObject* b) { return binary(Op::Subtract, a, b); }

PyObject* nb_multiply(PyObject* a, PyObject* b) { return binary(Op::Multiply, a, b); }

// A modulus has no meaning for an expression: refused, never silently dropped.
PyObject* nb_power(PyObject* a, PyObject* b, PyObject* modulo) {
    return kit::binary_operator<expression_class>(a, b, [modulo](PyObject* x, PyObject* y) {
        if (modulo != Py_None) kit::raise(PyExc_TypeError, "pow() 3rd argument not allowed for Expression");
        return apply(Op::Power, x, y);
    });
}

PyObject* nb_negative(PyObject* a) {
    if (!is_expression(a)) return kit::not_implemented();
    return kit::bridge([&]() -> PyObject* { return apply(Op::Negate, a, nullptr); });
}

PyMethodDef simplify_method() { return kit::method<kSimplify>(method_simplify); }
PyMethodDef diff_method() { return kit::method<kDiff>(method_diff); }
PyMethodDef integrate_method() { return kit::method<kIntegrate>(method_integrate); }
PyMethodDef integrate_heuristic_method() { return kit::method<kIntegrateHeuristic>(method_integrate_heuristic); }
PyMethodDef taylor_method() { return kit::method<kTaylor>(method_taylor); }
PyMethodDef substitute_method() { return kit::method<kSubstitute>(method_substitute); }

}  // namespace zelk_py::expression
