# bench/poly/multivariate_gcd_sweep.py: multivariate gcd over the integers swept
# one parameter at a time against python-flint and Singular, run by hand.
#
#   .venv/bin/python bench/poly/multivariate_gcd_sweep.py [--quick] [--axis NAME ...] [--no-singular] [--wall]
#
# --quick (what `make bench` runs) leaves out the last, largest cell of each
# axis, times the first two inputs of each cell and our side over windows of
# 0.2 s, not 0.5.
#
# Every cell is gcd(g*a, g*b) for random sparse g, a, b drawn from the
# cell's own seed, three inputs per cell. From the base cell (5 variables,
# 30 terms per factor, 30-bit coefficients, exponents up to 4) one axis
# moves at a time: variables 2-9, coefficient bits 8-256, terms per factor
# 10-150 (products up to about 20,000 terms), density (dense factors of
# one total degree in 3 variables, the share of the monomials kept), and
# the exponent bound; and dense bivariate factors of total degree 5-40
# (products of degree 10-80), and of degree 20 with coefficients of 30-256
# bits (dense2bits). Our side is the C++ core (bench/poly/multivariate_gcd.cpp,
# one thread); each input's time is the least of three windows of CPU time
# (all sides, Singular too; --wall: wall time, on a quiet machine), a cell's the
# sum over its inputs. Prints each cell's seconds, the ratios peer/zelk
# (above 1: zelk is faster) and per axis the growth exponent of each side
# (slope of log time against log parameter, first to last cell). Asserts
# that all sides agree on every gcd and nothing about time.
import math
import os
import random
import subprocess
import sys
import tempfile
import time
from itertools import product as cartesian

import flint
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program  # noqa: E402
from singular import available, parse_poly, poly_text, primitive, timed
from timing import print_sweep_end, sweep_cell

NAMES = tuple(f"x{i}" for i in range(9))
BASE = dict(n=5, terms=30, bits=30, max_exp=4, density=None, dense2=None)
AXES = {
    "variables": ("n", [2, 3, 4, 5, 6, 7, 8, 9]),
    "bits": ("bits", [8, 30, 62, 128, 256]),
    "terms": ("terms", [10, 30, 60, 100, 150]),
    "density": ("density", [0.05, 0.1, 0.25, 0.5, 1.0]),
    "degree": ("max_exp", [2, 4, 8, 16, 32]),
    "dense2": ("dense2", [5, 10, 20, 40]),
    "dense2bits": ("bits", [30, 62, 128, 256]),
}
# Axes whose other parameters are not the base cell's.
AXIS_BASE = {"dense2bits": dict(dense2=20)}
INPUTS = 3  # per cell; 2 under --quick


def coeff(rng, bits):
    return (rng.getrandbits(bits) or 1) * rng.choice((-1, 1))


def sparse(rng, n, terms, bits, max_exp):
    # Few variables: exponents widened so that the terms fit.
    max_exp = max(max_exp, math.ceil(terms ** (1 / n)) * 2)
    out = {}
    while len(out) < terms:
        out[tuple(rng.randrange(max_exp + 1) for _ in range(n))] = coeff(rng, bits)
    return out


def dense_share(rng, n, deg, share, bits):
    """The monomials of total degree <= deg, each kept with probability share."""
    out = {e: coeff(rng, bits) for e in cartesian(range(deg + 1), repeat=n) if sum(e) <= deg and rng.random() < share}
    out[(deg,) + (0,) * (n - 1)] = 1
    out[(0,) * n] = coeff(rng, bits)
    return out


def cell_inputs(axis, value, inputs=INPUTS):
    params = dict(BASE, **AXIS_BASE.get(axis, {}))
    params[AXES[axis][0]] = value
    rng = random.Random(f"{axis}-{value}")
    out = []
    for _ in range(inputs):
        if params["dense2"] is not None:
            n = 2
            g, a, b = (dense_share(rng, n, params["dense2"], 1.0, params["bits"]) for _ in range(3))
        elif params["density"] is None:
            g, a, b = (sparse(rng, params["n"], params["terms"], params["bits"], params["max_exp"]) for _ in range(3))
            n = params["n"]
        else:
            n = 3
            g, a, b = (dense_share(rng, n, 8, params["density"], params["bits"]) for _ in range(3))
        out.append((n, g, a, b))
    return out


def per_call(f, min_time, clock):
    """Seconds of clock per call of f(): the least over three windows."""
    best = None
    for _ in range(3):
        n, t0 = 0, clock()
        while True:
            f()
            n += 1
            t = clock() - t0
            if t >= min_time:
                break
        best = t / n if best is None else min(best, t / n)
    return best


