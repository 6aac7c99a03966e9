"""SymPy's integrators timed in a child interpreter (a hung call is cut at the
timeout): best of up to three calls within half a second, with a fresh cache.
ZELK_BENCH_CLOCK=cpu times both sides in CPU seconds (process_time) instead
of wall seconds, for a loaded machine."""
import os
import statistics
import time
import subprocess
import sys

CHILD = r'''
import os, sys, time
import sympy
from sympy.core.cache import clear_cache
from sympy.integrals.heurisch import heurisch
from sympy.integrals.manualintegrate import manualintegrate
from sympy.integrals.rationaltools import ratint
mode, text = sys.argv[1], sys.argv[2]
x = sympy.Symbol("x")
ei = lambda *a: sympy.Ei(a[0]) if len(a) == 1 else sympy.expint(a[0], a[1])
names = {"x": x, "Ei": ei, "Si": sympy.Si, "erf": sympy.erf, "erfi": sympy.erfi}
f = sympy.sympify(text.replace("^", "**"), locals=names)
fn = {"manual": lambda: manualintegrate(f, x), "heurisch": lambda: heurisch(f, x),
      "integrate": lambda: sympy.integrate(f, x), "ratint": lambda: ratint(f, x)}[mode]
clock = time.process_time if os.environ.get("ZELK_BENCH_CLOCK") == "cpu" else time.perf_counter
best, spent, n = None, 0.0, 0
while spent < 0.5 and n < 3:
    clear_cache()
    t0 = clock()
    r = fn()
    dt = clock() - t0
    spent, n = spent + dt, n + 1
    best = dt if best is None else min(best, dt)
print(best, int(r is not None and not r.has(sympy.Integral)))
'''


def sympy_time(mode, text, timeout=30.0):
    """(seconds, solved) for mode "integrate", "manual", "heurisch" or "ratint"; (None, False)
    when the call times out or fails."""
    try:
        p = subprocess.run([sys.executable, "-c", CHILD, mode, text], capture_output=True, text=True,
                           timeout=timeout)
        t, ok = p.stdout.split()
        return float(t), ok == "1"
    except (subprocess.TimeoutExpired, ValueError):
        return None, False


QUICK = "--quick" in sys.argv
CLOCK = time.process_time if os.environ.get("ZELK_BENCH_CLOCK") == "cpu" else time.perf_counter


def picked(rows, text=lambda r: r):
    """The rows whose text contains one of the command line's substrings (all
    when none is given); --quick (what `make bench` runs) keeps every second."""
    wanted = [a for a in sys.argv[1:] if a != "--quick"]
    rows = [r for r in rows if not wanted or any(w in text(r) for w in wanted)]
    return rows[::2] if QUICK else rows


def peer_limit(full=30.0):
    """The seconds a SymPy call may take: at most 10 under --quick."""
    return min(full, 10.0) if QUICK else full


def ms_cell(t, solved=True):
    """A time column: milliseconds, "*" when the answer keeps an Integral, "timeout" for None."""
    return f"{t * 1e3:9.3f}ms{'' if solved else '*'}" if t else f"{'timeout':>11}"


def ratio_cell(t, tz):
    """A ratio column t / tz, "-" when there is no time t."""
    return f"{t / tz:8.1f}x" if t else "     -   "


def compare_corpus(rows, check, width=42, peer_limit=30.0):
    """Expression.integrate against SymPy's integrate on (integrand, points)
    rows: an answer free of Integral is first differentiated back by
    check(text, answer, points), so a fast wrong answer is no result. Prints
    a line per row, both success rates and the ratios on rows both solve."""
    import zelk
    from timing import per_call, record

    print(f"{'integrand':{width}} {'zelk':>11} {'sympy':>11} {'sympy/z':>9}")
    ratios, ours, theirs = [], 0, 0
    for text, points in rows:
        e = zelk.Expression(text)
        r = e.integrate("x")
        done = "Integral" not in str(r)
        if done:
            check(text, r, points)
            ours += 1
        tz = per_call(lambda: e.integrate("x"), 0.2, max_calls=2000, clock=CLOCK)
        ts, ok = sympy_time("integrate", text, peer_limit)
        theirs += ok
        if ts and ok and done:
            ratios.append(ts / tz)
            record(text, "", tz, "sympy integrate", ts)
        print(f"{text:{width}} {ms_cell(tz, done)} {ms_cell(ts, ok)} {ratio_cell(ts if ok and done else None, tz)}",
              flush=True)
    print("* = the answer keeps an Integral")
    print(f"solved: zelk {ours}/{len(rows)}, sympy {theirs}/{len(rows)}")
    if ratios:
        print(f"rows both solve: median SymPy/zelk {statistics.median(ratios):.1f}x, least {min(ratios):.1f}x")
