// dsolve_ivp: a linear initial-value problem at 0 solved by the Laplace
// transform, else by fitting the constants of dsolve's general answer.
// Like the other ODE functions it works on a scratch copy of the equation,
// so repeated calls never grow the equation's store.
#include <optional>
#include <string>

#include "atom/copy.hpp"
#include "calc/ode/laplace.hpp"
#include "core/arena.hpp"
#include "parse/parser.hpp"
#include "python/expression.hpp"
#include "python/expression_arg.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::ode {

std::string format_solution(const zelk_calc::ode::ODESolution& s);

namespace {

constexpr kit::Signature kDsolveIvp{
    "dsolve_ivp(equation, func, var, y0, y1=None)",
    "Solve a first- or second-order linear IVP at 0: by the Laplace\n"
    "transform, else from the general solution with its constants fitted.\n\n"
    "- `y0`: value `y(0)` as a string expression (e.g. `\"1\"`).\n"
    "- `y1`: value `y'(0)` (required for second-order problems).\n\n"
    "Returns an explicit solution string with no free constants."};

}  // namespace

PyObject* py_dsolve_ivp(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kDsolveIvp, args, nargs, kwnames);
        PyObject* equation = in.get<expression::ExpressionArg>("equation").obj;
        const std::string func = in.get<std::string>("func");
        const std::string var = in.get<std::string>("var");
        const std::string y0_text = in.get<std::string>("y0");
        const auto y1_text = in.get_or<std::optional<std::string>>("y1", std::nullopt);
        zelk_core::arena::Arena arena{zelk_core::arena::Arena::kExpressionChunkSize};
        zelk_atom::AtomArena atoms{arena};
        const zelk_atom::Atom y0 = zelk_parse::parser::parse_or_throw(atoms, y0_text, "parse error: ");
        const zelk_atom::Atom y1 =
            y1_text ? zelk_parse::parser::parse_or_throw(atoms, *y1_text, "parse error: ") : atoms.num(0);
        // The root is a normal form, and so is its structural copy.
        const zelk_atom::Atom root = zelk_atom::copy::copy(atoms, expression::inner(equation).root);
        const zelk_atom::Atom u = atoms.fun(func, {atoms.var(var)});
        return kit::to_py(format_solution(zelk_calc::ode::laplace::solve_ivp(atoms, root, u, var, y0, y1)));
    });
}

}  // namespace zelk_py::ode

namespace zelk_py::ode_ivp {
namespace {

PyMethodDef functions[] = {
    kit::function<ode::kDsolveIvp>(ode::py_dsolve_ivp),
};

}  // namespace

kit::Bindings bindings() { return {{}, functions}; }
ZELK_BINDING_FILE("ode_ivp", bindings);

}  // namespace zelk_py::ode_ivp
