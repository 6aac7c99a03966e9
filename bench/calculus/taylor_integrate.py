# bench/calculus/taylor_integrate.py: run by hand; prints time per call of
# Expression.taylor and Expression.integrate with ratios against SymPy's
# series / integrate and SymEngine's series, measured in the same run.
# Asserts that the results agree, never anything about time.
#
#   make bench-deps && .venv/bin/python bench/calculus/taylor_integrate.py
#
# SymPy memoises results: its cold time clears the cache before every call
# (each of our calls starts from a fresh store), its warm time does not.
# SymEngine has no integrator, so the integrate rows have no SymEngine column.
#
# Coefficients come from power-series arithmetic, exact rationals or
# polynomials in the values at the point left as atoms (tan(1)). The last two
# columns compare the printed lengths of the two results (ours /
# SymEngine's), then of ours printed by SymEngine / SymEngine's: 1.00 when
# the terms are the same. The excess is the printed form alone, which has
# no division and parenthesises every power and product inside a product:
# x^2/2 prints as (2^-1)*(x^2), against (1/2)*x**2.
import os
import sys

import sympy
import symengine
from sympy.core.cache import clear_cache

from zelk import Expression
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import per_call, record

x = sympy.Symbol("x")
sx = symengine.Symbol("x")


def as_sympy(e):
    return sympy.sympify(str(e).replace("^", "**"), locals={"x": x})


def same_series(ours, theirs):
    d = sympy.expand(as_sympy(ours) - theirs.removeO())
    return d == 0 or all(abs(complex(d.subs(x, p).evalf(30))) < 1e-12 for p in (0.3, -0.7))


def same_derivative(ours, f):
    # Antiderivatives may differ by a constant: compare derivatives at points.
    d = sympy.diff(as_sympy(ours), x) - f
    return all(abs(complex(d.subs(x, p).evalf())) < 1e-9 for p in (0.3, 0.7, 1.1))


TAYLOR = [("exp(x)", 20), ("tan(x)", 10), ("tan(x)", 15), ("log(1 + x)", 20), ("exp(sin(x))", 12),
          ("tan(x + 1)", 9)]
INTEGRATE = ["tan(x)", "x*exp(x)", "1/(x^2 + 1)"]

print(f"{'case':28} {'zelk':>10} {'sympy cold':>11} {'sympy warm':>11} {'symengine':>10}"
      f"  {'vs cold':>8} {'vs warm':>8} {'vs symengine':>12} {'length':>7} {'reprinted':>9}")


def row(name, ours, peer, engine, length=""):
    tz = per_call(ours)
    tp = per_call(lambda: (clear_cache(), peer()), max_calls=20)
    tw = per_call(peer)
    te = per_call(engine) if engine else None
    se = f"{te*1e3:8.3f}ms" if te else f"{'-':>10}"
    re = f"x{te/tz:11.2f}" if te else f"{'-':>12}"
    record(name, "", tz, "sympy (warm)", tw)
    if te:
        record(name, "", tz, "symengine", te)
    print(f"{name:28} {tz*1e3:8.3f}ms {tp*1e3:9.3f}ms {tw*1e3:9.3f}ms {se}  x{tp/tz:7.1f} x{tw/tz:7.2f} {re} {length:>7}")


for text, n in TAYLOR:
    e, zero = Expression(text), Expression("0")
    f = sympy.sympify(text.replace("^", "**"), locals={"x": x})
    g = symengine.sympify(text.replace("^", "**"))
    ours = e.taylor("x", zero, n)
    assert same_series(ours, sympy.series(f, x, 0, n + 1)), text
    theirs = symengine.series(g, sx, 0, n + 1)
    reprinted = len(str(symengine.sympify(as_sympy(ours)))) / len(str(theirs))
    length = f"{len(str(ours)) / len(str(theirs)):.2f} {reprinted:9.2f}"
    row(f"taylor {text}, order {n}", lambda: e.taylor("x", zero, n), lambda: sympy.series(f, x, 0, n + 1),
        lambda: symengine.series(g, sx, 0, n + 1), length)

for text in INTEGRATE:
    e = Expression(text)
    f = sympy.sympify(text.replace("^", "**"), locals={"x": x})
    r = e.integrate("x")
    if "Integral" in str(r):  # a decline is no result to time
        print(f"{f'integrate {text}':28} declined: {r}")
        continue
    assert same_derivative(r, f), (text, str(r))
    row(f"integrate {text}", lambda: e.integrate("x"), lambda: sympy.integrate(f, x), None)
