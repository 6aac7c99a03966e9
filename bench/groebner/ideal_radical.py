# bench/groebner/ideal_radical.py: radicals and primary decompositions of ideals over
# Q, run by hand; prints times and ratios against Singular (primdec.lib:
# radical, primdecGTZ, minAssGTZ) measured in the same run and never asserts
# a time. Ratios above 1: ours is faster; ours runs at one thread and at all
# threads (one per processor). Each time is the least of 3 runs;
# the results themselves are compared: the radical's reduced basis, the set
# of minimal primes, and the set of the components' primes.
#
# Finitely many points: katsura-4; J^2 for J the ideal of 30 random integer
# points; <x0^12 - 1, x1 - x0^2>; <(x0 - x1)^3, x1^4 - 1, x2 - x0*x1>;
# cyclic-5. Infinitely many: <x0^2*x1, x0*x1^2>; <(l1*l2*l3)^2> for random
# linear forms l_i in 4 variables; (P1*P2*P3)^2 for P_i ideals of two random
# linear forms in 4 variables; the twisted cubic squared; the 2x2 minors of
# a generic 2x3 matrix times a random quadric; <(x0x2 - x1x3)q, (x0x3 -
# x1x2)q> for q = x0^2 + x1x3 - x2; cyclic-4 and its square; x0^n + x1 for
# n = 200 and 1000; <x0^a - x1, x0x1 - 1> for a = 200 and 1000.
# Ours: bench/groebner/ideal_radical.cpp fed on its stdin. Time limit per run:
# ZELK_BENCH_LIMIT seconds (default 600).
# Usage: .venv/bin/python bench/groebner/ideal_radical.py [--quick] [system ...]
import os
import random
import subprocess
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from timing import record
from groebner_dispatch import katsura, to_terms
from groebner_q import cyclic, encode, parse_ours, parse_singular_poly, singular_ideal

LIMIT = float(os.environ.get("ZELK_BENCH_LIMIT", "600"))


def point_square(count, n=3):
    """J^2 for J = <p(x0), x_i - L_i(x0)> of count random points with distinct x0."""
    import sympy as sp
    rng = random.Random(32)
    x = sp.symbols(f"x0:{n}")
    firsts = rng.sample(range(-60, 61), count)
    pts = [[a] + [rng.randint(-20, 20) for _ in range(n - 1)] for a in firsts]
    gens = [sp.expand(sp.Mul(*[x[0] - p[0] for p in pts]))]
    for v in range(1, n):
        interp = sp.interpolate([(p[0], p[v]) for p in pts], x[0])
        gens.append(x[v] - interp)
    # Clear denominators, then all pairwise products.
    gens = [sp.Poly(g, *x).clear_denoms()[1].as_expr() for g in gens]
    sq = [sp.expand(gens[i] * gens[j]) for i in range(len(gens)) for j in range(i, len(gens))]
    return f"points-{count}^2", n, to_terms(sq, x)


def positive_dim():
    import sympy as sp
    rng = random.Random(33)
    x = sp.symbols("x0:6")
    lin = lambda: sum(rng.randint(-5, 5) * v for v in x[:4])
    prod = lambda a, b: [sp.expand(f * g) for f in a for g in b]
    out = [("fat-cross", 2, to_terms([x[0] ** 2 * x[1], x[0] * x[1] ** 2], x[:2]))]
    out.append(("lines3^2", 4, to_terms([sp.expand((lin() * lin() * lin()) ** 2)], x[:4])))
    planes = [[lin(), lin()] for _ in range(3)]
    p3 = prod(prod(planes[0], planes[1]), planes[2])
    out.append(("planes3^2", 4, to_terms(prod(p3, p3), x[:4])))
    cubic = [x[0] * x[2] - x[1] ** 2, x[0] * x[3] - x[1] * x[2], x[1] * x[3] - x[2] ** 2]
    out.append(("twisted-cubic^2", 4, to_terms(prod(cubic, cubic), x[:4])))
    m = [x[0:3], x[3:6]]
    minors = [m[0][i] * m[1][j] - m[0][j] * m[1][i] for i in range(3) for j in range(i + 1, 3)]
    quadric = sum(rng.randint(-3, 3) * x[i] * x[j] for i in range(6) for j in range(i, 6)) + rng.randint(1, 5)
    out.append(("minors*quadric", 6, to_terms(prod(minors, [quadric]), x)))
    q = x[0] ** 2 + x[1] * x[3] - x[2]
    out.append(("minors2*q", 4, to_terms([sp.expand((x[0] * x[2] - x[1] * x[3]) * q),
                                           sp.expand((x[0] * x[3] - x[1] * x[2]) * q)], x[:4])))
    _, c4 = cyclic(4)
    out.append(("cyclic-4", 4, c4))
    c4e = [sum(c * sp.Mul(*[v ** k for v, k in zip(x, e)]) for e, c in t.items()) for t in c4]
    out.append(("cyclic-4^2", 4, to_terms([sp.expand(c4e[i] * c4e[j]) for i in range(4) for j in range(i, 4)],
                                          x[:4])))
    for n in (200, 1000):
        out.append((f"x0^{n}+x1", 2, [{(n, 0): 1, (0, 1): 1}]))
    # x0 = x1^a on x0 x1 = 1: the (a+1)-th roots of unity, one component per
    # divisor of a + 1, in shape position
    for a in (200, 1000):
        out.append((f"x0^{a}-x1,x0x1-1", 2, [{(a, 0): 1, (0, 1): -1}, {(1, 1): 1, (0, 0): -1}]))
    return out


