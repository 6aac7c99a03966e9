"""SymPy's integrators timed in a child interpreter (a hung call is cut at the
timeout): best of up to three calls within half a second, with a fresh cache."""
import subprocess
import sys

CHILD = r'''
import sys, time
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
best, spent, n = None, 0.0, 0
while spent < 0.5 and n < 3:
    clear_cache()
    t0 = time.perf_counter()
    r = fn()
    dt = time.perf_counter() - t0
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


def ms_cell(t, solved=True):
    """A time column: milliseconds, "*" when the answer keeps an Integral, "timeout" for None."""
    return f"{t * 1e3:9.3f}ms{'' if solved else '*'}" if t else f"{'timeout':>11}"


def ratio_cell(t, tz):
    """A ratio column t / tz, "-" when there is no time t."""
    return f"{t / tz:8.1f}x" if t else "     -   "
