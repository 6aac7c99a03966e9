// The module functions for linear systems given as lists of ints and for
// linear Diophantine equations, and the class DiophantineSolution. Results
// are exact Python ints of any size.
#include <cstdint>
#include <vector>

#include "calc/base/solve.hpp"
#include "python/kit/kit.hpp"

namespace zelk_py::solve {

using zelk_calc::solve::DiophantineSolution;
using zelk_calc::solve::SolveError;
using zelk_calc::solve::SolveResult;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

// ValueError with the error's own text.
kit::PyError map_solve_err(const SolveError& e) { return {PyExc_ValueError, e.message()}; }

// Declared ahead so py_solve_diophantine can name the class key, which is defined near the end of
// the file.
extern kit::ClassKey diophantine_solution_class;

namespace {

using Rows = std::vector<std::vector<std::int64_t>>;

// Call forms and docstrings for the three module functions; kit::Args parses each call against
// them.
constexpr kit::Signature kSolveLinearRational{
    "solve_linear_rational(a, b)",
    "Solve the linear system `a * x = b` over the rationals.\n\n"
    "Each element of `a` is a row (list of ints). Returns a list of\n"
    "`(numerator, denominator)` tuples, or raises `ValueError` if no\n"
    "unique solution exists."};
constexpr kit::Signature kSolveLinearInteger{
    "solve_linear_integer(a, b)",
    "Solve the linear system `a * x = b` over the integers.\n\n"
    "Returns a list of integer solutions, or raises `ValueError` if no\n"
    "integer solution exists."};
constexpr kit::Signature kSolveDiophantine{
    "solve_diophantine(a, b, c)",
    "Solve the linear Diophantine equation `a*x + b*y = c`.\n\n"
    "Returns `None` if no integer solution exists."};

// Returns a reference into r, so r must outlive every use of the result. A SolveError becomes a
// thrown ValueError that carries the solver's message.
template <class T>
const std::vector<T>& solution(const SolveResult<T>& r) {
    if (const SolveError* e = std::get_if<SolveError>(&r)) throw map_solve_err(*e);
    // Alternative 0 is the solution vector, reached only after the error case has thrown.
    return std::get<0>(r);
}

PyObject* py_solve_linear_integer(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kSolveLinearInteger, args, nargs, kwnames);
        // Each row of `a` is read as a list of std::int64_t, and `b` as a single such list.
        auto a = in.get<Rows>("a");
        auto b = in.get<std::vector<std::int64_t>>("b");
        // x is held in a local so the vector that solution() refers to stays alive while list_of
        // reads it.
        auto x = zelk_calc::solve::solve_linear_integer(a, b);
        return kit::list_of(solution(x));
    });
}

PyObject* py_solve_linear_rational(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kSolveLinearRational, args, nargs, kwnames);
        auto a = in.get<Rows>("a");
        auto b = in.get<std::vector<std::int64_t>>("b");
        auto x = zelk_calc::solve::solve_linear_rational(a, b);
        // Each Rational becomes a `(numerator, denominator)` tuple of Python ints.
        return kit::list_of(solution(x), [](const Rational& v) { return kit::tuple_of(v.numer(), v.denom()); });
    });
}

PyObject* py_solve_diophantine(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kSolveDiophantine, args, nargs, kwnames);
        auto a = in.get<std::int64_t>("a");
        auto b = in.get<std::int64_t>("b");
        auto c = in.get<std::int64_t>("c");
        auto s = zelk_calc::solve::solve_diophantine(a, b, c);
        // An empty result means no integer solution, and the function returns None.
        if (!s) return kit::none();
        // The solution is moved into a new DiophantineSolution built from the class key through
        // module.
        return kit::new_object(module, diophantine_solution_class, std::move(*s));
    });
}

// Two read-only attributes. With particular (1, 1) and direction (2, -1), k = 3 gives the solution
// (1 + 6, 1 - 3) = (7, -2).
PyGetSetDef solution_getset[] = {
    kit::attribute<DiophantineSolution, [](const DiophantineSolution& s) {
        return kit::tuple_of(s.particular.first, s.particular.second);
    }>("particular", "Particular solution `(x0, y0)`."),
    kit::attribute<DiophantineSolution, [](const DiophantineSolution& s) {
        // The attribute named "general" returns only the direction pair, not a general solution.
        return kit::tuple_of(s.direction.first, s.direction.second);
    }>("general",
                "Homogeneous direction `(tx, ty)`; general solution is\n"
                "`(x0 + k*tx, y0 + k*ty)` for any integer `k`."),
    kit::kEndGetSet,
};

// The module-level functions registered by bindings().
PyMethodDef functions[] = {
    kit::function<kSolveLinearRational>(py_solve_linear_rational),
    kit::function<kSolveLinearInteger>(py_solve_linear_integer),
    kit::function<kSolveDiophantine>(py_solve_diophantine),
};

// DiophantineSolution is the one class this file contributes.
kit::ClassKey* const classes[] = {&diophantine_solution_class};

}  // namespace

// The key names the class and builds its type on demand for a given module.
kit::ClassKey diophantine_solution_class{"DiophantineSolution", [](PyObject* module) {
    // no_constructor leaves Python code no way to create instances; they come only from
    // solve_diophantine.
    return kit::TypeBuilder<DiophantineSolution>("zelk.DiophantineSolution",
            "A solution to the Diophantine equation `a*x + b*y = c`.")
        .no_constructor()
        .getset(solution_getset)
        .make(module);
}};

// The class list and function table that go to the module, under the file name registered below.
kit::Bindings bindings() { return {classes, functions}; }
ZELK_BINDING_FILE("solve", bindings);

}  // namespace zelk_py::solve
