"""Linear equations whose operator is a polynomial in d/dt: constant
coefficients of any order (t = x) and Cauchy-Euler equations in a shifted
variable (t = log(a*x + b)), with forcing; and second-order equations that
y = x^r*u turns into constant coefficients. Every answer is checked by
substitution with all its constants."""
import re

import pytest

import zelk

sympy = pytest.importorskip("sympy")
from test_ode_corpus import check_explicit  # noqa: E402

E = zelk.Expression
D = {
    "D1": "Derivative(y(x), x)",
    "D2": "Derivative(y(x), x, x)",
    "D3": "Derivative(y(x), x, x, x)",
    "D4": "Derivative(y(x), x, x, x, x)",
    "D5": "Derivative(y(x), x, x, x, x, x)",
    "D6": "Derivative(y(x), x, x, x, x, x, x)",
}


def spelled(equation):
    for k in sorted(D, reverse=True):
        equation = equation.replace(k, D[k])
    return equation


def solve(equation, hint=None):
    return zelk.dsolve(E(spelled(equation)), "y", "x", hint)


# (equation, order, texts the answer must hold)
CASES = [
    # shifted Cauchy-Euler: distinct, double and complex roots, irrational roots;
    # log|x - c| where the answer is then real on both sides of c
    ("(x + 1)^2*D2 + (x + 1)*D1 - y(x)", 2, ["(1 + x)^-1"]),
    ("(x + 1)^2*D2 - 3*(x + 1)*D1 + 4*y(x)", 2, ["log(((1 + x)^2)^(2^-1))"]),
    ("(x - 2)^2*D2 + 5*(x - 2)*D1 + 13*y(x)", 2, ["cos(3*(log(((-2 + x)^2)^(2^-1))))", "(-2 + x)^-2"]),
    ("(2*x + 3)^2*D2 + (2*x + 3)*D1 - 4*y(x)", 2, ["17^(2^-1)"]),
    ("(2*x + 1)^2*D2 - 2*(2*x + 1)*D1 + 4*y(x)", 2, ["log(((1 + (2*x))^2)^(2^-1))"]),
    # 2*x - 5 < 0 at every point the solver samples: there cos and sin of
    # 3.12*log(2*x - 5) agree up to exp(-2*3.12*pi), independent where x > 5/2
    ("(x - 5/2)^2*D2 + 6*(x - 5/2)*D1 + 16*y(x)", 2, ["sin((log(-5 + (2*x)))*(2^-1)*(39^(2^-1)))"]),
    ("(x - 1)^2*D2 + (x - 1)*D1 + 16*y(x) - 1", 2, ["cos(4*(log(((-1 + x)^2)^(2^-1))))"]),
    # ... with forcing: undetermined coefficients in log(x + 1) and powers of x + 1
    ("(x + 1)^2*D2 + (x + 1)*D1 - y(x) - log(x + 1)", 2, []),
    ("(x + 1)^2*D2 + (x + 1)*D1 + y(x) - log(x + 1)", 2, []),
    ("(x + 1)^2*D2 + (x + 1)*D1 - y(x) - x", 2, []),
    ("(x + 1)^2*D2 - 2*(x + 1)*D1 + 2*y(x) - (x + 1)^3", 2, []),
    ("(x + 1)^2*D2 - 2*(x + 1)*D1 + 2*y(x) - (x + 1)^3*exp(x)", 2, ["(exp(x))*(1 + x)"]),  # by the basis
    ("x^2*D2 - x*D1 + y(x) - log(x)", 2, []),
    # forcing in powers of a*x + b with a != 1, and sqrt read as a power
    ("(2*x + 3)^2*D2 + (2*x + 3)*D1 - y(x) - 1/(2*x + 3)", 2, ["(5^-1)*((3 + (2*x))^-1)"]),
    ("(3*x + 1)^2*D2 + (3*x + 1)*D1 + 4*y(x) - 1/(3*x + 1)^2", 2, []),
    ("(2*x + 3)^2*D2 + (2*x + 3)*D1 - y(x) - sqrt(2*x + 3)", 2, ["-1*((3 + (2*x))^(2^-1))"]),
    ("x^2*D2 + x*D1 - y(x) - sqrt(x)", 2, ["-4*(3^-1)*(x^(2^-1))"]),
    # T = x + 1 from 3*x + 3 (x + 2 from x/2 + 1): a number stays in the base
    # or the log, read off as 3^(1/2)*T^(1/2) and log(1/2) + log(T)
    ("-(3*x + 3)^2*D2 - 2*(3*x + 3)*D1 - sqrt(3*x + 3)", 2, ["(1 + x)^(3^-1)", "(1 + x)^(2^-1)"]),
    ("2*(x/2 + 1)^2*D2 + 6*y(x) - log(x/2 + 1)", 2, ["(log(2 + x))*(6^-1)"]),
    ("(2*x + 5/2)^3*D3 + 2*(2*x + 5/2)^2*D2 - (2*x + 5/2)*D1 - sqrt(2*x + 5/2)", 3, ["log(5 + (4*x))"]),
    ("x^2*D2 - 3*x*D1 + 4*y(x) - x^2*log(x)", 2, ["(log(x))^3"]),  # resonance: double root 2
    ("x^2*D2 + x*D1 + y(x) - sin(log(x))", 2, []),  # resonance with i
    # divided through by a power of x + s
    ("D2 + D1/(x + 1) - y(x)/(x + 1)^2", 2, ["(1 + x)^-1"]),
    ("(x + 1)*D2 + D1 - y(x)/(x + 1)", 2, []),
    ("x*D2 + D1 + y(x)/x - log(x)/x", 2, []),
    ("D3 + 3*D2/x - 2*D1/x^2 + 2*y(x)/x^3", 3, []),
    ("x^2*D2 + 2*x*D2 + D2 + x*D1 + D1 - y(x)", 2, []),  # multiplied out
    # Cauchy-Euler of order 3
    ("x^3*D3 + 3*x^2*D2 - 2*x*D1 + 2*y(x)", 3, ["x^-2"]),
    ("x^3*D3 + x*D1 - y(x)", 3, ["(log(x))^2"]),  # a triple root
    ("x^3*D3 - 3*x^2*D2 + 6*x*D1 - 6*y(x) - x^4", 3, []),
    # order 6: the basis (x + 1)^7, ..., (x + 1) and (x - 1)*log(x - 1)^k are
    # independent though their Wronskian's columns differ widely in size
    ("(x + 1)^6*D6 - 7*(x + 1)^5*D5 + 35*(x + 1)^4*D4 - 140*(x + 1)^3*D3 + 420*(x + 1)^2*D2"
     " - 840*(x + 1)*D1 + 840*y(x)", 6, ["(1 + x)^7"]),
    ("(x - 1)^6*D6 + 9*(x - 1)^5*D5 + 20*(x - 1)^4*D4 + 10*(x - 1)^3*D3 + (x - 1)^2*D2"
     " - (x - 1)*D1 + y(x)", 6, ["(log(((-1 + x)^2)^(2^-1)))^5"]),
    # constant coefficients of orders 3 and 4
    ("D3 - 6*D2 + 11*D1 - 6*y(x)", 3, ["exp(3*x)"]),
    ("D3 - y(x) - exp(2*x)", 3, ["3^(2^-1)"]),  # a quadratic factor with complex roots
    ("D3 + 3*D2 + 3*D1 + y(x) - x^2*exp(-x)", 3, ["x^5"]),  # resonance at a triple root
    ("D3 - 2*D2 + D1 - exp(x) - x", 3, []),
    # r^3 - q irreducible: the real cube root and its two complex companions
    ("D3 - 2*y(x)", 3, ["exp(x*(2^(3^-1)))", "sin(x*(2^-1)*(2^(3^-1))*(3^(2^-1)))"]),
    ("D3 + 16*y(x) - x", 3, ["exp(-2*x*(2^(3^-1)))"]),  # a cube taken out of 16
    ("2*D3 - 3*y(x)", 3, ["12^(3^-1)"]),  # (3/2)^(1/3) = 12^(1/3)/2
    ("D6 - 4*D3 + 4*y(x)", 6, ["x*(exp(x*(2^(3^-1))))"]),  # (r^3 - 2)^2
    # other irreducible cubics: one real root by radicals, or three in cosine form
    ("D3 - D2 - 2*y(x)", 3, ["87^(2^-1)"]),
    ("D3 + D1 + y(x) - x", 3, ["93^(2^-1)"]),
    ("D3 - 3*D1 + y(x)", 3, ["acos(-1*(2^-1))"]),
    ("D3 + 3*D2 - y(x)", 3, ["pi"]),
    ("x^3*D3 - 2*y(x)", 3, ["78^(2^-1)"]),
    # shifted pure cubes (r - 1)^3 + 5, (2*r - 1)^3 + 15, (theta - 1)^3 + 2:
    # one of Cardano's cube roots is 0
    ("D3 - 3*D2 + 3*D1 + 4*y(x)", 3, ["5^(3^-1)"]),
    ("4*D3 - 6*D2 + 3*D1 + 7*y(x) - exp(x)", 3, ["15^(3^-1)"]),
    ("x^3*D3 + x*D1 + y(x)", 3, ["2^(3^-1)"]),
    ("D4 - 16*y(x)", 4, ["cos(2*x)", "exp(-2*x)"]),
    ("D4 + 8*D2 + 16*y(x)", 4, ["x*(sin(2*x))"]),  # repeated complex roots
    ("D4 - 5*D2 + 4*y(x) - sin(x)", 4, []),
    ("D4 + 2*D2 + y(x) - cos(x)", 4, ["x^2"]),  # resonance at a double complex root
    ("D4 - 2*D3 + D2 - x", 4, []),
    # r^4 + P r^2 + s^2 with no rational quadratic factor: roots +-alpha +- i beta
    ("D4 + y(x)", 4, ["2^(2^-1)"]),
    ("D4 + y(x) - cos(x)", 4, ["(cos(x))*(2^-1)"]),
    ("x^4*D4 + 6*x^3*D3 + 7*x^2*D2 + x*D1 + y(x)", 4, ["log(x)"]),  # theta^4 + 1
    # square factors leave the root: sqrt(8)/2 is sqrt(2)
    ("D2 + 2*D1 + 3*y(x)", 2, ["cos(x*(2^(2^-1)))"]),
    ("x^3*D3 + x^2*D2 - 2*x*D1", 3, ["x^(1 + (2^(2^-1)))"]),
    # a parameter scale: a[j] = p[j]*k^(n - j), roots k times those of p
    ("D4 - k^4*y(x)", 4, ["cos(k*x)", "exp(-1*k*x)"]),
    ("D4 + 2*k^2*D2 + k^4*y(x)", 4, ["C2*x*(cos(k*x))"]),
    ("D3 - 3*k*D2 + 3*k^2*D1 - k^3*y(x)", 3, []),
    # forcing c*b^(m*x + n): m*log(b) is never a root, the part is c*b^(...)/p(m*log(b))
    ("D2 - 9*y(x) - 2^x", 2, ["(2^x)*((-9 + ((log(2))^2))^-1)"]),
    ("D1 - y(x) - 2^x", 1, ["(2^x)*((-1 + (log(2)))^-1)"]),
    ("D3 - y(x) - 5*3^x + exp(x)", 3, ["5*(3^x)*((-1 + ((log(3))^3))^-1)"]),
    ("D2 + y(x) - 3*2^(2*x + 1) - x", 2, ["(1 + (4*((log(2))^2)))^-1"]),
    # free of y and y': v = y^(j) solved, then integrated
    ("D3 + D1 - tan(x)", 3, []),
    ("D3 + D1 - sec(x)", 3, []),
    ("x*D3 + D2 - x", 3, []),
    ("D3 - k^2*D1", 3, []),
    # second order, forcing products the two-term ansatz does not read
    ("D2 - 2*D1 + y(x) - x*exp(x)", 2, []),
    ("D2 + y(x) - exp(x)*sin(x)", 2, []),
    ("D2 + 4*y(x) - x*sin(2*x)", 2, []),
    ("D2 + 2*D1 + 5*y(x) - exp(-x)*cos(2*x)", 2, []),
    # powers and products of cos, sin, cosh, sinh turned into sums first
    ("D2 + y(x) - sin(x)^2", 2, ["cos(2*x)"]),
    ("D2 + y(x) - cos(x)^3", 2, ["cos(3*x)", "x*(sin(x))"]),
    ("D2 + 9*y(x) - 2*sin(3*x)*cos(x)", 2, ["sin(4*x)"]),
    ("D2 + y(x) - x*sin(x)*cos(x)", 2, []),
    ("D3 - D1 - cosh(x)", 3, []),
    ("D4 - y(x) - sinh(x)", 4, []),
    ("D3 + 4*D1 - sin(2*x)^2", 3, []),
    ("x^2*D2 + x*D1 + y(x) - sin(log(x))^2", 2, ["cos(2*(log(x)))"]),
    # reduction of order from exp(+-x^2) or a polynomial solution (Legendre, n = 2)
    ("D2 - 2*x*D1 - 2*y(x)", 2, ["exp(x^2)"]),
    ("D2 + 4*x*D1 + (4*x^2 + 2)*y(x)", 2, ["x*(exp(-1*(x^2)))"]),
    ("(1 - x^2)*D2 - 2*x*D1 + 6*y(x)", 2, ["C1*(-1 + (3*(x^2)))"]),
    # y = x^r*u: Bessel of order 1/2 and its kin
    ("x^2*D2 + x*D1 + (x^2 - 1/4)*y(x)", 2, ["x^(-1*(2^-1))"]),
    ("4*x^2*D2 + 4*x*D1 + (4*x^2 - 1)*y(x)", 2, []),
    ("x*D2 + 2*D1 + x*y(x)", 2, ["x^-1"]),
    ("x*D2 + 2*D1 - x*y(x)", 2, []),
    ("x*D2 + 2*D1 + x*y(x) - x", 2, []),
    # Bessel of half-integer order and the spherical Bessel equation: x^r times
    # x*j_n(w*x), x*y_n(w*x)
    ("x^2*D2 + x*D1 + (x^2 - 9/4)*y(x)", 2, ["(sin(x))*(x^-1)"]),
    ("x^2*D2 + x*D1 + (x^2 - 25/4)*y(x)", 2, ["x^-2"]),
    ("x^2*D2 + 2*x*D1 + (4*x^2 - 6)*y(x)", 2, ["cos(2*x)"]),
    ("x^2*D2 + (x^2 - 2)*y(x)", 2, []),
    ("x^2*D2 + x*D1 + (3*x^2 - 9/4)*y(x)", 2, ["3^(2^-1)"]),
]


