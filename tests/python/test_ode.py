import os
import sys

import pytest

import zelk

sympy = pytest.importorskip("sympy")

E = zelk.Expression
X = sympy.Symbol("x")
YF = sympy.Function("y")

# The benchmark set: every first-order method gets a case.
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench", "calculus"))
from ode_first_order import CASES as BENCH  # noqa: E402
from ctrl_c import assert_stops_on_ctrl_c  # noqa: E402
from test_ode_corpus import check_implicit  # noqa: E402


def to_sympy(text, plain_y=False):
    """Our printed form in SymPy; y(x) becomes the plain y when asked."""
    text = text.replace("^", "**")
    if plain_y:
        text = text.replace("y(x)", "y")
        return sympy.sympify(text, locals={"y": sympy.Symbol("y"), "C1": sympy.Symbol("C1")})
    return sympy.sympify(text, locals={"y": YF, "C1": sympy.Symbol("C1")})


def assert_solves(equation, solution):
    """SymPy confirms our solution text of `equation`."""
    ode = to_sympy(equation)
    if solution.startswith("y = "):
        sol = sympy.Eq(YF(X), to_sympy(solution[4:]))
        ok, residual = sympy.checkodesol(ode, sol, YF(X))
        assert ok, (equation, solution, residual)
        return
    # F(x, y) = C: along it y' = -F_x/F_y (checkodesol would solve F = C for y)
    assert solution.endswith(" = C"), solution
    f = to_sympy(solution[: -len(" = C")], plain_y=True)
    y = sympy.Symbol("y")
    slope = -sympy.diff(f, X) / sympy.diff(f, y)
    residual = ode.subs(sympy.Derivative(YF(X), X), slope).subs(YF(X), y)
    assert sympy.simplify(residual) == 0, (equation, solution, residual)


@pytest.mark.parametrize(
    "equation, methods",
    [
        ("Derivative(y(x), x) - y(x)", ["LinearFirst", "Separable", "Exact", "Homogeneous", "PowerSeries"]),
        # no reading as a1*y' + a0*y + b*y^n + f: neither linear nor Bernoulli
        ("Derivative(y(x), x)^2 + y(x)", ["Separable"]),
        ("Derivative(y(x), x)", ["LinearFirst", "PowerSeries"]),
        ("Derivative(y(x), x) + y(x) - y(x)^2", ["Bernoulli", "Separable", "Exact", "PowerSeries"]),
        ("2*x*y(x) + x^2*Derivative(y(x), x)", ["LinearFirst", "Separable", "Exact", "Homogeneous", "PowerSeries"]),
        ("x^2 - 2*x*y(x)*Derivative(y(x), x) + y(x)^2", ["Separable", "Exact", "Homogeneous", "PowerSeries"]),
        ("Derivative(y(x), x, x) + y(x)", ["LinearConstantCoeff", "CauchyEuler", "ReductionOfOrder", "PowerSeries"]),
        ("Derivative(y(x), x, x) + y(x) - x", ["LinearConstantCoeff", "ReductionOfOrder", "PowerSeries"]),
        ("Derivative(y(x), x, x, x) + y(x)", ["LinearConstantCoeff", "CauchyEuler", "PowerSeries"]),
        ("x + y(x)", []),
        ("Derivative(y(x), t) + y(x)", []),
    ],
)
def test_classify_ode(equation, methods):
    assert zelk.classify_ode(E(equation), "y", "x") == methods


LINEAR_HINTS = {"LinearFirst", "LinearConstantCoeff", "CauchyEuler"}


@pytest.mark.parametrize(
    "equation",
    [
        # y*y' is a product of two terms, not a coefficient times y'
        "Derivative(y(x), x, x) - 2*y(x)*Derivative(y(x), x)",
        "y(x)*Derivative(y(x), x, x) + Derivative(y(x), x)",
        "Derivative(y(x), x, x) + y(x)^2",
        "Derivative(y(x), x, x) + sin(y(x))",
        "Derivative(y(x), x, x) + exp(Derivative(y(x), x))",
        "x^2*Derivative(y(x), x, x) + x*y(x)*Derivative(y(x), x) - y(x)",
        "Derivative(y(x), x) - x*y(x)^2 - x",
    ],
)
def test_nonlinear_equations_get_no_linear_hint(equation):
    assert not LINEAR_HINTS & set(zelk.classify_ode(E(equation), "y", "x"))


