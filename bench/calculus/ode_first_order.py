# bench/calculus/ode_first_order.py: run by hand; prints time per call of classify_ode
# and dsolve against SymPy's classify_ode and dsolve in the same run, and
# checks every solution with SymPy's checkodesol (a fast wrong answer is no
# result). Asserts results, never times. --quick (what `make bench` runs)
# takes the first two equations of each method and one timing of SymPy's.
#
#   .venv/bin/python bench/calculus/ode_first_order.py [--quick]
import os
import statistics
import sys

import sympy

import zelk
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import best, per_call, record, uncached

x = sympy.Symbol("x")
f = sympy.Function("y")
C = sympy.Symbol("C")

# A textbook table per method: each is solved without a hint (so the
# classification has to list the method), and every answer is checked.
TABLE = {
    "Separable": [
        "Derivative(y(x), x) - x*y(x)",
        "Derivative(y(x), x) - y(x)^2 - 1",
        "Derivative(y(x), x) - exp(x - y(x))",
        "x*Derivative(y(x), x) - y(x)*log(y(x))",
        "Derivative(y(x), x) - x^2/y(x)",
    ],
    "LinearFirst": [
        "Derivative(y(x), x) - y(x)",
        "Derivative(y(x), x) + y(x)",
        "Derivative(y(x), x) + x*y(x) - x",
        "Derivative(y(x), x) + y(x) - exp(x)",
        "x*Derivative(y(x), x) + 2*y(x) - x^2",
        "Derivative(y(x), x) + y(x)*cos(x) - cos(x)",
        "Derivative(y(x), x) - y(x)/x - x",
        "x + y(x) - x*Derivative(y(x), x)",
    ],
    "Bernoulli": [
        "Derivative(y(x), x) + y(x) - y(x)^2",
        "Derivative(y(x), x) - x*y(x)^3",
        "x*Derivative(y(x), x) + y(x) - x^2*y(x)^2",
        "Derivative(y(x), x) + y(x)/x - y(x)^2",
    ],
    "Exact": [
        "2*x*y(x) + x^2*Derivative(y(x), x)",
        "2*x + y(x) + (x + 2*y(x))*Derivative(y(x), x)",
        "y(x) + (y(x)^2 - x)*Derivative(y(x), x)",
        "x^2 - 2*x*y(x)*Derivative(y(x), x) + y(x)^2",
        "exp(y(x)) + (x*exp(y(x)) + 2*y(x))*Derivative(y(x), x)",
    ],
    "Homogeneous": [
        "x*Derivative(y(x), x) - x - y(x)",
        "x^2 + y(x)^2 - x*y(x)*Derivative(y(x), x)",
        "(x - y(x))*Derivative(y(x), x) - x - y(x)",
        "x*Derivative(y(x), x) - y(x) - x*exp(y(x)/x)",
    ],
}
CASES = [text for texts in TABLE.values() for text in texts]


def peer(text):
    return sympy.sympify(text.replace("^", "**"), locals={"y": f})


def as_solution(text):
    """Our solution text as a SymPy equation in y(x)."""
    text = text.replace("^", "**")
    if text.startswith("y = "):
        return sympy.Eq(f(x), sympy.sympify(text[4:], locals={"y": f}))
    lhs = text[: -len(" = C")].replace("y(x)", "y")
    return sympy.Eq(sympy.sympify(lhs).subs(sympy.Symbol("y"), f(x)), C)


def solves(ode, text):
    """Our answer substituted back: an explicit one by checkodesol, an
    implicit F(x, y) = C by the slope -F_x/F_y it gives."""
    if text.startswith("y = "):
        return sympy.checkodesol(ode, as_solution(text), f(x))[0]
    y = sympy.Symbol("y")
    F = sympy.sympify(text[: -len(" = C")].replace("^", "**").replace("y(x)", "y"))
    slope = -sympy.diff(F, x) / sympy.diff(F, y)
    residual = ode.subs(sympy.Derivative(f(x), x), slope).subs(f(x), y)
    return sympy.simplify(residual) == 0


if __name__ == "__main__":
    quick = "--quick" in sys.argv
    peer_runs = 1 if quick else 3
    ratios = []
    print(f"{'method':12} {'equation':46} {'classify zelk':>14} {'sympy':>10} {'ratio':>7}   "
          f"{'dsolve zelk':>12} {'sympy':>10} {'ratio':>8}")
    for method, texts in TABLE.items():
        for text in texts[:2] if quick else texts:
            e = zelk.Expression(text)
            ode = peer(text)
            ours = zelk.dsolve(e, "y", "x")
            assert ours != "unsolved", text
            assert solves(ode, ours), (text, ours)
            tc = best(lambda: per_call(lambda: zelk.classify_ode(e, "y", "x")))
            pc = best(lambda: per_call(uncached(lambda: sympy.classify_ode(ode, f(x))), max_calls=1), peer_runs)
            td = best(lambda: per_call(lambda: zelk.dsolve(e, "y", "x")))
            record(f"classify_ode {text}", method, tc, "sympy", pc)
            try:
                pd = best(lambda: per_call(uncached(lambda: sympy.dsolve(ode, f(x))), max_calls=1), peer_runs)
            except Exception as error:  # the peer fails: no ratio
                print(f"{method:12} {text:46} {tc*1e3:11.3f} ms {pc*1e3:7.2f} ms x{pc/tc:6.1f}   "
                      f"{td*1e3:9.3f} ms   SymPy fails ({type(error).__name__})")
                continue
            ratios.append(pd / td)
            record(f"dsolve {text}", method, td, "sympy", pd)
            print(f"{method:12} {text:46} {tc*1e3:11.3f} ms {pc*1e3:7.2f} ms x{pc/tc:6.1f}   "
                  f"{td*1e3:9.3f} ms {pd*1e3:7.1f} ms x{pd/td:7.1f}")
    print(f"dsolve, SymPy time / ours: median x{statistics.median(ratios):.1f}, slowest equation x{min(ratios):.1f}")
