# bench/expr/expr_ops.py: run by hand; prints the time of building a sum term by
# term with `s = s + t` (and a product with `p = p * t`) from Python, against
# SymEngine and SymPy measured in the same run, and against zelk's own text
# route (print both operands, parse the template). Asserts results, never times.
#
#   .venv/bin/python bench/expr/expr_ops.py
import os
import sys
import time

import sympy
import symengine

from zelk import Expression

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import record  # noqa: E402

N = 2000


def build(terms, op):
    s = terms[0]
    for t in terms[1:]:
        s = op(s, t)
    return s


def timed(f):
    t0 = time.perf_counter()
    r = f()
    return time.perf_counter() - t0, r


def text_route(a, b):
    return Expression(f"({a}) + ({b})")


CASES = {
    "x_i": [f"x{i}" for i in range(N)],
    "sin(x_i)*y^i": [f"sin(x{i})*y^{i}" for i in range(N)],
}

for name, texts in CASES.items():
    ours = [Expression(t) for t in texts]
    se = [symengine.sympify(t.replace("^", "**")) for t in texts]
    sp = [sympy.sympify(t.replace("^", "**")) for t in texts]
    tz, rz = timed(lambda: build(ours, lambda a, b: a + b))
    tt, rt = timed(lambda: build(ours, text_route))
    te, re_ = timed(lambda: build(se, lambda a, b: a + b))
    ts, rs = timed(lambda: build(sp, lambda a, b: a + b))
    # A fast wrong answer is no result: same sum, same number of terms.
    assert rz == rt, name
    assert str(rz).count(" + ") + 1 == len(re_.args) == len(rs.args) == N, name
    record(f"s = s + t, {name}", f"{N} terms", tz, "symengine", te)
    print(f"s = s + t, {N} terms {name:14} zelk {tz*1e3:8.1f} ms | text route {tt*1e3:8.1f} ms x{tt/tz:5.1f}"
          f" | symengine {te*1e3:8.1f} ms x{te/tz:5.2f} | sympy {ts*1e3:8.1f} ms x{ts/tz:5.2f}")

# Products: p = p * t over N factors.
texts = [f"x{i}" for i in range(N)]
ours = [Expression(t) for t in texts]
se = [symengine.Symbol(t) for t in texts]
tz, rz = timed(lambda: build(ours, lambda a, b: a * b))
te, re_ = timed(lambda: build(se, lambda a, b: a * b))
assert str(rz).count("*") + 1 == len(re_.args) == N
record("p = p * t, x_i", f"{N} factors", tz, "symengine", te)
print(f"p = p * t, {N} factors x_i         zelk {tz*1e3:8.1f} ms | symengine {te*1e3:8.1f} ms x{te/tz:5.2f}")
