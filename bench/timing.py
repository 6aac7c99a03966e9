"""Shared timing for the benchmark drivers: repeat a call until min_time has passed."""
import time


def per_call(f, min_time=0.2, batch=1, max_calls=None):
    """Seconds per call of f(); calls it in batches of `batch` until min_time
    (or max_calls calls) is reached."""
    n, t0 = 0, time.perf_counter()
    while True:
        for _ in range(batch):
            f()
        n += batch
        t = time.perf_counter() - t0
        if t >= min_time or (max_calls is not None and n >= max_calls):
            return t / n


def least_of(f, runs=3):
    """The least of `runs` timings of one call of f(), in seconds."""
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        f()
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best
