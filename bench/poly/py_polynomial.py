# bench/poly/py_polynomial.py: zelk.Polynomial against SymPy's Poly, python-flint's
# fmpz_poly / nmod_poly and PARI/GP, run by hand.
#
#   .venv/bin/python bench/poly/py_polynomial.py [--quick]
#
# Every row times one Python call on each side (the call overhead counts for
# both), prints seconds per call and the ratios peer/zelk (above 1: zelk is
# faster), and asserts that the answers agree; nothing about time. GP runs in
# its own process and times itself, so its column has no Python overhead.
# A peer's call over a second is timed once. --quick skips SymPy's
# factorisations that take seconds per call (S_5, the product of ten
# degree-10 factors and the degree-300 polynomial over GF(1000003)) and
# times one input pair per row over Q, not three.
# --rational-rows runs only the products, sums and divisions over Q against
# python-flint's fmpq_poly (three inputs per row; see rational_rows).
# --gf-division runs only div_rem over GF(p) against nmod_poly's divmod
# (see gf_division_rows).
import os
import random
import shutil
import subprocess
import sys

# SymPy on its own arithmetic (gmpy2), not on python-flint, which it would
# otherwise pick up and so time FLINT twice.
os.environ.setdefault("SYMPY_GROUND_TYPES", "gmpy")

import flint  # noqa: E402
import sympy  # noqa: E402
import zelk  # noqa: E402

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import least_cpu, per_call, per_call_or_once, record  # noqa: E402

x = sympy.Symbol("x")
rng = random.Random(20261212)
GP = shutil.which("gp")


def gp_seconds(setup, expr, reps):
    """Seconds per evaluation of expr in GP after setup, by GP's wall clock
    (the one perf_counter reads on our side)."""
    if GP is None:
        return None
    script = f"{setup};\nt0=getwalltime();for(i=1,{reps},{expr});print((getwalltime()-t0)/{reps}.);\nquit\n"
    out = subprocess.run([GP, "-q", "-f", "--default", "parisizemax=2000000000"], input=script,
                         capture_output=True, text=True, timeout=600)
    return float(out.stdout.strip().splitlines()[-1]) / 1000


def gp_poly(c, p=None):
    body = "Pol([" + ",".join(str(v) for v in reversed(c)) + "])"
    return f"Mod(1,{p})*{body}" if p else body


def sym(c, p=None):
    return sympy.Poly(list(reversed(c)), x, modulus=p) if p else sympy.Poly(list(reversed(c)), x, domain="ZZ")


def fl(c, p=None):
    return flint.nmod_poly(c, p) if p else flint.fmpz_poly(c)


def row(name, ours, peers, check=None):
    tz = per_call(ours, max_calls=1000)
    cells = [f"{name:34} zelk {tz * 1e3:9.3f} ms"]
    for peer, f in peers:
        if f is None:
            cells.append(f"{peer} {'-':>9}   {'':7}")
            continue
        # GP times itself in its own process.
        t = f() if peer == "gp" else per_call_or_once(f, max_calls=1000)
        if t is None:
            cells.append(f"{peer} {'n/a':>9}   {'':7}")
            continue
        record(name, "", tz, peer, t)
        cells.append(f"{peer} {t * 1e3:9.3f} ms x{t / tz:7.1f}")
    print("  ".join(cells), flush=True)


def multiplication_rows():
    for name, la, lb, p in [
        ("mul deg 1000, 64-bit, Z", 1001, 1001, None),
        ("mul deg 1000, GF(2^31 - 1)", 1001, 1001, 2**31 - 1),
        ("mul 31 x 31, 64-bit, Z", 31, 31, None),
        ("mul 32 x 32, 64-bit, Z", 32, 32, None),
    ]:
        top = p - 1 if p else 2**63 - 1
        a = [rng.randint(-top if not p else 0, top) for _ in range(la)]
        b = [rng.randint(-top if not p else 0, top) for _ in range(lb)]
        dom = zelk.FiniteField(p) if p else None
        za, zb = zelk.Polynomial(a, dom), zelk.Polynomial(b, dom)
        sa, sb = sym(a, p), sym(b, p)
        fa, fb = fl(a, p), fl(b, p)
        assert [int(v) for v in (za * zb).coeffs()] == [int(v) % p if p else int(v) for v in (fa * fb).coeffs()]
        setup = f"a={gp_poly(a, p)};b={gp_poly(b, p)}"
        row(name, lambda: za * zb, [("sympy", lambda: sa * sb), ("flint", lambda: fa * fb),
                                     ("gp", lambda: gp_seconds(setup, "a*b", 2000))])


