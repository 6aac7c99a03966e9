"""Trigonometric integrands through Expression.integrate: products of sines
and cosines, powers of a + b*cos or a + b*sin, polynomials times a sine,
tangent-secant products. Every answer is differentiated back by SymPy and
compared with the integrand at points away from the poles."""
import random

import pytest

import zelk

pytest.importorskip("sympy")
from test_integrate_rules import value  # noqa: E402  (printed form at x = at, through SymPy)
from antiderivative import assert_differentiates_back  # noqa: E402

E = zelk.Expression

POINTS = (0.31, 0.77, 1.13)

# Integrands the trigonometric stages solve.
SOLVED = [
    "(1 + sin(x))/(3 + 2*sin(x))^2",
    "1/(sin(x)*(2 + 3*sin(x)))",
    "(cos(x) + cos(x)^2)^(-3)",
    "tan(x)*sec(x)",
    "tan(x)^3*sec(x)",
    "tan(x)^2*sec(x)",
    "cot(x)*csc(x)^2",
    "tan(2*x)*sec(2*x)",
    "tan(x)^5*sec(x)^3",
    "sin(x)^2",
    "sin(3*x)*cos(5*x)",
    "x*sin(x)*cos(2*x)",
    "sin(x)*sin(2*x)*sin(3*x)*cos(x)",
    "cos(2*x + 1)*cos(3*x - 2)*sin(x)",
    "1/(2 + cos(x))^2",
    "(1 + 3*cos(x))/(2 + cos(x))^2",
    "1/(2 + cos(3*x))^2",
    "1/(3 + 2*sin(x))^3",
    "1/(2 + cos(x))^6",
    "1/(sqrt(2) + sin(x))^2",
    "x^2*cos(3*x + 1)",
    "(2*x + 1)^2*sin(x)",
    "x^6*cos(x/2)",
]

# Also tried; each answer is unevaluated or right.
CORPUS = SOLVED + [
    "y*cos(x)^3/(3 + cos(x))^2",  # the prepass's sum spends the call budget first
    "(1 + sin(x))/(2 + 3*sin(x))^2",
    "1/(2 + 3*sin(x))^2",
    "1/(1 + cos(x))^2",
    "(1 + 3*sin(x))/(2 + cos(x))^2",
    "1/(2 + cos(x))^7",
    "x^7*sin(x)",
    "(x + 1)*sin(x)",
    "sin(x)^2/(1 + cos(x))",
    "sec(x)^3",
    "tan(x)^9*sec(x)",
    "sin(x)^4*cos(x)^5",
    "sin(x^2)*cos(x)",
    "1/((2 + cos(x))^2*(3 + sin(x))^2)",
]


def differentiates_back(integrand):
    result = E(integrand).integrate("x")
    text = str(result)
    if "Integral" in text:
        return False
    assert_differentiates_back(result, integrand, POINTS, value, rel=1e-8, abs=1e-10)
    return True


@pytest.mark.parametrize("integrand", SOLVED)
def test_solved(integrand):
    assert differentiates_back(integrand)


@pytest.mark.parametrize("integrand", sorted(set(CORPUS) - set(SOLVED)))
def test_unevaluated_or_right(integrand):
    differentiates_back(integrand)


# A trigonometric factor times an exponential: closed in real form (no I),
# right at random points on both sides of 0.
@pytest.mark.parametrize(
    "integrand",
    [
        "exp(x)*sin(x)",
        "exp(x)*cos(x)",
        "x*exp(x)*cos(x)",
        "exp(2*x)*cos(3*x)*x",
        "sin(x)*cos(x)*exp(x)",
        "x^2*exp(x)*sin(x)",
        "exp(x)*sin(x)^2",
        "exp(-x)*sin(2*x)",
        "sin(2*x)*exp(x)",
        "cos(3*x + 1)*exp(2*x)",
        "sin(x)*cos(2*x)*exp(x)",
        "exp(x)*cos(x)^3",
        "exp(x)*sin(x)^8",
        "exp(x)*sin(1 - x)",
        "cos(x/2)*sin(x/3)*exp(-x)",
        "x*exp(-x)*cos(2*x + 1)^2",
    ],
)
def test_exponential_times_trigonometric(integrand):
    result = E(integrand).integrate("x")
    assert "I" not in str(result).replace("Integral", ""), result
    rng = random.Random(integrand)
    points = [rng.uniform(-3, 3) for _ in range(4)]
    assert_differentiates_back(result, integrand, points, value, rel=1e-8, abs=1e-10)


