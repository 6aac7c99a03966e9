# bench/poly/multivariate_gcd.py: multivariate gcd over the integers against SymPy,
# python-flint and Singular's gcd (one Singular process timing every case in
# its own loop, least of three windows, without its startup; its column is
# blank when Singular is not installed), run by hand.
#
# Sparse polynomials have no Python class yet, so our side is the C++ core:
# bench/poly/multivariate_gcd.cpp times multivariate_gcd_z on the same inputs.
#
#   .venv/bin/python bench/poly/multivariate_gcd.py [--quick] [--no-sympy]
#
# Rows: gcd(a*b, a*c) for random dense a, b, c of one total degree (4 to 8)
# in 3, 4 and 5 variables with coefficients below 2^20, and two sparse
# products with 30 terms per factor in each of 6, 7 and 8 variables; then the
# large rows (after the others, so their inputs stay as they were; SymPy
# skipped): dense in 4 and 5 variables up to 20,000 terms, and sparse with
# 150 terms per factor (about 20,000 terms) in 6, 7 and 8 variables. Prints
# seconds per call and the ratios peer/ours (above 1: we are faster), ours
# and flint's at one thread, then both at one thread per processor; asserts
# that all agree on the gcd (Singular's up to its content and sign) and
# nothing about time. --quick skips the largest SymPy rows and the large rows
# SymPy never runs; --no-sympy skips all SymPy rows.
# --before TREE also times TREE's bench/multivariate_gcd (an earlier build),
# run alternately with ours, twice each, at one thread, and prints
# before/zelk (one thread each); its gcds are timed only, not compared.
import os
import random
import subprocess
import sys
import tempfile
from itertools import product as cartesian

os.environ.setdefault("SYMPY_GROUND_TYPES", "gmpy")

import flint  # noqa: E402
import sympy  # noqa: E402
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program  # noqa: E402
from singular import parse_poly, poly_text, primitive, timed  # noqa: E402
from timing import per_call, record  # noqa: E402

rng = random.Random(20261212)
NAMES = "x0 x1 x2 x3 x4 x5 x6 x7".split()


def dense(n, deg):
    """Every monomial of total degree <= deg, coefficients in (-2^20, 2^20)."""
    return {e: rng.randrange(-(2**20) + 1, 2**20) or 1
            for e in cartesian(range(deg + 1), repeat=n) if sum(e) <= deg}


def sparse(n, n_terms, max_exp):
    out = {}
    while len(out) < n_terms:
        out[tuple(rng.randrange(max_exp + 1) for _ in range(n))] = rng.randrange(-(2**20) + 1, 2**20) or 1
    return out


def cases(quick):
    """Rows (name, n, a, b, c, when SymPy runs: "run", "not quick" or "never")."""
    out = []
    for n, degs in ((3, (4, 6, 8)), (4, (4, 6)), (5, (4,))):
        for d in degs:
            sympy_runs = "not quick" if d >= 6 and n >= 4 else "run"
            out.append((f"dense n={n} deg {d}", n, dense(n, d), dense(n, d), dense(n, d), sympy_runs))
    for n in (6, 7, 8):
        for k in range(2):
            out.append((f"sparse n={n} 30 terms #{k}", n, sparse(n, 30, 4), sparse(n, 30, 4), sparse(n, 30, 4),
                        "not quick" if n >= 7 else "run"))
    for n, d in ((4, 8), (5, 6), (5, 8)):
        out.append((f"dense n={n} deg {d}", n, dense(n, d), dense(n, d), dense(n, d), "never"))
    for n in (6, 7, 8):
        out.append((f"sparse n={n} 150 terms", n, sparse(n, 150, 6), sparse(n, 150, 6), sparse(n, 150, 6), "never"))
    return [row for row in out if row[-1] != "never"] if quick else out


def text(p):
    return " ; ".join(f"{c} " + " ".join(map(str, e)) for e, c in p.items())


def singular_gcd(rows, peers):
    """[(seconds per call, gcd terms)] of Singular's gcd on each row's f, g, or None."""
    cases = []
    for name, n, *_ in rows:
        _, f, g = peers[name]
        gens = NAMES[:n]
        setup = [f"poly f = {poly_text(gens, f.to_dict().items())};",
                 f"poly g = {poly_text(gens, g.to_dict().items())};", "poly d;"]
        cases.append((gens, "dp", setup, "d = gcd(f, g);", ["out(string(d));"]))
    done = timed(cases)
    if done is None:
        return None
    return [(t, parse_poly(printed[0], NAMES[:n])) for (_, n, *_), (t, printed) in zip(rows, done)]


