# bench/calculus/integrate_quadratic.py: run by hand; powers of linear and quadratic
# forms and square roots of quadratics with zelk's Expression.integrate
# against SymPy's integrate and manualintegrate. Prints the time per call and
# the ratios (SymPy / zelk); a SymPy call past the time limit is reported as
# such. Each zelk answer is checked by differentiation first. --quick (what
# `make bench` runs) takes every second row, SymPy cut at 10 s.
#
#   .venv/bin/python bench/calculus/integrate_quadratic.py [--quick]
import os
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
import sympy  # noqa: E402
from sympy_integrate import sympy_time  # noqa: E402
from timing import per_call, record  # noqa: E402

import zelk  # noqa: E402

E = zelk.Expression
x = sympy.Symbol("x")
NAMES = {n: sympy.Symbol(n) for n in ("x", "a", "b", "c", "d", "p0", "p1", "p2")}
VALUES = {NAMES["a"]: sympy.Rational(17, 10), NAMES["b"]: sympy.Rational(3, 5), NAMES["c"]: sympy.Rational(23, 10),
          NAMES["d"]: sympy.Rational(-9, 10), NAMES["p0"]: 2, NAMES["p1"]: -3, NAMES["p2"]: sympy.Rational(5, 7)}
PEER_LIMIT = 30  # seconds per SymPy call


def rows():
    out = [(f"x^{k}/(x^2+x+1)^{m}", f"x^{k}/(x^2 + x + 1)^{m}") for m in (2, 4, 6) for k in (0, 2, 4)]
    out += [
        ("1/((ax+b)^3 (cx+d)^2)", "1/((a*x + b)^3*(c*x + d)^2)"),
        ("x^8/(x+1)^20", "x^8/(x + 1)^20"),
        ("(1+2x+3x^2) sqrt(2x^2+3x+5)", "(1 + 2*x + 3*x^2)*sqrt(2*x^2 + 3*x + 5)"),
        ("(p0+p1x+p2x^2) sqrt(ax^2+bx+c)", "(p0 + p1*x + p2*x^2)*sqrt(a*x^2 + b*x + c)"),
        ("sqrt(x^2+1)/(x+1)", "sqrt(x^2 + 1)/(x + 1)"),
        ("x^3 sqrt(x^2-3x+2)", "x^3*sqrt(x^2 - 3*x + 2)"),
    ]
    return out


def sym(expr):
    return sympy.sympify(str(expr).replace("^", "**"), locals=NAMES)


def check(text, result):
    """The derivative of zelk's answer against the integrand, past the roots of every row."""
    assert "Integral" not in str(result), (text, str(result))
    d, f = sym(result.diff("x")).subs(VALUES), sym(E(text)).subs(VALUES)
    for at in (sympy.Rational(5, 2), sympy.Rational(37, 10)):
        want, got = complex(f.subs(x, at).evalf(30)), complex(d.subs(x, at).evalf(30))
        assert abs(got - want) <= 1e-9 * max(1.0, abs(want)), (text, str(result), at)


def main():
    quick = "--quick" in sys.argv
    limit = 10 if quick else PEER_LIMIT
    print(f"{'row':32} {'zelk':>10} {'integrate':>11} {'manual':>11} {'x integ':>8} {'x manual':>8}")
    for label, text in rows()[::2] if quick else rows():
        e = E(text)
        check(text, e.integrate("x"))
        tz = per_call(lambda: e.integrate("x"))
        ti, oki = sympy_time("integrate", text, limit)
        tm, okm = sympy_time("manual", text, limit)
        for peer, t, ok in (("sympy integrate", ti, oki), ("sympy manualintegrate", tm, okm)):
            if t is not None and ok:
                record(label, "", tz, peer, t)

        def ms(t):
            return f"{t * 1e3:9.1f}ms" if t is not None else f"{'>' + str(limit) + 's':>11}"

        def ratio(t):
            return f"{t / tz:7.0f}x" if t is not None else f"{'-':>8}"

        print(f"{label:32} {tz * 1e3:8.3f}ms {ms(ti)} {ms(tm)} {ratio(ti)} {ratio(tm)}")


if __name__ == "__main__":
    main()
