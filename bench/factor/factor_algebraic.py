# bench/factor/factor_algebraic.py: factorisation and gcd over number fields against
# SymPy's factor_list(..., extension=...) and gcd, run by hand; PARI/GP's
# nffactor (Debian's pari-gp, when `gp` is on the PATH) for reference.
#
# Our side is the C++ core: bench/factor/factor_algebraic.cpp (see bench/built.py for
# building it) runs factor_anf, the road AlgebraicPolynomial.factor takes
# (bench/factor/py_algebraic.py times the Python class itself).
#
#   make bench-deps && .venv/bin/python bench/factor/factor_algebraic.py [--quick] [--seed N]
#
# Prints seconds per call and the ratios peer/ours (above 1: we are faster);
# asserts that SymPy finds the same monic factors and nothing about time.
# The gcd rows over t^4 + 1 and t^4 - 10t^2 + 1 were a cost cliff while the
# modular gcd used only primes keeping m irreducible (these m split modulo
# every prime); it now works over GF(p)[t]/(m mod p) for any square-free image.
# The field rows (Q(i), Q(zeta_8), Q(sqrt 2, sqrt 3), Q(2^(1/3)),
# Q[t]/(t^6 + 108)) each sum three inputs on every side: x^4 + 1, the minimal
# polynomial itself and a product of three random factors with coefficients
# in alpha. The "m(x) over" rows factor a field's own polynomial (degree 4
# and 8); SymPy is not run there, the answer is checked by its product.
# --quick skips the slowest SymPy rows (random products of degree 6 fields);
# --seed N draws other random factors.
import os
import random
import shutil
import subprocess
import sys

os.environ.setdefault("SYMPY_GROUND_TYPES", "gmpy")

import sympy as sp  # noqa: E402
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program, run_cases
from timing import per_call, record

x = sp.Symbol("x")
rng = random.Random(20261212)


def elem_text(c):
    c = list(c)
    while c and c[-1] == 0:
        c.pop()
    return ",".join(str(v) for v in c) if c else "0"


def poly_text(coeffs):
    return " ".join(elem_text(c) for c in coeffs)


def to_sympy(coeffs, alpha):
    return sum(sum(sp.Rational(v) * alpha**j for j, v in enumerate(c)) * x**i for i, c in enumerate(coeffs))


def sympy_factor_text(poly):
    """Monic factor of a SymPy Poly over QQ<alpha> in our result format."""
    out = []
    for c in poly.monic().rep.to_list()[::-1]:
        lst = [sp.Rational(int(v.numerator), int(v.denominator)) for v in c.to_list()[::-1]]
        while lst and lst[-1] == 0:
            lst.pop()
        out.append(",".join(str(v) for v in lst))
    return ";".join(out)


def random_factor(rng, d, deg):
    return [[rng.randint(-3, 3) for _ in range(d)] for _ in range(deg)] + [[1]]


def mul(a, b, m):
    """Product of two polynomials with coefficient lists in alpha, reduced modulo monic integer m."""
    d = len(m) - 1

    def emul(u, v):
        r = [0] * (len(u) + len(v))
        for i, s in enumerate(u):
            for j, t in enumerate(v):
                r[i + j] += s * t
        for k in range(len(r) - 1, d - 1, -1):
            c, r[k] = r[k], 0
            for j in range(d):
                r[k - d + j] -= c * m[j]
        return r[:d]

    out = [[0] * d for _ in range(len(a) + len(b) - 1)]
    for i, u in enumerate(a):
        for j, v in enumerate(b):
            p = emul(u, v)
            out[i + j] = [s + t for s, t in zip(out[i + j], p)]
    return out


