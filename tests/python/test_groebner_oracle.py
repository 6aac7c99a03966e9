# Random small systems in 2 and 3 variables against SymPy's lex Groebner
# bases: the size of the reduced basis and membership, under every
# algorithm name (every engine must give the one reduced basis).
import random

import pytest

sympy = pytest.importorskip("sympy")

from zelk import MultivariatePolynomial, py_eliminate, py_groebner_basis, py_ideal_contains  # noqa: E402

ALGORITHMS = ["auto", "f4", "f5", "buchberger", "multi_modular"]


def to_zelk(expr, xs):
    """A SymPy expression as a MultivariatePolynomial with integer
    coefficients (denominators cleared: the same ideal)."""
    p = sympy.Poly(expr, *xs, domain="QQ").clear_denoms()[1]
    return MultivariatePolynomial({m: int(c) for m, c in p.terms()}, len(xs))


def random_poly(rng, xs, terms, degree):
    out = 0
    for _ in range(terms):
        m = 1
        for x in xs:
            m *= x ** rng.randint(0, degree)
        out += rng.randint(-5, 5) * m
    return sympy.expand(out)


def systems():
    rng = random.Random(40)
    out = []
    for k in range(24):
        n = 2 + k % 2
        xs = sympy.symbols(f"x0:{n}")
        gens = [random_poly(rng, xs, rng.randint(2, 3), 2) for _ in range(rng.randint(2, 3))]
        gens = [g for g in gens if g != 0] or [xs[0] - 1]
        out.append((k, xs, gens, rng.randrange(2**32)))
    return out


def candidates(rng, xs, gens, basis):
    """(polynomial, whether SymPy calls it a member): SymPy's basis elements,
    combinations of the generators with and without a constant added, and
    random polynomials."""
    out = [(g, True) for g in basis.exprs]
    for _ in range(4):
        comb = sympy.expand(sum(random_poly(rng, xs, 2, 1) * g for g in gens))
        out.append((comb, basis.contains(comb)))
        out.append((comb + 1, basis.contains(comb + 1)))
        r = random_poly(rng, xs, 3, 2)
        out.append((r, basis.contains(r)))
    return out


@pytest.mark.parametrize("k, xs, gens, seed", systems(), ids=lambda v: str(v) if isinstance(v, int) else None)
def test_basis_size_and_membership_agree_with_sympy(k, xs, gens, seed):
    basis = sympy.groebner(gens, *xs, order="lex")
    ours = [to_zelk(g, xs) for g in gens]
    tests = candidates(random.Random(seed), xs, gens, basis)
    for name in ALGORITHMS:
        gb = py_groebner_basis(ours, algorithm=name)
        assert len(gb) == len(basis.exprs), name
        assert gb.is_groebner_basis()
        for f, member in tests:
            assert py_ideal_contains(ours, [to_zelk(f, xs)], algorithm=name) is member, (name, f)


@pytest.mark.parametrize("k, xs, gens, seed", systems()[:12], ids=lambda v: str(v) if isinstance(v, int) else None)
def test_elimination_agrees_with_sympy(k, xs, gens, seed):
    basis = sympy.groebner(gens, *xs, order="lex")
    ours = [to_zelk(g, xs) for g in gens]
    for elim in range(len(xs) + 1):
        kept = [g for g in basis.exprs if not g.has(*xs[:elim])]
        for name in ALGORITHMS:
            assert len(py_eliminate(ours, elim, algorithm=name)) == len(kept), (name, elim)
