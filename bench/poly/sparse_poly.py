# bench/poly/sparse_poly.py: sparse multivariate polynomials against python-flint
# and SymPy, run by hand.
#
# Our side is the C++ core: the program bench/poly/sparse_poly.cpp (built by
# `make build` or `make test`; see bench/built.py) times each operation in
# C++, once on one thread and once on all threads of the pool. The peers are
# called from Python: FLINT's fmpz_mpoly / fmpq_mpoly through python-flint (one
# thread, its default) and SymPy's ring() polynomials over ZZ / QQ in lex order.
#
#   make bench-deps && .venv/bin/python bench/poly/sparse_poly.py [--quick] [--only TEXT] [--before TREE]
#
# Rows: Fateman's product f (f + 1), f = (1 + x + y + z + t)^k, k = 10, 15, 20;
# a sparse product in 6 variables (exponent vectors on the heap), its factors
# to the 6th and to the 8th power; the exact quotient of Fateman's product by
# f, and of a b by a for two pairs of 150-term a, b in 8 variables (the sparse
# gcd's trial division), a b held as the product's term list and in a map;
# a 20000-term polynomial in 5 variables over QQ reduced by the triangular set [x0 - x1^2 - 1, x1 - x2^2 - 1,
# x2^3 - 2] and by the empty list. FLINT's exact quotient is `/` (it checks
# exactness, as ours does: checked_div_exact); `//` (the quotient alone,
# not checked) is set against ours of the same kind, div (`zelk quo`).
# python-flint has no reduction by a list, so those rows have no flint column.
#
# Prints seconds per call and the ratios peer/ours (above 1: we are faster),
# for our one-thread time and our all-thread time; asserts that all sides
# agree on the result (term count and value at a point) and nothing about time.
# Memory: the heap memory (malloc's count of bytes in use) that one call's
# result holds, ours in the C++ program, flint's in this process; MiB.
# SymPy's slow rows run once; --quick skips SymPy at k = 15 and 20 and on
# the triangular set, and leaves out the 8th powers. --only TEXT runs
# the rows whose name contains TEXT. --before TREE also times TREE's
# bench/sparse_poly (an earlier build), run alternately with ours, twice
# each, and prints before/zelk and its memory, or '-' where its result
# differs from ours (an op it does not know).
import os
import random
import subprocess
import sys
import tempfile
import time
from fractions import Fraction

# SymPy on its own implementation (gmpy2 integers), not on python-flint.
os.environ.setdefault("SYMPY_GROUND_TYPES", "gmpy")

import flint  # noqa: E402
from sympy import QQ, ZZ, lex, ring  # noqa: E402
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from timing import per_call, record

P61 = 2**61 - 1


def value(terms):
    """The polynomial at x_i = i + 2 modulo 2^61 - 1, from (monomial, coefficient) pairs."""
    v = 0
    for m, c in terms:
        c = Fraction(str(c))
        t = c.numerator * pow(c.denominator, -1, P61) % P61
        for i, e in enumerate(m):
            t = t * pow(i + 2, int(e), P61) % P61
        v = (v + t) % P61
    return v


def flint_value(r):
    """value() of a python-flint polynomial, evaluated by FLINT itself (the
    same residue, without a Python loop over millions of terms)."""
    v = r(*range(2, 2 + r.context().nvars()))
    if isinstance(v, flint.fmpq):
        return int(v.p) * pow(int(v.q), -1, P61) % P61
    return int(v) % P61


def fateman(k):
    """f and f + 1 as {monomial: coefficient} in 4 variables."""
    lin = {(0, 0, 0, 0): 1, (1, 0, 0, 0): 1, (0, 1, 0, 0): 1, (0, 0, 1, 0): 1, (0, 0, 0, 1): 1}
    f = {(0, 0, 0, 0): 1}
    for _ in range(k):
        g = {}
        for m1, c1 in f.items():
            for m2, c2 in lin.items():
                m = tuple(a + b for a, b in zip(m1, m2))
                g[m] = g.get(m, 0) + c1 * c2
        f = g
    g = dict(f)
    g[(0, 0, 0, 0)] += 1
    return f, g


def power(base, k):
    p = {tuple(0 for _ in next(iter(base))): 1}
    for _ in range(k):
        q = {}
        for m1, c1 in p.items():
            for m2, c2 in base.items():
                m = tuple(a + b for a, b in zip(m1, m2))
                q[m] = q.get(m, 0) + c1 * c2
        p = {m: c for m, c in q.items() if c}
    return p


def monomial(n, pairs):
    e = [0] * n
    for i, d in pairs:
        e[i] = d
    return tuple(e)


