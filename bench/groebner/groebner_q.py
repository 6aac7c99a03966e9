# bench/groebner/groebner_q.py: Lex Groebner bases over Q, run by hand; prints times,
# peak memory and ratios against Singular measured in the same run, and
# compares the bases themselves (monic, as sets of terms). Never asserts a
# time.
#
# Systems: katsura-4 to katsura-8, cyclic-5 to cyclic-7, eco-6, eco-7, noon-5, dense
# random quadrics in 4-6 variables with 1-4 digit coefficients, katsura-4
# with five linear equations in 10 variables; then the binomial ideals
# x0*x1*...*x(n-1) - 2, x1 - 3 in 10-60 variables (positive-dimensional:
# Singular's road there is std in lp, fglm needing finitely many points).
# Ours (bench/groebner/groebner_q.cpp, fed on its stdin, one process per road):
# "auto" at one thread and at all threads, "f4", and at one thread
# "buchberger" and "f5" with their time over auto's (the choices over Q
# should stay within 4x of it).
# Singular, each in a process of its own: std in dp then fglm to lp (what a
# Singular user takes to the Lex basis), and modStd in lp.
# Every time is the least of ZELK_BENCH_RUNS runs (default 3) within
# ZELK_BENCH_LIMIT seconds per process (default 120; past it "> limit").
# Ours times calls under 0.2 s in warm batches of at least 0.2 s, per call
# (as Singular's with --cpu).
# Memory: peak resident size of the process (MiB), measured from outside it
# by /usr/bin/time.
# Ratios: best Singular road / ours (above 1: ours is faster); f4/auto,
# bb/auto and f5/auto are the choices' times over auto's at one thread
# (above 4 the choice misses its goal). --ours leaves Singular out; --cpu
# times process CPU on both sides instead of wall time.
# --binomial-type runs only the sweep of binomial-type ideals instead: n
# generators of two terms in n = 4..7 variables, coefficients of 8, 32, 64
# and 128 bits, degrees 2-4, seeds 1-3 (see binomial_type), against
# Singular's better road for each.
# Usage: .venv/bin/python bench/groebner/groebner_q.py [--quick] [--ours] [--cpu] [--binomial-type] [system ...]
import itertools
import os
import random
import re
import subprocess
import sys
import tempfile
from fractions import Fraction

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from timing import record

# Bases of the dense quadrics have coefficients of thousands of digits.
sys.set_int_max_str_digits(0)
LIMIT = float(os.environ.get("ZELK_BENCH_LIMIT", "120"))
RUNS = int(os.environ.get("ZELK_BENCH_RUNS", "3"))


def _add(t, e, c):
    t[e] = t.get(e, 0) + c
    if t[e] == 0:
        del t[e]


def _unit(n, i):
    return tuple(1 if k == i else 0 for k in range(n))


def katsura(n):
    """katsura-n: n + 1 unknowns u_0 .. u_n, as term dicts."""
    N = n + 1
    out = []
    for m in range(n):
        t = {}
        for l in range(-n, n + 1):
            a, b = abs(l), abs(m - l)
            if a <= n and b <= n:
                e = [0] * N
                e[a] += 1
                e[b] += 1
                _add(t, tuple(e), 1)
        _add(t, _unit(N, m), -1)
        out.append(t)
    t = {_unit(N, 0): 1, (0,) * N: -1}
    for i in range(1, N):
        t[_unit(N, i)] = 2
    out.append(t)
    return N, out


def cyclic(n):
    out = []
    for d in range(1, n):
        t = {}
        for i in range(n):
            e = [0] * n
            for k in range(d):
                e[(i + k) % n] += 1
            _add(t, tuple(e), 1)
        out.append(t)
    out.append({(1,) * n: 1, (0,) * n: -1})
    return n, out


