# bench/poly/rational_functions.py: sums of rational functions against SymPy's
# field() elements and python-flint, and rational reconstruction against the
# same loop written in Python on Python ints, run by hand.
#
# Our side is the C++ core: the program bench/poly/rational_functions.cpp (built by
# `make build` or `make test`; see bench/built.py) times each case in C++.
#
#   make bench-deps && .venv/bin/python bench/poly/rational_functions.py [--quick]
#
# --quick (what `make bench` runs): the harmonic sum to 50 terms, not 200.
#
# Sums: 1/(x + i) for i = 1 .. 200, one addition at a time, and 30 random
# bivariate fractions of degree at most 3. SymPy's field() cancels every gcd;
# in one variable python-flint is a pair of fmpq_poly cancelled by their gcd at
# each step (in Python), in two a pair of fmpq_mpoly not cancelled at all, as
# ours (which takes no gcd in several variables, so its sum swells: the sizes
# are printed). The results are compared by value. Sums are timed by CPU
# time on every side (the machine is shared), reconstruction by wall time.
# Reconstruction: 1000 residues modulo a 100-digit and a 1000-digit modulus,
# half of them small fractions (which reconstruct), half uniform (which do
# not); both sides run all of them until 0.2 s have passed, and the time is
# printed per 10^5 residues. Two Python loops: the same sequence with the same
# early stop as ours (the first remainder within the bound decides), and the
# loop as the definition reads, which runs on to remainder 0 on a failure.
# Prints the ratios python/zelk (above 1: we are faster); asserts that both
# agree on every answer and nothing about time.
import os

# SymPy on its own implementation (gmpy2 integers), not on python-flint,
# which it would otherwise pick up for ZZ and QQ and so time FLINT twice.
os.environ.setdefault("SYMPY_GROUND_TYPES", "gmpy")

import random
import subprocess
import sys
import tempfile
from fractions import Fraction
from math import gcd, isqrt

import flint  # noqa: E402
import sympy  # noqa: E402
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from timing import least_cpu, per_call, record

rng = random.Random(20261212)


