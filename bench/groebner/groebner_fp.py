# bench/groebner/groebner_fp.py: reduced Lex Groebner bases modulo p = 32003 and
# p = 2147483629 (zelk's fastest route: grevlex F4, then FGLM when the ideal
# is zero-dimensional), at one thread and at all threads, against Singular's
# `std` in `dp` followed by `fglm` (the road a Singular user takes to the
# same Lex basis) and Singular's `slimgb` in `lp`. Every row checks that the
# bases themselves agree (each element made monic), takes the minimum of at
# least three runs on each side, and prints the peak memory of both
# processes. Run by hand; prints times and ratios (above 1: ours is faster),
# never asserts a time. Positive-dimensional systems (POSDIM; our route:
# grevlex F4, then the Lex F4 its Hilbert series drives) have rows against
# Singular's slimgb, std and stdhilb in lp.
#
# Usage: .venv/bin/python bench/groebner/groebner_fp.py [--quick] [--threads-sweep] [--grevlex-rows] [--phases] [case ...]
#   --quick: one prime, no slimgb, the rows of QUICK (what `make bench` runs).
#   --threads-sweep: per case, ours at 1, 2, 4 and 8 threads modulo
#     2147483629 (--p=32003: modulo 32003), wall and CPU time (all threads)
#     side by side, the speedup over one thread, and whether the bases are
#     the same at every count; no peer. Without cases: katsura-6 to
#     katsura-10, cyclic-6, cyclic-7, eco-8, noon-6, quad7 and the random
#     sparse systems SPARSE. With --grevlex, the grevlex basis alone (then
#     cyclic8 may be named too). --repeat=N: N passes over the counts in
#     turn, the least wall time of each count (with its CPU time); "same"
#     then covers every run.
#   --grevlex-rows: the reduced grevlex basis alone (GREVLEX) at one thread
#     against Singular's `std` in dp with option(redSB): time (wall and CPU
#     on both sides) and peak resident memory of each process, measured from
#     outside it as /usr/bin/time does.
#   --phases: per case (default PHASES, modulo 32003 and 2^31 - 1) the
#     grevlex basis at 1, 2, 4 and 8 threads, timed by phase (pair update,
#     symbolic preprocessing, matrix building, reduction by the pivots,
#     among the new pivots, the new elements' tails, the reduced basis):
#     CPU time per phase at one thread, and per thread count the CPU time
#     the calling thread spent outside stages on the pool (the serial share
#     S) with the bound T1 / (S + (T1 - S) / t) it sets on the speedup (T1:
#     the CPU time at one thread), beside wall and CPU time and the count
#     of stages sent to the pool (each a wake-up and a join). The serial
#     shares and the bound hold on a loaded machine, where wall times do not.
#   cyclic8-lex: the Lex basis of cyclic-8 beside a published reference figure (only when named).
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from timing import record

PRIMES = [32003, 2147483629]
SLIMGB_LIMIT = 60  # seconds; slimgb in lp does not finish some rows at all
OURS_LIMIT = 900  # seconds for all of our runs of one row
REFERENCE = "published figure: cyclic-8 modulo a 31-bit prime about 1.4 s on one core"


def katsura(n):
    v = [f"u{i}" for i in range(n + 1)]

    def u(k):
        k = abs(k)
        return v[k] if k <= n else None

    polys = [" + ".join([v[0]] + [f"2*{x}" for x in v[1:]]) + " - 1"]
    for m in range(n):
        terms = []
        for l in range(-n, n + 1):
            a, b = u(l), u(m - l)
            if a and b:
                terms.append(f"{a}*{b}")
        polys.append(" + ".join(terms) + f" - {v[m]}")
    return v, polys


def cyclic(n):
    v = [f"x{i}" for i in range(n)]
    polys = []
    for k in range(1, n):
        polys.append(" + ".join("*".join(v[(i + j) % n] for j in range(k)) for i in range(n)))
    polys.append("*".join(v) + " - 1")
    return v, polys


