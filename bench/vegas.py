# bench/vegas.py: run by hand; prints ratios, asserts correctness, never time.
#
# Vegas integration of three Python integrands against the `vegas` package
# (non-batch callables) in the same run: the time per 10^5 integrand
# evaluations, and the true error |estimate − exact| (mean over seeds) and the
# reported error at equal evaluations (10 iterations of 10^4 samples).
# Both integrators call the same Python function on a list of floats (the
# package's point is turned into a list first, a cost it pays per call).
#   PYTHONPATH=build/<dir> python bench/vegas.py [seeds]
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

SEEDS = int(sys.argv[1]) if len(sys.argv) > 1 else 4
N_SAMPLES, ITERATIONS = 10_000, 10


def square(x):
    return x[0] * x[0]


def peak(x):
    return math.exp(-100.0 * sum((xi - 0.5) ** 2 for xi in x))


def cosines(x):
    p = 1.0
    for xi in x:
        p *= math.cos(xi)
    return p


CASES = [
    ("x^2, 1-D", square, 1, 1.0 / 3.0),
    ("exp(-100 r^2), 4-D", peak, 4, (math.sqrt(math.pi / 100.0) * math.erf(5.0)) ** 4),
    ("cos product, 8-D", cosines, 8, math.sin(1.0) ** 8),
]


def counted(f):
    calls = [0]

    def g(x):
        calls[0] += 1
        return f(x)

    return g, calls


def run_ours(f, dims, seed):
    g, calls = counted(f)
    t0 = time.perf_counter()
    r = Vegas(dims, n_samples=N_SAMPLES, iterations=ITERATIONS, seed=seed).integrate(g)
    return time.perf_counter() - t0, calls[0], r.integral, r.error


def run_peer(f, dims, seed):
    g, calls = counted(f)
    rng = np.random.default_rng(seed)
    integ = peer.Integrator([[0.0, 1.0]] * dims, ran_array_generator=rng.random)
    t0 = time.perf_counter()
    r = integ(lambda x: g(list(x)), nitn=ITERATIONS, neval=N_SAMPLES)
    return time.perf_counter() - t0, calls[0], r.mean, r.sdev


def summary(runner, f, dims, exact):
    secs = evals = true_err = reported = 0.0
    for seed in range(1, SEEDS + 1):
        t, n, integral, error = runner(f, dims, seed)
        secs += t
        evals += n
        true_err += abs(integral - exact)
        reported += error
        assert abs(integral - exact) < 8 * error + 1e-12, (runner.__name__, integral, exact, error)
    return secs / evals * 1e5, evals / SEEDS, true_err / SEEDS, reported / SEEDS


print(f"{SEEDS} seeds, {ITERATIONS} iterations of {N_SAMPLES} samples "
      "(the peer also stratifies its samples; ours samples its grid alone)")
print(f"{'integrand':20} {'s/1e5 ours':>10} {'peer':>7} {'ratio':>6}  {'evals ours':>10} {'peer':>7}  "
      f"{'true err ours':>13} {'peer':>9} {'ratio':>6}  "
      f"{'reported ours':>13} {'peer':>9}")
for name, f, dims, exact in CASES:
    t_o, n_o, e_o, r_o = summary(run_ours, f, dims, exact)
    t_p, n_p, e_p, r_p = summary(run_peer, f, dims, exact)
    print(f"{name:20} {t_o:10.3f} {t_p:7.3f} {t_o / t_p:6.2f}  {n_o:10.0f} {n_p:7.0f}  "
          f"{e_o:13.3e} {e_p:9.3e} {e_o / e_p:6.2f}  "
          f"{r_o:13.3e} {r_p:9.3e}")
