# bench/calculus/integrate_elliptic.py: run by hand; Legendre-form quartics under a
# square root and odd half powers of cosine polynomials through
# Expression.integrate, against SymPy's integrate (each SymPy call in a child
# process with a timeout). SymPy leaves most of these unevaluated: such rows
# time its giving up, not an answer, and are labelled "different work" with
# no ratio. Goal: every row answered by zelk in under 20 ms.
#
#   .venv/bin/python bench/calculus/integrate_elliptic.py [--quick] [substring ...]
import os
import statistics
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from sympy_integrate import ms_cell, ratio_cell, peer_limit, picked, sympy_time  # noqa: E402
from timing import per_call, record  # noqa: E402

import zelk  # noqa: E402

TIMEOUT = 30.0
GOAL_MS = 20.0

INTEGRANDS = [
    "1/sqrt((1 - x^2)*(1 - 2*x^2))",
    "x^2/sqrt((1 - x^2)*(1 - 2*x^2))",
    "((1 - x^2)*(1 - 2*x^2))^(-3/2)",
    "1/sqrt((1 - x^2)*(1 - k*x^2))",
    "1/sqrt(4*(1 - x^2)*(1 - k*x^2))",
    "1/sqrt(1 - k*cos(x)^2)",
    "1/sqrt(2 + cos(x))",
    "sqrt(1 - k*cos(3*x)^2)",
]


def main():
    rows = picked(INTEGRANDS)
    print(f"{'integrand':34} {'zelk':>11} {'sympy':>11} {'sympy/z':>9}")
    ratios, slow = [], []
    for text in rows:
        e = zelk.Expression(text)
        answer = str(e.integrate("x"))
        assert "Elliptic" in answer and "Integral" not in answer, (text, answer)  # a fast non-answer is no result
        tz = per_call(lambda: e.integrate("x"), 0.2, max_calls=2000)
        if tz * 1e3 >= GOAL_MS:
            slow.append(text)
        ts, ok = sympy_time("integrate", text, peer_limit(TIMEOUT))
        if ts is None:
            note = "sympy timeout: different work"
        elif not ok:
            note = "sympy unevaluated: different work"
        else:
            note = ""
            ratios.append(ts / tz)
            record(text, "", tz, "sympy integrate", ts)
        print(f"{text:34} {tz * 1e3:9.3f}ms {ms_cell(ts, ok)} {ratio_cell(None if note else ts, tz)} {note}",
              flush=True)
    if ratios:
        print(f"rows both solve: median SymPy/zelk {statistics.median(ratios):.1f}x")
    print(f"rows over {GOAL_MS:.0f} ms: {', '.join(slow) if slow else 'none'}")


if __name__ == "__main__":
    main()