def eco(n):
    """eco-n: (x_k + sum_i x_i x_{i+k}) x_n - k for k < n, and sum x_i + 1."""
    out = []
    for k in range(1, n):
        t = {}
        e = [0] * n
        e[k - 1] += 1
        e[n - 1] += 1
        _add(t, tuple(e), 1)
        for i in range(1, n - k):
            e = [0] * n
            e[i - 1] += 1
            e[i + k - 1] += 1
            e[n - 1] += 1
            _add(t, tuple(e), 1)
        _add(t, (0,) * n, -k)
        out.append(t)
    t = {_unit(n, i): 1 for i in range(n - 1)}
    t[(0,) * n] = 1
    out.append(t)
    return n, out


def noon(n):
    """noon-n: 10 x_i sum_{j != i} x_j^2 - 11 x_i + 10."""
    out = []
    for i in range(n):
        t = {}
        for j in range(n):
            if j != i:
                e = [0] * n
                e[i] += 1
                e[j] += 2
                _add(t, tuple(e), 10)
        _add(t, _unit(n, i), -11)
        _add(t, (0,) * n, 10)
        out.append(t)
    return n, out


def quadrics(n, digits, seed=2026):
    rng = random.Random(seed * 100 + n * 10 + digits)
    mons = [e for e in itertools.product(range(3), repeat=n) if sum(e) <= 2]
    top = 10 ** digits - 1
    return n, [{e: c for e in mons if (c := rng.randint(-top, top))} for _ in range(n)]


def katsura4_linear(seed=7):
    """katsura-4 in the last five of 10 variables, and v_i = a linear form in them."""
    rng = random.Random(seed)
    _, k = katsura(4)
    out = [{(0,) * 5 + e: c for e, c in t.items()} for t in k]
    for i in range(5):
        t = {_unit(10, i): 1, (0,) * 10: rng.randint(-9, 9)}
        for j in range(5):
            if c := rng.randint(-9, 9):
                t[_unit(10, 5 + j)] = c
        out.append(t)
    return 10, out


def road_systems():
    out = [(f"katsura-{n}", *katsura(n)) for n in range(4, 9)]
    out += [("cyclic-5", *cyclic(5)), ("cyclic-6", *cyclic(6)), ("cyclic-7", *cyclic(7)), ("eco-6", *eco(6)), ("eco-7", *eco(7)), ("noon-5", *noon(5))]
    out += [(f"quadrics-{n}v{d}d", *quadrics(n, d)) for n, d in ((4, 1), (4, 4), (5, 1), (5, 2), (6, 1))]
    out.append(("katsura-4+lin", *katsura4_linear()))
    out += [(f"binomial-{n}", *binomial(n)) for n in range(10, 61, 10)]
    return out


def binomial(n):
    prod = {(1,) * n: 1, (0,) * n: -2}
    return n, [prod, {_unit(n, 1): 1, (0,) * n: -3}]


def binomial_type(n, bits, deg, seed):
    """n generators c1*x^a + c2*x^b in n variables, a of total degree deg, b
    of degree deg - 1 (odd seeds) or of a random degree 0 .. deg (even ones),
    coefficients of exactly `bits` bits with random signs. Most are
    positive-dimensional; reduced bases reach coefficients of thousands of
    bits, and every S-polynomial and remainder stays a binomial."""
    rng = random.Random(((seed * 101 + n) * 1009 + bits) * 17 + deg)

    def mono(d):
        e = [0] * n
        for _ in range(d):
            e[rng.randrange(n)] += 1
        return tuple(e)

    def coef():
        c = rng.getrandbits(bits) | (1 << (bits - 1))
        return c if rng.random() < 0.5 else -c

    out = []
    while len(out) < n:
        a = mono(deg)
        b = mono(deg - 1 if seed % 2 else rng.randint(0, deg))
        if a != b:
            out.append({a: coef(), b: coef()})
    return n, out


