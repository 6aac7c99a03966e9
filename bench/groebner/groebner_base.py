# bench/groebner/groebner_base.py: the divisor index and the basis reduction of the
# Groebner engines, run by hand; prints ratios, asserts that every form of a
# case computes the same answers, never time.
#
# All of it is the C++ core, timed by bench/groebner/groebner_base.cpp (see there for
# the cases; bench/built.py finds the program):
#   - divisor-index queries (the F4 and the F5 choice per query) over 16
#     variables, ours against the literal sub-mask walk, and over 20 and 60
#     variables ours alone (10^6 queries each);
#   - auto_reduce of a 300-element basis with long tails over GF(2^31 - 1),
#     ours (complete reduction taking leading terms from a heap) against a
#     step-capped reduction that rescans the term map for every leading term.
# Ratios above 1 mean ours is faster.
#
#   .venv/bin/python bench/groebner/groebner_base.py [PROGRAM]
import os
import subprocess
import sys
from collections import defaultdict

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else program("groebner_base")
    out = subprocess.run([exe], check=True, capture_output=True, text=True).stdout
    times = defaultdict(dict)
    checks = defaultdict(set)
    for line in out.split("\n"):
        if not line:
            continue
        case, form, seconds, check = line.split()
        times[case][form] = float(seconds)
        checks[case].add(check)
    for case, forms in times.items():
        assert len(checks[case]) == 1, f"{case}: forms disagree {checks[case]}"
        cells = "  ".join(f"{f} {v * 1e6:10.3f} us" for f, v in forms.items())
        ratio = ""
        for other in ("walk", "budgeted"):
            if other in forms:
                ratio = f"  {other}/ours x{forms[other] / forms['ours']:.1f}"
        print(f"{case:10} {cells}{ratio}")


if __name__ == "__main__":
    main()
