# bench/poly/py_matrix.py: Matrix determinant, inverse, solve and rank through the Python module,
# against SymPy and python-flint in the same run; then products A @ B over Z
# (10- and 62-bit entries), Q and GF(p) for n = 50-400 against python-flint
# alone, with the growth exponent of each side between the sizes. Run by hand;
# prints times and ratios, asserts only that the answers agree.
#
#   .venv/bin/python bench/poly/py_matrix.py [--quick] [name ...]
#
# --quick (what `make bench` runs) leaves SymPy out of the determinants (its
# Bareiss and DomainMatrix take half a minute and more a call) and the
# products past n = 200.
#
# SymPy runs on its own integer types (gmpy2 when present): with python-flint
# installed it would otherwise hand its matrices to FLINT, and the SymPy
# column would measure FLINT twice. SYMPY_GROUND_TYPES overrides this.
import importlib.util
import os
import random
import sys

os.environ.setdefault("SYMPY_GROUND_TYPES", "gmpy" if importlib.util.find_spec("gmpy2") else "python")

import flint  # noqa: E402
import sympy  # noqa: E402
from sympy.external.gmpy import GROUND_TYPES  # noqa: E402
from sympy.polys.matrices import DomainMatrix  # noqa: E402

import zelk  # noqa: E402

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import per_call, record  # noqa: E402


rng = random.Random(2026)
P = 2**31 - 1


def det_z():
    rows = [[rng.randint(-100, 100) for _ in range(100)] for _ in range(100)]
    m, s, f = zelk.Matrix(rows), sympy.Matrix(rows), flint.fmpz_mat(rows)
    return (lambda: m.determinant(), lambda: s.det(method="bareiss"), lambda: f.det(),
            lambda a, b, c: a == str(b) == str(c))


def det_gf():
    rows = [[rng.randrange(P) for _ in range(300)] for _ in range(300)]
    m, f = zelk.Matrix(rows, zelk.FiniteField(P)), flint.nmod_mat(rows, P)
    # SymPy's Matrix has no prime-field determinant; DomainMatrix over GF(p) has.
    s = DomainMatrix.from_list_sympy(300, 300, rows).convert_to(sympy.GF(P))
    return (lambda: m.determinant(), lambda: s.det(), lambda: f.det(),
            lambda a, b, c: a == str(int(b) % P) == str(int(c)))


def inv_hilbert():
    n = 40
    m = zelk.Matrix([[(1, i + j + 1) for j in range(n)] for i in range(n)], "Q")
    s = sympy.Matrix(n, n, lambda i, j: sympy.Rational(1, i + j + 1))
    f = flint.fmpq_mat(n, n, [flint.fmpq(1, i + j + 1) for i in range(n) for j in range(n)])
    return (lambda: m.inverse(), lambda: s.inv(), lambda: f.inv(),
            lambda a, b, c: a.rows() == [[str(b[i, j]) for j in range(n)] for i in range(n)]
            == [[str(c[i, j]) for j in range(n)] for i in range(n)])


def solve_q():
    n = 60
    rows = [[(rng.randint(-50, 50), rng.randint(1, 20)) for _ in range(n)] for _ in range(n)]
    rhs = [(rng.randint(-50, 50), rng.randint(1, 20)) for _ in range(n)]
    m = zelk.Matrix(rows, "Q")
    s = sympy.Matrix([[sympy.Rational(*x) for x in r] for r in rows])
    sb = sympy.Matrix([sympy.Rational(*x) for x in rhs])
    f = flint.fmpq_mat(n, n, [flint.fmpq(*x) for r in rows for x in r])
    fb = flint.fmpq_mat(n, 1, [flint.fmpq(*x) for x in rhs])
    return (lambda: m.solve(rhs), lambda: s.LUsolve(sb), lambda: f.solve(fb),
            lambda a, b, c: a == [str(v) for v in b] == [str(c[i, 0]) for i in range(n)])


def rank_z():
    left = [[rng.randint(-100, 100) for _ in range(100)] for _ in range(200)]
    right = [[rng.randint(-100, 100) for _ in range(150)] for _ in range(100)]
    rows = [[sum(left[i][k] * right[k][j] for k in range(100)) for j in range(150)] for i in range(200)]
    m, f = zelk.Matrix(rows), flint.fmpz_mat(rows)
    # Matrix.rank eliminates over sympy numbers with fraction growth and takes
    # well over ten minutes here; SymPy's DomainMatrix is its fast route.
    s = DomainMatrix.from_list_sympy(200, 150, rows)
    return (lambda: m.rank(), lambda: s.rank(), lambda: f.rank(), lambda a, b, c: a == b == c == 100)


CASES = {
    "det 100x100 Z": det_z,
    "det 300x300 GF(2^31-1)": det_gf,
    "inverse Hilbert 40 Q": inv_hilbert,
    "solve 60x60 Q": solve_q,
    "rank 200x150 Z (rank 100)": rank_z,
}

