# bench/calculus/taylor_sweep.py: run by hand; Expression.taylor against
# SymEngine's series over families of functions and the order, the worst
# function of each cell. Asserts that our series equal SymPy's (the
# reference: SymEngine's are compared too and a disagreement is printed,
# not timed away), never anything about time.
#
#   make bench-deps && .venv/bin/python bench/calculus/taylor_sweep.py [--quick]
#
# SymEngine's series gives wrong terms at a removable singularity
# (sin(x)/x to order 4 has no x^4 term there) and aborts the process on
# some: that family is timed against SymPy's series, its cache cleared
# before each call. CPU time on both sides. The length column is ours / SymEngine's printed
# length: our printed form has no division (x^2/2 prints as
# (2^-1)*(x^2)), so it stays above 1 by construction.
import math
import os
import statistics
import sys
import time

import sympy
import symengine
from sympy.core.cache import clear_cache

from zelk import Expression
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import per_call, record

FAMILIES = {
    "elementary": ["exp(x)", "sin(x)", "log(1 + x)", "atan(x)", "sqrt(1 + x)", "asin(x)", "(1 + x)^(1/3)"],
    "composed": ["exp(sin(x))", "tan(sin(x))", "log(cos(x))", "atan(exp(x) - 1)", "log(1 + sin(x))"],
    "products": ["sin(x)*exp(x)", "exp(x)/(1 + x)", "sinh(x)/cos(x)", "exp(x^2)*sin(x)", "cos(x)^5",
                 "1/(1 - x - x^2)"],
    "removable": ["x/(exp(x) - 1)", "sin(x)/x", "x*cot(x)", "(1 - cos(x))/x^2", "x^2/sin(x)^2"],
    "at 1": ["exp(x)", "log(x)", "sqrt(x)", "atan(x)", "log(x)/(x - 1)"],
}
QUICK = "--quick" in sys.argv
ORDERS = [4, 8, 16] if QUICK else [4, 8, 12, 16, 20]
x, sx = sympy.Symbol("x"), symengine.Symbol("x")
clock = time.process_time


def as_sympy(text):
    return sympy.sympify(str(text).replace("^", "**"), locals={"x": x})


def equal(a, b):
    return sympy.expand(a - b) == 0


print(f"{'family':12}" + "".join(f"{'n=' + str(n):>14}" for n in ORDERS) + "   (worst ratio peer/zelk / length)")
ratios, growth = [], {}
for family, texts in FAMILIES.items():
    point = "1" if family == "at 1" else "0"
    cells, times = [], []
    for n in ORDERS:
        worst, length, tz_sum = math.inf, 0.0, 0.0
        for text in texts:
            e, a = Expression(text), Expression(point)
            want = sympy.series(as_sympy(text), x, int(point), n + 1).removeO()
            assert equal(as_sympy(ours := e.taylor("x", a, n)), want), (text, n)
            tz = per_call(lambda: e.taylor("x", a, n), min_time=0.05, clock=clock)
            if family == "removable":
                f = as_sympy(text)
                theirs = want
                tp = per_call(lambda: (clear_cache(), sympy.series(f, x, 0, n + 1)), min_time=0.05, clock=clock)
                record(f"taylor {text} at {point}", n, tz, "sympy series (cold)", tp)
            else:
                g = symengine.sympify(text.replace("^", "**"))
                if point == "1":  # SymEngine expands at 0: shift the function instead
                    g = g.subs(sx, sx + 1)
                theirs = symengine.series(g, sx, 0, n + 1)
                if point == "1":
                    theirs = theirs.subs(sx, sx - 1)
                if not equal(as_sympy(theirs), want):
                    print(f"  symengine differs from sympy: {text} at order {n}")
                tp = per_call(lambda: symengine.series(g, sx, 0, n + 1), min_time=0.05, clock=clock)
                record(f"taylor {text} at {point}", n, tz, "symengine", tp)
            te = tp
            tz_sum += tz
            if te / tz < worst:
                worst, length = te / tz, len(str(ours)) / len(str(theirs))
        ratios.append(worst)
        times.append(tz_sum)
        cells.append(f"{worst:7.2f}/{length:4.2f}")
    # growth of our time along the order (log-log slope, first to last)
    growth[family] = math.log(times[-1] / times[0]) / math.log(ORDERS[-1] / ORDERS[0])
    print(f"{family:12}" + "".join(f"{c:>14}" for c in cells), flush=True)
print(f"least cell {min(ratios):.2f}, median {statistics.median(ratios):.2f}; growth along the order: " +
      ", ".join(f"{k} {v:.2f}" for k, v in growth.items()))
