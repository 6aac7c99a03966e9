# Dense polynomials on the shapes where a different route takes over:
# cyclotomic products over Z (their factors are known), factoring over GF(p)
# at degrees past Berlekamp's range (against the factors of the parts, each
# factored on Berlekamp's route), gcds on the half-gcd and products on
# Kronecker's packed digits.
import random
from collections import Counter

import pytest

sympy = pytest.importorskip("sympy")

from zelk import FiniteField, Polynomial  # noqa: E402

x = sympy.Symbol("x")


def cyclotomic(n):
    return [int(c) for c in reversed(sympy.Poly(sympy.cyclotomic_poly(n, x), x).all_coeffs())]


def product(parts, domain=None):
    out = Polynomial([1], domain)
    for c in parts:
        out = out * Polynomial(c, domain)
    return out


def listed(factors):
    return Counter((tuple(e.factor.coeffs()), e.multiplicity) for e in factors)


@pytest.mark.parametrize("f, orders", [
    (product([cyclotomic(1260), cyclotomic(840)]), [1260, 840]),
    (Polynomial([1] + [0] * 1154 + [1]), [d for d in range(1, 2311) if 2310 % d == 0 and 1155 % d != 0]),
    # a cofactor without roots of unity beside them
    (product([cyclotomic(630), cyclotomic(84), [-2, 0, 0, 1], [1, 0, -10, 0, 1]]), [630, 84, None]),
])
def test_cyclotomic_products_over_z(f, orders):
    got = f.factor()
    expected = Counter((tuple(str(v) for v in cyclotomic(d)), 1) for d in orders if d is not None)
    if None in orders:
        expected.update([(("-2", "0", "0", "1"), 1), (("1", "0", "-10", "0", "1"), 1)])
    assert listed(got) == expected


@pytest.mark.parametrize("p, degrees", [
    (101, [250, 250, 250, 250]),   # degree 1000
    (101, [300, 300]),             # degree 600, just past Berlekamp's range
    (65537, [250, 250]),
    (2, [500, 500, 500]),          # degree 1500
    (3, [400, 400, 400]),
])
def test_factor_over_gf_p_past_berlekamp(p, degrees):
    rng = random.Random(p * 7 + sum(degrees))
    gf = FiniteField(p)
    parts = [[rng.randrange(p) for _ in range(d)] + [1] for d in degrees]
    expected = Counter()
    for c in parts:
        expected.update(listed(Polynomial(c, gf).factor()))
    # factors shared by two parts come together with summed multiplicity
    merged = Counter()
    for (cs, m), k in expected.items():
        merged[cs] += m * k
    got = Counter()
    for (cs, m), k in listed(product(parts, gf).factor()).items():
        got[cs] += m * k
    assert got == merged


@pytest.mark.parametrize("p, degree", [(101, 5000), (65537, 6000), (1000000007, 5000)])
def test_gcd_over_gf_p_with_a_planted_factor(p, degree):
    rng = random.Random(degree + p)
    gf = FiniteField(p)
    g = Polynomial([rng.randrange(p) for _ in range(degree // 3)] + [1], gf)
    a = Polynomial([rng.randrange(p) for _ in range(degree)] + [1], gf)
    b = Polynomial([rng.randrange(p) for _ in range(degree)] + [1], gf)
    assert (a * g).gcd(b * g) == a.gcd(b) * g


@pytest.mark.parametrize("p", [2, 101, 65537, 134217689])
def test_products_over_gf_p_by_values(p):
    rng = random.Random(p)
    gf = FiniteField(p)
    a = Polynomial([rng.randrange(p) for _ in range(1000)] + [p - 1], gf)
    b = Polynomial([p - 1] * 1200, gf)
    ab = a * b
    for _ in range(5):
        t = rng.randrange(p)
        assert int(ab.eval(t)) == int(a.eval(t)) * int(b.eval(t)) % p
