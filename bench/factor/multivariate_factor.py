# bench/factor/multivariate_factor.py: multivariate factorisation over the integers
# against SymPy's factor_list, python-flint's fmpz_mpoly.factor() and
# Singular's factorize (one Singular process timing every case; its column is
# blank when Singular is not installed), run by hand.
#
# These polynomials have no Python class yet, so our side is the C++ core:
# bench/factor/multivariate_factor.cpp times multivariate_factor_z (bench/built.py
# says where it is looked for). Every case is run once more with
# ZELK_DISABLE_SPARSE_DIO=1 (dense Diophantine solver only).
#
#   make bench-deps && .venv/bin/python bench/factor/multivariate_factor.py
#
# Prints seconds per call and the ratios peer/ours (above 1: we are faster);
# checks that our factors and Singular's agree with FLINT's as multisets up
# to sign, and asserts nothing about time. "none" marks a case we gave no
# answer for. Singular's times are its own rtimer's around a loop of
# factorize calls (least of three windows), without its startup.
import os
import random
import sys

os.environ.setdefault("SYMPY_GROUND_TYPES", "gmpy")

import sympy  # noqa: E402
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program, run_cases  # noqa: E402
from factor_cases import case_text, flint_factors, normal, parse_factors, singular_factorize  # noqa: E402
from timing import per_call, record  # noqa: E402

rng = random.Random(20261212)


def wang(n):
    x, y, z, t, u = sympy.symbols("x y z t u")
    polys = {
        # Wang 1978, in 3 to 5 variables (x the main variable).
        "wang 1 (3 vars)": (x**2 * y * z + x * y**2 * z + 3 * z + y) * (x * z**2 - 2 * y * z - 3) ** 2,
        "wang 2 (4 vars)": (x**3 * t + x**2 * y * z - y * z + 3) * (x * y**2 + z**2 - 3 * t + 1)
        * (x**2 * z + y * t - 2),
        "wang 3 (5 vars)": (x * y * z * t + y * u - 2) * (x**2 * t**2 + z * u + y - 5)
        * (x * u**2 + y**2 * z - t + 7),
    }
    return polys


def random_factor(gens):
    n = len(gens)
    terms = {}
    top = [rng.randint(1, 3)] + [rng.randint(0, 2) for _ in range(n - 1)]
    terms[tuple(top)] = rng.randint(1, 9)
    while len(terms) < rng.randint(3, 6):
        e = [rng.randint(0, top[0] - 1)] + [rng.randint(0, 2) for _ in range(n - 1)]
        terms[tuple(e)] = rng.randint(-9, 9) or 1
    terms[(0,) * n] = rng.randint(1, 9)
    return sympy.Poly.from_dict(terms, *gens).as_expr()


def hard_factor(r, gens, integer_lc, bits):
    """A factor like random_factor's, from its own generator r: leading
    coefficient in x0 an integer when integer_lc, coefficients of up to
    `bits` bits."""
    n = len(gens)
    big = 2 ** bits - 1
    top = [r.randint(1, 3)] + ([0] * (n - 1) if integer_lc else [r.randint(0, 2) for _ in range(n - 1)])
    terms = {tuple(top): r.randint(1, big)}
    while len(terms) < r.randint(3, 6):
        e = [r.randint(0, top[0] - 1)] + [r.randint(0, 2) for _ in range(n - 1)]
        terms[tuple(e)] = r.randint(-big, big) or 1
    terms[(0,) * n] = r.randint(1, big)
    return sympy.Poly.from_dict(terms, *gens).as_expr()


def hard_cases():
    """The hard families, after the 22 rows above and from a generator of
    their own (so those rows keep their inputs): integer leading
    coefficients in 5 variables (where lifting over Q one variable at a time
    swelled the rationals), and 40-bit coefficients."""
    r = random.Random(20261213)
    out = []
    gens = sympy.symbols("x0:5")
    for k in (3, 4):
        expr = sympy.Integer(1)
        for _ in range(k):
            expr *= hard_factor(r, gens, True, 4)
        out.append((f"integer lc, {k} factors, 5 vars", sympy.Poly(expr, *gens)))
    for n, k in ((3, 3), (4, 3), (4, 4)):
        gens = sympy.symbols(f"x0:{n}")
        expr = sympy.Integer(1)
        for _ in range(k):
            expr *= hard_factor(r, gens, False, 40)
        out.append((f"40-bit, {k} factors, {n} vars", sympy.Poly(expr, *gens)))
    return out