def eco(n):
    v = [f"x{i}" for i in range(1, n + 1)]
    xn = v[-1]
    polys = []
    for k in range(1, n):
        inner = [v[k - 1]] + [f"{v[i - 1]}*{v[i + k - 1]}" for i in range(1, n - k)]
        polys.append(" + ".join(f"{t}*{xn}" for t in inner) + f" - {k}")
    polys.append(" + ".join(v[:-1]) + " + 1")
    return v, polys


def noon(n):
    # x_i * (sum_{j != i} x_j^2) - 1.1 x_i + 1, scaled by 10.
    v = [f"x{i}" for i in range(n)]
    polys = []
    for i in range(n):
        sq = " + ".join(f"10*{v[i]}*{v[j]}*{v[j]}" for j in range(n) if j != i)
        polys.append(f"{sq} - 11*{v[i]} + 10")
    return v, polys


def quadrics(n, seed):
    # n dense quadrics in n variables with small random coefficients.
    rng = random.Random(seed)
    v = [f"x{i}" for i in range(n)]
    monos = [f"{v[i]}*{v[j]}" for i in range(n) for j in range(i, n)] + v + [""]
    polys = []
    for _ in range(n):
        terms = []
        for m in monos:
            c = rng.randint(1, 1000)
            terms.append(f"{c}*{m}" if m else f"{c}")
        polys.append(" + ".join(terms))
    return v, polys


def without(family, k):
    v, polys = family
    return v, [f for i, f in enumerate(polys) if i != k]


def binomials(n, k, seed, n_terms=2):
    # k random binomials (n_terms = 3: trinomials) in n variables, terms of
    # degree 1-3, a constant in every other one: ideals of dimension n - k.
    rng = random.Random(seed)
    v = [f"x{i}" for i in range(n)]
    polys = []
    for i in range(k):
        terms = []
        for _ in range(n_terms):
            e = [0] * n
            for _ in range(rng.randint(1, 3)):
                e[rng.randrange(n)] += 1
            terms.append(f"{rng.randint(1, 100)}*" + "*".join(v[j] for j in range(n) for _ in range(e[j])))
        if i % 2 == 0:
            terms.append(str(rng.randint(1, 100)))
        polys.append(" + ".join(terms))
    return v, polys


# Positive-dimensional systems: the Lex basis comes from the Hilbert-driven
# Lex F4. Rows against Singular's Lex roads that need no zero-dimensional
# ideal: slimgb and std in lp, and stdhilb in lp (std driven by the Hilbert
# series of a dp basis, which it computes first).
POSDIM = [("cyc5-2", without(cyclic(5), 2)), ("cyc6-5", without(cyclic(6), 5)), ("cyc6-2", without(cyclic(6), 2)),
          ("cyc7-6", without(cyclic(7), 6)), ("eco7-0", without(eco(7), 0)), ("katsura6-0", without(katsura(6), 0)),
          ("twisted", (["x", "y", "z", "w"], ["x*z - y*y", "y*w - z*z", "x*w - y*z"])),
          ("trinom6", binomials(6, 4, 4, 3)), ("trinom7", binomials(7, 5, 7, 3))]
POSDIM_PEERS = ["slimgb", "std", "stdhilb"]
# Random sparse systems (n polynomials of three terms of degree 1-3, a
# constant in every other one) in 4-9 variables from three seeds each; for
# the threads sweep.
SPARSE = [(f"sparse{n}s{seed}", binomials(n, n, seed, 3)) for n in range(4, 10) for seed in (1, 2, 3)]
# The grevlex rows: (name, prime).
GREVLEX = [("noon6", 32003), ("cyclic6", 32003), ("katsura9", 32003), ("katsura10", 32003),
           ("noon6", 2147483629), ("katsura9", 2147483629)]
# What --quick keeps: the rows of a few seconds each at most.
QUICK = ["cyclic6", "cyclic7", "katsura6", "katsura7", "katsura8", "eco7", "noon5", "quad5", "cyc5-2", "cyc6-5",
         "twisted", "trinom6"]
