# bench/groebner/groebner_f5_packed.py: Lex bases modulo p = 2147483629 on the
# packed-monomial F5 engine against the word-size engine on the same input
# and against Singular's `std` (ring of characteristic p, ordering lp, least
# of three runs), at one thread and at all threads. Run by hand; prints times
# and ratios (above 1: ours is faster), never asserts a time.
# The engine rows are an engine-only comparison, not a road a caller takes:
# lex_basis_fp runs grevlex F4 first (or, for fewer generators than
# variables, Lex Buchberger) and reaches this engine only past grevlex
# degree 13 (f4_fp/route.cpp), which no row here does. So each row also
# times that road ("route", one thread) against the same Singular figure:
# the route rows are the ones a user meets; the engine's own ratio
# measures the engine alone.
# Usage: .venv/bin/python bench/groebner/groebner_f5_packed.py [--quick] [--no-word] [case ...]
#   --no-word  skips the word-size engine (it is slow on the larger cases)
# Without case names the rows that finish in seconds run; the larger rows
# (katsura5 to katsura7, eco7, eco8, noon5) are named to run them.
import os
import subprocess
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from groebner_fp import cyclic, eco, encode, katsura
from timing import record

P = 2147483629


def encode_all(cases):
    """The systems in the C++ side's input: their count, then each system
    as groebner_fp writes it, without its leading prime."""
    return str(len(cases)) + "\n" + "".join(encode(P, name, v, polys).split("\n", 1)[1] for name, (v, polys) in cases)


def singular_time(v, polys):
    """(seconds, basis size) of Singular's std in characteristic P, ordering lp."""
    script = (f"ring r = {P}, ({', '.join(v)}), lp;\nideal i = {', '.join(polys)};\n"
              "system(\"--ticks-per-sec\", 1000000);\nint best = -1; int t0; int k; ideal g;\n"
              "for (k = 1; k <= 3; k++) { t0 = rtimer; g = std(i); t0 = rtimer - t0;\n"
              "  if (best < 0 || t0 < best) { best = t0; } }\nprint(best);\nprint(size(g));\nquit;\n")
    out = subprocess.run(["Singular", "-q", "--no-warn"], input=script, capture_output=True, text=True,
                         timeout=600, check=True).stdout.split()
    return int(out[0]) / 1e6, int(out[1])


def noon(n):
    v = [f"x{i}" for i in range(1, n + 1)]
    polys = []
    for i, x in enumerate(v):
        sq = " + ".join(f"10*{x}*{y}*{y}" for y in v if y != x)
        polys.append(f"{sq} - 11*{x} + 10")
    return v, polys


CASES = [("katsura4", katsura(4)), ("cyclic5", cyclic(5)), ("eco6", eco(6)), ("noon4", noon(4)), ("cyclic6", cyclic(6)),
         ("katsura5", katsura(5)), ("katsura6", katsura(6)), ("katsura7", katsura(7)), ("eco7", eco(7)), ("eco8", eco(8)),
         ("noon5", noon(5))]
DEFAULT = {"katsura4", "cyclic5", "eco6", "noon4", "cyclic6"}
QUICK = {"katsura4", "cyclic5", "noon4"}  # --quick, what `make bench` runs


def main():
    args = sys.argv[1:]
    engines = ["packed"] if "--no-word" in args else ["packed", "word"]
    names = [a for a in args if not a.startswith("--")]
    cases = [c for c in CASES if c[0] in (names or (QUICK if "--quick" in args else DEFAULT))]
    out = subprocess.run([program("groebner_f5_packed")] + engines, input=encode_all(cases), check=True,
                         capture_output=True, text=True).stdout
    out += subprocess.run([program("groebner_f5_packed"), "route"], input=encode_all(cases), check=True,
                          capture_output=True, text=True).stdout
    ours = {}
    for line in out.split("\n"):
        if line:
            name, engine, threads, seconds, size = line.split()
            ours.setdefault((name, engine), {})[int(threads)] = (float(seconds), int(size))
    for name, (v, polys) in cases:
        packed = ours[(name, "packed")]
        one, many = min(packed), max(packed)
        ts, ns = singular_time(v, polys)
        sizes = {size for runs in (ours.get((name, e), {}) for e in engines + ["route"]) for _, size in runs.values()}
        assert sizes == {ns}, f"{name}: basis sizes disagree: ours {sizes}, Singular {ns}"
        route = ours[(name, "route")][one][0]
        record(name, "1 thread", packed[one][0], "singular std lp", ts)
        record(name, "route 1 thread", route, "singular std lp", ts)
        line = (f"{name:9} packed/1 {packed[one][0] * 1e3:9.2f} ms  packed/{many} {packed[many][0] * 1e3:9.2f} ms  "
                f"Singular {ts * 1e3:9.2f} ms  Singular/packed(1) x{ts / packed[one][0]:.3g}  "
                f"route/1 {route * 1e3:8.2f} ms  Singular/route x{ts / route:.3g}")
        if (name, "word") in ours:
            word = ours[(name, "word")]
            line += (f"  word/1 {word[one][0] * 1e3:9.2f} ms  word/packed x{word[one][0] / packed[one][0]:.3g} (1 thread)"
                     f" x{word[many][0] / packed[many][0]:.3g} ({many} threads)")
        print(line, flush=True)


if __name__ == "__main__":
    main()