def test_product_of_terms_is_solved_by_reduction():
    equation = "Derivative(y(x), x, x) - 2*y(x)*Derivative(y(x), x)"
    assert zelk.classify_ode(E(equation), "y", "x")[0] == "ReductionOfOrder"
    assert_solves(equation, zelk.dsolve(E(equation), "y", "x"))


@pytest.mark.parametrize("equation", BENCH)
def test_benchmark_solutions_pass_sympy(equation):
    assert_solves(equation, zelk.dsolve(E(equation), "y", "x"))


@pytest.mark.parametrize(
    "equation, hint",
    [
        # a term without a derivative is no longer read into the right-hand side
        ("Derivative(y(x), x) - y(x)", "LinearFirst"),
        ("Derivative(y(x), x) + y(x) - y(x)^2", "Bernoulli"),
        ("Derivative(y(x), x) - x*y(x)^3", "Bernoulli"),
        ("Derivative(y(x), x) - x*y(x)", "Separable"),
        ("Derivative(y(x), x) - y(x)^2 - 1", "Separable"),
        ("2*x*y(x) + x^2*Derivative(y(x), x)", "Exact"),
        # exact after the factor x^(-1/2)
        ("y(x) + 2*x*Derivative(y(x), x)", "Exact"),
        # y' = v + x*v', not y' = v
        ("x*Derivative(y(x), x) - x - y(x)", "Homogeneous"),
        ("x*Derivative(y(x), x) - y(x)", "Homogeneous"),
        ("x^2 + y(x)^2 - x*y(x)*Derivative(y(x), x)", "Homogeneous"),
        ("(x - y(x))*Derivative(y(x), x) - x - y(x)", "Homogeneous"),
        # (y^2 - x)/y must be tried: the factor y^-2 depends on y alone
        ("y(x) + (y(x)^2 - x)*Derivative(y(x), x)", "Exact"),
        # the rate (M_y - N_x)/N is 2/x once reduced (it was ground through
        # integrals of millions of bits); M and N share a factor of x alone
        ("x*y(x) + x^2*(9*y(x)^2 + log(x))*Derivative(y(x), x)", "Exact"),
        ("y(x)*(2*x*y(x) + exp(x))/x^2 + ((2*x^2*y(x) + exp(x))/x^2)*Derivative(y(x), x)", "Exact"),
        ("y(x)/(x*cos(x)) + ((3*y(x)^2 + log(x))/cos(x))*Derivative(y(x), x)", "Exact"),
        ("y(x)/(x*(x^2 + 1)) + ((3*y(x)^2 + log(x))/(x^2 + 1))*Derivative(y(x), x)", "Exact"),
    ],
)
def test_forced_methods_solve(equation, hint):
    solution = zelk.dsolve(E(equation), "y", "x", hint)
    assert solution != "unsolved"
    assert_solves(equation, solution)


