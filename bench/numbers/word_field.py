# bench/numbers/word_field.py: word-size prime-field kernels, run by hand; prints
# ratios, asserts that every form computes the same residues, never time.
#
# For p = 2^31 - 1 and 2^61 - 1, three kernels of length 1000 (multiply-add
# loop reducing every step, dot product, row update dst -= c * src), timed by
# bench/numbers/word_field.cpp in the same run as: a hand-written loop over the
# Montgomery engine ("raw"), WordField and WordField32 through the domain
# capabilities, and FiniteField through the same capabilities. Ratios above 1
# mean the word field is faster. All of it is the C++ core; `make build` builds
# the program (bench/built.py finds it).
#
#   .venv/bin/python bench/numbers/word_field.py [PROGRAM]
#
# For reference, FiniteField before it delegated to the word field (Integer
# residues reduced by a 128-bit division), same machine and kernels, in us:
#   p = 2^31 - 1: muladd 14.8, dot 14.6, row 19.9
#   p = 2^61 - 1: muladd 15.1, dot 15.0, row 20.5
import os
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import forms_by_case, program, run


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else program("word_field")
    for (kernel, p), forms in forms_by_case(run(exe), key_words=2).items():
        p = int(p)
        best = min(v for f, v in forms.items() if f.startswith("word"))
        cells = "  ".join(f"{f} {v * 1e6:8.2f} us" for f, v in forms.items())
        print(f"{kernel:7} p={p:<20} {cells}")
        print(f"{'':7} word/raw {best / forms['raw']:.2f}x   ff/word {forms['ff'] / best:.1f}x faster")


if __name__ == "__main__":
    main()
