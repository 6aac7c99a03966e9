# bench/poly/matrix_sweep.py: sweeps of the Matrix class against python-flint in
# the same run, over sizes and shapes rather than single rows:
#   det, rank and solve over Z and Q, ranks full / n-1 / n-5, n = 50-300;
#   det, rank and solve over GF(p), same ranks, n = 50-400;
#   products over GF(p), n = 50-400, and over Z (60-bit) and Q, n = 50-100;
# for p in 2, 3, 101, 65537, 10^9+7, 2^31-1, 2^61-1. Every cell draws 3
# inputs from its own seed; per input and side the least of 3 runs of CPU
# time (both sides run one thread), answers compared. Prints each cell's
# ratio flint / zelk (above 1: zelk faster), the growth exponent of each side
# from the previous size, and at the end the worst cell and the median.
#
#   .venv/bin/python bench/poly/matrix_sweep.py [--quick] [filter...]
#
# A solve has one random right-hand side; over Z it is the rational solution
# (zelk's Matrix over "Q" with the integer entries, python-flint's fmpz_mat
# solve). A singular system is an error on both sides: the cell times how
# soon each says so.
# A filter keeps the cells whose name contains it ("det Z", "GF(2)", "mul").
# --quick (what `make bench` runs): n up to 100 over Z and Q and up to 200
# over GF(p), the primes 2, 101 and 2^61-1.
import math
import os
import random
import statistics
import sys

import flint

import zelk

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import least_cpu, record  # noqa: E402

QUICK = "--quick" in sys.argv
PRIMES = [2, 101, 2**61 - 1] if QUICK else [2, 3, 101, 65537, 10**9 + 7, 2**31 - 1, 2**61 - 1]
SIZES = {"ZQ": (50, 100) if QUICK else (50, 100, 200, 300), "GF": (50, 100, 200) if QUICK else (50, 100, 200, 400)}
PRIME_NAMES = {2**31 - 1: "2^31-1", 2**61 - 1: "2^61-1", 10**9 + 7: "10^9+7"}


def rank_deficient(rng, n, rank, draw, combine):
    """n x n rows: `rank` rows from draw(), the others sums of a few of them scaled by combine()."""
    rows = [[draw(rng) for _ in range(n)] for _ in range(rank)]
    for _ in range(n - rank):
        picks = rng.sample(range(rank), min(rank, 4))
        coeffs = [combine(rng) for _ in picks]
        rows.append([sum(c * rows[i][j] for c, i in zip(coeffs, picks)) for j in range(n)])
    rng.shuffle(rows)
    return rows


