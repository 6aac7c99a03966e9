// Polynomial systems, Hilbert series and primary decomposition from Python:
// py_solve_polynomial_system with PolynomialSystemSolution and RealSolution,
// py_hilbert_series with HilbertSeries, py_primary_decomposition with
// PrimaryComponent. The results are immutable and made only by these
// functions; every number that can grow is an exact Python int.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "poly/groebner/hilbert.hpp"
#include "poly/ideal/primary.hpp"
#include "poly/ideal/solve.hpp"
#include "python/groebner.hpp"

namespace zelk_py::groebner {

using zelk_domain::integer::Integer;
using zelk_poly::groebner::hilbert::HilbertSeries;
using zelk_poly::ideal::PolynomialSystemSolution;
using zelk_poly::ideal::PrimaryComponent;
using zelk_poly::ideal::RealSolution;

// Each result class holds its core value by value. The types are built with no_constructor, so
// these are filled only by the functions below.
struct PyRealSolution {
    RealSolution point;
};
struct PyPolynomialSystemSolution {
    PolynomialSystemSolution solution;
};
struct PyHilbertSeries {
    HilbertSeries series;
};
struct PyPrimaryComponent {
    PrimaryComponent component;
    // Set by py_primary_decomposition from the first generator's variable count, or 0 when there
    // were no generators. Every component of one call gets the same number.
    std::uint64_t n_vars;
};

// Declared ahead of the anonymous namespace because system_solutions and the module functions name
// these keys before their definitions at the end of the file.
extern kit::ClassKey real_solution_class;
extern kit::ClassKey polynomial_system_solution_class;
extern kit::ClassKey hilbert_series_class;
extern kit::ClassKey primary_component_class;

namespace {

// ---- RealSolution ----

const char real_solution_doc[] =
    "One real point of a polynomial system: `values[i]` is the value of\n"
    "variable i, `multiplicity` is 1.";

// Each coordinate is printed with six decimals, the coordinates are joined by commas, and the
// multiplicity follows. For example, values {1.41421356, -2} with multiplicity 1 give
// RealSolution([1.414214, -2.000000], mult=1).
PyObject* real_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        const RealSolution& p = kit::value<PyRealSolution>(self).point;
        std::string text = "RealSolution([";
        // The widest %.6f of a finite double is 317 characters (a sign, 309 integer digits, the
        // point and six decimals), so 512 holds it. snprintf would cut anything longer rather than
        // write past the buffer.
        char buf[512];
        for (std::size_t i = 0; i < p.values.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%.6f", p.values[i]);
            if (i > 0) text += ", ";
            text += buf;
        }
        return kit::to_py(text + "], mult=" + std::to_string(p.multiplicity) + ")");
    });
}

// The getters run on every access: values builds a fresh list from the stored vector, and
// multiplicity returns the stored count.
PyGetSetDef real_getset[] = {
    kit::attribute<PyRealSolution, [](const PyRealSolution& s) { return kit::list_of(s.point.values); }>(
        "values", "The coordinates, variable 0 first (a new list each time)."),
    kit::attribute<PyRealSolution, [](const PyRealSolution& s) { return s.point.multiplicity; }>("multiplicity",
                                                                                                 "Always 1."),
    kit::kEndGetSet,
};

// ---- PolynomialSystemSolution ----

constexpr kit::Signature kSolutions{"solutions($self)",
                                    "Return the real points as new `RealSolution` objects ([] unless\n"
                                    "the system is zero-dimensional)."};

const char system_solution_doc[] =
    "The answer of `py_solve_polynomial_system`: its `kind` (\"zero_dimensional\",\n"
    "\"positive_dimensional\" or \"empty\"), the real points and the dimension of\n"
    "the quotient ring.";

const PolynomialSystemSolution& solution_of(PyObject* self) {
    return kit::value<PyPolynomialSystemSolution>(self).solution;
}

// None unless zero-dimensional.
PyObject* system_dimension(const PyPolynomialSystemSolution& py) {
    const PolynomialSystemSolution& s = py.solution;
    if (s.kind != PolynomialSystemSolution::Kind::ZeroDimensional) return kit::none();
    return kit::to_py(s.vector_space_dimension);
}

