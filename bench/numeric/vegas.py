# bench/numeric/vegas.py: run by hand; prints honesty, error and time ratios, never asserts time.
#
# Vegas on the six Genz families (oscillatory, product peak, corner peak,
# Gaussian, C0, discontinuous) in 2, 4, 6 and 8 dimensions, their parameters
# drawn at random from each seed (Genz's difficulty scaling), against the
# `vegas` package with the same integrand (one Python call per point on both
# sides) at the same samples per iteration (50 to 10,000) and iterations.
# Besides single runs, one object per case is called again and again
# (repeated calls, the usual way to buy precision).
#
# Per family: runs whose pull |estimate - exact| / error passes 4 without the
# flag (chi2/dof above FLAG for ours, Q below 0.01 for the package), the
# geometric mean of the ratio of reported errors ours / peer at equal
# evaluations, the same for the actual errors |estimate - exact| (noisy: one
# draw a run, about 1.2x either way over 80 runs, but blind to a reported
# error that is too small), the root mean square pull of each side (about 1
# when the reported errors are honest), and the ratio of CPU time (process
# time, both sides in the same process, interleaved per run).
#   .venv/bin/python bench/numeric/vegas.py [seeds] [--quick] [--detail] [--only=<family>]
# --quick leaves out 10,000 samples; VEGAS_N=50,200 picks the sample counts;
# --detail prints every run of the single mode.
import math
import os
import random
import sys
import time

# This file's own name would shadow the peer package.
_here = os.path.dirname(os.path.abspath(__file__))
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != _here]

import numpy as np  # noqa: E402
import vegas as peer  # noqa: E402

from zelk import Vegas  # noqa: E402

sys.path.insert(0, os.path.dirname(_here))  # bench/: shared helpers
from timing import record  # noqa: E402

args = [a for a in sys.argv[1:] if not a.startswith("--")]
SEEDS = int(args[0]) if args else 4
QUICK = "--quick" in sys.argv
DETAIL = "--detail" in sys.argv
ONLY = [a[7:] for a in sys.argv if a.startswith("--only=")]
DIMS = (2, 4, 6, 8)
SAMPLES = (50, 200, 1000) if QUICK else tuple(int(x) for x in os.environ.get("VEGAS_N", "50,200,1000,10000").split(","))
ITERATIONS = 10
REPEATS = 10  # calls of one iteration each on one object
FLAG = 3.0
PULL = 4.0
BLIND = 1e-100

# Genz's difficulty per family: the parameters a are scaled to sum to it (per dimension count).
DIFFICULTY = {"oscillatory": 9.0, "product peak": 7.25, "corner peak": 1.85, "gaussian": 7.03,
              "c0": 20.4, "discontinuous": 4.3}


def family(name, d, rng):
    a = [rng.random() for _ in range(d)]
    scale = DIFFICULTY[name] * d ** 0.5 / sum(a) / 2.0
    a = [t * scale for t in a]
    u = [rng.random() for _ in range(d)]
    if name == "oscillatory":
        def f(x):
            return math.cos(2 * math.pi * u[0] + sum(ai * xi for ai, xi in zip(a, x)))
        z = complex(math.cos(2 * math.pi * u[0]), math.sin(2 * math.pi * u[0]))
        for ai in a:
            z *= (complex(math.cos(ai), math.sin(ai)) - 1) / complex(0, ai)
        return f, z.real
    if name == "product peak":
        def f(x):
            p = 1.0
            for ai, ui, xi in zip(a, u, x):
                p *= 1.0 / (ai ** -2 + (xi - ui) ** 2)
            return p
        return f, math.prod(ai * (math.atan(ai * (1 - ui)) + math.atan(ai * ui)) for ai, ui in zip(a, u))
    if name == "corner peak":
        def f(x):
            return (1.0 + sum(ai * xi for ai, xi in zip(a, x))) ** -(d + 1)
        total = 0.0
        for mask in range(1 << d):
            s = sum(a[i] for i in range(d) if mask >> i & 1)
            total += (-1) ** bin(mask).count("1") / (1.0 + s)
        return f, total / (math.factorial(d) * math.prod(a))
    if name == "gaussian":
        def f(x):
            return math.exp(-sum(ai * ai * (xi - ui) ** 2 for ai, ui, xi in zip(a, u, x)))
        return f, math.prod(math.sqrt(math.pi) / (2 * ai) * (math.erf(ai * (1 - ui)) + math.erf(ai * ui))
                            for ai, ui in zip(a, u))
    if name == "c0":
        def f(x):
            return math.exp(-sum(ai * abs(xi - ui) for ai, ui, xi in zip(a, u, x)))
        return f, math.prod((2 - math.exp(-ai * ui) - math.exp(-ai * (1 - ui))) / ai for ai, ui in zip(a, u))

    def f(x):
        if x[0] > u[0] or x[1] > u[1]:
            return 0.0
        return math.exp(sum(ai * xi for ai, xi in zip(a, x)))
    exact = math.prod((math.exp(ai * ui) - 1) / ai for ai, ui in zip(a[:2], u[:2]))
    return f, exact * math.prod((math.exp(ai) - 1) / ai for ai in a[2:])


