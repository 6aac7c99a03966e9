# bench/factor/factor_finite_field.py: factorisation over prime fields against
# python-flint and SymPy, run by hand.
#
# Two parts. The case table times our C++ core: the program
# bench/factor/factor_finite_field.cpp (built by `make build` or `make test`; see
# bench/built.py) times factor_over_finite_field in C++, and the peers are
# called from Python: FLINT's nmod_poly.factor() and SymPy's
# Poly(..., modulus=p).factor_list() on its own gmpy2 ground types.
# The degree rows (p = 2, 3, 101, 65537, 10^9 + 7, 2^31 - 1, 2^61 - 1;
# degrees 500 to 4000) time zelk.Polynomial.factor() against
# nmod_poly.factor(), one Python call each on the same clock: per row three
# random monic inputs, each the least CPU time of three windows per side; the row prints
# the sums of those times, their ratio and the range of the per-input ratios.
#
#   make bench-deps && .venv/bin/python bench/factor/factor_finite_field.py [--quick]
#       [--rows-only] [--degrees 500,1000,2000,4000] [--primes 2,3,101] [--seed N]
#
# Prints seconds per call and the ratios peer/ours (above 1: we are faster);
# asserts that the sides agree on the factors and multiplicities (as sets:
# the peers order them their own way) and nothing about time.
# --quick times SymPy only up to degree 100 (it takes minutes a call from
# degree 300) and keeps the degree rows at 500; --rows-only runs
# only the degree rows (--degrees picks them; at degree 4000 over the large
# primes each call takes seconds on both sides; --primes 2,3,101 keeps the
# rows of those primes, on the same inputs); --seed N draws other inputs
# for the cases and the rows.
import os
import random
import sys

os.environ.setdefault("SYMPY_GROUND_TYPES", "gmpy")

import flint  # noqa: E402
import sympy  # noqa: E402
import zelk  # noqa: E402
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program, run_cases
from timing import least_cpu, per_call, record

rng = random.Random(20261213)
x = sympy.Symbol("x")


def random_poly(p, deg):
    return [rng.randrange(p) for _ in range(deg)] + [1 + rng.randrange(p - 1)]


def poly_mul(a, b, p):
    out = [0] * (len(a) + len(b) - 1)
    for i, u in enumerate(a):
        for j, v in enumerate(b):
            out[i + j] = (out[i + j] + u * v) % p
    return out


