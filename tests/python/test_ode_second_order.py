import pytest

import zelk

sympy = pytest.importorskip("sympy")

E = zelk.Expression
X = sympy.Symbol("x")
YF = sympy.Function("y")
NAMES = {"y": YF, "C1": sympy.Symbol("C1"), "C2": sympy.Symbol("C2"), "x": X}


def to_sympy(text):
    coefficients = {f"{c}{i}": sympy.Symbol(f"{c}{i}") for c in "ab" for i in range(8)}
    return sympy.sympify(text.replace("^", "**"), locals=dict(NAMES, **coefficients))


def solve(equation, hint=None):
    return zelk.dsolve(E(equation), "y", "x", hint)


def assert_solves(equation, solution):
    assert solution.startswith("y = "), (equation, solution)
    ok, residual = sympy.checkodesol(to_sympy(equation), sympy.Eq(YF(X), to_sympy(solution[4:])), YF(X))
    assert ok, (equation, solution, residual)


SERIES = "series(8 terms): y = "


def series_residual_order(equation, solution):
    """The lowest power of x left when the series is put into the equation
    (99 for no residual)."""
    assert solution.startswith(SERIES), solution
    s = to_sympy(solution[len(SERIES):])
    residual = sympy.expand(sympy.powsimp(sympy.expand(to_sympy(equation).subs(YF(X), s).doit()), force=True))
    if residual == 0:
        return 99
    return min(t.as_coeff_exponent(X)[1] for t in sympy.Add.make_args(residual))


# The benchmark set, with the method each one is expected to take.
EXPLICIT = [
    ("Derivative(y(x), x, x) + y(x)", None),
    ("Derivative(y(x), x, x) - 3*Derivative(y(x), x) + 2*y(x) - exp(3*x)", None),
    ("Derivative(y(x), x, x) + y(x) - cos(x)", None),
    ("Derivative(y(x), x, x) + y(x) - x^2", None),
    ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x)", None),
    ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + 4*y(x)", None),
    ("Derivative(y(x), x, x) - y(x)", "ReductionOfOrder"),
    # more forcing shapes and bases
    ("Derivative(y(x), x, x) + 2*Derivative(y(x), x) + y(x)", "LinearConstantCoeff"),
    ("Derivative(y(x), x, x) - 2*Derivative(y(x), x) + 5*y(x) - sin(x)", "LinearConstantCoeff"),
    ("Derivative(y(x), x, x) - 4*Derivative(y(x), x) + 4*y(x) - exp(2*x)", "LinearConstantCoeff"),
    ("Derivative(y(x), x, x) + Derivative(y(x), x) - x", "LinearConstantCoeff"),
    ("Derivative(y(x), x, x) + y(x) - tan(x)", "LinearConstantCoeff"),  # variation of parameters
    ("Derivative(y(x), x, x) + Derivative(y(x), x) + y(x)", "LinearConstantCoeff"),
    ("Derivative(y(x), x, x) + 3*Derivative(y(x), x) + y(x)", "LinearConstantCoeff"),  # irrational roots
    ("Derivative(y(x), x, x) - k*y(x)", "LinearConstantCoeff"),  # a symbolic discriminant
    ("x^2*Derivative(y(x), x, x) - x*Derivative(y(x), x) + y(x)", "CauchyEuler"),  # double root
    ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x) - x^2", "CauchyEuler"),
    ("x^2*Derivative(y(x), x, x) - 2*y(x)", "CauchyEuler"),
    ("Derivative(y(x), x, x) - Derivative(y(x), x)", "ReductionOfOrder"),
    ("x*Derivative(y(x), x, x) - (x + 1)*Derivative(y(x), x) + y(x)", "ReductionOfOrder"),
    # the Wronskian's logs, log(2*x - 1) and log(x - 1/2), must meet: y2 = 2*x + 1
    ("(2*x - 1)*Derivative(y(x), x, x) - (2*x + 1)*Derivative(y(x), x) + 2*y(x)", "ReductionOfOrder"),
    # y = u*exp(-integral of p/2) gives u'' + I*u = 0 with I a constant (half-integer
    # Bessel, y = (C1*cos(x) + C2*sin(x))/sqrt(x)) or c/x^2
    ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + (x^2 - 1/4)*y(x)", "ReductionOfOrder"),
    ("x*Derivative(y(x), x, x) + 2*Derivative(y(x), x) + x*y(x)", "ReductionOfOrder"),
    ("Derivative(y(x), x, x) - 4*x*Derivative(y(x), x) + (4*x^2 - 3)*y(x)", "ReductionOfOrder"),
    # exp(-2*x) among the guesses, beside the polynomial 4*x^2 + 1
    ("(2*x + 1)*Derivative(y(x), x, x) + (4*x - 2)*Derivative(y(x), x) - 8*y(x)", "ReductionOfOrder"),
    # repeated roots, the discriminant a number or normalising to zero
    ("a^2*y(x) - 2*a*Derivative(y(x), x) + Derivative(y(x), x, x)", None),
    ("Derivative(y(x), x, x) + 2*k*Derivative(y(x), x) + k^2*y(x) - exp(x)", None),
    ("4*Derivative(y(x), x, x) - 4*Derivative(y(x), x) + y(x)", None),
]


