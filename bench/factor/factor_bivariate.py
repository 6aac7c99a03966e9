# bench/factor/factor_bivariate.py: the factor entry for sparse integer polynomials
# (bivariate path) against SymPy's factor_list and python-flint's
# fmpz_mpoly.factor(), run by hand; every input also goes through the
# extended Zassenhaus factoriser, and both paths must agree.
#
# These polynomials have no Python class yet, so our side is the C++ core:
# bench/factor/factor_bivariate.cpp (bench/built.py says where it is looked for).
#
#   make bench-deps && .venv/bin/python bench/factor/factor_bivariate.py
#
# Prints seconds per call and the ratios peer/ours (above 1: we are faster);
# checks that the product of our list is the input and that our non-constant
# factors equal FLINT's as a multiset; asserts nothing about time.
import os
import random
import sys

os.environ.setdefault("SYMPY_GROUND_TYPES", "gmpy")

import sympy  # noqa: E402
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program, run_cases  # noqa: E402
from factor_cases import case_text, flint_factors, normal, parse_factors  # noqa: E402
from timing import per_call, record  # noqa: E402

rng = random.Random(20261224)
x, y = sympy.symbols("x y")


def random_factor(total):
    while True:
        dx = rng.randint(1, max(1, total // 2))
        terms = {(dx, 0): rng.randint(1, 5)}
        for _ in range(rng.randint(3, 7)):
            i = rng.randint(0, dx - 1)
            j = rng.randint(0, max(0, total - i))
            terms[(i, j)] = rng.randint(-9, 9) or 1
        p = sympy.Poly.from_dict(terms, x, y)
        if p.degree(y) > 0:
            return p


def cases():
    out = []
    for k in (2, 3, 4):
        for total in (5, 10, 15):
            p = sympy.Poly(1, x, y)
            for _ in range(k):
                p *= random_factor(total // k + 1)
            out.append((f"random {k} factors, deg {total}", p))
    for n in (10, 20, 30, 40):
        out.append((f"x^{n} - y^{n}", sympy.Poly(x**n - y**n, x, y)))
    out.append(("square-free loop", sympy.Poly((2 * x + y) ** 3 * (x + 3 * y + 1) ** 2 * (x**2 + y) ** 2, x, y)))
    for n in (2, 3, 4, 5):
        gens = sympy.symbols(f"x0:{n}")
        a = [sympy.Poly.from_dict({tuple([0] + [rng.randint(0, 1) for _ in range(n - 1)]): rng.randint(1, 4)}, *gens)
             for _ in range(3)]
        xx = sympy.Poly(gens[0], *gens)
        cubic = (xx - a[0]) * (xx - a[1]) * (xx + a[2])
        out.append((f"integrator cubic, {n} vars", cubic))
    return out


def write_and_run(binary, all_cases):
    printed, results = run_cases(binary, case_text([p for _, p in all_cases]))
    times = {w[0]: (float(w[1]), float(w[2])) for w in printed}
    return times, {w[0]: (w[1:w.index("|")], w[w.index("|") + 1:]) for w in results}


def parse(items):
    """(non-constant factors as a sorted multiset up to sign, raw list) or None."""
    raw = parse_factors(items)
    if raw is None:
        return None
    return sorted((normal(t), m) for t, m in raw if any(any(e) for e in t)), raw


def product(raw, gens):
    p = sympy.Poly(1, *gens)
    for terms, m in raw:
        p *= sympy.Poly.from_dict(terms, *gens) ** m
    return p


def main():
    all_cases = cases()
    times, got = write_and_run(program("factor_bivariate"), all_cases)
    print("zelk: C++ core (no Python class yet); peers through one Python call each.")
    print(f"{'case':30} {'factor':>9} {'eez':>9} {'flint':>9} {'sympy':>9} {'flint/zelk':>10} {'sympy/zelk':>10}")
    for i, (name, p) in enumerate(all_cases):
        key = f"c{i}"
        fp, expected = flint_factors(p)
        mine, theirs = parse(got[key][0]), parse(got[key][1])
        if mine is not None:
            assert mine[0] == expected, name
            assert product(mine[1], p.gens) == p, name
        assert theirs is None or mine is None or theirs[0] == mine[0], name
        tf = per_call(lambda: fp.factor(), min_time=0.1)
        ts = per_call(lambda: p.factor_list(), min_time=0.1, max_calls=3)
        tz, te = times[key]
        mark = "" if mine is not None else " none"
        if mine is not None:  # a declined case did different work
            record(name, "", tz, "python-flint", tf)
            record(name, "", tz, "sympy", ts)
        print(f"{name + mark:30} {tz:9.3g} {te:9.3g} {tf:9.3g} {ts:9.3g} {tf / tz:10.3f} {ts / tz:10.1f}", flush=True)
    print("seconds per call; flint/zelk and sympy/zelk above 1: zelk is faster; eez: the Zassenhaus path.")


if __name__ == "__main__":
    main()
