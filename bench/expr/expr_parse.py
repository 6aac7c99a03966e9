# bench/expr/expr_parse.py: run by hand; prints ratios, asserts nothing about time.
#   .venv/bin/python bench/expr/expr_parse.py [--quick] [terms ...]
#
# Parse and normalise a long sum, print it, hash it: zelk.Expression(text),
# str(), hash() against SymEngine and SymPy measured in the same run, all
# three called from Python.
# Whole-text parsing in both peers builds the sum one "+" at a time (SymPy's
# parser even fails on a few thousand terms), so each peer is also given its
# best route for a sum: parse the terms one by one and add them in one call.
import os
import sys
import time

import symengine
import sympy
import zelk

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import record  # noqa: E402


def timed(f, min_time=0.2, max_runs=20):
    runs, t0 = 0, time.perf_counter()
    best = float("inf")
    while runs < max_runs and (runs == 0 or time.perf_counter() - t0 < min_time):
        t = time.perf_counter()
        out = f()
        best = min(best, time.perf_counter() - t)
        runs += 1
    return best, out


def poly_sum(n):
    # Distinct monomials, so no peer can shrink the sum by collecting terms.
    return [f"{i + 1}*x^{i % 50}*y^{i // 50}" for i in range(n)]


def zelk_round(text):
    e = zelk.Expression(text)
    return len(str(e)), hash(e)


def peer_terms(module, terms):
    parse = module.sympify
    e = module.Add(*[parse(t.replace("^", "**")) for t in terms])
    return len(str(e)), hash(e)


def peer_text(module, text):
    e = module.sympify(text.replace("^", "**"))
    return len(str(e)), hash(e)


def check(terms):
    # A fast wrong answer is no result: same number of terms as SymPy.
    e = zelk.Expression(" + ".join(terms))
    printed = str(e)
    assert printed.count(" + ") + 1 == len(terms), "term count"
    assert zelk.Expression(printed) == e, "printed form reads back"
    sample = terms[:200]
    ours = sympy.sympify(str(zelk.Expression(" + ".join(sample))).replace("^", "**"))
    assert sympy.expand(ours - sympy.Add(*[sympy.sympify(t.replace("^", "**")) for t in sample])) == 0


def main():
    # --quick (what `make bench` runs): the 10,000-term sum alone.
    sizes = [int(a) for a in sys.argv[1:] if a != "--quick"] or [10_000] + ([] if "--quick" in sys.argv else [100_000])
    for n in sizes:
        terms = poly_sum(n)
        text = " + ".join(terms)
        check(terms)
        tz, _ = timed(lambda: zelk_round(text))
        ts, _ = timed(lambda: peer_terms(symengine, terms), max_runs=3)
        tp, _ = timed(lambda: peer_terms(sympy, terms), max_runs=1)
        record("parse a sum", f"{n} terms", tz, "symengine", ts)
        record("parse a sum", f"{n} terms", tz, "sympy", tp)
        print(f"{n:>7} terms  zelk {tz * 1e3:9.1f} ms | symengine per term {ts * 1e3:9.1f} ms x{ts / tz:6.1f}"
              f" | sympy per term {tp * 1e3:9.1f} ms x{tp / tz:6.1f}")
        if n <= 10_000:
            ts_text, _ = timed(lambda: peer_text(symengine, text), max_runs=1)
            print(f"{'':>7}        symengine whole text {ts_text * 1e3:9.1f} ms x{ts_text / tz:6.1f}"
                  f" (sympy's parser cannot take a text this long)")


if __name__ == "__main__":
    main()
