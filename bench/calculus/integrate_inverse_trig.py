# bench/calculus/integrate_inverse_trig.py: run by hand; inverse trigonometric and
# hyperbolic integrands through Expression.integrate, against SymPy's
# manualintegrate and integrate (each SymPy call in a child process with a
# timeout). Every zelk answer is differentiated back and checked at two
# points first: a fast wrong answer is no result. Prints the time per call,
# whether the answer is free of Integral, and the ratios.
#
#   .venv/bin/python bench/calculus/integrate_inverse_trig.py [--quick] [substring ...]
import os
import statistics
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from sympy_integrate import ms_cell, ratio_cell, peer_limit, picked, sympy_time  # noqa: E402
from timing import per_call, record  # noqa: E402

import sympy  # noqa: E402
import zelk  # noqa: E402

X, Y = sympy.Symbol("x"), sympy.Symbol("y")

# (integrand, two points inside its real domain)
INTEGRANDS = (
    [(f"asin(2*x + 1)^{k}/sqrt(1 - (2*x + 1)^2)", (-0.7, -0.2)) for k in range(1, 7)]
    + [("asin(x)^2/sqrt(1 - x^2)", (0.2, 0.6))]
    + [(f"x^{k}*asinh(x)", (0.2, 0.6)) for k in range(1, 5)]
    + [(f"x^{k}*acosh(x)", (1.3, 2.2)) for k in range(1, 5)]
    + [("asinh(x)^4", (0.2, 0.6)), ("x*atan(tan(x))", (0.2, 0.6)), ("atan(2*x + 1)*3", (0.2, 0.6))]
)


def value(text, at):
    """text at x = at, a parameter y (integrate_kernel.py has one) at 7/10."""
    e = sympy.sympify(text.replace("^", "**"), locals={"x": X, "y": Y})
    return complex(e.subs({X: at, Y: sympy.Rational(7, 10)}).evalf(20))


def check(text, result, points):
    d = str(result.diff("x"))
    for at in points:
        want = value(text, at)
        assert abs(value(d, at) - want) <= 1e-9 * (1 + abs(want)), (text, str(result))


def main():
    rows = picked(INTEGRANDS, lambda r: r[0])
    print(f"{'integrand':42} {'zelk':>11} {'manual':>11} {'integrate':>11} {'manual/z':>9} {'integ/z':>9}")
    ratios = []
    for text, points in rows:
        e = zelk.Expression(text)
        r = e.integrate("x")
        done = "Integral" not in str(r)
        if done:
            check(text, r, points)
        tz = per_call(lambda: e.integrate("x"), 0.2, max_calls=2000)
        tm, okm = sympy_time("manual", text, peer_limit())
        ti, oki = sympy_time("integrate", text, peer_limit())
        for peer, t, ok in (("sympy manualintegrate", tm, okm), ("sympy integrate", ti, oki)):
            if t and ok and done:
                ratios.append(t / tz)
                record(text, "", tz, peer, t)
        print(f"{text:42} {ms_cell(tz, done)} {ms_cell(tm, okm)} {ms_cell(ti, oki)} "
              f"{ratio_cell(tm, tz)} {ratio_cell(ti, tz)}", flush=True)
    print("* = the answer keeps an Integral")
    if ratios:
        print(f"rows both solve: median SymPy/zelk {statistics.median(ratios):.1f}x, least {min(ratios):.1f}x")


if __name__ == "__main__":
    main()
