# bench/calculus/integrate_rules.py: run by hand; one integrand per family of the
# integral rule table through Expression.integrate(rules=True), against
# SymPy's manualintegrate and integrate (each SymPy call in a child process
# with a timeout). Prints the time per call, whether the answer is free of
# Integral, the ratios, and the share of zelk's time that one build of the
# rule table takes (nested visits of the stage share the build of the
# outermost one; "visits" counts them all, from the trace).
#
#   .venv/bin/python bench/calculus/integrate_rules.py [--quick] [substring ...]
import os
import statistics
import subprocess
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from sympy_integrate import ms_cell, ratio_cell, peer_limit, picked, sympy_time  # noqa: E402
from timing import per_call, record  # noqa: E402

import zelk  # noqa: E402

TIMEOUT = 30.0

INTEGRANDS = [
    "x^12*exp(3*x)", "x^6*exp(2*x)",
    "sin(x)^10", "sin(x)^7", "sec(x)^10", "sec(x)^5", "tanh(x)^10", "tanh(x)^7",
    "sin(3*x + 1)*cos(2*x + 5)",
    "x^3*(2 + 5*x)^4", "x^8*(1 + 3*x)^8",
    "sqrt(y^2 - x^2)",
    "x*asin(x)",
]




def rules_visits(text):
    # The number of rule-table builds: "enter  rules" lines of the trace.
    code = f"import zelk; zelk.Expression({text!r}).integrate('x', True)"
    env = dict(os.environ, ZELK_INTEGRATE_TRACE="1")
    p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=TIMEOUT)
    return sum(1 for line in p.stderr.splitlines() if line.startswith("[trace] enter  rules"))


def main():
    names = picked(INTEGRANDS)
    # One table build: an integrand that visits the stage once and matches nothing.
    g = zelk.Expression("f(x)")
    build = per_call(lambda: g.integrate("x", True), 0.3) - per_call(lambda: g.integrate("x", False), 0.3)
    print(f"one rule-table build: {build * 1e6:.1f} us")
    print(f"{'integrand':28} {'zelk':>12} {'manual':>12} {'integrate':>12} {'manual/z':>9} {'integ/z':>9} {'build':>6} {'visits':>6}")
    ratios = []
    for text in names:
        e = zelk.Expression(text)
        box = []
        tz = per_call(lambda: box.append(e.integrate("x", True)), 0.2, max_calls=2000)
        done = "Integral" not in str(box[-1])
        tm, okm = sympy_time("manual", text, peer_limit(TIMEOUT))
        ti, oki = sympy_time("integrate", text, peer_limit(TIMEOUT))
        visits = rules_visits(text)
        share = min(1.0, build / tz)
        if tm:
            ratios.append(tm / tz)
        for peer, t, ok in (("sympy manualintegrate", tm, okm), ("sympy integrate", ti, oki)):
            if t and ok and done:
                record(text, "", tz, peer, t)
        print(f"{text:28} {ms_cell(tz, done)} {ms_cell(tm, okm)} {ms_cell(ti, oki)} "
              f"{ratio_cell(tm, tz)} {ratio_cell(ti, tz)} {share:6.0%} {visits:6}", flush=True)
    print("* = the answer keeps an Integral")
    if ratios:
        print(f"median manualintegrate/zelk: {statistics.median(ratios):.1f}x, least {min(ratios):.1f}x")


if __name__ == "__main__":
    main()
