"""Shared timing for the benchmark drivers: the least time per call over three
windows, each repeating the call until min_time has passed."""
import json
import math
import os
import time


def per_call(f, min_time=0.2, batch=1, max_calls=None, repeat=3, clock=time.perf_counter):
    """Seconds of `clock` per call of f(): the least over `repeat` windows, each
    calling f in batches of `batch` until min_time (or max_calls calls) is
    reached."""
    best = None
    for _ in range(repeat):
        n, t0 = 0, clock()
        while True:
            for _ in range(batch):
                f()
            n += batch
            t = clock() - t0
            if t >= min_time or (max_calls is not None and n >= max_calls):
                break
        best = t / n if best is None else min(best, t / n)
    return best


def per_call_or_once(f, min_time=0.2, alone=1.0, **more):
    """per_call (`more` passed on), except that a call over `alone` seconds
    is timed once."""
    t0 = time.perf_counter()
    f()
    t = time.perf_counter() - t0
    return t if t > alone else per_call(f, min_time=min_time, **more)


def record(row, size, zelk_seconds, peer, peer_seconds):
    """Adds a row to the summary that `make bench` prints (bench/run_all.py
    names the file in ZELK_BENCH_SUMMARY); outside it, does nothing. Times in
    seconds per call; `peer` names the peer and its mode."""
    path = os.environ.get("ZELK_BENCH_SUMMARY")
    if not path:
        return
    import __main__
    bench = os.path.splitext(os.path.basename(getattr(__main__, "__file__", "?")))[0]
    with open(path, "a") as f:
        f.write(json.dumps({"bench": bench, "row": str(row), "size": str(size), "zelk": zelk_seconds,
                            "peer": peer, "peer_seconds": peer_seconds}) + "\n")


def least_of(f, runs=3, clock=time.perf_counter, alone=None):
    """The least of `runs` timings of one call of f(), in seconds of `clock`;
    only one call when it takes over `alone` seconds."""
    best = None
    for _ in range(runs):
        t0 = clock()
        f()
        t = clock() - t0
        best = t if best is None else min(best, t)
        if alone is not None and t > alone:
            break
    return best


def uncached(g):
    """g with SymPy's cache cleared before each call, so that every call
    computes afresh (SymPy remembers results)."""
    from sympy.core.cache import clear_cache

    def call():
        clear_cache()
        return g()
    return call


def best(f, runs=3):
    """The least of `runs` values of f(), a timing each."""
    return min(f() for _ in range(runs))


def least_cpu(f, runs=3):
    """The least CPU time of one call over `runs` windows, each long enough
    to time (at least 0.02 s): steadier than wall time on a loaded machine."""
    best = None
    for _ in range(runs):
        calls, t0 = 0, time.process_time()
        while True:
            f()
            calls += 1
            t = time.process_time() - t0
            if t >= 0.02:
                break
        best = t / calls if best is None else min(best, t / calls)
    return best


def print_growth(growth):
    """Per axis, the slope of log time against log parameter from the first
    cell to the last, for zelk and flint: growth[axis] lists (value, zelk, flint)."""
    print("growth exponents (d log time / d log parameter, first to last cell):")
    for axis, pts in growth.items():
        if len(pts) < 2:  # one cell: no slope
            continue
        (v0, z0, f0), (v1, z1, f1) = pts[0], pts[-1]
        span = math.log(v1 / v0)
        print(f"  {axis:10} zelk {math.log(z1 / z0) / span:6.2f}   flint {math.log(f1 / f0) / span:6.2f}")


def sweep_cell(growth, axis, value, size, zelk_total, peer_total, inputs, peer="python-flint"):
    """Closes one cell of a sweep: records its row (mean seconds per input),
    adds it to the growth of its axis, and returns peer/zelk."""
    record(f"sweep {axis}={value}", size, zelk_total / inputs, peer, peer_total / inputs)
    growth.setdefault(axis, []).append((value, zelk_total, peer_total))
    return peer_total / zelk_total


def print_sweep_end(what, growth, ratios, also=(), tail=""):
    """The closing lines of a sweep: what a time is, the growth exponents, then
    the number of cells with the least and median flint/zelk, and the median
    of each further (peer, ratios) in `also` that has any."""
    print(f"seconds per {what} (mean over the cell's inputs); peer/zelk above 1: zelk is faster.")
    print_growth(growth)
    rs = sorted(ratios)
    if not rs:
        print("cells: 0 (no axis of that name)")
        return
    line = f"cells: {len(rs)}; least flint/zelk {rs[0]:.3f}, median {rs[len(rs) // 2]:.3f}"
    for name, more in also:
        if more:
            line += f"; median {name}/zelk {sorted(more)[len(more) // 2]:.3f}"
    print(line + tail)
