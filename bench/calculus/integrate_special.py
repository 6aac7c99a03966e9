# bench/calculus/integrate_special.py: run by hand; special-function integrands
# (Gaussians, Fresnel, Si/Ci/Ei quotients, polynomials times erf, Si, Ei)
# through Expression.integrate, against SymPy's integrate (each SymPy call
# in a child process with a 30 s timeout). Rows SymPy leaves unevaluated or
# times out on compare different work: they are labelled and left out of
# the ratio.
#
#   .venv/bin/python bench/calculus/integrate_special.py [--quick] [substring ...] 2>/dev/null
# (the Risch stage writes a line on stderr for each Gaussian it gives up on)
import os
import statistics
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from sympy_integrate import ms_cell, ratio_cell, peer_limit, picked, sympy_time  # noqa: E402
from timing import per_call, record  # noqa: E402

import zelk  # noqa: E402

TIMEOUT = 30.0

INTEGRANDS = [
    "exp(x^2)", "exp(-3*x^2)", "sin(x^2)", "cos((-x)^2)", "exp(x)/x", "exp(2*x)/x", "sin(x)/x",
    "cosh(x)/x", "x*erf(x)", "x^5*erfi(2*x + 1)", "x^3*Si(x)^2", "Ei(x)/x^2", "x*Ei(2, 3*x)",
    "exp(x^2/2)", "exp(-x^2/3 + x)", "exp(x)/(x + 1)", "exp(-x)/(2*x + 5)^3", "sin(2*x)/x", "cos(2*x^2)",
    "x^n*exp(-x)",
]




def main():
    rows = picked(INTEGRANDS)
    print(f"{'integrand':22} {'zelk':>11} {'sympy':>11} {'sympy/z':>9}")
    ratios = []
    for text in rows:
        e = zelk.Expression(text)
        done = "Integral" not in str(e.integrate("x"))
        tz = per_call(lambda: e.integrate("x"), 0.2, max_calls=2000)
        ts, ok = sympy_time("integrate", text, peer_limit(TIMEOUT))
        if ts is None:
            note = "sympy timeout: different work"
        elif not ok:
            note = "sympy unevaluated: different work"
        elif not done:
            note = "zelk unevaluated"
        else:
            note = ""
            ratios.append(ts / tz)
            record(text, "", tz, "sympy integrate", ts)
        st = ms_cell(ts)
        rt = ratio_cell(None if note else ts, tz)
        print(f"{text:22} {tz * 1e3:9.3f}ms {st} {rt} {note}", flush=True)
    if ratios:
        print(f"rows both solve: median SymPy/zelk {statistics.median(ratios):.1f}x, least {min(ratios):.1f}x (goal >= 50x)")


if __name__ == "__main__":
    main()
