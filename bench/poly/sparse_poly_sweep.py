# bench/poly/sparse_poly_sweep.py: sparse products over the integers swept one
# parameter at a time against python-flint, time and peak memory, run by hand.
#
#   .venv/bin/python bench/poly/sparse_poly_sweep.py [--quick] [--axis NAME ...] [--no-singular] [--no-division | --only-division]
#
# --quick (what `make bench` runs) takes three cells of each axis (QUICK),
# never its largest, times the first input of each cell only and Singular
# over one window.
#
# Every cell multiplies three pairs of random polynomials drawn from the
# cell's own seed. From the base cell (5 variables, 1000 terms per factor,
# 30-bit coefficients, exponents up to 10) one axis moves at a time:
# variables 2-9, coefficient bits 8-256, terms per factor 100-3000 (up to
# 9 million terms out), density (dense factors of total degree 20 in 3
# variables, the share of their monomials kept) and the exponent bound.
# Every time a ratio uses is CPU time of its process (one clock on every side:
# wall time swings with the load). Our side is the C++ core
# (bench/poly/sparse_poly.cpp): one-thread CPU time (least of three
# windows), all-thread wall time, and the peak resident memory of one
# call on all threads over the resident size before it, for each cell's
# first input, in a fresh process (one that multiplied before reuses that
# memory) with the pool's threads started; flint's the same in a fresh
# process at one thread; both after handing back to the system the memory
# freed while reading the inputs (else the call reuses it unseen: flint's
# 63,332-term product at variables=3 read 0.34 MiB, under its own 16 bytes
# a term); Singular's
# by its own CPU timer over a loop of products in ring 0 (its fastest ring for
# integer coefficients) with the lex order, once per input on cells of more
# than a million terms out. Prints per cell the mean seconds, the ratios
# flint/zelk and sing/zelk (above 1: zelk is faster), both peaks in MiB and
# their ratio zelk/flint (the goal: at most 2), and per axis the growth
# exponents. Checks the term counts (Singular's too) and the value at a
# point; asserts nothing about time.
#
# Then the division cells (--no-division leaves them out), one axis at a
# time from the same base (variables, bits, terms; --axis picks them too),
# on each cell's pairs a, b with a's leading coefficient (Lex) made 1: the
# exact quotient (a b) / a (flint: `/`, which checks exactness as ours
# does) and the remainder of a b + c by a, c a third random polynomial of
# the cell (ours: reduce, the remainder alone; flint: divmod, which also
# forms the quotient). One-thread times, least of three windows; the term
# count and the value of the quotient or remainder compared; the peak
# resident memory of one call over the size before it (dividend formed),
# for each cell's first input in a fresh process, both sides, and their
# ratio zelk/flint.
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
from multivariate_gcd_sweep import NAMES, coeff, sparse
from singular import available, poly_text, timed
from sparse_poly import flint_value, ours
from timing import per_call, print_sweep_end, sweep_cell

BASE = dict(n=5, terms=1000, bits=30, max_exp=10, density=None)
AXES = {
    "variables": ("n", [2, 3, 4, 5, 6, 7, 8, 9]),
    "bits": ("bits", [8, 30, 62, 128, 256]),
    "terms": ("terms", [100, 300, 1000, 3000]),
    "density": ("density", [0.05, 0.1, 0.25, 0.5, 1.0]),
    "degree": ("max_exp", [5, 10, 20, 40]),
}
# Division cells: (axis, values); --quick takes the first three.
DIV_AXES = {"variables": [2, 3, 5, 8], "bits": [8, 30, 62, 128, 256], "terms": [100, 300, 1000, 3000]}
# --quick: three cells an axis, the largest left out.
QUICK = {"variables": [2, 5, 8], "bits": [8, 62, 128], "terms": [100, 300, 1000], "density": [0.05, 0.25, 0.5],
         "degree": [5, 10, 20]}
INPUTS = 3