@pytest.mark.parametrize(
    "equation, hint",
    [
        # listed as Exact (factor x^-2) and Homogeneous though not linear
        ("x^2 - 2*x*y(x)*Derivative(y(x), x) + y(x)^2", None),
        # a negative leading coefficient: read as linear all the same
        ("x + y(x) - x*Derivative(y(x), x)", None),
        ("x + y(x) - x*Derivative(y(x), x)", "LinearFirst"),
        ("-Derivative(y(x), x) - 2*y(x) + exp(x)", "LinearFirst"),
        ("x + y(x) + (y(x) - x)*Derivative(y(x), x)", None),
        # integrals the integrator closes never stay in the answer
        ("Derivative(y(x), x) - 1", None),
        ("exp(y(x)) + (x*exp(y(x)) + 2*y(x))*Derivative(y(x), x)", None),  # the integral of exp(y) in x
        ("Derivative(y(x), x) - cos(x)", None),
        # exp(-a*x)*exp(b*x) is integrated as one exponential
        ("Derivative(y(x), x) - a*y(x) - exp(b*x)", None),
        # integrating factors whose rate cancels only as a quotient: 1/x, y
        ("(x*y(x) - 1) + (x^2 - x*y(x))*Derivative(y(x), x)", "Exact"),
        ("y(x)*(x + y(x) + 1) + x*(x + 3*y(x) + 2)*Derivative(y(x), x)", "Exact"),
        # the factor exp(2*y)/y: exp(2*y - log(y)) taken apart, exp(2*y)*exp(-2*y) cancelled
        ("y(x) + (2*x*y(x) - exp(-2*y(x)))*Derivative(y(x), x)", "Exact"),
        # separable behind a power of a product, and a quotient of two sums
        # that factor ((x - 1)*(y + 3) over (x + 4)*(y - 2))
        ("Derivative(y(x), x) - x^2*(1 + y(x))/(y(x)^2*(1 + x^3))", "Separable"),
        ("Derivative(y(x), x) - (x*y(x) + 3*x - y(x) - 3)/(x*y(x) - 2*x + 4*y(x) - 8)", "Separable"),
    ],
)
def test_solved_without_unevaluated_integrals(equation, hint):
    solution = zelk.dsolve(E(equation), "y", "x", hint)
    assert solution != "unsolved"
    assert "Integral" not in solution
    assert_solves(equation, solution)


@pytest.mark.parametrize(
    "equation, hint",
    [
        ("Derivative(y(x), x) - y(x)", "Bernoulli"),  # no y^n term
        ("Derivative(y(x), x) - x - y(x)^2", "Separable"),  # x + y^2: no factors, no function of a*x + b*y
        ("Derivative(y(x), x) - x^2 - y(x)", "Homogeneous"),  # not homogeneous: the check refuses it
        ("Derivative(y(x), x)^2 + y(x)", "LinearFirst"),
        ("Derivative(y(x), x) - sin(y(x))", "LinearFirst"),
        ("Derivative(y(x), x) - y(x)^(1/2) - y(x)^(1/3)", "Bernoulli"),  # two exponents: no reading
        ("Derivative(y(x), x) - x - y(x)^2", "Bernoulli"),  # Riccati with no solution c*x^k
        ("Derivative(y(x), x) + y(x)*Derivative(y(x), x)", "LinearFirst"),
    ],
)
def test_methods_that_do_not_fit_decline(equation, hint):
    assert zelk.dsolve(E(equation), "y", "x", hint) == "unsolved"


@pytest.mark.parametrize(
    "equation, answer",
    [
        # a parameter that an answer's constant would be taken for
        ("Derivative(y(x), x) - C1*y(x)", "unsolved"),  # was y = C1*exp(C1*x)
        ("Derivative(y(x), x, x) - C1", "unsolved"),
        ("Derivative(y(x), x, x, x) - C3*x", "unsolved"),
        # one beyond the order is no constant of the answer
        ("Derivative(y(x), x) - C2*x", "y = C1 + (C2*(2^-1)*(x^2))"),
    ],
)
def test_parameters_named_like_constants(equation, answer):
    assert zelk.dsolve(E(equation), "y", "x") == answer


@pytest.mark.parametrize(
    "equation, text",
    [
        # a parameter named C moves the implicit answer's constant on
        ("Derivative(y(x), x) - C*exp(y(x))", "(-1*C*x) + (-1*(exp(-1*(y(x))))) = C1"),
        ("Derivative(y(x), x) - exp(y(x))", "(-1*x) + (-1*(exp(-1*(y(x))))) = C"),
    ],
)
def test_implicit_constant_is_a_free_name(equation, text):
    assert zelk.dsolve(E(equation), "y", "x") == text


@pytest.mark.parametrize("equation", ["Derivative(y(x), x, x) - Derivative(y(x), x)^2",
                                      "Derivative(y(x), x, x) + Derivative(y(x), x)^2"])
