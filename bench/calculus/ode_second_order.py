# bench/calculus/ode_second_order.py: run by hand; prints time per dsolve call of the
# second-order, higher-order and series methods against SymPy's dsolve in the same run
# (hints matched where SymPy has one). Explicit answers are checked with
# SymPy's checkodesol and series answers by the order of their residual (a
# fast wrong answer is no result). Equations the peer declines show our
# time alone and stay out of the ratios. Asserts results, never times.
#
#   .venv/bin/python bench/calculus/ode_second_order.py
import os
import statistics
import sys

import sympy

import zelk
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import best, per_call, record, uncached

x = sympy.Symbol("x")
f = sympy.Function("y")
SERIES = "series(8 terms): y = "

# A textbook table per method: (equation, our hint, SymPy's hint or None
# for its default). No hint on our side means the classification has to
# find the method.
TABLE = {
    "LinearConstantCoeff": [
        ("Derivative(y(x), x, x) + y(x)", None, None),
        ("Derivative(y(x), x, x) - 3*Derivative(y(x), x) + 2*y(x) - exp(3*x)", None,
         "nth_linear_constant_coeff_undetermined_coefficients"),
        ("Derivative(y(x), x, x) + y(x) - cos(x)", None, "nth_linear_constant_coeff_undetermined_coefficients"),
        ("Derivative(y(x), x, x) + y(x) - x^2", None, "nth_linear_constant_coeff_undetermined_coefficients"),
        ("Derivative(y(x), x, x) + 2*Derivative(y(x), x) + y(x)", None, None),  # a double root
        ("4*Derivative(y(x), x, x) - 4*Derivative(y(x), x) + y(x)", None, None),
        ("a^2*y(x) - 2*a*Derivative(y(x), x) + Derivative(y(x), x, x)", None, None),  # a symbolic double root
        ("Derivative(y(x), x, x) - 2*Derivative(y(x), x) + 5*y(x)", None, None),
    ],
    "CauchyEuler": [
        ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x)", None, "nth_linear_euler_eq_homogeneous"),
        ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + 4*y(x)", None, "nth_linear_euler_eq_homogeneous"),
        ("x^2*Derivative(y(x), x, x) - x*Derivative(y(x), x) + y(x)", None, "nth_linear_euler_eq_homogeneous"),
        ("x^2*Derivative(y(x), x, x) - 2*y(x)", None, "nth_linear_euler_eq_homogeneous"),
    ],
    "ReductionOfOrder": [
        ("Derivative(y(x), x, x) - y(x)", "ReductionOfOrder", None),
        ("x*Derivative(y(x), x, x) - (x + 1)*Derivative(y(x), x) + y(x)", None, None),
        ("Derivative(y(x), x, x) - Derivative(y(x), x)", "ReductionOfOrder", None),
    ],
    "HigherOrder": [
        ("Derivative(y(x), x, x, x) - 6*Derivative(y(x), x, x) + 11*Derivative(y(x), x) - 6*y(x)", None, None),
        ("Derivative(y(x), x, x, x, x) - 16*y(x)", None, None),
        ("Derivative(y(x), x, x, x, x) + y(x)", None, None),  # r^4 + 1: no rational quadratic factor
        ("Derivative(y(x), x, x, x, x) + 2*Derivative(y(x), x, x) + y(x) - cos(x)", None,
         "nth_linear_constant_coeff_undetermined_coefficients"),
        ("Derivative(y(x), x, x, x) + 3*Derivative(y(x), x, x) + 3*Derivative(y(x), x) + y(x) - x^2*exp(-x)", None,
         "nth_linear_constant_coeff_undetermined_coefficients"),
        ("Derivative(y(x), x, x, x, x) - k^4*y(x)", None, None),
        ("Derivative(y(x), x, x, x) + Derivative(y(x), x) - tan(x)", None, None),
    ],
    "ShiftedEuler": [
        ("(x + 1)^2*Derivative(y(x), x, x) + (x + 1)*Derivative(y(x), x) - y(x)", None, None),
        ("(2*x + 1)^2*Derivative(y(x), x, x) - 2*(2*x + 1)*Derivative(y(x), x) + 4*y(x)", None, None),
        ("(x + 1)^2*Derivative(y(x), x, x) + (x + 1)*Derivative(y(x), x) - y(x) - log(x + 1)", None, None),
        ("x^2*Derivative(y(x), x, x) - 3*x*Derivative(y(x), x) + 4*y(x) - x^2*log(x)", None, None),
        ("x^3*Derivative(y(x), x, x, x) + x*Derivative(y(x), x) - y(x)", None, None),
    ],
    "HalfIntegerBessel": [
        ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + (x^2 - 1/4)*y(x)", None, None),  # y = u/sqrt(x)
        ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + (x^2 - 9/4)*y(x)", None, None),
        ("x^2*Derivative(y(x), x, x) + 2*x*Derivative(y(x), x) + (x^2 - 2)*y(x)", None, None),  # spherical
    ],
    "PowerSeries": [
        ("Derivative(y(x), x, x) - x*y(x)", "PowerSeries", "2nd_power_series_ordinary"),
        ("Derivative(y(x), x, x) + y(x)", "PowerSeries", "2nd_power_series_ordinary"),
        ("4*x^2*Derivative(y(x), x, x) + 4*x*Derivative(y(x), x) + (4*x^2 - 1)*y(x)", "PowerSeries",
         "2nd_power_series_regular"),
    ],
}
CASES = [case for cases in TABLE.values() for case in cases]


