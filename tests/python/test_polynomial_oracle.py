# Random polynomials against SymPy's Poly: gcd, division, factorisation and
# square-free decomposition over Z, Q and GF(p).
import random
from collections import Counter
from fractions import Fraction

import pytest

sympy = pytest.importorskip("sympy")

from zelk import FiniteField, Polynomial  # noqa: E402

x = sympy.Symbol("x")
PRIMES = [2, 3, 5, 7, 101, 1000003]


def zelk_poly(c, domain=None):
    if domain in ("Q", "rational"):
        c = [(q.numerator, q.denominator) for q in map(Fraction, c)]
    return Polynomial(c, domain)


def values(p):
    """Coefficients of a zelk polynomial, constant term first, as Fractions."""
    return [Fraction(s) for s in p.coeffs()]


def sympy_values(sp, mod=None):
    """Coefficients of a SymPy Poly, constant term first, as Fractions (residues in [0, p))."""
    cs = [Fraction(int(c) % mod) if mod else Fraction(str(c)) for c in sp.all_coeffs()][::-1]
    while cs and cs[-1] == 0:
        cs.pop()
    return cs


def to_sympy(c, domain, mod=None):
    if mod:
        return sympy.Poly([int(v) for v in c[::-1]] or [0], x, modulus=mod)
    return sympy.Poly([sympy.Rational(str(Fraction(v))) for v in c[::-1]] or [0], x, domain=domain)