THREADS_SWEEP = ["katsura6", "katsura7", "katsura8", "katsura9", "katsura10", "cyclic6", "cyclic7", "eco8", "noon6",
                 "quad7"]

CASES = ([("cyclic6", cyclic(6)), ("cyclic7", cyclic(7))] + [(f"katsura{n}", katsura(n)) for n in range(6, 11)]
         + [("eco7", eco(7)), ("eco8", eco(8)), ("noon5", noon(5)), ("noon6", noon(6))]
         + [(f"quad{n}", quadrics(n, n)) for n in (5, 6, 7)])
EXTRA = [("cyclic8", cyclic(8))]
# The Lex basis of cyclic-8 (positive-dimensional), only when named.
NAMED_ONLY = [("cyclic8-lex", cyclic(8))]


def terms_of(poly, names):
    """The polynomial as (coefficient, exponents) pairs: sums of products of
    variables with an optional integer factor."""
    idx = {n: i for i, n in enumerate(names)}
    out = []
    for sign, body in re.findall(r"([+-]?)\s*([^+-]+)", poly.replace(" ", "")):
        c = -1 if sign == "-" else 1
        e = [0] * len(names)
        for f in body.split("*"):
            if f.isdigit():
                c *= int(f)
            else:
                e[idx[f]] += 1
        out.append((c, e))
    return out


def encode(p, name, v, polys):
    lines = [str(p), f"{name} {len(v)} {len(polys)}"]
    for f in polys:
        t = terms_of(f, v)
        lines.append(str(len(t)))
        lines += [" ".join(map(str, [c] + e)) for c, e in t]
    return "\n".join(lines) + "\n"


def run_measured(cmd, stdin_text, timeout):
    """(stdout, peak resident kB of the process) or None on a time-out. The
    peak comes from /usr/bin/time, whose own small process starts the
    command: a child forked from this interpreter inherits its peak."""
    with tempfile.TemporaryFile("w+") as out, tempfile.NamedTemporaryFile("r") as peak:
        timed = ["/usr/bin/time", "-f", "%M", "-o", peak.name] if os.path.exists("/usr/bin/time") else []
        # A group of its own: a time-out stops the command, not only /usr/bin/time.
        proc = subprocess.Popen(timed + cmd, stdin=subprocess.PIPE, stdout=out, stderr=subprocess.DEVNULL, text=True,
                                start_new_session=True)
        proc.stdin.write(stdin_text)
        proc.stdin.close()
        t0 = time.monotonic()
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() - t0 > timeout:
                os.killpg(proc.pid, signal.SIGKILL)
                os.wait4(proc.pid, 0)
                return None
            time.sleep(0.01)
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        kb = peak.read().split()
        return out.read(), int(kb[-1]) if timed and kb and kb[-1].isdigit() else usage.ru_maxrss


def normalise(basis, p):
    """{element: {exponents: coefficient}} as a sorted list of monic polynomials."""
    out = []
    for poly in basis.values():
        lead = max(poly)
        inv = pow(poly[lead] % p, -1, p)
        out.append(tuple(sorted((e, c * inv % p) for e, c in poly.items() if c % p)))
    return sorted(out)


def parse_basis(lines, p):
    basis = {}
    for line in lines:
        parts = line.replace(",", " ").split()
        k, c, e = int(parts[0]), int(parts[1]), tuple(map(int, parts[2:]))
        basis.setdefault(k, {})[e] = c % p
    return normalise(basis, p)


class Declined(str):
    """Our run's decline (past a budget of memory or of terms): its message."""


