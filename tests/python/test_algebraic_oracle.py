"""AlgebraicPolynomial.factor against SymPy's factor_list(extension=...):
random products of known factors, some repeated, over Q(√2) and Q(∛2),
compared as multisets of (monic factor, multiplicity)."""
import os
import random
import sys

import pytest

sympy = pytest.importorskip("sympy")

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench", "factor"))
from factor_algebraic import mul, sympy_factor_text, to_sympy  # noqa: E402

from zelk import AlgebraicExtension, AlgebraicPolynomial  # noqa: E402

x = sympy.Symbol("x")


def random_product(rng, m):
    d = len(m) - 1
    scale = [[rng.choice([1, 2, -3])] + [0] * (d - 1)]
    f = [scale[0]]
    for _ in range(rng.randint(2, 3)):
        deg = rng.randint(1, 2)
        part = [[rng.randint(-3, 3) for _ in range(d)] for _ in range(deg)] + [[1] + [0] * (d - 1)]
        for _ in range(rng.choice([1, 1, 2])):
            f = mul(f, part, m)
    return f


@pytest.mark.parametrize("m, alpha, seed", [
    ([-2, 0, 1], sympy.sqrt(2), 1), ([-2, 0, 1], sympy.sqrt(2), 2),
    ([-2, 0, 0, 1], sympy.root(2, 3), 3), ([-2, 0, 0, 1], sympy.root(2, 3), 4),
])
def test_random_products_factor_as_sympy_does(m, alpha, seed):
    rng = random.Random(seed)
    k = AlgebraicExtension(m)
    for _ in range(4):
        f = random_product(rng, m)
        got = sorted(";".join(",".join(c) for c in h.factor.coeffs()) + f":{h.multiplicity}"
                     for h in AlgebraicPolynomial(k, f).factor())
        _, want = sympy.Poly(to_sympy(f, alpha), x, extension=alpha).factor_list()
        assert got == sorted(f"{sympy_factor_text(h)}:{e}" for h, e in want), f
