# bench/calculus/integrate_hyp_explog.py: run by hand; hyperbolic-denominator,
# logarithmic and exponential integrands through Expression.integrate,
# against SymPy's integrate (in a child process with a timeout). Every zelk
# answer is differentiated back and checked at two points first: a fast
# wrong answer is no result. Prints the time per call, whether the answer is
# free of Integral, the ratios and both success rates.
#
#   .venv/bin/python bench/calculus/integrate_hyp_explog.py [substring ...]
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from integrate_inverse_trig import check  # noqa: E402  (differentiates back at two points)
from sympy_integrate import compare_corpus  # noqa: E402

# (integrand, two points inside its real domain)
INTEGRANDS = [
    ("1/(2 + sinh(x))", (0.3, 1.4)),
    ("3/(2 + sinh(2*x + 1))", (0.3, 1.4)),
    ("1/(5 + 3*cosh(x))", (0.3, 1.4)),
    ("sinh(2)/(3 + cosh(x))", (0.3, 1.4)),
    ("log(x)^3/x", (0.4, 2.2)),
    ("1/(x*log(x))", (1.5, 2.5)),
    ("log(3*(2*x + 1)^2)", (0.3, 1.4)),
    ("1/(exp(x/2) + exp(x/3))", (0.3, 1.4)),
    ("exp(2*x)*exp(3*x)", (0.3, 1.4)),
    ("sinh(x)*exp(x)", (0.3, 1.4)),
    ("exp(2*atanh(x))", (-0.4, 0.5)),
    ("exp(3*asinh(2*x + 1))", (0.3, 1.4)),
]


def main():
    wanted = sys.argv[1:]
    compare_corpus([(t, p) for t, p in INTEGRANDS if not wanted or any(w in t for w in wanted)], check, 28)


if __name__ == "__main__":
    main()
