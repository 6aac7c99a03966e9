# bench/poly/matrix.py: dense matrices against python-flint and SymPy, run by hand.
#
# Matrices have no Python class yet, so our side is the C++ core: the program
# bench/poly/matrix.cpp (built by `make build` or `make test`; see bench/built.py)
# times each operation in C++. The peers are called from Python, so their times
# include the cost of one call through their binding; that cost is measured in
# the same run (the same call on a 1x1 matrix) and printed beside each row.
#
#   make bench-deps && .venv/bin/python bench/poly/matrix.py [--quick]
#
# --quick (what `make bench` runs) leaves out the 150 x 150 determinant, where
# SymPy takes minutes.
#
# Prints seconds per call and the ratios peer/ours (above 1: we are faster);
# asserts that all agree on the results and nothing about time. Peers: FLINT's fmpz_mat.det, fmpq_mat.solve,
# nmod_mat.solve, fmpq_mat.inv; SymPy's Matrix.det (Bareiss), Matrix.LUsolve,
# Matrix.inv(method="LU") (its default inverse hands the work to python-flint
# when that is installed, which would time FLINT twice) and, since Matrix has
# no prime-field domain, the dense DomainMatrix (DDM) over GF(p) for the
# modular solve (its Python loops run on python-flint's nmod scalars).
import os
import random
import subprocess
import sys
import time
from fractions import Fraction

import flint
import sympy
from sympy.polys.domains import GF
from sympy.polys.matrices.ddm import DDM
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from timing import per_call, record

P = 2**31 - 1
rng = random.Random(20261212)


def int_matrix(n, lo, hi):
    return [[rng.randint(lo, hi) for _ in range(n)] for _ in range(n)]


def rat():
    return Fraction(rng.randint(-100, 100), rng.randint(1, 100))


def rat_matrix(n):
    return [[rat() for _ in range(n)] for _ in range(n)]


def qtext(q):
    q = Fraction(q)
    return str(q.numerator) if q.denominator == 1 else f"{q.numerator}/{q.denominator}"


def flint_q(rows):
    return flint.fmpq_mat([[flint.fmpq(v.numerator, v.denominator) for v in r] for r in rows])


def sympy_q(rows):
    return sympy.Matrix([[sympy.Rational(v.numerator, v.denominator) for v in r] for r in rows])


def flint_entries(m):
    return [qtext(Fraction(int(e.p), int(e.q))) for e in m.entries()]


# Each case: name, the text fed to our program, then peer name -> (call, result
# as the list of entry texts). The peer's first call also gives the reference.
def det_case(n):
    a = int_matrix(n, -100, 100)
    feed = f"det Z {n}\n" + "\n".join(" ".join(map(str, r)) for r in a)
    fa, sa = flint.fmpz_mat(a), sympy.Matrix(a)
    return f"det Z {n}x{n}", feed, {
        "flint": (lambda: fa.det(), lambda d: [str(int(d))]),
        "sympy": (lambda: sa.det(method="bareiss"), lambda d: [str(d)]),
    }


def solve_q_case(n):
    a, b = rat_matrix(n), [rat() for _ in range(n)]
    feed = f"solve Q {n}\n" + "\n".join(" ".join(map(qtext, r)) for r in a + [b])
    fa, fb = flint_q(a), flint_q([[v] for v in b])
    sa, sb = sympy_q(a), sympy_q([[v] for v in b])
    return f"solve Q {n}x{n}", feed, {
        "flint": (lambda: fa.solve(fb), flint_entries),
        "sympy": (lambda: sa.LUsolve(sb), lambda x: [qtext(Fraction(int(v.p), int(v.q))) for v in x]),
    }


