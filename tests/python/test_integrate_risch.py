"""Integrands over towers of logarithms and exponentials through
Expression.integrate, each result differentiated back and compared at exact
points; the residual results; the Risch diagnostic line and the trace of the
trigonometric-to-exponential stage in a child process."""

import pytest

import zelk
from test_integrate import traced_child_stderr

sympy = pytest.importorskip("sympy")
E = zelk.Expression
X = sympy.Symbol("x")
POINTS = (sympy.Rational(37, 10), sympy.Rational(23, 7), sympy.Rational(9, 4))


def value(expr, at):
    return complex(sympy.sympify(str(expr).replace("^", "**"), locals={"x": X, "E": sympy.E}).subs(X, at).evalf(40))


def assert_antiderivative(text, result):
    d = result.diff("x")
    for at in POINTS:
        want = value(E(text), at)
        assert abs(value(d, at) - want) <= 1e-20 * max(1.0, abs(want)), (text, str(result), at)


@pytest.mark.parametrize(
    "text, shape",
    [
        ("x*exp(x)", "(x - 1)*exp(x)"),
        ("log(x)", "x*(log(x) - 1)"),
        ("1/(x*log(x))", "log(log(x))"),
        ("log(x)/x", "log(x)^2/2"),
        ("1/(x*log(x)^2)", "-1/log(x)"),
        ("exp(x)/(1 + exp(x))^2", "-1/(1 + exp(x))"),
        ("exp(x)*(x*log(x) + 1)/x", "exp(x)*log(x)"),
        ("x^7*exp(3*x)", None),
        ("log(x)^6", None),
        ("x^3*log(x)^4", None),
        ("exp(x)*exp(2*x)*x^3", None),
        ("(exp(x) + x)*exp(x)*x", None),
        ("exp(x)*(x*log(x) + log(x) + 1)", "x*exp(x)*log(x)"),
        ("exp(x^2)*x", "exp(x^2)/2"),
        # Solutions of y' + f*y = g rational in x: y = z/h, h from the poles of g.
        ("x*exp(x)/(1 + x)^2", "exp(x)/(1 + x)"),
        ("exp(x)*(x - 1)/x^2", "exp(x)/x"),
        ("exp(2*x)*(2*x - 4)/(x - 1)^3", None),
        ("2*x^3*exp(x^2)/(x^2 + 1)^2", None),
        # f = c*g'/g with the factors of g' spread over f.
        ("(1 + x)*exp(x)/(x*exp(x) + 1)", "log(1 + x*exp(x))"),
    ],
)
def test_tower_integrands_differentiate_back(text, shape):
    r = E(text).integrate("x")
    assert "Integral" not in str(r), str(r)
    if shape is not None:
        assert r == E(shape), str(r)
    assert_antiderivative(text, r)


@pytest.mark.parametrize(
    "text, partial",
    [
        # -1 is no rational multiple of (t + 1)' = t for t = exp(x).
        ("exp(x)/(1 + exp(x))", "x + Integral(-1*(1 + exp(x))^-1, x)"),
        ("1/log(x)", "Integral(log(x)^-1, x)"),
    ],
)
def test_residuals_are_kept_unless_a_later_stage_does_better(text, partial):
    r = E(text).integrate("x")
    if "Integral" in str(r):
        assert r == E(partial), str(r)
    else:
        assert_antiderivative(text, r)


@pytest.mark.parametrize(
    "text",
    [
        "exp(x)/(1 + exp(x))",
        "1/(1 + exp(x))^2",
        "x/(exp(x) + 1)^2",
        "x*(x + exp(x))/(x*exp(x) + 1)^2",
        "(log(x) + x)/(x*(log(x) + 1)^3)",
        "exp(2*x)*(1 - x)/(exp(x) + x)^2",
        "1/(log(x)*(log(x) + x)^2)",
    ],
)
def test_results_with_residuals_still_differentiate_back(text):
    # Hermite reduction in K[t] leaves a remainder the logarithmic part may
    # not take: the closed part plus the residual integrals must still be
    # an antiderivative.
    r = E(text).integrate("x")
    local = {"x": X, "Integral": sympy.Integral}
    d = sympy.diff(sympy.sympify(str(r).replace("^", "**"), locals=local), X)
    f = sympy.sympify(text.replace("^", "**"), locals=local)
    for at in POINTS:
        assert abs(complex((d - f).subs(X, at).evalf(40))) <= 1e-25, (text, str(r), at)


def test_a_power_of_an_exponential_in_the_denominator_is_not_lost():
    # t^2 over t = exp(x) shares the factor t with its derivative: Hermite
    # reduction does not apply, and the integrand must not vanish.
    r = E("x*exp(x)^(-2)").integrate("x")
    assert r != E("0")
    if "Integral" not in str(r):
        assert_antiderivative("x*exp(x)^(-2)", r)


CHILD = r'''
import sys, zelk
for text in sys.argv[1:]:
    zelk.Expression(text).integrate("x")
'''


def child_stderr(trace, *texts):
    return traced_child_stderr(CHILD, trace, *texts).splitlines()


@pytest.mark.parametrize("trace", [None, "0", "1"])
def test_failed_polynomial_part_writes_the_line_only_when_tracing(trace):
    # (x log(x) + 1)/x reaches stage 7 whole (a product, not a sum): at
    # k = 0 the integral of 1/x - 1 holds log(x) itself. Untraced, a
    # decline leaves standard error empty.
    lines = child_stderr(trace, "(x*log(x) + 1)/x", "exp(x)/x^2", "exp(x)*tan(x)")
    if trace == "1":
        assert "DEBUG risch: integrate_kpoly(level=1) returned None" in lines
    else:
        assert lines == []


def test_the_line_is_written_once_per_top_level_call():
    # exp(x)/x^2 re-enters the failing level on every driver call; each
    # top-level integration writes the line once, the next one again.
    for texts in (("exp(x)/x^2",), ("exp(x)/x^2", "(x*log(x) + 1)/x", "exp(x)/x^2")):
        lines = [l for l in child_stderr("1", *texts) if l.startswith("DEBUG risch")]
        assert 1 <= len(lines) <= len(texts), lines
    assert child_stderr("1", "(x*log(x) + 1)/x", "(x*log(x) + 1)/x").count(
        "DEBUG risch: integrate_kpoly(level=1) returned None") == 2


def test_trigonometric_stage_is_traced_only_when_it_rewrites():
    # cos(x) exp(x) closes in the stage (its enter line is the last);
    # exp(x) tan(x) enters it and declines.
    assert child_stderr("1", "cos(x)*exp(x)")[-1] == "[trace] enter  risch(trig-exp) :: (cos(x))*(exp(x))"
    lines = child_stderr("1", "exp(x)*tan(x)")
    enter = "[trace] enter  risch(trig-exp) :: (exp(x))*(tan(x))"
    assert enter in lines
    assert lines[lines.index(enter) + 1] == "[trace] decline risch(trig-exp)"
    for text in ("x*exp(x)*log(x)", "sin(x)*exp(I*x)", "sin(x^2)*exp(x)"):
        assert not any("risch(trig-exp)" in line for line in child_stderr("1", text)), text
