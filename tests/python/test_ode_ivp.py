import pytest

import zelk

sympy = pytest.importorskip("sympy")

E = zelk.Expression
X = sympy.Symbol("x")
YF = sympy.Function("y")

DOC = (
    "Solve a first- or second-order linear IVP at 0: by the Laplace\n"
    "transform, else from the general solution with its constants fitted.\n\n"
    "- `y0`: value `y(0)` as a string expression (e.g. `\"1\"`).\n"
    "- `y1`: value `y'(0)` (required for second-order problems).\n\n"
    "Returns an explicit solution string with no free constants."
)

# (equation, y0, y1) with an explicit answer; checked against the equation
# and the initial values under SymPy, and against SymPy's own solution.
SOLVED = [
    ("Derivative(y(x), x, x) + y(x)", "0", "1"),
    ("Derivative(y(x), x, x) + y(x)", "1", None),
    ("2*Derivative(y(x), x, x) + 2*y(x)", "1", None),
    ("Derivative(y(x), x) - 2*y(x)", "3", None),
    ("Derivative(y(x), x, x) + 3*Derivative(y(x), x) + 2*y(x)", "1", "0"),
    ("Derivative(y(x), x, x) + 4*y(x)", "1", "2"),
    ("Derivative(y(x), x, x) - y(x)", "2", "0"),
    ("Derivative(y(x), x, x) + 2*Derivative(y(x), x) + y(x)", "1", "1"),
    ("Derivative(y(x), x, x) + 2*Derivative(y(x), x) + 5*y(x)", "1", "1"),
    ("Derivative(y(x), x, x) + y(x) - 1", "0", "0"),
    ("Derivative(y(x), x) - y(x) - 1", "0", None),
    ("Derivative(y(x), x) - y(x) - exp(2*x)", "0", None),
    ("Derivative(y(x), x, x) - Derivative(y(x), x) - 2*exp(2*x)", "0", "0"),
    ("Derivative(y(x), x) + y(x) - exp(-x)*cos(x)", "0", None),
    ("Derivative(y(x), x) - 1", "0", None),
    # outside the transform: the general answer with its constants fitted
    ("2*Derivative(y(x), x) + y(x)", "1", None),
    ("Derivative(y(x), x) - y(x)", "k", None),
    ("Derivative(y(x), x) - y(x)", "1/2", None),
    # undefined at 0 only as written: the coefficients settle there
    ("x*Derivative(y(x), x) + x*y(x)", "1", None),
    ("Derivative(y(x), x) - (x^2 + x)/x", "0", None),
    ("Derivative(y(x), x) + y(x) - x^2/x", "1", None),
    ("Derivative(y(x), x) - x*y(x)", "1", None),
    ("Derivative(y(x), x, x) + y(x) - sin(x)", "0", "0"),  # resonance: Y = 1/(s^2 + 1)^2
    ("Derivative(y(x), x, x) + 4*y(x) - cos(2*x)", "0", "0"),
    ("Derivative(y(x), x, x) + y(x) - x^3", "0", "0"),
    # Si(0) = Shi(0) = 0 in the fit
    ("Derivative(y(x), x) - sin(x)/x", "1", None),
    ("Derivative(y(x), x) - sinh(x)/x", "2", None),
    ("Derivative(y(x), x, x) - sin(x)/x", "0", "1"),
    # Si in the equation: defined at 0, its value there read numerically
    ("Derivative(y(x), x) - Si(x)", "1", None),
]


def to_sympy(text):
    return sympy.sympify(text.replace("^", "**"), locals={"y": YF, "x": X})


@pytest.mark.parametrize("eq,y0,y1", SOLVED)
def test_explicit_answers_satisfy_the_problem(eq, y0, y1):
    got = zelk.dsolve_ivp(E(eq), "y", "x", y0, y1)
    assert got.startswith("y = "), got
    y = to_sympy(got[4:])
    residual = to_sympy(eq).subs(YF(X), y).doit()
    assert sympy.simplify(residual) == 0
    assert sympy.simplify(y.subs(X, 0) - sympy.sympify(y0)) == 0
    ics = {YF(0): sympy.sympify(y0)}
    if "x, x" in eq:
        assert sympy.simplify(sympy.diff(y, X).subs(X, 0) - sympy.sympify(y1 or "0")) == 0
        ics[YF(X).diff(X).subs(X, 0)] = sympy.sympify(y1 or "0")
    want = sympy.dsolve(to_sympy(eq), YF(X), ics=ics).rhs
    assert sympy.simplify(y - want) == 0