def ours(p, name, v, polys, threads=None):
    """(times by thread count, peak kB, basis), None on a time-out, or
    Declined."""
    cmd = [program("groebner_fp")] + (["--threads", str(threads)] if threads is not None else [])
    r = run_measured(cmd, encode(p, name, v, polys), OURS_LIMIT)
    if r is None:
        return None
    lines = r[0].splitlines()
    declined = next((l[len("declined "):] for l in lines if l.startswith("declined ")), None)
    if declined is not None:
        return Declined(declined)
    times = {int(l.split()[1]): float(l.split()[2]) for l in lines if l.startswith("time")}
    if not any(l.startswith("rss") for l in lines):
        raise RuntimeError(f"{name} modulo {p}: groebner_fp printed no basis (it failed; run it on this case by hand)")
    rss = int([l for l in lines if l.startswith("rss")][0].split()[1])
    basis = parse_basis([l for l in lines if not l.startswith(("time", "rss"))], p)
    return times, rss, basis


SING_DUMP = """int k; poly q;
for (k = 1; k <= size(RES); k++) { q = RES[k]; while (q != 0) {
  print(string(k) + " " + string(leadcoef(q)) + " " + string(leadexp(q))); q = q - lead(q); } }
"""


def singular(p, v, polys, how, timeout):
    """(seconds: minimum of three runs, peak kB, basis) or None on a time-out."""
    vs = ", ".join(v)
    if how == "fglm":
        body = (f"ring r = {p}, ({vs}), dp;\noption(redSB);\nideal i = {', '.join(polys)};\n"
                f"ring s = {p}, ({vs}), lp;\nint best = -1; int t0; int k0; ideal RES;\n"
                "for (k0 = 0; k0 < 3; k0++) { RES = ideal(0); setring r; t0 = rtimer; ideal g = std(i); setring s;\n"
                "  RES = fglm(r, g); t0 = rtimer - t0; if (best < 0 || t0 < best) { best = t0; }\n"
                "  setring r; kill g; setring s; }\n")
    else:
        # slimgb, std or stdhilb in lp.
        body = (f"ring s = {p}, ({vs}), lp;\noption(redSB);\nideal i = {', '.join(polys)};\n"
                "int best = -1; int t0; int k0; ideal RES;\n"
                f"for (k0 = 0; k0 < 3; k0++) {{ RES = ideal(0); t0 = rtimer; RES = {how}(i); t0 = rtimer - t0;\n"
                "  if (best < 0 || t0 < best) { best = t0; } if (t0 > 10000000) { break; } }\n")
    script = ('system("--ticks-per-sec", 1000000);\n' + body + 'print("time " + string(best));\n'
              + SING_DUMP.replace("RES", "RES") + "quit;\n")
    r = run_measured(["Singular", "-q", "--no-warn"], script, timeout)
    if r is None:
        return None
    lines = r[0].splitlines()
    t = [int(l.split()[1]) for l in lines if l.startswith("time")][0] / 1e6
    return t, r[1], parse_basis([l for l in lines if l and l[0].isdigit()], p)


def singular_std(p, v, polys, timeout):
    """(wall seconds, CPU seconds: minima of three runs, peak kB, basis) of
    Singular's reduced grevlex basis, or None on a time-out."""
    script = ('system("--ticks-per-sec", 1000000);\n'
              f"ring r = {p}, ({', '.join(v)}), dp;\noption(redSB);\nideal i = {', '.join(polys)};\n"
              "int best = -1; int cpu = -1; int t0; int c0; int k0; ideal RES;\n"
              "for (k0 = 0; k0 < 3; k0++) { RES = ideal(0); t0 = rtimer; c0 = timer; RES = std(i); t0 = rtimer - t0; c0 = timer - c0;\n"
              "  if (best < 0 || t0 < best) { best = t0; } if (cpu < 0 || c0 < cpu) { cpu = c0; } }\n"
              'print("time " + string(best) + " " + string(cpu));\n' + SING_DUMP + "quit;\n")
    r = run_measured(["Singular", "-q", "--no-warn"], script, timeout)
    if r is None:
        return None
    lines = r[0].splitlines()
    t = [l.split() for l in lines if l.startswith("time")][0]
    return int(t[1]) / 1e6, int(t[2]) / 1e6, r[1], parse_basis([l for l in lines if l and l[0].isdigit()], p)


