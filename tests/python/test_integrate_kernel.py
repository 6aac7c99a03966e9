"""Kernel-substitution and binomial integrands through Expression.integrate:
the benchmark corpus, where an answer either stays unevaluated or
differentiates back to the integrand, and the rows that must be solved."""
import os
import sys

import pytest

import zelk

pytest.importorskip("sympy")
from test_integrate_rules import value  # noqa: E402  (printed form at x = at, through SymPy)
from antiderivative import assert_differentiates_back  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench", "calculus"))
from integrate_kernel import INTEGRANDS  # noqa: E402

E = zelk.Expression

MUST_SOLVE = {
    "tan(x)",
    "(1 - tanh(x)^2)*tanh(x)",
    "x^(1/2)*(1 + x^(1/3))^2",
    "x^3*(1 + x^2)^(1/2)",
    "x^(-2)*(1 + x^2)^(-3/2)",
    "(1 + x^2)^(1/2)",
    "x*(2*x + 1)^(1/4)/(1 + sqrt(2*x + 1))",
}


@pytest.mark.parametrize("integrand, points", INTEGRANDS)
def test_unevaluated_or_differentiates_back(integrand, points):
    result = E(integrand).integrate("x")
    text = str(result)
    if "Integral" in text:
        assert integrand not in MUST_SOLVE, text
        return
    assert_differentiates_back(result, integrand, points, value)


@pytest.mark.parametrize(
    "integrand, points",
    [
        ("cot(x)", (0.3, 1.1)),
        ("tan(x)^2*cot(x)", (0.3, 1.1)),
        ("3*tan(2*x + 1)", (-0.2, 0.1)),
        ("(cosh(x)^2 - sinh(x)^2)*tan(x)", (0.3, 1.1)),
        ("y*x^3*(1 + x^2)^(1/2)", (0.3, 1.9)),
    ],
)
def test_more_kernels_and_binomials(integrand, points):
    result = E(integrand).integrate("x")
    assert_differentiates_back(result, integrand, points, value)


@pytest.mark.parametrize(
    "integrand, points",
    [
        # u = x^k with x^(k-1) beside it, k a divisor of an exponent; u = 1/x.
        ("x^3/(x^8 + 1)", (-1.3, -0.4, 0.5, 1.7)),
        ("x/sqrt(1 - x^4)", (-0.8, -0.3, 0.4, 0.9)),
        ("x^5*sqrt(x^3 + 1)", (-0.7, 0.4, 1.7)),
        ("1/(x*sqrt(x^4 + 1))", (-1.2, 0.4, 1.7)),
        ("x^2/(x^6 + 4)", (-1.3, 0.5, 2.1)),
        ("sqrt(1 + 1/x)", (-2.5, 0.4, 1.7)),
        # every power of x negative: t = 1/x beside t = x^-2
        ("sqrt(1 + x^(-2))", (-1.3, 0.4, 1.7)),
        ("sqrt(4 + 1/x^2)", (-1.3, 0.4, 1.7)),
        # u = x^y with a symbolic y, x^(2*y) read as u^2.
        ("x^(y - 1)/(1 + x^y)", (0.4, 1.7)),
        ("x^(y - 1)/(1 + x^(2*y))", (0.4, 1.7)),
        ("x^y/sqrt(1 - x^(2*y + 2))", (0.3, 0.8)),
        # u = exp(s*x), exp(m*s*x) read as u^m.
        ("exp(x)/sqrt(1 - exp(2*x))", (-1.3, -0.2)),
        ("exp(-x)/sqrt(1 - exp(-2*x))", (0.2, 1.3)),
        ("exp(x/2)/(1 + exp(x))", (-1.3, 0.4)),
        ("exp(x)/sqrt(exp(2*x) + 1)", (-1.3, 0.4, 2.0)),
        # compound slopes: exp(2*x*(y + 1)) is u^2 beside u = exp(x*(y + 1));
        # a sum of exps divided through by its first term (6^x/(4^x + 9^x) at
        # u = (3/2)^x)
        ("exp(x*(y + 1))/(1 + exp(2*x*(y + 1)))", (-1.3, 0.4)),
        ("6^x/(4^x + 9^x)", (-1.3, 0.4, 2.0)),
        ("6^x/(9^x - 4^x)", (-1.3, 0.4, 2.0)),
        ("12^x/(9^x + 2*16^x)", (-1.3, 0.4, 2.0)),
        # u = x^x: its derivative's factors struck out of the integrand's.
        ("(1 + log(x))*x^x", (0.4, 1.7)),
        ("x^x*(1 + log(x))*cos(x^x)", (0.4, 1.3)),
        # two roots of linear forms as the root of their quotient, real on
        # every interval where the product is (both factors negative too)
        ("sqrt(1 - x)/sqrt(1 + x)", (-0.7, 0.4, 0.9)),
        ("sqrt(x + 1)/sqrt(x - 1)", (-2.4, -1.4, 1.6, 2.3)),
        ("x*sqrt(x - 1)*sqrt(x + 2)", (-2.4, 1.6, 2.3)),
        ("1/(sqrt(x)*sqrt(2 - x))", (0.4, 1.6)),
        # t = 1/x, checked with the special functions' values
        ("x*exp(1/x)", (-1.3, 0.4, 1.7)),
    ],
)
def test_power_kernels(integrand, points):
    result = E(integrand).integrate("x")
    assert "(exp(x))^" not in str(result), result
    assert_differentiates_back(result, integrand, points, value)