def cells():
    """(name, size, inputs): inputs are (zelk call, flint call, agree) triples, built lazily."""
    ranks = [("full", 0), ("n-1", 1), ("n-5", 5)]
    for dom in ("Z", "Q"):
        for label, short in ranks:
            for op in ("det", "rank", "solve"):
                for n in SIZES["ZQ"]:
                    def make(n=n, short=short, op=op, dom=dom, seed=0):
                        rng = random.Random(f"{dom} {op} {n} {short} {seed}")
                        a = rank_deficient(rng, n, n - short, lambda r: r.randint(-100, 100),
                                           lambda r: r.randint(-3, 3))
                        if dom == "Z":
                            z, f = zelk.Matrix(a), flint.fmpz_mat(a)
                        else:
                            dens = [rng.randint(1, 9) for _ in range(n)]
                            z = zelk.Matrix([[(x, d) for x in row] for row, d in zip(a, dens)], "Q")
                            f = flint.fmpq_mat(n, n, [flint.fmpq(x, d) for row, d in zip(a, dens) for x in row])
                        if op == "det":
                            return (z.determinant, f.det, lambda x, y: str(x) == str(y))
                        if op == "solve":
                            rhs = [rng.randint(-100, 100) for _ in range(n)]
                            if dom == "Z":
                                z = zelk.Matrix(a, "Q")
                                fb = flint.fmpz_mat([[v] for v in rhs])
                            else:
                                fb = flint.fmpq_mat(n, 1, rhs)
                            zb = [(v, 1) for v in rhs]
                            return solve_pair(lambda: z.solve(zb), lambda: f.solve(fb), n)
                        return (z.rank, f.rank, lambda x, y: x == y == n - short)
                    yield f"{op} {dom} rank {label}", n, make
    for p in PRIMES:
        pname = PRIME_NAMES.get(p, str(p))
        for label, short in ranks:
            for op in ("det", "rank", "solve"):
                for n in SIZES["GF"]:
                    def make(n=n, short=short, op=op, p=p, seed=0):
                        rng = random.Random(f"GF {p} {op} {n} {short} {seed}")
                        a = rank_deficient(rng, n, n - short, lambda r: r.randrange(p), lambda r: r.randrange(p))
                        a = [[x % p for x in row] for row in a]
                        z, f = zelk.Matrix(a, zelk.FiniteField(p)), flint.nmod_mat(a, p)
                        if op == "det":
                            return (z.determinant, f.det, lambda x, y: int(str(x)) == int(y))
                        if op == "solve":
                            rhs = [rng.randrange(p) for _ in range(n)]
                            fb = flint.nmod_mat([[v] for v in rhs], p)
                            return solve_pair(lambda: z.solve(rhs), lambda: f.solve(fb), n, modular=True)
                        return (z.rank, f.rank, lambda x, y: x == y)
                    yield f"{op} GF({pname}) rank {label}", n, make
    for p in PRIMES:
        pname = PRIME_NAMES.get(p, str(p))
        for n in SIZES["GF"]:
            def make(n=n, p=p, seed=0):
                rng = random.Random(f"mul {p} {n} {seed}")
                a, b = ([[rng.randrange(p) for _ in range(n)] for _ in range(n)] for _ in "ab")
                za, zb = zelk.Matrix(a, zelk.FiniteField(p)), zelk.Matrix(b, zelk.FiniteField(p))
                fa, fb = flint.nmod_mat(a, p), flint.nmod_mat(b, p)
                return (lambda: za @ zb, lambda: fa * fb, agree_rows(n))
            yield f"mul GF({pname})", n, make
    for dom in ("Z 60-bit", "Q"):
        for n in (50, 100):
            def make(n=n, dom=dom, seed=0):
                rng = random.Random(f"mul {dom} {n} {seed}")
                if dom == "Q":
                    a, b = ([[(rng.randint(-99, 99), rng.randint(1, 99)) for _ in range(n)] for _ in range(n)]
                            for _ in "ab")
                    za, zb = zelk.Matrix(a, "Q"), zelk.Matrix(b, "Q")
                    fa, fb = (flint.fmpq_mat(n, n, [flint.fmpq(*x) for r in m for x in r]) for m in (a, b))
                else:
                    a, b = ([[rng.randint(-2**60, 2**60) for _ in range(n)] for _ in range(n)] for _ in "ab")
                    za, zb, fa, fb = zelk.Matrix(a), zelk.Matrix(b), flint.fmpz_mat(a), flint.fmpz_mat(b)
                return (lambda: za @ zb, lambda: fa * fb, agree_rows(n))
            yield f"mul {dom}", n, make


def solve_pair(ours, theirs, n, modular=False):
    """The two solves as calls returning the solution or the error each raised;
    they agree on the solution, or both refuse a singular system."""
    def catching(call, errors):
        def run():
            try:
                return call()
            except errors:
                return None
        return run

    def agree(x, y):
        if x is None or y is None:
            return x is None and y is None
        want = [int(y[i, 0]) for i in range(n)] if modular else [str(y[i, 0]) for i in range(n)]
        return [int(v) for v in x] == want if modular else list(x) == want
    return (catching(ours, ValueError), catching(theirs, ZeroDivisionError), agree)


def agree_rows(n):
    def agree(ours, theirs):
        rows = ours.rows()
        return all(str(rows[i][j]) == str(theirs[i, j]) for i in range(0, n, 7) for j in range(n))
    return agree


def main():
    only = [a for a in sys.argv[1:] if a != "--quick"]
    print(f"python-flint {flint.__version__}; CPU time, least of 3 runs, mean over 3 inputs per cell; "
          "ratio = flint / zelk (above 1: zelk faster)")
    ratios = []
    prev = {}
    for name, n, make in cells():
        if only and not any(o in f"{name} {n}" for o in only):
            continue
        tz = tf = 0.0
        for seed in range(3):
            ours, theirs, agree = make(seed=seed)
            assert agree(ours(), theirs()), f"{name} {n} input {seed}"
            tz += least_cpu(ours)
            tf += least_cpu(theirs)
        tz, tf = tz / 3, tf / 3
        record(name, n, tz, "python-flint", tf)
        ratio = tf / tz
        ratios.append((ratio, f"{name} {n}"))
        grow = ""
        if name in prev:
            pn, pz, pf = prev[name]
            grow = (f"  exponent zelk {math.log(tz / pz) / math.log(n / pn):4.2f}"
                    f" flint {math.log(tf / pf) / math.log(n / pn):4.2f}")
        prev[name] = (n, tz, tf)
        print(f"{name:28} {n:4}  zelk {tz*1e3:9.3f} ms  flint {tf*1e3:9.3f} ms  x{ratio:6.2f}{grow}", flush=True)
    if ratios:
        worst = min(ratios)
        print(f"worst cell: {worst[1]} x{worst[0]:.2f}; median x{statistics.median(r for r, _ in ratios):.2f}; "
              f"{sum(r < 0.5 for r, _ in ratios)} of {len(ratios)} cells below 0.5")


if __name__ == "__main__":
    main()
