# bench/groebner/groebner_dispatch.py: the Groebner dispatcher and the ideal
# operations over Q on the default road, run by hand; prints times and
# ratios, checks result sizes against SymPy where it finishes, never asserts
# a time.
#
# Tasks (ours from C++, bench/groebner/groebner_dispatch.cpp, fed on its stdin):
#   - lex bases of katsura-4/5/6, cyclic-5, eco-7, noon-5;
#   - membership of 100 random combinations of the katsura-5 generators
#     (every other one plus 1, so half are members); ours is 100 calls of
#     ideal_contains, each computing its basis, the peers compute the basis
#     once and reduce 100 times;
#   - elimination of the first two variables of katsura-5;
#   - saturation of katsura-4 by its first variable.
# Peers, each in its own process with a time limit (ZELK_BENCH_LIMIT seconds,
# default 600; past it "> limit" and no ratio): SymPy's groebner(...,
# order='lex') with .contains and the elimination/saturation done on its
# basis, and Singular with ordering lp: std and modStd, reduce on std,
# eliminate, sat. Ratios above 1: ours is faster. --quick times the bases of
# katsura-4, katsura-5 and cyclic-5 only, tests membership of 10 combinations
# instead of 100, asks membership and elimination of katsura-4 instead of
# katsura-5, leaves SymPy out (it passes the limit on each of these) and
# gives Singular 10 s a call (past it "> limit" and no ratio); so it checks
# no result sizes.
# Usage: .venv/bin/python bench/groebner/groebner_dispatch.py [--quick] [task ...]   (e.g. katsura-5 sat)
import os
import random
import subprocess
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from groebner_q import encode, singular_ideal, singular_time
from timing import record

LIMIT = float(os.environ.get("ZELK_BENCH_LIMIT", "600"))
# A peer's limit a call under --quick.
QUICK_LIMIT = 10


def to_terms(exprs, xs):
    import sympy as sp
    return [{m: int(c) for m, c in sp.Poly(e, *xs).terms()} for e in exprs]


def katsura(n):
    import sympy as sp
    u = sp.symbols(f"u0:{n + 1}")
    U = lambda i: u[abs(i)] if abs(i) <= n else 0
    eqs = [sp.expand(sum(U(l) * U(m - l) for l in range(-n, n + 1)) - U(m)) for m in range(n)]
    eqs.append(U(0) + 2 * sum(u[1:]) - 1)
    return f"katsura-{n}", n + 1, to_terms(eqs, u)


def systems():
    """(name, variable count, list of {exponent tuple: int coefficient})."""
    import sympy as sp
    out = [katsura(4), katsura(5), katsura(6)]
    n = 5
    x = sp.symbols(f"x0:{n}")
    eqs = [sum(sp.Mul(*[x[(i + k) % n] for k in range(d)]) for i in range(n)) for d in range(1, n)]
    out.append(("cyclic-5", n, to_terms(eqs + [sp.Mul(*x) - 1], x)))
    n = 7
    x = sp.symbols(f"x1:{n + 1}")
    eqs = [sp.expand((x[k - 1] + sum(x[i - 1] * x[i + k - 1] for i in range(1, n - k))) * x[n - 1] - k)
           for k in range(1, n)]
    out.append(("eco-7", n, to_terms(eqs + [sum(x[: n - 1]) + 1], x)))
    n = 5
    x = sp.symbols(f"x0:{n}")
    eqs = [sp.expand(10 * x[i] * sum(x[j] ** 2 for j in range(n) if j != i) - 11 * x[i] + 10) for i in range(n)]
    out.append(("noon-5", n, to_terms(eqs, x)))
    return out


def combinations(n, polys, count=100):
    """count random combinations sum c_i m_i g_i (m_i a variable or 1), every
    other one plus 1."""
    rng = random.Random(30)
    out = []
    for k in range(count):
        f = {}
        for g in polys:
            c, v = rng.randint(-9, 9), rng.randrange(n + 1)
            for m, a in g.items():
                m = tuple(e + (1 if i == v else 0) for i, e in enumerate(m))
                f[m] = f.get(m, 0) + c * a
        if k % 2:
            z = (0,) * n
            f[z] = f.get(z, 0) + 1
        out.append({m: a for m, a in f.items() if a})
    return out


SYMPY_DRIVER = r"""
import sys, time, sympy as sp
task, n, arg = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data, tests = eval(sys.stdin.read())
x = sp.symbols(f"x0:{n}")
expr = lambda p, xs: sp.Add(*[c * sp.Mul(*[v**e for v, e in zip(xs, m)]) for m, c in p.items()])
eqs = [expr(p, x) for p in data]
t0 = time.perf_counter()
if task == "basis":
    size = len(sp.groebner(eqs, *x, order="lex").exprs)
elif task == "eliminate":
    G = sp.groebner(eqs, *x, order="lex")
    size = len([g for g in G.exprs if not g.has(*x[:arg])])
elif task == "saturate":
    t = sp.Symbol("t")
    G = sp.groebner(eqs + [1 - t * x[arg]], t, *x, order="lex")
    size = len([g for g in G.exprs if not g.has(t)])
else:
    G = sp.groebner(eqs, *x, order="lex")
    size = sum(1 for f in tests if G.contains(expr(f, x)))
print(time.perf_counter() - t0, size)
"""


