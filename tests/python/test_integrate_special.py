"""Special-function antiderivatives through Expression.integrate: each result
is differentiated back by SymPy and compared with the integrand at a few
points, over the complex numbers (exp(3*x^2) gives square roots of -3)."""
import re

import pytest

import zelk

sympy = pytest.importorskip("sympy")

E = zelk.Expression
X = sympy.Symbol("x")


def _ei(*args):
    return sympy.Ei(args[0]) if len(args) == 1 else sympy.expint(args[0], args[1])


NAMES = {"x": X, "y": sympy.Symbol("y"), "pi": sympy.pi, "Ei": _ei, "Si": sympy.Si, "Ci": sympy.Ci,
         "Shi": sympy.Shi, "Chi": sympy.Chi, "erf": sympy.erf, "erfc": sympy.erfc, "erfi": sympy.erfi,
         "fresnels": sympy.fresnels, "fresnelc": sympy.fresnelc}


def parse(text):
    return sympy.sympify(text.replace("^", "**"), locals=NAMES)


def at(expr, point):
    return complex(expr.subs({X: point, sympy.Symbol("y"): 1.7}).evalf(30))


@pytest.mark.parametrize(
    "integrand, head",
    [
        ("exp(x^2)", "erfi"),
        ("exp(-x^2)", "erf"),
        ("exp(-3*x^2)", "erf"),
        ("exp(3*x^2)", "erf"),
        ("sin(x^2)", "fresnels"),
        ("cos((-x)^2)", "fresnelc"),
        ("cos(2*x^2)", "fresnelc"),
        ("sin(-x^2/2)", "fresnels"),
        ("sin(3*x^2/8)", "fresnels"),
        ("exp(x)/x", "Ei"),
        ("exp(2*x)/x", "Ei"),
        ("sin(x)/x", "Si"),
        ("cos(x)/x", "Ci"),
        ("sinh(x)/x", "Shi"),
        ("cosh(x)/x", "Chi"),
        ("sin(2*x)/x", "Si"),
        ("cos(-3*x)/x", "Ci(3*x)"),
        ("sinh(x/2)/x", "Shi"),
        ("cosh(-2*x)/x", "Chi(2*x)"),
        ("x*erf(x)", "erf"),
        ("erfc(2*x - 1)*x^2", "erfc"),
        ("x^5*erfi(2*x + 1)", "erfi"),
        ("(x^2 + y)*Ci(3*x)", "Ci"),
        ("x^2*Shi(x + 2)", "Shi"),
        ("Chi(2*x)", "Chi"),
        ("x^3*Ei(x - 1)", "Ei"),
        ("erf(x)^2*x", "erf"),
        ("x^2*erfi(x)^2", "erfi"),
        ("x^3*Si(x)^2", "Si"),
        ("Ci(x)^2*x", "Ci"),
        ("Shi(2*x)^2", "Shi"),
        ("x^2*Chi(x)^2", "Chi"),
        ("Ei(x)/x^2", "Ei"),
        ("Ei(3*x)/x^4", "Ei"),
        ("x*Ei(2, 3*x)", "Ei"),
        ("x^3*Ei(-2, x)", "exp"),  # E_-2 is elementary
        ("Ei(2, 3*x + 1)", "Ei"),
        ("Ei(1, 2*x)/x^3", "Ei"),
        ("Ei(-1, x)/x^2", "Ei"),
        # Completing the square before the Gaussian.
        ("exp(-x^2 + 2*x)", "erf"),
        ("exp(2*x^2 + x + 1)", "erfi"),
        ("exp(-y*x^2)", "erf"),
        ("exp(1 - 3*(x + 1)^2)", "erf"),
        # exp of a linear argument over a power of x, and 1/log of a linear one.
        ("exp(y*x)/x", "Ei"),
        ("exp(2*x + 1)/x", "Ei"),
        ("exp(x)/x^3", "Ei"),
        # ... and over a power of a shifted linear argument.
        ("exp(x)/(x + 1)", "Ei"),
        # x^y times an exponential, y symbolic: E_-y (an upper incomplete gamma).
        ("x^y*exp(-x)", "Ei(-1*y, x)"),
        ("x^(y - 1)*exp(2*x + 1)", "Ei"),
        ("exp(y*x)/(x + 2)", "Ei"),
        ("exp(2*x + 1)/(1 - 3*x)", "Ei"),
        ("exp(-x)/(2*x + 5)^3", "Ei"),
        ("1/log(x)", "Ei"),
        ("1/log(2*x + 1)", "Ei"),
        # powers of x over log(x), even ones too: x = exp(t) holds for x > 0
        ("x^2/log(x)", "Ei(3*(log(x)))"),
        ("1/(x^2*log(x))", "Ei"),
        ("x^4/log(x)^3", "Ei"),
        # Fresnel after completing the square, the shift by the addition formulae
        ("cos(x^2 + 1)", "fresnels"),
        ("sin(x^2 + x)", "fresnelc"),
        ("sin(2*x^2 - x + 1)", "fresnels"),
        ("cos(y - 3*x^2)", "fresnels"),
        # over a shifted linear form: in w = p*x + q, then the addition formulae
        ("sin(x)/(x + 1)", "Si(1 + x)"),
        ("cos(2*x)/(x - 3)", "Ci"),
        ("sinh(x + 1)/(2*x + 1)", "Shi"),
        ("cosh(2*x)/(3 - x)", "Chi"),
        ("cos(y*x)/(x + 2)", "Si"),
        # times a rational function, by its partial fractions over linear factors
        ("exp(x)/(x^2 - 1)", "Ei(-1 + x)"),
        ("exp(x)*x^3/(x^2 - 4)", "Ei"),
        ("sin(x)/(x^2 - 1)", "Ci"),
        ("cos(x)/(x*(x + 1))", "Si"),
        ("sinh(2*x)/(x^2 - 4)", "Chi"),
        # t = 1/x, the candidate checked with the special functions' values
        ("exp(1/x)", "Ei"),
        ("x^2*exp(1/x)", "Ei"),
        ("sin(1/x)", "Ci"),
        ("sinh(1/x)", "Chi"),
        ("cosh(1/x)", "Shi"),
        # an error function times exp(c*x) by parts: the rest is a Gaussian
        ("exp(x)*erf(x)", "erf(x + (-1*(2^-1)))"),
        ("exp(x)*erfc(x)", "erfc"),
        ("exp(-2*x)*erf(3*x + 1)", "erf"),
        ("exp(y*x)*erfi(x)", "erfi"),
    ],
)
def test_differentiates_back(integrand, head):
    result = str(E(integrand).integrate("x"))
    assert "Integral" not in result and head in result, result
    assert_differentiates_back(integrand, result, (0.4, 0.9, 1.6))