@pytest.mark.parametrize("integrand", ["1/log(x^-2)", "x^(-2)/log(x^2)", "x^-2/log(x^3)", "x^(-2)/log(x^2)^2"])
def test_inversions_do_not_nest(integrand):
    # t = 1/x and parts turn (log(x^-2))^-n into (log(x^-2))^-(n + 1): an
    # inversion inside an inversion ran that chain until an exponent overflowed
    result = E(integrand).integrate("x")
    if "Integral" not in str(result):
        assert_differentiates_back(result, integrand, (0.4, 1.7), value)



@pytest.mark.parametrize(
    "integrand",
    [
        # t = sqrt(M)/x runs through infinity at x = 0, where these are smooth:
        # an arctangent of t would jump there.
        "(2 - x^2)^(5/2)",
        "(17/10 - x^2/2)^(3/2)",
        "x^2*(3 - x^2)^(3/2)",
        "1/(3 - x^2)^(5/2)",
        "x^2/(1 + x^2)^(5/2)",
        "(3 + x^2)^(5/2)",
    ],
)
def test_binomial_answers_do_not_jump_at_zero(integrand):
    result = E(integrand).integrate("x")
    text = str(result)
    if "Integral" in text:
        return
    assert_differentiates_back(result, integrand, (-0.7, 0.4), value)
    gap = value(text, 1e-6) - value(text, -1e-6)
    assert abs(gap) < 1e-3, (integrand, text)


# t = sqrt((a x + b)/(c x + d)) is the root itself: the answers hold on each
# interval where the root is real, on both sides of the poles and zeros.
@pytest.mark.parametrize("integrand, points", [
    ("sqrt((1 + x)/(1 - x))", (-0.6, 0.35, 0.8)),
    ("sqrt((x - 1)/(x + 1))", (-2.7, -1.4, 1.6, 2.9)),
    ("x*sqrt((x - 1)/(x + 1))", (-2.7, -1.4, 1.6, 2.9)),
    ("sqrt((2*x + 1)/(x + 3))", (-4.1, -0.4, 0.8, 2.9)),
    ("1/(x*sqrt((1 - x)/(1 + x)))", (-0.6, 0.35, 0.8)),
    ("sqrt((x + 2)/x)/x", (-2.7, 0.35, 1.6)),
])
def test_root_of_a_linear_fraction(integrand, points):
    assert_differentiates_back(E(integrand).integrate("x"), integrand, points, value)


# Fault: the numerator was matched to c times the denominator's derivative
# by one term and the rest left to the numeric check, whose tolerance let
# (1 + 10^-5)*log(exp(x) + x) through for the first. Unevaluated is right
# for the first two; the last must still close.
@pytest.mark.parametrize("integrand, points", [
    ("(exp(x) + 1 + 1/100000)/(exp(x) + x)", (0.3, 1.4)),
    ("(cos(x) + 1000001/1000000)/(sin(x) + x)", (0.3, 1.4)),
    ("(2*exp(2*x) + 2)/(exp(2*x) + 2*x)", (0.3, 1.4)),
])
def test_log_derivative_numerator_matched_exactly(integrand, points):
    result = E(integrand).integrate("x")
    if "Integral" in str(result):
        assert "exp(2*x)" not in integrand, result
        return
    assert_differentiates_back(result, integrand, points, value, rel=1e-13, abs=0)


# u = x + c/x for R(x)*sqrt(P) with P/x^(2*e) of degree 1 or 2 in u: the
# root goes back as sqrt(P)/x^e, so the answer holds for x < 0 too, and it
# must not jump at x = 0, where the first six are smooth (sqrt(P)/x runs
# through infinity there).
BOTH_SIDES = (-2.3, -1.4, -0.6, 0.4, 0.7, 1.9)


@pytest.mark.parametrize("integrand, smooth_at_zero, points", [
    ("(x^2 - 1)/((x^2 + 1)*sqrt(x^4 + 1))", True, BOTH_SIDES),
    ("(x^2 + 1)/((x^2 - 1)*sqrt(x^4 + 1))", True, BOTH_SIDES),
    ("(1 - x^2)/((1 + x^2)*sqrt(1 + x^2 + x^4))", True, BOTH_SIDES),
    ("(x^2 - 2)/((x^2 + 2)*sqrt(x^4 + 4))", True, BOTH_SIDES),
    ("(x^2 + 1)/((x^2 - 1)*sqrt(x^4 + 3*x^2 + 1))", True, BOTH_SIDES),
    ("(3*x^2 - 3)/((x^2 + 1)*sqrt(2*x^4 + 2))", True, BOTH_SIDES),
    # Q(u) with a linear term: the root of it is put back
    ("(x^2 - 1)/((x^2 + 1)*sqrt(x^4 + x^3 + x^2 + x + 1))", True, BOTH_SIDES),
    ("(x^4 - 1)/(x^2*sqrt(x^4 + x^2 + 1))", False, BOTH_SIDES),
    # Q(u) = u + 1: real for x > 0 only
    ("(x - 1)/((x + 1)*sqrt(x^3 + x^2 + x))", False, (0.3, 1.4, 2.6)),
    ("(x + 1)/((x - 1)*sqrt(x^3 + x^2 + x))", False, (0.3, 1.4, 2.6)),
])
def test_reciprocal_kernel(integrand, smooth_at_zero, points):
    result = E(integrand).integrate("x")
    text = str(result)
    assert_differentiates_back(result, integrand, points, value)
    if smooth_at_zero:
        assert "x^-1" not in text.replace(" ", ""), text
        assert abs(value(text, 1e-6) - value(text, -1e-6)) < 1e-3, text
