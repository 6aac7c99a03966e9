# bench/expr/expr_calculus.py: run by hand; prints time per call and ratios against
# SymPy and SymEngine measured in the same run; asserts results, never times.
# A SymPy call over a second is timed once.
#
#   .venv/bin/python bench/expr/expr_calculus.py

import os
import sys

import sympy
import symengine
from sympy.core.cache import clear_cache

from zelk import Expression
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import per_call, per_call_or_once, record

x, y = sympy.symbols("x y")
sx, sy = symengine.symbols("x y")


# The peers' parsers recurse once per term of a long sum: build sums term by term.
def to_peer(lib, var, text):
    if text.startswith("sin(sin("):  # and nested calls one level at a time
        e = var
        for _ in range(text.count("sin(")):
            e = lib.sin(e)
        return e
    terms = text.split(" + ")
    return lib.Add(*[lib.sympify(t.replace("^", "**"), locals={"x": var}) if lib is sympy
                     else lib.sympify(t.replace("^", "**")) for t in terms])


def as_sympy(e):
    return sympy.sympify(str(e).replace("^", "**"), locals={"x": x, "y": y})


def close(a, b, at):
    va, vb = (sympy.lambdify(x, e, "math")(at) for e in (a, b))
    return abs(va - vb) <= 1e-9 * max(1.0, abs(vb))


product_text = "*".join(f"sin({k}*x)" for k in range(1, 51))
powers_text = " + ".join(f"x^{k}*sin(x)^{k}*exp({k}*x)" for k in range(1, 201))
long_sum_text = " + ".join(f"{k}*x^{k}" for k in range(1, 10001))
nested_text = "sin(" * 100 + "x" + ")" * 100

CASES = [
    # name, ours, sympy, symengine, check(ours_result, sympy_result)
    (
        "diff: product of 50 calls",
        lambda e: e.diff("x"),
        lambda s: sympy.diff(s, x),
        lambda s: symengine.diff(s, sx),
        product_text,
        lambda o, p: close(as_sympy(o), p, 0.3),
    ),
    (
        "diff: sum x^k sin^k exp(kx), k<=200",
        lambda e: e.diff("x"),
        lambda s: sympy.diff(s, x),
        lambda s: symengine.diff(s, sx),
        powers_text,
        lambda o, p: close(as_sympy(o), p, 0.1),
    ),
    (
        "substitute x -> y + 1 in 10^4 terms",
        lambda e: e.substitute("x", Expression("y + 1")),
        lambda s: s.subs(x, y + 1),
        lambda s: s.subs({sx: sy + 1}),
        long_sum_text,
        lambda o, p: o == Expression(" + ".join(f"{k}*(y + 1)^{k}" for k in range(1, 10001)))
        and len(p.args) == 10001,  # x itself became the two terms 1 and y
    ),
]

CASES += [
    (
        "diff: sin nested 100 deep",
        lambda e: e.diff("x"),
        lambda s: sympy.diff(s, x),
        lambda s: symengine.diff(s, sx),
        nested_text,
        lambda o, p: close(as_sympy(o), p, 0.3),
    ),
    (
        "substitute x -> y + 1, sin^100",
        lambda e: e.substitute("x", Expression("y + 1")),
        lambda s: s.subs(x, y + 1),
        lambda s: s.subs({sx: sy + 1}),
        nested_text,
        lambda o, p: str(o).count("sin(") == 100 and str(o).endswith("(1 + y" + ")" * 100),
    ),
]


# Taylor polynomials: SymPy's series (truncated) and SymEngine's series, the
# same order; every coefficient must agree exactly (no " + " in the texts:
# to_peer splits sums there).
def taylor_case(text, order):
    f = text.replace("^", "**")
    return (
        f"taylor: {text}, order {order}",
        lambda e: e.taylor("x", Expression("0"), order),
        lambda s: sympy.series(s, x, 0, order + 1).removeO(),
        lambda s: symengine.series(s, sx, 0, order + 1),
        text,
        lambda o, p: sympy.expand(as_sympy(o) - p) == 0,
    )


CASES += [
    taylor_case("tan(x)", 20),
    taylor_case("sqrt(1+x)", 20),
    taylor_case("exp(sin(x))", 12),
    taylor_case("log(1+x)*atan(x)", 12),
    taylor_case("sec(x)+cos(x)^3", 16),
]

print(f"{'case':38} {'zelk':>10} {'sympy cold':>11} {'sympy warm':>11} {'symengine':>10}"
      f"  {'vs cold':>8} {'vs warm':>8} {'vs symengine':>12}")
for name, ours, peer, engine, text, check in CASES:
    e = Expression(text)
    s = to_peer(sympy, x, text)
    se = to_peer(symengine, sx, text)
    assert check(ours(e), peer(s)), name  # a fast wrong answer is no result
    tz = per_call(lambda: ours(e))
    # SymPy memoises results, so a repeated call mostly looks its answer up
    # (warm); the cold time starts every call from an empty cache, as each of
    # ours starts from a fresh store.
    tw = per_call_or_once(lambda: peer(s))
    tp = per_call_or_once(lambda: (clear_cache(), peer(s)))
    ts = per_call(lambda: engine(se))
    record(name, "", tz, "sympy cold", tp)
    record(name, "", tz, "sympy warm", tw)
    record(name, "", tz, "symengine", ts)
    print(f"{name:38} {tz*1e3:8.2f}ms {tp*1e3:9.2f}ms {tw*1e3:9.2f}ms {ts*1e3:8.2f}ms"
          f"  x{tp/tz:7.1f} x{tw/tz:7.2f} x{ts/tz:11.2f}")