def grevlex_rows(cases):
    everything = dict(CASES + EXTRA)
    for name, p in cases:
        v, polys = everything[name]
        r = run_measured([program("groebner_fp"), "--threads", "1", "--grevlex-basis"], encode(p, name, v, polys),
                         OURS_LIMIT)
        if r is None:
            print(f"{name:9} p={p:<10} ours: no answer within {OURS_LIMIT} s", flush=True)
            continue
        lines = r[0].splitlines()
        t = next(l.split() for l in lines if l.startswith("time"))
        wall, cpu, rss = float(t[2]), float(t[3]), r[1]
        basis = parse_basis([l for l in lines if not l.startswith(("time", "rss"))], p)
        s = singular_std(p, v, polys, 3600)
        line = f"{name:9} p={p:<10} ours/1 {wall * 1e3:8.1f} ms cpu {cpu * 1e3:8.1f} ms {rss / 1024:6.0f} MB"
        if s is None:
            print(line + "  | Singular std: time-out", flush=True)
            continue
        ts, cs, ms, sb = s
        assert sb == basis, f"{name} mod {p}: grevlex bases differ from Singular std"
        # Singular's CPU timer ticks in 10 ms: below 0.1 s the wall clocks compare.
        coarse = cs < 0.1
        record(f"{name}-grevlex", f"p={p}", wall if coarse else cpu, "singular std dp", ts if coarse else cs)
        print(line + f"  | Singular std {ts * 1e3:8.1f} ms cpu {cs * 1e3:8.1f} ms {ms / 1024:6.0f} MB"
              f"  speed x{ts / wall if coarse else cs / cpu:.3g} ({'wall' if coarse else 'cpu'})  memory x{rss / ms:.2f}",
              flush=True)


def posdim_row(p, name, v, polys):
    r = ours(p, name, v, polys)
    if r is None:
        print(f"{name:9} p={p:<10} ours: no answer within {OURS_LIMIT} s", flush=True)
        return
    if isinstance(r, Declined):
        # Whether a peer answers where we decline.
        line = f"{name:9} p={p:<10} ours: declined ({r})"
        for how in POSDIM_PEERS:
            sr = singular(p, v, polys, how, SLIMGB_LIMIT)
            line += (f"  | {how} lp > {SLIMGB_LIMIT} s" if sr is None
                     else f"  | {how} lp {sr[0] * 1e3:9.1f} ms {sr[1] / 1024:5.0f} MB, {sum(map(len, sr[2]))} terms")
        print(line, flush=True)
        return
    times, rss, basis = r
    t1, tn_threads = times[1], max(times)
    tn = times[tn_threads]
    line = f"{name:9} p={p:<10} ours/1 {t1 * 1e3:9.1f} ms  ours/{tn_threads} {tn * 1e3:9.1f} ms  {rss / 1024:6.0f} MB"
    for how in POSDIM_PEERS:
        sr = singular(p, v, polys, how, SLIMGB_LIMIT)
        if sr is None:
            line += f"  | {how} lp > {SLIMGB_LIMIT} s"
            continue
        ts, ms, sb = sr
        assert sb == basis, f"{name} mod {p}: bases differ from Singular {how} lp"
        record(name, f"p={p}", t1, f"singular {how} lp", ts)
        line += f"  | {how} lp {ts * 1e3:9.1f} ms {ms / 1024:5.0f} MB x{ts / t1:.3g}"
    print(line, flush=True)


PHASES = ["katsura9", "katsura10", "cyclic7", "cyclic8"]


