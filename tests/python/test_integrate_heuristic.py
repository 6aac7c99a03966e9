"""Expression.integrate_heuristic: by parts, the square-root patterns, the
half-angle and Euler substitutions. Answers differentiate back to the
integrand (checked by SymPy at exact points); what no method takes stays
the unevaluated Integral."""
import pytest

import zelk

sympy = pytest.importorskip("sympy")
E = zelk.Expression
X, Y = sympy.symbols("x y")


def value(expr, at):
    text = str(expr).replace("^", "**")
    return complex(sympy.sympify(text, locals={"x": X, "y": Y}).subs({X: sympy.Rational(at), Y: sympy.Rational(2, 5)}).evalf(30))


def assert_antiderivative(text, result, points):
    assert "Integral" not in str(result), (text, str(result))
    d = result.diff("x")
    for at in points:
        want = value(E(text), at)
        assert abs(value(d, at) - want) <= 1e-12 * max(1.0, abs(want)), (text, str(result), at)


@pytest.mark.parametrize(
    "text, shape, points",
    [
        ("x*exp(x)", "x*exp(x) - exp(x)", ("3/10", "17/10")),
        ("3*x*cos(x)", "3*(x*sin(x) + cos(x))", ("3/10", "17/10")),
        ("x*log(x)", None, ("3/10", "17/10")),
        ("x^3*exp(2*x)", None, ("3/10", "17/10")),
        ("(4 - x^2)^(-1/2)", "asin(x/2)", ("3/10", "17/10")),
        ("(x^2 + y^2)^(-1/2)", "asinh(x/y)", ("3/10", "17/10")),
        ("(x^2 - y^2)^(-1/2)", "acosh(x/y)", ("7/10", "17/10")),
        ("(x^2 + 9)^(1/2)", None, ("3/10", "17/10")),
        ("sin(x)/(2 + cos(x))", None, ("3/10", "17/10")),
        ("1/(5 + 3*cos(x))", None, ("3/10", "17/10")),
        ("1/sqrt(x^2 + 2)", None, ("3/10", "17/10")),
        ("x/sqrt(x^2 + 2*x + 5)", None, ("3/10", "17/10")),
    ],
)
def test_integrate_heuristic_differentiates_back(text, shape, points):
    r = E(text).integrate_heuristic("x")
    assert_antiderivative(text, r, points)
    if shape is not None:
        assert r == E(shape), str(r)


@pytest.mark.parametrize(
    "text",
    ["(x^2 - 9)^(-1/2)", "sqrt(2 - x^2)^-1", "sqrt(y*x^2 + 1)", "(1152921504606846977 - x^2)^(-1/2)", "tan(x)", "exp(x^2)"],
)
def test_integrate_heuristic_declines_to_the_integral(text):
    assert E(text).integrate_heuristic("x") == E(f"Integral({text}, x)")


def test_full_integration_reaches_the_heuristic_stage():
    # The earlier stages leave these to the heuristic one.
    for text, points in [("sin(x)/(2 + cos(x))", ("3/10", "17/10")), ("x*atan(x)", ("3/10", "17/10"))]:
        assert_antiderivative(text, E(text).integrate("x"), points)
