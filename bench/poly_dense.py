# bench/poly_dense.py: dense univariate polynomials against python-flint and
# SymPy, run by hand.
#
# Polynomials have no Python class yet, so our side is timed by the small C++
# program bench/poly_dense.cpp, kept out of the default build. Build it first
# (any build directory of the tree works; B below):
#
#   B=build/bench
#   cmake -S . -B $B -G Ninja -DZELK_PYTHON=OFF -DZELK_TESTS=OFF
#   cmake --build $B --target zelk_poly
#   g++ -std=c++20 -O2 -I $B/layers/poly bench/poly_dense.cpp \
#       $B/src/libzelk_poly.a $B/src/libzelk_domain.a $B/src/libzelk_core.a \
#       -lflint -lgmp -ltbb -o $B/poly_dense_bench
#   python bench/poly_dense.py $B/poly_dense_bench [--quick]
#
# Needs `pip install python-flint sympy`. Prints seconds per call and the
# ratios peer/ours (above 1: we are faster); asserts that all agree on the
# results and nothing about time. Peers: FLINT's fmpz_poly, fmpq_poly and
# nmod_poly (products, gcd; for real roots fmpz_poly.complex_roots, which
# isolates all complex roots, as FLINT offers no real-root isolation here) and
# SymPy's Poly (products, gcd, and intervals(eps=1e-10) for real roots) on its
# own gmpy2 ground types.
# --quick skips the slowest SymPy runs (products of degree 10000, gcds of degree 2000).
import os
import random
import subprocess
import sys
import tempfile
import time
from fractions import Fraction

# SymPy on its own implementation (gmpy2 integers), not on python-flint,
# which it would otherwise pick up for ZZ, QQ and GF(p) and so time FLINT twice.
os.environ.setdefault("SYMPY_GROUND_TYPES", "gmpy")

import flint  # noqa: E402
import sympy  # noqa: E402
from timing import per_call

P61 = 2**61 - 1
P31 = 2**31 - 1
MODULI = {"GF": P61, "W": P31}
rng = random.Random(20261212)
x = sympy.Symbol("x")


def rand_ints(n, bits):
    return [rng.randrange(-(2 ** (bits - 1)), 2 ** (bits - 1)) or 1 for _ in range(n)]


def text(c):
    return " ".join(str(v) for v in c)


def chebyshev_t(n):
    a, b = [1], [0, 1]
    for _ in range(n - 1):
        c = [0] + [2 * v for v in b]
        for i, v in enumerate(a):
            c[i] -= v
        a, b = b, c
    return b


def wilkinson(n):
    c = [1]
    for r in range(1, n + 1):
        c = [(c[i - 1] if i > 0 else 0) - r * (c[i] if i < len(c) else 0) for i in range(len(c) + 1)]
    return c


def poly_mul(a, b):
    out = [0] * (len(a) + len(b) - 1)
    for i, u in enumerate(a):
        for j, v in enumerate(b):
            out[i + j] += u * v
    return out


def cases(quick):
    out = []
    for deg in (1000, 10000):
        for bits in (64, 1000):
            out.append((f"mul Z deg {deg} {bits}-bit", "mul", "Z", rand_ints(deg + 1, bits), rand_ints(deg + 1, bits)))
    rat = lambda n: [Fraction(rng.randrange(-999, 1000), rng.randrange(1, 1000)) for _ in range(n)]
    out.append(("mul Q deg 1000 small fractions", "mul", "Q", rat(1001), rat(1001)))
    for deg in (1000, 10000):
        gfp = lambda n: [rng.randrange(P61) for _ in range(n)]
        out.append((f"mul GF(2^61-1) deg {deg}", "mul", "GF", gfp(deg + 1), gfp(deg + 1)))
    # The word-size field at p = 2^31 - 1: products and a gcd with a degree-500 common factor.
    gfw = lambda n: [rng.randrange(P31) for _ in range(n)]
    out.append(("mul GF(2^31-1) words deg 1000", "mul", "W", gfw(1001), gfw(1001)))
    wcommon = gfw(501)
    out.append(("gcd GF(2^31-1) words deg 1000", "gcd", "W",
                [c % P31 for c in poly_mul(gfw(501), wcommon)], [c % P31 for c in poly_mul(gfw(501), wcommon)]))
    # Degree 2000 with a degree-1000 common factor, one case per seed: the
    # inputs on which the heuristic's sign check cannot decide once ran the
    # integer subresultant sequence for minutes.
    for seed in range(5):
        r = random.Random(seed)
        ri = lambda n: [r.randrange(-2**15, 2**15) for _ in range(n)]
        g = ri(1001)
        out.append((f"gcd Z deg 2000 seed {seed}", "gcd", "Z", poly_mul(ri(1001), g), poly_mul(ri(1001), g)))
    common = rand_ints(101, 16)
    out.append(("gcd Z deg 200, common deg 100", "gcd", "Z",
                poly_mul(rand_ints(101, 16), common), poly_mul(rand_ints(101, 16), common)))
    out.append(("roots W20", "roots", "Q", wilkinson(20), None))
    out.append(("roots Chebyshev T40", "roots", "Q", chebyshev_t(40), None))
    return out


