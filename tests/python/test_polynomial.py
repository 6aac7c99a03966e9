import inspect
import random
from fractions import Fraction

import pytest

from zelk import FiniteField, Polynomial, PolynomialFactor

GF5, GF7 = FiniteField(5), FiniteField(7)


def coeffs(*args, **kwargs):
    return Polynomial(*args, **kwargs).coeffs()


# --- construction and printing -------------------------------------------------

@pytest.mark.parametrize("args, kwargs, expected", [
    (([],), {}, []),
    (([0, 0],), {}, []),
    (([1, 2, 0],), {}, ["1", "2"]),
    (((1, -2),), {}, ["1", "-2"]),                                  # a tuple is a sequence
    (([True, 2**63 - 1, -2**63],), {}, ["1", str(2**63 - 1), str(-2**63)]),
    (([3, 5, 10],), {"domain": GF5}, ["3"]),                        # reduced, then trimmed
    (([-1],), {"domain": GF5}, ["4"]),
    (([1, 5],), {"domain": GF5}, ["1"]),
    (([(1, 2), (2, -4)],), {"domain": "rational"}, ["1/2", "-1/2"]),
    (([4, 6],), {"domain": "Q"}, ["4", "6"]),
    (([(0, 5), (3, 1)], "rat"), {}, ["0", "3"]),
    (([1, 2], None), {}, ["1", "2"]),
    (([1, 2], "Z"), {}, ["1", "2"]),
], ids=repr)
def test_construction(args, kwargs, expected):
    assert coeffs(*args, **kwargs) == expected


@pytest.mark.parametrize("coeffs_, domain, exc, message", [
    ([2**63], None, OverflowError, r"^integer coefficients must lie in the signed 64-bit range \[-2\^63, 2\^63 - 1\]$"),
    ([(1, 2**63)], "Q", OverflowError, r"^rational coefficients must lie in the signed 64-bit range \[-2\^63, 2\^63 - 1\]$"),
    ([1.0], None, TypeError, "integer coefficients must be ints"),
    ("12", None, TypeError, "integer coefficients must be ints"),
    (5, None, TypeError, "integer coefficients must be ints"),
    ({1, 2}, None, TypeError, "integer coefficients must be ints"),
    ([(1, 0)], "rational", ValueError, "rational denominator cannot be zero"),
    ([(1, 2), (1, 0)], "Q", ValueError, "rational denominator cannot be zero"),
    ([1, (1, 2)], "Q", TypeError, r"rational coefficients must be ints or \(num, denom\) tuples"),
    ([[1, 2]], "Q", TypeError, r"rational coefficients must be ints or \(num, denom\) tuples"),
    ([(1, 2, 3)], "Q", TypeError, r"rational coefficients must be ints or \(num, denom\) tuples"),
    ([(1, 0), 1.5], "Q", TypeError, r"rational coefficients must be ints or \(num, denom\) tuples"),
    ([2**64], GF5, OverflowError, r"^finite-field coefficients must lie in the signed 64-bit range \[-2\^63, 2\^63 - 1\]$"),
    ("ab", GF5, TypeError, "finite-field coefficients must be ints"),
    ([1], "INTEGER", ValueError,
     r"""unknown domain string: "INTEGER" \(expected one of 'integer'/'int'/'Z', 'rational'/'rat'/'Q', or a FiniteField\)"""),
    ([1], 5, ValueError, r"domain must be a string \('integer'/'rational'\) or a FiniteField instance"),
    # the domain is read first
    ([1.5], 5, ValueError, r"domain must be a string \('integer'/'rational'\) or a FiniteField instance"),
    ("x", "q", ValueError, "unknown domain string"),
])
def test_construction_errors(coeffs_, domain, exc, message):
    with pytest.raises(exc, match=f"^{message}"):
        Polynomial(coeffs_, domain)


def test_binding_of_constructor_arguments():
    assert str(inspect.signature(Polynomial)) == "(coeffs, domain=None)"
    assert Polynomial(coeffs=[1], domain="Q") == Polynomial([1], "Q")
    for args, kwargs in [((), {}), (([1], "Z", 3), {}), (([1],), {"modulus": 3})]:
        with pytest.raises(TypeError):
            Polynomial(*args, **kwargs)


@pytest.mark.parametrize("p, text", [
    (Polynomial([1, 2, 1]), "Polynomial([1, 2, 1], 'integer')"),
    (Polynomial([]), "Polynomial([], 'integer')"),
    (Polynomial([(1, 2), (-1, 1)], "rational"), "Polynomial([1/2, -1], 'rational')"),
    (Polynomial([], domain=GF7), "Polynomial([], domain=FiniteField(7))"),
    (Polynomial([1, 2, 1], domain=GF5), "Polynomial([1, 2, 1], domain=FiniteField(5))"),
    (Polynomial([-3, 2**62]), f"Polynomial([-3, {2**62}], 'integer')"),
])
def test_printed_form(p, text):
    assert repr(p) == str(p) == text


