# bench/poly/poly_dense.py: dense univariate polynomials against python-flint and
# SymPy, run by hand.
#
# Polynomials have no Python class yet, so our side is the C++ core: the
# program bench/poly/poly_dense.cpp (built by `make build` or `make test`; see
# bench/built.py) times each operation in C++. The peers are called from
# Python, so their times include the cost of one call through their binding;
# that cost is measured in the same run (the same call on degree-0 input, or
# on x - 1 for roots) and printed beside each row.
#
#   make bench-deps && .venv/bin/python bench/poly/poly_dense.py [--quick]
#
# Prints seconds per call and the ratios peer/ours (above 1: we are faster);
# asserts that all agree on the results and nothing about time. Peers: FLINT's
# fmpz_poly, fmpq_poly and nmod_poly (products, gcd) and SymPy's Poly
# (products, gcd, and intervals(eps=1e-10), real-root isolation to the width
# ours reaches) on its own gmpy2 ground types. python-flint offers no real-root
# isolation (only all complex roots, a different job), so the roots rows have
# no flint column.
# A SymPy call over a second is timed once. --quick (what `make bench` runs)
# skips the slowest SymPy runs (products of degree 10000, gcds of degree
# 2000), products over Z past 10^7 bits of input, the product of degree-1000
# 64-bit fractions and the gcds of degree 2000 after the first two seeds, and
# runs the word-field gcd rows below on two pairs per row up to degree 20000.
# --mul-rows [Z|Q] [SIZE-bit] [DEGREE] runs only those products against FLINT, five inputs per row.
# --q-sweep [OP...] [KIND...] [SIZE...] [--seed N] runs only the sweep over Q (see q_sweep): products,
# divisions and exact quotients of sizes 10 to 2000 with small, medium, big
# and big-prime fractions against fmpq_poly, by CPU time.
# --field-mul-rows [LABEL...] runs only the products over GF(p) (p = 2, 3, 101,
# 65537, 10^9 + 7, 2^31 - 1, 2^61 - 1; degrees 500 to 20000) against nmod_poly;
# --seed N draws other inputs.
#
# The word-field gcd rows (--gcd-rows runs only them; --gcd-rows 61, 31 or a
# prime's label such as 101 keeps those fields, --seed N draws other inputs)
# time zelk.Polynomial.gcd against nmod_poly.gcd, one Python call each on the
# same clock, over GF(2), GF(3), GF(101), GF(65537), GF(10^9 + 7),
# GF(2^31 - 1) and GF(2^61 - 1) at degrees 1000 to
# 40000: per row five pairs g u, g v of random polynomials (deg g = deg u =
# deg v = n / 2), each the least CPU time of three windows per side; the row prints the
# sums, their ratio, the range of the per-input ratios, and each side's growth
# exponent from the row before (log of the time ratio over log of the degree
# ratio).
import os
import random
import subprocess
import sys
import tempfile
from fractions import Fraction

# SymPy on its own implementation (gmpy2 integers), not on python-flint,
# which it would otherwise pick up for ZZ, QQ and GF(p) and so time FLINT twice.
os.environ.setdefault("SYMPY_GROUND_TYPES", "gmpy")

import flint  # noqa: E402
import sympy  # noqa: E402
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from timing import least_cpu, per_call, per_call_or_once, print_sweep_end, record, sweep_cell

P61 = 2**61 - 1
P31 = 2**31 - 1
MODULI = {"GF": P61, "W": P31}
rng = random.Random(20261212)
x = sympy.Symbol("x")


def rand_ints(n, bits):
    return [rng.randrange(-(2 ** (bits - 1)), 2 ** (bits - 1)) or 1 for _ in range(n)]


def text(c):
    return " ".join(str(v) for v in c)


def chebyshev_t(n):
    a, b = [1], [0, 1]
    for _ in range(n - 1):
        c = [0] + [2 * v for v in b]
        for i, v in enumerate(a):
            c[i] -= v
        a, b = b, c
    return b


