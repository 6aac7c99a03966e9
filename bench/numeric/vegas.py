# bench/numeric/vegas.py: run by hand; prints ratios and honesty figures, never asserts time.
#
# Vegas integration of the Genz test families (oscillatory, product peak,
# corner peak, Gaussian, C0, discontinuous) in 2, 4, 6 and 8 dimensions and a
# narrow Gaussian peak, against the `vegas` package (non-batch callables) at
# the same number of evaluations (10 iterations of 10^4 samples), several
# seeds per row, both timed by one clock (the minimum over the seeds).
# Per row: how often the exact value lies within 4 reported errors, the
# largest pull |estimate - exact| / error among runs whose chi-square per
# degree of freedom stays below 3 (a larger one is a raised flag), and the
# ratios ours / peer of the reported error and of the time.
#   .venv/bin/python bench/numeric/vegas.py [seeds]
import math
import os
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

SEEDS = int(sys.argv[1]) if len(sys.argv) > 1 else 10
N_SAMPLES, ITERATIONS = 10_000, 10
FLAG = 3.0  # chi-square per degree of freedom that marks a run as inconsistent


def oscillatory(d, a=2.0, u=0.3):
    def f(x):
        return math.cos(2 * math.pi * u + a * sum(x))
    z = complex(math.cos(2 * math.pi * u), math.sin(2 * math.pi * u))
    for _ in range(d):
        z *= (complex(math.cos(a), math.sin(a)) - 1) / complex(0, a)
    return f, z.real


def product_peak(d, a=5.0, u=0.5):
    def f(x):
        p = 1.0
        for t in x:
            p *= 1.0 / (a ** -2 + (t - u) ** 2)
        return p
    return f, (a * (math.atan(a * (1 - u)) + math.atan(a * u))) ** d


def corner_peak(d, a=1.0):
    def f(x):
        return (1.0 + a * sum(x)) ** -(d + 1)
    # Inclusion-exclusion over the corners the d integrations reach.
    total = sum((-1) ** k * math.comb(d, k) / (1.0 + k * a) for k in range(d + 1))
    return f, total / (math.factorial(d) * a ** d)


def gaussian(d, a=5.0, u=0.4):
    def f(x):
        return math.exp(-a * a * sum((t - u) ** 2 for t in x))
    one = math.sqrt(math.pi) / (2 * a) * (math.erf(a * (1 - u)) + math.erf(a * u))
    return f, one ** d


def c0(d, a=3.0, u=0.3):
    def f(x):
        return math.exp(-a * sum(abs(t - u) for t in x))
    return f, ((2 - math.exp(-a * u) - math.exp(-a * (1 - u))) / a) ** d


def discontinuous(d, a=1.0, u=0.5):
    def f(x):
        return 0.0 if x[0] > u or x[1] > u else math.exp(a * sum(x))
    return f, ((math.exp(a * u) - 1) / a) ** 2 * ((math.exp(a) - 1) / a) ** (d - 2)


def narrow_peak(d):
    def f(x):
        return math.exp(-100.0 * sum((t - 0.5) ** 2 for t in x))
    return f, (math.sqrt(math.pi / 100.0) * math.erf(5.0)) ** d


FAMILIES = [oscillatory, product_peak, corner_peak, gaussian, c0, discontinuous]
CASES = [(fam.__name__, d, *fam(d)) for fam in FAMILIES for d in (2, 4, 6, 8)]
CASES += [("narrow peak", d, *narrow_peak(d)) for d in (6, 8)]


def run_ours(f, dims, seed):
    t0 = time.perf_counter()
    r = Vegas(dims, n_samples=N_SAMPLES, iterations=ITERATIONS, seed=seed).integrate(f)
    return time.perf_counter() - t0, r.integral, r.error, r.chi2_dof


def run_peer(f, dims, seed):
    rng = np.random.default_rng(seed)
    integ = peer.Integrator([[0.0, 1.0]] * dims, ran_array_generator=rng.random)
    t0 = time.perf_counter()
    r = integ(lambda x: f(list(x)), nitn=ITERATIONS, neval=N_SAMPLES)
    return time.perf_counter() - t0, r.mean, r.sdev, r.chi2 / r.dof if r.dof else 0.0


def row(runner, f, dims, exact):
    times, errors, within, flagged, worst = [], [], 0, 0, 0.0
    for seed in range(1, SEEDS + 1):
        t, integral, error, q = runner(f, dims, seed)
        pull = abs(integral - exact) / error if error > 0 else math.inf
        times.append(t)
        errors.append(error)
        within += pull < 4
        if q > FLAG:
            flagged += 1
        else:
            worst = max(worst, pull)
    return min(times), sum(errors) / len(errors), within, flagged, worst


print(f"{SEEDS} seeds, {ITERATIONS} iterations of {N_SAMPLES} samples each side; "
      f"within 4 = runs whose exact value lies within 4 reported errors; "
      f"flag = chi2/dof > {FLAG:g}; worst = largest pull among unflagged runs")
print(f"{'row':22} {'within 4':>9} {'flag':>5} {'worst':>6}  {'peer w4':>7} {'worst':>6}  "
      f"{'error ours':>10} {'peer':>9} {'ratio':>6}  {'time ours':>9} {'peer':>7} {'ratio':>6}")
total = covered = 0
for name, dims, f, exact in CASES:
    t_o, e_o, w_o, fl_o, worst_o = row(run_ours, f, dims, exact)
    t_p, e_p, w_p, fl_p, worst_p = row(run_peer, f, dims, exact)
    total += SEEDS
    covered += w_o
    record(name, f"{dims}-D", t_o, "vegas", t_p)
    print(f"{name + f', {dims}-D':22} {w_o:>4}/{SEEDS:<4} {fl_o:5} {worst_o:6.1f}  {w_p:>3}/{SEEDS:<3} {worst_p:6.1f}  "
          f"{e_o:10.3e} {e_p:9.3e} {e_o / e_p:6.2f}  {t_o:9.3f} {t_p:7.3f} {t_o / t_p:6.2f}")
print(f"ours within 4 errors: {covered}/{total} = {covered / total:.1%}")
