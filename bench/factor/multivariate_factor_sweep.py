# bench/factor/multivariate_factor_sweep.py: multivariate factorisation over the
# integers swept one parameter at a time against python-flint and Singular,
# run by hand.
#
#   .venv/bin/python bench/factor/multivariate_factor_sweep.py [--axis NAME ...] [--no-singular]
#
# Every cell factors three products of random factors drawn from the cell's
# own seed (factors as in bench/factor/multivariate_factor: a leading power of x0
# times a few other monomials, exponents up to 2 in the other variables).
# From the base cell (3 factors in 5 variables, 4-bit coefficients) one axis
# moves at a time: variables 3-8, factors 1-4 (one factor: f g + 1, checked
# irreducible, the case that must end at the first irreducible image),
# coefficient bits 4-62. Our side is the C++ core (bench/factor/multivariate_factor.cpp);
# each input's time is the least of three windows, a cell's the mean over its
# inputs; zelk and flint in CPU time (the machine is shared). Prints each
# cell's seconds, the ratios peer/zelk (above 1: zelk is faster), the growth
# exponent per axis, and the least and median ratios.
# Asserts that all sides agree on the factors and nothing about time.
import math
import os
import random
import sys
import time

import flint
import sympy
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program  # noqa: E402
from factor_cases import flint_factors, normal, parse_factors, singular_factorize
from multivariate_factor import ours
from timing import per_call, print_sweep_end, sweep_cell

BASE = dict(n=5, factors=3, bits=4)
AXES = {
    "variables": ("n", [3, 4, 5, 6, 7, 8]),
    "factors": ("factors", [1, 2, 3, 4]),
    "bits": ("bits", [4, 30, 62]),
}
INPUTS = 3


def factor(rng, gens, bits):
    n = len(gens)
    big = 2 ** bits - 1
    top = [rng.randint(1, 3)] + [rng.randint(0, 2) for _ in range(n - 1)]
    terms = {tuple(top): rng.randint(1, big)}
    while len(terms) < rng.randint(3, 6):
        e = [rng.randint(0, top[0] - 1)] + [rng.randint(0, 2) for _ in range(n - 1)]
        terms[tuple(e)] = rng.randint(-big, big) or 1
    terms[(0,) * n] = rng.randint(1, big)
    return sympy.Poly.from_dict(terms, *gens)


def cell_inputs(axis, value):
    params = dict(BASE)
    params[AXES[axis][0]] = value
    rng = random.Random(f"{axis}-{value}")
    gens = sympy.symbols(f"x0:{params['n']}")
    out = []
    while len(out) < INPUTS:
        if params["factors"] == 1:
            p = factor(rng, gens, params["bits"]) * factor(rng, gens, params["bits"]) + 1
            if len(flint_factors(p)[1]) != 1:
                continue
        else:
            p = sympy.Poly(1, *gens)
            for _ in range(params["factors"]):
                p *= factor(rng, gens, params["bits"])
        out.append(p)
    return out


def main():
    axes = [a for a in AXES if "--axis" not in sys.argv or a in sys.argv[sys.argv.index("--axis") + 1:]]
    cells = [(axis, value, cell_inputs(axis, value)) for axis in axes for value in AXES[axis][1]]
    flat = [("", p) for _, _, ps in cells for p in ps]
    times, got = ours(program("multivariate_factor"), flat, flags=["--cpu"])
    singular = None if "--no-singular" in sys.argv else singular_factorize([p for _, p in flat])
    print("zelk: C++ core at one thread, CPU time; python-flint from Python, CPU time; Singular timed by itself.")
    print(f"{'axis':10} {'value':>6} {'terms':>6} {'zelk s':>10} {'flint s':>10} {'sing s':>10} "
          f"{'flint/zelk':>10} {'sing/zelk':>10}")
    k = 0
    growth = {}
    rf_all, rs_all = [], []
    for axis, value, ps in cells:
        tz = tf = ts = 0.0
        size = 0
        for p in ps:
            key = f"c{k}"
            fp, expected = flint_factors(p)
            fl = parse_factors(got[key])
            mine = None if fl is None else sorted((normal(t), m) for t, m in fl)
            assert mine == expected, f"{axis}={value}: zelk's factors differ from FLINT's"
            if singular is not None:
                assert singular[k][1] == expected, f"{axis}={value}: Singular's factors differ"
                ts += singular[k][0]
            tz += times[key]
            tf += per_call(lambda: fp.factor(), min_time=0.05, clock=time.process_time)
            size = max(size, len(p.terms()))
            k += 1
        rf_all.append(sweep_cell(growth, axis, value, f"{size} terms", tz, tf, INPUTS))
        if singular is not None:
            rs_all.append(ts / tz)
        sing = f"{ts / INPUTS:10.3g}" if singular is not None else f"{'-':>10}"
        sr = f"{ts / tz:10.3f}" if singular is not None else f"{'-':>10}"
        print(f"{axis:10} {value:>6} {size:6} {tz / INPUTS:10.3g} {tf / INPUTS:10.3g} {sing} {tf / tz:10.3f} {sr}",
              flush=True)
    print_sweep_end("factorisation", growth, rf_all, also=[("sing", rs_all)])


if __name__ == "__main__":
    main()