def binomial_type_sweep(exe, cpu, peers):
    """Cells (variables, coefficient bits, degree), each over BINOMIAL_SEEDS:
    our "auto" at one thread against Singular's better road (std in lp, or
    std in dp then fglm when the ideal is zero-dimensional), both summed
    over the seeds; the ratio is Singular's sum over ours (above 1: ours is
    faster), "worst" the least ratio of one seed."""
    print(f"\n{'binomial-type':18} {'ours':>9} {'singular':>9} {'sg/ours':>7} {'worst':>6}  agree")
    fmt = lambda t: "  > limit" if t is None else f"{t:9.4f}" if t >= 1e-3 else f"{t:9.2e}"
    for n in (4, 5, 6, 7):
        for bits in (8, 32, 64, 128):
            for deg in (2, 3, 4):
                ours_sum, sg_sum, worst, agree = 0.0, 0.0, None, "yes"
                for seed in BINOMIAL_SEEDS:
                    _, polys = binomial_type(n, bits, deg, seed)
                    t, _, b = ours(exe, "binomial-type", n, polys, "auto", 1, cpu)
                    roads = [singular(n, polys, road, cpu) for road in (("std-lp", "fglm") if peers else ())]
                    roads = [r for r in roads if r[0] is not None]
                    sg = min((r[0] for r in roads), default=None)
                    ours_sum = None if t is None or ours_sum is None else ours_sum + t
                    sg_sum = None if sg is None or sg_sum is None else sg_sum + sg
                    if t is not None and sg is not None:
                        worst = sg / t if worst is None else min(worst, sg / t)
                    if b is None or not roads:
                        agree = "-" if agree == "yes" else agree
                    elif any(r[2] != b for r in roads):
                        agree = "NO"
                cell = f"n={n} bits={bits} d={deg}"
                if ours_sum and sg_sum:
                    record(f"binomial-type {cell}", "1 thread", ours_sum, "singular best", sg_sum)
                ratio = "     -" if not ours_sum or not sg_sum else f"{sg_sum / ours_sum:7.2f}"
                print(f"{cell:18} {fmt(ours_sum)} {fmt(sg_sum if peers else None)} {ratio:>7}"
                      f" {'-' if worst is None else f'{worst:6.2f}':>6}  {agree}", flush=True)


BINOMIAL_SEEDS = (1, 2, 3)


def systems():
    """The small table the other Groebner benchmarks share: (name, variable
    count, list of {exponent tuple: int coefficient})."""
    import sympy as sp

    def to_terms(exprs, xs):
        return [{m: int(c) for m, c in sp.Poly(e, *xs).terms()} for e in exprs]

    out = []
    for n in (3, 4):  # katsura-n: n + 1 unknowns u_0 .. u_n
        u = sp.symbols(f"u0:{n + 1}")
        U = lambda i: u[abs(i)] if abs(i) <= n else 0
        eqs = [sp.expand(sum(U(l) * U(m - l) for l in range(-n, n + 1)) - U(m)) for m in range(n)]
        eqs.append(U(0) + 2 * sum(u[1:]) - 1)
        out.append((f"katsura-{n}", n + 1, to_terms(eqs, u)))
    for n in (4, 5):
        x = sp.symbols(f"x0:{n}")
        eqs = [sum(sp.Mul(*[x[(i + k) % n] for k in range(d)]) for i in range(n)) for d in range(1, n)]
        eqs.append(sp.Mul(*x) - 1)
        out.append((f"cyclic-{n}", n, to_terms(eqs, x)))
    for n in (5, 6):
        x = sp.symbols(f"x1:{n + 1}")
        eqs = [sp.expand((x[k - 1] + sum(x[i - 1] * x[i + k - 1] for i in range(1, n - k))) * x[n - 1] - k)
               for k in range(1, n)]
        eqs.append(sum(x[: n - 1]) + 1)
        out.append((f"eco-{n}", n, to_terms(eqs, x)))
    for n in (3, 4):
        x = sp.symbols(f"x0:{n}")
        eqs = [sp.expand(10 * x[i] * sum(x[j] ** 2 for j in range(n) if j != i) - 11 * x[i] + 10) for i in range(n)]
        out.append((f"noon-{n}", n, to_terms(eqs, x)))
    rng = random.Random(2026)
    x = sp.symbols("x0:3")
    mons = [m for m in sp.itermonomials(x, 2)]
    eqs = [sum(rng.randint(-10**9, 10**9) * m for m in mons) for _ in range(3)]
    out.append(("quadrics-3", 3, to_terms(eqs, x)))
    return out