def solve_gf_case(n):
    a, b = int_matrix(n, 0, P - 1), [rng.randint(0, P - 1) for _ in range(n)]
    feed = f"solve GF {P} {n}\n" + "\n".join(" ".join(map(str, r)) for r in a + [b])
    fa, fb = flint.nmod_mat(a, P), flint.nmod_mat([[v] for v in b], P)
    K = GF(P)
    da = DDM([[K(v) for v in r] for r in a], (n, n), K)
    db = DDM([[K(v)] for v in b], (n, 1), K)
    return f"solve GF(2^31-1) {n}x{n}", feed, {
        "flint": (lambda: fa.solve(fb), lambda x: [str(int(e)) for e in x.entries()]),
        "sympy": (lambda: da.lu_solve(db), lambda x: [str(int(K.to_int(r[0])) % P) for r in x]),
    }


def inverse_q_case(n):
    a = rat_matrix(n)
    feed = f"inverse Q {n}\n" + "\n".join(" ".join(map(qtext, r)) for r in a)
    fa, sa = flint_q(a), sympy_q(a)
    return f"inverse Q {n}x{n}", feed, {
        "flint": (lambda: fa.inv(), flint_entries),
        "sympy": (lambda: sa.inv(method="LU"), lambda m: [qtext(Fraction(int(v.p), int(v.q))) for v in m]),
    }


def call_costs():
    """Each operation's peer calls on a 1x1 matrix: the cost of a call alone."""
    one = [[1]]
    fz, sz = flint.fmpz_mat(one), sympy.Matrix(one)
    fq, sq = flint.fmpq_mat(one), sympy.Matrix([[sympy.Rational(1)]])
    fn = flint.nmod_mat(one, P)
    K = GF(P)
    dn = DDM([[K(1)]], (1, 1), K)
    return {
        "det": {"flint": lambda: fz.det(), "sympy": lambda: sz.det(method="bareiss")},
        "solve Q": {"flint": lambda: fq.solve(fq), "sympy": lambda: sq.LUsolve(sq)},
        "solve GF": {"flint": lambda: fn.solve(fn), "sympy": lambda: dn.lu_solve(dn)},
        "inverse": {"flint": lambda: fq.inv(), "sympy": lambda: sq.inv(method="LU")},
    }


def main():
    dets = [det_case(60)] + ([] if "--quick" in sys.argv else [det_case(150)])
    cases = dets + [solve_q_case(40), solve_gf_case(40), inverse_q_case(30)]
    feed = "\n".join(c[1] for c in cases) + "\n"
    out = subprocess.run([program("matrix")], input=feed, capture_output=True, text=True, check=True).stdout
    ours = [line.split() for line in out.splitlines()]
    assert len(ours) == len(cases), out
    costs = call_costs()
    print("zelk: C++ core (no Python class yet). Peers: one Python call; 'call' is that call on a 1x1 matrix.")
    print(f"{'case':24} {'zelk':>10} {'flint':>10} {'call':>8} {'sympy':>10} {'call':>8} "
          f"{'flint/zelk':>11} {'sympy/zelk':>11}")
    for (name, _, peers), line in zip(cases, ours):
        tz, result = float(line[0]), line[1:]
        times = {}
        for peer, (call, entries) in peers.items():
            t0 = time.perf_counter()
            got = call()
            once = time.perf_counter() - t0
            assert entries(got) == result, f"{name}: {peer} disagrees"  # a fast wrong answer is no result
            # SymPy's large cases take seconds per call: its first call is its time.
            times[peer] = per_call(call) if peer == "flint" else once
        cost = costs[next(k for k in costs if name.startswith(k))]
        cf, cs = (per_call(cost[p], batch=100) for p in ("flint", "sympy"))
        tf, ts = times["flint"], times["sympy"]
        record(name, "", tz, "python-flint", tf)
        record(name, "", tz, "sympy", ts)
        print(f"{name:24} {tz*1e3:8.2f}ms {tf*1e3:8.2f}ms {cf*1e6:6.1f}us {ts*1e3:8.1f}ms {cs*1e6:6.1f}us "
              f"{tf/tz:11.3f} {ts/tz:11.1f}")
    print("flint/zelk and sympy/zelk above 1: zelk is faster.")


if __name__ == "__main__":
    main()
