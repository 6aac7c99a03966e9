# bench/groebner/groebner_dense_sweep.py: reduced Lex bases of random dense
# systems (n quadrics in n variables, every monomial of degree <= 2 with a
# random coefficient) for n = 4 .. 9 and several seeds, run by hand.
#   - modulo p = 32003: ours at one thread (bench/groebner/groebner_fp.cpp:
#     grevlex F4, then FGLM) against Singular's std in dp then fglm to lp
#     with option(redSB);
#   - over Q (n = 4 .. 6, 1-digit coefficients): ours at one thread
#     (bench/groebner/groebner_q.cpp, "auto") against the better of
#     Singular's dp + fglm and modStd in lp, both with option(redSB); wall
#     seconds on both sides.
# Every cell checks that the bases agree (monic, as sets of terms). Times
# are the least of three runs on each side: CPU seconds where Singular's
# CPU timer (10 ms ticks) reads at least 0.5 s, else wall seconds on both
# sides (column "clock": c or w). Peak memory is the
# peak resident size of each process, measured from outside it by
# /usr/bin/time. Ratios above 1: ours is faster / smaller. Ends with the
# worst cell per size. Never asserts a time.
# Usage: .venv/bin/python bench/groebner/groebner_dense_sweep.py [--quick] [--field p|q]
#   --quick: seeds 1 and 2, n up to 8 modulo p and 5 over Q.
import os
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from groebner_fp import SING_DUMP, encode, parse_basis, quadrics
import groebner_q
from timing import record

P = 32003
LIMIT = groebner_q.LIMIT  # seconds per process: ZELK_BENCH_LIMIT, default 120


def ours_fp(name, v, polys):
    """((wall, CPU seconds), peak MiB, basis) at one thread, or None past LIMIT."""
    out, mib = groebner_q.run_measured([program("groebner_fp"), "--threads", "1"], encode(P, name, v, polys))
    if out is None:
        return None
    lines = out.splitlines()
    t = next(l.split() for l in lines if l.startswith("time"))
    return (float(t[2]), float(t[3])), mib, parse_basis([l for l in lines if not l.startswith(("time", "rss"))], P)


def singular_fp(v, polys):
    """Singular's dp + fglm with option(redSB): ((wall, CPU seconds), peak MiB, basis)."""
    vs = ", ".join(v)
    script = ('system("--ticks-per-sec", 1000000);\n'
              f"ring r = {P}, ({vs}), dp;\noption(redSB);\nideal i = {', '.join(polys)};\n"
              f"ring s = {P}, ({vs}), lp;\noption(redSB);\nint best = -1; int cpu = -1; int t0; int c0; int k0; ideal RES;\n"
              "for (k0 = 0; k0 < 3; k0++) { setring r; t0 = rtimer; c0 = timer; ideal g = std(i); setring s;\n"
              "  RES = fglm(r, g); t0 = rtimer - t0; c0 = timer - c0;\n"
              "  if (best < 0 || t0 < best) { best = t0; } if (cpu < 0 || c0 < cpu) { cpu = c0; }\n"
              "  setring r; kill g; setring s; }\n"
              'print("time " + string(best) + " " + string(cpu));\n' + SING_DUMP + "quit;\n")
    out, mib = groebner_q.run_measured(["Singular", "-q", "--no-warn"], script)
    if out is None:
        return None
    lines = out.splitlines()
    t = next(l.split() for l in lines if l.startswith("time"))
    return (max(int(t[1]), 1) / 1e6, int(t[2]) / 1e6), mib, parse_basis([l for l in lines if l and l[0].isdigit()], P)


def q_system(n, seed):
    """The same shape over Q: n dense quadrics with coefficients in [-9, 9]."""
    return groebner_q.quadrics(n, 1, seed)


def row(field, n, seed, mine, peer):
    """Prints one cell; returns (speed ratio, memory ratio) or None."""
    name = f"{field} n={n} seed={seed}"
    if mine is None:
        print(f"{name:22} ours: no answer within {LIMIT:.0f} s", flush=True)
        return None
    (wall, cpu), mib, basis = mine
    if peer is None:
        # Cells over Q carry wall seconds only (see main).
        mine_s = cpu if field == "p" else wall
        print(f"{name:22} {mine_s:9.4f} {mib:7.0f}   Singular: no answer within {LIMIT:.0f} s", flush=True)
        return None
    (swall, scpu), ms, sb = peer
    clock = "c" if scpu >= 0.5 else "w"
    t, ts = (cpu, scpu) if clock == "c" else (wall, swall)
    agree = "yes" if sb == basis else "NO"
    record(name, "1 thread", t, "singular", ts)
    print(f"{name:22} {clock:>5} {t:9.4f} {mib:7.0f} {ts:9.4f} {ms:7.0f} {ts / t:7.2f} {ms / mib:7.2f}  {agree}",
          flush=True)
    return ts / t, ms / mib


def main():
    args = sys.argv[1:]
    quick = "--quick" in args
    fields = [args[args.index("--field") + 1]] if "--field" in args else ["p", "q"]
    seeds = (1, 2) if quick else (1, 2, 3)
    print(f"{'cell':22} {'clock':>5} {'ours s':>9} {'MiB':>7} {'sg s':>9} {'sg MiB':>7} {'speed':>7} {'memory':>7}  agree",
          flush=True)
    worst = {}
    if "p" in fields:
        for n in range(4, 9 if quick else 10):
            for seed in seeds:
                v, polys = quadrics(n, seed)
                r = row("p", n, seed, ours_fp(f"dense{n}s{seed}", v, polys), singular_fp(v, polys))
                worst.setdefault(("p", n), []).append(r)
    if "q" in fields:
        exe = program("groebner_q")
        for n in range(4, 6 if quick else 7):
            for seed in seeds:
                _, polys = q_system(n, seed)
                t, mib, basis = groebner_q.ours(exe, f"dense{n}s{seed}", n, polys, "auto", 1)
                peers = [p for p in (groebner_q.singular(n, polys, road) for road in ("fglm", "modstd"))
                         if p[0] is not None]
                peer = min(peers, default=None, key=lambda p: p[0])
                wall = lambda r: ((r[0], 0.0), r[1], r[2])  # read as wall seconds by row
                worst.setdefault(("q", n), []).append(
                    row("q", n, seed, None if t is None else wall((t, mib, basis)), peer and wall(peer)))
    print("\nworst cell per size (speed: Singular / ours, memory: Singular / ours; above 1 ours is ahead)")
    for (field, n), cells in worst.items():
        got = [c for c in cells if c is not None]
        if not got:
            print(f"{field} n={n}: no cell finished on both sides")
            continue
        print(f"{field} n={n}: speed {min(s for s, _ in got):6.2f}  memory {min(m for _, m in got):6.2f}"
              f"  ({len(got)} of {len(cells)} cells)")


if __name__ == "__main__":
    main()
