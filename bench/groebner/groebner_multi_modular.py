# bench/groebner/groebner_multi_modular.py: lex Groebner bases over Q on the
# multi-modular engine, run by hand; prints times and ratios, checks the
# basis against SymPy's where SymPy finishes, never asserts a time.
#
# Systems: katsura-4/5, cyclic-5, eco-6, three dense quadrics in 4 variables
# with 20-digit coefficients, and a system whose basis needs more than 40
# primes. Per system and thread count (1, 2, 8; oneTBB's pool size):
#   - ours from C++ (bench/groebner/groebner_multi_modular.cpp, fed on its stdin),
#     with the primes used, restarts, whether lifting or the computation over
#     Q ran;
#   - SymPy's groebner(..., order='lex') (in its own process);
#   - Singular's std and modStd in a ring of characteristic 0 with ordering
#     lp (computation time only, measured inside Singular).
# Peers run with a time limit (ZELK_BENCH_LIMIT seconds, default 600); a peer
# past it prints "> limit" and gets no ratio. Ratios above 1: ours is faster.
# Usage: .venv/bin/python bench/groebner/groebner_multi_modular.py [--quick] [system ...]
#
# With --budget F [system ...] (default katsura-6, katsura-7): under a budget
# of F times the most one image holds at one thread, per thread count (1, 4,
# 8) the wall and CPU seconds (least of three runs), the images computed
# again after being crowded out, and the most the images held together; the
# basis is checked against the one without a budget.
#
# With --rss F,F,... [system ...] (default katsura-6, katsura-7): per budget
# factor and thread count (1, 4, 8) one run in a process of its own, its peak
# resident set measured from outside (/usr/bin/time -v), beside the fixed
# base (the same program reading the system and waking its threads) and the
# budget; the basis is checked against the one without a budget, and that
# against Singular's std in dp then fglm, with option(redSB).
import os
import random
import subprocess
import sys
from fractions import Fraction

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from groebner_q import encode, parse_ours, road_systems, singular, singular_time, systems as q_systems
from timing import record

LIMIT = float(os.environ.get("ZELK_BENCH_LIMIT", "600"))
THREADS = (1, 2, 8)


def systems():
    """(name, variable count, list of {exponent tuple: int coefficient})."""
    import sympy as sp

    def to_terms(exprs, xs):
        return [{m: int(c) for m, c in sp.Poly(e, *xs).terms()} for e in exprs]

    out = [s for s in q_systems() if s[0] in ("katsura-4", "cyclic-5", "eco-6")]
    n = 5
    u = sp.symbols(f"u0:{n + 1}")
    U = lambda i: u[abs(i)] if abs(i) <= n else 0
    eqs = [sp.expand(sum(U(l) * U(m - l) for l in range(-n, n + 1)) - U(m)) for m in range(n)]
    eqs.append(U(0) + 2 * sum(u[1:]) - 1)
    out.append(("katsura-5", n + 1, to_terms(eqs, u)))
    rng = random.Random(35)
    x = sp.symbols("x0:4")
    mons = sorted(sp.itermonomials(x, 2), key=sp.default_sort_key)
    eqs = [sum(rng.randint(-10**20, 10**20) * m for m in mons) for _ in range(3)]
    out.append(("quadrics-4", 4, to_terms(eqs, x)))
    # A rational point with 70-digit coordinates: its basis needs ~45 primes.
    x = sp.symbols("x0:3")
    a, b, c, d = (rng.randint(10**69, 10**70) for _ in range(4))
    eqs = [b * x[0] - a, d * x[1] - c * x[0] ** 2, x[2] ** 2 + x[0] * x[2] - 2]
    out.append(("big-point", 3, to_terms([sp.expand(e) for e in eqs], x)))
    return out


SYMPY_DRIVER = r"""
import sys, time, sympy as sp
n, data = int(sys.argv[1]), eval(sys.stdin.read())
x = sp.symbols(f"x0:{n}")
eqs = [sp.Add(*[c * sp.Mul(*[v**e for v, e in zip(x, m)]) for m, c in p.items()]) for p in data]
t0 = time.perf_counter()
G = sp.groebner(eqs, *x, order="lex")
t = time.perf_counter() - t0
basis = []
for g in G.polys:
    g = g.to_field().monic()
    basis.append({m: (int(c.numerator), int(c.denominator)) for m, c in g.terms()})
print(t)
print(repr(basis))
"""