def encode(name, n, polys, engines):
    lines = [f"{name} {n} {len(polys)}"]
    for p in polys:
        lines.append(str(len(p)))
        lines += [f"{c} {' '.join(map(str, m))}" for m, c in p.items()]
    lines.append(engines)
    return "\n".join(lines) + "\n"


def singular_ideal(polys):
    """Polynomials as the generators of a Singular ideal in x0, x1, ..."""
    def term(m, c):
        return "*".join([f"({c})"] + [f"x{i}^{e}" for i, e in enumerate(m) if e])
    return ",\n".join("+".join(term(m, c) for m, c in p.items()) for p in polys)


SYMPY_DRIVER = r"""
import sys, time, sympy as sp
n, method, data = int(sys.argv[1]), sys.argv[2], eval(sys.stdin.read())
x = sp.symbols(f"x0:{n}")
eqs = [sp.Add(*[c * sp.Mul(*[v**e for v, e in zip(x, m)]) for m, c in p.items()]) for p in data]
t0 = time.perf_counter()
G = sp.groebner(eqs, *x, order="lex", method=method)
print(time.perf_counter() - t0, len(G.exprs))
"""


def sympy_time(n, polys, method):
    try:
        r = subprocess.run([sys.executable, "-c", SYMPY_DRIVER, str(n), method], input=repr(polys),
                           capture_output=True, text=True, timeout=LIMIT, check=True)
        return float(r.stdout.split()[0])
    except subprocess.TimeoutExpired:
        return None


def singular_time(n, polys, command="std", setup="", limit=LIMIT):
    """Seconds Singular takes for command(I), or for command itself when it is
    a whole call (it may use I and whatever setup defines)."""
    xs = [f"x{i}" for i in range(n)]
    call = command if "(" in command else f"{command}(I)"
    script = (f'LIB "modstd.lib";\nring r = 0, ({",".join(xs)}), lp;\n'
              f"ideal I = {singular_ideal(polys)};\n{setup}"
              f"int t0 = rtimer; def G = {call}; int t1 = rtimer;\n"
              "print(string(t1 - t0)); quit;\n")
    try:
        r = subprocess.run(["Singular", "-q", "--ticks-per-sec=1000000"], input=script, capture_output=True,
                           text=True, timeout=limit, check=True)
        return max(int(r.stdout.split()[0]), 1) / 1e6
    except subprocess.TimeoutExpired:
        return None
    except FileNotFoundError:
        return None


def run_measured(cmd, stdin_text):
    """(stdout, peak MiB) of cmd, measured from outside it by /usr/bin/time
    (a child forked from this interpreter would inherit its peak), or (None,
    None) when it fails or passes LIMIT seconds. The command runs in a
    session of its own, so that a time-out ends it with every process it
    started (modStd's workers)."""
    with tempfile.NamedTemporaryFile("r") as peak:
        proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name, *cmd], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
        try:
            out, _ = proc.communicate(stdin_text, timeout=LIMIT)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            proc.communicate()
            return None, None
        kb = peak.read().split()
    if proc.returncode != 0 or not kb or not kb[-1].isdigit():
        return None, None
    return out, int(kb[-1]) / 1024


def monic(terms):
    """{exponents: Fraction} divided by its Lex-leading coefficient, frozen."""
    lead = terms[max(terms)]
    return frozenset((e, c / lead) for e, c in terms.items())


def parse_ours(lines):
    k = int(next(lines))
    basis = set()
    for _ in range(k):
        terms = {}
        for _ in range(int(next(lines))):
            c, *e = next(lines).split()
            terms[tuple(map(int, e))] = Fraction(c)
        basis.add(monic(terms))
    return frozenset(basis)


def parse_singular_poly(text, n):
    terms = {}
    for sign, body in re.findall(r"([+-]?)([^+-]+)", text.replace(" ", "")):
        c, e = Fraction(1), [0] * n
        for f in body.split("*"):
            if f[0] == "x":
                v, _, k = f[1:].partition("^")
                e[int(v)] += int(k or 1)
            else:
                c *= Fraction(f)
        terms[tuple(e)] = terms.get(tuple(e), 0) + (-c if sign == "-" else c)
    return monic(terms)


