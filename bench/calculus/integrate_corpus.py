# bench/calculus/integrate_corpus.py: run by hand; the development corpus of the tests
# (tests/python/data/integrals.tsv, parameters at a = 1.7, b = 0.6, n = 0.43,
# c = 2.3) through Expression.integrate against SymPy's integrate in a child
# process with a 30 s timeout. Every zelk answer is differentiated back and
# checked at the row's points first: a fast wrong answer is no result.
# Prints the time per call, the ratios on rows both solve and the two
# success rates. Arguments pick rows by substring of the integrand;
# --quick (what `make bench` runs) takes every eighth row, SymPy cut at 10 s.
#
#   .venv/bin/python bench/calculus/integrate_corpus.py [--quick] [substring ...]
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from integrate_inverse_trig import check  # noqa: E402
from sympy_integrate import compare_corpus  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "python", "data", "integrals.tsv")
PARAMS = {"a": "(17/10)", "b": "(3/5)", "n": "(43/100)", "c": "(23/10)"}


def with_params(text):
    """The integrand with its parameters at the corpus' first set of values."""
    out, word = [], ""
    for ch in text + " ":
        if ch.isalnum() or ch == "_":
            word += ch
            continue
        out.append(PARAMS.get(word, word))
        word = ""
        out.append(ch)
    return "".join(out).strip()


def main():
    wanted = [a for a in sys.argv[1:] if a != "--quick"]
    rows = []
    with open(DATA) as f:
        for line in f:
            if line.startswith("#"):
                continue
            _, integrand, points = line.split("\t")[:3]
            if wanted and not any(w in integrand for w in wanted):
                continue
            rows.append((with_params(integrand), tuple(float(p) for p in points.split(","))))
    quick = "--quick" in sys.argv
    compare_corpus(rows[::8] if quick else rows, check, 44, 10.0 if quick else 30.0)


if __name__ == "__main__":
    main()