def main():
    quick = "--quick" in sys.argv
    no_sympy = "--no-sympy" in sys.argv
    rows = cases(quick)
    binary = program("multivariate_gcd")
    peers = {}
    with tempfile.TemporaryDirectory() as tmp:
        cases_path, results_path = os.path.join(tmp, "cases"), os.path.join(tmp, "results")
        with open(cases_path, "w") as out:
            for name, n, a, b, c, _ in rows:
                ctx = flint.fmpz_mpoly_ctx.get(tuple(NAMES[:n]), "lex")
                fa, fb, fc = (ctx.from_dict(p) for p in (a, b, c))
                f, g = fa * fb, fa * fc
                peers[name] = (ctx, f, g)
                out.write(f"case {name.replace(' ', '_')} {n}\n")
                out.write(f"f {text(f.to_dict())}\n")
                out.write(f"g {text(g.to_dict())}\n")
        before = sys.argv[sys.argv.index("--before") + 1] if "--before" in sys.argv else None
        # (side, threads: "1", or "0" for one per processor), alternately;
        # the earlier build at one thread, as the column it is compared with.
        ours = [(binary, "1"), (binary, "0")]
        sides = ours if before is None else [(os.path.join(before, "bench", "multivariate_gcd"), "1")] + ours
        times, times_all, times_before = {}, {}, {}
        for side, threads in sides * (1 if before is None else 2):
            out_path = results_path + (".before" if side is not binary else ".one" if threads == "1" else "")
            args = [side, cases_path, out_path] + ([threads] if threads else [])
            timing = subprocess.run(args, check=True, capture_output=True, text=True)
            into = times_before if side is not binary else times if threads == "1" else times_all
            for key, t in (line.split() for line in timing.stdout.splitlines()):
                into[key] = min(float(t), into.get(key, float("inf")))
        def terms(path):
            with open(path) as res:
                return [(line.partition(" ")[0], sorted(t.strip() for t in line.partition(" ")[2].split(";"))) for line in res]
        assert terms(results_path) == terms(results_path + ".one"), "gcds differ between one thread and all"
        with open(results_path) as res:
            results = {}
            for line in res:
                key, _, body = line.partition(" ")
                results[key] = body.strip()
    singular = singular_gcd(rows, peers)
    print("zelk: C++ core (no Python class yet); flint and sympy called from Python, Singular timed by itself.")
    threads = os.cpu_count() or 1
    print(f"threads: 1, then {threads} (zelk all, flint all)")
    print(f"{'case':28} {'terms f':>8} {'zelk':>10} {'flint':>10} {'singular':>10} {'sympy':>10} {'flint/zelk':>10} "
          f"{'sing/zelk':>10} {'sympy/zelk':>10} {'zelk all':>10} {'flint all':>10} {'f/z all':>10}"
          + (f" {'before/zelk':>10}" if times_before else ""))
    for i, (name, n, a, b, c, sympy_runs) in enumerate(rows):
        ctx, f, g = peers[name]
        key = name.replace(" ", "_")
        want = f.gcd(g)
        if want.leading_coefficient() < 0:
            want = -want
        got = {}
        for term in results[key].split(";"):
            w = term.split()
            if w:
                got[tuple(int(v) for v in w[1:])] = int(w[0])
        assert ctx.from_dict(got) == want, name
        tg = None
        if singular is not None:
            tg, sing = singular[i]
            assert primitive(sing) == primitive(want.to_dict()), f"{name}: Singular's gcd differs from FLINT's"
        gens = sympy.symbols(NAMES[:n])
        sf = sympy.Poly.from_dict(f.to_dict(), gens, domain="ZZ")
        sg = sympy.Poly.from_dict(g.to_dict(), gens, domain="ZZ")
        tz = times[key]
        tf = per_call(lambda: f.gcd(g))
        flint_default, flint.ctx.threads = flint.ctx.threads, threads
        try:
            tf_all = per_call(lambda: f.gcd(g))
        finally:
            flint.ctx.threads = flint_default
        tz_all = times_all[key]
        skip = no_sympy or sympy_runs == "never" or (quick and sympy_runs == "not quick")
        ts = None if skip else per_call(lambda: sf.gcd(sg), min_time=0.05, max_calls=3)
        rs = f"{ts / tz:10.1f}" if ts else f"{'skipped':>10}"
        size = f"{len(f.to_dict())} terms"
        record(name, size, tz, "python-flint", tf)
        if ts:
            record(name, size, tz, "sympy", ts)
        if tg is not None:
            record(name, size, tz, "singular gcd", tg)
        cell = f"{ts:10.3g}" if ts else f"{'-':>10}"
        sing, sing_ratio = ("", "") if tg is None else (f"{tg:10.3g}", f"{tg / tz:10.3f}")
        was = f" {times_before[key] / tz:10.3f}" if key in times_before else ""
        print(f"{name:28} {len(f.to_dict()):8} {tz:10.3g} {tf:10.3g} {sing:>10} {cell} {tf / tz:10.3f} {sing_ratio:>10} "
              f"{rs} {tz_all:10.3g} {tf_all:10.3g} {tf_all / tz_all:10.3f}{was}", flush=True)
    print("seconds per call; peer/zelk ratios above 1: zelk is faster.")


if __name__ == "__main__":
    main()