def ours(binary, all_cases):
    with tempfile.TemporaryDirectory() as tmp:
        cases_path, results_path = os.path.join(tmp, "cases"), os.path.join(tmp, "results")
        with open(cases_path, "w") as f:
            for name, op, dom, a, b in all_cases:
                key = name.replace(" ", "_")
                f.write(f"case {key} {op} {dom} {MODULI.get(dom, '')}\n")
                f.write(f"a {text(a)}\n")
                if b is not None:
                    f.write(f"b {text(b)}\n")
        timing = subprocess.run([binary, cases_path, results_path], check=True, capture_output=True, text=True)
        times = {k: float(t) for k, t in (line.split() for line in timing.stdout.splitlines())}
        with open(results_path) as f:
            results = {w[0]: w[1:] for w in (line.split() for line in f)}
    return times, results


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    quick = "--quick" in sys.argv
    if len(args) != 1:
        sys.exit(__doc__ if __doc__ else "usage: poly_dense.py BENCH_BINARY [--quick]")
    all_cases = cases(quick)
    times, results = ours(args[0], all_cases)
    print(f"{'case':36} {'zelk':>10} {'flint':>10} {'sympy':>10} {'flint/zelk':>10} {'sympy/zelk':>10}")
    for name, op, dom, a, b in all_cases:
        key = name.replace(" ", "_")
        got = results[key]
        big = len(a) > (1500 if op == "gcd" else 5000)
        if op == "roots":
            fz = flint.fmpz_poly(a)
            sp = sympy.Poly(list(reversed(a)), x)
            peer_f = lambda: fz.complex_roots()
            peer_s = lambda: sp.intervals(eps=Fraction(1, 10**10))
            sym = peer_s()
            assert len(got) == len(sym), name
            for item, ((lo, hi), _) in zip(got, sorted(sym, key=lambda t: -t[0][0])):
                glo, ghi = (float(v) for v in item.split(":"))
                assert glo <= float(hi) and float(lo) <= ghi, (name, item, lo, hi)
        else:
            if dom == "Z":
                fa, fb = flint.fmpz_poly(a), flint.fmpz_poly(b)
                sa, sb = sympy.Poly(list(reversed(a)), x), sympy.Poly(list(reversed(b)), x)
            elif dom == "Q":
                fa = flint.fmpq_poly([flint.fmpq(v.numerator, v.denominator) for v in a])
                fb = flint.fmpq_poly([flint.fmpq(v.numerator, v.denominator) for v in b])
                conv = lambda c: [sympy.Rational(v.numerator, v.denominator) for v in reversed(c)]
                sa, sb = sympy.Poly(conv(a), x, domain="QQ"), sympy.Poly(conv(b), x, domain="QQ")
            else:
                p = MODULI[dom]
                fa, fb = flint.nmod_poly(a, p), flint.nmod_poly(b, p)
                sa = sympy.Poly(list(reversed(a)), x, modulus=p, symmetric=False)
                sb = sympy.Poly(list(reversed(b)), x, modulus=p, symmetric=False)
            if op == "mul":
                peer_f, peer_s = (lambda: fa * fb), (lambda: sa * sb)
                expected = [str(c) for c in (fa * fb).coeffs()]
                assert got == expected, name
            else:
                peer_f, peer_s = (lambda: fa.gcd(fb)), (lambda: sa.gcd(sb))
                g = fa.gcd(fb)
                if dom in MODULI:  # a field gcd up to a unit: compare monic forms
                    p = MODULI[dom]
                    inv = pow(int(got[-1]), -1, p)
                    assert [int(c) * inv % p for c in got] == [int(c) for c in g.coeffs()], name
                else:
                    assert [int(c) for c in got] in ([int(c) for c in g.coeffs()], [-int(c) for c in g.coeffs()]), name
        tz = times[key]
        tf = per_call(peer_f)
        ts = None if (quick and big) else per_call(peer_s, min_time=0.05)
        ts_text = f"{ts:10.4g}" if ts else f"{'skipped':>10}"
        ratio_s = f"{ts / tz:10.1f}" if ts else f"{'-':>10}"
        print(f"{name:36} {tz:10.4g} {tf:10.4g} {ts_text} {tf / tz:10.3f} {ratio_s}", flush=True)


if __name__ == "__main__":
    main()
