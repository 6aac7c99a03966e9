# bench/factor_integer.py: factorisation of univariate integer polynomials
# against SymPy's factor_list and python-flint's fmpz_poly.factor(), run by hand.
#
# Polynomials have no Python class yet, so our side is the C++ core: the
# program bench/factor_integer.cpp times factor_primitive in C++ (see
# bench/built.py for where it is looked for). The peers are called from Python.
#
#   make bench-deps && .venv/bin/python bench/factor_integer.py [--quick]
#
# Prints seconds per call and the ratios peer/ours (above 1: we are faster);
# asserts that all agree on the factors (as multisets) and nothing about time.
# SymPy runs Zassenhaus like us; for x^n - 1 it normally takes a cyclotomic
# shortcut, so those rows show SymPy twice: with the shortcut and without it.
# FLINT recombines with van Hoeij's lattice method, not by subsets.
# --quick skips SymPy on S_5 (tens of seconds).
import os
import random
import subprocess
import sys
import tempfile

# SymPy on its own implementation (gmpy2 integers), not on python-flint,
# which it would otherwise pick up and so time FLINT twice.
os.environ.setdefault("SYMPY_GROUND_TYPES", "gmpy")

import flint  # noqa: E402
import sympy  # noqa: E402
from sympy.polys.polyconfig import setup as sympy_setup  # noqa: E402
from built import program  # noqa: E402
from timing import per_call  # noqa: E402

x = sympy.Symbol("x")
rng = random.Random(20261212)


def poly_mul(a, b):
    return [int(v) for v in (flint.fmpz_poly(a) * flint.fmpz_poly(b)).coeffs()]


def random_irreducible(degree, digits):
    while True:
        c = [rng.randrange(-10**digits, 10**digits) for _ in range(degree)] + [rng.randrange(1, 10**digits)]
        f = flint.fmpz_poly(c)
        _, fac = f.factor()
        if len(fac) == 1 and fac[0][1] == 1 and fac[0][0].degree() == degree:
            return c


def swinnerton_dyer(n):
    # the minimal polynomial of sqrt 2 + sqrt 3 + ... over the first n primes
    p = sympy.Poly(x, x)
    for q in list(sympy.primerange(2, 100))[:n]:
        y = sympy.Symbol("y")
        p = sympy.Poly(sympy.resultant(p.as_expr().subs(x, x - y), y**2 - q, y), x)
    return [int(c) for c in reversed(p.all_coeffs())]


def cases(quick):
    out = []
    for i in range(5):
        k = rng.randint(5, 10)
        c = [1]
        for _ in range(k):
            c = poly_mul(c, random_irreducible(rng.randint(5, 20), 20))
        out.append((f"random product {i} ({k} factors, deg {len(c) - 1})", c, "zassenhaus"))
    out.append(("Swinnerton-Dyer S_4", swinnerton_dyer(4), "zassenhaus"))
    out.append(("Swinnerton-Dyer S_5", swinnerton_dyer(5), "slow" if quick else "zassenhaus"))
    for n in (30, 60, 105):
        out.append((f"x^{n} - 1", [-1] + [0] * (n - 1) + [1], "cyclotomic"))
    c = [1]
    for r in range(1, 51):
        c = poly_mul(c, [r, 1])
    out.append(("(x + 1)(x + 2)...(x + 50)", c, "zassenhaus"))
    return out


def ours(binary, all_cases):
    with tempfile.TemporaryDirectory() as tmp:
        cases_path, results_path = os.path.join(tmp, "cases"), os.path.join(tmp, "results")
        with open(cases_path, "w") as f:
            for i, (_, c, _) in enumerate(all_cases):
                f.write(f"case c{i}\na {' '.join(map(str, c))}\n")
        timing = subprocess.run([binary, cases_path, results_path], check=True, capture_output=True, text=True)
        times = {k: float(t) for k, t in (line.split() for line in timing.stdout.splitlines())}
        with open(results_path) as f:
            results = {w[0]: w[1:] for w in (line.split() for line in f)}
    return times, results


def multiset(pairs):
    return sorted((tuple(c), m) for c, m in pairs)


def parse(items):
    return [([int(v) for v in c.split(",")], int(m)) for m, c in (item.split(":") for item in items)]


def main():
    quick = "--quick" in sys.argv
    all_cases = cases(quick)
    times, results = ours(program("factor_integer"), all_cases)
    print("zelk: C++ core (no Python class yet); peers through one Python call each.")
    print(f"{'case':44} {'zelk':>10} {'flint':>10} {'sympy':>10} {'flint/zelk':>10} {'sympy/zelk':>10}")
    for i, (name, c, kind) in enumerate(all_cases):
        key = f"c{i}"
        got = multiset(parse(results[key]))
        fp = flint.fmpz_poly(c)
        expected = multiset(([int(v) for v in g.coeffs()], m) for g, m in fp.factor()[1])
        assert got == expected, name
        sp = sympy.Poly(list(reversed(c)), x)
        tz = times[key]
        tf = per_call(lambda: fp.factor())
        rows = []
        if kind == "cyclotomic":
            sympy_setup("USE_CYCLOTOMIC_FACTOR", True)
            rows.append(("  sympy with its cyclotomic shortcut", per_call(lambda: sp.factor_list(), min_time=0.05)))
            sympy_setup("USE_CYCLOTOMIC_FACTOR", False)
            rows.append(("  sympy by Zassenhaus", per_call(lambda: sp.factor_list(), min_time=0.05, max_calls=1)))
            sympy_setup("USE_CYCLOTOMIC_FACTOR", True)
        elif kind == "slow":
            rows.append(("  sympy (skipped with --quick)", None))
        else:
            ts = per_call(lambda: sp.factor_list(), min_time=0.05, max_calls=3)
            got_s = multiset(([int(v) for v in reversed(g.all_coeffs())], m) for g, m in sp.factor_list()[1])
            assert got_s == expected, name
            rows.append(("", ts))
        print(f"{name:44} {tz:10.3g} {tf:10.3g} {'':>10} {tf / tz:10.3f}", flush=True)
        for label, ts in rows:
            cell = f"{ts:10.3g}" if ts else f"{'-':>10}"
            ratio = f"{ts / tz:10.1f}" if ts else f"{'-':>10}"
            print(f"{label or '  sympy':44} {'':>10} {'':>10} {cell} {'':>10} {ratio}", flush=True)
    print("seconds per call; flint/zelk and sympy/zelk above 1: zelk is faster.")


if __name__ == "__main__":
    main()
