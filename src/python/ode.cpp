// The ODE functions classify_ode and dsolve. Each works on a scratch copy of
// the equation in a store of its own that the call drops at its end, so
// repeated calls never grow the equation's own store; results are texts.
#include <memory>
#include <string>
#include <vector>

#include "atom/copy.hpp"
#include "atom/print.hpp"
#include "calc/ode/classify.hpp"
#include "calc/ode/dsolve.hpp"
#include "core/arena.hpp"
#include "core/error.hpp"
#include "python/expression.hpp"
#include "python/expression_arg.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::ode {

using zelk_atom::Atom;
using zelk_calc::ode::ODESolution;

// The text of a solution; y and x are fixed letters whatever the names.
std::string format_solution(const ODESolution& s) {
    using Tag = ODESolution::Tag;
    // Each case reads only the atoms its tag uses: atoms[0] for Explicit, Implicit and Series,
    // atoms[0] and atoms[1] for Parametric, and every atom for System.
    switch (s.tag) {
        case Tag::Explicit: return "y = " + zelk_atom::to_string(s.atoms[0]);
        // The atom is the left side and the solution's stored constant text is the right side,
        // printed as it is.
        case Tag::Implicit: return zelk_atom::to_string(s.atoms[0]) + " = " + s.constant;
        case Tag::Parametric: return "x = " + zelk_atom::to_string(s.atoms[0]) + ", y = " + zelk_atom::to_string(s.atoms[1]);
        // A solution with terms 5 prints as "series(5 terms): y = " followed by the atom's text.
        case Tag::Series: return "series(" + std::to_string(s.terms) + " terms): y = " + zelk_atom::to_string(s.atoms[0]);
        case Tag::System: {
            std::string out;
            // The unknowns are numbered from 1 in atom order, so three atoms a, b, c give "y1 = a,
            // y2 = b, y3 = c"; with no atoms the text is empty.
            for (std::size_t i = 0; i < s.atoms.size(); ++i) {
                if (i) out += ", ";
                out += "y" + std::to_string(i + 1) + " = " + zelk_atom::to_string(s.atoms[i]);
            }
            return out;
        }
        case Tag::Unsolved: return "unsolved";
    }
    // Reached only when the tag holds a value none of the cases above names; it falls back to the
    // same text as Unsolved.
    return "unsolved";
}

namespace {

// The names in the signature line are the keys py_classify_ode reads from kit::Args.
constexpr kit::Signature kClassifyOde{
    "classify_ode(equation, func, var)",
    "Classify an ODE and return the applicable method names.\n\n"
    "`equation` is the ODE written as an expression equal to zero, e.g.\n"
    "\"Derivative(y(x), x) - y(x)\"; `func` is the unknown function name\n"
    "(e.g. \"y\") and `var` the independent variable (e.g. \"x\").\n\n"
    "Returns a list of method names such as `\"LinearFirst\"`, `\"Separable\"`,\n"
    "`\"LinearConstantCoeff\"`, etc."};
constexpr kit::Signature kDsolve{
    "dsolve(equation, func, var, hint=None)",
    "Solve an ODE symbolically.\n\n"
    "- `equation`: expression equal to zero, e.g. \"Derivative(y(x), x) - y(x)\"\n"
    "- `func`: unknown function name, e.g. \"y\"\n"
    "- `var`: independent variable, e.g. \"x\"\n"
    "- `hint`: optional method name (one of the strings returned by\n"
    "  `classify_ode`) to force a specific solver.\n\n"
    "Returns a string describing the solution: an explicit solution\n"
    "`y = ...`, an implicit form, a truncated series, or the unevaluated ODE."};

// The equation copied into a store of its own, with y(x) and x built there.
struct Scratch {
    // The arena is declared before the atom store built on it, so it is constructed first and
    // destroyed last.
    zelk_core::arena::Arena arena{zelk_core::arena::Arena::kExpressionChunkSize};
    zelk_atom::AtomArena atoms{arena};
    // The copied root, the unknown func(var) and the variable's name, all built in this Scratch's
    // store.
    zelk_calc::ode::ODEInput input;

    Scratch(PyObject* equation, const std::string& func, const std::string& var) {
        // The root is a normal form, and so is its structural copy.
        Atom root = zelk_atom::copy::copy(atoms, expression::inner(equation).root);
        // With func "y" and var "x" this makes the variable x and then the call y(x) from it.
        Atom x = atoms.var(var);
        input = {root, atoms.fun(func, {x}), var};
    }
};

// A linear scan over kODETypeNames; the first matching name gives its index as the code dsolve
// takes.
std::uint8_t hint_code(const std::string& hint) {
    for (std::size_t i = 0; i < zelk_calc::ode::classify::kODETypeCount; ++i)
        if (zelk_calc::ode::classify::kODETypeNames[i] == hint) return static_cast<std::uint8_t>(i);
    // The message carries the hint as given, so a misspelled name shows in the error.
    throw zelk_core::UserError("unknown ODE type hint: " + hint);
}

PyObject* py_classify_ode(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kClassifyOde, args, nargs, kwnames);
        PyObject* equation = in.get<expression::ExpressionArg>("equation").obj;
        std::string func = in.get<std::string>("func");
        std::string var = in.get<std::string>("var");
        // Built only after every argument has been read, so a bad argument raises before any
        // copying.
        Scratch s(equation, func, var);
        // Each method the classifier returns is turned into its name text for the Python list.
        auto methods = zelk_calc::ode::classify::classify_ode(s.atoms, s.input);
        return kit::list_of(methods, [](const auto& m) { return std::string(zelk_calc::ode::classify::name(m)); });
    });
}

PyObject* py_dsolve(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kDsolve, args, nargs, kwnames);
        PyObject* equation = in.get<expression::ExpressionArg>("equation").obj;
        std::string func = in.get<std::string>("func");
        std::string var = in.get<std::string>("var");
        // An absent hint becomes kNoHint on the next line, leaving the choice of method to dsolve.
        auto hint = in.get_or<std::optional<std::string>>("hint", std::nullopt);
        // The hint is translated before the Scratch is built, so an unknown hint raises before the
        // equation is copied.
        const std::uint8_t code = hint ? hint_code(*hint) : zelk_calc::ode::kNoHint;
        Scratch s(equation, func, var);
        // The solution is formatted into a std::string while the Scratch is still alive; its atoms
        // die with the store when the lambda returns, so only text leaves.
        return kit::to_py(format_solution(zelk_calc::ode::dsolve(s.atoms, s.input, code)));
    });
}

PyMethodDef functions[] = {
    kit::function<kClassifyOde>(py_classify_ode),
    kit::function<kDsolve>(py_dsolve),
};

}  // namespace

// The module gets no classes from this file, only the two functions above.
kit::Bindings bindings() { return {{}, functions}; }
ZELK_BINDING_FILE("ode", bindings);

}  // namespace zelk_py::ode
