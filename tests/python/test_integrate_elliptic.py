"""Elliptic antiderivatives through Expression.integrate: EllipticF and
EllipticE (amplitude, parameter m) are read as SymPy's elliptic_f and
elliptic_e, each result is differentiated back by SymPy and compared with
the integrand at points where the radicands are positive."""
import pytest

import zelk

sympy = pytest.importorskip("sympy")

E = zelk.Expression
X = sympy.Symbol("x")
K = sympy.Symbol("k")
NAMES = {"x": X, "k": K, "pi": sympy.pi, "EllipticF": sympy.elliptic_f, "EllipticE": sympy.elliptic_e}


def parse(text):
    return sympy.sympify(text.replace("^", "**"), locals=NAMES)


def at(expr, point):
    return complex(expr.subs({X: point, K: sympy.Rational(3, 10)}).evalf(30))


def check(integrand, points):
    result = str(E(integrand).integrate("x"))
    assert "Integral" not in result and "Elliptic" in result, result
    derivative = sympy.diff(parse(result), X)
    f = parse(integrand)
    for point in points:
        want = at(f, point)
        assert abs(at(derivative, point) - want) <= 1e-9 * (1 + abs(want)), (integrand, result, point)
    return result


@pytest.mark.parametrize(
    "integrand",
    [
        "1/sqrt((1 - x^2)*(1 - 2*x^2))",
        "x^2/sqrt((1 - x^2)*(1 - 2*x^2))",
        "((1 - x^2)*(1 - 2*x^2))^(-3/2)",
        "1/sqrt((1 - x^2)*(1 - k*x^2))",
        "1/sqrt(4*(1 - x^2)*(1 - k*x^2))",
        "(3 + x + x^2 - 2*x^3)*((1 - x^2)*(1 - 2*x^2))^(-3/2)",
        "(x^3 - 2*x^2 + 5)/sqrt((1 - x^2)*(1 - k*x^2))^3",
        "(1 + x^2)*sqrt((1 - x^2)/(1 - 3*x^2))/(1 - x^2)",
        "x^2*((1 - x^2)*(3 - 5*x^2))^(-3/2)",
        "(2 - 2*x^2)^(-1/2)*(1 - k*x^2)^(-3/2)",
        "sqrt((1 - x^2)*(1 - 2*x^2))",
        "x^4/sqrt((1 - x^2)*(1 - k*x^2))",
    ],
)
def test_algebraic_integrands(integrand):
    check(integrand, (0.15, 0.3, 0.45))


@pytest.mark.parametrize(
    "integrand, outer",
    [
        ("1/sqrt((1 - x^2)*(4 - x^2))", (2.3, -2.7)),
        ("sqrt((1 - x^2)*(4 - x^2))", (2.3, -3.1)),
        ("x^2/sqrt((1 - x^2)*(9 - x^2))", (3.5, -4.2)),
        ("1/sqrt((1 - x^2)*(1 - 2*x^2))", (1.3, -2.0)),
        # no branch point at 1: x = t/2 (t/2) first
        ("1/sqrt((4 - x^2)*(1 - 4*x^2))", (2.3, -2.7)),
        ("sqrt((4 - x^2)*(9 - x^2))", (3.2, -4.0)),
    ],
)
def test_roots_real_beyond_both_branch_points(integrand, outer):
    # With m > 0 the root is real for |x| > max(1, m^(-1/2)) too: right there
    # (up to a complex constant) as well as inside.
    check(integrand, (0.2, -0.4) + outer)


@pytest.mark.parametrize(
    "integrand, outer",
    [
        ("sqrt(2 - x^2)/sqrt(1 - x^2)", (2.4, -2.6)),
        ("sqrt(1 - 3*x^2)/sqrt(1 - x^2)", (1.2, -1.5)),
        ("1/(sqrt(1 - x^2)*sqrt(4 - x^2))", (2.3, -2.7)),
        ("sqrt((1 - x^2)/(4 - x^2))", (2.3, -2.7)),
    ],
)
def test_separate_roots_beyond_both_branch_points(integrand, outer):
    # sqrt(A)/sqrt(B) is not sqrt(A*B)/B where A and B are both negative.
    check(integrand, (0.3, -0.5) + outer)


