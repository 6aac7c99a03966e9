# bench/groebner/groebner_base.py: the divisor index and the basis reduction of the
# Groebner engines, run by hand; prints ratios, asserts that every form of a
# case computes the same answers, never time.
#
# All of it is the C++ core, timed by bench/groebner/groebner_base.cpp (see there for
# the cases; bench/built.py finds the program):
#   - divisor-index queries (the F4 and the F5 choice per query) over 16
#     variables, ours against the literal sub-mask walk, and over 20 and 60
#     variables ours alone (10^6 queries each, 10^5 with --quick);
#   - auto_reduce of a 300-element basis with long tails over GF(2^31 - 1),
#     ours (complete reduction taking leading terms from a heap) against a
#     step-capped reduction that rescans the term map for every leading term.
# Ratios above 1 mean ours is faster.
#
#   .venv/bin/python bench/groebner/groebner_base.py [--quick] [PROGRAM]
import os
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import forms_by_case, program, run


def main():
    args = [a for a in sys.argv[1:] if a != "--quick"]
    exe = args[0] if args else program("groebner_base")
    for case, forms in forms_by_case(run(exe, *(["quick"] if "--quick" in sys.argv else []))).items():
        cells = "  ".join(f"{f} {v * 1e6:10.3f} us" for f, v in forms.items())
        ratio = ""
        for other in ("walk", "budgeted"):
            if other in forms:
                ratio = f"  {other}/ours x{forms[other] / forms['ours']:.1f}"
        print(f"{case:10} {cells}{ratio}")


if __name__ == "__main__":
    main()