@pytest.mark.parametrize("equation, hint", EXPLICIT)
def test_explicit_solutions_pass_sympy(equation, hint):
    solution = solve(equation, hint)
    assert "C1" in solution and "C2" in solution, solution
    assert_solves(equation, solution)


@pytest.mark.parametrize(
    "equation",
    [
        # the Wronskian exp(x)/2 - x*exp(x) cancels against the forcing
        "(2*x - 1)*Derivative(y(x), x, x) - (2*x + 1)*Derivative(y(x), x) + 2*y(x) - (2*x - 1)^2*exp(x)",
        "(2*x - 1)*Derivative(y(x), x, x) - (2*x + 1)*Derivative(y(x), x) + 2*y(x) - (2*x - 1)^2*exp(-x)",
        "x*Derivative(y(x), x, x) - (x + 1)*Derivative(y(x), x) + y(x) - x^2*exp(x)",
        # order 3 with a forcing of no undetermined-coefficient form: one
        # first-order factor (D - r) at a time, a triple root and three roots
        "Derivative(y(x), x, x, x) - 3*Derivative(y(x), x, x) + 3*Derivative(y(x), x) - y(x) - exp(x)*log(x)",
        "Derivative(y(x), x, x, x) - 6*Derivative(y(x), x, x) + 12*Derivative(y(x), x) - 8*y(x) - exp(2*x)/x^2",
        "Derivative(y(x), x, x, x) - 2*Derivative(y(x), x, x) - Derivative(y(x), x) + 2*y(x) - exp(x)/(1 + exp(x))",
    ],
)
def test_variation_of_parameters_integrals_close(equation):
    solution = solve(equation)
    assert "Integral(" not in solution, solution
    assert_solves(equation, solution)


def test_undetermined_coefficients_come_before_variation_of_parameters():
    # exp(3x)/2 read off directly: no integral of exp(3x)*exp(-x) terms
    s = solve("Derivative(y(x), x, x) - 3*Derivative(y(x), x) + 2*y(x) - exp(3*x)", "LinearConstantCoeff")
    assert_solves("Derivative(y(x), x, x) - 3*Derivative(y(x), x) + 2*y(x) - exp(3*x)", s)
    assert sympy.simplify(to_sympy(s[4:]).subs({"C1": 0, "C2": 0}) - sympy.exp(3 * X) / 2) == 0


@pytest.mark.parametrize(
    "equation, hint",
    [
        # y^2 is not linear: forcing a method must not drop it
        ("Derivative(y(x), x, x) + y(x)^2", "CauchyEuler"),
        ("Derivative(y(x), x, x) + y(x)^2", "LinearConstantCoeff"),
        # x and y both present: neither y' = u nor y' = p(y) lowers the order
        ("Derivative(y(x), x, x) + x*y(x)*Derivative(y(x), x)", "ReductionOfOrder"),
        ("Derivative(y(x), x, x) + sin(y(x))", "LinearConstantCoeff"),
        # not Cauchy-Euler, not constant coefficients
        ("Derivative(y(x), x, x) + x*y(x)", "CauchyEuler"),
        ("Derivative(y(x), x, x) + x*y(x)", "LinearConstantCoeff"),
        # Airy: no guessed solution, so nothing to reduce with
        ("Derivative(y(x), x, x) + x*y(x)", "ReductionOfOrder"),
        ("Derivative(y(x), x) + y(x)", "CauchyEuler"),
    ],
)
def test_methods_that_do_not_fit_decline(equation, hint):
    assert solve(equation, hint) == "unsolved"