@pytest.mark.parametrize(
    "integrand",
    ["sqrt(2 + cos(x))", "1/sqrt(2 + sin(x))", "(2 + cos(x))^(3/2)", "5*(2 + cos(2*x + 1))^(-3/2)",
     "(3 - cos(x)^2)^(-3/2)", "sqrt(3 - cos(2*x))^5"],
)
def test_roots_real_everywhere_give_continuous_answers(integrand):
    # F(b) - F(a) over several periods equals the definite integral: no
    # fall back at the ends of each period of the amplitude.
    mpmath = pytest.importorskip("mpmath")
    F = sympy.lambdify(X, parse(check(integrand, (0.1, 0.25))), "mpmath")
    f = sympy.lambdify(X, parse(integrand), "mpmath")
    a, b = -1.2, 9.1
    want = mpmath.quad(f, mpmath.linspace(a, b, 12))
    got = F(b) - F(a)
    assert abs(complex(got) - complex(want)) <= 1e-9 * (1 + abs(want)), (integrand, got, want)


@pytest.mark.parametrize(
    "integrand, interval",
    [
        # real only around multiples of pi, where the sign of cos(x) stays
        ("1/sqrt(1 - 3*sin(x)^2)", (-0.5, 0.5)),
        ("1/sqrt(1 - 3*sin(x)^2)", (2.7, 3.6)),
        ("sqrt(2 - 3*sin(2*x)^2)", (-0.4, 0.4)),
        ("1/sqrt(1 - 3*cos(x)^2)", (1.1, 2.0)),
        # a symbol (k = 3/10): real everywhere, across the zeros of sin and cos
        ("1/sqrt(1 - k*cos(x)^2)", (-2.0, 4.0)),
        ("1/sqrt(2 - k*sin(x)^2)", (-2.0, 4.0)),
        ("sqrt(1 + k*cos(x))", (-4.0, 4.0)),
    ],
)
def test_answers_continuous_across_each_real_interval(integrand, interval):
    mpmath = pytest.importorskip("mpmath")
    values = {K: sympy.Rational(3, 10)}
    F = sympy.lambdify(X, parse(check(integrand, (0.1, 0.25))).subs(values), "mpmath")
    f = sympy.lambdify(X, parse(integrand).subs(values), "mpmath")
    a, b = interval
    want = mpmath.quad(f, mpmath.linspace(a, b, 8))
    got = complex(F(b) - F(a))
    assert abs(got - complex(want)) <= 1e-9 * (1 + abs(want)), (integrand, got, want)


@pytest.mark.parametrize(
    "integrand",
    [
        "1/sqrt(1 - k*cos(x)^2)",
        "1/sqrt(2 + cos(x))",
        "sqrt(1 - k*cos(3*x)^2)",
        "(2 + cos(2*x + 1))^(-3/2)",
        "7*(3 - cos(x)^2)^(-3/2)",
        "(5 - 4*cos(x))^(-3/2)",
        "sqrt(5 - 4*cos(x))",
    ],
)
def test_powers_of_cosine_polynomials(integrand):
    # cos(phi) > 0 at these points, phi = x, x/2 or 3*x, (2*x + 1)/2.
    check(integrand, (0.1, 0.25, 0.4))


@pytest.mark.parametrize(
    "integrand",
    [
        "1/sqrt(1 + x^4)",
        "x/sqrt((1 - x^2)*(1 - 2*x^2))",
        "1/sqrt(1 + cos(x) + cos(x)^2)",
        "(1 - k*cos(x)^2)^(7/2)",
    ],
)
def test_no_elliptic_answer(integrand):
    assert "Elliptic" not in str(E(integrand).integrate("x"))


def test_amplitude_before_parameter():
    result = str(E("1/sqrt((1 - x^2)*(1 - k*x^2))").integrate("x"))
    assert result == "EllipticF(asin(x), k)"


def test_partial_fractions_share_their_elliptic_terms():
    # Both partial fractions of the rational factor give the same EllipticE
    # term: collected into one, not printed twice.
    result = check("(x^2 + 1)/((x^2 - 1)*sqrt(x^4 - 1))", (1.3, -1.7, 2.4))
    assert result.count("EllipticE") == 1, result
