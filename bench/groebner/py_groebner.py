# bench/groebner/py_groebner.py: the Python Groebner functions end to end, run by hand;
# prints times and ratios, checks result sizes against SymPy, never asserts a time.
#
#   .venv/bin/python bench/groebner/py_groebner.py [task ...]
#
# Ours is timed in this process and includes building the
# MultivariatePolynomial arguments from dicts. Tasks:
#   - py_groebner_basis (lex, "auto") of katsura-4, cyclic-5 and the random
#     dense quadrics in 3 variables (10-digit coefficients), and of small
#     ideals of two and three generators (least of 300 calls);
#   - py_ideal_contains of 100 random polynomials in the katsura-4 ideal (half
#     of them members): one call each, so 100 basis computations.
# Peers in their own processes with a time limit (ZELK_BENCH_LIMIT seconds):
# SymPy's groebner(..., order='lex') and contains (basis once, 100 contains),
# Singular's std and reduce in ordering lp. Ratios above 1: ours is faster.
# Beside them, for bases, the engine's own time (bench/groebner/groebner_q.cpp,
# auto at all threads, as Python calls it) and py/engine, the cost of the
# Python path (goal: at most 3).
import functools
import os
import subprocess
import sys
import time

import zelk

from groebner_dispatch import combinations, katsura, sympy_run
from groebner_dispatch import systems as dispatch_systems
from groebner_q import encode, singular_time, singular_ideal
from groebner_q import systems as q_systems
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from timing import record


def tasks():
    """(label, task, n_vars, polys, test polys)."""
    named = {name: (n, polys) for name, n, polys in dispatch_systems() + q_systems()}
    out = [(name, "basis", *named[name], []) for name in ("katsura-4", "cyclic-5", "quadrics-3")]
    # Small ideals: x^2 - y, y - 1; the circle and a line; xy - z, x^2 - 2y, z^2 - 3x.
    out.append(("two generators", "basis", 2, [{(2, 0): 1, (0, 1): -1}, {(0, 1): 1, (0, 0): -1}], []))
    out.append(("circle and line", "basis", 2, [{(2, 0): 1, (0, 2): 1, (0, 0): -1}, {(1, 0): 1, (0, 1): -1}], []))
    out.append(("three generators", "basis", 3, [{(1, 1, 0): 1, (0, 0, 1): -1}, {(2, 0, 0): 1, (0, 1, 0): -2},
                                                 {(0, 0, 2): 1, (1, 0, 0): -3}], []))
    _, n, polys = katsura(4)
    out.append(("katsura-4 member x100", "contains", n, polys, combinations(n, polys)))
    return out


def ours(task, n, polys, tests):
    """(seconds, size): size is the basis length or the member count."""
    t0 = time.perf_counter()
    gens = [zelk.MultivariatePolynomial(p, n) for p in polys]
    if task == "basis":
        size = len(zelk.py_groebner_basis(gens, n))
    else:
        size = sum(zelk.py_ideal_contains(gens, [zelk.MultivariatePolynomial(f, n)], n) for f in tests)
    return time.perf_counter() - t0, size


@functools.cache
def engine_program():
    return program("groebner_q")


def engine(label, n, polys, runs):
    """The least of runs bases by the engine alone, in seconds."""
    r = subprocess.run([engine_program()], input=encode(label.replace(" ", "-"), n, polys, f"auto 0 {runs}"),
                       capture_output=True, text=True, check=True)
    return float(r.stdout.split()[3])


def best_of(f, runs=3):
    results = [f() for _ in range(runs)]
    return min(r[0] for r in results), results[0][1]


def main():
    only = sys.argv[1:]
    fmt = lambda t: "  > limit" if t is None else f"{t:9.6f}"
    ratio = lambda a, b: "     -  " if a is None or b is None else f"x{a / b:7.1f}"
    print(f"{'task':22} {'zelk s':>9} {'sympy s':>9} {'singular s':>10}  {'sympy/z':>8} {'singular/z':>10}"
          f" {'engine s':>9} {'py/engine':>9}")
    for label, task, n, polys, tests in tasks():
        if only and not any(o in label for o in only):
            continue
        small = task == "basis" and n <= 3 and len(polys) <= 3
        s, size = best_of(lambda: ours(task, n, polys, tests), runs=300 if small else 3 if task == "basis" else 1)
        # Three runs: the engine times short calls in warm batches of at least 0.2 s each.
        t_engine = engine(label, n, polys, 3) if task == "basis" else None
        t_sympy, sympy_size = sympy_run(task, n, 0, polys, tests)
        if sympy_size is not None:
            assert size == sympy_size, f"{label}: {size} against SymPy's {sympy_size}"
        if task == "basis":
            t_sing = singular_time(n, polys, "std")
        else:
            t_sing = singular_time(n, polys, "reduce(F, std(I))", f"ideal F = {singular_ideal(tests)};\n")
        peers = (("sympy groebner lex", t_sympy), ("singular std lp", t_sing)) if task == "basis" else \
            (("sympy contains", t_sympy), ("singular reduce lp", t_sing))
        for peer, t in peers:
            if t is not None:
                record(label, task, s, peer, t)
        print(f"{label:22} {fmt(s)} {fmt(t_sympy)} {fmt(t_sing):>10}  {ratio(t_sympy, s):>8} "
              f"{ratio(t_sing, s):>10} {'-' if t_engine is None else fmt(t_engine):>9} {ratio(s, t_engine):>9}", flush=True)


if __name__ == "__main__":
    main()
