"""Inverse trigonometric and hyperbolic integrands through
Expression.integrate: each antiderivative is differentiated back and
compared with the integrand at points inside its real domain."""
import pytest

import zelk

pytest.importorskip("sympy")
from test_integrate_rules import value  # noqa: E402  (printed form at x = at, through SymPy)
from antiderivative import assert_differentiates_back  # noqa: E402

E = zelk.Expression

INSIDE = (-0.45, 0.3, 0.7)  # |x| < 1
ABOVE_ONE = (1.2, 1.9, 3.5)  # x > 1


@pytest.mark.parametrize(
    "integrand, points",
    [
        ("asin(x)", INSIDE),
        ("atan(2*x + 1)", INSIDE),
        ("3*acosh(x)", ABOVE_ONE),
        ("asin(x)^2/sqrt(1 - x^2)", INSIDE),
        ("asin(x)^2*(1 - x^2)^(-1/2)", INSIDE),
        ("acos(x)/sqrt(1 - x^2)", INSIDE),
        ("atan(x)/(1 + x^2)", INSIDE),
        ("asin(x)/sqrt(4 - 4*x^2)", INSIDE),
        ("sqrt(asin(x))/sqrt(1 - x^2)", (0.2, 0.5, 0.8)),
        ("asin(x + 1)/sqrt(-x^2 - 2*x)", (-1.7, -1.1, -0.3)),
        ("log(exp(2*x))", INSIDE),
        ("asinh(x)^2", INSIDE),
        ("x*asinh(x)", INSIDE),
        ("acosh(x)*sqrt(x^2 - 1)", ABOVE_ONE),
        ("x*atan(tan(x))", (0.2, 0.5, 1.1)),
        ("3*atan(2*x + 1)", INSIDE),
        ("asinh(x)^4", INSIDE),
        ("x^4*acosh(x)", ABOVE_ONE),
        ("asin(2*x - 1)^6/sqrt(1 - (2*x - 1)^2)", (0.1, 0.4, 0.8)),
        ("atanh(x/3)", INSIDE),
    ],
)
def test_differentiates_back_to_the_integrand(integrand, points):
    result = E(integrand).integrate("x")
    assert_differentiates_back(result, integrand, points, value)


@pytest.mark.parametrize(
    "integrand, expected",
    [
        ("asin(x)", "x*asin(x) + sqrt(1 - x^2)"),
        ("atan(x)/(1 + x^2)", "atan(x)^2/2"),
        ("acos(x)/sqrt(1 - x^2)", "-acos(x)^2/2"),
        ("asin(x)^2/sqrt(1 - x^2)", "asin(x)^3/3"),
        ("asin(x)/sqrt(4 - 4*x^2)", "asin(x)^2/4"),
        ("sqrt(asin(x))/sqrt(1 - x^2)", "2*asin(x)^(3/2)/3"),
        ("asin(x + 1)/sqrt(-x^2 - 2*x)", "asin(x + 1)^2/2"),
        ("log(exp(2*x))", "x^2"),
    ],
)
def test_closed_forms_carry_no_stray_constant(integrand, expected):
    # These antiderivatives exactly, not up to a constant: equal values.
    result = str(E(integrand).integrate("x"))
    at = 0.35 if "x + 1" not in integrand else -0.4
    assert value(result, at) == pytest.approx(value(expected, at), rel=1e-12)



# acot(u) jumps where u crosses 0, its integral does not: the answer's change
# across x0 must be the integrand's integral, taken on each side of x0.
@pytest.mark.parametrize("integrand, x0", [("acot(x - 2)", 2), ("x*acot(x)", 0), ("acot(2*x + 1)", -0.5),
                                           ("x*acot(x - 1)", 1), ("acot(1 - x)", 1), ("acot(x/3 - 1)", 3)])
def test_answers_are_continuous_where_acot_jumps(integrand, x0):
    import mpmath
    import sympy

    x = sympy.Symbol("x")
    answer = str(E(integrand).integrate("x"))
    f = sympy.lambdify(x, sympy.sympify(integrand), "mpmath")
    a, b = x0 - 0.3, x0 + 0.4
    area = mpmath.quad(f, [a, x0]) + mpmath.quad(f, [x0, b])
    assert value(answer, b).real - value(answer, a).real == pytest.approx(float(area), abs=1e-9), answer