def cases(quick):
    """(name, op, m, alpha, [(a, b), ...]): b is None for factor rows."""
    out = []
    out.append(("x^4-10x^2+1 over Q(sqrt 2)", "factor", [-2, 0, 1], sp.sqrt(2),
                [([[1], [0], [-10], [0], [1]], None)]))
    for n in range(3, 9):
        out.append((f"x^{n}-2 over Q(2^(1/{n}))", "factor", [-2] + [0] * (n - 1) + [1], sp.root(2, n),
                    [([[-2]] + [[0]] * (n - 1) + [[1]], None)]))
    for d in range(3, 7):
        if quick and d == 6:
            continue
        m = [-3] + [0] * (d - 1) + [1]
        f = [[1]]
        for deg in (1, 2, 2):
            f = mul(f, random_factor(rng, d, deg), m)
        out.append((f"3 random factors over Q(3^(1/{d}))", "factor", m, sp.root(3, d), [(f, None)]))
    lin = [[0, -1], [1]]  # x - alpha
    f = mul(mul(mul(lin, lin, [-2, 0, 1]), lin, [-2, 0, 1]), [[1, 1], [1]], [-2, 0, 1])
    out.append(("(x-a)^3 (x+a+1) over Q(sqrt 2), Musser", "factor", [-2, 0, 1], sp.sqrt(2), [(f, None)]))
    # the fields of the number-field rows: three inputs each
    for name, m, alpha in (("Q(i)", [1, 0, 1], sp.I),
                           ("Q(zeta_8)", [1, 0, 0, 0, 1], (1 + sp.I) / sp.sqrt(2)),
                           ("Q(sqrt 2, sqrt 3)", [1, 0, -10, 0, 1], sp.sqrt(2) + sp.sqrt(3)),
                           ("Q(2^(1/3))", [-2, 0, 0, 1], sp.root(2, 3)),
                           ("Q[t]/(t^6+108)", [108, 0, 0, 0, 0, 0, 1], sp.root(2, 3) * (3 + sp.sqrt(3) * sp.I) / 2)):
        d = len(m) - 1
        f = [[1]]
        for deg in (1, 2, 2):
            f = mul(f, random_factor(rng, d, deg), m)
        inputs = [([[1], [0], [0], [0], [1]], None), ([[v] for v in m], None), (f, None)]
        out.append((f"{name}: x^4+1, m(x), 3 random factors", "factor", m, alpha, inputs))
    # a field's own defining polynomial over it: the conjugates of alpha in
    # the field split off first (degree 8: SymPy takes minutes, so the
    # answer is checked by its product there)
    for name, m, alpha in (("Q(sqrt 2, sqrt 3)", [1, 0, -10, 0, 1], sp.sqrt(2) + sp.sqrt(3)),
                           ("Q(zeta_16)", [1, 0, 0, 0, 0, 0, 0, 0, 1], sp.exp(sp.I * sp.pi / 8)),
                           ("Q(sqrt 2, sqrt 3, sqrt 5)", [576, 0, -960, 0, 352, 0, -40, 0, 1],
                            sp.sqrt(2) + sp.sqrt(3) + sp.sqrt(5))):
        out.append((f"m(x) over {name}", "own", m, alpha, [([[v] for v in m], None)]))
    for name, m, alpha in (("t^4+1", [1, 0, 0, 0, 1], (1 + sp.I) / sp.sqrt(2)),
                           ("t^4-10t^2+1", [1, 0, -10, 0, 1], sp.sqrt(2) + sp.sqrt(3))):
        c = [[1, 0, 1], [0, 2], [1]]
        out.append((f"gcd over Q[t]/({name})", "gcd", m, alpha,
                    [(mul([[0, -1], [1]], c, m), mul([[0, 1], [1]], c, m))]))
    return out


def ours(binary, all_cases):
    text = []
    for i, (_, op, m, _, inputs) in enumerate(all_cases):
        for j, (a, b) in enumerate(inputs):
            kind = "factor" if op == "own" else op
            text.append(f"case c{i}_{j} {kind}\nm {' '.join(str(v) for v in m)}\nf {poly_text(a)}\n")
            if b is not None:
                text.append(f"g {poly_text(b)}\n")
    printed, results = run_cases(binary, "".join(text))
    return {k: float(t) for k, t in printed}, {w[0]: w[1:] for w in results}