def wilkinson(n):
    c = [1]
    for r in range(1, n + 1):
        c = [(c[i - 1] if i > 0 else 0) - r * (c[i] if i < len(c) else 0) for i in range(len(c) + 1)]
    return c


def poly_mul(a, b):
    out = [0] * (len(a) + len(b) - 1)
    for i, u in enumerate(a):
        for j, v in enumerate(b):
            out[i + j] += u * v
    return out


def cases(quick):
    out = []
    # Products over Z with 64-, 1000- and 10000-bit coefficients at degrees
    # 100 to 10000 (the 10000 x 10000 row, a 200-million-bit product, is left
    # to full runs).
    for deg in (100, 1000, 10000):
        for bits in (64, 1000, 10000):
            if quick and deg * bits > 10**7:
                continue
            out.append((f"mul Z deg {deg} {bits}-bit", "mul", "Z", rand_ints(deg + 1, bits), rand_ints(deg + 1, bits)))
    rat = lambda n, b: [Fraction(rng.randrange(-b, b + 1), rng.randrange(1, b + 1)) for _ in range(n)]
    out.append(("mul Q deg 1000 small fractions", "mul", "Q", rat(1001, 999), rat(1001, 999)))
    # Over Q the common denominator of random fractions grows with the degree:
    # 64-bit terms at degree 100 clear to coefficients of thousands of bits.
    for deg in (100, 1000):
        # Drawn under --quick too, so that the later rows keep their inputs.
        fractions = rat(deg + 1, 2**64), rat(deg + 1, 2**64)
        if not (quick and deg == 1000):
            out.append((f"mul Q deg {deg} 64-bit fractions", "mul", "Q", *fractions))
    for deg in (1000, 10000):
        gfp = lambda n: [rng.randrange(P61) for _ in range(n)]
        out.append((f"mul GF(2^61-1) deg {deg}", "mul", "GF", gfp(deg + 1), gfp(deg + 1)))
    # The word-size field at p = 2^31 - 1: products and a gcd with a degree-500 common factor.
    gfw = lambda n: [rng.randrange(P31) for _ in range(n)]
    out.append(("mul GF(2^31-1) words deg 1000", "mul", "W", gfw(1001), gfw(1001)))
    wcommon = gfw(501)
    out.append(("gcd GF(2^31-1) words deg 1000", "gcd", "W",
                [c % P31 for c in poly_mul(gfw(501), wcommon)], [c % P31 for c in poly_mul(gfw(501), wcommon)]))
    # Degree 2000 with a degree-1000 common factor, one case per seed: the
    # inputs on which the heuristic's sign check cannot decide once ran the
    # integer subresultant sequence for minutes.
    for seed in range(2 if quick else 5):
        r = random.Random(seed)
        ri = lambda n: [r.randrange(-2**15, 2**15) for _ in range(n)]
        g = ri(1001)
        out.append((f"gcd Z deg 2000 seed {seed}", "gcd", "Z", poly_mul(ri(1001), g), poly_mul(ri(1001), g)))
    common = rand_ints(101, 16)
    out.append(("gcd Z deg 200, common deg 100", "gcd", "Z",
                poly_mul(rand_ints(101, 16), common), poly_mul(rand_ints(101, 16), common)))
    out.append(("roots W20", "roots", "Q", wilkinson(20), None))
    out.append(("roots Chebyshev T40", "roots", "Q", chebyshev_t(40), None))
    return out


def ours(binary, all_cases, cpu=False):
    with tempfile.TemporaryDirectory() as tmp:
        cases_path, results_path = os.path.join(tmp, "cases"), os.path.join(tmp, "results")
        with open(cases_path, "w") as f:
            for name, op, dom, a, b in all_cases:
                key = name.replace(" ", "_")
                f.write(f"case {key} {op} {dom} {MODULI.get(dom, '')}\n")
                f.write(f"a {text(a)}\n")
                if b is not None:
                    f.write(f"b {text(b)}\n")
        timing = subprocess.run([binary, cases_path, results_path] + (["--cpu"] if cpu else []), check=True,
                                capture_output=True, text=True)
        times = {k: float(t) for k, t in (line.split() for line in timing.stdout.splitlines())}
        with open(results_path) as f:
            results = {w[0]: w[1:] for w in (line.split() for line in f)}
    return times, results