def peer(text):
    return sympy.sympify(text.replace("^", "**"), locals={"y": f})


def check(text, ours):
    ode = peer(text)
    if ours.startswith(SERIES):
        s = sympy.sympify(ours[len(SERIES):].replace("^", "**"))
        r = sympy.expand(sympy.powsimp(sympy.expand(ode.subs(f(x), s).doit()), force=True))
        if r != 0:
            lowest = min(t.as_coeff_exponent(x)[1] for t in sympy.Add.make_args(r))
            assert lowest >= 6, (text, ours, lowest)
        return
    assert ours.startswith("y = "), (text, ours)
    ok, residual = sympy.checkodesol(ode, sympy.Eq(f(x), sympy.sympify(ours[4:].replace("^", "**"))), f(x))
    assert ok, (text, ours, residual)


ratios = []
print(f"{'method':20} {'equation':76} {'zelk':>12} {'sympy':>10} {'ratio':>8}")
for method, cases in TABLE.items():
    for text, hint, peer_hint in cases:
        e = zelk.Expression(text)
        ode = peer(text)
        ours = zelk.dsolve(e, "y", "x", hint)
        check(text, ours)
        ours_t = best(lambda: per_call(lambda: zelk.dsolve(e, "y", "x", hint)))
        kw = {"hint": peer_hint} if peer_hint else {}
        if peer_hint and peer_hint.startswith("2nd_power_series"):
            kw["n"] = 8
        try:
            sympy.dsolve(ode, f(x), **kw)
        except NotImplementedError:
            # the peer has no method: our time alone, outside the ratios
            print(f"{method:20} {text:76} {ours_t*1e3:9.3f} ms {'declines':>10}")
            continue
        theirs_t = best(lambda: per_call(uncached(lambda: sympy.dsolve(ode, f(x), **kw)), max_calls=1))
        ratios.append(theirs_t / ours_t)
        record(text, method, ours_t, "sympy dsolve", theirs_t)
        print(f"{method:20} {text:76} {ours_t*1e3:9.3f} ms {theirs_t*1e3:7.1f} ms x{theirs_t/ours_t:7.1f}")
print(f"dsolve, SymPy time / ours: median x{statistics.median(ratios):.1f}, slowest equation x{min(ratios):.1f}")