def test_integrated_back_logs_are_real_on_both_sides_of_the_constant(equation):
    text = zelk.dsolve(E(equation), "y", "x")
    assert text.startswith("y = "), text
    c1, c2 = sympy.symbols("C1 C2")
    y = to_sympy(text[4:])
    residual = to_sympy(equation).subs(YF(X), y).doit()
    for c in (-1.5, 0, 2):
        for at in (c - 0.7, c + 0.9):  # x < C1 and x > C1
            point = {c1: c, c2: 0.3, X: at}
            assert abs(complex(y.subs(point).evalf()).imag) < 1e-12, (text, point)
            assert abs(complex(residual.subs(point).evalf())) < 1e-9, (text, point)


# log(u) of an integral, u negative on part of the reals, written log|u|
# where the whole answer is then real there: with log(cos(x)) or
# log(x - 1) it holds on one side only, unless its constants are complex
@pytest.mark.parametrize("equation, points", [
    ("Derivative(y(x), x) + y(x)*sin(x)/cos(x) - sin(x)", (0.5, 2.5)),
    ("(1 - x^2)*Derivative(y(x), x, x) - 2*x*Derivative(y(x), x) + 2*y(x)", (-1.5, 0.5, 1.5)),
    ("Derivative(y(x), x, x, x, x) + Derivative(y(x), x, x, x)/(x - 1)", (0.5, 1.5)),
    ("(x - 2)^2*Derivative(y(x), x, x) + 5*(x - 2)*Derivative(y(x), x) + 13*y(x)", (1.5, 2.5)),
])
def test_logs_real_on_every_interval(equation, points):
    text = zelk.dsolve(E(equation), "y", "x")
    assert text.startswith("y = "), text
    y = to_sympy(text[4:])
    residual = to_sympy(equation).subs(YF(X), y).doit()
    constants = {sympy.Symbol(f"C{k}"): v for k, v in zip(range(1, 5), (0.7, -1.3, 0.4, 2.1))}
    for at in points:
        point = {**constants, X: at}
        assert abs(complex(y.subs(point).evalf()).imag) < 1e-12, (text, point)
        assert abs(complex(residual.subs(point).evalf())) < 1e-8, (text, point)


def test_solution_texts():
    e = E("Derivative(y(x), x) + y(x)")
    assert zelk.dsolve(e, "y", "x") == "y = C1*(exp(-1*x))"
    # y and x are fixed letters of the text
    assert zelk.dsolve(E("Derivative(u(t), t) + u(t)"), "u", "t") == "y = C1*(exp(-1*t))"
    # hint by position, by keyword and None alike
    assert zelk.dsolve(e, "y", "x", None) == zelk.dsolve(e, "y", "x", hint="LinearFirst") == zelk.dsolve(e, "y", "x")
    assert zelk.dsolve(E("Derivative(y(x), x) + y(x) - y(x)^2"), "y", "x") == "y = (1 + (C1*(exp(x))))^-1"
    assert zelk.dsolve(E("Derivative(y(x), x, x) + y(x)"), "y", "x").startswith("y = ")
    assert zelk.dsolve(E("x + y(x)"), "y", "x") == "unsolved"
    implicit = zelk.dsolve(E("2*x*y(x) + x^2*Derivative(y(x), x)"), "y", "x", "Exact")
    assert implicit.endswith(" = C") and "y(x)" in implicit