@pytest.mark.parametrize(
    "equation, hint",
    [
        # The product-to-sum prepass integrates the forcing's trigonometric part
        # and leaves exp(x^2) times cosines as Integral terms.
        ("Derivative(y(x), x, x) + y(x) - exp(x^2)*sin(x)^3", "LinearConstantCoeff"),
        # variation of parameters keeps the integrals it cannot close (never the
        # homogeneous answer alone), and such an answer beats a series
        ("Derivative(y(x), x, x) + y(x) - exp(x^2)*log(x)", "LinearConstantCoeff"),
        ("Derivative(y(x), x, x) + 9*y(x) - exp(x)/x^2", None),
        ("Derivative(y(x), x, x) - 4*y(x) - 1/cos(x)", None),
        ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + y(x) - exp(x)", "CauchyEuler"),
        # shifted: the answer in T = a*x + b keeps Integral(h(T)*a, x)
        ("(x + 1)^2*Derivative(y(x), x, x) + (x + 1)*Derivative(y(x), x) + y(x) - exp(x)", None),
        ("(2*x + 3)^2*Derivative(y(x), x, x) - 2*y(x) - exp(x^2)", "CauchyEuler"),
    ],
)
def test_partly_integrated_forcing_keeps_its_integrals(equation, hint):
    answer = solve(equation, hint)
    assert answer.startswith("y = ") and "Integral(" in answer, answer
    # each Integral(f, x) stands for an F with F' = f; F takes any value
    y = to_sympy(answer[4:])
    integrals = sorted(y.atoms(sympy.Integral), key=str)
    fs = [sympy.Function(f"F{k}")(X) for k in range(len(integrals))]
    y = y.xreplace(dict(zip(integrals, fs)))
    residual = to_sympy(equation).subs(YF(X), y).doit()
    for k, (i, f) in enumerate(zip(integrals, fs)):
        residual = residual.subs(sympy.Derivative(f, (X, 2)), sympy.diff(i.function, X))
        residual = residual.subs(sympy.Derivative(f, X), i.function).subs(f, sympy.Rational(3 + k, 7))
    for x0 in (sympy.Rational(7, 10), sympy.Rational(13, 10)):
        values = {s: sympy.Rational(5, 9) for s in residual.free_symbols if s != X}
        assert abs(complex(sympy.N(residual.subs(values).subs(X, x0), 30))) < 1e-12, (equation, answer)


def test_cauchy_euler_with_a_symbolic_discriminant_solves():
    equation = "x^2*Derivative(y(x), x, x) + k*x*Derivative(y(x), x) + y(x)"
    assert_solves(equation, solve(equation, "CauchyEuler"))


def test_solution_texts():
    assert solve("Derivative(y(x), x, x) + y(x)", "PowerSeries").startswith("series(8 terms): y = ")
    assert solve("Derivative(y(x), x, x) + y(x)") == "y = (C1*(cos(x))) + (C2*(sin(x)))"
    # beta = sqrt(16/4) reads 2, and alpha = 0 leaves no x^0
    assert solve("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + 4*y(x)") == (
        "y = (C1*(cos(2*(log(x))))) + (C2*(sin(2*(log(x)))))"
    )
    assert solve("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x)") == "y = (C1*x) + (C2*(x^-1))"
    # y and x are fixed letters of the text, C1 and C2 the constants
    s = zelk.dsolve(E("Derivative(u(t), t, t) - u(t)"), "u", "t")
    assert s.startswith("y = ") and "C1" in s and "C2" in s and "exp(" in s