def quadratics(p, count):
    """The product of `count` distinct irreducible x^2 - a (a a non-residue)."""
    prod, a = [1], 2
    while count:
        if pow(a, (p - 1) // 2, p) == p - 1:
            prod = poly_mul(prod, [(-a) % p, 0, 1], p)
            count -= 1
        a += 1
    return prod


def cases():
    out = []
    for p, label in ((2, "2"), (997, "997")):
        for deg in (100, 300):
            out.append((f"GF({label}) deg {deg}", p, random_poly(p, deg)))
    for p, label in ((1009, "1009"), (2**31 - 1, "2^31-1"), (2**63 - 25, "2^63-25")):
        for deg in (100, 300, 1000):
            out.append((f"GF({label}) deg {deg}", p, random_poly(p, deg)))
    out.append(("GF(1009) 20 quadratics", 1009, quadratics(1009, 20)))
    out.append(("GF(2^31-1) 20 quadratics", 2**31 - 1, quadratics(2**31 - 1, 20)))
    out.append(("GF(5) x^125 - x", 5, [0, 4] + [0] * 123 + [1]))
    return out


def ours(binary, all_cases):
    printed, lines = run_cases(binary, "".join(f"case {name.replace(' ', '_')} {p}\na {' '.join(map(str, c))}\n"
                                               for name, p, c in all_cases))
    results = {w[0]: [(tuple(int(v) for v in fac.split(":")[1].split(",")), int(fac.split(":")[0]))
                      for fac in w[1:]] for w in lines}
    return {k: float(t) for k, t in printed}, results


def degree_rows(degrees, seed=71, primes=None):
    print(f"{'row':28} {'zelk':>10} {'flint':>10} {'flint/zelk':>10} {'per input':>14}")
    row_rng = random.Random(seed)
    for p, label in ((2, "2"), (3, "3"), (101, "101"), (65537, "65537"), (10**9 + 7, "10^9+7"),
                     (2**31 - 1, "2^31-1"), (2**61 - 1, "2^61-1")):
        field = zelk.FiniteField(p)
        for deg in degrees:
            tz_sum = tf_sum = 0.0
            ratios = []
            for _ in range(3):
                c = [row_rng.randrange(p) for _ in range(deg)] + [1]
                if primes and p not in primes:
                    continue  # the inputs are drawn all the same, so the kept rows keep theirs
                z, f = zelk.Polynomial(c, field), flint.nmod_poly(c, p)
                ours = sorted((tuple(int(v) for v in e.factor.coeffs()), e.multiplicity) for e in z.factor())
                theirs = sorted((tuple(int(v) for v in g.coeffs()), m) for g, m in f.factor()[1])
                assert ours == theirs, (p, deg)
                tz, tf = least_cpu(lambda: z.factor()), least_cpu(lambda: f.factor())
                tz_sum, tf_sum = tz_sum + tz, tf_sum + tf
                ratios.append(tf / tz)
            if not ratios:
                continue
            spread = f"{min(ratios):.2f}-{max(ratios):.2f}"
            record(f"GF({label})", f"deg {deg}", tz_sum / 3, "python-flint", tf_sum / 3)
            print(f"{'GF(' + label + ') deg ' + str(deg):28} {tz_sum:10.3g} {tf_sum:10.3g} {tf_sum / tz_sum:10.3f} "
                  f"{spread:>14}", flush=True)
    print("seconds for three inputs (least of three runs each); flint/zelk above 1: zelk is faster.")


def main():
    quick = "--quick" in sys.argv
    degrees = [500] if quick else [500, 1000, 2000, 4000]
    if "--degrees" in sys.argv:
        degrees = [int(d) for d in sys.argv[sys.argv.index("--degrees") + 1].split(",")]
    seed = int(sys.argv[sys.argv.index("--seed") + 1]) if "--seed" in sys.argv else None
    if seed is not None:
        rng.seed(seed)
    primes = None
    if "--primes" in sys.argv:
        primes = {int(q) for q in sys.argv[sys.argv.index("--primes") + 1].split(",")}
    if "--rows-only" in sys.argv:
        degree_rows(degrees, 71 if seed is None else seed, primes)
        return
    all_cases = cases()
    times, results = ours(program("factor_finite_field"), all_cases)
    print(f"{'case':28} {'zelk':>10} {'flint':>10} {'sympy':>10} {'flint/zelk':>10} {'sympy/zelk':>10}")
    for name, p, c in all_cases:
        key = name.replace(" ", "_")
        got = results[key]
        fp = flint.nmod_poly(c, p)
        lc, facs = fp.factor()
        expected = [((int(lc),), 1)] if int(lc) != 1 else []
        expected += [(tuple(int(v) for v in g.coeffs()), m) for g, m in facs]
        assert sorted(got) == sorted(expected), name
        sp = sympy.Poly(list(reversed(c)), x, modulus=p, symmetric=False)
        tf = per_call(lambda: fp.factor(), min_time=0.1)
        tz = times[key]
        skip = quick and len(c) > 101
        if skip:
            ts = None
        else:
            sym = sp.factor_list()[1]
            assert sorted((tuple(int(v) % p for v in reversed(g.all_coeffs())), m) for g, m in sym) == \
                sorted(e for e in expected if len(e[0]) > 1), name
            ts = per_call(lambda: sp.factor_list(), min_time=0.05, max_calls=1)
        ratio_s = f"{ts / tz:10.1f}" if ts else f"{'skipped':>10}"
        record(name, "", tz, "python-flint", tf)
        if ts:
            record(name, "", tz, "sympy", ts)
        cell = f"{ts:10.3g}" if ts else f"{'-':>10}"
        print(f"{name:28} {tz:10.3g} {tf:10.3g} {cell} {tf / tz:10.3f} {ratio_s}", flush=True)
    print("seconds per call; flint/zelk and sympy/zelk above 1: zelk is faster.")
    print()
    degree_rows(degrees, 71 if seed is None else seed)


if __name__ == "__main__":
    main()
