# bench/ode_first_order.py: run by hand; prints time per call of classify_ode
# and dsolve against SymPy's classify_ode and dsolve in the same run, and
# checks every solution with SymPy's checkodesol (a fast wrong answer is no
# result). Asserts results, never times.
import sympy
from sympy.core.cache import clear_cache

import zelk
from timing import per_call

x = sympy.Symbol("x")
f = sympy.Function("y")
C = sympy.Symbol("C")

CASES = [
    "Derivative(y(x), x) - y(x)",
    "Derivative(y(x), x) + y(x)",
    "Derivative(y(x), x) - x*y(x)",
    "Derivative(y(x), x) + x*y(x) - x",
    "Derivative(y(x), x) + y(x) - y(x)^2",
    "2*x*y(x) + x^2*Derivative(y(x), x)",
    "x*Derivative(y(x), x) - x - y(x)",
    "Derivative(y(x), x) - y(x)/x - x",
]


def peer(text):
    return sympy.sympify(text.replace("^", "**"), locals={"y": f})


def as_solution(text):
    """Our solution text as a SymPy equation in y(x)."""
    text = text.replace("^", "**")
    if text.startswith("y = "):
        return sympy.Eq(f(x), sympy.sympify(text[4:], locals={"y": f}))
    lhs = text[: -len(" = C")].replace("y(x)", "y")
    return sympy.Eq(sympy.sympify(lhs).subs(sympy.Symbol("y"), f(x)), C)


def uncached(g):
    # SymPy caches results; clearing keeps each call a fresh computation.
    def call():
        clear_cache()
        return g()
    return call


print(f"{'equation':42} {'classify zelk':>14} {'sympy':>10} {'ratio':>7}   {'dsolve zelk':>12} {'sympy':>10} {'ratio':>7}")
for text in CASES:
    e = zelk.Expression(text)
    ode = peer(text)
    ours = zelk.dsolve(e, "y", "x")
    assert ours != "unsolved", text
    ok, residual = sympy.checkodesol(ode, as_solution(ours), f(x))
    assert ok, (text, ours, residual)
    tc = per_call(lambda: zelk.classify_ode(e, "y", "x"))
    pc = per_call(uncached(lambda: sympy.classify_ode(ode, f(x))), max_calls=20)
    td = per_call(lambda: zelk.dsolve(e, "y", "x"))
    pd = per_call(uncached(lambda: sympy.dsolve(ode, f(x))), max_calls=10)
    print(f"{text:42} {tc*1e3:11.3f} ms {pc*1e3:7.2f} ms x{pc/tc:6.1f}   {td*1e3:9.3f} ms {pd*1e3:7.1f} ms x{pd/td:6.1f}")
