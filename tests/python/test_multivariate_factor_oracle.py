"""Multivariate factorisation over the integers against SymPy: 100 random
products in 3 and 4 variables, and 60 with larger coefficients and degrees
(leading coefficients in x0 like 504 x1^6 x2^4, or integers), factored by the
C++ core through the benchmark program bench/multivariate_factor (no Python
class for these polynomials yet).
Every product must get a result, equal to sympy.factor_list's as a multiset of
(factor, multiplicity) up to sign; and a run with ZELK_DISABLE_SPARSE_DIO set
must give the same results."""
import os
import random
import subprocess
import sys

import pytest

sympy = pytest.importorskip("sympy")

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench", "factor"))
from factor_cases import case_text, normal, read_results  # noqa: E402


def random_factor(rng, gens):
    n = len(gens)
    while True:
        terms = {}
        top = [rng.randint(1, 2)] + [rng.randint(0, 1) for _ in range(n - 1)]
        terms[tuple(top)] = rng.choice([-3, -2, -1, 1, 2, 3])
        for _ in range(rng.randint(1, 3)):
            e = [rng.randint(0, top[0] - 1)] + [rng.randint(0, 2) for _ in range(n - 1)]
            terms[tuple(e)] = rng.randint(-5, 5) or 1
        p = sympy.Poly.from_dict(terms, *gens)
        if p.total_degree() > 0 and len(p.free_symbols) >= 2:
            return p


def random_products(count, seed):
    rng = random.Random(seed)
    out = []
    for i in range(count):
        n = 3 if i % 2 == 0 else 4
        gens = sympy.symbols(f"x0:{n}")
        p = sympy.Poly(rng.choice([1, 1, 2, -1, -3]), *gens)
        for _ in range(rng.randint(2, 3)):
            q = random_factor(rng, gens)
            p *= q ** rng.choice([1, 1, 1, 2])
        out.append((gens, p))
    return out


def wide_factor(rng, gens, integer_lc):
    # Coefficients up to 9, degree up to 3 in x0 and 2 in the others; the
    # leading coefficient in x0 a monomial times an integer, or an integer.
    n = len(gens)
    top = [rng.randint(1, 3)] + ([0] * (n - 1) if integer_lc else [rng.randint(0, 2) for _ in range(n - 1)])
    terms = {tuple(top): rng.randint(1, 9)}
    for _ in range(rng.randint(2, 5)):
        e = [rng.randint(0, top[0] - 1)] + [rng.randint(0, 2) for _ in range(n - 1)]
        terms[tuple(e)] = rng.randint(-9, 9) or 1
    terms[(0,) * n] = rng.randint(1, 9)
    return sympy.Poly.from_dict(terms, *gens)


def wide_products(count, seed):
    rng = random.Random(seed)
    out = []
    for i in range(count):
        gens = sympy.symbols(f"x0:{rng.randint(3, 4)}")
        p = sympy.Poly(1, *gens)
        for _ in range(rng.randint(2, 4)):
            p *= wide_factor(rng, gens, i % 3 == 2)
        out.append((gens, p))
    return out


def run(binary, cases, results, env=None):
    subprocess.run([binary, str(cases), str(results), "--once"], check=True, capture_output=True, env=env)
    return read_results(results)


@pytest.fixture(scope="module")
def results(tmp_path_factory, bench_program):
    binary = bench_program("multivariate_factor")
    tmp = tmp_path_factory.mktemp("mfactor")
    polys = random_products(100, 20261212) + wide_products(60, 6)
    cases = tmp / "cases"
    cases.write_text(case_text([p for _, p in polys]))
    got = run(binary, cases, tmp / "results")
    dense = run(binary, cases, tmp / "results_dense", dict(os.environ, ZELK_DISABLE_SPARSE_DIO="1"))
    return polys, got, dense


def test_answers_agree_with_sympy(results):
    polys, got, _ = results
    for i, (gens, p) in enumerate(polys):
        if got[f"c{i}"] is None:
            continue
        expected = sorted((normal(dict(g.terms())), m) for g, m in p.factor_list()[1])
        assert got[f"c{i}"] == expected, f"c{i}: {p.as_expr()}"


def test_sparse_switch_changes_nothing(results):
    _, got, dense = results
    assert dense == got


def test_every_product_gets_an_answer(results):
    polys, got, _ = results
    missing = [f"c{i}: {p.as_expr()}" for i, (_, p) in enumerate(polys) if got[f"c{i}"] is None]
    assert not missing, "\n".join(missing)