// Every call copies each stored point into a new RealSolution of self's module. The returned
// objects are therefore independent of self and of one another, and an empty solutions vector
// gives [].
PyObject* system_solutions(PyObject* self, PyObject*) {
    return kit::bridge([&]() -> PyObject* {
        return kit::list_of(solution_of(self).solutions, [self](const RealSolution& p) {
            return kit::new_object(self, real_solution_class, PyRealSolution{p});
        });
    });
}

// The wording differs from the kind attribute: zero-dimensional with 2 points prints
// Solution(zero_dim, 2 solutions). Empty, and any kind value the switch does not list, leaves
// through the final return.
PyObject* system_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        const PolynomialSystemSolution& s = solution_of(self);
        switch (s.kind) {
            case PolynomialSystemSolution::Kind::ZeroDimensional:
                return kit::to_py("Solution(zero_dim, " + std::to_string(s.solutions.size()) + " solutions)");
            case PolynomialSystemSolution::Kind::PositiveDimensional:
                return kit::to_py(std::string("Solution(positive_dimensional)"));
            case PolynomialSystemSolution::Kind::Empty:
                break;
        }
        return kit::to_py(std::string("Solution(empty)"));
    });
}

PyMethodDef system_methods[] = {
    kit::method<kSolutions>(kit::NoArgsFn{system_solutions}),
    kit::kEndMethods,
};

PyGetSetDef system_getset[] = {
    kit::attribute<PyPolynomialSystemSolution, [](const PyPolynomialSystemSolution& s) {
        // kind_name is copied into a std::string so that the attribute reaches Python as a str.
        return std::string(s.solution.kind_name());
    }>("kind", "\"zero_dimensional\", \"positive_dimensional\" or \"empty\"."),
    kit::attribute<PyPolynomialSystemSolution, system_dimension>(
        "vector_space_dimension",
        "dim Q[x]/I, the number of complex points counted with multiplicity\n"
        "(None unless zero-dimensional)."),
    kit::kEndGetSet,
};

// ---- HilbertSeries ----

constexpr kit::Signature kHilbertFunction{
    "hilbert_function($self, degree)",
    "Return the number of standard monomials of total degree `degree`."};

const char hilbert_series_doc[] =
    "The Hilbert series N(t) / (1 - t)^n of the leading monomials of a\n"
    "Gröbner basis, as `py_hilbert_series` returns it.";

const HilbertSeries& series_of(PyObject* self) { return kit::value<PyHilbertSeries>(self).series; }

PyObject* series_hilbert_function(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kHilbertFunction, args, nargs, kwnames);
        // degree is taken as a std::uint64_t; the count comes from the stored series with no basis
        // recomputed.
        const auto d = in.get<std::uint64_t>("degree");
        return kit::to_py(series_of(self).hilbert_function(d));
    });
}

// Prints the dimension, the degree and the numerator coefficients, constant first. For example, a
// numerator of 1 + t appears as numerator=[1, 1].
PyObject* series_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        const HilbertSeries& hs = series_of(self);
        std::string text = "HilbertSeries(dim=" + std::to_string(hs.dimension()) +
                           ", degree=" + hs.degree().to_string() + ", numerator=[";
        // A local copy of numerator() serves the whole loop, so the series is asked only once.
        const std::vector<Integer> numerator = hs.numerator();
        for (std::size_t i = 0; i < numerator.size(); ++i) {
            if (i > 0) text += ", ";
            text += numerator[i].to_string();
        }
        return kit::to_py(text + "])");
    });
}

PyMethodDef series_methods[] = {
    kit::method<kHilbertFunction>(series_hilbert_function),
    kit::kEndMethods,
};