def product_rows(n, kind):
    """Two n x n factors for zelk and for python-flint, and the check that the products agree."""
    if kind == "Z 10-bit" or kind == "Z 62-bit":
        bits = 10 if kind.startswith("Z 10") else 62
        a, b = ([[rng.randint(-2**bits + 1, 2**bits - 1) for _ in range(n)] for _ in range(n)] for _ in "ab")
        za, zb, fa, fb = zelk.Matrix(a), zelk.Matrix(b), flint.fmpz_mat(a), flint.fmpz_mat(b)
    elif kind == "Q":
        a, b = ([[(rng.randint(-99, 99), rng.randint(1, 99)) for _ in range(n)] for _ in range(n)] for _ in "ab")
        za, zb = zelk.Matrix(a, "Q"), zelk.Matrix(b, "Q")
        fa, fb = (flint.fmpq_mat(n, n, [flint.fmpq(*x) for r in m for x in r]) for m in (a, b))
    else:
        a, b = ([[rng.randrange(P) for _ in range(n)] for _ in range(n)] for _ in "ab")
        za, zb = zelk.Matrix(a, zelk.FiniteField(P)), zelk.Matrix(b, zelk.FiniteField(P))
        fa, fb = flint.nmod_mat(a, P), flint.nmod_mat(b, P)

    def agree(ours, theirs):
        rows = ours.rows()
        return all(str(rows[i][j]) == str(theirs[i, j]) for i in range(0, n, 7) for j in range(n))
    return (lambda: za @ zb), (lambda: fa * fb), agree


def det_rows(n, kind):
    bits = 10 if kind == "Z 10-bit" else 62
    a = [[rng.randint(-2**bits + 1, 2**bits - 1) for _ in range(n)] for _ in range(n)]
    za, fa = zelk.Matrix(a), flint.fmpz_mat(a)
    return (lambda: za.determinant()), (lambda: fa.det()), (lambda ours, theirs: str(ours) == str(theirs))


def solve_rows(n, kind):
    """A x = b over Q with entries n/d, |n| <= 50, d <= 20 (row denominators stay below 2^28)."""
    rows = [[(rng.randint(-50, 50), rng.randint(1, 20)) for _ in range(n)] for _ in range(n)]
    rhs = [(rng.randint(-50, 50), rng.randint(1, 20)) for _ in range(n)]
    m = zelk.Matrix(rows, "Q")
    f = flint.fmpq_mat(n, n, [flint.fmpq(*x) for r in rows for x in r])
    fb = flint.fmpq_mat(n, 1, [flint.fmpq(*x) for x in rhs])
    return ((lambda: m.solve(rhs)), (lambda: f.solve(fb)),
            (lambda ours, theirs: ours == [str(theirs[i, 0]) for i in range(n)]))


def best_of(f, runs=3):
    return min(per_call(f, min_time=0.05) for _ in range(runs))


def growth(only):
    import math
    print("rows n x n, min of 3; exponent: growth of the time from the previous size")
    rows = [("mul", kind, product_rows) for kind in ("Z 10-bit", "Z 62-bit", "Q", f"GF({P})")]
    rows += [("det", kind, det_rows) for kind in ("Z 10-bit", "Z 62-bit")]
    rows += [("solve", "Q", solve_rows)]
    for op, kind, make in rows:
        prev = None
        for n in (50, 100, 200) if QUICK else (50, 100, 200, 300, 400):
            name = f"{op} {kind} {n}"
            if only and not any(o in name for o in only):
                continue
            ours, theirs, agree = make(n, kind)
            assert agree(ours(), theirs()), name
            tz, tf = best_of(ours), best_of(theirs)
            record(f"{op} {kind}", n, tz, "python-flint", tf)
            grow = ""
            if prev:
                pn, pz, pf = prev
                grow = f"  exponent zelk {math.log(tz / pz) / math.log(n / pn):4.2f} flint {math.log(tf / pf) / math.log(n / pn):4.2f}"
            prev = (n, tz, tf)
            print(f"{name:27} zelk {tz*1e3:8.2f} ms  flint {tf*1e3:8.2f} ms  x{tf/tz:5.2f}{grow}", flush=True)


print(f"SymPy {sympy.__version__} ({GROUND_TYPES} ground types), python-flint {flint.__version__}")
print("ratios are peer time / zelk time (above 1: zelk faster)")
QUICK = "--quick" in sys.argv
only = [a for a in sys.argv[1:] if a != "--quick"]
for name, make in CASES.items():
    if only and not any(o in name for o in only):
        continue
    ours, peer, fl, agree = make()
    with_sympy = not (QUICK and name.startswith("det"))
    # a fast wrong answer is no result (without SymPy, against FLINT twice)
    assert agree(ours(), peer() if with_sympy else fl(), fl()), name
    tz, tf = per_call(ours), per_call(fl)
    record(name, "", tz, "python-flint", tf)
    sympy_cell = ""
    if with_sympy:
        ts = per_call(peer, min_time=0)
        record(name, "", tz, "sympy", ts)
        sympy_cell = f"  sympy {ts*1e3:10.1f} ms  x{ts/tz:8.1f}"
    print(f"{name:27} zelk {tz*1e3:8.2f} ms{sympy_cell}  flint {tf*1e3:7.2f} ms  x{tf/tz:5.2f}", flush=True)
growth(only)
