import itertools
import math
import random
from fractions import Fraction

import pytest

import zelk
from zelk import MultivariatePolynomial as M, Polynomial, py_solve_polynomial_system as solve

ALGORITHMS = ["auto", "f4", "f5", "buchberger", "mm"]


def P(n, terms):
    return M(terms, n)


def value(terms, point):
    return sum(float(c) * math.prod(x ** e for x, e in zip(point, exps)) for exps, c in terms.items())


def points(sol):
    return sorted(tuple(p.values) for p in sol.solutions())


def close(got, want, tol=1e-9):
    want = sorted(tuple(float(v) for v in w) for w in want)
    return len(got) == len(want) and all(
        all(abs(a - b) <= tol for a, b in zip(g, w)) for g, w in zip(got, want))


R2 = math.sqrt(2)

# name, n_vars, equations (term dicts), real points, vector_space_dimension
ZERO_DIM = [
    ("x0 first", 2, [{(1, 0): 1, (0, 0): -1}, {(0, 1): 1, (0, 0): -2}], [(1, 2)], 1),
    ("two roots", 1, [{(2,): 1, (0,): -2}], [(R2,), (-R2,)], 2),
    ("no real root", 1, [{(2,): 1, (0,): 1}], [], 2),
    ("grid", 2, [{(2, 0): 1, (0, 0): -1}, {(0, 3): 1, (0, 1): -1}],
     [(a, b) for a in (1, -1) for b in (0, 1, -1)], 6),
    ("no univariate x0", 2, [{(1, 0): 1, (0, 1): -1}, {(0, 2): 1, (0, 0): -2}], [(R2, R2), (-R2, -R2)], 2),
    ("fat point", 2, [{(2, 0): 1}, {(1, 1): 1}, {(0, 2): 1}], [(0, 0)], 3),
    ("double points", 2, [{(2, 0): 1, (1, 1): -2, (0, 2): 1}, {(0, 2): 1, (0, 0): -2}],
     [(R2, R2), (-R2, -R2)], 4),
    ("double points, rational", 2, [{(2, 0): 1, (1, 1): -2, (0, 2): 1}, {(0, 2): 1, (0, 0): -1}],
     [(1, 1), (-1, -1)], 4),
    ("fibre needs the quadric", 2,
     [{(2, 0): 1, (0, 1): Fraction(-1, 2), (0, 0): Fraction(-1, 2)}, {(1, 1): 1, (1, 0): -1}, {(0, 2): 1, (0, 0): -1}],
     [(0, -1), (1, 1), (-1, 1)], 3),
    ("fibre needs the line", 2, [{(0, 2): 1, (0, 0): -1}, {(1, 1): 1, (1, 0): -1}, {(3, 0): 1, (1, 0): -1}],
     [(0, 1), (1, 1), (-1, 1), (0, -1)], 4),
    ("root past 64", 1, [{(2,): 1, (0,): -5001}], [(math.sqrt(5001),), (-math.sqrt(5001),)], 2),
    ("tenth power", 1, [{(10,): 1}], [(0,)], 10),
]


@pytest.mark.parametrize("name, n, eqs, want, dim", ZERO_DIM, ids=[c[0] for c in ZERO_DIM])
def test_zero_dimensional_systems(name, n, eqs, want, dim):
    for algorithm in ALGORITHMS:
        s = solve([P(n, e) for e in eqs], n, algorithm)
        assert s.kind == "zero_dimensional"
        assert s.vector_space_dimension == dim and type(s.vector_space_dimension) is int
        assert close(points(s), want, 1e-10), points(s)
        assert all(p.multiplicity == 1 for p in s.solutions())
        assert repr(s) == f"Solution(zero_dim, {len(want)} solutions)"


@pytest.mark.parametrize("eqs, n, kind, text", [
    ([], 1, "positive_dimensional", "Solution(positive_dimensional)"),
    ([{(1, 1): 1, (0, 0): -1}], 2, "positive_dimensional", "Solution(positive_dimensional)"),
    ([{(1, 1): 1}], 2, "positive_dimensional", "Solution(positive_dimensional)"),
    ([{(1,): 1, (0,): -1}, {(1,): 1, (0,): -2}], 1, "empty", "Solution(empty)"),
    ([{(0, 0): 3}], 2, "empty", "Solution(empty)"),
])
def test_other_kinds(eqs, n, kind, text):
    s = solve([P(n, e) for e in eqs], n_vars=n)
    assert (s.kind, repr(s), s.vector_space_dimension, s.solutions()) == (kind, text, None, [])