def peers_of(dom, a, b):
    if dom == "Z":
        fa, fb = flint.fmpz_poly(a), flint.fmpz_poly(b)
        sa, sb = sympy.Poly(list(reversed(a)), x), sympy.Poly(list(reversed(b)), x)
    elif dom == "Q":
        fa = flint.fmpq_poly([flint.fmpq(v.numerator, v.denominator) for v in a])
        fb = flint.fmpq_poly([flint.fmpq(v.numerator, v.denominator) for v in b])
        conv = lambda c: [sympy.Rational(v.numerator, v.denominator) for v in reversed(c)]
        sa, sb = sympy.Poly(conv(a), x, domain="QQ"), sympy.Poly(conv(b), x, domain="QQ")
    else:
        p = MODULI[dom]
        fa, fb = flint.nmod_poly(a, p), flint.nmod_poly(b, p)
        sa = sympy.Poly(list(reversed(a)), x, modulus=p, symmetric=False)
        sb = sympy.Poly(list(reversed(b)), x, modulus=p, symmetric=False)
    return fa, fb, sa, sb


def calls(op, fa, fb, sa, sb):
    if op == "mul":
        return (lambda: fa * fb), (lambda: sa * sb)
    return (lambda: fa.gcd(fb)), (lambda: sa.gcd(sb))


def take_seed(only, default):
    """The seed after --seed in the row filter `only` (else `default`), and
    the filter without it."""
    if not only or "--seed" not in only:
        return default, only
    at = only.index("--seed")
    return int(only[at + 1]), only[:at] + only[at + 2:]