def gcd_row():
    def rand(d):
        return [rng.randint(-2**20, 2**20) for _ in range(d)] + [rng.randint(1, 2**20)]

    g = fl(rand(100))
    a, b = [int(v) for v in (g * fl(rand(100))).coeffs()], [int(v) for v in (g * fl(rand(100))).coeffs()]
    za, zb = zelk.Polynomial(a), zelk.Polynomial(b)
    sa, sb = sym(a), sym(b)
    fa, fb = fl(a), fl(b)
    assert za.gcd(zb).degree() == 100 == fa.gcd(fb).degree() == sa.gcd(sb).degree()
    setup = f"a={gp_poly(a)};b={gp_poly(b)}"
    row("gcd deg 200, common deg 100, Z", lambda: za.gcd(zb),
        [("sympy", lambda: sa.gcd(sb)), ("flint", lambda: fa.gcd(fb)), ("gp", lambda: gp_seconds(setup, "gcd(a,b)", 50))])


def count_factors(entries):
    return sorted((e.factor.degree(), e.multiplicity) for e in entries if e.factor.degree() > 0)


def factor_rows(quick):
    s5 = [int(c) for c in reversed(sympy.Poly(sympy.swinnerton_dyer_poly(5, x), x).all_coeffs())]
    product = fl([1])
    for _ in range(10):  # small enough that the product fits the constructor's 64 bits
        product *= fl([rng.randint(-20, 20) for _ in range(10)] + [rng.randint(1, 20)])
    ten = [int(v) for v in product.coeffs()]
    assert max(map(abs, ten)) < 2**63
    cases = [("factor S_5 (deg 32), Z", s5, None, quick), ("factor 10 x deg 10, Z", ten, None, quick)]
    for p in (5, 1000003):
        c = [rng.randrange(p) for _ in range(300)] + [1]
        cases.append((f"factor deg 300, GF({p})", c, p, quick and p > 5))
    for name, c, p, skip_sympy in cases:
        z = zelk.Polynomial(c, zelk.FiniteField(p) if p else None)
        s, f = sym(c, p), fl(c, p)
        ours = count_factors(z.factor())
        theirs = sorted((g.degree(), m) for g, m in f.factor()[1])
        assert ours == theirs, name
        if not skip_sympy:
            assert ours == sorted((g.degree(), m) for g, m in s.factor_list()[1]), name
        setup = f"a={gp_poly(c, p)}"
        row(name, lambda: z.factor(),
            [("sympy", None if skip_sympy else (lambda: s.factor_list())), ("flint", lambda: f.factor()),
             ("gp", lambda: gp_seconds(setup, "factor(a)", 3))])


def division_pair(shape, n, bound):
    """Dividend of degree 2n and divisor of degree n over Q, ours and
    fmpq_poly's (see rational_rows)."""
    frac = lambda k: [(rng.randint(-bound, bound), rng.randint(1, bound)) for _ in range(k)]
    ints = lambda k: [(rng.randint(-2**10, 2**10) or 1, 1) for _ in range(k)]
    b = {"fractions": frac, "exact": frac, "integer": ints, "monic": lambda k: ints(k - 1) + [(1, 1)]}[shape](n + 1)
    zb, fb = zelk.Polynomial(b, "Q"), flint.fmpq_poly([flint.fmpq(p, q) for p, q in b])
    if shape == "exact":
        c = frac(n + 1)
        za, fa = zb * zelk.Polynomial(c, "Q"), fb * flint.fmpq_poly([flint.fmpq(p, q) for p, q in c])
    else:
        a = frac(2 * n + 1)
        za, fa = zelk.Polynomial(a, "Q"), flint.fmpq_poly([flint.fmpq(p, q) for p, q in a])
    return za, zb, fa, fb


