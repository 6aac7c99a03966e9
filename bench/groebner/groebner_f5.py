# bench/groebner/groebner_f5.py: F5 on the systems of the F4 benchmark, run by hand;
# prints times and ratios, never asserts a time.
#
# Per system (katsura-3/4, cyclic-4/5, eco-5/6, noon-3/4, quadrics-3, the
# list of bench/groebner/groebner_q.py):
#   - F5 and F4 over Q from C++ (bench/groebner/groebner_f5.cpp, fed on its stdin);
#   - SymPy's groebner(..., method='f5b', order='lex') in its own process;
#   - the generic F5 engine over GF(2^31 + 11) against the word-size engine
#     modulo 2^31 - 1 (the generic one computes with big-integer elements).
# Ratios: sympy-f5b/f5 (above 1: ours is faster), f5/f4 (time of F5 per
# time of F4) and big/word. ZELK_BENCH_LIMIT (seconds, default 120) bounds
# every run; past it the cell shows "> limit".
# --quick (what `make bench` runs): katsura-3, cyclic-4, eco-5, noon-3, quadrics-3.
# Usage: .venv/bin/python bench/groebner/groebner_f5.py [--quick] [program] [system ...]
import os
import subprocess
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from groebner_q import LIMIT, encode, sympy_time, systems
from timing import record


def ours(exe, name, n, polys, engine):
    """(seconds, checksum) of one engine, or (None, None) past the limit."""
    try:
        r = subprocess.run([exe], input=encode(name, n, polys, engine), capture_output=True, text=True,
                           timeout=LIMIT, check=True)
        _, _, seconds, check = r.stdout.split()
        return float(seconds), check
    except subprocess.TimeoutExpired:
        return None, None


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 and "/" in sys.argv[1] else program("groebner_f5")
    only = {a for a in sys.argv[1:] if "/" not in a and a != "--quick"}
    if not only and "--quick" in sys.argv:
        only = {"katsura-3", "cyclic-4", "eco-5", "noon-3", "quadrics-3"}
    fmt = lambda t: "  > limit" if t is None else f"{t:9.4f}"
    ratio = lambda a, b: "     -" if a is None or b is None else f"x{a / b:8.2f}"
    print(f"{'system':12} {'f5 s':>9} {'f4 s':>9} {'sympy-f5b':>9} {'big s':>9} {'word s':>9}"
          f"  {'sympy/f5':>9} {'f5/f4':>9} {'big/word':>9}")
    for name, n, polys in systems():
        if only and name not in only:
            continue
        t = {e: ours(exe, name, n, polys, e) for e in ("f5", "f4", "big", "word")}
        if t["f5"][1] and t["f4"][1]:
            assert t["f5"][1] == t["f4"][1], f"{name}: F5 and F4 disagree"
        if t["big"][1] and t["word"][1] and t["big"][1] != t["word"][1]:
            print(f"  ({name}: the bases modulo the two primes differ in shape)")
        s = sympy_time(n, polys, "f5b")
        f5, f4, big, word = (t[e][0] for e in ("f5", "f4", "big", "word"))
        if f5 is not None and s is not None:
            record(name, "", f5, "sympy f5b", s)
        print(f"{name:12} {fmt(f5)} {fmt(f4)} {fmt(s)} {fmt(big)} {fmt(word)}"
              f"  {ratio(s, f5):>9} {ratio(f5, f4):>9} {ratio(big, word):>9}", flush=True)


if __name__ == "__main__":
    main()