@pytest.mark.parametrize(
    "eq,y0,y1,want",
    [
        ("Derivative(y(x), x, x) + y(x)", "0", "1", "y = sin(x)"),
        ("Derivative(y(x), x, x) + y(x)", "1", None, "y = cos(x)"),
        ("2*Derivative(y(x), x, x) + 2*y(x)", "1", None, "y = cos(x)"),
        ("Derivative(y(x), x) - 2*y(x)", "3", None, "y = 3*(exp(2*x))"),
        # An identically zero solution is an answer too.
        ("Derivative(y(x), x, x) + y(x)", "0", "0", "y = 0"),
        # Si(0) and Shi(0) folded in the printed answer too
        ("Derivative(y(x), x) - sin(2*x)/x", "1", None, "y = 1 + (Si(2*x))"),
        ("Derivative(y(x), x) - sinh(3*x)/x", "0", None, "y = Shi(3*x)"),
    ],
)
def test_exact_texts(eq, y0, y1, want):
    assert zelk.dsolve_ivp(E(eq), "y", "x", y0, y1) == want


@pytest.mark.parametrize(
    "eq,y0,y1",
    [
        ("Derivative(y(x), x, x, x) + y(x)", "1", "0"),
        ("Derivative(y(x), x)*y(x)", "1", None),
        # the general answer keeps an integral of exp(-x)*log(x)
        ("Derivative(y(x), x) - y(x) - log(x)", "1", None),
        # log(x) is not finite at 0: no constant fits y(0)
        ("x*Derivative(y(x), x) - y(x) - x*log(x)", "1", None),
        # 0 lies outside the equation's domain: no one-sided limit is fitted
        ("Derivative(y(x), x, x) - log(x)", "0", "0"),
        ("x*Derivative(y(x), x, x) + Derivative(y(x), x)", "1", "0"),
        ("Derivative(y(x), x) + y(x)/x", "1", None),
        # Ei(0) and Ci(0) have no value: no constant is fitted to them
        ("Derivative(y(x), x) - exp(x)/x", "1", None),
        ("x*Derivative(y(x), x) - cos(x)", "1", None),
        # Overflowing coefficients leave the problem open instead of wrapping.
        ("Derivative(y(x), x, x) + 9000000000000000000*Derivative(y(x), x) + y(x)", "1", "0"),
    ],
)
def test_unsolved(eq, y0, y1):
    assert zelk.dsolve_ivp(E(eq), "y", "x", y0, y1) == "unsolved"


def test_arguments_and_errors():
    eq = E("Derivative(y(x), x) - 2*y(x)")
    assert zelk.dsolve_ivp(equation=eq, func="y", var="x", y0="3", y1=None) == "y = 3*(exp(2*x))"
    assert zelk.dsolve_ivp.__doc__ == DOC
    # y1 is parsed even for a first-order equation; the message is the parser's own.
    for bad in ["1+", "$"]:
        with pytest.raises(ValueError) as built:
            E(bad)
        with pytest.raises(ValueError) as err:
            zelk.dsolve_ivp(eq, "y", "x", bad)
        assert str(err.value) == str(built.value)
        assert str(err.value).startswith("parse error: ")
        with pytest.raises(ValueError):
            zelk.dsolve_ivp(eq, "y", "x", "1", bad)
    for args in [("Derivative(y(x), x)", "y", "x", "1"), (eq, 1, "x", "1"), (eq, "y", "x", 1), (eq, "y", "x", "1", 2)]:
        with pytest.raises(TypeError):
            zelk.dsolve_ivp(*args)


def test_repeated_calls_leave_the_equation_alone():
    eq = E("Derivative(y(x), x, x) + y(x) - 1")
    first = zelk.dsolve_ivp(eq, "y", "x", "0", "0")
    for _ in range(50):
        assert zelk.dsolve_ivp(eq, "y", "x", "0", "0") == first
    assert str(eq) == str(E("Derivative(y(x), x, x) + y(x) - 1"))


def test_deep_forcing_is_walked_without_recursion():
    for f in ["sin", "exp"]:
        deep = f + "(" + "sin(" * 980 + "x" + ")" * 981
        eq = E("Derivative(y(x), x, x) - y(x) - " + deep)
        assert zelk.dsolve_ivp(eq, "y", "x", "1", "0") == "unsolved"