@pytest.mark.parametrize("p", [Polynomial([1, -2, 0, 7]), Polynomial([4, 1], domain=GF5), Polynomial([])])
def test_printed_form_reads_back(p):
    assert eval(repr(p), {"Polynomial": Polynomial, "FiniteField": FiniteField}) == p


@pytest.mark.parametrize("p, length, degree", [
    (Polynomial([]), 0, None),
    (Polynomial([7]), 1, 0),
    (Polynomial([0, 0, 3], "Q"), 3, 2),
    (Polynomial([5, 5], domain=GF5), 0, None),
])
def test_accessors(p, length, degree):
    assert p.len() == length
    assert p.degree() == degree
    assert p.is_zero() == (length == 0)


def test_no_length_protocol_and_unhashable():
    p = Polynomial([1])
    assert p.len() == 1
    with pytest.raises(TypeError):
        len(p)
    with pytest.raises(TypeError):
        hash(p)


@pytest.mark.parametrize("p, expected", [
    (Polynomial([1, 2], domain=GF5), Polynomial([4, 3], domain=GF5)),
    (Polynomial([], domain=GF7), Polynomial([], domain=GF7)),
    (Polynomial([1, -2]), Polynomial([-1, 2])),
    (Polynomial([(1, 2), (-3, 4)], "Q"), Polynomial([(-1, 2), (3, 4)], "Q")),
])
def test_negation(p, expected):
    assert -p == expected


# --- arithmetic and comparison ---------------------------------------------------

@pytest.mark.parametrize("expr, expected", [
    (lambda: Polynomial([1, 1]) * Polynomial([1, 1]), ["1", "2", "1"]),
    (lambda: Polynomial([1, 2, 1]) * Polynomial([1, 2, 1]), ["1", "4", "6", "4", "1"]),
    (lambda: Polynomial([1, 2]) - Polynomial([1, 2]), []),
    (lambda: Polynomial([0, 1]) + Polynomial([0, -1]), []),
    (lambda: Polynomial([1, 0, 1]) + Polynomial([0, 0, -1]), ["1"]),
    (lambda: Polynomial([1]) - Polynomial([0, 0, 3]), ["1", "0", "-3"]),
    (lambda: Polynomial([4, 3], domain=GF5) + Polynomial([1, 2], domain=GF5), []),
    (lambda: Polynomial([2, 3], domain=GF5) * Polynomial([3, 2], domain=GF5), ["1", "3", "1"]),
    (lambda: Polynomial([(1, 2)], "Q") * Polynomial([(2, 3), (0, 1), (4, 1)], "Q"),
     ["1/3", "0", "2"]),
    (lambda: Polynomial([1, 2]) * Polynomial([]), []),
    (lambda: Polynomial([2**62, 2**62]) * Polynomial([2**62]), [str(2**124), str(2**124)]),
])
def test_arithmetic(expr, expected):
    assert expr().coeffs() == expected


def convolution(a, b, p=None):
    out = [0] * (len(a) + len(b) - 1)
    for i, x in enumerate(a):
        for j, y in enumerate(b):
            out[i + j] += x * y
    out = [c % p for c in out] if p else out
    while out and out[-1] == 0:
        out.pop()
    return [str(c) for c in out]


@pytest.mark.parametrize("la, lb", [(31, 40), (31, 31), (32, 32), (33, 100), (1, 64)])
@pytest.mark.parametrize("domain", [None, FiniteField(2**31 - 1), FiniteField(2**61 - 1)])
def test_product_matches_convolution_on_both_sides_of_karatsuba(la, lb, domain):
    rng = random.Random(la * 1000 + lb)
    a = [rng.randint(-2**63, 2**63 - 1) for _ in range(la)]
    b = [rng.randint(-2**63, 2**63 - 1) for _ in range(lb)]
    a[-1] = b[-1] = 1
    p = int(domain.modulus) if domain else None
    assert (Polynomial(a, domain) * Polynomial(b, domain)).coeffs() == convolution(a, b, p)


def rational_poly(c):
    return Polynomial([(v.numerator, v.denominator) for v in c], "Q")


def rational_random(rng, n, bound):
    return [Fraction(rng.randint(-bound, bound), rng.randint(1, bound)) for _ in range(n)]


def rational_result(c):
    while c and c[-1] == 0:
        c.pop()
    return [str(v) for v in c]