def phases_table(cases):
    for name, (v, polys) in cases:
        for p in (32003, 2147483647):
            runs = {}
            for threads in (1, 2, 4, 8):
                r = run_measured([program("groebner_fp"), "--threads", str(threads), "--phases"],
                                 encode(p, name, v, polys), OURS_LIMIT)
                lines = r[0].splitlines() if r else []
                t = next((l.split() for l in lines if l.startswith("time")), None)
                if t is None:
                    print(f"{name} p={p} threads {threads}: no answer", flush=True)
                    break
                ph = {l.split()[2]: tuple(map(float, l.split()[3:6])) for l in lines if l.startswith("phase")}
                stages = sum(int(l.split()[6]) for l in lines if l.startswith("phase") and len(l.split()) > 6)
                runs[threads] = (float(t[2]), float(t[3]), ph, stages)
            if 1 not in runs:
                continue
            with open("/proc/loadavg") as f:
                load = " ".join(f.read().split()[:3])
            one = runs[1][2]
            t1 = sum(c for _, c, _ in one.values())
            counts = sorted(runs)
            print(f"{name} p={p}  (load {load})", flush=True)
            print(f"  {'phase':11} {'cpu/1 s':>8} {'share':>6}" + "".join(f" {'serial/' + str(t):>9}" for t in counts))
            for phase, (_, cpu, _) in one.items():
                print(f"  {phase:11} {cpu:8.4f} {cpu / t1:6.1%}"
                      + "".join(f" {runs[t][2].get(phase, (0, 0, 0))[2]:9.4f}" for t in counts))
            print(f"  {'threads':>9} {'wall s':>8} {'cpu s':>8} {'x wall':>7} {'serial':>7} {'bound':>6} {'stages':>7}")
            for t in counts:
                wall, cpu, ph, stages = runs[t]
                serial = sum(s for _, _, s in ph.values())
                bound = t1 / (serial + max(t1 - serial, 0) / t)
                print(f"  {t:9} {wall:8.4f} {cpu:8.4f} {runs[1][0] / wall:7.2f} {serial:7.4f} {bound:6.2f} {stages:7}",
                      flush=True)


def threads_sweep(cases, grevlex=False, p=PRIMES[1], repeat=1):
    with open("/proc/loadavg") as f:
        print(f"p={p}  load {' '.join(f.read().split()[:3])}  repeat {repeat}", flush=True)
    mode = ["--grevlex-basis"] if grevlex else []
    counts = (1, 2, 4, 8)
    print(f"{'system':12} " + "  ".join(f"{'wall/' + str(t):>9} {'cpu/' + str(t):>9} {'x':>5}" for t in counts)
          + "  same", flush=True)
    for name, (v, polys) in cases:
        # Per count the least wall time (with its CPU time) of `repeat`
        # passes over the counts in turn: a slow spell of the machine then
        # falls on every count alike.
        best, failed, first, same = {}, {}, None, True
        for _ in range(repeat):
            for threads in counts:
                if threads in failed:
                    continue
                r = run_measured([program("groebner_fp"), "--threads", str(threads)] + mode,
                                 encode(p, name, v, polys), OURS_LIMIT)
                if r is None:
                    failed[threads] = "> limit"
                    continue
                lines = r[0].splitlines()
                t = next((l.split() for l in lines if l.startswith("time")), None)
                if t is None:
                    failed[threads] = "declined"  # past its memory budget
                    continue
                wall, cpu = float(t[2]), float(t[3])
                if threads not in best or wall < best[threads][0]:
                    best[threads] = (wall, cpu)
                basis = parse_basis([l for l in lines if not l.startswith(("time", "rss"))], p)
                first = basis if first is None else first
                same = same and basis == first
        cells, base = [], best.get(1, (None,))[0]
        for threads in counts:
            if threads in failed:
                cells.append(f"{failed[threads]:>9} {'-':>9} {'-':>5}")
                continue
            wall, cpu = best[threads]
            cells.append(f"{wall:9.4f} {cpu:9.4f} {base / wall if base else 0:5.2f}")
        print(f"{name:12} " + "  ".join(cells) + f"  {'-' if first is None else 'yes' if same else 'NO'}", flush=True)


