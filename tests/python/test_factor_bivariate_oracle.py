"""The factor entry for sparse integer polynomials against SymPy: 200 random
products in two variables, factored by the C++ core through the benchmark
program bench/factor_bivariate (no Python class for these polynomials yet).
Every product must get a list (none may decline) whose product is exactly
the input and whose non-constant factors equal sympy.factor_list's as a
multiset of (factor, multiplicity) up to sign."""
import os
import random
import subprocess
import sys

import pytest

sympy = pytest.importorskip("sympy")

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench", "factor"))
from factor_cases import case_text, normal, parse_factors  # noqa: E402


def random_factor(rng, gens):
    while True:
        dx = rng.randint(1, 3)
        terms = {(dx, rng.randint(0, 1) if rng.random() < 0.2 else 0): rng.choice([-3, -2, -1, 1, 2, 3])}
        for _ in range(rng.randint(1, 4)):
            terms[(rng.randint(0, dx - 1), rng.randint(0, 3))] = rng.randint(-5, 5) or 1
        p = sympy.Poly.from_dict(terms, *gens)
        if p.total_degree() > 0 and len(p.free_symbols) == 2:
            return p


@pytest.fixture(scope="module")
def results(tmp_path_factory, bench_program):
    binary = bench_program("factor_bivariate")
    tmp = tmp_path_factory.mktemp("bfactor")
    rng = random.Random(20261224)
    gens = sympy.symbols("x y")
    polys = []
    for _ in range(200):
        p = sympy.Poly(rng.choice([1, 1, 2, -1, -6]), *gens)
        for _ in range(rng.randint(2, 4)):
            p *= random_factor(rng, gens) ** rng.choice([1, 1, 1, 2])
        polys.append(p)
    (tmp / "cases").write_text(case_text(polys))
    subprocess.run([binary, str(tmp / "cases"), str(tmp / "results"), "--once"], check=True, capture_output=True)
    got = {}
    for line in (tmp / "results").read_text().splitlines():
        name, *items = line.split()
        got[name] = parse_factors(items[: items.index("|")])
    return polys, got


def test_products_are_exact_and_factors_match_sympy(results):
    polys, got = results
    for i, p in enumerate(polys):
        fl = got[f"c{i}"]
        assert fl is not None, f"c{i} declined: {p.as_expr()}"
        prod = sympy.Poly(1, *p.gens)
        for terms, m in fl:
            prod *= sympy.Poly.from_dict(terms, *p.gens) ** m
        assert prod == p, f"c{i}: {p.as_expr()}"
        mine = sorted((normal(t), m) for t, m in fl if any(any(e) for e in t))
        expected = sorted((normal(dict(g.terms())), m) for g, m in p.factor_list()[1])
        assert mine == expected, f"c{i}: {p.as_expr()}"
