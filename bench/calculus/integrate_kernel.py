# bench/calculus/integrate_kernel.py: run by hand; integrands of the kernel-substitution
# and binomial stages (tan/cot/tanh kernels, binomial differentials, powers of
# one linear radicand) through Expression.integrate, against SymPy's integrate
# in a child process with a 30 s timeout. Every zelk answer is differentiated
# back and checked at two points first: a fast wrong answer is no result.
# Prints the time per call, the ratios on rows both solve and the two success
# rates.
#
#   .venv/bin/python bench/calculus/integrate_kernel.py [substring ...]
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from integrate_inverse_trig import check  # noqa: E402
from sympy_integrate import compare_corpus  # noqa: E402

# (integrand, two points inside its real domain)
INTEGRANDS = [
    ("tan(x)", (0.3, 1.1)),
    ("exp(x)/sqrt(1 - exp(2*x))", (-1.3, -0.2)),
    ("x^(y - 1)/(1 + x^(2*y))", (0.4, 1.7)),
    ("cot(3*x + 1)", (0.3, 0.6)),
    ("sqrt(tan(x))", (0.3, 1.1)),
    ("(1 - tanh(x)^2)*tanh(x)", (0.3, 1.1)),
    ("tan(x)^3", (0.3, 1.1)),
    ("tanh(x)^2", (0.3, 1.1)),
    ("x^(1/2)*(1 + x^(1/3))^2", (0.3, 1.9)),
    ("x^3*(1 + x^2)^(1/2)", (0.3, 1.9)),
    ("x^(-2)*(1 + x^2)^(-3/2)", (0.3, 1.9)),
    ("(1 + x^2)^(1/2)", (0.3, 1.9)),
    ("x*(2*x + 1)^(1/4)/(1 + sqrt(2*x + 1))", (0.3, 1.9)),
    ("sqrt(x + 1)/x", (0.3, 1.9)),
]


def main():
    wanted = sys.argv[1:]
    compare_corpus([(t, p) for t, p in INTEGRANDS if not wanted or any(w in t for w in wanted)], check, 42)


if __name__ == "__main__":
    main()
