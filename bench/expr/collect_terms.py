# bench/expr/collect_terms.py: like-term collection against SymPy, run by hand.
#
# collect_terms has no Python entry, so our side is the C++ core: the program
# bench/expr/collect_terms.cpp (built by `make build` or `make test`; see
# bench/built.py) times each call in C++. SymPy is called from Python, so its
# times include the cost of one call; that cost is measured in the same run
# (the same call on the expression x) and printed.
#
#   make bench-deps && .venv/bin/python bench/expr/collect_terms.py
#
# Our call: expand + collect in a fresh store (parse + collect, less the parse
# alone, both timed by the program). The peer: SymPy's
# expand (which also combines like terms) of the parsed input, with SymPy's
# cache cleared before each call so repeats are not free (the time of the
# clearing alone is measured and subtracted). Prints seconds per
# call and peer/ours (above 1: we are faster); asserts that both results are
# equal after expansion, nothing about time. SymEngine's expand (no cache)
# is timed the same way, its call cost measured on x and subtracted.
import os
import subprocess
import sys

import symengine
import sympy
from sympy.core.cache import clear_cache
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from timing import per_call, record


def top_level_terms(text):
    terms, depth, start = [], 0, 0
    for i, ch in enumerate(text):
        depth += (ch == "(") - (ch == ")")
        if depth == 0 and text.startswith(" + ", i):
            terms.append(text[start:i])
            start = i + 3
    return terms + [text[start:]]


def sympy_of(text):
    # Long sums one term at a time: SymPy's parser recurses per operator.
    return sympy.Add(*[sympy.sympify(t.replace("^", "**")) for t in top_level_terms(text)])


def like_terms(n):
    terms = [f"({k % 7 + 1}/{k % 4 + 1})*x^{k % 5}*y^{k % 3}*sin(z)" for k in range(n)]
    return " + ".join(terms)


CASES = [
    # Sizes that integration and ODE code hand over, then larger ones.
    ("x + x", "x + x"),
    ("x*(x + 1)^2 - x^3 + 2x/3", "x*(x + 1)^2 - x^3 + 2*x/3"),
    ("(x + 1)*(x - 1) - x^2 + sin(x)", "(x + 1)*(x - 1) - x^2 + sin(x) + 2*sin(x)"),
    ("(a x + b)^3 / x", "(a*x + b)^3*x^-1"),
    ("(x + y + 1)^8", "(x + y + 1)^8"),
    ("(x + y + z + 1)^8", "(x + y + z + 1)^8"),
    ("(x + y + z + 1)^8 (x - 2 y)^4", "(x + y + z + 1)^8*(x - 2*y)^4"),
    ("(a + b + c + d)^6", "(a + b + c + d)^6"),
    ("(x + 1)^8*(y - 1)^8", "(x + 1)^8*(y - 1)^8"),
    ("(2x/3 + y/5 - 7)^7", "(2*x/3 + y/5 - 7)^7"),
    ("(sqrt x + y)^4 (sqrt x - y)^4", "(x^(1/2) + y)^4*(x^(1/2) - y)^4"),
    ("3000 like terms", like_terms(3000)),
]


def main():
    feed = "\n".join(text for _, text in CASES) + "\n"
    out = subprocess.run([program("collect_terms")], input=feed, capture_output=True, text=True, check=True).stdout
    lines = out.strip().split("\n")
    assert len(lines) == len(CASES), out
    clearing = per_call(clear_cache, 0.5)
    tiny = sympy.Symbol("x")
    call = max(per_call(lambda: (clear_cache(), tiny.expand()), 0.5) - clearing, 1e-9)
    engine_call = max(per_call(lambda: symengine.expand(symengine.Symbol("x")), 0.5), 1e-9)
    print("ours: C++ core (no Python entry). SymPy and SymEngine: one Python call of expand, "
          f"whose cost on the expression x is {call:.2e} s and {engine_call:.2e} s (subtracted).")
    print(f"{'case':32} {'ours s':>10} {'sympy s':>10} {'sympy/ours':>10} {'symengine s':>12} {'engine/ours':>11}")
    for (name, text), line in zip(CASES, lines):
        ours_t, ours = line.split("\t")
        expr = sympy_of(text)
        peer = expr.expand()

        def call():
            clear_cache()
            expr.expand()

        peer_t = max(per_call(call) - clearing, 1e-9)
        assert sympy.expand(sympy_of(ours) - peer) == 0, (name, ours)
        engine_expr = symengine.sympify(expr)
        assert sympy.expand(sympy.sympify(str(symengine.expand(engine_expr))) - peer) == 0, name
        engine_t = max(per_call(lambda: symengine.expand(engine_expr)) - engine_call, 1e-9)
        record(name, "", float(ours_t), "sympy", peer_t)
        record(name, "", float(ours_t), "symengine", engine_t)
        print(f"{name:32} {float(ours_t):10.2e} {peer_t:10.2e} {peer_t / float(ours_t):10.1f}"
              f" {engine_t:12.2e} {engine_t / float(ours_t):11.2f}")


if __name__ == "__main__":
    main()