def cases(quick):
    out = []
    for k in (10, 15, 20):
        f, g = fateman(k)
        out.append((f"fateman k={k} mul", "mul", "Z", 4, [f, g], quick and k >= 15))
    # (1 + x + y + 2z^2 + 3t^3 + 5u^5 + 7w^7)^6 times the same with the variables reversed.
    a = {monomial(6, []): 1, monomial(6, [(0, 1)]): 1, monomial(6, [(1, 1)]): 1, monomial(6, [(2, 2)]): 2,
         monomial(6, [(3, 3)]): 3, monomial(6, [(4, 5)]): 5, monomial(6, [(5, 7)]): 7}
    b = {tuple(reversed(m)): c for m, c in a.items()}
    out.append(("sparse 6 vars mul", "mul", "Z", 6, [power(a, 6), power(b, 6)], False))
    # The same factors to the 8th power: large enough for flint to take over 0.1 s.
    if not quick:
        out.append(("sparse 6 vars ^8 mul", "mul", "Z", 6, [power(a, 8), power(b, 8)], False))
    for k in (10, 15, 20):
        f, g = fateman(k)
        out.append((f"fateman k={k} div by f", "div", "Z", 4, [f, g], quick and k >= 15))
    # The sparse gcd's final trial division in 8 variables: a b / a for
    # 150-term a, b, exponents up to 6, 20-bit coefficients.
    srng = random.Random(20261214)
    def random_sparse(n, n_terms, max_exp):
        p = {}
        while len(p) < n_terms:
            p[tuple(srng.randrange(max_exp + 1) for _ in range(n))] = srng.randrange(-(2**20) + 1, 2**20) or 1
        return p
    for k in range(2):
        a, b = random_sparse(8, 150, 6), random_sparse(8, 150, 6)
        out.append((f"sparse 8 vars 150 terms div #{k}", "div", "Z", 8, [a, b], False))
        # The same with a b held in a map, as the gcd's inputs are.
        out.append((f"sparse 8 vars 150 terms div map #{k}", "divmap", "Z", 8, [a, b], False))
    rng = random.Random(20261212)
    big = {}
    for e0 in range(4):
        for e1 in range(4):
            for e2 in range(5):
                for e3 in range(10):
                    for e4 in range(25):
                        big[(e0, e1, e2, e3, e4)] = Fraction(rng.choice([c for c in range(-99, 100) if c]))
    tri = [{monomial(5, [(0, 1)]): 1, monomial(5, [(1, 2)]): -1, monomial(5, []): -1},
           {monomial(5, [(1, 1)]): 1, monomial(5, [(2, 2)]): -1, monomial(5, []): -1},
           {monomial(5, [(2, 3)]): 1, monomial(5, []): -2}]
    out.append(("reduce 20000 terms by triangular set", "reduce", "Q", 5, [big] + tri, quick))
    out.append(("reduce 20000 terms by []", "reduce", "Q", 5, [big], False))
    return out


def ours(binary, all_cases, cpu=False):
    """Runs the cases in the C++ program; cpu: its one-thread time in CPU seconds."""
    with tempfile.TemporaryDirectory() as tmp:
        cases_path, results_path = os.path.join(tmp, "cases"), os.path.join(tmp, "results")
        with open(cases_path, "w") as f:
            for name, op, dom, n, polys, _ in all_cases:
                f.write(f"case {name.replace(' ', '_')} {op} {dom} {n} {len(polys)}\n")
                for p in polys:
                    f.write(f"{len(p)}\n")
                    for m, c in p.items():
                        f.write(f"{c} {' '.join(map(str, m))}\n")
        timing = subprocess.run([binary, cases_path, results_path, *(["--cpu"] if cpu else [])], check=True, capture_output=True, text=True)
        # (one thread, all threads, KiB held, peak KiB; -1 where not printed)
        times = {w[0]: (float(w[1]), float(w[2]), int(w[3]), int(w[4]) if len(w) > 4 else -1)
                 for w in (line.split() for line in timing.stdout.splitlines())}
        with open(results_path) as f:
            results = {w[0]: (int(w[1]), int(w[2])) for w in (line.split() for line in f)}
    return times, results


def peers(op, dom, n, polys, with_sympy=True):
    """(flint call or None, flint // call or None, sympy call or None)."""
    names = [f"x{i}" for i in range(n)]
    fctx = (flint.fmpz_mpoly_ctx if dom == "Z" else flint.fmpq_mpoly_ctx).get(names, "lex")
    conv = (lambda c: c) if dom == "Z" else (lambda c: flint.fmpq(c.numerator, c.denominator))
    fp = [fctx.from_dict({m: conv(c) for m, c in p.items()}) for p in polys]
    call_f = call_ff = call_s = None
    if op == "mul":
        call_f = lambda: fp[0] * fp[1]
    elif op in ("div", "divmap"):
        fprod = fp[0] * fp[1]
        call_f, call_ff = (lambda: fprod / fp[0]), (lambda: fprod // fp[0])
    if with_sympy:
        # Built only when timed: SymPy's product of the larger inputs alone takes seconds.
        R, *_ = ring(",".join(names), ZZ if dom == "Z" else QQ, lex)
        sconv = (lambda c: c) if dom == "Z" else (lambda c: QQ(c.numerator, c.denominator))
        sp = [R.from_dict({m: sconv(c) for m, c in p.items()}) for p in polys]
        if op == "mul":
            call_s = lambda: sp[0] * sp[1]
        elif op in ("div", "divmap"):
            sprod = sp[0] * sp[1]
            call_s = lambda: sprod.exquo(sp[0])
        else:
            call_s = lambda: sp[0].rem(sp[1:])
    return call_f, call_ff, call_s


def held_kib(call):
    """The malloc heap (KiB) that the result of one call holds: bytes in use after minus before."""
    import ctypes

    class Mallinfo2(ctypes.Structure):
        _fields_ = [(f, ctypes.c_size_t) for f in
                    ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                     "keepcost")]
    libc = ctypes.CDLL("libc.so.6")
    libc.mallinfo2.restype = Mallinfo2
    in_use = lambda: (lambda m: m.uordblks + m.hblkhd)(libc.mallinfo2())
    before = in_use()
    r = call()
    grown = in_use() - before
    del r
    return grown // 1024