def ours(f, d, n, seed, repeated):
    t0 = time.process_time()
    if repeated:
        v = Vegas(d, n_samples=n, iterations=1, seed=seed)
        for _ in range(REPEATS):
            r = v.integrate(f)
    else:
        r = Vegas(d, n_samples=n, iterations=ITERATIONS, seed=seed).integrate(f)
    return time.process_time() - t0, r.integral, r.error, r.chi2_dof > FLAG


def theirs(f, d, n, seed, repeated):
    integ = peer.Integrator([[0.0, 1.0]] * d, ran_array_generator=np.random.default_rng(seed).random)
    t0 = time.process_time()
    if repeated:
        # The package's way to go on: each call keeps adapting the grid, and
        # the user combines the calls' results by their weighted average.
        r = peer.RAvg(weighted=True)
        for _ in range(REPEATS):
            r.add(integ(f, nitn=1, neval=n))
        mean, sdev, q = r.mean, r.sdev, r.Q
    else:
        res = integ(f, nitn=ITERATIONS, neval=n)
        mean, sdev, q = res.mean, res.sdev, res.Q
    return time.process_time() - t0, mean, sdev, q < 0.01


class Tally:
    def __init__(self):
        self.runs = self.misses = self.flags = 0
        self.time = 0.0
        self.pull2 = 0.0
        self.seen = 0

    def add(self, t, integral, error, flagged, exact, seen):
        self.runs += 1
        self.time += t
        self.flags += flagged
        pull = abs(integral - exact) / error if error > 0 else math.inf
        self.misses += (pull > PULL or not math.isfinite(pull)) and not flagged
        if seen:
            self.seen += 1
            self.pull2 += pull * pull


def main():
    print(f"{SEEDS} seeds x dims {DIMS} x samples {SAMPLES}; {ITERATIONS} iterations a run, and "
          f"{REPEATS} calls of one iteration on one object; miss = pull above {PULL:g} without the flag")
    print(f"{'family':14} {'mode':9} {'runs':>5}  {'miss':>4} {'flag':>4}  {'peer miss':>9} {'flag':>4}  "
          f"{'error ratio':>11} {'actual':>6}  {'rms pull':>8} {'peer':>5}  {'time ours':>9} {'peer':>7} {'ratio':>6}")
    totals = {"ours": [0, 0], "peer": [0, 0]}
    worst_error = 0.0
    for name in DIFFICULTY:
        if ONLY and name not in ONLY:
            continue
        for repeated in (False, True):
            if DETAIL and repeated:
                continue
            mine, other = Tally(), Tally()
            ratios, actual, blind = [], [], 0
            for d in DIMS:
                for seed in range(1, SEEDS + 1):
                    f, exact = family(name, d, random.Random(1000 * seed + d))
                    for n in SAMPLES:
                        ro = ours(f, d, n, seed, repeated)
                        rp = theirs(f, d, n, seed, repeated)
                        seen = min(ro[2], rp[2]) >= BLIND * abs(exact)
                        mine.add(*ro, exact, seen)
                        other.add(*rp, exact, seen)
                        # A side that saw none of the support (a sliver of the
                        # discontinuous family, 4e-5 wide) reports nothing to compare;
                        # its misses still count.
                        if not seen:
                            blind += 1
                            continue
                        ratios.append(math.log(ro[2] / rp[2]))
                        if ro[1] != exact and rp[1] != exact:
                            actual.append(math.log(abs(ro[1] - exact) / abs(rp[1] - exact)))
                        if DETAIL:
                            po = abs(ro[1] - exact) / ro[2]
                            pp = abs(rp[1] - exact) / rp[2]
                            print(f"    {name} d={d} seed={seed} n={n}: ours {ro[1]:.6g} +- {ro[2]:.2g} "
                                  f"(pull {po:.1f}{' flag' if ro[3] else ''}) peer {rp[1]:.6g} +- {rp[2]:.2g} "
                                  f"(pull {pp:.1f}{' flag' if rp[3] else ''}) exact {exact:.6g}")
            ratio = math.exp(sum(ratios) / len(ratios)) if ratios else math.nan
            actual_ratio = math.exp(sum(actual) / len(actual)) if actual else math.nan
            worst_error = max(worst_error, ratio)
            for key, t in (("ours", mine), ("peer", other)):
                totals[key][0] += t.runs
                totals[key][1] += t.misses
            mode = "repeated" if repeated else "single"
            record(f"{name} {mode}", f"{len(DIMS)}x{SEEDS}x{len(SAMPLES)}", mine.time, "vegas", other.time)
            print(f"{name:14} {mode:9} {mine.runs:5}  {mine.misses:4} {mine.flags:4}  {other.misses:9} "
                  f"{other.flags:4}  {ratio:11.2f} {actual_ratio:6.2f}  {math.sqrt(mine.pull2 / mine.seen):8.2f} "
                  f"{math.sqrt(other.pull2 / other.seen):5.2f}  {mine.time:9.2f} {other.time:7.2f} "
                  f"{mine.time / other.time:6.2f}" + (f"  ({blind} blind runs left out of the ratios)" if blind else ""))
    for key, (runs, misses) in totals.items():
        print(f"{key}: {misses} of {runs} runs missed by more than {PULL:g} errors without the flag "
              f"({misses / runs:.1%})")
    print(f"largest error ratio of a family and mode: {worst_error:.2f}")


main()