@pytest.mark.parametrize(
    "integrand, expected",
    [
        ("tan(x)*sec(x)", "sec(x)"),
        ("tan(x)^3*sec(x)", "sec(x)^3/3 - sec(x)"),
        ("x*sin(x)", "-x*cos(x) + sin(x)"),
        ("x^2*cos(3*x + 1)", "x^2*sin(3*x + 1)/3 + 2*x*cos(3*x + 1)/9 - 2*sin(3*x + 1)/27"),
    ],
)
def test_closed_forms(integrand, expected):
    got = str(E(integrand).integrate("x"))
    for at in POINTS:
        # Equal up to a constant: compare differences between two points.
        assert value(got, at) - value(got, 0.5) == pytest.approx(value(expected, at) - value(expected, 0.5), abs=1e-10)


@pytest.mark.parametrize(
    "integrand",
    [
        # Odd in sin: t = cos(u); odd in cos: t = sin(u); even in both: t = tan(u).
        "sin(x)^5/cos(x)^2",
        "sin(x)^2*tan(x)",
        "cos(2*x + 1)^3/sin(2*x + 1)^4",
        "1/(1 + sin(x)^2)",
        "1/(2 + cos(x)^2)",
        # Multiple angles in sin(x), cos(x), then the reduced fraction.
        "cos(2*x)/(sin(x) + cos(x))",
        "sin(2*x)/(1 + cos(x))",
    ],
)
def test_parity_substitutions(integrand):
    points = (-1.37, -0.71, 0.37, 0.83, 1.61)
    assert_differentiates_back(E(integrand).integrate("x"), integrand, points, value)


@pytest.mark.parametrize(
    "integrand",
    # t = sin(u) or cos(u) with a log of a rational function negative on all of
    # |t| < 1: the answer must stay real.
    ["sin(x)*tan(x)", "1/cos(x)", "sin(x)^2/cos(x)", "1/sin(x)", "cos(2*x + 1)^3/sin(2*x + 1)^4"],
)
def test_parity_substitutions_are_real(integrand):
    points = (-2.9, -1.37, -0.71, 0.37, 0.83, 1.61, 2.3, 4.0)
    result = E(integrand).integrate("x")
    assert_differentiates_back(result, integrand, points, value)
    for at in points:
        assert value(str(result), at).imag == pytest.approx(0, abs=1e-12), (str(result), at)


# 1/(a + b*cos(u)) with a^2 > b^2 has no pole: its integral is continuous
# across u = pi, where the tan(u/2) form jumps; likewise the forms through
# t = tan(u) across u = pi/2 (1/(1 + tan(x)) and tan(x)^2 have a removable
# point or poles there, and the difference is constant between them). The change of the answer over
# an interval that holds pi must be the integrand's integral.
@pytest.mark.parametrize("integrand", ["1/(2 + cos(x))", "1/(3 - cos(x))", "1/(2 + sin(x))", "1/(5 - 3*sin(x))",
                                       "1/(-3 + cos(x))", "2/(3 + cos(2*x))", "1/(5 + 4*cos(x))",
                                       "1/(2 - sin(2*x + 1))", "1/(2 + cos(x))^2", "(1 + 3*cos(x))/(2 + cos(x))^2",
                                       # t = tan(u) kernels: atan(alpha + beta*tan(u)) made continuous
                                       "1/(1 + cos(x)^2)", "1/(3 + sin(x)^2)", "cos(x)^2/(1 + sin(x)^2)",
                                       "1/(1 + sin(x)*cos(x))", "1/(1 + cos(2*x)^2)", "1/(2 + sin(x) + cos(x))"])
