"""Rational functions with symbolic parameters through Expression.integrate:
results differentiate back to the integrand (checked by SymPy at exact
points), and the forms whose choice once hung on hash order are the same in
every process."""
import os
import subprocess
import sys
import textwrap

import pytest

import zelk

sympy = pytest.importorskip("sympy")
E = zelk.Expression
X, A, B, C = sympy.symbols("x a b c")
POINTS = [
    {X: sympy.Rational(3, 10), A: sympy.Rational(7, 3), B: sympy.Rational(11, 5), C: sympy.Rational(-5, 7)},
    {X: sympy.Rational(-13, 10), A: sympy.Rational(2, 9), B: sympy.Rational(17, 4), C: sympy.Rational(3, 2)},
]


def value(expr, at):
    text = str(expr).replace("^", "**")
    return complex(sympy.sympify(text, locals={"x": X, "a": A, "b": B, "c": C}).subs(at).evalf(30))


def assert_antiderivative(text, result):
    d = result.diff("x")
    for at in POINTS:
        want = value(E(text), at)
        got = value(d, at)
        assert abs(got - want) <= 1e-12 * max(1.0, abs(want)), (text, str(result), at)


@pytest.mark.parametrize(
    "text, shape",
    [
        ("1/(x^2 - a^2)", "log(x - a)/(2*a) - log(x + a)/(2*a)"),
        ("x/(x^2 + a^2)", "log(x^2 + a^2)/2"),
        ("1/(x + a)^2", "-1/(x + a)"),
        ("(x^2 + a)/(x + 1)", "x^2/2 - x + (1 + a)*log(x + 1)"),
        ("1/(x + a)", "log(x + a)"),
        ("(b*x + 1)/(x + a)^3", None),
        ("1/(x^3 - a^2*x)", None),
        ("1/((x + a)*(x + b)*(x + c))", None),
        ("1/(x^2 + a*x + b)", None),
        ("1/(x^2 + a - b)", None),
        ("(a*x^3 + b)/(x^2 + a^2)", None),
        ("1/((x + a)^2*(x + b))", None),
        ("(x^2 + c)/((x^2 + a)*(x - b)^2)", None),
    ],
)
def test_results_differentiate_back(text, shape):
    r = E(text).integrate("x")
    assert "Integral" not in str(r)
    if shape is not None:
        assert _same_value(r, E(shape)), str(r)
    assert_antiderivative(text, r)


def _same_value(p, q):
    return all(abs(value(p, at) - value(q, at)) <= 1e-12 * max(1.0, abs(value(q, at))) for at in POINTS)


def test_cubic_that_does_not_split_stays_a_residual_integral():
    r = E("x + 1/(x^3 + a)").integrate("x")
    assert "Integral(" in str(r) and "x^2" in str(r)


# The atan/atanh choice, the candidate order and the factoriser's pieces once
# followed hash-map order; each process seeds its maps afresh.
MENDED = ["1/(x^2 + a - b)", "1/(x^2 + a*b - c)", "1/(2*x^3 - x^2 + 2*x - 1)", "1/(x^3 - a^2*x)",
          "1/((x + a)*(x + b)*(x + c))", "(x^2 + 1)/(x^3 - a*b*x^2 + x - a*b)"]


def test_results_are_alike_in_every_process():
    code = textwrap.dedent(
        f"""
        import zelk
        for t in {MENDED!r}:
            print(zelk.Expression(t).integrate("x"))
        """
    )
    outs = set()
    for seed in range(20):
        env = dict(os.environ, PYTHONHASHSEED=str(seed * 7919 + 1))
        outs.add(subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                                env=env).stdout)
    assert len(outs) == 1
    lines = outs.pop().splitlines()
    assert "atanh" in lines[0] and "Integral" not in lines[0]
    for text, line in zip(MENDED, lines):
        assert "Integral" not in line, (text, line)
        assert_antiderivative(text, E(line))
