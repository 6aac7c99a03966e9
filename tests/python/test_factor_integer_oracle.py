"""Integer factorisation against SymPy: 200 random products with repeated
factors, factored by the C++ core through the benchmark program
bench/factor_integer (there is no Python class for polynomials yet), compared
as multisets of (factor, multiplicity) with sympy.factor_list."""
import os
import random
import subprocess

import pytest

sympy = pytest.importorskip("sympy")


def random_products(count, seed):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        c = [rng.choice([-3, -1, 1, 2, 5])]
        for _ in range(rng.randint(1, 4)):
            part = [rng.randint(-20, 20) for _ in range(rng.randint(1, 6))] + [rng.randint(1, 4)]
            for _ in range(rng.choice([1, 1, 1, 2, 3])):
                c = [sum(c[i] * part[k - i] for i in range(len(c)) if 0 <= k - i < len(part))
                     for k in range(len(c) + len(part) - 1)]
        out.append(c)
    return out


def test_factors_agree_with_sympy(tmp_path, bench_program):
    binary = bench_program("factor_integer")
    polys = random_products(200, 20261212)
    cases = tmp_path / "cases"
    results = tmp_path / "results"
    cases.write_text("".join(f"case c{i}\na {' '.join(map(str, c))}\n" for i, c in enumerate(polys)))
    # The program is a plain build: no sanitizer runtime preloaded into it.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    subprocess.run([binary, str(cases), str(results), "--once"], check=True, capture_output=True, env=env)
    got = {}
    for line in results.read_text().splitlines():
        name, *items = line.split()
        got[name] = sorted((tuple(int(v) for v in c.split(",")), int(m))
                           for m, c in (item.split(":") for item in items))
    x = sympy.Symbol("x")
    for i, c in enumerate(polys):
        _, factors = sympy.factor_list(sympy.Poly(list(reversed(c)), x))
        expected = []
        for g, m in factors:
            coeffs = [int(v) for v in reversed(g.all_coeffs())]
            if coeffs[-1] < 0:
                coeffs = [-v for v in coeffs]
            expected.append((tuple(coeffs), m))
        assert got[f"c{i}"] == sorted(expected), c
