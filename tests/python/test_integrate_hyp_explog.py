"""Hyperbolic denominators, powers and substitutions of log x and exp, and
exponentials of inverse functions through Expression.integrate: every
answer is free of Integral and differentiates back to its integrand (SymPy
evaluates both at points inside the real domain)."""
import pytest

import zelk

sympy = pytest.importorskip("sympy")
from antiderivative import assert_differentiates_back  # noqa: E402

E = zelk.Expression
X = sympy.Symbol("x")


def value(text, at):
    expr = sympy.sympify(text.replace("^", "**"), locals={"x": X, "i": sympy.I, "E": sympy.E})
    return complex(expr.subs(X, at).evalf(30))


POSITIVE = (0.3, 0.7, 1.9)
ABOVE_ONE = (1.3, 2.2, 3.5)
INSIDE = (-0.6, 0.2, 0.7)


@pytest.mark.parametrize(
    "integrand, points",
    [
        ("1/(2 + sinh(x))", POSITIVE),
        ("3/(2 + sinh(2*x + 1))", POSITIVE),
        ("1/(5 + 3*cosh(x))", POSITIVE),
        ("sinh(2)/(3 + cosh(x))", POSITIVE),
        ("1/(3 + 2*cosh(x/2))", POSITIVE),
        ("log(x)^3/x", POSITIVE),
        ("1/(x*log(x))", ABOVE_ONE),
        ("cos(log(x))/x", POSITIVE),
        ("log(3*(2*x + 1)^2)", POSITIVE),
        ("log((x + 2)^3)", POSITIVE),
        ("1/(exp(x/2) + exp(x/3))", POSITIVE),
        ("exp(2*x)*exp(3*x)", POSITIVE),
        ("sinh(x)*exp(x)", POSITIVE),
        ("exp(x)/(exp(2*x) + 1)", POSITIVE),
        ("exp(2*atanh(x))", INSIDE),
        ("exp(3*asinh(2*x + 1))", POSITIVE),
        ("exp(2*i*atan(x))", INSIDE),
        # x = exp(t) where x stands only in log(x) and powers of x.
        ("sin(log(x))", POSITIVE),
        ("x^2*cos(3*log(x))", POSITIVE),
        ("x^(1/3)*log(x)^2", POSITIVE),
        # A polynomial times an even power of tanh or coth.
        ("x*tanh(x)^2", INSIDE),
        ("(x + 1)*coth(2*x)^2", POSITIVE),
        # Hyperbolic calls in exponentials when every stage declines.
        ("sinh(x)*sin(x)", INSIDE),
        ("sinh(2*x)*cosh(3*x)", INSIDE),
        ("cosh(x)*cos(2*x + 1)", INSIDE),
    ],
)
def test_differentiates_back_to_the_integrand(integrand, points):
    result = E(integrand).integrate("x")
    assert_differentiates_back(result, integrand, points, value)


# A symbolic 1/(a + b*cosh(x)) answer must hold for every sign of a + b and
# a - b: its two square roots, of a^2 - b^2 and of (a + b)/(a - b), must
# agree in sign (at b = 7/3 it differentiated back to minus the integrand).
@pytest.mark.parametrize("integrand", ["1/(1 + b*cosh(x))", "1/(a + b*cosh(x))", "1/(a - b*cosh(2*x + 1))"])
def test_cosh_denominator_for_every_sign_of_its_parameters(integrand):
    answer = sympy.sympify(str(E(integrand).integrate("x")).replace("^", "**"))
    f = sympy.sympify(integrand.replace("^", "**"))
    a, b = sympy.symbols("a b")
    slope = sympy.diff(answer, X)
    for av, bv in [(1, sympy.Rational(7, 3)), (1, sympy.Rational(-5, 2)), (sympy.Rational(-5, 2), sympy.Rational(2, 3)),
                   (sympy.Rational(3, 4), sympy.Rational(1, 3)), (sympy.Rational(-2, 3), sympy.Rational(-7, 3))]:
        at = {a: av, b: bv}
        for x0 in (-1.7, 0.4, 2.3):
            want = complex(f.subs(at).subs(X, x0).evalf(30))
            got = complex(slope.subs(at).subs(X, x0).evalf(30))
            assert abs(got - want) < 1e-9 * (1 + abs(want)), (integrand, av, bv, x0, answer)


@pytest.mark.parametrize(
    "integrand, expected",
    [
        ("log(x)^3/x", "log(x)^4/4"),
        ("1/(x*log(x))", "log(log(x))"),
    ],
)
def test_closed_forms(integrand, expected):
    result = str(E(integrand).integrate("x"))
    for at in ABOVE_ONE:
        assert value(result, at) == pytest.approx(value(expected, at), rel=1e-12)


@pytest.mark.parametrize(
    "integrand",
    [
        "log(x)^9/x",
        "exp(9*x)*exp(x)*x^(1/2)",
        # The 1/x inside a call is no dt = dx/x for t = log(x).
        "exp(1/x)*log(x)",
        "log(x)*acot(x)",
        "atan(2/x)*log(x)",
    ],
)
def test_unsolved_stay_or_are_right(integrand):
    # Outside the stages' bounds: either left unevaluated or still exact.
    result = E(integrand).integrate("x")
    if "Integral" in str(result):
        return
    assert_differentiates_back(result, integrand, POSITIVE, value)


@pytest.mark.parametrize("n", ["n", "-n", "1/2"])
def test_power_of_x_times_log_with_a_symbolic_exponent(n):
    result = str(E(f"x^({n})*log(x)").integrate("x"))
    assert "Integral" not in result, result
    derivative = sympy.diff(sympy.sympify(result.replace("^", "**")), X)
    want = sympy.sympify(f"x**({n})*log(x)")
    for at in POSITIVE:
        point = {X: at, sympy.Symbol("n"): sympy.Rational(43, 100)}
        assert complex(derivative.subs(point).evalf(30)) == pytest.approx(complex(want.subs(point).evalf(30)))
