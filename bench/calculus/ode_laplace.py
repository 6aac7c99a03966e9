# bench/calculus/ode_laplace.py: run by hand; prints time per call of dsolve_ivp
# against SymPy's dsolve with ics= in the same run, and checks every answer
# against its equation and initial values under SymPy (a fast wrong answer
# is no result). Asserts results, never times.
#
#   .venv/bin/python bench/calculus/ode_laplace.py
import os
import sys

import sympy

import zelk
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import per_call, record, uncached

x = sympy.Symbol("x")
f = sympy.Function("y")

# (equation, y(0), y'(0) or None)
CASES = [
    ("Derivative(y(x), x, x) + y(x)", "0", "1"),
    ("Derivative(y(x), x, x) + y(x)", "1", None),
    ("2*Derivative(y(x), x, x) + 2*y(x)", "1", None),
    ("Derivative(y(x), x) - 2*y(x)", "3", None),
    ("Derivative(y(x), x, x) + 3*Derivative(y(x), x) + 2*y(x)", "1", "0"),
    ("Derivative(y(x), x, x) + 4*y(x)", "1", "0"),
    ("Derivative(y(x), x, x) - y(x)", "1", "0"),
    ("Derivative(y(x), x, x) + y(x) - 1", "0", "0"),
    ("Derivative(y(x), x) - y(x) - 1", "0", None),
]


def peer(text):
    return sympy.sympify(text.replace("^", "**"), locals={"y": f})


ratios = []
print(f"{'problem':64} {'zelk':>10} {'sympy':>10} {'ratio':>8}")
for text, y0, y1 in CASES:
    e = zelk.Expression(text)
    ode = peer(text)
    second = "x, x" in text
    ours = zelk.dsolve_ivp(e, "y", "x", y0, y1)
    assert ours.startswith("y = "), (text, ours)
    y = peer(ours[4:])
    assert sympy.simplify(ode.subs(f(x), y).doit()) == 0, (text, ours)
    assert sympy.simplify(y.subs(x, 0) - sympy.sympify(y0)) == 0, (text, ours)
    ics = {f(0): sympy.sympify(y0)}
    if second:
        assert sympy.simplify(y.diff(x).subs(x, 0) - sympy.sympify(y1 or "0")) == 0, (text, ours)
        ics[f(x).diff(x).subs(x, 0)] = sympy.sympify(y1 or "0")
    t = per_call(lambda: zelk.dsolve_ivp(e, "y", "x", y0, y1))
    p = per_call(uncached(lambda: sympy.dsolve(ode, f(x), ics=ics)), max_calls=10)
    ratios.append(p / t)
    label = f"{text}, y0={y0}" + (f", y1={y1}" if y1 else "")
    record(label, "", t, "sympy dsolve ics", p)
    print(f"{label:64} {t*1e6:7.1f} us {p*1e3:7.1f} ms x{p/t:7.0f}")
print(f"smallest ratio x{min(ratios):.0f} (goal: at least x50)")