@pytest.mark.parametrize(
    "equation, text",
    [
        # a particular part of 0 is gone
        ("Derivative(y(x), x) - y(x)", "y = C1*(exp(x))"),
        # exp(0) and x^1 folded
        ("Derivative(y(x), x, x) + Derivative(y(x), x)", "y = C1 + (C2*(exp(-1*x)))"),
        ("x*Derivative(y(x), x) - y(x) - x^2*cos(x)", "y = (C1*x) + (x*(sin(x)))"),
        # log(exp(x)) folded, exp(-x)*exp(x) merged
        ("Derivative(y(x), x) - y(x) - x*exp(x)", "y = (C1*(exp(x))) + ((exp(x))*(2^-1)*(x^2))"),
        # x + atan(x) - atan(x) cancels
        ("(x^2 + 1)*Derivative(y(x), x) + 2*x*y(x) - 1", "y = (C1*((1 + (x^2))^-1)) + (x*((1 + (x^2))^-1))"),
        # (exp(x))^3 and exp(x)*exp(2*x) are both exp(3*x)
        (
            "Derivative(y(x), x, x) - 3*Derivative(y(x), x) + 2*y(x) - x*exp(3*x)",
            "y = (-3*(exp(3*x))*(4^-1)) + (C1*(exp(2*x))) + (C2*(exp(x))) + (x*(exp(3*x))*(2^-1))",
        ),
        # a number on a constant taken into it
        ("x*Derivative(y(x), x, x) - Derivative(y(x), x)", "y = C1 + (C2*(x^2))"),
        # but a parameter named like one is the user's: left as it is
        ("Derivative(y(x), x, x) - C3", "y = C1 + (C2*x) + (C3*(2^-1)*(x^2))"),
        # atan(y) = x + C solved for y
        ("Derivative(y(x), x) - 1 - y(x)^2", "y = tan(C1 + x)"),
        # implicit answers name the function as the equation does
        ("Derivative(y(x), x) - (x^2 + 1)/(y(x)^2 + 1)",
         "(y(x)) + (-1*x) + (-1*(3^-1)*(x^3)) + ((3^-1)*((y(x))^3)) = C"),
        # log(log(y)) = log(x) + C solved for y; exp(y) = exp(x) + C is not:
        # log(C1 + exp(x)) is real only where C1 + exp(x) > 0
        ("x*Derivative(y(x), x) - y(x)*log(y(x))", "y = exp(C1*x)"),
        ("Derivative(y(x), x) - exp(x)*exp(-y(x))", "(exp(y(x))) + (-1*(exp(x))) = C"),
        # nor is atan(y) = 1/(C - 2*x): tan of it solves the equation only
        # where |1/(C - 2*x)| < pi/2, since atan(tan(v)) = v there alone
        ("Derivative(y(x), x) + 2*(y(x)^2 + 1)*atan(y(x))^2", "(-1*((atan(y(x)))^-1)) + (2*x) = C"),
    ],
)
def test_solution_texts_are_tidy(equation, text):
    assert zelk.dsolve(E(equation), "y", "x") == text
    assert_solves(equation, text)


@pytest.mark.parametrize(
    "equation, hint, text",
    [
        # the right side x*y^2 + x is x*(y^2 + 1) before separating
        ("Derivative(y(x), x) - x*y(x)^2 - x", "Separable", "y = tan(C1 + ((2^-1)*(x^2)))"),
        # (x + 1)*(y + 1): the linear reading closes (x*exp(-x^2/2 - x) in erf,
        # which cancels), and gives y explicitly
        ("Derivative(y(x), x) - x*y(x) - x - y(x) - 1", None, "y = -1 + (C1*(exp(x + ((2^-1)*(x^2)))))"),
        # y*(1 + x*y) holds the Bernoulli term x*y^2
        ("y(x)*(1 + x*y(x)) - x*Derivative(y(x), x)", None, "y = ((-1*x*(2^-1)) + (C1*(x^-1)))^-1"),
        # exp(x + y) is exp(x)*exp(y)
        ("Derivative(y(x), x) - exp(x + y(x))", "Separable", "(-1*(exp(x))) + (-1*(exp(-1*(y(x))))) = C"),
        # the integrating factor (1 + tan(x)^2)^(1/2) taken as sec(x)
        ("Derivative(y(x), x) + y(x)*tan(x) - cos(x)^2", None, "y = (C1*(cos(x))) + ((cos(x))*(sin(x)))"),
        ("Derivative(y(x), x) - y(x)*cot(x) - sin(x)", None, "y = (C1*(sin(x))) + (x*(sin(x)))"),
        # a symbolic discriminant -4*k^2 is a negative square: real basis
        ("Derivative(y(x), x, x) + k^2*y(x)", None, "y = (C1*(cos(k*x))) + (C2*(sin(k*x)))"),
        ("Derivative(y(x), x, x) - k^2*y(x)", None, "y = (C1*(exp(k*x))) + (C2*(exp(-1*k*x)))"),
        (
            "x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + k^2*y(x)",
            None,
            "y = (C1*(cos(k*(log(x))))) + (C2*(sin(k*(log(x)))))",
        ),
        # Cauchy-Euler with a forcing term; cos(log(x))^2 + sin(log(x))^2 folded
        (
            "x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + y(x) - log(x)",
            None,
            "y = (log(x)) + (C1*(cos(log(x)))) + (C2*(sin(log(x))))",
        ),
    ],
)
def test_methods_reach_equivalent_forms(equation, hint, text):
    assert zelk.dsolve(E(equation), "y", "x", hint) == text


