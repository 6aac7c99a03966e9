"""The development corpus of ODEs: every answer checked by substitution.

`data/ode_corpus.tsv` lists each equation with what we return today:
solved (explicit or implicit), series, partial (an unevaluated Integral) or
declined. An answer that does not satisfy its equation fails, and so does a
row that was solved and no longer is.
"""
import os
import random
import re

import pytest

import zelk

sympy = pytest.importorskip("sympy")
mpmath = pytest.importorskip("mpmath")

E = zelk.Expression
X = sympy.Symbol("x")
Y = sympy.Symbol("y")
YF = sympy.Function("y")
# parameters of the equations, at a value that is no special point
PARAMS = {sympy.Symbol("k"): sympy.Rational(13, 10), sympy.Symbol("b"): sympy.Rational(7, 10),
          sympy.Symbol("a"): sympy.Rational(-11, 10), sympy.Symbol("n"): sympy.Rational(5, 3)}
XS = [-2.3, -1.1, -0.45, 0.35, 0.8, 1.7, 2.9]
YS = [-1.6, -0.55, 0.4, 1.3, 2.2]

ROWS = []
with open(os.path.join(os.path.dirname(__file__), "data", "ode_corpus.tsv")) as f:
    for line in f:
        if line.startswith("#") or not line.strip():
            continue
        kind, cls, equation, initial, status = line.rstrip("\n").split("\t")
        ROWS.append((kind, cls, equation, initial, status))


def to_sympy(text, plain_y=False):
    text = text.replace("^", "**")
    if plain_y:
        text = text.replace("y(x)", "y")
        return sympy.sympify(text, locals={"y": Y, "x": X}).subs(PARAMS)
    return sympy.sympify(text, locals={"y": YF, "x": X}).subs(PARAMS)


def real_value(expr, point):
    """expr at the point as a float, or None where it is not a finite real."""
    try:
        v = complex(sympy.N(expr.subs(point), 30))
    except (TypeError, ValueError, ZeroDivisionError, OverflowError):
        return None
    if v != v or abs(v) == float("inf") or abs(v.imag) > 1e-9 * (1 + abs(v.real)):
        return None
    return v.real


def residual_ok(terms, point):
    """True when the terms sum to 0 at the point, None when one is undefined."""
    values = [real_value(t, point) for t in terms]
    if any(v is None for v in values):
        return None
    return abs(sum(values)) <= 1e-8 * (1 + sum(abs(v) for v in values))


def check_explicit(equation, rhs, constants):
    """y = rhs satisfies the equation wherever both are real, at two sets of constants."""
    ode = to_sympy(equation)
    y = to_sympy(rhs)
    rng = random.Random(equation)
    checked = 0
    for _ in range(2):
        values = {c: sympy.Rational(rng.randint(-30, 30) or 7, 10) for c in constants}
        yc = y.subs(values)
        terms = sympy.Add.make_args(sympy.expand(ode.subs(YF(X), yc).doit(), deep=False))
        for x0 in XS:
            if real_value(yc, {X: x0}) is None:
                continue
            ok = residual_ok(terms, {X: x0})
            if ok is None:
                continue
            assert ok, (equation, rhs, values, x0)
            checked += 1
    return checked


def check_implicit(equation, lhs):
    """F(x, y) = C: along it y' = -F_x/F_y; checked at points of the plane.

    F itself need not be real there (log(x) for x < 0 is log|x| + i*pi, a
    constant off): the slope must be, and must solve the equation, on both
    sides of x = 0. A second-order equation's F(x, y; C1) = C2 gives y''
    too, checked at C1 of either sign.
    """
    ode = to_sympy(equation)
    f = to_sympy(lhs, plain_y=True)
    f_y = sympy.diff(f, Y)
    slope = -sympy.diff(f, X) / f_y
    bend = sympy.diff(slope, X) + sympy.diff(slope, Y) * slope
    substituted = ode.subs(sympy.Derivative(YF(X), (X, 2)), bend)
    substituted = substituted.subs(sympy.Derivative(YF(X), X), slope).subs(YF(X), Y)
    c1 = sympy.Symbol("C1")
    sides = set()
    for c in ([sympy.Rational(7, 10), sympy.Rational(-13, 10)] if c1 in substituted.free_symbols else [None]):
        at_c = substituted if c is None else substituted.subs(c1, c)
        terms = sympy.Add.make_args(sympy.expand(at_c, deep=False))
        for x0 in XS:
            for y0 in YS:
                point = {X: x0, Y: y0}
                # where F_y = 0 (2*x + y = 0 for 4*x + 3*y + (2*x + y)*y') the slope is no number
                at_f_y = real_value(f_y, point)
                if at_f_y is not None and abs(at_f_y) < 1e-9:
                    continue
                ok = residual_ok(terms, point)
                if ok is None:
                    continue
                assert ok, (equation, lhs, c, point)
                sides.add(x0 > 0)
    return len(sides)


def check_ivp(equation, rhs, initial):
    y = to_sympy(rhs)
    assert not y.free_symbols - {X}, rhs
    residual = to_sympy(equation).subs(YF(X), y).doit()
    assert sympy.simplify(residual) == 0, (equation, rhs)
    values = [to_sympy(v) for v in initial.split(",")]  # parameters take the same values
    assert sympy.simplify(y.subs(X, 0) - values[0]) == 0
    if len(values) > 1:
        assert sympy.simplify(sympy.diff(y, X).subs(X, 0) - values[1]) == 0


def status_of(kind, equation, initial, text):
    """What the answer is; a wrong answer fails here."""
    if text == "unsolved":
        return "declined"
    if text.startswith("series("):
        return "series"
    if "Integral" in text:
        return "partial"
    if kind == "ivp":
        assert text.startswith("y = "), text
        check_ivp(equation, text[4:], initial)
        return "solved"
    if text.startswith("y = "):
        constants = sorted({s for s in to_sympy(text[4:]).free_symbols if re.fullmatch(r"C[0-9]+", s.name)}, key=str)
        assert constants, (equation, text)  # a general solution has its constants
        assert check_explicit(equation, text[4:], constants) >= 2, (equation, text, "checked nowhere")
        return "solved"
    lhs, constant = text.rsplit(" = ", 1)
    assert constant == ("C2" if "x, x" in equation else "C"), text
    assert check_implicit(equation, lhs) == 2, (equation, text, "not checked on both sides")
    return "solved"


def solve(kind, equation, initial):
    if kind == "ode":
        return zelk.dsolve(E(equation), "y", "x")
    values = initial.split(",")
    return zelk.dsolve_ivp(E(equation), "y", "x", values[0], values[1] if len(values) > 1 else None)


@pytest.mark.parametrize("kind, cls, equation, initial, status", ROWS, ids=[f"{r[1]}:{r[2]}" for r in ROWS])
def test_corpus_row(kind, cls, equation, initial, status):
    got = status_of(kind, equation, initial, solve(kind, equation, initial))
    if status == "solved":
        assert got == "solved", (equation, got)
    # every row solved today stays solved; a new solution is welcome and checked
    assert got in ("solved", status), (equation, got)

