# bench/integrate_kernel.py: run by hand; integrands of the kernel-substitution
# and binomial stages (tan/cot/tanh kernels, binomial differentials, powers of
# one linear radicand) through Expression.integrate, against SymPy's integrate
# in a child process with a 30 s timeout. Every zelk answer is differentiated
# back and checked at two points first: a fast wrong answer is no result.
# Prints the time per call, the ratios on rows both solve and the two success
# rates.
#
#   PYTHONPATH=build/dev python3 bench/integrate_kernel.py [substring ...]
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from integrate_inverse_trig import check  # noqa: E402
from sympy_integrate import ms_cell, ratio_cell, sympy_time  # noqa: E402
from timing import per_call  # noqa: E402

import zelk  # noqa: E402

# (integrand, two points inside its real domain)
INTEGRANDS = [
    ("tan(x)", (0.3, 1.1)),
    ("cot(3*x + 1)", (0.3, 0.6)),
    ("sqrt(tan(x))", (0.3, 1.1)),
    ("(1 - tanh(x)^2)*tanh(x)", (0.3, 1.1)),
    ("tan(x)^3", (0.3, 1.1)),
    ("tanh(x)^2", (0.3, 1.1)),
    ("x^(1/2)*(1 + x^(1/3))^2", (0.3, 1.9)),
    ("x^3*(1 + x^2)^(1/2)", (0.3, 1.9)),
    ("x^(-2)*(1 + x^2)^(-3/2)", (0.3, 1.9)),
    ("(1 + x^2)^(1/2)", (0.3, 1.9)),
    ("x*(2*x + 1)^(1/4)/(1 + sqrt(2*x + 1))", (0.3, 1.9)),
    ("sqrt(x + 1)/x", (0.3, 1.9)),
]


def main():
    wanted = sys.argv[1:]
    rows = [(t, p) for t, p in INTEGRANDS if not wanted or any(w in t for w in wanted)]
    print(f"{'integrand':42} {'zelk':>11} {'sympy':>11} {'sympy/z':>9}")
    ratios, ours, theirs = [], 0, 0
    for text, points in rows:
        e = zelk.Expression(text)
        r = e.integrate("x")
        done = "Integral" not in str(r)
        if done:
            check(text, r, points)
            ours += 1
        tz = per_call(lambda: e.integrate("x"), 0.2, max_calls=2000)
        ts, ok = sympy_time("integrate", text)
        theirs += ok
        if ts and ok and done:
            ratios.append(ts / tz)
        print(f"{text:42} {ms_cell(tz, done)} {ms_cell(ts, ok)} {ratio_cell(ts if ok and done else None, tz)}",
              flush=True)
    print("* = the answer keeps an Integral")
    print(f"solved: zelk {ours}/{len(rows)}, sympy {theirs}/{len(rows)}")
    if ratios:
        print(f"rows both solve: median SymPy/zelk {statistics.median(ratios):.1f}x, least {min(ratios):.1f}x")


if __name__ == "__main__":
    main()