# A factor free of y and its derivatives does not change the equation where
# it is defined: the methods read what is left, multiplied out when a
# second-order linear shape hides in a product.
@pytest.mark.parametrize("equation", [
    "(x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x))/x",
    "exp(x)*(Derivative(y(x), x) - y(x))",
    "(1 + x^2)*(Derivative(y(x), x)*(1 + x^2) - 1)",
    "x*(Derivative(y(x), x) - y(x)^2)",
    # a second-order linear equation with its terms inside a product
    "x*(Derivative(y(x), x, x)*x + Derivative(y(x), x)) - 4*y(x)",
    "x*(x*Derivative(y(x), x, x) - 2*Derivative(y(x), x)) + 2*y(x) - x^3",
])
def test_factors_free_of_y_are_dropped(equation):
    solution = zelk.dsolve(E(equation), "y", "x")
    assert not solution.startswith(("series", "unsolved")), solution
    assert_solves(equation, solution)


# Reduction of order whose second solution is an error function: the check
# reads erf and erfi at real points.
@pytest.mark.parametrize("equation, function", [("Derivative(y(x), x, x) - 2*x*Derivative(y(x), x)", "erfi"),
                                                ("Derivative(y(x), x, x) + 2*x*Derivative(y(x), x)", "erf")])
def test_reduction_of_order_to_error_functions(equation, function):
    solution = zelk.dsolve(E(equation), "y", "x")
    assert f"{function}(x)" in solution, solution
    assert_solves(equation, solution)


@pytest.mark.parametrize("equation", [
    # log(x) at x = 1 is 0 before R(v) + v is integrated
    "x*Derivative(y(x), x) - y(x)*(log(y(x)) - log(x) + 1)",
    "x*Derivative(y(x), x) - y(x) - sqrt(x^2 + y(x)^2)",
    "x*Derivative(y(x), x) - y(x) - sqrt(x^2 - y(x)^2)",
    "x*Derivative(y(x), x) - y(x) - sqrt(x*y(x))",
    # x*v' = s*sqrt(1 + v^2) - v (s = x/|x|): 1/(v - s*sqrt(1 + v^2)) is
    # integrated as -(v + s*sqrt(1 + v^2))
    "Derivative(y(x), x) - sqrt(x^2 + y(x)^2)/x",
    "x*Derivative(y(x), x) + y(x) - sqrt(x^2 + y(x)^2)",
    "Derivative(y(x), x) - sqrt(x^2 - y(x)^2)/x",
])
def test_homogeneous_answers_hold_on_both_sides_of_zero(equation):
    # sqrt(x^2 + y^2)/x is sqrt(1 + v^2) for x > 0 and -sqrt(1 + v^2) for
    # x < 0: the answer carries the sign x/sqrt(x^2) and log|x|
    text = zelk.dsolve(E(equation), "y", "x", "Homogeneous")
    assert text.endswith(" = C"), text
    assert check_implicit(equation, text[: -len(" = C")]) == 2