def text(p):
    return " ; ".join(f"{c} " + " ".join(map(str, e)) for e, c in p.items())


def main():
    axes = [a for a in AXES if "--axis" not in sys.argv or a in sys.argv[sys.argv.index("--axis") + 1:]]
    use_singular = "--no-singular" not in sys.argv and available()
    wall = "--wall" in sys.argv
    inputs = 2 if "--quick" in sys.argv else INPUTS
    cells = []  # (axis, value, [(key, ctx, f, g)])
    binary = program("multivariate_gcd")
    with tempfile.TemporaryDirectory() as tmp:
        cases_path, results_path = os.path.join(tmp, "cases"), os.path.join(tmp, "results")
        with open(cases_path, "w") as out:
            for axis in axes:
                for value in AXES[axis][1][:-1] if "--quick" in sys.argv else AXES[axis][1]:
                    items = []
                    for k, (n, g, a, b) in enumerate(cell_inputs(axis, value, inputs)):
                        ctx = flint.fmpz_mpoly_ctx.get(NAMES[:n], "lex")
                        fg, fa, fb = (ctx.from_dict(p) for p in (g, a, b))
                        f, h = fg * fa, fg * fb
                        key = f"{axis}_{value}_{k}"
                        items.append((key, ctx, f, h))
                        out.write(f"case {key} {n}\n")
                        out.write(f"f {text(f.to_dict())}\n")
                        out.write(f"g {text(h.to_dict())}\n")
                    cells.append((axis, value, items))
        # Windows of 0.5 s each (0.2 under --quick).
        timing = subprocess.run([binary, cases_path, results_path, "1", "wall" if wall else "cpu",
                                 "0.2" if "--quick" in sys.argv else "0.5"], check=True, capture_output=True, text=True)
        ours = {key: float(t) for key, t in (line.split() for line in timing.stdout.splitlines())}
        results = {}
        with open(results_path) as res:
            for line in res:
                key, _, body = line.partition(" ")
                got = {}
                for term in body.split(";"):
                    w = term.split()
                    if w:
                        got[tuple(int(v) for v in w[1:])] = int(w[0])
                results[key] = got
    sing = {}
    if use_singular:
        cases = []
        order = []
        for _, _, items in cells:
            for key, ctx, f, h in items:
                gens = NAMES[:len(ctx.gens())]
                setup = [f"poly f = {poly_text(gens, f.to_dict().items())};",
                         f"poly g = {poly_text(gens, h.to_dict().items())};", "poly d;"]
                cases.append((gens, "dp", setup, "d = gcd(f, g);", ["out(string(d));"]))
                order.append((key, gens))
        done = timed(cases, cpu=not wall)
        if done is not None:
            for (key, gens), (t, printed) in zip(order, done):
                sing[key] = (t, parse_poly(printed[0], gens))
    flint.ctx.threads = 1
    print(f"zelk: C++ core at one thread; python-flint from Python at one thread ({'wall' if wall else 'CPU'} time); "
          "Singular timed by itself (the same clock).")
    print(f"{'axis':10} {'value':>6} {'terms f':>8} {'zelk s':>10} {'flint s':>10} {'sing s':>10} "
          f"{'flint/zelk':>10} {'sing/zelk':>10}")
    growth = {}
    ratios_flint, ratios_sing = [], []
    for axis, value, items in cells:
        tz = tf = ts = 0.0
        size = 0
        for key, ctx, f, h in items:
            want = f.gcd(h)
            if want.leading_coefficient() < 0:
                want = -want
            assert ctx.from_dict(results[key]) == want, f"{key}: zelk's gcd differs from FLINT's"
            if key in sing:
                assert primitive(sing[key][1]) == primitive(want.to_dict()), f"{key}: Singular's gcd differs"
                ts += sing[key][0]
            tz += ours[key]
            tf += per_call(lambda: f.gcd(h), min_time=0.05, clock=time.perf_counter if wall else time.process_time)
            size = max(size, len(f.to_dict()))
        rf = sweep_cell(growth, axis, value, f"{size} terms", tz, tf, inputs)
        ratios_flint.append(rf)
        rs = f"{ts / tz:10.3f}" if sing else f"{'-':>10}"
        if sing:
            ratios_sing.append(ts / tz)
        print(f"{axis:10} {value:>6} {size:8} {tz / inputs:10.3g} {tf / inputs:10.3g} "
              f"{(f'{ts / inputs:10.3g}' if sing else '-'):>10} {rf:10.3f} {rs}", flush=True)
    print_sweep_end("gcd", growth, ratios_flint, also=[("sing", ratios_sing)])


if __name__ == "__main__":
    main()