def main():
    args = sys.argv[1:]
    quick = "--quick" in args
    names = [a for a in args if not a.startswith("--")]
    everything = CASES + EXTRA + POSDIM + NAMED_ONLY + SPARSE
    if "--grevlex-rows" in args:
        grevlex_rows([c for c in GREVLEX if not names or c[0] in names])
        return
    if "--phases" in args:
        phases_table([c for c in everything if c[0] in (names or PHASES)])
        return
    if "--threads-sweep" in args:
        p = next((int(a[4:]) for a in args if a.startswith("--p=")), PRIMES[1])
        repeat = next((int(a[9:]) for a in args if a.startswith("--repeat=")), 1)
        threads_sweep([c for c in everything if c[0] in (names or THREADS_SWEEP + [n for n, _ in SPARSE])],
                      "--grevlex" in args, p, repeat)
        return
    cases = [c for c in everything if c[0] in names] if names else CASES + EXTRA + POSDIM
    if quick and not names:
        cases = [c for c in cases if c[0] in QUICK]
    primes = PRIMES[1:] if quick else PRIMES
    for name, (v, polys) in cases:
        if name == "cyclic8-lex":
            r = run_measured([program("groebner_fp"), "--threads", "1"], encode(PRIMES[1], name, v, polys), OURS_LIMIT)
            t = f"no answer within {OURS_LIMIT} s" if r is None else f"{float(r[0].split()[2]):.2f} s"
            print(f"cyclic8   p={PRIMES[1]} Lex basis, ours/1: {t}   beside {REFERENCE}", flush=True)
            continue
        if (name, (v, polys)) in POSDIM:
            for p in primes:
                posdim_row(p, name, v, polys)
            continue
        if name == "cyclic8":
            # Positive-dimensional: the Lex basis (row cyclic8-lex, run
            # only when named) does not finish in 900 s; the reference is
            # for the grevlex basis, which is what we time here.
            # One thread beside the reference, then 2, 4 and 8 threads.
            shown = []
            for threads in (1, 2, 4, 8):
                cmd = [program("groebner_fp"), "--threads", str(threads), "--grevlex"]
                r = run_measured(cmd, encode(PRIMES[1], name, v, polys), OURS_LIMIT)
                shown.append(f"ours/{threads}: " + ("no answer" if r is None else f"{float(r[0].split()[2]):.2f} s"))
            print(f"cyclic8   p={PRIMES[1]} grevlex basis, {', '.join(shown)}   beside {REFERENCE}", flush=True)
            continue
        for p in primes:
            r = ours(p, name, v, polys)
            if r is None:
                print(f"{name:9} p={p:<10} ours: no answer within {OURS_LIMIT} s", flush=True)
                continue
            if isinstance(r, Declined):
                print(f"{name:9} p={p:<10} ours: declined ({r})", flush=True)
                continue
            times, rss, basis = r
            t1 = times[1]
            tn_threads = max(times)
            tn = times[tn_threads]
            line = f"{name:9} p={p:<10} ours/1 {t1 * 1e3:9.1f} ms  ours/{tn_threads} {tn * 1e3:9.1f} ms  {rss / 1024:6.0f} MB"
            sf = singular(p, v, polys, "fglm", 3600)
            if sf is None:
                line += "  Singular dp+fglm: time-out"
            else:
                ts, ms, sb = sf
                assert sb == basis, f"{name} mod {p}: bases differ from Singular dp+fglm"
                record(name, f"p={p}", t1, "singular dp+fglm", ts)
                line += (f"  | Singular dp+fglm {ts * 1e3:9.1f} ms {ms / 1024:6.0f} MB"
                         f"  speed x{ts / t1:.3g} (1 thr) x{ts / tn:.3g} ({tn_threads} thr)  memory x{rss / ms:.2f}")
            if not quick:
                sl = singular(p, v, polys, "slimgb", SLIMGB_LIMIT)
                if sl is None:
                    line += f"  | slimgb lp > {SLIMGB_LIMIT} s"
                else:
                    assert sl[2] == basis, f"{name} mod {p}: bases differ from Singular slimgb"
                    record(name, f"p={p}", t1, "singular slimgb lp", sl[0])
                    line += f"  | slimgb lp {sl[0] * 1e3:9.1f} ms x{sl[0] / t1:.3g}"
            print(line, flush=True)



if __name__ == "__main__":
    main()