def dense_share(rng, deg, share, bits):
    return {e: coeff(rng, bits) for e in cartesian(range(deg + 1), repeat=3) if sum(e) <= deg and rng.random() < share}


def status_kib(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return -1


PEAK = """
import ctypes, flint, sys
n, a, b, op, c = eval(sys.stdin.read())
flint.ctx.threads = 1
ctx = flint.fmpz_mpoly_ctx.get(tuple(f"x{i}" for i in range(n)), "lex")
fa, fb = ctx.from_dict(a), ctx.from_dict(b)
if op != "mul":
    dividend = fa * fb + (ctx.from_dict(c) if op == "divrem" else 0)
def kib(key):
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1])
# Memory freed while reading the inputs handed back first, else the call
# reuses it unseen (bench/poly/sparse_poly.cpp does the same on our side).
ctypes.CDLL(None).malloc_trim(0)
open("/proc/self/clear_refs", "w").write("5")
before = kib("VmRSS")
r = fa * fb if op == "mul" else dividend / fa if op == "div" else divmod(dividend, fa)
print(kib("VmHWM") - before, len(r) if op == "mul" else 0)
"""


def flint_peak(n, a, b, op="mul", c=None):
    """KiB: the peak resident size of one call over the size before it, in a
    fresh process (a process that multiplied before reuses that memory). The
    call: the product a b (mul), (a b) / a (div) or divmod(a b + c, a)
    (divrem), the dividend formed before the peak is reset."""
    done = subprocess.run([sys.executable, "-c", PEAK], input=repr((n, a, b, op, c)), capture_output=True, text=True)
    return int(done.stdout.split()[0]) if done.returncode == 0 else -1


def zelk_peak(binary, name, n, polys, op="mul"):
    """KiB: our peak over the resident size before the call (as
    bench/poly/sparse_poly.cpp runs op on polys), in a fresh process
    (its --alone)."""
    key = name.replace(" ", "_")
    with tempfile.TemporaryDirectory() as tmp:
        cases, results = os.path.join(tmp, "cases"), os.path.join(tmp, "results")
        with open(cases, "w") as f:
            f.write(f"case {key} {op} Z {n} {len(polys)}\n")
            for p in polys:
                f.write(f"{len(p)}\n")
                f.writelines(f"{c} {' '.join(map(str, m))}\n" for m, c in p.items())
        done = subprocess.run([binary, cases, results, "--alone", key], capture_output=True, text=True, check=True)
    words = [w.split() for w in done.stdout.splitlines()]
    return next((int(w[2]) for w in words if len(w) == 3 and w[1] == "peak"), -1)


def singular_products(cells, results, windows=3):
    """{case name: Singular's seconds per product}, its term counts checked
    against ours: the least of `windows`, or one product on cells past a
    million terms out."""
    timings = {}
    for big in (False, True):
        cases, names = [], []
        for _, _, items in cells:
            for name, n, a, b in items:
                if (results[name.replace(" ", "_")][0] > 10**6) != big:
                    continue
                gens = NAMES[:n]
                setup = [f"poly a = {poly_text(gens, a.items())};", f"poly b = {poly_text(gens, b.items())};",
                         "poly c;"]
                cases.append((gens, "lp", setup, "c = a * b;", ["out(string(size(c)));"]))
                names.append(name)
        if not cases:
            continue
        done = timed(cases, min_time=1e-3, repeat=1, cpu=True) if big else timed(cases, repeat=windows, cpu=True)
        for name, (t, printed) in zip(names, done):
            terms = results[name.replace(" ", "_")][0]
            assert int(printed[0]) == terms, f"{name}: Singular has {printed[0]} terms, zelk {terms}"
            timings[name.replace(" ", "_")] = t
    return timings


def cell_items(axis, v, inputs=INPUTS):
    """The cell's inputs from its own seed: [(name, n, a, b)], the first
    `inputs` of them."""
    p = dict(BASE)
    p[AXES[axis][0]] = v
    rng = random.Random(f"{axis}-{v}")
    items = []
    for k in range(inputs):
        if p["density"] is not None:
            n, a, b = 3, dense_share(rng, 20, p["density"], p["bits"]), dense_share(rng, 20, p["density"], p["bits"])
        else:
            n = p["n"]
            a, b = (sparse(rng, n, p["terms"], p["bits"], p["max_exp"]) for _ in range(2))
        items.append((f"{axis}={v}#{k}", n, a, b))
    return items


def main():
    inputs = 1 if "--quick" in sys.argv else INPUTS
    axes = [a for a in AXES if "--axis" not in sys.argv or a in sys.argv[sys.argv.index("--axis") + 1:]]
    if "--only-division" in sys.argv:
        flint.ctx.threads = 1
        division_cells(program("sparse_poly"), axes, inputs, "--quick" in sys.argv)
        return
    cells = []
    cases = []
    for axis in axes:
        for v in QUICK[axis] if "--quick" in sys.argv else AXES[axis][1]:
            items = cell_items(axis, v, inputs)
            cases += [(name, "mul", "Z", n, [a, b], False) for name, n, a, b in items]
            cells.append((axis, v, items))
    binary = program("sparse_poly")
    times, results = ours(binary, cases, cpu=True)
    sing = (singular_products(cells, results, 1 if "--quick" in sys.argv else 3)
            if "--no-singular" not in sys.argv and available() else None)
    flint.ctx.threads = 1
    print("zelk: C++ core; python-flint from Python at one thread; Singular timed by itself; CPU seconds "
          "(zelk s: all threads, wall).")
    print(f"{'axis':10} {'value':>6} {'terms out':>10} {'zelk 1t s':>10} {'zelk s':>10} {'flint s':>10} "
          f"{'sing s':>10} {'flint/zelk':>10} {'sing/zelk':>10} {'zelk MiB':>9} {'flint MiB':>9} {'mem z/f':>8}")
    growth, ratios, mems, bigs, sing_ratios = {}, [], [], [], []
    for axis, v, items in cells:
        tz = tza = tf = ts = 0.0
        pz = pf = 0
        out_terms = 0
        for name, n, a, b in items:
            ctx = flint.fmpz_mpoly_ctx.get(NAMES[:n], "lex")
            fa, fb = ctx.from_dict(a), ctx.from_dict(b)
            c = fa * fb
            key = name.replace(" ", "_")
            terms, val = results[key]
            assert terms == len(c), f"{name}: {terms} terms, flint {len(c)}"
            assert val == flint_value(c), f"{name}: values differ"
            del c
            t1, tall = times[key][:2]
            if sing is not None:
                ts += sing[key]
            tz += t1
            tza += tall
            tf += per_call(lambda: fa * fb, min_time=0.05, clock=time.process_time)
            if name.endswith("#0"):  # the cell's first input: a fresh process each
                pz, pf = zelk_peak(binary, name, n, [a, b]), flint_peak(n, a, b)
            out_terms = max(out_terms, terms)
        ratios.append(sweep_cell(growth, axis, v, f"{out_terms} terms", tz, tf, inputs))
        mem = pz / pf if pf > 0 and pz >= 0 else float("nan")
        mems.append(mem)
        bigs.append(pf > 1024)
        if sing is not None:
            sing_ratios.append(ts / tz)
        st, sr = (f"{ts / inputs:10.3g}", f"{ts / tz:10.3f}") if sing is not None else (f"{'-':>10}", f"{'-':>10}")
        print(f"{axis:10} {v:>6} {out_terms:10} {tz / inputs:10.3g} {tza / inputs:10.3g} {tf / inputs:10.3g} "
              f"{st} {tf / tz:10.3f} {sr} {pz / 1024:9.1f} {pf / 1024:9.1f} {mem:8.2f}", flush=True)
    print_sweep_end("product (flint/zelk at one thread each)", growth, ratios, also=[("sing", sing_ratios)],
                    tail=f"; largest peak zelk/flint {max((m for m in mems if m == m), default=float('nan')):.2f} "
                    f"(cells over 1 MiB: "
                    f"{max((m for m, big in zip(mems, bigs) if big and m == m), default=float('nan')):.2f})")
    if "--no-division" not in sys.argv:
        print()
        division_cells(binary, axes, inputs, "--quick" in sys.argv)


def monic(n, a):
    """a with its Lex-leading coefficient made 1."""
    top = max(a)
    return {**a, top: 1}


def division_cells(binary, axes, inputs, quick):
    """The division half of the sweep: prints its table and growth."""
    cells, cases = [], []
    for op in ("div", "divrem"):
        for axis in (a for a in axes if a in DIV_AXES):
            for v in DIV_AXES[axis][:3] if quick else DIV_AXES[axis]:
                items = []
                rng = random.Random(f"divrem-{axis}-{v}")
                for name, n, a, b in cell_items(axis, v, inputs):
                    a = monic(n, a)
                    key = f"{op}-{name}"
                    if op == "div":
                        polys = [a, b]
                    else:
                        p = dict(BASE)
                        p[AXES[axis][0]] = v
                        polys = [a, b, sparse(rng, n, p["terms"], p["bits"], p["max_exp"])]
                    items.append((key, n, polys))
                    cases.append((key, op, "Z", n, polys, False))
                cells.append((op, axis, v, items))
    times, results = ours(binary, cases, cpu=True)
    print(f"{'op':7} {'axis':10} {'value':>6} {'terms out':>10} {'zelk 1t s':>10} {'zelk s':>10} {'flint s':>10} "
          f"{'flint/zelk':>10} {'zelk MiB':>9} {'flint MiB':>9} {'mem z/f':>8}")
    growth, ratios, mems = {}, [], []
    for op, axis, v, items in cells:
        tz = tza = tf = 0.0
        out_terms = 0
        pz = pf = -1
        for key, n, polys in items:
            if key.endswith("#0"):  # the cell's first input: a fresh process each
                pz = zelk_peak(binary, key, n, polys, op)
                pf = flint_peak(n, polys[0], polys[1], op, polys[2] if op == "divrem" else None)
            ctx = flint.fmpz_mpoly_ctx.get(NAMES[:n], "lex")
            fp = [ctx.from_dict(p) for p in polys]
            dividend = fp[0] * fp[1] + (fp[2] if op == "divrem" else 0)
            if op == "div":
                call = lambda: dividend / fp[0]
                r = call()
            else:
                call = lambda: divmod(dividend, fp[0])
                r = call()[1]
            terms, val = results[key]
            assert terms == len(r), f"{key}: {terms} terms, flint {len(r)}"
            assert val == flint_value(r), f"{key}: values differ"
            tz += times[key][0]
            tza += times[key][1]
            tf += per_call(call, min_time=0.05, clock=time.process_time)
            out_terms = max(out_terms, terms)
        ratios.append(sweep_cell(growth, f"{op} {axis}", v, f"{out_terms} terms", tz, tf, inputs))
        mem = pz / pf if pf > 0 and pz >= 0 else float("nan")
        mems.append(mem)
        print(f"{op:7} {axis:10} {v:>6} {out_terms:10} {tz / inputs:10.3g} {tza / inputs:10.3g} {tf / inputs:10.3g} "
              f"{tf / tz:10.3f} {pz / 1024:9.1f} {pf / 1024:9.1f} {mem:8.2f}", flush=True)
    print_sweep_end("quotient or remainder (flint/zelk at one thread each)", growth, ratios,
                    tail=f"; largest peak zelk/flint {max((m for m in mems if m == m), default=float('nan')):.2f}")


if __name__ == "__main__":
    main()
