import pytest

import zelk
from zelk import MultivariatePolynomial as M, Polynomial, py_groebner_basis, py_ideal_contains
from zelk import py_primary_decomposition as decompose

ONE = "PrimaryComponent(primary=1 gens, prime=1 gens)"

# name, n_vars, generators (term dicts), component reprs (in order where fixed)
CASES = [
    ("two linear factors", 1, [{(2,): 1, (0,): -1}], [ONE, ONE]),
    ("one repeated factor", 1, [{(2,): 1, (1,): -2, (0,): 1}], [ONE]),
    ("no univariate x0", 2, [{(1, 0): 1, (0, 1): -1}, {(0, 2): 1, (0, 0): -2}],
     ["PrimaryComponent(primary=2 gens, prime=2 gens)"]),
    ("splits along x0", 2, [{(2, 0): 1, (0, 0): -1}, {(0, 1): 1, (0, 0): -1}],
     ["PrimaryComponent(primary=2 gens, prime=2 gens)"] * 2),
    ("twelfth roots", 2, [{(12, 0): 1, (0, 0): -1}, {(0, 1): 1, (1, 0): -1}],
     ["PrimaryComponent(primary=2 gens, prime=2 gens)"] * 6),
]


@pytest.mark.parametrize("name, n, gens, reprs", CASES, ids=[c[0] for c in CASES])
def test_components(name, n, gens, reprs):
    comps = decompose([M(g, n) for g in gens], n_vars=n)
    assert [repr(c) for c in comps] == reprs
    assert all(c.n_vars == n for c in comps)


def test_empty_and_unit():
    assert decompose([]) == []
    assert decompose([M({(1, 0): 1}, 2), M({(1, 0): 1, (0, 0): -1}, 2)]) == []


def test_polynomial_items_use_n_vars():
    comps = decompose([Polynomial([(-1, 4), (0, 1), (1, 1)], "rational"), M({(0, 1): 1}, 2)], n_vars=2)
    assert [c.n_vars for c in comps] == [2, 2]
    with pytest.raises(TypeError, match="expected a list of polynomials"):
        decompose(M({(1,): 1}, 1))


def test_cannot_be_constructed():
    with pytest.raises(TypeError):
        zelk.PrimaryComponent()