def test_real_solution_values_and_repr():
    s = solve([P(2, {(1, 0): 1, (0, 0): -1}), P(2, {(0, 1): 2, (0, 0): 1})])
    [p] = s.solutions()
    assert p.values == [1.0, -0.5]
    assert repr(p) == "RealSolution([1.000000, -0.500000], mult=1)"
    # New lists each time: changing one leaves the point alone.
    p.values.append(7)
    assert p.values == [1.0, -0.5]
    assert s.solutions()[0] is not s.solutions()[0]
    [r] = [q for q in solve([P(1, {(2,): 1, (0,): -2})]).solutions() if q.values[0] > 0]
    assert repr(r) == "RealSolution([1.414214], mult=1)"


def test_results_cannot_be_constructed():
    for cls in (zelk.RealSolution, zelk.PolynomialSystemSolution):
        with pytest.raises(TypeError):
            cls()


def test_arguments():
    # Polynomial items are read in variable 0 of n_vars variables.
    s = solve([Polynomial([-4, 0, 1], "rational"), M({(0, 1): 1, (0, 0): -3}, 2)], n_vars=2)
    assert close(points(s), [(2, 3), (-2, 3)])
    with pytest.raises(TypeError, match="expected a list of polynomials"):
        solve(P(1, {(1,): 1}))
    with pytest.raises(TypeError, match="expected Polynomial or MultivariatePolynomial"):
        solve([1])
    with pytest.raises(ValueError, match="unknown algorithm 'fast'"):
        solve([P(1, {(1,): 1})], algorithm="fast")
    with pytest.raises(ValueError, match="same number of variables"):
        solve([P(1, {(1,): 1}), P(2, {(0, 1): 1})])


def test_dimension_is_exact_past_64_bits():
    n = 28
    s = solve([P(n, {tuple(5 if j == i else 0 for j in range(n)): 1}) for i in range(n)])
    assert s.vector_space_dimension == 5 ** 28
    assert points(s) == [(0.0,) * n]


def test_dimension_counts_standard_monomials():
    # <x0, x1, x2>^10: 220 monomials of degree below 10.
    gens = [P(3, {e: 1}) for e in itertools.product(range(11), repeat=3) if sum(e) == 10]
    assert solve(gens).vector_space_dimension == 220


def test_coefficient_overflow():
    big = 10 ** 400
    with pytest.raises(OverflowError, match="coefficient overflow while substituting a root"):
        solve([P(2, {(0, 2): 1, (0, 0): -2}), P(2, {(1, 0): 1, (0, 1): -big})])


def standard_monomial_count(leading, n):
    """Monomials divisible by no leading monomial, by direct enumeration
    (each exponent below the pure power bounding it)."""
    bound = [min(m[i] for m in leading if all(m[j] == 0 for j in range(n) if j != i)) for i in range(n)]
    return sum(1 for e in itertools.product(*(range(b) for b in bound))
               if not any(all(e[i] >= m[i] for i in range(n)) for m in leading))


@pytest.mark.parametrize("seed", range(8))
def test_random_systems_against_their_equations(seed):
    sp = pytest.importorskip("sympy")
    rng = random.Random(seed)
    n = 2 + seed % 2
    xs = sp.symbols(f"x0:{n}")
    eqs = []
    for i in range(n):
        terms = {tuple(2 if j == i else 0 for j in range(n)): rng.randint(1, 4)}
        for e in itertools.product(range(2), repeat=n):
            if sum(e) <= 1 or rng.random() < 0.3:
                terms[e] = terms.get(e, 0) + rng.randint(-5, 5)
        eqs.append({e: c for e, c in terms.items() if c})
    s = solve([P(n, e) for e in eqs])
    assert s.kind == "zero_dimensional"
    exprs = [sum(c * sp.prod([x ** k for x, k in zip(xs, e)]) for e, c in t.items()) for t in eqs]
    g = sp.groebner(exprs, *xs, order="lex")
    leading = [sp.Poly(p, *xs).monoms(order="lex")[0] for p in g.exprs]
    assert s.vector_space_dimension == standard_monomial_count(leading, n)
    for p in s.solutions():
        for t in eqs:
            assert abs(value(t, p.values)) <= 1e-9 * max(1.0, max(abs(v) for v in p.values) ** 2)
    # Every real root of the eliminant in the last variable shows up.
    [last] = [p for p in g.exprs if p.free_symbols <= {xs[-1]}]
    real = sorted(complex(r).real for r in sp.Poly(last, xs[-1]).nroots() if abs(complex(r).imag) < 1e-9)
    got = sorted({p.values[-1] for p in s.solutions()})
    got = [v for i, v in enumerate(got) if i == 0 or v - got[i - 1] > 1e-7]
    assert len(got) == len(real) and all(abs(a - b) < 1e-6 for a, b in zip(got, real))
