# bench/calculus/integrate_trig_stages.py: run by hand; trigonometric integrands
# (products of sines and cosines, powers of a + b*cos or a + b*sin,
# polynomials times a sine, tangent-secant products) through
# Expression.integrate, against SymPy's integrate (each SymPy call in a
# child process with a timeout). Every zelk answer is differentiated back
# and checked at two points first: a fast wrong answer is no result. Prints
# the time per call, whether the answer is free of Integral, the ratios and
# both success rates.
#
#   .venv/bin/python bench/calculus/integrate_trig_stages.py [--quick] [substring ...]
import os
import statistics
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from integrate_inverse_trig import check  # noqa: E402
from sympy_integrate import ms_cell, ratio_cell, peer_limit, picked, sympy_time  # noqa: E402
from timing import per_call, record  # noqa: E402

import zelk  # noqa: E402

POINTS = (0.31, 1.13)

INTEGRANDS = [
    "(1 + sin(x))/(2 + 3*sin(x))^2",
    "1/(sin(x)*(2 + 3*sin(x)))",
    "(cos(x) + cos(x)^2)^(-3)",
    "tan(x)*sec(x)",
    "tan(x)^3*sec(x)",
    "tan(x)^2*sec(x)",
    "cot(x)*csc(x)^2",
    "sin(x)^2",
    "sin(3*x)*cos(5*x)",
    "x*sin(x)*cos(2*x)",
    "sin(x)*sin(2*x)*sin(3*x)*cos(x)",
    "1/(2 + cos(x))^2",
    "(1 + 3*cos(x))/(2 + cos(x))^2",
    "1/(2 + cos(3*x))^2",
    "x^2*cos(3*x + 1)",
    "(2*x + 1)^2*sin(x)",
]


def main():
    rows = picked(INTEGRANDS)
    # "no rules": the same call with the rule-table stage off, to show what
    # that stage (its table is built per call) costs on the rows it precedes.
    print(f"{'integrand':36} {'zelk':>11} {'no rules':>11} {'sympy':>11} {'sympy/z':>9}")
    ratios, ours, theirs = [], 0, 0
    for text in rows:
        e = zelk.Expression(text)
        r = e.integrate("x")
        done = "Integral" not in str(r)
        if done:
            check(text, r, POINTS)
        tz = per_call(lambda: e.integrate("x"), 0.2, max_calls=2000)
        tn = per_call(lambda: e.integrate("x", False), 0.2, max_calls=2000)
        done_n = "Integral" not in str(e.integrate("x", False))
        ts, oks = sympy_time("integrate", text, peer_limit())
        ours += done
        theirs += oks
        if ts and oks and done:
            ratios.append((text, ts / tz))
            record(text, "", tz, "sympy integrate", ts)
        print(f"{text:36} {ms_cell(tz, done)} {ms_cell(tn, done_n)} {ms_cell(ts, oks)} {ratio_cell(ts, tz)}",
              flush=True)
    print("* = the answer keeps an Integral")
    print(f"solved: zelk {ours}/{len(rows)}, sympy {theirs}/{len(rows)}")
    if ratios:
        least = min(ratios, key=lambda p: p[1])
        print(f"rows both solve ({len(ratios)}): median SymPy/zelk {statistics.median(r for _, r in ratios):.1f}x, "
              f"least {least[1]:.1f}x ({least[0]})")


if __name__ == "__main__":
    main()
