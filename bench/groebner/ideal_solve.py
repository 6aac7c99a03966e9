# bench/groebner/ideal_solve.py: real solutions of polynomial systems, Hilbert series
# and primary decomposition from Python, run by hand; prints times and ratios
# against peers measured in the same run and never asserts a time.
#
#   .venv/bin/python bench/groebner/ideal_solve.py [--quick] [task ...]
#
# Tasks (ours timed in this process, building the arguments included):
#   - solve: py_solve_polynomial_system (algorithm "auto", and "f4") of
#     katsura-3/4/5, of the vanishing ideal of 30 random integer points
#     (coordinates shared between points) and of three random dense quadrics
#     in 3 variables (katsura-5 only when named: its lex basis takes us
#     minutes); against SymPy's
#     solve_poly_system, and against SymPy's lex groebner plus nroots of the
#     eliminant (a lower bound: it stops before back-substitution);
#   - hilbert: py_hilbert_series of monomial ideals with 30, 100 and 300
#     random generators of degree 10 in 6 variables (all minimal) against
#     Singular's hilb (the series only, from the same generators);
#   - primary: py_primary_decomposition of <x0^12 - 1, x1 - x0> against
#     Singular's primdecGTZ.
# Peers run in their own process with a time limit (ZELK_BENCH_LIMIT seconds,
# default 120; --quick, what `make bench` runs, gives SymPy 3 s: it passes
# any limit of the quick run on katsura-4 and the points). Ratios above 1:
# ours is faster. Residuals of our points are checked against the equations.
import math
import os
import random
import subprocess
import sys
import time

import zelk

from groebner_dispatch import katsura, to_terms
from groebner_q import singular_ideal
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import record

LIMIT = float(os.environ.get("ZELK_BENCH_LIMIT", "120"))
SYMPY_LIMIT = min(LIMIT, 3) if "--quick" in sys.argv else LIMIT

SYMPY_DRIVER = r"""
import sys, time
import sympy as sp
how, n = sys.argv[1], int(sys.argv[2])
polys = eval(sys.stdin.read())
x = sp.symbols(f"x0:{n}")
exprs = [sum(c * sp.prod([v ** e for v, e in zip(x, m)]) for m, c in p.items()) for p in polys]
t0 = time.perf_counter()
if how == "solve":
    sols = sp.solve_poly_system(exprs, *x)
    real = [s for s in sols if all(abs(complex(sp.N(v)).imag) < 1e-9 for v in s)]
    size = len(real)
else:
    g = sp.groebner(exprs, *x, order="lex")
    [last] = [p for p in g.exprs if p.free_symbols <= {x[-1]}]
    size = sum(1 for r in sp.Poly(last, x[-1]).nroots() if abs(complex(r).imag) < 1e-12)
print(time.perf_counter() - t0, size)
"""


def points_30(n=3):
    import sympy as sp
    rng = random.Random(30)
    x = sp.symbols(f"x0:{n}")
    firsts = rng.sample(range(-60, 61), 30)
    pts = [[a] + [rng.randint(-3, 3) for _ in range(n - 1)] for a in firsts]
    gens = [sp.expand(sp.Mul(*[x[0] - p[0] for p in pts]))]
    for v in range(1, n):
        gens.append(x[v] - sp.interpolate([(p[0], p[v]) for p in pts], x[0]))
    gens = [sp.Poly(g, *x).clear_denoms()[1].as_expr() for g in gens]
    return "points-30", n, to_terms(gens, x)


def quadrics_3():
    import sympy as sp
    rng = random.Random(3)
    x = sp.symbols("x0:3")
    # Sorted: the set's order changes with the string hash seed.
    mons = sorted(sp.itermonomials(x, 2), key=sp.default_sort_key)
    eqs = [sum(rng.randint(-20, 20) * m for m in mons) for _ in range(3)]
    return "quadrics-3", 3, to_terms(eqs, x)


def solve_systems(only):
    # katsura-5 only on request: its lex basis alone takes us minutes.
    out = [katsura(3), katsura(4), points_30(), quadrics_3()]
    return out + [katsura(5)] if "katsura-5" in only else out


def best_of(f, runs=3):
    results = [f() for _ in range(runs)]
    return min(r[0] for r in results), results[0][1]


def ours_solve(n, polys, algorithm="auto"):
    t0 = time.perf_counter()
    s = zelk.py_solve_polynomial_system([zelk.MultivariatePolynomial(p, n) for p in polys], n, algorithm)
    pts = s.solutions()
    return time.perf_counter() - t0, (s, pts)


def residual(polys, pts):
    """The largest |f(p)| over the sum of the magnitudes of f's terms at p."""
    worst = 0.0
    for p in pts:
        for f in polys:
            terms = [float(c) * math.prod(x ** e for x, e in zip(p.values, m)) for m, c in f.items()]
            worst = max(worst, abs(sum(terms)) / max(sum(abs(t) for t in terms), 1e-300))
    return worst


def sympy_run(how, n, polys):
    try:
        r = subprocess.run([sys.executable, "-c", SYMPY_DRIVER, how, str(n)], input=repr(polys),
                           capture_output=True, text=True, timeout=SYMPY_LIMIT, check=True)
        t, size = r.stdout.split()[-2:]
        return float(t), int(size)
    except (subprocess.TimeoutExpired, subprocess.CalledProcessError, ValueError):
        return None, None