def py_reconstruct(a, m):
    if m == 0:
        return None
    a %= m
    if a == 0:
        return Fraction(0)
    n = isqrt(m // 2)
    r0, r1, t0, t1 = m, a, 0, 1
    while True:
        if r1 <= n:
            if abs(t1) > n or t1 == 0 or (a * t1 - r1) % m:
                return None
            return Fraction(r1, t1)
        q, r = divmod(r0, r1)
        r0, r1, t0, t1 = r1, r, t1, t0 - q * t1
        if r1 == 0:
            return None


def py_reconstruct_literal(a, m):
    """The loop as the definition reads it: no early stop once the remainder
    is within the bound while the cofactor is not; it runs on to remainder 0."""
    if m == 0:
        return None
    a %= m
    if a == 0:
        return Fraction(0)
    n = isqrt(m // 2)
    r0, r1, t0, t1 = m, a, 0, 1
    while True:
        if abs(r1) <= n and abs(t1) <= n:
            if t1 == 0 or (a * t1 - r1) % m:
                return None
            return Fraction(r1, t1)
        q, r = divmod(r0, r1)
        r0, r1, t0, t1 = r1, r, t1, t0 - q * t1
        if r1 == 0:
            return None


def residues(m, count):
    bits = isqrt(m // 2).bit_length()
    out = []
    while len(out) < count // 2:
        num = rng.getrandbits(rng.randrange(1, bits)) * rng.choice((1, -1))
        den = rng.getrandbits(rng.randrange(1, bits)) | 1
        if gcd(den, m) == 1:
            out.append(num * pow(den, -1, m) % m)
    out += [rng.randrange(m) for _ in range(count - len(out))]
    return out


def reconstruction_cases():
    cases = []
    for digits in (100, 1000):
        m = rng.randrange(10 ** (digits - 1), 10**digits) | 1
        cases.append((f"rr_{digits}_digits", m, residues(m, 1000)))
    return cases


HARMONIC_N = 50 if "--quick" in sys.argv else 200


def random_fraction(n_vars, degree, terms):
    def poly():
        out = {}
        while not out:
            for _ in range(terms):
                e = [0] * n_vars
                for _ in range(rng.randrange(degree + 1)):
                    e[rng.randrange(n_vars)] += 1
                out[tuple(e)] = out.get(tuple(e), 0) + rng.randrange(-9, 10)
            out = {e: c for e, c in out.items() if c}
        return out
    return poly(), poly()


def term_text(p):
    return " ".join(f"{','.join(map(str, e))}:{c}" for e, c in p.items())


def ours(binary, sum_cases, rr_cases):
    with tempfile.TemporaryDirectory() as tmp:
        cases_path, results_path = os.path.join(tmp, "cases"), os.path.join(tmp, "results")
        with open(cases_path, "w") as f:
            f.write(f"usum harmonic_{HARMONIC_N} {HARMONIC_N}\n")
            for name, n_vars, fractions in sum_cases:
                f.write(f"sum {name} {n_vars}\n")
                f.writelines(f"f {term_text(n)} / {term_text(d)}\n" for n, d in fractions)
            for name, m, rs in rr_cases:
                f.write(f"rr {name}\nm {m}\n")
                f.writelines(f"a {a}\n" for a in rs)
        timing = subprocess.run([binary, cases_path, results_path], check=True, capture_output=True, text=True)
        times = {k: float(t) for k, t in (line.split() for line in timing.stdout.splitlines())}
        with open(results_path) as f:
            results = {w[0]: w[1:] for w in (line.split() for line in f)}
    return times, results


def parse_sum(words):
    """Our printed sum as (numerator, denominator) dicts {exponents: Fraction}."""
    cut = words.index("/")
    read = lambda ws: {tuple(map(int, w.split(":")[0].split(","))): Fraction(w.split(":")[1]) for w in ws}
    return read(words[:cut]), read(words[cut + 1:])


def value(p, point):
    total = Fraction(0)
    for e, c in p.items():
        term = Fraction(c)
        for v, k in zip(point, e):
            term *= v**k
        total += term
    return total


def flint_harmonic(n):
    x = flint.fmpq_poly([0, 1])
    num, den = flint.fmpq_poly([0]), flint.fmpq_poly([1])
    for i in range(1, n + 1):
        d = x + i
        num, den = num * d + den, den * d
        g = num.gcd(den)
        num, den = num / g, den / g
        lc = den.coeffs()[-1]
        num, den = num / lc, den / lc
    return num, den


def sum_rows(times, results, sum_cases):
    print(f"{'sum of fractions':32} {'zelk':>10} {'sympy':>10} {'flint':>10} {'sympy/zelk':>11} {'flint/zelk':>11}"
          f"   (s per sum)")
    # 1/(x + i)
    name = f"harmonic_{HARMONIC_N}"
    K, x = sympy.field("x", sympy.QQ)
    sym_terms = [1 / (x + i) for i in range(1, HARMONIC_N + 1)]
    sym = lambda: sum(sym_terms, K.zero)
    num, den = parse_sum(results[name])
    point = Fraction(3, 7)
    assert value(num, (point,)) / value(den, (point,)) == sum(1 / (point + i) for i in range(1, HARMONIC_N + 1)), name
    s = sym()
    assert s.numer.degree() == len(num) - 1 and s.denom.degree() == len(den) - 1, name
    fn, fd = flint_harmonic(HARMONIC_N)
    assert [str(c) for c in fd.coeffs()] == [str(den.get((i,), 0)) for i in range(len(den))], name
    assert [str(c) for c in fn.coeffs()] == [str(num.get((i,), 0)) for i in range(len(num))], name
    tz, ts, tf = times[name], least_cpu(sym), least_cpu(lambda: flint_harmonic(HARMONIC_N))
    record(name, "", tz, "python-flint", tf)
    print(f"{name:32} {tz:10.3g} {ts:10.3g} {tf:10.3g} {ts / tz:11.1f} {tf / tz:11.2f}", flush=True)
    for name, n_vars, fractions in sum_cases:
        gens = "x,y,z,w"[: 2 * n_vars - 1]
        K, *xs = sympy.field(gens, sympy.QQ)
        def build(p):
            out = K.zero
            for e, c in p.items():
                t = K(c)
                for v, k in zip(xs, e):
                    t *= v**k
                out += t
            return out
        sym_terms = [build(n) / build(d) for n, d in fractions]
        sym = lambda: sum(sym_terms, K.zero)
        ctx = flint.fmpq_mpoly_ctx.get(("x", n_vars), "lex")
        fl = [(ctx.from_dict(n), ctx.from_dict(d)) for n, d in fractions]
        def flint_sum():
            num, den = ctx.from_dict({}), ctx.from_dict({(0,) * n_vars: 1})
            for n, d in fl:
                num, den = num * d + n * den, den * d
            return num, den
        num, den = parse_sum(results[name])
        point = (Fraction(3, 7), Fraction(5, 11), Fraction(2, 13))[:n_vars]
        want = sum(value(n, point) / value(d, point) for n, d in fractions)
        assert value(num, point) / value(den, point) == want, name
        s = sym()
        tz, ts, tf = times[name], least_cpu(sym), least_cpu(flint_sum)
        record(name, "", tz, "python-flint", tf)
        print(f"{name:32} {tz:10.3g} {ts:10.3g} {tf:10.3g} {ts / tz:11.1f} {tf / tz:11.2f}", flush=True)
        bits = lambda cs: max(max(abs(Fraction(c).numerator).bit_length(), Fraction(c).denominator.bit_length()) for c in cs)
        print(f"  size of the sum (terms of num / den, largest coefficient part in bits): "
              f"zelk {len(num)} / {len(den)}, {bits(list(num.values()) + list(den.values()))} bits; "
              f"sympy {len(s.numer.terms())} / {len(s.denom.terms())}, "
              f"{bits([Fraction(int(c.numerator), int(c.denominator)) for _, c in s.numer.terms() + s.denom.terms()])} bits")


def main():
    binary = program("rational_functions")
    # the second set draws its denominators from four, so a gcd would cancel
    pool = [random_fraction(2, 3, 4)[1] for _ in range(4)]
    shared = [(random_fraction(2, 3, 4)[0], rng.choice(pool)) for _ in range(30)]
    sum_cases = [("bivariate_30", 2, [random_fraction(2, 3, 4) for _ in range(30)]),
                 ("bivariate_30_shared_dens", 2, shared)]
    rr_cases = reconstruction_cases()
    times, results = ours(binary, sum_cases, rr_cases)
    sum_rows(times, results, sum_cases)
    print(f"{'rational reconstruction':32} {'zelk':>10} {'python':>10} {'literal':>10} {'python/zelk':>12}"
          f" {'literal/zelk':>12}   (s per 10^5 residues)")
    for name, m, rs in rr_cases:
        want = [py_reconstruct(a, m) for a in rs]
        got = [None if g == "none" else Fraction(g) for g in results[name]]
        assert got == want == [py_reconstruct_literal(a, m) for a in rs], name
        assert sum(w is not None for w in want) >= len(rs) // 2, name
        tz = times[name] * 1e5
        tp = per_call(lambda: [py_reconstruct(a, m) for a in rs]) / len(rs) * 1e5
        tl = per_call(lambda: [py_reconstruct_literal(a, m) for a in rs]) / len(rs) * 1e5
        print(f"{name:32} {tz:10.3g} {tp:10.3g} {tl:10.3g} {tp / tz:12.1f} {tl / tz:12.1f}", flush=True)
    print("python: the loop with the early stop ours makes; literal: the loop run on to remainder 0.")


if __name__ == "__main__":
    main()
