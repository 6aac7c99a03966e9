# bench/calculus/integrate_heuristic.py: run by hand; by parts, the square-root
# patterns, the half-angle and Euler substitutions through
# Expression.integrate_heuristic, against SymPy's manualintegrate and
# heurisch (each SymPy call in a child process with a timeout). Every zelk
# answer is differentiated back and checked at two points first: a fast
# wrong answer is no result. Prints the time per call, whether the answer is
# free of Integral, and the ratios.
#
#   .venv/bin/python bench/calculus/integrate_heuristic.py [--quick] [substring ...]
import os
import statistics
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from sympy_integrate import ms_cell, ratio_cell, peer_limit, picked, sympy_time  # noqa: E402
from timing import per_call, record  # noqa: E402

import sympy  # noqa: E402
import zelk  # noqa: E402

X, A, B = sympy.symbols("x a b")
TIMEOUT = 30.0

INTEGRANDS = (
    [f"x^{k}*sin(x)" for k in (1, 2, 5, 10)]
    + [f"x^{k}*exp(x)" for k in (1, 2, 5, 10)]
    + [f"x^{k}*log(x)" for k in (1, 2, 5, 10)]
    + ["1/(a + b*cos(x))", "1/(5 + 3*cos(x))", "sin(x)/(2 + cos(x))"]
    + ["(4 - x^2)^(-1/2)", "(x^2 + 9)^(-1/2)", "(x^2 - a^2)^(-1/2)",
       "(4 - x^2)^(1/2)", "(x^2 + 9)^(1/2)", "(x^2 - a^2)^(1/2)"]
    + ["1/sqrt(x^2 + 2)", "x/sqrt(x^2 + 2*x + 5)"]
)




def value(text, at):
    at = {X: at, A: sympy.Rational(7, 10), B: sympy.Rational(3, 10)}
    return complex(sympy.sympify(text.replace("^", "**"), locals={"x": X, "a": A, "b": B}).subs(at).evalf(20))


def check(text, result):
    d = str(result.diff("x"))
    for at in (sympy.Rational(13, 10), sympy.Rational(17, 10)):
        want = value(text, at)
        assert abs(value(d, at) - want) <= 1e-9 * (1 + abs(want)), (text, str(result))


def main():
    rows = picked(INTEGRANDS)
    print(f"{'integrand':26} {'zelk':>11} {'manual':>11} {'heurisch':>11} {'manual/z':>9} {'heur/z':>9}")
    ratios = []
    for text in rows:
        e = zelk.Expression(text)
        r = e.integrate_heuristic("x")
        done = "Integral" not in str(r)
        if done:
            check(text, r)
        tz = per_call(lambda: e.integrate_heuristic("x"), 0.2, max_calls=2000)
        tm, okm = sympy_time("manual", text, peer_limit(TIMEOUT))
        th, okh = sympy_time("heurisch", text, peer_limit(TIMEOUT))
        if tm and okm and done:
            ratios.append(tm / tz)
        for peer, t, ok in (("sympy manualintegrate", tm, okm), ("sympy heurisch", th, okh)):
            if t and ok and done:
                record(text, "", tz, peer, t)
        print(f"{text:26} {ms_cell(tz, done)} {ms_cell(tm, okm)} {ms_cell(th, okh)} "
              f"{ratio_cell(tm, tz)} {ratio_cell(th, tz)}", flush=True)
    print("* = the answer keeps an Integral")
    if ratios:
        print(f"rows both solve (manualintegrate): median {statistics.median(ratios):.1f}x, least {min(ratios):.1f}x")


if __name__ == "__main__":
    main()