def assert_differentiates_back(integrand, result, points, real=False):
    F, f = parse(result), parse(integrand)
    derivative = sympy.diff(F, X)
    for point in points:
        want = at(f, point)
        assert abs(at(derivative, point) - want) <= 1e-9 * (1 + abs(want)), (integrand, result, point)
        if real:
            assert abs(at(F, point).imag) <= 1e-12 * (1 + abs(at(F, point))), (integrand, result, point)


@pytest.mark.parametrize("integrand", ["exp((x*x)^2)", "sin((x*x)^2)"])
def test_square_of_product_is_not_a_gaussian(integrand):
    # (x*x)^2 is x^4: neither an erfi nor a Fresnel form.
    result = str(E(integrand).integrate("x"))
    assert "erfi" not in result and "fresnel" not in result, result


@pytest.mark.parametrize("integrand", ["exp(-x^2)", "exp(-4*x^2)", "exp(-x^2 + 2*x)"])
def test_gaussian_roots_of_squares_are_taken(integrand):
    result = str(E(integrand).integrate("x"))
    assert "sqrt(1)" not in result and "sqrt(4)" not in result, result


# A rational coefficient of x^2: erfi above zero and erf below, with the root
# of the fraction written as a number times the root of a square-free integer,
# so the form is real on the whole line and has no sqrt(-c) or sqrt(1/c).
@pytest.mark.parametrize(
    "integrand, head",
    [
        ("exp(x^2/2)", "erfi"),
        ("exp(-x^2/2)", "erf("),
        ("exp(3*x^2)", "erfi"),
        ("exp(-8*x^2)", "erf("),
        ("exp(x^2/12 + x)", "erfi"),
        ("exp(-x^2/3 + x)", "erf("),
        ("x^2*exp(x^2/2)", "erfi"),
    ],
)
def test_gaussian_with_rational_coefficient_is_real_and_tidy(integrand, head):
    result = str(E(integrand).integrate("x"))
    assert head in result and "sqrt(-" not in result and not re.search(r"sqrt\([^()]*\^-1", result), result
    assert_differentiates_back(integrand, result, (-2.3, -0.4, 0.9, 1.6), real=True)


# A symbolic coefficient: the erf form is real for either sign of it.
@pytest.mark.parametrize("sign", [1, -1])
def test_gaussian_with_symbolic_coefficient_is_real_for_both_signs(sign):
    y = "(17/10)" if sign > 0 else "(-17/10)"
    result = str(E("exp(y*x^2)").integrate("x")).replace("y", y)
    assert_differentiates_back(f"exp({y}*x^2)", result, (-0.7, 0.5, 1.3), real=True)


# Fault: only an integer coefficient was turned positive, so cos(-3/2*x)/x
# gave Ci(-3/2*x), off by i*pi for x > 0.
@pytest.mark.parametrize("integrand", ["cos(-3/2*x)/x", "cosh(-3*x/4)/x", "cos(-3*x)/x"])
def test_even_integral_functions_are_real_for_positive_x(integrand):
    result = str(E(integrand).integrate("x"))
    assert_differentiates_back(integrand, result, (0.4, 0.9, 1.6), real=True)
