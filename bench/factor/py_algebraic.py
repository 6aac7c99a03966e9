# bench/factor/py_algebraic.py: AlgebraicPolynomial.factor against SymPy's
# factor_list(..., extension=...) and PARI/GP's nffactor (when `gp` is on the
# PATH), run by hand:
#
#   make bench-deps && .venv/bin/python bench/factor/py_algebraic.py
#
# Prints seconds per call and the ratios peer/ours (above 1: zelk is faster);
# asserts that SymPy finds the same monic factors and multiplicities, nothing about time.
import os
import sys

os.environ.setdefault("SYMPY_GROUND_TYPES", "gmpy")

import sympy as sp  # noqa: E402
from factor_algebraic import mul, pari_seconds, sympy_factor_text, to_sympy  # noqa: E402
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import per_call, record  # noqa: E402

import zelk  # noqa: E402

x = sp.Symbol("x")
SQRT2 = [-2, 0, 1]


def lifted(coeffs, d):
    return [[c] + [0] * (d - 1) if isinstance(c, int) else list(c) + [0] * (d - len(c)) for c in coeffs]


def cube_times_quadratic():
    """(x - α)³·(x² - 3) over Q(√2): α is in a coefficient, so Musser's loop runs."""
    linear = lifted([[0, -1], 1], 2)
    p = lifted([-3, 0, 1], 2)
    for _ in range(3):
        p = mul(p, linear, SQRT2)
    return p


def factor_text(p):
    """A monic factor in the text of sympy_factor_text."""
    return ";".join(",".join(c) for c in p.coeffs())


CASES = [
    ("x^4 - 10x^2 + 1", lifted([1, 0, -10, 0, 1], 2)),
    ("minpoly(√2+√3+√5)", lifted([576, 0, -960, 0, 352, 0, -40, 0, 1], 2)),
    ("(x - α)^3 (x^2 - 3)", cube_times_quadratic()),
]


def main():
    alpha = sp.sqrt(2)
    field = zelk.AlgebraicExtension(SQRT2)
    print(f"{'case':22} {'zelk':>11} {'sympy':>11} {'pari':>11} {'sympy/zelk':>11} {'pari/zelk':>10}")
    for name, coeffs in CASES:
        poly = zelk.AlgebraicPolynomial(field, coeffs)
        fa = sp.Poly(to_sympy(coeffs, alpha), x, extension=alpha)
        ours = lambda: poly.factor()
        peer = lambda: fa.factor_list()[1]
        got = sorted(f"{factor_text(f.factor)}:{f.multiplicity}" for f in ours())
        want = sorted(f"{sympy_factor_text(h)}:{k}" for h, k in peer())
        assert got == want, (name, got, want)
        tz, ts = per_call(ours), per_call(peer)
        tp = pari_seconds(SQRT2, coeffs, None, "factor")
        pari = f"{tp:11.2e} {tp / tz:10.1f}" if tp else f"{'-':>11} {'-':>10}"
        record(name, "", tz, "sympy", ts)
        print(f"{name:22} {tz:11.2e} {ts:11.2e} {pari.split()[0]:>11} {ts / tz:11.1f} {pari.split()[1]:>10}")
    print("seconds per call; ratios above 1: zelk is faster.")


if __name__ == "__main__":
    main()