@pytest.mark.parametrize(
    "equation, order",
    [
        ("Derivative(y(x), x, x) + y(x)", 2),
        ("Derivative(y(x), x, x) - x*y(x)", 2),  # Airy
        ("Derivative(y(x), x, x) + x*Derivative(y(x), x) + y(x) - x", 2),
        ("Derivative(y(x), x) - x*y(x)", 1),
        ("Derivative(y(x), x, x, x) - y(x)", 3),
        # a factor x^s: the conditions at x^6 (and x^7) still fix a6, a7
        ("x*Derivative(y(x), x, x) + x*y(x)", 2),
        ("x^2*Derivative(y(x), x, x) + x^2*y(x)", 2),
        ("x*Derivative(y(x), x) + x*y(x)", 1),
    ],
)
def test_taylor_series_leave_a_residual_of_the_truncation_order(equation, order):
    solution = solve(equation, "PowerSeries")
    assert series_residual_order(equation, solution) >= 8 - order
    # one free coefficient per order, no more
    free = {str(c) for c in to_sympy(solution[len(SERIES):]).free_symbols} - {"x"}
    assert free == {f"a{i}" for i in range(order)}, solution


@pytest.mark.parametrize("equation", [
    "4*x^2*Derivative(y(x), x, x) + 4*x*Derivative(y(x), x) + (4*x^2 - 1)*y(x)",
    "x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + (x^2 - 1/4)*y(x)",  # the same, divided by 4
])
def test_frobenius_series(equation):
    solution = solve(equation, "PowerSeries")
    assert "x^(" in solution
    s = to_sympy(solution[len(SERIES):])
    # the truncations of a0*sin(x)/sqrt(x) and b0*cos(x)/sqrt(x): roots 1/2 and
    # -1/2 are a whole number apart, and the condition at x^(1/2) holds alone
    want = (to_sympy("a0") * sympy.sin(X).series(X, 0, 8).removeO()
            + to_sympy("b0") * sympy.cos(X).series(X, 0, 8).removeO()) / sympy.sqrt(X)
    assert sympy.simplify(s - want) == 0
    # x^(-1/2) times the powers from x^8 on
    assert series_residual_order(equation, solution) >= sympy.Rational(15, 2)


@pytest.mark.parametrize(
    "equation, roots",
    [
        # indicial roots 1/2 and -1, and 1/2 and 0: a series for each
        ("2*x^2*Derivative(y(x), x, x) + 3*x*Derivative(y(x), x) - (1 + x)*y(x)", ("1/2", "-1")),
        ("2*x*Derivative(y(x), x, x) + Derivative(y(x), x) + y(x)", ("1/2", "0")),
        # a rational coefficient: the indicial equation r^2 - 1/9 scaled to 9*r^2 - 1
        ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + (x^2 - 1/9)*y(x)", ("1/3", "-1/3")),
        # a negative leading coefficient: -2*r^2 - r + 1, the same roots
        ("-2*x^2*Derivative(y(x), x, x) - 3*x*Derivative(y(x), x) + (1 + x)*y(x)", ("1/2", "-1")),
        # roots 8 and 10 apart: the log term starts past the smaller root's truncation
        ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + (x^2 - 16)*y(x)", ("4", "-4")),
        ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + (x^2 - 25)*y(x)", ("5", "-5")),
    ],
)
def test_frobenius_roots_apart_by_a_fraction_give_two_series(equation, roots):
    solution = solve(equation, "PowerSeries")
    s = to_sympy(solution[len(SERIES):])
    a0, b0 = sympy.Symbol("a0"), sympy.Symbol("b0")
    for free, gone, root in ((a0, b0, roots[0]), (b0, a0, roots[1])):
        part = s.subs({gone: 0, free: 1})
        # led by x^root, and each leaves only the truncation in the equation
        lead = min(t.as_coeff_exponent(X)[1] for t in sympy.Add.make_args(sympy.expand(part)))
        assert lead == sympy.Rational(root)
        residual = sympy.expand(sympy.powsimp(sympy.expand(to_sympy(equation).subs(YF(X), part).doit()), force=True))
        assert min(t.as_coeff_exponent(X)[1] for t in sympy.Add.make_args(residual)) >= lead + 7


