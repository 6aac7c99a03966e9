# bench/ode_second_order.py: run by hand; prints time per dsolve call of the
# second-order and series methods against SymPy's dsolve in the same run
# (hints matched where SymPy has one). Explicit answers are checked with
# SymPy's checkodesol and series answers by the order of their residual (a
# fast wrong answer is no result). Asserts results, never times.
import sympy
from sympy.core.cache import clear_cache

import zelk
from timing import per_call

x = sympy.Symbol("x")
f = sympy.Function("y")
SERIES = "series(8 terms): y = "

# (equation, our hint, SymPy's hint or None for its default)
CASES = [
    ("Derivative(y(x), x, x) + y(x)", None, None),
    ("Derivative(y(x), x, x) - 3*Derivative(y(x), x) + 2*y(x) - exp(3*x)", None,
     "nth_linear_constant_coeff_undetermined_coefficients"),
    ("Derivative(y(x), x, x) + y(x) - cos(x)", None, "nth_linear_constant_coeff_undetermined_coefficients"),
    ("Derivative(y(x), x, x) + y(x) - x^2", None, "nth_linear_constant_coeff_undetermined_coefficients"),
    ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - y(x)", None, "nth_linear_euler_eq_homogeneous"),
    ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) + 4*y(x)", None, "nth_linear_euler_eq_homogeneous"),
    ("Derivative(y(x), x, x) - y(x)", "ReductionOfOrder", None),
    ("Derivative(y(x), x, x) - x*y(x)", "PowerSeries", "2nd_power_series_ordinary"),
    ("4*x^2*Derivative(y(x), x, x) + 4*x*Derivative(y(x), x) + (4*x^2 - 1)*y(x)", "PowerSeries",
     "2nd_power_series_regular"),
]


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


def uncached(g):
    # SymPy caches results; clearing keeps each call a fresh computation.
    def call():
        clear_cache()
        return g()
    return call


print(f"{'equation':76} {'zelk':>12} {'sympy':>10} {'ratio':>8}")
for text, hint, peer_hint in CASES:
    e = zelk.Expression(text)
    ode = peer(text)
    ours = zelk.dsolve(e, "y", "x", hint)
    check(text, ours)
    ours_t = per_call(lambda: zelk.dsolve(e, "y", "x", hint))
    kw = {"hint": peer_hint} if peer_hint else {}
    if peer_hint and peer_hint.startswith("2nd_power_series"):
        kw["n"] = 8
    theirs_t = per_call(uncached(lambda: sympy.dsolve(ode, f(x), **kw)), max_calls=5)
    print(f"{text:76} {ours_t*1e3:9.3f} ms {theirs_t*1e3:7.1f} ms x{theirs_t/ours_t:7.1f}")
