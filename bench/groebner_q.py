# bench/groebner_q.py: lex Groebner bases over Q, run by hand; prints times
# and ratios, asserts that F4 and Buchberger agree, never time.
#
# Systems: katsura-3/4, cyclic-4/5, eco-5/6, noon-3/4 and three random dense
# quadrics in 3 variables with 10-digit coefficients. Per system:
#   - F4 and Buchberger from C++ (bench/groebner_q.cpp, fed the systems on
#     its stdin; bench/built.py finds the program);
#   - SymPy's groebner(..., order='lex') with method='buchberger' and 'f5b';
#   - Singular's std in a ring with ordering lp over characteristic 0.
# Peers run in their own process with a time limit (ZELK_BENCH_LIMIT seconds,
# default 120); a peer past it prints "> limit" and gets no ratio.
# Ratios: sympy/f4, sympy-buchberger/buchberger, singular/f4 (above 1 means
# ours is faster).
import os
import random
import subprocess
import sys

from built import program

LIMIT = float(os.environ.get("ZELK_BENCH_LIMIT", "120"))


def systems():
    """(name, variable count, list of {exponent tuple: int coefficient})."""
    import sympy as sp

    def to_terms(exprs, xs):
        return [{m: int(c) for m, c in sp.Poly(e, *xs).terms()} for e in exprs]

    out = []
    for n in (3, 4):  # katsura-n: n + 1 unknowns u_0 .. u_n
        u = sp.symbols(f"u0:{n + 1}")
        U = lambda i: u[abs(i)] if abs(i) <= n else 0
        eqs = [sp.expand(sum(U(l) * U(m - l) for l in range(-n, n + 1)) - U(m)) for m in range(n)]
        eqs.append(U(0) + 2 * sum(u[1:]) - 1)
        out.append((f"katsura-{n}", n + 1, to_terms(eqs, u)))
    for n in (4, 5):
        x = sp.symbols(f"x0:{n}")
        eqs = [sum(sp.Mul(*[x[(i + k) % n] for k in range(d)]) for i in range(n)) for d in range(1, n)]
        eqs.append(sp.Mul(*x) - 1)
        out.append((f"cyclic-{n}", n, to_terms(eqs, x)))
    for n in (5, 6):
        x = sp.symbols(f"x1:{n + 1}")
        eqs = [sp.expand((x[k - 1] + sum(x[i - 1] * x[i + k - 1] for i in range(1, n - k))) * x[n - 1] - k)
               for k in range(1, n)]
        eqs.append(sum(x[: n - 1]) + 1)
        out.append((f"eco-{n}", n, to_terms(eqs, x)))
    for n in (3, 4):
        x = sp.symbols(f"x0:{n}")
        eqs = [sp.expand(10 * x[i] * sum(x[j] ** 2 for j in range(n) if j != i) - 11 * x[i] + 10) for i in range(n)]
        out.append((f"noon-{n}", n, to_terms(eqs, x)))
    rng = random.Random(2026)
    x = sp.symbols("x0:3")
    mons = [m for m in sp.itermonomials(x, 2)]
    eqs = [sum(rng.randint(-10**9, 10**9) * m for m in mons) for _ in range(3)]
    out.append(("quadrics-3", 3, to_terms(eqs, x)))
    return out


def encode(name, n, polys, engines):
    lines = [f"{name} {n} {len(polys)}"]
    for p in polys:
        lines.append(str(len(p)))
        lines += [f"{c} {' '.join(map(str, m))}" for m, c in p.items()]
    lines.append(engines)
    return "\n".join(lines) + "\n"


SYMPY_DRIVER = r"""
import sys, time, sympy as sp
n, method, data = int(sys.argv[1]), sys.argv[2], eval(sys.stdin.read())
x = sp.symbols(f"x0:{n}")
eqs = [sp.Add(*[c * sp.Mul(*[v**e for v, e in zip(x, m)]) for m, c in p.items()]) for p in data]
t0 = time.perf_counter()
G = sp.groebner(eqs, *x, order="lex", method=method)
print(time.perf_counter() - t0, len(G.exprs))
"""


def sympy_time(n, polys, method):
    try:
        r = subprocess.run([sys.executable, "-c", SYMPY_DRIVER, str(n), method], input=repr(polys),
                           capture_output=True, text=True, timeout=LIMIT, check=True)
        return float(r.stdout.split()[0])
    except subprocess.TimeoutExpired:
        return None


def singular_ideal(polys):
    """Polynomials as the generators of a Singular ideal in x0, x1, ..."""
    def term(m, c):
        return "*".join([f"({c})"] + [f"x{i}^{e}" for i, e in enumerate(m) if e])
    return ",\n".join("+".join(term(m, c) for m, c in p.items()) for p in polys)


def singular_time(n, polys, command="std", setup=""):
    """Seconds Singular takes for command(I), or for command itself when it is
    a whole call (it may use I and whatever setup defines)."""
    xs = [f"x{i}" for i in range(n)]
    call = command if "(" in command else f"{command}(I)"
    script = (f'LIB "modstd.lib";\nring r = 0, ({",".join(xs)}), lp;\n'
              f"ideal I = {singular_ideal(polys)};\n{setup}"
              f"int t0 = rtimer; def G = {call}; int t1 = rtimer;\n"
              "print(string(t1 - t0)); quit;\n")
    try:
        r = subprocess.run(["Singular", "-q", "--ticks-per-sec=1000000"], input=script, capture_output=True,
                           text=True, timeout=LIMIT, check=True)
        return max(int(r.stdout.split()[0]), 1) / 1e6
    except subprocess.TimeoutExpired:
        return None
    except FileNotFoundError:
        return None


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else program("groebner_q")
    only = set(sys.argv[2:])
    fmt = lambda t: "  > limit" if t is None else f"{t:9.4f}"
    ratio = lambda a, b: "   -  " if a is None or b is None else f"x{a / b:7.1f}"
    print(f"{'system':12} {'f4 s':>9} {'bb s':>9} {'sympy-bb':>9} {'sympy-f5b':>9} {'singular':>9}"
          f"  {'sympy/f4':>9} {'sbb/bb':>9} {'sing/f4':>9}")
    for name, n, polys in systems():
        if only and name not in only:
            continue
        ours = {}
        for engine in ("f4", "buchberger"):
            try:
                r = subprocess.run([exe], input=encode(name, n, polys, engine), capture_output=True, text=True,
                                   timeout=LIMIT, check=True)
                _, eng, seconds, check = r.stdout.split()
                ours[engine] = (float(seconds), check)
            except subprocess.TimeoutExpired:
                ours[engine] = (None, None)
        if ours["f4"][1] and ours["buchberger"][1]:
            assert ours["f4"][1] == ours["buchberger"][1], f"{name}: engines disagree"
        s_bb = sympy_time(n, polys, "buchberger")
        s_f5 = sympy_time(n, polys, "f5b")
        sing = singular_time(n, polys)
        f4t, bbt = ours["f4"][0], ours["buchberger"][0]
        best_sympy = min((t for t in (s_bb, s_f5) if t is not None), default=None)
        print(f"{name:12} {fmt(f4t)} {fmt(bbt)} {fmt(s_bb)} {fmt(s_f5)} {fmt(sing)}"
              f"  {ratio(best_sympy, f4t):>9} {ratio(s_bb, bbt):>9} {ratio(sing, f4t):>9}", flush=True)


if __name__ == "__main__":
    main()