def main():
    quick = "--quick" in sys.argv
    only = sys.argv[sys.argv.index("--only") + 1] if "--only" in sys.argv else ""
    all_cases = [c for c in cases(quick) if only in c[0]]
    binary = program("sparse_poly")
    before = sys.argv[sys.argv.index("--before") + 1] if "--before" in sys.argv else None
    print("zelk: C++ core, one thread (1t) and all threads (nt). flint: one thread; "
          "flint// is its quotient without the exactness check, set against zelk's (quo, one thread).")
    print(f"{'case':38} {'zelk 1t':>9} {'zelk nt':>9} {'zelk quo':>9} {'flint':>9} {'flint//':>9} {'sympy':>9} "
          f"{'flint/1t':>9} {'flint/nt':>9} {'fl//quo':>9} {'sympy/1t':>9} {'sympy/nt':>9} {'MiB zelk':>9} "
          f"{'MiB flint':>9}"
          + (f" {'before/1t':>9} {'before/nt':>9} {'MiB bef':>9}" if before else ""))
    cell = lambda t: f"{t:9.3g}" if t is not None else f"{'-':>9}"
    ratio = lambda a, b: f"{a / b:9.2f}" if a is not None else f"{'-':>9}"
    mem = lambda k: f"{k / 1024:9.1f}" if k is not None else f"{'-':>9}"
    for name, op, dom, n, polys, skip_sympy in all_cases:
        key = name.replace(" ", "_")
        # One case at a time, just before its peers: both sides see the same machine load.
        case = [(name, op, dom, n, polys, skip_sympy)]
        if before is None:
            times, results = ours(binary, case)
            t1, tn, kib, _ = times[key]
        else:
            # The earlier build and ours alternately, twice each, the least time of each.
            t1 = tn = float("inf")
            b1 = bn = bkib = None
            for side in (os.path.join(before, "bench", "sparse_poly"), binary) * 2:
                times, res = ours(side, case)
                x1, xn, k, _ = times[key]
                if side is binary:
                    t1, tn, kib, results = min(t1, x1), min(tn, xn), k, res
                else:
                    b1, bn, bkib, results_before = min(b1 or x1, x1), min(bn or xn, xn), k, res
            if results_before != results:  # an op the earlier build does not know
                b1 = bn = bkib = None
        terms, val = results[key]
        # The quotient alone, not checked (div), against flint's //.
        tq = None
        if op in ("div", "divmap"):
            qcase = [(name, "quo" if op == "div" else "quomap", dom, n, polys, skip_sympy)]
            qtimes, qresults = ours(binary, qcase)
            assert qresults[key] == results[key], name
            tq = qtimes[key][0]
        call_f, call_ff, call_s = peers(op, dom, n, polys, not skip_sympy)
        def checked(call, items):
            """Seconds per call, the first call checked against ours; a slow call runs once."""
            t0 = time.perf_counter()
            r = call()
            t = time.perf_counter() - t0
            got = flint_value(r) if items is None else value(items(r))
            assert (len(r), got) == (terms, val), name
            return t if t > 1 else per_call(call)
        tf = checked(call_f, None) if call_f else None
        ts = checked(call_s, lambda r: r.items()) if call_s else None
        tff = per_call(call_ff) if call_ff else None
        flint_kib = held_kib(call_f) if call_f else None
        # One thread on our side, as flint's.
        for peer, t, mine in (("python-flint", tf, t1), ("python-flint //", tff, tq), ("sympy", ts, t1)):
            if t is not None and mine is not None:
                record(name, f"{terms} terms", mine, peer, t)
        was = f" {ratio(b1, t1)} {ratio(bn, tn)} {mem(bkib)}" if before else ""
        print(f"{name:38} {t1:9.3g} {tn:9.3g} {cell(tq)} {cell(tf)} {cell(tff)} {cell(ts)} "
              f"{ratio(tf, t1)} {ratio(tf, tn)} {ratio(tff, tq) if tq else cell(None)} {ratio(ts, t1)} {ratio(ts, tn)} "
              f"{mem(kib)} {mem(flint_kib)}{was}",
              flush=True)
    print("seconds per call; ratios above 1: zelk is faster.")


if __name__ == "__main__":
    main()
