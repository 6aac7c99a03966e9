# bench/integrate_special.py: run by hand; special-function integrands
# (Gaussians, Fresnel, Si/Ci/Ei quotients, polynomials times erf, Si, Ei)
# through Expression.integrate, against SymPy's integrate (each SymPy call
# in a child process with a 30 s timeout). Rows SymPy leaves unevaluated or
# times out on compare different work: they are labelled and left out of
# the ratio.
#
#   PYTHONPATH=build/dev python3 bench/integrate_special.py [substring ...] 2>/dev/null
# (the Risch stage writes a line on stderr for each Gaussian it gives up on)
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timing import per_call  # noqa: E402

import zelk  # noqa: E402

TIMEOUT = 30.0

INTEGRANDS = [
    "exp(x^2)", "exp(-3*x^2)", "sin(x^2)", "cos((-x)^2)", "exp(x)/x", "exp(2*x)/x", "sin(x)/x",
    "cosh(x)/x", "x*erf(x)", "x^5*erfi(2*x + 1)", "x^3*Si(x)^2", "Ei(x)/x^2", "x*Ei(2, 3*x)",
]

CHILD = r'''
import sys, time
import sympy
from sympy.core.cache import clear_cache
text = sys.argv[1]
x = sympy.Symbol("x")
ei = lambda *a: sympy.Ei(a[0]) if len(a) == 1 else sympy.expint(a[0], a[1])
names = {"x": x, "Ei": ei, "Si": sympy.Si, "erf": sympy.erf, "erfi": sympy.erfi}
f = sympy.sympify(text.replace("^", "**"), locals=names)
best, spent, n = None, 0.0, 0
while spent < 0.5 and n < 3:
    clear_cache()
    t0 = time.perf_counter()
    r = sympy.integrate(f, x)
    t = time.perf_counter() - t0
    best = t if best is None else min(best, t)
    spent += t
    n += 1
print(best, 0 if r.has(sympy.Integral) else 1)
'''


def sympy_time(text):
    try:
        p = subprocess.run([sys.executable, "-c", CHILD, text], capture_output=True, text=True, timeout=TIMEOUT)
        t, ok = p.stdout.split()
        return float(t), ok == "1"
    except (subprocess.TimeoutExpired, ValueError):
        return None, False


def main():
    wanted = sys.argv[1:]
    rows = [t for t in INTEGRANDS if not wanted or any(w in t for w in wanted)]
    print(f"{'integrand':22} {'zelk':>11} {'sympy':>11} {'sympy/z':>9}")
    ratios = []
    for text in rows:
        e = zelk.Expression(text)
        done = "Integral" not in str(e.integrate("x"))
        tz = per_call(lambda: e.integrate("x"), 0.2, max_calls=2000)
        ts, ok = sympy_time(text)
        if ts is None:
            note = "sympy timeout: different work"
        elif not ok:
            note = "sympy unevaluated: different work"
        elif not done:
            note = "zelk unevaluated"
        else:
            note = ""
            ratios.append(ts / tz)
        st = f"{ts * 1e3:9.3f}ms" if ts else f"{'timeout':>11}"
        rt = f"{ts / tz:8.1f}x" if ts and not note else "     -   "
        print(f"{text:22} {tz * 1e3:9.3f}ms {st} {rt} {note}", flush=True)
    if ratios:
        print(f"rows both solve: median SymPy/zelk {statistics.median(ratios):.1f}x, least {min(ratios):.1f}x (goal >= 50x)")


if __name__ == "__main__":
    main()