def sympy_run(task, n, arg, polys, tests, limit=LIMIT):
    try:
        r = subprocess.run([sys.executable, "-c", SYMPY_DRIVER, task, str(n), str(arg)], input=repr((polys, tests)),
                           capture_output=True, text=True, timeout=limit, check=True)
        t, size = r.stdout.split()
        return float(t), int(size)
    except subprocess.TimeoutExpired:
        return None, None


def singular_runs(task, n, arg, polys, tests, limit=LIMIT):
    """{label: seconds} of the Singular calls that do the task."""
    if task == "basis":
        return {"std": singular_time(n, polys, "std", limit=limit),
                "modStd": singular_time(n, polys, "modStd", limit=limit)}
    if task == "eliminate":
        return {"eliminate": singular_time(n, polys, "eliminate(I, " + "*".join(f"x{i}" for i in range(arg)) + ")",
                                           limit=limit)}
    if task == "saturate":
        return {"sat": singular_time(n, polys, f"sat(I, ideal(x{arg}))", limit=limit)}
    return {"reduce": singular_time(n, polys, "reduce(F, std(I))", f"ideal F = {singular_ideal(tests)};\n",
                                    limit=limit)}


def ours(exe, task, arg, name, n, polys, tests):
    text = f"{task} {arg}\n" + encode(name, n, polys, "")
    if task == "contains":
        text += encode("tests", n, tests, "")
    try:
        r = subprocess.run([exe], input=text, capture_output=True, text=True, check=True, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        return None, None
    _, _, s, size = r.stdout.split()
    return float(s), int(size)


def tasks(quick=False):
    """(label, task, argument, name, n_vars, polys, test polys)."""
    out = [(name, "basis", 0, name, n, polys, []) for name, n, polys in systems()
           if not quick or name in ("katsura-4", "katsura-5", "cyclic-5")]
    # Past katsura-4 SymPy and Singular's std in lp pass the quick limit, so
    # the quick membership and elimination rows ask katsura-4.
    name, n, polys = katsura(4 if quick else 5)
    out.append((f"{name} member", "contains", 0, name, n, polys, combinations(n, polys, 10 if quick else 100)))
    out.append((f"{name} elim 2", "eliminate", 2, name, n, polys, []))
    name, n, polys = katsura(4)
    out.append(("katsura-4 sat x0", "saturate", 0, name, n, polys, []))
    return out


def main():
    exe = program("groebner_dispatch")
    quick = "--quick" in sys.argv
    only = [a for a in sys.argv[1:] if a != "--quick"]
    fmt = lambda t: "  > limit" if t is None else f"{t:9.4f}"
    ratio = lambda a, b: "     -  " if a is None or b is None else f"x{a / b:7.1f}"
    print(f"{'task':18} {'zelk s':>9} {'sympy s':>9} {'singular':>24}  {'sympy/z':>8} {'singular/z':>20}")
    for label, task, arg, name, n, polys, tests in tasks(quick):
        if only and not any(o in label for o in only):
            continue
        s, size = ours(exe, task, arg, name, n, polys, tests)
        peer_limit = min(LIMIT, QUICK_LIMIT) if quick else LIMIT
        # SymPy's lex bases pass the quick limit on every quick task.
        t_sympy, sympy_size = (None, None) if quick else sympy_run(task, n, arg, polys, tests, limit=peer_limit)
        if size is not None and sympy_size is not None:
            assert size == sympy_size, f"{label}: {size} against SymPy's {sympy_size}"
        sing = singular_runs(task, n, arg, polys, tests, limit=peer_limit)
        peers = [("sympy groebner lex" if task == "basis" else f"sympy {task}", t_sympy)]
        peers += [(f"singular {k} lp", v) for k, v in sing.items()]
        for peer, t in peers:
            if s is not None and t is not None:
                record(label, "", s, peer, t)
        sing_t = " ".join(f"{k}={fmt(v).strip()}" for k, v in sing.items())
        sing_r = " ".join(f"{k}={ratio(v, s).strip()}" for k, v in sing.items())
        sympy_cell = f"{'-':>9}" if quick else fmt(t_sympy)
        print(f"{label:18} {fmt(s)} {sympy_cell} {sing_t:>24}  {ratio(t_sympy, s):>8} {sing_r:>20}", flush=True)


if __name__ == "__main__":
    main()