// Each attribute queries the series anew. numerator builds a fresh list, and degree is an Integer
// handed out as an exact Python int.
PyGetSetDef series_getset[] = {
    kit::attribute<PyHilbertSeries, [](const PyHilbertSeries& h) { return kit::list_of(h.series.numerator()); }>(
        "numerator", "The coefficients of N(t), constant first (a new list each time)."),
    kit::attribute<PyHilbertSeries, [](const PyHilbertSeries& h) { return h.series.dimension(); }>(
        "dimension", "The Krull dimension of the quotient ring."),
    kit::attribute<PyHilbertSeries, [](const PyHilbertSeries& h) { return h.series.degree(); }>(
        "degree",
                "Q(1) > 0 where N(t) = (1 - t)^(n - dimension) Q(t); 0 for the unit ideal."),
    kit::kEndGetSet,
};

// ---- PrimaryComponent ----

const char primary_component_doc[] =
    "One component of `py_primary_decomposition`: a primary ideal and its\n"
    "associated prime, each held as a reduced Gröbner basis.";

PyObject* component_repr(PyObject* self) {
    return kit::bridge([&]() -> PyObject* {
        const PrimaryComponent& c = kit::value<PyPrimaryComponent>(self).component;
        return kit::to_py("PrimaryComponent(primary=" + std::to_string(c.primary.size()) +
                          " gens, prime=" + std::to_string(c.prime.size()) + " gens)");
    });
}

PyGetSetDef component_getset[] = {
    kit::attribute<PyPrimaryComponent, [](const PyPrimaryComponent& c) { return c.n_vars; }>(
        "n_vars", "The variable count of the first generator."),
    kit::kEndGetSet,
};

// ---- Functions ----

constexpr kit::Signature kSolveSystem{
    "py_solve_polynomial_system(equations, n_vars=1, algorithm=\"auto\")",
    "Solve the polynomial equations `equations[i] = 0` over the rationals and\n"
    "return a `PolynomialSystemSolution`: \"empty\" when there is no complex\n"
    "solution, \"positive_dimensional\" when there are infinitely many, else\n"
    "\"zero_dimensional\" with every real point (doubles, variable 0 first).\n\n"
    "```python\n"
    "from zelk import MultivariatePolynomial, py_solve_polynomial_system\n"
    "f = MultivariatePolynomial({(1, 0): 1, (0, 1): -1}, n_vars=2)  # x - y\n"
    "g = MultivariatePolynomial({(0, 2): 1, (0, 0): -2}, n_vars=2)  # y^2 - 2\n"
    "s = py_solve_polynomial_system([f, g])\n"
    "print(s, s.solutions())\n"
    "# Solution(zero_dim, 2 solutions) [RealSolution([1.414214, 1.414214], mult=1), ...]\n"
    "```"};
constexpr kit::Signature kHilbertSeries{
    "py_hilbert_series(gb)",
    "Return the `HilbertSeries` of the ideal of the Gröbner basis `gb`: the\n"
    "series of the quotient by its leading monomials."};
constexpr kit::Signature kPrimaryDecomposition{
    "py_primary_decomposition(generators, n_vars=1)",
    "Return the primary decomposition of the ideal generated by `generators`\n"
    "as a list of `PrimaryComponent` objects ([] for no generators and for the\n"
    "unit ideal)."};

PyObject* py_solve_polynomial_system(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kSolveSystem, args, nargs, kwnames);
        // n_vars and the algorithm name are read first and the equations converted next; the name
        // is parsed last, so a bad equation list is reported before an unknown algorithm. n_vars
        // only shapes the Polynomial items, since the solver receives just the equations and the
        // algorithm.
        const auto n_vars = in.get_or<std::uint64_t>("n_vars", 1);
        const auto name = in.get_or<std::string>("algorithm", "auto");
        std::vector<QPolynomial> equations = extract_multivariate_polys(in.object("equations"), n_vars);
        const GroebnerAlgorithm algorithm = parse_algorithm(name);
        return kit::new_object(module, polynomial_system_solution_class,
                               PyPolynomialSystemSolution{zelk_poly::ideal::solve_polynomial_system(equations, algorithm)});
    });
}