@pytest.mark.parametrize("equation, order, texts", CASES)
def test_solved_and_checked(equation, order, texts):
    solution = solve(equation)
    assert solution.startswith("y = "), (equation, solution)
    constants = sorted(set(re.findall(r"\bC\d+\b", solution)))
    assert constants == [f"C{i}" for i in range(1, order + 1)], (equation, solution)
    assert check_explicit(spelled(equation), solution[4:], [sympy.Symbol(c) for c in constants]) >= 2
    for text in texts:
        assert text in solution, (equation, solution, text)


@pytest.mark.parametrize(
    "equation, hint",
    [
        ("(x + 1)^2*D2 + (x + 1)*D1 - y(x)", "CauchyEuler"),
        ("x^3*D3 + x*D1 - y(x)", "CauchyEuler"),
        ("D3 - 6*D2 + 11*D1 - 6*y(x)", "LinearConstantCoeff"),
        ("x^2*D2 + x*D1 + (x^2 - 1/4)*y(x)", "ReductionOfOrder"),
    ],
)
def test_reached_by_its_hint(equation, hint):
    assert solve(equation, hint).startswith("y = ")
    assert hint in zelk.classify_ode(E(spelled(equation)), "y", "x")


@pytest.mark.parametrize(
    "equation",
    [
        "D5 - D1 - y(x)",  # r^5 - r - 1 is irreducible
        "D3 - x^3*y(x)",  # x is no parameter
        "D4 - k^4*y(x) - x",  # forcing beside a parameter scale
        "(x + 1)^2*D2 + x*D1 - y(x)",  # x*y' is no multiple of (x + 1)*y'
        "(x + 1)^2*D2 + (x + 2)*D1 - y(x)",
        "x^2*D2 + x*D1 + (x^2 - 1)*y(x)",  # Bessel of order 1: no elementary solution
    ],
)
def test_outside_the_shapes_no_closed_answer(equation):
    solution = solve(equation)
    if solution.startswith("y = "):  # another method may close it; then it must be right
        constants = sorted(set(re.findall(r"\bC\d+\b", solution)))
        assert check_explicit(spelled(equation), solution[4:], [sympy.Symbol(c) for c in constants]) >= 2
