"""Primary decomposition of ideals with infinitely many points, through the
binding: before, <x0*x1> came back as one component with primary = prime."""
import pytest

import zelk
from zelk import MultivariatePolynomial as M

decompose = getattr(zelk, "py_primary_decomposition", None)
pytestmark = pytest.mark.skipif(decompose is None, reason="py_primary_decomposition is not bound in this build")


def rep(primary, prime):
    return f"PrimaryComponent(primary={primary} gens, prime={prime} gens)"


# name, n_vars, generators (term dicts), component reprs (any order)
CASES = [
    ("two lines", 2, [{(1, 1): 1}], [rep(1, 1), rep(1, 1)]),
    ("double line and line", 2, [{(2, 1): 1}], [rep(1, 1), rep(1, 1)]),
    ("line and a point", 2, [{(2, 0): 1, (1, 0): -1}, {(1, 1): 1}], [rep(1, 1), rep(2, 2)]),
    ("double plane", 3, [{(2, 0, 0): 1, (1, 1, 0): -2, (0, 2, 0): 1}], [rep(1, 1)]),
]


@pytest.mark.parametrize("name, n, gens, reprs", CASES, ids=[c[0] for c in CASES])
def test_components(name, n, gens, reprs):
    comps = decompose([M(g, n) for g in gens], n_vars=n)
    assert sorted(repr(c) for c in comps) == sorted(reprs)
    assert all(c.n_vars == n for c in comps)


@pytest.mark.parametrize("n", [1000, 2**32])
def test_x_to_the_n_plus_y_is_its_own_prime_component(n):
    f = M({(n, 0): 1, (0, 1): 1}, 2)
    assert [repr(c) for c in decompose([f], n_vars=2)] == [rep(1, 1)]
    assert len(zelk.py_ideal_radical([f], n_vars=2)) == 1


def test_embedded_component():
    # <x0^2, x0*x1> = <x0> ∩ (a <x0, x1>-primary ideal, not unique).
    comps = decompose([M({(2, 0): 1}, 2), M({(1, 1): 1}, 2)], n_vars=2)
    assert len(comps) == 2
    assert repr(comps[0]) == rep(1, 1)
    assert repr(comps[1]).endswith("prime=2 gens)")