PyObject* py_hilbert_series(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kHilbertSeries, args, nargs, kwnames);
        // gb must be a GroebnerBasis instance; its generators' leading exponents and its stored
        // variable count feed the core routine.
        PyObject* gb = in.get<kit::InstanceOf<groebner_basis_class>>("gb").obj;
        const PyGroebnerBasis& b = basis_of(gb);
        // The ring is the generators' even when the basis is empty: the zero
        // ideal of Q[x, y] has dimension 2, not 0.
        std::vector<zelk_poly::sparse::ExponentVector> lms;
        for (const QPolynomial& f : b.basis.polys) {
            // A polynomial with no leading term contributes no monomial.
            if (auto lt = f.leading_term()) lms.push_back(lt->first);
        }
        return kit::new_object(module, hilbert_series_class,
                               PyHilbertSeries{zelk_poly::groebner::hilbert::hilbert_series(lms, b.n_vars)});
    });
}

// The generators are converted with n_vars and then decomposed. Each component is wrapped with the
// first generator's variable count: for example, generators over 3 variables give n_vars 3 on
// every component, and an empty list sets first to 0.
PyObject* py_primary_decomposition(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return kit::bridge([&]() -> PyObject* {
        kit::Args in(kPrimaryDecomposition, args, nargs, kwnames);
        const auto n_vars = in.get_or<std::uint64_t>("n_vars", 1);
        std::vector<QPolynomial> generators = extract_multivariate_polys(in.object("generators"), n_vars);
        const std::uint64_t first = generators.empty() ? 0 : generators.front().n_vars();
        // Every component becomes a new PrimaryComponent of the calling module, in the order the
        // core routine returns them.
        return kit::list_of(zelk_poly::ideal::primary_decomposition(generators), [&](const PrimaryComponent& c) {
            return kit::new_object(module, primary_component_class, PyPrimaryComponent{c, first});
        });
    });
}

// These are module function rows with no end marker, unlike the method tables; system_bindings
// hands them over together with the classes.
PyMethodDef rows[] = {
    kit::function<kSolveSystem>(py_solve_polynomial_system),
    kit::function<kHilbertSeries>(py_hilbert_series),
    kit::function<kPrimaryDecomposition>(py_primary_decomposition),
};

// The four result classes this file registers; their types are built by the ClassKey lambdas
// below.
kit::ClassKey* const classes[] = {
    &real_solution_class,
    &polynomial_system_solution_class,
    &hilbert_series_class,
    &primary_component_class,
};

}  // namespace

// Built with no_constructor, so RealSolution objects come from system_solutions alone.
kit::ClassKey real_solution_class{"RealSolution", [](PyObject* module) {
    return kit::TypeBuilder<PyRealSolution>("zelk.RealSolution", real_solution_doc)
        .no_constructor()
        .getset(real_getset)
        .repr(real_repr)
        .make(module);
}};

// Objects of this class come only from py_solve_polynomial_system.
kit::ClassKey polynomial_system_solution_class{"PolynomialSystemSolution", [](PyObject* module) {
    return kit::TypeBuilder<PyPolynomialSystemSolution>("zelk.PolynomialSystemSolution", system_solution_doc)
        .no_constructor()
        .methods(system_methods)
        .getset(system_getset)
        .repr(system_repr)
        .make(module);
}};

// Objects of this class come only from py_hilbert_series.
kit::ClassKey hilbert_series_class{"HilbertSeries", [](PyObject* module) {
    return kit::TypeBuilder<PyHilbertSeries>("zelk.HilbertSeries", hilbert_series_doc)
        .no_constructor()
        .methods(series_methods)
        .getset(series_getset)
        .repr(series_repr)
        .make(module);
}};

// Objects of this class come only from py_primary_decomposition, one per component.
kit::ClassKey primary_component_class{"PrimaryComponent", [](PyObject* module) {
    return kit::TypeBuilder<PyPrimaryComponent>("zelk.PrimaryComponent", primary_component_doc)
        .no_constructor()
        .getset(component_getset)
        .repr(component_repr)
        .make(module);
}};

// Pairs the four classes with the three function rows as this file's bindings.
kit::Bindings system_bindings() { return {classes, rows}; }
ZELK_BINDING_FILE("groebner_system", system_bindings);

}  // namespace zelk_py::groebner