def cases():
    out = []
    for name, expr in wang(5).items():
        gens = sorted(expr.free_symbols, key=lambda s: "xyztu".index(s.name))
        out.append((name, sympy.Poly(expr, *gens)))
    for n in (3, 4, 5, 6):
        gens = sympy.symbols(f"x0:{n}")
        for k in (2, 3, 4):
            expr = sympy.Integer(1)
            for _ in range(k):
                expr *= random_factor(gens)
            out.append((f"random {k} factors, {n} vars", sympy.Poly(expr, *gens)))
    for n in (4, 5, 6):
        gens = sympy.symbols(f"x0:{n}")
        det = sympy.Integer(1)
        for i in range(n):
            for j in range(i + 1, n):
                det *= gens[j] - gens[i]
        out.append((f"Vandermonde {n}", sympy.Poly(det, *gens)))
    for n in (3, 4, 5, 6):
        gens = sympy.symbols(f"x0:{n}")
        while True:
            p = sympy.Poly(random_factor(gens) * random_factor(gens) + 1, *gens)
            if len(sympy.factor_list(p)[1]) == 1:
                break
        out.append((f"irreducible, {n} vars", p))
    return out + hard_cases()


def ours(binary, all_cases, env=None, flags=()):
    printed, results = run_cases(binary, case_text([p for _, p in all_cases]), env=env, flags=flags)
    return {k: float(t) for k, t in printed}, {w[0]: w[1:] for w in results}


def parse(items):
    fl = parse_factors(items)
    return None if fl is None else sorted((normal(t), m) for t, m in fl)


def main():
    all_cases = cases()
    binary = program("multivariate_factor")
    times, got = ours(binary, all_cases)
    dense_times, dense_got = ours(binary, all_cases, dict(os.environ, ZELK_DISABLE_SPARSE_DIO="1"))
    singular = singular_factorize([p for _, p in all_cases])
    print("zelk: C++ core (no Python class yet); peers through one Python call each.")
    print(f"{'case':32} {'zelk':>9} {'dense':>9} {'flint':>9} {'singular':>9} {'sympy':>9} {'flint/zelk':>10} "
          f"{'sing/zelk':>10} {'sympy/zelk':>10}")
    for i, (name, p) in enumerate(all_cases):
        key = f"c{i}"
        fp, expected = flint_factors(p)
        mine = parse(got[key])
        assert mine is None or mine == expected, name
        assert parse(dense_got[key]) == mine, name
        tf = per_call(lambda: fp.factor(), min_time=0.1)
        ts = per_call(lambda: p.factor_list(), min_time=0.1, max_calls=3)
        tz = times[key]
        mark = "" if mine is not None else " none"
        tg = None
        if singular is not None:
            tg, sing_factors = singular[i]
            assert sing_factors == expected, f"{name}: Singular's factors differ from FLINT's"
        sing, sing_ratio = ("", "") if tg is None else (f"{tg:9.3g}", f"{tg / tz:10.3f}")
        if mine is not None:  # a declined case did different work
            for peer, t in (("python-flint", tf), ("singular factorize", tg), ("sympy", ts)):
                if t is not None:
                    record(name, "", tz, peer, t)
        print(f"{name + mark:32} {tz:9.3g} {dense_times[key]:9.3g} {tf:9.3g} {sing:>9} {ts:9.3g} {tf / tz:10.3f} "
              f"{sing_ratio:>10} {ts / tz:10.1f}", flush=True)
    print("seconds per call; peer/zelk ratios above 1: zelk is faster.")


if __name__ == "__main__":
    main()
