"""Multivariate factorisation over the integers against python-flint's
fmpz_mpoly.factor(), through the benchmark program bench/multivariate_factor.

The products are drawn in 2 to 6 variables with leading coefficients in x0
of every kind: several terms (like (5 x1 - 2)(5 x1 + 2)), a monomial times an
integer, or an integer; with integer contents, factors free of x0 and
repeated factors. Every product must get an answer (no declines) whose
factors, raised to their multiplicities, multiply to the input divided by
its content, up to sign, and equal FLINT's as a multiset of (factor,
multiplicity) up to sign. A few hundred
products run by default, 2,000 more in the slow run (ZELK_SLOW=1)."""
import math
import random
import subprocess
import sys
import os

import pytest

flint = pytest.importorskip("flint")

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench", "factor"))
from factor_cases import normal, read_results  # noqa: E402
from term_dicts import poly_mul  # noqa: E402


def leading_part(rng, n, kind):
    """The leading coefficient in x0, as terms in x1 .. x(n-1)."""
    if kind == "integer":
        return {(0,) * (n - 1): rng.choice([1, 2, 3, 5, 6, 18])}
    if kind == "monomial":
        return {tuple(rng.randint(0, 2) for _ in range(n - 1)): rng.choice([1, 2, 3, 7])}
    terms = {}
    while len(terms) < rng.randint(2, 3):
        terms[tuple(rng.randint(0, 2) for _ in range(n - 1))] = rng.choice([-7, -5, -3, -2, -1, 1, 2, 3, 5])
    return terms


def random_factor(rng, n, kind):
    """An integer polynomial with x0 occurring; at least 2 variables (n >= 2)."""
    while True:
        d0 = rng.choice([1, 1, 2, 2, 3])
        terms = {(d0,) + e: c for e, c in leading_part(rng, n, kind).items()}
        for _ in range(rng.randint(1, 4)):
            e = (rng.randint(0, d0 - 1),) + tuple(rng.randint(0, 2) for _ in range(n - 1))
            terms[e] = terms.get(e, 0) + (rng.randint(-20, 20) or 1)
        terms = {e: c for e, c in terms.items() if c}
        if len({k for e in terms for k, x in enumerate(e) if x}) >= 2:
            return terms


def random_product(rng):
    n = rng.randint(2, 6)
    kinds = ["poly", "poly", "monomial", "integer"]
    p = {(0,) * n: rng.choice([1, 1, 1, 2, -3, 6])}
    for _ in range(rng.randint(2, 3 if n >= 5 else 4)):
        g = random_factor(rng, n, rng.choice(kinds))
        p = poly_mul(p, poly_mul(g, g) if rng.random() < 0.15 else g)
    if rng.random() < 0.15:  # a factor free of x0
        k = rng.randint(1, n - 1)
        e = tuple(1 if i == k else 0 for i in range(n))
        p = poly_mul(p, {e: rng.choice([1, 2]), (0,) * n: rng.choice([-3, -1, 1, 4])})
    return n, p


def flint_answer(n, p):
    ctx = flint.fmpz_mpoly_ctx.get(tuple(f"x{i}" for i in range(n)), "lex")
    _, ff = ctx.from_dict(p).factor()
    return sorted((normal({tuple(e): int(c) for e, c in g.to_dict().items()}), m) for g, m in ff)


def run(tmp_path, products, bench_program, timeout=None):
    cases = tmp_path / "cases"
    lines = []
    for i, (n, p) in enumerate(products):
        lines.append(f"case c{i} {n}")
        lines += [f"t {c} {' '.join(map(str, e))}" for e, c in p.items()]
    cases.write_text("\n".join(lines) + "\n")
    results = tmp_path / "results"
    subprocess.run([bench_program("multivariate_factor"), str(cases), str(results), "--once"], check=True,
                   capture_output=True, timeout=timeout)
    return read_results(results)


def multiplies_back(n, p, factors):
    """Whether the product of the factors is p over its content, up to sign."""
    prod = {(0,) * n: 1}
    for terms, m in factors:
        for _ in range(m):
            prod = poly_mul(prod, dict(terms))
    content = math.gcd(*p.values())
    return any(p == {e: s * content * c for e, c in prod.items()} for s in (1, -1))