def rational_rows(inputs=3):
    """Products over Q at degrees 100 to 10000 with small fractions (terms
    n/d, |n|, d <= 999) and 62-bit ones (the constructor takes 64-bit
    parts), and sums at degree 1000: per row `inputs` input pairs, each side
    the least of three windows on one Python call, built once before timing
    (as each side holds them: fmpq_poly and our numerator/denominator form
    after the first operation), and the divisions of division_pair. Prints the sums over the inputs, their ratio
    flint/zelk and the range of the per-input ratios. Degree 10000 with
    62-bit fractions is left out: its numerators clear to some 600000 bits."""
    print(f"{'row':38} {'zelk':>10} {'flint':>10} {'flint/zelk':>10} {'per input':>12}")
    rows = [(f"{op} deg {deg}, {label} fractions, Q", op, deg, bound)
            for op, deg in (("mul", 100), ("mul", 1000), ("mul", 10000), ("add", 1000))
            for label, bound in (("small", 999), ("62-bit", 2**62))
            if not (deg == 10000 and bound > 999)]
    # Division with remainder of degree 2n by degree n: random small
    # fractions by the same, exact quotients (the dividend a product of two
    # such), and random small fractions by an integer divisor (10-bit
    # coefficients) or a monic one.
    rows += [(f"div deg {2 * n}/{n}, {shape}, Q", "div " + shape, n, 999)
             for n, shapes in ((50, ("fractions", "exact", "integer", "monic")),
                               (200, ("fractions", "exact", "integer", "monic")),
                               (1000, ("exact", "integer", "monic")))
             for shape in shapes]
    for name, op, deg, bound in rows:
        tz_sum = tf_sum = 0.0
        ratios = []
        for _ in range(inputs):
            if op.startswith("div"):
                za, zb, fa, fb = division_pair(op.split()[1], deg, bound)
                ours, theirs = (lambda: za.div_rem(zb)), (lambda: divmod(fa, fb))
                assert [p.coeffs() for p in ours()] == [[str(c) for c in p.coeffs()] for p in theirs()], name
                tz, tf = per_call(ours, max_calls=1000), per_call(theirs, max_calls=1000)
                tz_sum, tf_sum = tz_sum + tz, tf_sum + tf
                ratios.append(tf / tz)
                continue
            pairs = [[(rng.randint(-bound, bound), rng.randint(1, bound)) for _ in range(deg + 1)] for _ in range(2)]
            za, zb = (zelk.Polynomial(c, "Q") for c in pairs)
            fa, fb = (flint.fmpq_poly([flint.fmpq(n, d) for n, d in c]) for c in pairs)
            ours = (lambda: za * zb) if op == "mul" else (lambda: za + zb)
            theirs = (lambda: fa * fb) if op == "mul" else (lambda: fa + fb)
            assert ours().coeffs() == [str(c) for c in theirs().coeffs()], name
            tz, tf = per_call(ours, max_calls=1000), per_call(theirs, max_calls=1000)
            tz_sum, tf_sum = tz_sum + tz, tf_sum + tf
            ratios.append(tf / tz)
        record(name, "", tz_sum / inputs, "python-flint", tf_sum / inputs)
        print(f"{name:38} {tz_sum:10.3g} {tf_sum:10.3g} {tf_sum / tz_sum:10.3f} {min(ratios):5.2f}-{max(ratios):.2f}",
              flush=True)
    print(f"seconds for {inputs} input{'s' if inputs > 1 else ''} (least of three windows each); "
          "flint/zelk above 1: zelk is faster.")


def gf_division_rows(inputs=3):
    """div_rem of degree 2n by degree n over the sweep's primes against
    python-flint's divmod on nmod_poly: `inputs` pairs a cell, each side the
    least CPU time of three windows, answers compared; prints the sums over
    the inputs, their ratio flint/zelk, and the worst and median cell."""
    print(f"{'row':38} {'zelk':>10} {'flint':>10} {'flint/zelk':>10}")
    ratios = []
    for p in (2, 3, 101, 65537, 10**9 + 7, 2**31 - 1, 2**61 - 1):
        gf = zelk.FiniteField(p)
        for n in (10, 50, 200, 1000, 5000):
            tz = tf = 0.0
            for _ in range(inputs):
                a = [rng.randrange(p) for _ in range(2 * n + 1)]
                b = [rng.randrange(p) for _ in range(n)] + [rng.randrange(1, p)]
                za, zb = zelk.Polynomial(a, gf), zelk.Polynomial(b, gf)
                fa, fb = flint.nmod_poly(a, p), flint.nmod_poly(b, p)
                assert [[int(c) for c in v.coeffs()] for v in za.div_rem(zb)] == \
                    [[int(c) for c in v.coeffs()] for v in divmod(fa, fb)]
                tz += least_cpu(lambda: za.div_rem(zb))
                tf += least_cpu(lambda: divmod(fa, fb))
            name = f"div_rem deg {2 * n}/{n}, GF({p})"
            record(name, "", tz / inputs, "python-flint", tf / inputs)
            ratios.append((tf / tz, name))
            print(f"{name:38} {tz:10.3g} {tf:10.3g} {tf / tz:10.3f}", flush=True)
    ratios.sort()
    print(f"worst cell {ratios[0][1]} x{ratios[0][0]:.2f}, median x{ratios[len(ratios) // 2][0]:.2f}")


def main():
    if "--rational-rows" in sys.argv:
        rational_rows()
        return
    if "--gf-division" in sys.argv:
        gf_division_rows()
        return
    quick = "--quick" in sys.argv
    print("seconds per call; xN = peer time / zelk time (above 1: zelk is faster)")
    multiplication_rows()
    gcd_row()
    factor_rows(quick)
    rational_rows(1 if quick else 3)


if __name__ == "__main__":
    main()