def singular(n, polys, body, ordering="lp", setup=""):
    """Seconds of the Singular statement `body` (timed alone, after `setup`; both may use I)."""
    xs = [f"x{i}" for i in range(n)]
    script = (f'LIB "primdec.lib";\nring r = 0, ({",".join(xs)}), {ordering};\n'
              f"ideal I = {singular_ideal(polys)};\n{setup}"
              f"int t0 = rtimer; {body}; int t1 = rtimer;\n"
              "print(string(t1 - t0)); quit;\n")
    try:
        r = subprocess.run(["Singular", "-q", "--ticks-per-sec=1000000"], input=script, capture_output=True,
                           text=True, timeout=LIMIT, check=True)
        return max(int(r.stdout.split()[-1]), 1) / 1e6
    except (subprocess.TimeoutExpired, subprocess.CalledProcessError, FileNotFoundError, ValueError):
        return None


fmt = lambda t: "  > limit" if t is None else f"{t:9.4f}"
ratio = lambda a, b: "      -  " if a is None or b is None else f"x{a / b:8.1f}"


def timed(f):
    """One run, or the best of three when one run is short."""
    s, result = f()
    return best_of(f) if s < 5 else (s, result)


def run_solve(only):
    print(f"{'solve':14} {'zelk s':>9} {'zelk f4':>9} {'sympy s':>9} {'gb+nroots':>9}  {'sympy/z':>9} {'sympy/f4':>9}"
          f" {'nroots/z':>9}  real points (zelk, sympy), dim, max relative residual")
    for name, n, polys in solve_systems(only):
        if only and not any(o in name for o in only):
            continue
        s, (sol, pts) = timed(lambda: ours_solve(n, polys))
        # F4 over Q alone takes minutes on the point ideal.
        s_f4 = None if name.startswith("points") else timed(lambda: ours_solve(n, polys, "f4"))[0]
        t_solve, size = sympy_run("solve", n, polys)
        t_roots, _ = sympy_run("nroots", n, polys)
        f4_text = "   -     " if s_f4 is None else fmt(s_f4)
        for peer, t in (("sympy solve", t_solve), ("sympy groebner+nroots", t_roots)):
            if t is not None:
                record(name, "", s, peer, t)
        print(f"{name:14} {fmt(s)} {f4_text} {fmt(t_solve)} {fmt(t_roots)}  {ratio(t_solve, s)} {ratio(t_solve, s_f4)}"
              f" {ratio(t_roots, s)}  {len(pts)}, {size}, {sol.vector_space_dimension}, {residual(polys, pts):.1e}",
              flush=True)


def monomial_ideal(count, n=6, degree=10, seed=6):
    """count random monomials of one total degree: none divides another, so
    all of them are minimal generators."""
    rng = random.Random(seed + count)
    mons = set()
    while len(mons) < count:
        cuts = sorted(rng.randint(0, degree) for _ in range(n - 1))
        mons.add(tuple(b - a for a, b in zip([0] + cuts, cuts + [degree])))
    return [{m: 1} for m in sorted(mons)]


def run_hilbert(only):
    print(f"\n{'hilbert':14} {'zelk s':>9} {'singular':>9}  {'sing/z':>9}  minimal generators, numerator length")
    for count in (30, 100, 300):
        name = f"monomials-{count}"
        if only and not any(o in name for o in only):
            continue
        n = 6
        polys = monomial_ideal(count)
        gb = zelk.py_groebner_basis([zelk.MultivariatePolynomial(p, n) for p in polys], n)

        def one():
            t0 = time.perf_counter()
            hs = zelk.py_hilbert_series(gb)
            num = hs.numerator
            return time.perf_counter() - t0, len(num)

        s, length = best_of(one, runs=5)
        t_sing = singular(n, polys, "intvec v = hilb(J, 1)", "dp", "ideal J = std(I);\n")
        if t_sing is not None:
            record(name, "", s, "singular hilb", t_sing)
        print(f"{name:14} {fmt(s)} {fmt(t_sing)}  {ratio(t_sing, s)}  {len(gb)}, {length}", flush=True)


def run_primary(only):
    name = "x0^12-1"
    if only and not any(o in name for o in only):
        return
    print(f"\n{'primary':14} {'zelk s':>9} {'singular':>9}  {'sing/z':>9}  components")
    polys = [{(12, 0): 1, (0, 0): -1}, {(0, 1): 1, (1, 0): -1}]

    def one():
        t0 = time.perf_counter()
        comps = zelk.py_primary_decomposition([zelk.MultivariatePolynomial(p, 2) for p in polys], 2)
        return time.perf_counter() - t0, len(comps)

    s, size = best_of(one)
    t_sing = singular(2, polys, "list L = primdecGTZ(I)")
    if t_sing is not None:
        record(name, "", s, "singular primdecGTZ", t_sing)
    print(f"{name:14} {fmt(s)} {fmt(t_sing)}  {ratio(t_sing, s)}  {size}", flush=True)


def main():
    only = [a for a in sys.argv[1:] if a != "--quick"]
    tasks = {"solve", "hilbert", "primary"}
    picked = [o for o in only if o in tasks] or sorted(tasks, key=["solve", "hilbert", "primary"].index)
    names = [o for o in only if o not in tasks]
    if "solve" in picked:
        run_solve(names)
    if "hilbert" in picked:
        run_hilbert(names)
    if "primary" in picked:
        run_primary(names)


if __name__ == "__main__":
    main()