def sympy_run(n, polys):
    try:
        r = subprocess.run([sys.executable, "-c", SYMPY_DRIVER, str(n)], input=repr(polys), capture_output=True,
                           text=True, timeout=LIMIT, check=True)
        t, basis = r.stdout.split("\n", 1)
        return float(t), [{m: Fraction(*c) for m, c in g.items()} for g in eval(basis)]
    except subprocess.TimeoutExpired:
        return None, None


def ours(exe, name, n, polys):
    """{threads: (seconds, primes, restarts, lifting, over Q)} and the basis;
    nothing past the time limit."""
    try:
        r = subprocess.run([exe], input=encode(name, n, polys, ",".join(map(str, THREADS))), capture_output=True,
                           text=True, check=True, timeout=LIMIT * len(THREADS))
    except subprocess.TimeoutExpired:
        return None, None
    lines = r.stdout.splitlines()
    runs = {}
    for line in lines[:len(THREADS)]:
        _, th, s, primes, restarts, lifting, over_q, _ = line.split()
        runs[int(th)] = (float(s), int(primes), int(restarts), lifting == "1", over_q == "1")
    at = len(THREADS)
    basis = []
    for _ in range(int(lines[at].split()[1])):
        at += 1
        g = {}
        for _ in range(int(lines[at])):
            at += 1
            c, *e = lines[at].split()
            num, den = c.split("/")
            g[tuple(map(int, e))] = Fraction(int(num), int(den))
        basis.append(g)
    return runs, basis


def budget_table(exe, factor, only):
    names = only or {"katsura-6", "katsura-7"}
    print(f"budget {factor} x one image's peak; load {open('/proc/loadavg').read().split()[0]}")
    print(f"{'system':11} {'thr':>3} {'wall s':>9} {'cpu s':>9} {'redone':>6} {'peak MB':>8} {'budget MB':>9}")
    for name, n, polys in road_systems():
        if name not in names:
            continue
        r = subprocess.run([exe, str(factor)], input=encode(name, n, polys, "1,4,8"), capture_output=True, text=True,
                           check=True)
        free = subprocess.run([exe], input=encode(name, n, polys, "8"), capture_output=True, text=True, check=True)
        lines = r.stdout.splitlines()
        basis_at = next(k for k, line in enumerate(lines) if line.startswith("basis "))
        assert lines[basis_at:] == free.stdout.splitlines()[1:], f"{name}: basis differs under the budget"
        for line in lines[:basis_at]:
            f = line.split()
            if f[2] == "declined":
                print(f"{name:11} {f[1]:>3} declined", flush=True)
                continue
            print(f"{name:11} {f[1]:>3} {float(f[2]):9.3f} {float(f[3]):9.3f} {f[4]:>6} {int(f[5]) / 2**20:8.1f}"
                  f" {int(f[6]) / 2**20:9.1f}", flush=True)


def max_rss(cmd, stdin):
    """(stdout, peak resident set in bytes) of cmd, measured by /usr/bin/time."""
    r = subprocess.run(["/usr/bin/time", "-v", *cmd], input=stdin, capture_output=True, text=True, check=True)
    kb = next(int(line.split(":")[1]) for line in r.stderr.splitlines() if "Maximum resident set size" in line)
    return r.stdout, kb * 1024