def gcd_rows(only=None, quick=False):
    import math

    import zelk

    seed, only = take_seed(only, 78)
    row_rng = random.Random(seed)
    inputs = 2 if quick else 5
    print(f"{'row':28} {'zelk':>10} {'flint':>10} {'flint/zelk':>10} {'per input':>12} {'exp zelk':>9} {'exp flint':>9}")
    for p, label in ((2, "2"), (3, "3"), (101, "101"), (65537, "65537"), (10**9 + 7, "10^9+7"), (P31, "2^31-1"),
                     (P61, "2^61-1")):
        if only and str(p.bit_length()) not in only and label not in only:
            continue
        field = zelk.FiniteField(p)
        before = None
        for deg in (1000, 2000, 5000, 10000, 20000) if quick else (1000, 2000, 5000, 10000, 20000, 40000):
            tz_sum = tf_sum = 0.0
            ratios = []
            for _ in range(inputs):
                def rand(n):
                    return flint.nmod_poly([row_rng.randrange(p) for _ in range(n)] + [1 + row_rng.randrange(p - 1)], p)
                g = rand(deg // 2)
                fa, fb = g * rand(deg // 2), g * rand(deg // 2)
                za = zelk.Polynomial([int(c) for c in fa.coeffs()], field)
                zb = zelk.Polynomial([int(c) for c in fb.coeffs()], field)
                got = [int(c) for c in za.gcd(zb).coeffs()]
                inv = pow(got[-1], -1, p)
                assert [c * inv % p for c in got] == [int(c) for c in fa.gcd(fb).coeffs()], (p, deg)
                tz, tf = least_cpu(lambda: za.gcd(zb)), least_cpu(lambda: fa.gcd(fb))
                tz_sum, tf_sum = tz_sum + tz, tf_sum + tf
                ratios.append(tf / tz)
            if before:
                scale = math.log(deg / before[0])
                exps = f"{math.log(tz_sum / before[1]) / scale:9.2f} {math.log(tf_sum / before[2]) / scale:9.2f}"
            else:
                exps = f"{'-':>9} {'-':>9}"
            before = (deg, tz_sum, tf_sum)
            spread = f"{min(ratios):.2f}-{max(ratios):.2f}"
            record(f"gcd GF({label})", f"deg {deg}", tz_sum / inputs, "python-flint", tf_sum / inputs)
            print(f"{'gcd GF(' + label + ') deg ' + str(deg):28} {tz_sum:10.3g} {tf_sum:10.3g} {tf_sum / tz_sum:10.3f} "
                  f"{spread:>12} {exps}", flush=True)
    print(f"CPU seconds for {inputs} inputs (least of three windows each); flint/zelk above 1: zelk is faster.")


def field_mul_rows(only=None):
    """Products over GF(p) for the word primes, degrees 500 to 20000, through
    zelk.Polynomial against nmod_poly, one Python call each on the same clock:
    five pairs of random polynomials per row, each the least CPU time of three windows
    per side. `--field-mul-rows 101` keeps the fields whose label is given."""
    import zelk

    seed, only = take_seed(only, 79)
    row_rng = random.Random(seed)
    print(f"{'row':28} {'zelk':>10} {'flint':>10} {'flint/zelk':>10} {'per input':>12}")
    for p, label in ((2, "2"), (3, "3"), (101, "101"), (65537, "65537"), (10**9 + 7, "10^9+7"), (P31, "2^31-1"),
                     (P61, "2^61-1")):
        if only and label not in only:
            continue
        field = zelk.FiniteField(p)
        for deg in (500, 1000, 2000, 5000, 10000, 20000):
            tz_sum = tf_sum = 0.0
            ratios = []
            for _ in range(5):
                ca, cb = ([row_rng.randrange(p) for _ in range(deg)] + [1] for _ in "ab")
                za, zb = zelk.Polynomial(ca, field), zelk.Polynomial(cb, field)
                fa, fb = flint.nmod_poly(ca, p), flint.nmod_poly(cb, p)
                assert [int(c) for c in (za * zb).coeffs()] == [int(c) for c in (fa * fb).coeffs()], (p, deg)
                tz, tf = least_cpu(lambda: za * zb), least_cpu(lambda: fa * fb)
                tz_sum, tf_sum = tz_sum + tz, tf_sum + tf
                ratios.append(tf / tz)
            record(f"mul GF({label})", f"deg {deg}", tz_sum / 5, "python-flint", tf_sum / 5)
            print(f"{'mul GF(' + label + ') deg ' + str(deg):28} {tz_sum:10.3g} {tf_sum:10.3g} {tf_sum / tz_sum:10.3f} "
                  f"{min(ratios):.2f}-{max(ratios):.2f}", flush=True)
    print("CPU seconds for five inputs (least of three windows each); flint/zelk above 1: zelk is faster.")


def mul_rows(only=None):
    """Products over Z (64-, 1000-, 10000-bit coefficients, degrees 100 to
    10000) and over Q against fmpz_poly / fmpq_poly: five inputs per row,
    each side the least of three windows; prints the sums, their ratio and
    the range of the per-input ratios. `--mul-rows Z 1000-bit 100` keeps
    the rows of that domain, coefficient size and degree (any may be left out
    or repeated)."""
    rows = []
    for deg in (100, 1000, 10000):
        for bits in (64, 1000, 10000):
            rows.append((f"mul Z deg {deg} {bits}-bit", "Z", [(rand_ints(deg + 1, bits), rand_ints(deg + 1, bits))
                                                              for _ in range(5)]))
    rat = lambda n, b: [Fraction(rng.randrange(-b, b + 1), rng.randrange(1, b + 1)) for _ in range(n)]
    # Degree 10000 only with small fractions: 64-bit ones clear to numerators
    # of some 640000 bits.
    for deg in (100, 1000, 10000):
        for b in (999, 2**64):
            if deg == 10000 and b > 999:
                continue
            label = "small" if b < 1000 else "64-bit"
            rows.append((f"mul Q deg {deg} {label} fractions", "Q", [(rat(deg + 1, b), rat(deg + 1, b)) for _ in range(5)]))
    # Filters: a domain (Z, Q), a coefficient size ("1000-bit") or a degree ("100").
    def keep(name, dom):
        words = name.split()
        doms = [w for w in only if w in ("Z", "Q")]
        sizes = [w for w in only if w.endswith("-bit")]
        degs = [w for w in only if w.isdigit()]
        return ((not doms or dom in doms) and (not sizes or any(w in words for w in sizes))
                and (not degs or words[3] in degs))
    rows = [r for r in rows if keep(r[0], r[1])]
    binary = program("poly_dense")
    print(f"{'row':34} {'zelk':>10} {'flint':>10} {'flint/zelk':>10} {'per input':>12}")
    for name, dom, inputs in rows:
        # Each row's two sides back to back, so a shared machine's load
        # changes less between them.
        cases = [(f"{name} #{i}", "mul", dom, a, b) for i, (a, b) in enumerate(inputs)]
        times, results = ours(binary, cases)
        tz_sum = tf_sum = nd_sum = 0.0
        ratios, nd_ratios = [], []
        for i, (a, b) in enumerate(inputs):
            fa, fb, _, _ = peers_of(dom, a, b)
            key = f"{name} #{i}".replace(" ", "_")
            expected = [str(c) for c in (fa * fb).coeffs()]
            assert results[key] == expected, key
            tf = per_call(lambda: fa * fb)
            tz = times[key]
            tz_sum, tf_sum = tz_sum + tz, tf_sum + tf
            ratios.append(tf / tz)
            if dom == "Q":
                # The numerator/denominator form on the same inputs.
                assert results[key + "_nd"] == expected, key
                nd_sum += times[key + "_nd"]
                nd_ratios.append(tf / times[key + "_nd"])
        record(name, "", tz_sum / len(inputs), "python-flint", tf_sum / len(inputs))
        print(f"{name:34} {tz_sum:10.3g} {tf_sum:10.3g} {tf_sum / tz_sum:10.3f} {min(ratios):5.2f}-{max(ratios):.2f}",
              flush=True)
        if nd_ratios:
            record(name + " (num/den)", "", nd_sum / len(inputs), "python-flint", tf_sum / len(inputs))
            print(f"{name + ' (num/den)':34} {nd_sum:10.3g} {tf_sum:10.3g} {tf_sum / nd_sum:10.3f} "
                  f"{min(nd_ratios):5.2f}-{max(nd_ratios):.2f}", flush=True)
    print("seconds for five inputs (least of three windows each); flint/zelk above 1: zelk is faster.")


P89 = 2**89 - 1
Q_KINDS = {
    # |numerator|, denominator <= 999; <= 2^32; <= 2^64; and numerators
    # <= 999 over (2^89 - 1) d, d <= 999: one prime past a word in every
    # denominator.
    "small": lambda r: Fraction(r.randint(-999, 999), r.randint(1, 999)),
    "medium": lambda r: Fraction(r.randint(-2**32, 2**32), r.randint(1, 2**32)),
    "big": lambda r: Fraction(r.randint(-2**64, 2**64), r.randint(1, 2**64)),
    "prime": lambda r: Fraction(r.randint(-999, 999), P89 * r.randint(1, 999)),
}
Q_SIZES = (10, 20, 50, 100, 500, 1000, 2000)
# The largest size per kind: 64-bit fractions at degree 1000 clear to
# numerators of some 64000 bits (a second per product on either side).
Q_LARGEST = {"small": 2000, "medium": 1000, "big": 500, "prime": 2000}


def q_sweep(only=()):
    """The sweep over Q against fmpq_poly, both sides by CPU time (ours in
    the C++ program on QPoly, the coefficient-wise form every caller in C++
    holds; the peer one Python call): for each operation, fraction kind
    (Q_KINDS) and size n, three inputs, each side the least of three
    windows, answers compared. mul: two polynomials of degree n (with the
    numerator/denominator form NumDenPoly beside it); div: div_rem of degree
    n by degree n/2 (divmod); monic: the same by a monic divisor with 10-bit
    integer coefficients; exact: divide_exact of b c by b, both of degree
    n/2 (the peer's exact a / b). `--q-sweep mul small 100` keeps those
    operations, kinds and sizes; `--seed N` draws other inputs."""
    # Exact quotients of medium fractions at degree 1000 pass 4300 digits.
    sys.set_int_max_str_digits(0)
    seed = 20261215
    if "--seed" in only:
        at = only.index("--seed")
        seed = int(only[at + 1])
        only = only[:at] + only[at + 2:]
    ops = [w for w in only if w in ("mul", "div", "monic", "exact")] or ["mul", "div", "monic", "exact"]
    kinds = [w for w in only if w in Q_KINDS] or list(Q_KINDS)
    sizes = [int(w) for w in only if w.isdigit()] or list(Q_SIZES)
    r = random.Random(seed)
    binary = program("poly_dense")
    fq = lambda c: flint.fmpq_poly([flint.fmpq(v.numerator, v.denominator) for v in c])
    growth, ratios, nd_ratios = {}, [], []
    print(f"{'cell':26} {'zelk':>10} {'flint':>10} {'flint/zelk':>10} {'per input':>12} {'num/den':>8}")
    for op in ops:
        for kind in kinds:
            for n in sizes:
                # Random divisors at 2000/1000: quotients scaled by lc^1000
                # keep either side for minutes.
                if n > Q_LARGEST[kind] or (op == "div" and n > 1000):
                    continue
                frac = lambda k: [Q_KINDS[kind](r) for _ in range(k)]
                cases, peers = [], []
                for i in range(3):
                    name = f"q_{op}_{kind}_{n}_{i}"
                    if op == "mul":
                        a, b = frac(n + 1), frac(n + 1)
                    elif op == "exact":
                        b = frac(n // 2 + 1)
                        a = [Fraction(int(v.p), int(v.q)) for v in (fq(b) * fq(frac(n - n // 2 + 1))).coeffs()]
                    else:
                        a = frac(n + 1)
                        b = frac(n // 2 + 1) if op == "div" else \
                            [Fraction(r.randint(-2**10, 2**10)) for _ in range(n // 2)] + [Fraction(1)]
                    cases.append((name, "div" if op == "monic" else op, "Q", a, b))
                    peers.append((name, fq(a), fq(b)))
                times, results = ours(binary, cases, cpu=True)
                tz = tf = tnd = 0.0
                per = []
                for name, fa, fb in peers:
                    if op == "mul":
                        call, want = (lambda: fa * fb), {name: fa * fb}
                    elif op == "exact":
                        call, want = (lambda: fa / fb), {name: fa / fb}
                    else:
                        q, rem = divmod(fa, fb)
                        call, want = (lambda: divmod(fa, fb)), {name + "_q": q, name + "_r": rem}
                    for key, w in want.items():
                        assert results[key] == [str(c) for c in w.coeffs()], key
                    t = least_cpu(call)
                    tz, tf = tz + times[name], tf + t
                    per.append(t / times[name])
                    if op == "mul":
                        assert results[name + "_nd"] == results[name], name
                        tnd += times[name + "_nd"]
                ratio = sweep_cell(growth, f"{op} {kind}", n, f"deg {n}", tz, tf, 3)
                ratios.append(ratio)
                nd = ""
                if op == "mul":
                    nd_ratios.append(tf / tnd)
                    nd = f"{tf / tnd:8.3f}"
                print(f"{op + ' ' + kind + ' ' + str(n):26} {tz:10.3g} {tf:10.3g} {ratio:10.3f} "
                      f"{min(per):5.2f}-{max(per):.2f} {nd:>8}", flush=True)
    print_sweep_end("3 inputs, CPU seconds summed", growth, ratios, also=(("flint (num/den)", nd_ratios),))


def main():
    if "--q-sweep" in sys.argv:
        q_sweep(sys.argv[sys.argv.index("--q-sweep") + 1:])
        return
    if "--mul-rows" in sys.argv:
        at = sys.argv.index("--mul-rows")
        mul_rows(sys.argv[at + 1:])
        return
    if "--field-mul-rows" in sys.argv:
        field_mul_rows(sys.argv[sys.argv.index("--field-mul-rows") + 1:])
        return
    if "--gcd-rows" in sys.argv:
        # --gcd-rows 61 (or 31) keeps one field.
        at = sys.argv.index("--gcd-rows")
        gcd_rows(sys.argv[at + 1:])
        return
    quick = "--quick" in sys.argv
    all_cases = cases(quick)
    times, results = ours(program("poly_dense"), all_cases)
    print("zelk: C++ core (no Python class yet). Peers: one Python call; 'call' is that call on "
          "degree-0 input (x - 1 for roots).")
    print(f"{'case':36} {'zelk':>10} {'flint':>10} {'call':>9} {'sympy':>10} {'call':>9} "
          f"{'flint/zelk':>10} {'sympy/zelk':>10}")
    eps = Fraction(1, 10**10)
    for name, op, dom, a, b in all_cases:
        key = name.replace(" ", "_")
        got = results[key]
        big = len(a) > (1500 if op == "gcd" else 5000)
        # SymPy's products of wide coefficients take minutes: left out.
        wide = op == "mul" and len(a) * max(abs(Fraction(v).numerator).bit_length() +
                                            Fraction(v).denominator.bit_length() for v in a) > 5 * 10**6
        if op == "roots":
            sp = sympy.Poly(list(reversed(a)), x)
            peer_f = call_f = None
            peer_s = lambda: sp.intervals(eps=eps)
            tiny = sympy.Poly(x - 1, x)
            call_s = lambda: tiny.intervals(eps=eps)
            sym = peer_s()
            assert len(got) == len(sym), name
            for item, ((lo, hi), _) in zip(got, sorted(sym, key=lambda t: -t[0][0])):
                glo, ghi = (float(v) for v in item.split(":"))
                assert glo <= float(hi) and float(lo) <= ghi, (name, item, lo, hi)
        else:
            fa, fb, sa, sb = peers_of(dom, a, b)
            peer_f, peer_s = calls(op, fa, fb, sa, sb)
            call_f, call_s = calls(op, *peers_of(dom, [1], [1]))
            if op == "mul":
                expected = [str(c) for c in (fa * fb).coeffs()]
                assert got == expected, name
            else:
                g = fa.gcd(fb)
                if dom in MODULI:  # a field gcd up to a unit: compare monic forms
                    p = MODULI[dom]
                    inv = pow(int(got[-1]), -1, p)
                    assert [int(c) * inv % p for c in got] == [int(c) for c in g.coeffs()], name
                else:
                    assert [int(c) for c in got] in ([int(c) for c in g.coeffs()], [-int(c) for c in g.coeffs()]), name
        tz = times[key]
        cell = lambda t, w: f"{t:{w}.3g}" if t is not None else f"{'-':>{w}}"
        tf = per_call(peer_f) if peer_f else None
        cf = per_call(call_f, batch=100) if call_f else None
        ts = None if (quick and big) or wide else per_call_or_once(peer_s, min_time=0.05)
        cs = per_call(call_s, min_time=0.05, batch=10)
        if tf:
            record(name, "", tz, "python-flint", tf)
        if ts:
            record(name, "", tz, "sympy intervals" if op == "roots" else "sympy", ts)
        ratio_f = f"{tf / tz:10.3f}" if tf else f"{'n/a':>10}"
        ratio_s = f"{ts / tz:10.1f}" if ts else f"{'skipped':>10}"
        print(f"{name:36} {tz:10.3g} {cell(tf, 10)} {cell(cf, 9)} {cell(ts, 10)} {cell(cs, 9)} "
              f"{ratio_f} {ratio_s}", flush=True)
    print("seconds per call; flint/zelk and sympy/zelk above 1: zelk is faster.")
    print()
    gcd_rows(quick=quick)


if __name__ == "__main__":
    main()