def ours(exe, name, n, polys, engine, threads, cpu=False):
    """(seconds, peak MiB, basis): wall time, or process CPU time with cpu."""
    out, mib = run_measured([exe], encode(name, n, polys, f"{engine} {threads} {RUNS}"))
    if out is None:
        return None, None, None
    lines = iter(out.splitlines())
    seconds = float(next(lines).split()[4 if cpu else 3])
    return seconds, mib, parse_ours(lines)


def singular(n, polys, road, cpu=False):
    """(seconds, peak MiB, basis) of a Singular road: wall time, or CPU time
    with cpu. Singular's CPU clock ticks every 10 ms, so with cpu each of the
    runs times a batch of calls that takes at least 0.2 s of wall time (the
    count doubled from one until it does) and the least batch counts,
    divided by its calls
    (modStd's CPU is its first process's: its workers are processes apart)."""
    xs = ",".join(f"x{i}" for i in range(n))
    if cpu:
        setup, call = {
            "std-lp": (f"ring s = 0, ({xs}), lp; option(redSB); ideal I = {singular_ideal(polys)}; ideal H;\n",
                       "H = std(I);"),
            "fglm": (f"ring r = 0, ({xs}), dp; option(redSB); ideal I = {singular_ideal(polys)}; ideal G;\n"
                     f"ring s = 0, ({xs}), lp; option(redSB); ideal H;\n",
                     "setring r; G = std(I); setring s; H = fglm(r, G);"),
        }.get(road, (f"ring s = 0, ({xs}), lp; option(redSB); ideal I = {singular_ideal(polys)}; ideal H;\n",
                     "H = modStd(I);"))
        # A failed call (fglm of a positive-dimensional ideal) leaves H
        # empty; it would abort each batch and the count would double for ever.
        body = (setup + f"int reps = 1; int j; int t0 = rtimer; {call}\nif (size(H) == 0) {{ quit; }}\n"
                f"while (rtimer - t0 < 200000) {{ reps = 2 * reps; t0 = rtimer; for (j = 1; j <= reps; j++) {{ {call} }} }}\n"
                "int best = -1; int dt; int k;\n"
                f"for (k = 1; k <= {RUNS}; k++) {{ t0 = timer; for (j = 1; j <= reps; j++) {{ {call} }}\n"
                "  dt = timer - t0; if (best < 0 || dt < best) { best = dt; } }\n"
                'print("R " + string(reps));\n')
    elif road == "std-lp":
        body = (f"ring s = 0, ({xs}), lp; option(redSB); ideal I = {singular_ideal(polys)};\n"
                "int best = -1; int t0; int dt; int k;\n"
                f"for (k = 1; k <= {RUNS}; k++) {{ t0 = rtimer; ideal H = std(I);\n"
                "  dt = rtimer - t0; if (best < 0 || dt < best) { best = dt; }\n"
                f"  if (k < {RUNS}) {{ kill H; }} }}\n")
    elif road == "fglm":
        body = (f"ring r = 0, ({xs}), dp; option(redSB); ideal I = {singular_ideal(polys)};\n"
                f"ring s = 0, ({xs}), lp; option(redSB);\n"
                "int best = -1; int t0; int dt; int k;\n"
                f"for (k = 1; k <= {RUNS}; k++) {{ setring r; t0 = rtimer; ideal G = std(I); setring s;\n"
                "  ideal H = fglm(r, G); dt = rtimer - t0; if (best < 0 || dt < best) { best = dt; }\n"
                f"  if (k < {RUNS}) {{ kill H; setring r; kill G; }} }}\n")
    else:
        body = (f"ring s = 0, ({xs}), lp; option(redSB); ideal I = {singular_ideal(polys)};\n"
                "int best = -1; int t0; int dt; int k;\n"
                f"for (k = 1; k <= {RUNS}; k++) {{ t0 = rtimer; ideal H = modStd(I);\n"
                "  dt = rtimer - t0; if (best < 0 || dt < best) { best = dt; }\n"
                f"  if (k < {RUNS}) {{ kill H; }} }}\n")
    script = ('LIB "modstd.lib";\nshort = 0;\n' + body +
              'print("T " + string(best)); for (k = 1; k <= size(H); k++) { print(string(H[k])); }\n'
              'print("END"); quit;\n')
    try:
        out, mib = run_measured(["Singular", "-q", "--ticks-per-sec=1000000"], script)
    except FileNotFoundError:
        return None, None, None
    if out is None:
        return None, None, None
    lines = [l for l in out.splitlines() if l and not l.startswith("//")]
    at = next((i for i, l in enumerate(lines) if l.startswith("T ")), None)
    if at is None or "?" in out:  # an error (fglm of a positive-dimensional ideal)
        return None, None, None
    reps = next((int(l.split()[1]) for l in lines if l.startswith("R ")), 1)
    seconds = max(int(lines[at].split()[1]), 1) / 1e6 / reps
    end = lines.index("END", at)
    return seconds, mib, frozenset(parse_singular_poly(l, n) for l in lines[at + 1:end])