@pytest.mark.parametrize(
    "equation, roots, logs",
    [
        # Bessel of order 0, 1, 2 (roots +-n), Laguerre-type (0, 0): y2 = c*y1*log(x) + x^r2*(...)
        ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + x^2*y(x)", (0, 0), True),
        ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + (x^2 - 1)*y(x)", (1, -1), True),
        ("-x^2*Derivative(y(x), x, x) - x*Derivative(y(x), x) - (x^2 - 1)*y(x)", (1, -1), True),
        ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + (x^2 - 4)*y(x)", (2, -2), True),
        ("x*Derivative(y(x), x, x) + (1 - x)*Derivative(y(x), x) + 2*y(x)", (0, 0), True),
        ("x*Derivative(y(x), x, x) + Derivative(y(x), x) + y(x)", (0, 0), True),
        # roots 1 and 0 whose condition at x^1 holds alone: no log (y = a0*x + b0*(1 + ...))
        ("x^2*Derivative(y(x), x, x) - x*(x + 2)*Derivative(y(x), x) + (x + 2)*y(x)", (2, 1), False),
    ],
)
def test_frobenius_roots_a_whole_number_apart(equation, roots, logs):
    solution = solve(equation, "PowerSeries")
    s = to_sympy(solution[len(SERIES):])
    assert ("log(x)" in solution) == logs, solution
    a0, b0 = sympy.Symbol("a0"), sympy.Symbol("b0")
    for free, gone, root in ((a0, b0, roots[0]), (b0, a0, roots[1])):
        part = s.subs({gone: 0, free: 1})
        lead = min(t.as_coeff_exponent(X)[1] for t in sympy.Add.make_args(sympy.expand(part.subs(sympy.log(X), 1))))
        assert lead == root
        # the truncation alone is left: no power of x below lead + 7, with or without log(x)
        residual = sympy.expand(to_sympy(equation).subs(YF(X), part).doit()).subs(sympy.log(X), sympy.Symbol("L"))
        for t in sympy.Add.make_args(residual) if residual != 0 else []:
            assert t.as_coeff_exponent(X)[1] >= lead + 6, (equation, t)


@pytest.mark.parametrize(
    "equation",
    [
        "x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + y(x)",  # indicial r^2 + 1
        "x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - 2*y(x)",  # r^2 - 2
        "x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x) - 1",  # not homogeneous
        # a coefficient that is unknown, not analytic at 0, or an integral
        "Derivative(y(x), x) - f(x)*y(x)",
        "Derivative(y(x), x) - Ei(x)*y(x)",
        "Derivative(y(x), x) - y(x) - Integral(y(x), x)",
        "Derivative(y(x), x) - log(x)*y(x)",
    ],
)
def test_series_declines(equation):
    assert solve(equation, "PowerSeries") == "unsolved"


@pytest.mark.parametrize(
    "equation, letters",
    [
        # parameters spelled like the unknowns: the unknowns take other letters
        ("Derivative(y(x), x, x) + a1*y(x)", "cd"),
        ("Derivative(y(x), x, x) + a12*x*y(x)", "cd"),
        ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + (b3*x^2 - 1/9)*y(x)", "cd"),
        ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + (a1*x^2 + d2*x - 1/9)*y(x)", "pq"),
        ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + (XR*x^2 - 1)*y(x)", "ab"),
        ("Derivative(y(x), x, x) + r*x*Derivative(y(x), x) + y(x)", "ab"),
    ],
)
def test_parameters_named_like_the_unknowns(equation, letters):
    solution = solve(equation, "PowerSeries")
    assert solution.startswith(SERIES), solution
    params = {"a1", "a12", "b3", "d2", "XR", "r"}
    names = {f"{c}{i}": sympy.Symbol(f"{c}{i}") for c in letters for i in range(8)}
    names.update({p: sympy.Symbol(p) for p in params})
    s = sympy.sympify(solution[len(SERIES):].replace("^", "**"), locals=dict(NAMES, **names))
    free = {str(c) for c in s.free_symbols} - {"x"} - params
    assert free and all(c[0] in letters for c in free), solution
    equation_s = sympy.sympify(equation.replace("^", "**"), locals=dict(NAMES, **names))
    lead = min(t.as_coeff_exponent(X)[1] for t in sympy.Add.make_args(sympy.expand(s.subs(sympy.log(X), 1))))
    residual = sympy.expand(equation_s.subs(YF(X), s).doit()).subs(sympy.log(X), sympy.Symbol("L"))
    for t in sympy.Add.make_args(residual) if residual != 0 else []:
        assert t.as_coeff_exponent(X)[1] >= lead + 5, (equation, t)