def rss_table(exe, factors, only):
    names = only or {"katsura-6", "katsura-7"}
    print(f"peak resident set, measured outside; load {open('/proc/loadavg').read().split()[0]}")
    print(f"{'system':11} {'thr':>3} {'F':>4} {'budget MB':>9} {'rss MB':>8} {'base MB':>7} {'(rss-base)/budget':>17}"
          f" {'account MB':>10} {'redone':>6} {'wall s':>8}")
    for name, n, polys in road_systems():
        if name not in names:
            continue
        peak = int(subprocess.run([exe, "peak"], input=encode(name, n, polys, "1"), capture_output=True, text=True,
                                  check=True).stdout)
        free = subprocess.run([exe], input=encode(name, n, polys, "8"), capture_output=True, text=True, check=True)
        lines = free.stdout.splitlines()
        _, _, theirs = singular(n, polys, "fglm")
        if theirs is not None:
            assert parse_ours(iter([lines[1].split()[1]] + lines[2:])) == theirs, f"{name}: basis differs from Singular's"
            print(f"{name}: basis equal to Singular's std + fglm (redSB)", flush=True)
        for f in factors:
            budget = int(f * peak)
            for th in (1, 4, 8):
                _, base = max_rss([exe, "base"], encode(name, n, polys, str(th)))
                out, rss = max_rss([exe, f"bytes={budget}"], encode(name, n, polys, str(th)))
                lines = out.splitlines()
                r = lines[0].split()
                if r[2] == "declined":
                    print(f"{name:11} {th:>3} {f:4} declined", flush=True)
                    continue
                assert lines[1:] == free.stdout.splitlines()[1:], f"{name}: basis differs under the budget"
                print(f"{name:11} {th:>3} {f:4} {budget / 2**20:9.1f} {rss / 2**20:8.1f} {base / 2**20:7.1f}"
                      f" {(rss - base) / budget:17.2f} {int(r[5]) / 2**20:10.1f} {r[4]:>6} {float(r[2]):8.2f}",
                      flush=True)


def main():
    exe = program("groebner_multi_modular")
    if "--rss" in sys.argv:
        at = sys.argv.index("--rss")
        rss_table(exe, [float(f) for f in sys.argv[at + 1].split(",")], set(sys.argv[at + 2:]))
        return
    if "--budget" in sys.argv:
        at = sys.argv.index("--budget")
        budget_table(exe, float(sys.argv[at + 1]), set(sys.argv[at + 2:]))
        return
    # --quick (what `make bench` runs): katsura-4 and cyclic-5.
    only = {a for a in sys.argv[1:] if a != "--quick"} or ({"katsura-4", "cyclic-5"} if "--quick" in sys.argv else set())
    fmt = lambda t: "  > limit" if t is None else f"{t:9.4f}"
    ratio = lambda a, b: "     -  " if a is None or b is None else f"x{a / b:7.1f}"
    print(f"{'system':11} {'thr':>3} {'zelk s':>9} {'primes':>6} {'rst':>3} {'lift':>4} {'overQ':>5}"
          f" {'sympy':>9} {'std':>9} {'modStd':>9}  {'sympy/z':>8} {'std/z':>8} {'modStd/z':>8}")
    for name, n, polys in systems():
        if only and name not in only:
            continue
        runs, basis = ours(exe, name, n, polys)
        if runs is None:
            print(f"{name:11} zelk past {LIMIT * len(THREADS):.0f} s", flush=True)
            continue
        t_sympy, sympy_basis = sympy_run(n, polys)
        if sympy_basis is not None:  # a fast wrong answer is no result
            key = lambda g: sorted(g.items(), reverse=True)
            assert sorted(map(key, basis)) == sorted(map(key, sympy_basis)), f"{name}: basis differs from SymPy's"
        t_std = singular_time(n, polys, "std")
        t_mod = singular_time(n, polys, "modStd")
        for th in THREADS:
            s, primes, restarts, lifting, over_q = runs[th]
            for peer, t in (("sympy groebner lex", t_sympy), ("singular std lp", t_std), ("singular modStd lp", t_mod)):
                if s is not None and t is not None:
                    record(name, f"{th} thr", s, peer, t)
            print(f"{name:11} {th:3} {fmt(s)} {primes:6} {restarts:3} {'yes' if lifting else 'no':>4}"
                  f" {'yes' if over_q else 'no':>5} {fmt(t_sympy)} {fmt(t_std)} {fmt(t_mod)}"
                  f"  {ratio(t_sympy, s):>8} {ratio(t_std, s):>8} {ratio(t_mod, s):>8}", flush=True)
        s1, s8 = runs[1][0], runs[THREADS[-1]][0]
        print(f"{'':11} speed-up 1 -> {THREADS[-1]} threads: x{s1 / s8:.2f}", flush=True)


if __name__ == "__main__":
    main()