def test_half_angle_answers_are_continuous(integrand, a=1.9, b=11.3):  # holds pi and 3*pi, and 2x + 1 = 3*pi, 5*pi
    import mpmath
    import sympy

    x = sympy.Symbol("x")
    answer = str(E(integrand).integrate("x"))
    f = sympy.lambdify(x, sympy.sympify(integrand), "mpmath")
    area = mpmath.quad(f, mpmath.linspace(a, b, 12))
    assert value(answer, b).real - value(answer, a).real == pytest.approx(float(area), rel=1e-9), answer


# atan(tan(x)) was x only between the poles of tan(x); 1/(1 + tan(x)) has
# none of its own at pi/2.
def test_tan_kernel_answers_are_continuous_at_pi_over_2():
    test_half_angle_answers_are_continuous("1/(1 + tan(x))", 0.5, 2.0)
    test_half_angle_answers_are_continuous("tan(x)/(2 + tan(x))", 0.5, 2.0)


# atan(alpha + beta*cot(u)) from t = cot(u) jumps at the multiples of pi,
# where these integrands are bounded (1/(1 + cot(x)) is 0 there) or where
# the answer may be tidy (cot(x)^2 gives -cot(x) - x).
def test_cot_kernel_answers_are_continuous_at_pi():
    test_half_angle_answers_are_continuous("1/(1 + cot(x))", 2.5, 3.5)
    test_half_angle_answers_are_continuous("1/(3 + cot(x)^2)", 2.5, 7.0)
    test_half_angle_answers_are_continuous("cot(2*x + 1)^2/(2 + cot(2*x + 1)^2)", 0.5, 2.5)
    tidy = E("cot(x)^2").integrate("x")
    assert "atan" not in str(tidy), str(tidy)
    assert_differentiates_back(tidy, "cot(x)^2", (0.31, 2.2, 4.1, -2.3), value)


# The rewrite of atan(tan(u)) to u holds only where that atan enters the
# answer linearly: tan(x)*atan(tan(x)) differs from x*tan(x) by k*pi*tan(x)
# off (-pi/2, pi/2).
@pytest.mark.parametrize("integrand", ["atan(tan(x))*sec(x)^2", "atan(1 + tan(x))*sec(x)^2"])
def test_atan_of_tan_kept_where_it_is_not_linear(integrand):
    result = E(integrand).integrate("x")
    if "Integral" not in str(result):
        assert_differentiates_back(result, integrand, (0.31, 2.2, 4.1, -2.3), value)


# atan(alpha + beta*tan(u)) with alpha^2 >= 4*|beta| (here atan(2 + tan(x))
# from 1/((t^2 + 1)*(t^2 + 4*t + 5))): s*u + atan(N/D) would have poles of
# its own, so the angle is shifted by a constant first; the answers are
# continuous at pi/2 and pi where the integrands are bounded.
@pytest.mark.parametrize("integrand, a, b", [
    ("1/(tan(x)^2 + 4*tan(x) + 5)", 0.5, 7.0),
    ("tan(x)/(tan(x)^2 - 6*tan(x) + 10)", 0.5, 7.0),
    ("1/(cot(x)^2 + 4*cot(x) + 5)", 2.5, 7.0),
    ("1/(tan(2*x + 1)^2 + 4*tan(2*x + 1) + 5)", 0.1, 3.1),
])
def test_shifted_tan_kernel_answers_are_continuous(integrand, a, b):
    test_half_angle_answers_are_continuous(integrand, a, b)