def pari_seconds(m, a, b, op):
    """Seconds per nffactor (or gcd of polynomials with polmod coefficients) in gp, or None."""
    if shutil.which("gp") is None:
        return None
    mt = "+".join(f"({v})*y^{i}" for i, v in enumerate(m))
    elem = lambda e: "+".join(f"({v})*y^{j}" for j, v in enumerate(e)) or "0"
    pt = lambda c: "+".join(f"({elem(e)})*x^{i}" for i, e in enumerate(c))
    ptmod = lambda c: "+".join(f"Mod({elem(e)}, {mt})*x^{i}" for i, e in enumerate(c))
    call = f"nffactor(K, {pt(a)})" if op == "factor" else f"gcd({ptmod(a)}, {ptmod(b)})"
    script = (f"K = nfinit({mt}); n = 0; t0 = getabstime(); "
              f"until(getabstime() - t0 > 200, {call}; n++); "
              'printf("%.6e\\n", (getabstime() - t0) / n / 1000.)')
    run = subprocess.run(["gp", "-q", "-f", "-s", "64000000"], input=script, capture_output=True, text=True)
    try:
        return float(run.stdout.strip().splitlines()[-1].replace(" ", ""))  # gp writes "2.5 E-5"
    except (ValueError, IndexError):
        return None


def main():
    quick = "--quick" in sys.argv
    if "--seed" in sys.argv:
        rng.seed(int(sys.argv[sys.argv.index("--seed") + 1]))
    all_cases = cases(quick)
    times, results = ours(program("factor_algebraic"), all_cases)
    print("zelk: C++ core (factor_anf), CPU time; peers: one Python call (SymPy), gp's own CPU timer (PARI).")
    print(f"{'case':44} {'zelk':>10} {'sympy':>10} {'pari':>10} {'sympy/zelk':>10} {'pari/zelk':>10}")
    for i, (name, op, m, alpha, inputs) in enumerate(all_cases):
        tz = ts = 0.0
        tp = 0.0
        for j, (a, b) in enumerate(inputs):
            key = f"c{i}_{j}"
            got = results[key]
            if op == "own":
                # monic factors whose product is m(x), at least one of them x - alpha
                d = len(m) - 1
                elem = lambda e: ([sp.Rational(v) for v in e.split(",")] if e else []) + [0] * d
                factors = [[elem(e)[:d] for e in h.split(":")[0].split(";")] for h in got]
                prod = [[1] + [0] * (d - 1)]
                for h in factors:
                    prod = mul(prod, h, m)
                assert [[sp.Rational(v) for v in c] + [0] * (d - len(c)) for c in prod] == \
                    [[v] + [0] * (d - 1) for v in m], (name, got)
                assert "0,-1;1:1" in got, (name, got)
                tz += times[key]
                t = pari_seconds(m, a, b, "factor")
                tp = tp + t if (t is not None and tp is not None) else None
                ts = None
                continue
            fa = sp.Poly(to_sympy(a, alpha), x, extension=alpha)
            if op == "factor":
                peer = lambda: fa.factor_list()
                _, fl = peer()
                want = sorted(f"{sympy_factor_text(h)}:{k}" for h, k in fl)
                assert sorted(got) == want, (name, got, want)
            else:
                fb = sp.Poly(to_sympy(b, alpha), x, extension=alpha)
                peer = lambda: fa.gcd(fb)
                assert got == [sympy_factor_text(peer())], (name, got)
            tz += times[key]
            ts += min(per_call(peer, min_time=0.1) for _ in range(3))
            t = pari_seconds(m, a, b, op)
            tp = tp + t if (t is not None and tp is not None) else None
        rp = f"{tp / tz:10.2f}" if tp else f"{'n/a':>10}"
        k = len(inputs)  # the times are sums over the row's inputs
        size = f"{k} inputs" if k > 1 else ""
        if ts is not None:
            record(name, size, tz / k, "sympy extension", ts / k)
        if tp:
            record(name, size, tz / k, "pari/gp gcd" if op == "gcd" else "pari/gp nffactor", tp / k)
        tps = f"{tp:10.3g}" if tp else f"{'-':>10}"
        tss, rs = (f"{ts:10.3g}", f"{ts / tz:10.1f}") if ts is not None else (f"{'-':>10}", f"{'-':>10}")
        print(f"{name:44} {tz:10.3g} {tss} {tps} {rs} {rp}", flush=True)
    print("seconds per call; ratios above 1: zelk is faster.")


if __name__ == "__main__":
    main()