def test_repeated_root_has_the_x_partner():
    solution = solve("a^2*y(x) - 2*a*Derivative(y(x), x) + Derivative(y(x), x, x)")
    assert solution == "y = (C1*(exp(a*x))) + (C2*x*(exp(a*x)))"


def test_deep_equations_neither_recurse_nor_blow_up():
    inner = "x"
    for _ in range(900):
        inner = f"sin({inner})"
    # each derivative of sin(sin(...)) multiplies its size: the Taylor stage
    # stops, and Frobenius takes no x-dependent factor for a constant
    assert solve(f"Derivative(y(x), x, x) + {inner}*y(x)", "PowerSeries") == "unsolved"
    for hint in ("LinearConstantCoeff", "CauchyEuler", "ReductionOfOrder"):
        answer = solve(f"Derivative(y(x), x, x) + y(x) - {inner}", hint)
        assert answer == "unsolved" or "Integral(" in answer, answer


@pytest.mark.parametrize("hint", ["PowerSeries", None])
def test_series_decline_within_their_budget(hint):
    # y a sum of nine terms in (x^3 + y^3)^6 multiplies out past any store:
    # the Taylor stage declines before, and no MemoryError reaches the caller
    equation = "exp(x + y(x))*(x^3 + y(x)^3)^6 + exp(x - y(x))*(x^2 + y(x)^2)^7*Derivative(y(x), x)"
    assert solve(equation, hint) == "unsolved"


@pytest.mark.parametrize(
    "equation, shape",
    [
        # divided through by 2 or 3: complex roots still give cos and sin, not exp of sqrt(-23/4)
        ("Derivative(y(x), x, x) - 3*Derivative(y(x), x)/2 + 2*y(x)", "cos("),
        ("Derivative(y(x), x, x) + 2*Derivative(y(x), x)/3 + y(x)/3", "sin("),
        ("Derivative(y(x), x, x) - Derivative(y(x), x)/2 - 1", "exp(x*(2^-1))"),
        # Cauchy-Euler divided by its leading coefficient, also of order 3
        ("Derivative(y(x), x, x) + y(x)/(4*x^2)", "log(x)"),
        ("Derivative(y(x), x, x, x) - 6*y(x)/x^3", "x^3"),
        # the forcing's denominator alone leaves the equation as it is
        ("Derivative(y(x), x, x) - 2*Derivative(y(x), x) + y(x) - exp(x)/x", "log(x)"),
        # a factor over the whole equation, and the one its terms in y share
        # beside a forcing term it does not divide: constant coefficients again
        ("(5*y(x)*exp(x) + 2*exp(x)*Derivative(y(x), x) + exp(x)*Derivative(y(x), x, x) - 4*cos(2*x))*exp(-x)",
         "x*(exp(-1*x))*(sin(2*x))"),
        ("-(9*x + 9*y(x)*exp(3*x) - exp(3*x)*Derivative(y(x), x, x))*exp(-3*x)", "(C1*(exp(3*x)))"),
        ("(2*y(x)*exp(x) + 2*y(x) + 3*exp(x)*Derivative(y(x), x) + exp(x)*Derivative(y(x), x, x)"
         " + 3*Derivative(y(x), x) + Derivative(y(x), x, x) - 1)/(exp(x) + 1)", "(C2*(exp(-2*x)))"),
        # exp(-x) in every term: 3*y'' + 2*y' + y, its real basis (not y'' + 2*y'/3 + y/3)
        ("y(x)*exp(-x) + 2*exp(-x)*Derivative(y(x), x) + 3*exp(-x)*Derivative(y(x), x, x)", "cos("),
        # ... or Cauchy-Euler once x^4 goes
        ("(x^6*Derivative(y(x), x, x) + 9*x^5*Derivative(y(x), x) + 16*x^4*y(x) - 1)/x^4", "((log(x))^2)"),
    ],
)
def test_coefficients_over_a_denominator_are_cleared(equation, shape):
    text = solve(equation)
    assert shape in text and "Integral" not in text, text
    assert_solves(equation, text)
