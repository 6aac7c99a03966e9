"""First-course integrands that earlier stages left unevaluated: each answer
is differentiated back and compared with the integrand in complex arithmetic
at points on both sides of every branch point, so a form right on one
interval only fails."""
import pytest

import zelk

sympy = pytest.importorskip("sympy")
E = zelk.Expression
X = sympy.Symbol("x")
# Negative and positive, inside and outside (-1, 1), away from the poles.
POINTS = [sympy.Rational(p) for p in ("-37/10", "-9/7", "-3/10", "2/5", "11/9", "31/10")]


def value(text, at):
    expr = sympy.sympify(str(text).replace("^", "**"), locals={"x": X, "E": sympy.E, "I": sympy.I})
    return complex(expr.subs(X, at).evalf(30))


def assert_antiderivative(integrand, result, points=POINTS):
    text = str(result)
    assert "Integral" not in text, (integrand, text)
    d = result.diff("x")
    for at in points:
        want = value(integrand, at)
        assert value(d, at) == pytest.approx(want, rel=1e-12, abs=1e-12), (integrand, text, at)


@pytest.mark.parametrize(
    "integrand",
    [
        # A coefficient wildcard takes a bare x: the table's e^(bx) sin(ax) family.
        "exp(x)*sin(x)",
        "exp(x)*cos(x)",
        "exp(2*x)*sin(x)",
        "exp(x)*cos(3*x)",
        "exp(-x)*sin(x)",
    ],
)
def test_exponential_times_sine_or_cosine(integrand):
    assert_antiderivative(integrand, E(integrand).integrate("x"))


@pytest.mark.parametrize(
    "integrand",
    [
        # The resultant does not split over Q: real partial fractions.
        "1/(x^4 + 1)",
        "1/(x^4 - 1)",
        "x/(x^4 + 1)",
        "x^2/(x^4 + 1)",
        "1/(x^6 + 1)",
        "(x^2 + 1)/(x^4 + x^2 + 1)",
        "x^3/(x^4 + x^2 + 1)",
        "(x^3 + 2*x + 5)/((x^2 + 3)*(x^4 + 1))",
        # A Hermite part kept beside the partial fractions.
        "1/((x^4 + 1)*(x - 2)^2)",
    ],
)
def test_rational_functions_without_a_split_resultant(integrand):
    assert_antiderivative(integrand, E(integrand).integrate("x"))