# What --quick (what `make bench` runs) keeps of the road table.
QUICK = {"katsura-4", "katsura-5", "katsura-6", "cyclic-5", "quadrics-4v1d", "katsura-4+lin", "binomial-10"}


def main():
    exe = program("groebner_q")
    quick = "--quick" in sys.argv
    peers = "--ours" not in sys.argv
    cpu = "--cpu" in sys.argv
    if "--binomial-type" in sys.argv:
        binomial_type_sweep(exe, cpu, peers)
        return
    only = {a for a in sys.argv[1:] if not a.startswith("--")} or (QUICK if quick else set())
    # Below a millisecond (the binomial rows) in exponent form, not 0.0000.
    fmt = lambda t: "  > limit" if t is None else f"{t:9.4f}" if t >= 1e-3 else f"{t:9.2e}"
    mem = lambda m: "     -" if m is None else f"{m:6.0f}"
    ratio = lambda a, b: "     -" if a is None or b is None else f"{a / b:6.2f}"
    print(f"{'system':16} {'auto-1t':>9} {'auto-all':>9} {'f4':>9} {'sg-fglm':>9} {'sg-modStd':>9}"
          f" {'sg/1t':>6} {'sg/all':>6} {'MiB':>6} {'sg MiB':>6}  agree {'f4/auto':>7} {'bb/auto':>7} {'f5/auto':>7}")
    for name, n, polys in road_systems():
        if only and name not in only:
            continue
        a1, m1, b1 = ours(exe, name, n, polys, "auto", 1, cpu)
        aa, ma, ba = ours(exe, name, n, polys, "auto", 0, cpu)
        f4, _, bf = ours(exe, name, n, polys, "f4", 1, cpu)
        bb, _, bbb = ours(exe, name, n, polys, "buchberger", 1, cpu)
        f5, _, bf5 = ours(exe, name, n, polys, "f5", 1, cpu)
        # Positive-dimensional: no fglm; std in lp stands in its column.
        sf, msf, bsf = singular(n, polys, "std-lp" if name.startswith("binomial") else "fglm", cpu) if peers else (None,) * 3
        sm, msm, bsm = singular(n, polys, "modstd", cpu) if peers else (None,) * 3
        bases = [b for b in (b1, ba, bf, bbb, bf5, bsf, bsm) if b is not None]
        agree = "yes" if bases and all(b == bases[0] for b in bases) else ("-" if not bases else "NO")
        best_sg = min((t for t in (sf, sm) if t is not None), default=None)
        for peer, t in (("singular dp+fglm", sf), ("singular modStd", sm)):
            if a1 is not None and t is not None:
                record(name, "1 thread", a1, peer, t)
        sg_mem = min((m for m in (msf, msm) if m is not None), default=None)
        print(f"{name:16} {fmt(a1)} {fmt(aa)} {fmt(f4)} {fmt(sf)} {fmt(sm)} {ratio(best_sg, a1)} {ratio(best_sg, aa)}"
              f" {mem(max((m for m in (m1, ma) if m is not None), default=None))} {mem(sg_mem)}  {agree:5}"
              f" {ratio(f4, a1):>7} {ratio(bb, a1):>7} {ratio(f5, a1):>7}", flush=True)


if __name__ == "__main__":
    main()
