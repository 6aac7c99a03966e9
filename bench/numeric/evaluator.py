# bench/numeric/evaluator.py: run by hand; prints ratios, asserts agreement, never time.
#
# ExpressionEvaluator against SymPy's lambdify (math module) and SymEngine's
# Lambdify, measured in the same run:
#   - call latency on x^2 + y, a 40-node trig/exp/log expression and a
#     500-node random expression;
#   - 10^6 points from a Python loop;
#   - construction from text of 10^3 and 10^4 node expressions against
#     lambdify's creation from the same text (parsing included on both sides);
#   - numexpr over arrays as a reference for array throughput.
# --quick (what `make bench` runs): 10^5 points and the 10^3-node text only.
#   .venv/bin/python bench/numeric/evaluator.py [--quick] [points]
import math
import os
import random
import sys
import time

import numpy as np
import numexpr
import symengine
import sympy

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import per_call, record
from zelk import ExpressionEvaluator

QUICK = "--quick" in sys.argv
COUNTS = [int(a) for a in sys.argv[1:] if a != "--quick"]
POINTS = COUNTS[0] if COUNTS else 100_000 if QUICK else 1_000_000


def random_text(rng, nodes):
    """A random expression in x, y, z with about `nodes` nodes, safe for math."""
    if nodes <= 1:
        return rng.choice(["x", "y", "z", str(rng.randint(1, 9))])
    kind = rng.choice("+*fs")
    if kind == "f":
        return f"{rng.choice(['sin', 'cos'])}({random_text(rng, nodes - 1)})"
    left = rng.randint(1, nodes - 2) if nodes > 2 else 1
    op = "+" if kind == "+" else ("*" if kind == "*" else "-")
    return f"({random_text(rng, left)}) {op} ({random_text(rng, nodes - 1 - left)})"


TRIG = ("sin(x)*cos(y) + exp(sin(x*y)) - log(x^2 + 1)*cos(x - y) + sqrt(x^2 + y^2)"
        " + tan(x/3)*sin(y)^2 - exp(cos(x))/(y^2 + 2)")


def sympy_text(text):
    return text.replace("^", "**")


def report(label, ours, peers):
    for name, t in peers:
        record(label, "", ours, name, t)
    parts = ", ".join(f"{name} {t / ours:.2f}x" for name, t in peers)
    print(f"{label:<34} zelk {ours * 1e6:9.3f} us   ratio peer/zelk: {parts}")


def latency(label, text, names, values):
    ev = ExpressionEvaluator(text, names)
    syms = sympy.symbols(names)
    expr = sympy.sympify(sympy_text(text), locals={n: s for n, s in zip(names, syms)})
    lam = sympy.lambdify(syms, expr, "math")
    se_syms = symengine.symbols(names)
    se = symengine.Lambdify(list(se_syms), [symengine.sympify(expr)])
    want = lam(*values)
    got = ev.evaluate(values)[0]
    assert math.isclose(got, want, rel_tol=1e-12, abs_tol=1e-12), (label, got, want)
    assert math.isclose(float(se(values)[0]), want, rel_tol=1e-9, abs_tol=1e-9), label
    ours = per_call(lambda: ev.evaluate(values), batch=1000)
    report(f"call {label}", ours,
           [("lambdify math", per_call(lambda: lam(*values), batch=1000)),
            ("symengine Lambdify", per_call(lambda: se(values), batch=1000))])


def main():
    rng = random.Random(3141)
    print("latency of one call (lower is better; ratio > 1 means zelk is faster)")
    latency("x^2 + y", "x^2 + y", ["x", "y"], [3.0, 1.0])
    latency("40-node trig/exp/log", TRIG, ["x", "y"], [0.7, 1.3])
    latency("500-node random", random_text(rng, 500), ["x", "y", "z"], [0.3, -0.8, 1.1])

    print(f"\n{POINTS} points from a Python loop, x^2 + y")
    ev = ExpressionEvaluator("x^2 + y", ["x", "y"])
    x, y = sympy.symbols("x y")
    lam = sympy.lambdify((x, y), x**2 + y, "math")
    pts = [[rng.uniform(-1, 1), rng.uniform(-1, 1)] for _ in range(POINTS)]
    t0 = time.perf_counter()
    for p in pts:
        ev.evaluate(p)
    ours = time.perf_counter() - t0
    t0 = time.perf_counter()
    for p in pts:
        lam(*p)
    peer = time.perf_counter() - t0
    record("loop x^2 + y", f"{POINTS} pts", ours / POINTS, "lambdify math", peer / POINTS)
    print(f"  zelk {ours:.3f} s, lambdify {peer:.3f} s, ratio {peer / ours:.2f}x")

    print("\nconstruction from text (parse + compile), ratio lambdify/zelk")
    for nodes in (1000,) if QUICK else (1000, 10000):
        text = random_text(rng, nodes)
        ours = per_call(lambda: ExpressionEvaluator(text, ["x", "y", "z"]), min_time=0.5)
        syms = sympy.symbols("x y z")
        peer = per_call(lambda: sympy.lambdify(syms, sympy.sympify(sympy_text(text)), "math"),
                        min_time=0.5, max_calls=3)
        record("construction from text", f"{nodes} nodes", ours, "lambdify math", peer)
        print(f"  {nodes:>6} nodes: zelk {ours * 1e3:8.2f} ms, lambdify {peer * 1e3:9.2f} ms, "
              f"ratio {peer / ours:.1f}x")

    print(f"\narrays, {POINTS} points of the 40-node expression: zelk loop vs numexpr (reference)")
    n = 100_000
    xs = np.random.default_rng(1).uniform(0.1, 1.0, n)
    ys = np.random.default_rng(2).uniform(0.1, 1.0, n)
    ev = ExpressionEvaluator(TRIG, ["x", "y"])
    t0 = time.perf_counter()
    for a, b in zip(xs.tolist(), ys.tolist()):
        ev.evaluate([a, b])
    ours = (time.perf_counter() - t0) * (POINTS / n)
    ne_text = sympy_text(TRIG).replace("log(", "log(").replace("/3", "/3.0")
    t0 = time.perf_counter()
    for _ in range(POINTS // n):
        numexpr.evaluate(ne_text, local_dict={"x": xs, "y": ys})
    peer = time.perf_counter() - t0
    record("arrays, 40-node expression", f"{POINTS} pts", ours / POINTS, "numexpr", peer / POINTS)
    print(f"  zelk (Python loop) {ours:.3f} s, numexpr {peer:.3f} s, ratio {peer / ours:.3f}x")


if __name__ == "__main__":
    main()