@pytest.mark.parametrize(
    "equation",
    [
        "x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x) - x^2*log(x)",
        "(2*x + 3)^2*Derivative(y(x), x, x) + (2*x + 3)*Derivative(y(x), x) - y(x)",  # shifted
        "(x + 1)^2*Derivative(y(x), x, x) + (x + 1)*Derivative(y(x), x) - y(x) - log(x + 1)",
    ],
)
def test_cauchy_euler_with_forcing_is_classified_euler_first(equation):
    assert zelk.classify_ode(E(equation), "y", "x") == [
        "CauchyEuler", "LinearConstantCoeff", "ReductionOfOrder", "PowerSeries"]


def test_unknown_hint_is_refused_before_work():
    with pytest.raises(ValueError, match=r"^unknown ODE type hint: separable$"):
        zelk.dsolve(E("Derivative(y(x), x) - y(x)"), "y", "x", "separable")
    with pytest.raises(ValueError, match=r"^unknown ODE type hint: $"):
        zelk.dsolve(E("Derivative(y(x), x) - y(x)"), "y", "x", "")


@pytest.mark.parametrize(
    "call",
    [
        lambda: zelk.dsolve("Derivative(y(x), x)", "y", "x"),
        lambda: zelk.dsolve(E("Derivative(y(x), x)"), 1, "x"),
        lambda: zelk.dsolve(E("Derivative(y(x), x)"), "y", "x", 3),
        lambda: zelk.classify_ode(E("Derivative(y(x), x)"), "y"),
        lambda: zelk.classify_ode(E("Derivative(y(x), x)"), "y", None),
    ],
)
def test_wrong_arguments_raise_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_calls_leave_the_equation_alone_and_repeat():
    e = E("Derivative(y(x), x) + x*y(x) - x")
    text = str(e)
    first = (zelk.classify_ode(e, "y", "x"), zelk.dsolve(e, "y", "x"))
    assert (zelk.classify_ode(e, "y", "x"), zelk.dsolve(e, "y", "x")) == first
    assert str(e) == text


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


@pytest.mark.skipif(bool(os.environ.get("ZELK_ASAN")), reason="the sanitizer's quarantine grows memory")
def test_memory_stays_flat_over_many_calls():
    e = E("Derivative(y(x), x) + x*y(x) - x")
    for _ in range(200):
        zelk.dsolve(e, "y", "x")
    before = rss_bytes()
    for _ in range(2000):
        zelk.dsolve(e, "y", "x")
        zelk.classify_ode(e, "y", "x")
    assert rss_bytes() - before < 16 * 1024 * 1024


@pytest.mark.skipif(bool(os.environ.get("ZELK_ASAN")), reason="the sanitizer's quarantine grows memory")
def test_a_product_of_many_sums_is_not_multiplied_out():
    # 2^20 terms multiplied out: the methods keep it a product
    product = "*".join(f"(a{i} + b{i})" for i in range(20))
    before = rss_bytes()
    solution = zelk.dsolve(E("Derivative(y(x), x) - " + product), "y", "x")
    assert solution == "unsolved" or solution.startswith("y = ")
    assert rss_bytes() - before < 256 * 1024 * 1024


def test_deep_equations_are_walked_without_recursion():
    inner = "x"
    for _ in range(900):
        inner = f"sin({inner})"
    e = E(f"Derivative(y(x), x) + {inner}*y(x)")
    assert zelk.classify_ode(e, "y", "x")[0] == "LinearFirst"
    assert zelk.dsolve(e, "y", "x").startswith("y = ")


@pytest.mark.parametrize("equation", [
    # the integrals of the linear method run for seconds
    "Derivative(y(x), x) + y(x) - " + "*".join(f"sin({k}*x)" for k in range(1, 30)),
    "Derivative(y(x), x, x) + y(x) - " + "*".join(f"sin({k}*x)" for k in range(1, 20)),
])
def test_dsolve_stops_on_ctrl_c(equation):
    # the goal is 1 s; the limit leaves room for a loaded machine
    assert_stops_on_ctrl_c(f"zelk.dsolve(zelk.Expression({equation!r}), 'y', 'x')", after=0.5, limit=2)