# Sums and products over Q run on one numerator over one denominator; the
# results, their printed form and equality with constructed polynomials stay
# those of the coefficients reduced one by one.
@pytest.mark.parametrize("a, b", [
    ([], [Fraction(1, 3)]),
    ([Fraction(3, 2), Fraction(3, 2)], [Fraction(4, 3), Fraction(2, 3)]),   # the product is x^2 + 3x + 2
    ([Fraction(1, 2), Fraction(1, 2)], [Fraction(-1, 2), Fraction(1, 2)]),  # the sum is x
    ([Fraction(1, 4), Fraction(1, 4)], [Fraction(1, 4), Fraction(1, 4)]),   # the sum has a smaller denominator
    ([Fraction(5), Fraction(-7)], [Fraction(2**62), Fraction(1, 2**62)]),
    ("small", 40), ("wide", 20),
])
def test_rational_arithmetic_matches_fractions(a, b):
    if isinstance(a, str):
        rng = random.Random(b)
        bound = 999 if a == "small" else 2**62
        a, b = rational_random(rng, b, bound), rational_random(rng, b + 7, bound)
    pa, pb = rational_poly(a), rational_poly(b)
    n = max(len(a), len(b))
    pad = lambda c: c + [Fraction(0)] * (n - len(c))
    expected = {
        "+": rational_result([x + y for x, y in zip(pad(a), pad(b))]),
        "-": rational_result([x - y for x, y in zip(pad(a), pad(b))]),
        "*": convolution(a, b),
    }
    for symbol, op in (("+", lambda x, y: x + y), ("-", lambda x, y: x - y), ("*", lambda x, y: x * y)):
        got = op(pa, pb)
        assert got.coeffs() == expected[symbol], symbol
        # Equal to the same value held coefficient by coefficient (built from
        # the coefficients where they fit the constructor, else a quotient by
        # 1), before and after either side has printed; negation and chained
        # results agree too.
        parts = [(Fraction(t).numerator, Fraction(t).denominator) for t in expected[symbol]]
        if all(abs(v) < 2**63 for pair in parts for v in pair):
            fresh = Polynomial(parts, "Q")
        else:
            fresh = op(pa, pb).div_rem(Polynomial([1], "Q"))[0]
        assert op(pa, pb) == fresh and fresh == op(pa, pb) and got == fresh
        assert op(pa, pb) != fresh + Polynomial([(1, 3)], "Q")
        assert (-op(pa, pb)).coeffs() == (-fresh).coeffs()
        assert repr(op(pa, pb)) == repr(fresh)
        assert op(pa, pb).derivative() == fresh.derivative()
        assert (op(pa, pb) - fresh).is_zero() and (op(pa, pb) - fresh).coeffs() == []


@pytest.mark.parametrize("a, b, symbol", [
    (Polynomial([1]), Polynomial([1], domain="rational"), "+"),
    (Polynomial([1], domain=GF5), Polynomial([1], domain=GF7), "*"),
    (Polynomial([1], "Q"), Polynomial([1], domain=GF7), "-"),
])
def test_operands_of_different_domains(a, b, symbol):
    op = {"+": lambda: a + b, "-": lambda: a - b, "*": lambda: a * b}[symbol]
    with pytest.raises(TypeError, match=f"^\\{symbol} requires both polynomials to share the same coefficient domain$"):
        op()
    assert a != b and not a == b


@pytest.mark.parametrize("op", [
    lambda p: p + 1, lambda p: 3 * p, lambda p: p * 3, lambda p: 1 - p, lambda p: p / p,
    lambda p: p < p, lambda p: p >= Polynomial([2]),
])
def test_foreign_operands_and_orderings_are_refused(op):
    with pytest.raises(TypeError):
        op(Polynomial([1]))


def test_equality():
    assert Polynomial([1, 2]) == Polynomial([1, 2]) and not Polynomial([1, 2]) != Polynomial([1, 2])
    assert Polynomial([1, 2]) != Polynomial([1, 3])
    assert Polynomial([1, 2]) != [1, 2] and not Polynomial([1, 2]) == [1, 2]
    assert Polynomial([1]) != Polynomial([1], "Q")
    assert Polynomial([6], domain=GF5) == Polynomial([1], domain=FiniteField(5))  # another object, same field
    assert Polynomial([1, 2], domain=GF5) != Polynomial([1, 2], domain=GF7)


# --- PolynomialFactor -------------------------------------------------------------

def test_polynomial_factor_class():
    entry = Polynomial([1, 2, 1]).factor()[0]
    assert type(entry) is PolynomialFactor
    a, b = entry.factor, entry.factor
    assert a == b and a is not b
    assert entry.multiplicity == 2 and type(entry.multiplicity) is int
    assert repr(entry).startswith("<zelk.PolynomialFactor object at ")
    assert PolynomialFactor.__doc__ == "A single (polynomial, multiplicity) factor returned by factorization."
    with pytest.raises(TypeError):
        PolynomialFactor()
    with pytest.raises(AttributeError):
        entry.multiplicity = 3
