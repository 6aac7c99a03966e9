"""The integral rule table through Expression.integrate: one or more
integrands per family of rules, each result checked by differentiating it
and comparing with the integrand at a few points."""
import pytest

import zelk

sympy = pytest.importorskip("sympy")
from antiderivative import assert_differentiates_back  # noqa: E402

E = zelk.Expression
X = sympy.Symbol("x")
POINTS = (0.3, 0.45, 0.7)


def value(text, at):
    expr = sympy.sympify(text.replace("^", "**"), locals={"x": X, "E": sympy.E})
    return complex(expr.subs({X: at, sympy.Symbol("y"): 1.7}).evalf(30))


@pytest.mark.parametrize(
    "integrand",
    [
        "sin(x)^6",
        "cos(x)^5",
        "sec(x)^7",
        "tanh(x)^10",
        "tan(x)^4",
        "cot(x)^3",
        "csc(x)^4",
        "sinh(x)^3",
        "cosh(2*x + 1)^3",
        "sin(3*x + 1)*cos(2*x + 5)",
        "sin(2*x)*sin(5*x)",
        "sin(x)^3*cos(x)^4",
        "sin(2*x + 1)^2*cos(2*x + 1)^3",
        "x^3*(2 + 5*x)^4",
        "sqrt(y^2 - x^2)",
        "x*asin(x)",
        "x*atan(x)",
        "log(x)^3",
        "log(x)^2",
        "exp(2*x)*sin(3*x)",
        "x/sqrt(1 + 2*x)",
        "1/sqrt(x^2 + y^2)",
        "x*cosh(x^2)",
        "sech(x)",
        "atanh(x)",
    ],
)
def test_rule_families_integrate_and_differentiate_back(integrand):
    result = E(integrand).integrate("x", rules=True)
    assert_differentiates_back(result, integrand, POINTS, value)


@pytest.mark.parametrize(
    "integrand, points",
    [
        # asin(x/a) and asinh(x/a) hold for a > 0 only: a symbolic a keeps sqrt(a^2).
        ("sqrt(y^2 - x^2)", (-0.9, 0.3, 1.2)),
        ("1/sqrt(y^2 - x^2)", (-0.9, 0.3, 1.2)),
        ("1/sqrt(x^2 + y^2)", (-2.1, 0.3, 1.2)),
        # acosh(x/a) fails for x < -a; the logarithm holds on both sides.
        ("(x^2 - y^2)^(-1/2)", (-2.5, 2.5)),
    ],
)
@pytest.mark.parametrize("sign", ["", "-"])
def test_square_root_forms_hold_for_either_sign_of_the_parameter(integrand, points, sign):
    text = integrand.replace("y", f"({sign}y)")
    assert_differentiates_back(E(text).integrate("x", rules=True), text, points, value)


@pytest.mark.parametrize("integrand", ["x^5*exp(2*x)", "x^12*exp(3*x)", "x^2*log(x)^3"])
def test_reductions_left_partial_by_the_table_are_finished_by_the_risch_stage(integrand):
    # The table would lower the power down to an unmatched x*exp(a*x); the
    # Risch stage comes first and integrates these in full.
    result = E(integrand).integrate("x", rules=True)
    exact = (sympy.Rational(3, 10), sympy.Rational(7, 10))  # the terms cancel heavily
    assert_differentiates_back(result, integrand, exact, value)


def test_matching_stays_structural():
    # exp(3*x) is no sum, so "exp(a_*x + b_)" does not reach it (the
    # elementary pass does); k is no square, so "sqrt(a_^2 - x^2)" does not
    # reach sqrt(k - x^2): the square-root stage answers, its discriminant
    # 4*k taken as positive (sqrt(4*k) written 2*sqrt(k)).
    assert str(E("exp(3*x)").integrate("x", rules=True)) == "(exp(3*x))*(3^-1)"
    assert "asin(x*((sqrt(k))^-1))" in str(E("sqrt(k - x^2)").integrate("x", rules=True))
    # A variable named like a wildcard gets no table.
    assert E("sec(n)^3").integrate("n", rules=True) == E("sec(n)^3").integrate("n", rules=False)
    assert "Integral" not in str(E("sec(t)^3").integrate("t", rules=True))
    # Without the table, the parity substitution answers in another form.
    assert E("sec(t)^3").integrate("t", rules=True) != E("sec(t)^3").integrate("t", rules=False)
