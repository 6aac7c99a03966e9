import itertools
import math
import random

import pytest

import zelk
from zelk import MultivariatePolynomial as M, py_groebner_basis, py_hilbert_series


def series(n, monomials):
    return py_hilbert_series(py_groebner_basis([M({e: 1}, n) for e in monomials]))


def by_subsets(n, monomials):
    """N(t) by inclusion-exclusion over every subset of the generators."""
    counts = {0: 1}
    for k in range(1, len(monomials) + 1):
        for subset in itertools.combinations(monomials, k):
            d = sum(max(m[i] for m in subset) for i in range(n))
            counts[d] = counts.get(d, 0) + (-1) ** k
    num = [counts.get(d, 0) for d in range(max(counts) + 1)]
    while len(num) > 1 and num[-1] == 0:
        num.pop()
    return num


def standard_count(n, monomials, d):
    return sum(1 for e in itertools.product(range(d + 1), repeat=n)
               if sum(e) == d and not any(all(e[i] >= m[i] for i in range(n)) for m in monomials))


# n_vars, leading monomials, numerator, dimension, degree, {d: H(d)}
CASES = [
    ("x0, x1", 2, [(1, 0), (0, 1)], [1, -2, 1], 0, 1, {0: 1, 1: 0, 5: 0}),
    ("x0^2", 2, [(2, 0)], [1, 0, -1], 1, 2, {0: 1, 1: 2, 7: 2}),
    ("x0", 2, [(1, 0)], [1, -1], 1, 1, {0: 1, 3: 1}),
    # Cancelled top degrees are dropped.
    ("x0^2, x0x1, x1^2", 2, [(2, 0), (1, 1), (0, 2)], [1, 0, -3, 2], 0, 3, {0: 1, 1: 2, 2: 0}),
    ("unit", 2, [(0, 0)], [0], 0, 0, {0: 0, 4: 0}),
    ("twisted cubic leads", 4, [(0, 2, 0, 0), (0, 1, 1, 0), (0, 0, 2, 0)], [1, 0, -3, 2], 2, 3, {0: 1, 1: 4, 2: 7}),
]


@pytest.mark.parametrize("name, n, lms, num, dim, deg, values", CASES, ids=[c[0] for c in CASES])
def test_series(name, n, lms, num, dim, deg, values):
    hs = series(n, lms)
    assert (hs.numerator, hs.dimension, hs.degree) == (num, dim, deg)
    assert {d: hs.hilbert_function(d) for d in values} == values
    assert repr(hs) == f"HilbertSeries(dim={dim}, degree={deg}, numerator={num})"


def test_empty_basis():
    hs = py_hilbert_series(py_groebner_basis([]))
    assert (hs.numerator, hs.dimension, hs.degree) == ([1], 0, 1)
    assert (hs.hilbert_function(0), hs.hilbert_function(3)) == (1, 0)
    assert repr(hs) == "HilbertSeries(dim=0, degree=1, numerator=[1])"


@pytest.mark.parametrize("n", [1, 2, 3, 5])
def test_zero_ideal_is_the_whole_ring(n):
    # Zero generators in n variables: dimension n, H(d) = C(d + n - 1, n - 1).
    for gens in ([M({}, n)], [M({}, n), M({}, n)]):
        hs = py_hilbert_series(py_groebner_basis(gens))
        assert (hs.numerator, hs.dimension, hs.degree) == ([1], n, 1)
        assert [hs.hilbert_function(d) for d in range(5)] == [math.comb(d + n - 1, n - 1) for d in range(5)]


def test_more_than_63_leading_monomials():
    # <x0, x1>^63: 64 generators, out of reach of a 64-bit subset mask.
    hs = series(2, [(i, 63 - i) for i in range(64)])
    want = [0] * 65
    want[0], want[63], want[64] = 1, -64, 63
    assert hs.numerator == want
    assert (hs.dimension, hs.degree) == (0, 2016)
    assert [hs.hilbert_function(d) for d in (0, 62, 63)] == [1, 63, 0]


def test_values_are_exact():
    hs = series(2, [(2, 0)])
    assert hs.hilbert_function(10 ** 18) == 2
    # x0^3 in 40 variables: H(d) = C(d+39, 39) - C(d+36, 39), far past 64 bits.
    n = 40
    hs = series(n, [(3,) + (0,) * (n - 1)])
    from math import comb
    d = 10 ** 6
    assert hs.hilbert_function(d) == comb(d + n - 1, n - 1) - comb(d - 3 + n - 1, n - 1)
    assert hs.degree == 3 and hs.dimension == n - 1
    big = series(1, [(2 ** 40,)])
    assert (big.dimension, big.degree, big.hilbert_function(2 ** 40 - 1), big.hilbert_function(2 ** 40)) == \
        (0, 2 ** 40, 1, 0)
    with pytest.raises(OverflowError):
        big.numerator
    with pytest.raises((OverflowError, ValueError, TypeError)):
        hs.hilbert_function(-1)
    with pytest.raises(TypeError):
        hs.hilbert_function(1.5)


def test_huge_values_in_many_variables_are_exact_or_declined():
    # The zero ideal in 2^63 variables: H(d) = C(d + 2^63 - 1, d) has about 44 bits per step of d.
    n = 2 ** 63
    hs = py_hilbert_series(py_groebner_basis([M({}, n)]))
    for d in (0, 1, 17, 5000):
        assert hs.hilbert_function(d) == math.comb(d + n - 1, d)
    with pytest.raises(OverflowError, match="Hilbert function at degree 1000000 is too large to compute"):
        hs.hilbert_function(10 ** 6)


@pytest.mark.parametrize("seed", range(10))
def test_random_monomial_ideals_against_inclusion_exclusion(seed):
    rng = random.Random(seed)
    n = 2 + seed % 3
    monomials = list({tuple(rng.randint(0, 4) for _ in range(n)) for _ in range(rng.randint(1, 9))})
    monomials = [m for m in monomials if any(m)] or [(1,) + (0,) * (n - 1)]
    hs = series(n, monomials)
    assert hs.numerator == by_subsets(n, monomials)
    assert [hs.hilbert_function(d) for d in range(9)] == [standard_count(n, monomials, d) for d in range(9)]


def test_arguments_and_construction():
    with pytest.raises(TypeError, match="GroebnerBasis"):
        py_hilbert_series([M({(1,): 1}, 1)])
    with pytest.raises(TypeError):
        zelk.HilbertSeries()