def normalised(cs, field):
    """Monic over a field; over Z the primitive part with a positive leading coefficient."""
    if not cs:
        return ()
    if field:
        return tuple(v / cs[-1] for v in cs)
    from math import gcd
    g = 0
    for v in cs:
        g = gcd(g, int(v))
    sign = 1 if cs[-1] > 0 else -1
    return tuple(Fraction(int(v) // g * sign) for v in cs)


def random_coeffs(rng, degree, bound, mod=None):
    c = [rng.randint(-bound, bound) for _ in range(degree + 1)]
    if mod:
        return [v % mod for v in c[:-1]] + [rng.randint(1, mod - 1)]
    c[-1] = c[-1] or 1
    return c


def random_product(rng, parts, degree, bound, mod=None, max_power=3):
    """A product of random factors with powers, as a SymPy Poly."""
    dom = "ZZ"
    f = to_sympy([1], dom, mod)
    for _ in range(parts):
        g = to_sympy(random_coeffs(rng, rng.randint(1, degree), bound, mod), dom, mod)
        f = f * g ** rng.randint(1, max_power)
    return f


CASES = range(12)


@pytest.mark.parametrize("seed", CASES)
def test_gcd_over_z_and_q(seed):
    rng = random.Random(seed)
    common = random_product(rng, 2, 3, 9)
    a = common * random_product(rng, 2, 4, 9)
    b = common * random_product(rng, 2, 4, 9)
    za, zb = [int(v) for v in a.all_coeffs()[::-1]], [int(v) for v in b.all_coeffs()[::-1]]
    expected = sympy_values(a.gcd(b))
    assert normalised(values(zelk_poly(za).gcd(zelk_poly(zb))), False) == normalised(expected, False)
    assert values(zelk_poly(za, "Q").gcd(zelk_poly(zb, "Q"))) == list(normalised(expected, True))


@pytest.mark.parametrize("p", PRIMES)
def test_gcd_over_gf_p(p):
    rng = random.Random(p)
    for _ in range(4):
        common = random_product(rng, 2, 3, p, p)
        a = common * random_product(rng, 2, 4, p, p)
        b = common * random_product(rng, 1, 5, p, p)
        gf = FiniteField(p)
        za, zb = sympy_values(a, p), sympy_values(b, p)
        ours = zelk_poly([int(v) for v in za], gf).gcd(zelk_poly([int(v) for v in zb], gf))
        assert values(ours) == sympy_values(a.gcd(b), p)


@pytest.mark.parametrize("seed", CASES)
def test_div_rem_over_q(seed):
    rng = random.Random(seed)
    a = [Fraction(rng.randint(-20, 20), rng.randint(1, 9)) for _ in range(rng.randint(0, 12))]
    b = [Fraction(rng.randint(-20, 20), rng.randint(1, 9)) for _ in range(rng.randint(1, 6))]
    b[-1] = b[-1] or Fraction(3, 2)
    q, r = zelk_poly(a, "Q").div_rem(zelk_poly(b, "Q"))
    sq, sr = to_sympy(a, "QQ").div(to_sympy(b, "QQ"))
    assert (values(q), values(r)) == (sympy_values(sq), sympy_values(sr))


@pytest.mark.parametrize("p", PRIMES)
def test_div_rem_over_gf_p(p):
    rng = random.Random(p + 1)
    gf = FiniteField(p)
    for _ in range(4):
        a = random_coeffs(rng, rng.randint(0, 15), p, p)
        b = random_coeffs(rng, rng.randint(0, 7), p, p)
        if b[-1] == 0:
            b[-1] = 1
        q, r = zelk_poly(a, gf).div_rem(zelk_poly(b, gf))
        sq, sr = to_sympy(a, None, p).div(to_sympy(b, None, p))
        assert (values(q), values(r)) == (sympy_values(sq, p), sympy_values(sr, p))


# Every prime class of the word kernels, by divisors on both sides of the
# switch from row updates to Newton's inverse.
@pytest.mark.parametrize("p", [2, 3, 101, 65537, 10**9 + 7, 2**31 - 1, 2**31 + 11, 2**61 - 1, 2**63 - 25])
def test_div_rem_over_gf_p_long(p):
    rng = random.Random(p)
    gf = FiniteField(p)
    for la, lb in ((40, 40), (300, 17), (1200, 300), (2000, 1001)):
        a = random_coeffs(rng, la - 1, p, p)
        b = random_coeffs(rng, lb - 1, p, p)
        q, r = zelk_poly(a, gf).div_rem(zelk_poly(b, gf))
        sq, sr = to_sympy(a, None, p).div(to_sympy(b, None, p))
        assert (values(q), values(r)) == (sympy_values(sq, p), sympy_values(sr, p)), (la, lb)


def factor_counter(entries, field):
    return Counter((normalised(cs, field), m) for cs, m in entries)


@pytest.mark.parametrize("seed", CASES)
def test_factor_over_z(seed):
    rng = random.Random(seed)
    f = random_product(rng, 4, 4, 12) * rng.choice([1, -6, 10])
    ours = zelk_poly([int(v) for v in f.all_coeffs()[::-1]]).factor()
    _, theirs = f.factor_list()
    theirs = [(sympy_values(g), m) for g, m in theirs if g.degree() > 0]
    got = [(values(e.factor), e.multiplicity) for e in ours]
    assert all(tuple(cs) == normalised(cs, False) for cs, _ in got)  # primitive, positive
    assert factor_counter(got, False) == factor_counter(theirs, False)


@pytest.mark.parametrize("p", PRIMES)
def test_factor_over_gf_p(p):
    rng = random.Random(2 * p)
    gf = FiniteField(p)
    for _ in range(3):
        f = random_product(rng, 4, 4, p, p, max_power=p + 1 if p < 6 else 3)
        f = f * rng.randint(1, p - 1)
        cs = sympy_values(f, p)
        ours = zelk_poly([int(v) for v in cs], gf).factor()
        lc, theirs = f.factor_list()
        got = [(values(e.factor), e.multiplicity) for e in ours]
        if int(lc) % p != 1:
            assert got[0] == ([Fraction(int(lc) % p)], 1)
            got = got[1:]
        assert all(cs[-1] == 1 for cs, _ in got)
        assert Counter((tuple(cs), m) for cs, m in got) == Counter(
            (tuple(sympy_values(g, p)), m) for g, m in theirs)


@pytest.mark.parametrize("seed", CASES)
def test_square_free_over_q(seed):
    rng = random.Random(seed + 100)
    f = random_product(rng, 4, 3, 6, max_power=4) * rng.choice([1, 2, -3])
    c = [Fraction(int(v), 7) for v in f.all_coeffs()[::-1]]
    ours = zelk_poly(c, "Q").square_free_factorization()
    _, theirs = to_sympy(c, "QQ").sqf_list()
    got = [(values(e.factor), e.multiplicity) for e in ours]
    assert [m for _, m in got] == sorted(m for _, m in got)
    assert all(cs[-1] == 1 for cs, _ in got)
    assert factor_counter(got, True) == factor_counter([(sympy_values(g), m) for g, m in theirs], True)


@pytest.mark.parametrize("p", PRIMES)
def test_square_free_over_gf_p(p):
    rng = random.Random(3 * p)
    gf = FiniteField(p)
    for _ in range(3):
        f = random_product(rng, 4, 3, p, p, max_power=2 * p + 1 if p < 8 else 4)
        cs = sympy_values(f, p)
        ours = zelk_poly([int(v) for v in cs], gf).square_free_factorization()
        _, theirs = f.sqf_list()
        got = [(values(e.factor), e.multiplicity) for e in ours]
        assert [m for _, m in got] == sorted(m for _, m in got)
        assert Counter((tuple(cs), m) for cs, m in got) == Counter(
            (tuple(sympy_values(g, p)), m) for g, m in theirs)
        assert zelk_poly([int(v) for v in cs], gf).is_square_free() == (not got or max(m for _, m in got) == 1)