def check(tmp_path, bench_program, count, seed):
    rng = random.Random(seed)
    products = [random_product(rng) for _ in range(count)]
    got = run(tmp_path, products, bench_program)
    declined, wrong = [], []
    for i, (n, p) in enumerate(products):
        if got[f"c{i}"] is None:
            declined.append(f"c{i} ({n} vars): {p}")
        elif not multiplies_back(n, p, got[f"c{i}"]) or got[f"c{i}"] != flint_answer(n, p):
            wrong.append(f"c{i} ({n} vars): {p}")
    assert not declined and not wrong, f"declined: {declined[:5]}\nwrong: {wrong[:5]}"


def test_issue_examples_factor(tmp_path, bench_program):
    # Leading coefficients (5 x1 - 2)(5 x1 + 2) and 5 (x1 + 3)(x1 + 1): the
    # lifts modulo 2 and the corrections beyond the error's degree.
    f1 = {(1, 1): 5, (1, 0): -2, (0, 1): 1}
    f2 = {(1, 1): 5, (1, 0): 2, (0, 2): -7, (0, 1): -19}
    g1 = {(1, 1): 1, (1, 0): 3, (0, 0): -13}
    g2 = {(1, 1): 5, (1, 0): 5, (0, 0): 4}
    products = [(2, poly_mul(f1, f2)), (2, poly_mul(g1, g2))]
    got = run(tmp_path, products, bench_program)
    for i, (n, p) in enumerate(products):
        assert got[f"c{i}"] == flint_answer(n, p)


def test_leading_coefficient_divisible_by_every_listed_lift_prime(tmp_path, bench_program):
    # P: the primes below 100 times the largest prime below 2^62, so every
    # prime the lifts try first drops the degree; they go on to other word
    # primes rather than decline. Each factor is primitive and linear in x0,
    # so irreducible: the expected lists are known (python-flint's factor()
    # cannot sort factors with coefficients this large).
    P = 4611686018427387847 * math.prod(q for q in range(2, 100) if all(q % d for d in range(2, q)))
    assert P == 10632555543861647161418115019829695308724825281486481290
    cases = [
        (2, [{(1, 0): P, (0, 1): 1}, {(1, 0): 1, (0, 1): 1, (0, 0): 1}]),
        (3, [{(1, 0, 0): P, (0, 1, 0): 1, (0, 0, 1): 1}, {(1, 0, 0): 1, (0, 1, 1): 1, (0, 0, 0): 1}]),
        (3, [{(1, 1, 0): P, (0, 0, 1): 1, (0, 0, 0): 1}, {(1, 0, 0): 1, (0, 1, 0): 1, (0, 0, 1): -1}]),
    ]
    products = [(n, poly_mul(*fs)) for n, fs in cases]
    got = run(tmp_path, products, bench_program)
    for i, (n, fs) in enumerate(cases):
        assert got[f"c{i}"] is not None, f"c{i} declined"
        assert got[f"c{i}"] == sorted((normal(g), 1) for g in fs)


def test_four_factors_integer_leading_coefficient_in_time(tmp_path, bench_program):
    # 18 x0^7 + ...: lifting over Q one variable at a time ran for minutes
    # on swelling rationals; a generous limit, not a timing assertion.
    def parse(n, text):
        out = {}
        for term in text.split(" + "):
            c, *xs = term.split("*")
            e = [0] * n
            for x in xs:
                v, _, k = x.partition("^")
                e[int(v[1:])] += int(k or 1)
            out[tuple(e)] = out.get(tuple(e), 0) + int(c)
        return out

    p = {(0,) * 5: 1}
    for text in ["3*x0 + 17*x1^2*x2^2*x4^2 + 16*x3^2",
                 "2*x0^2 + 5*x1^2*x2*x4 + -3*x1*x2*x3^2*x4 + 7*x1",
                 "3*x0^2 + 7*x0*x1^2*x2*x3 + 14*x0*x1*x2^2*x3*x4^2 + -9*x0*x2^2*x3*x4 + 15*x0*x3*x4^2 + 20*x2^2*x3*x4^2",
                 "1*x0^3 + -3*x1^2*x2"]:
        p = poly_mul(p, parse(5, text))
    got = run(tmp_path, [(5, p)], bench_program, timeout=10)
    assert got["c0"] == flint_answer(5, p)


def test_random_products_agree_with_flint(tmp_path, bench_program):
    check(tmp_path, bench_program, 300, 72)


@pytest.mark.slow
def test_many_random_products_agree_with_flint(tmp_path, bench_program):
    check(tmp_path, bench_program, 2000, 7272)