def systems():
    import sympy as sp
    out = [katsura(4), point_square(30)]
    x = sp.symbols("x0:3")
    out.append(("x0^12-1", 2, to_terms([x[0] ** 12 - 1, x[1] - x[0] ** 2], x[:2])))
    out.append(("cubed-line", 3, to_terms([sp.expand((x[0] - x[1]) ** 3), x[1] ** 4 - 1, x[2] - x[0] * x[1]], x)))
    out.append(("cyclic-5", *cyclic(5)))
    return out + positive_dim()


# What each task prints of Singular's answer: the ideals to compare.
SINGULAR_TASKS = {
    "radical": ("radical(I)", "list L = list(G);"),
    "minass": ("minAssGTZ(I)", "list L = G;"),
    "primdec": ("primdecGTZ(I)", "list L; for (k = 1; k <= size(G); k++) { L[k] = G[k][2]; }"),
}


def singular_run(n, polys, task):
    """(least seconds of 3 runs, set of ideals as sets of monic polynomials)."""
    xs = [f"x{i}" for i in range(n)]
    call, listing = SINGULAR_TASKS[task]
    script = (f'LIB "primdec.lib";\nring r = 0, ({",".join(xs)}), lp;\noption(redSB);\nshort = 0;\n'
              f"ideal I = {singular_ideal(polys)};\n"
              "int best = -1; int t0; int dt; int k; int j;\n"
              f"for (k = 1; k <= 3; k++) {{ t0 = rtimer; def G = {call}; dt = rtimer - t0;\n"
              "  if (best < 0 || dt < best) { best = dt; } if (k < 3) { kill G; } }\n"
              f"{listing}\n"
              'print("T " + string(best) + " " + string(size(L)));\n'
              "for (k = 1; k <= size(L); k++) { ideal J = std(L[k]); print(\"I \" + string(size(J)));\n"
              "  for (j = 1; j <= size(J); j++) { print(string(J[j])); } kill J; }\n"
              "quit;\n")
    try:
        r = subprocess.run(["Singular", "-q", "--ticks-per-sec=1000000"], input=script, capture_output=True,
                           text=True, timeout=LIMIT, check=True)
    except (subprocess.TimeoutExpired, FileNotFoundError, subprocess.CalledProcessError):
        return None, None
    lines = [l for l in r.stdout.splitlines() if l and not l.startswith("//")]
    at = next(i for i, l in enumerate(lines) if l.startswith("T "))
    _, t, k = lines[at].split()
    ideals, at = [], at + 1
    for _ in range(int(k)):
        m = int(lines[at].split()[1])
        ideals.append(frozenset(parse_singular_poly(l, n) for l in lines[at + 1:at + 1 + m]))
        at += 1 + m
    return max(int(t), 1) / 1e6, ideals


def ours(exe, task, name, n, polys, threads=1):
    """(least seconds of 3 runs, list of ideals as sets of monic polynomials);
    threads 0 for one per processor."""
    try:
        r = subprocess.run([exe], input=f"{task} {threads}\n" + encode(name, n, polys, ""), capture_output=True, text=True,
                           check=True, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        return None, None
    lines = iter(r.stdout.splitlines())
    _, _, _, s, k = next(lines).split()
    return float(s), [parse_ours(lines) for _ in range(int(k))]


def main():
    exe = program("ideal_radical")
    # --quick (what `make bench` runs): katsura-4, x0^12-1 and cubed-line.
    only = [a for a in sys.argv[1:] if a != "--quick"] or (["katsura-4", "x0^12-1", "cubed-line"] if "--quick" in sys.argv else [])
    fmt = lambda t: "  > limit" if t is None else f"{t:9.4f}"
    ratio = lambda a, b: "     -  " if a is None or b is None else f"x{a / b:7.2f}"
    agree = lambda a, b: a is None or b is None or set(a) == set(b)
    count = lambda x: "-" if x is None else len(x)
    print(f"{'system':16} {'task':8} {'zelk-1t':>9} {'zelk-all':>9} {'singular':>9} {'sg/1t':>9} {'sg/all':>9}"
          "  same  count (zelk, singular)  [basis: our lex basis alone, which every task starts from]")
    for name, n, polys in systems():
        if only and not any(o in name for o in only):
            continue
        for task in ("radical", "primdec", "minass"):
            s, mine = ours(exe, task, name, n, polys, 1)
            t, theirs = singular_run(n, polys, task)
            sa, mine_all = ours(exe, task, name, n, polys, 0)
            same = ("-" if mine is None or theirs is None else
                    "yes" if agree(mine, theirs) and agree(mine_all, theirs) else "NO")
            if s is not None and t is not None:
                record(f"{name} {task}", "", s, f"singular {SINGULAR_TASKS[task][0].split('(')[0]}", t)
            print(f"{name:16} {task:8} {fmt(s)} {fmt(sa)} {fmt(t)} {ratio(t, s):>9} {ratio(t, sa):>9}  {same:4}  "
                  f"{count(mine)}, {count(theirs)}", flush=True)
        b, _ = ours(exe, "basis", name, n, polys, 1)
        ba, _ = ours(exe, "basis", name, n, polys, 0)
        print(f"{name:16} {'basis':8} {fmt(b)} {fmt(ba)}", flush=True)


if __name__ == "__main__":
    main()
