"""Powers of linear and quadratic forms and square roots of quadratics
through Expression.integrate; every answer is differentiated and compared
with the integrand at a few points."""
import re

import pytest

import zelk

sympy = pytest.importorskip("sympy")

E = zelk.Expression
X = sympy.Symbol("x")
# Parameters get fixed values: a, b, c, d are free of x in every integrand here.
PARAMS = {sympy.Symbol(n): v for n, v in zip("abcd", (sympy.Rational(17, 10), sympy.Rational(3, 5),
                                                        sympy.Rational(23, 10), sympy.Rational(-9, 10)))}
POS = (sympy.Rational(37, 10), sympy.Rational(3, 10), sympy.Rational(23, 7))
RIGHT = (sympy.Rational(5, 2), sympy.Rational(37, 10), sympy.Rational(51, 10))  # past the roots 1 and 2


def value(expr, at):
    # The printed (-1)^-2 is "-1^-2", which SymPy would read as -(1^-2).
    text = re.sub(r"(?<![\w)])(-\d+)\^", r"(\1)^", str(expr))
    e = sympy.sympify(text.replace("^", "**"), locals={"x": X, **{str(k): k for k in PARAMS}})
    return complex(e.subs(PARAMS).subs(X, at).evalf(30))


def assert_antiderivative(text, result, points=POS):
    assert "Integral" not in str(result), (text, str(result))
    d = result.diff("x")
    for at in points:
        want, got = value(E(text), at), value(d, at)
        assert abs(got - want) <= 1e-12 * max(1.0, abs(want)), (text, str(result), at)


@pytest.mark.parametrize(
    "text, shape",
    [
        ("1/(x + 1)^2", "-1/(x + 1)"),
        ("x/(x + 1)^2", "log(x + 1) + 1/(x + 1)"),
        ("1/(x^2 + 1)^2", "x/(2*(x^2 + 1)) + atan(x)/2"),
        ("(x^2 + 3*x + 2)/((x + 1)*(x + 2))", "x"),
        ("sqrt(x^2 + 1)", "x*sqrt(x^2 + 1)/2 + log(2*sqrt(x^2 + 1) + 2*x)/2"),
        ("(x^2 + 1)^(-3/2)", "x/sqrt(x^2 + 1)"),
    ],
)
def test_spec_results(text, shape):
    r = E(text).integrate("x")
    assert_antiderivative(text, r)
    # The same antiderivative, up to a constant.
    gap = [value(r, at) - value(E(shape), at) for at in POS]
    assert all(abs(g - gap[0]) <= 1e-12 * max(1.0, abs(gap[0])) for g in gap), (text, str(r))


@pytest.mark.parametrize(
    "text",
    [
        "1/(a*x + b)^2",
        "x^2/(a*x + b)^3",
        "1/((a*x + b)^3*(c*x + d)^2)",
        "x^8/(x + 1)^20",
        "x^3/(x^2 + x + 1)^4",
        "a*x/(x^2 + x + 1)^2",
        "(1 + 2*x + 3*x^2)*sqrt(a*x^2 + b*x + c)",
        "(1 + 2*x + 3*x^2)*sqrt(2*x^2 + 3*x + 5)",
        "1/(x*sqrt(x^2 + 1))",
        "(x + 3)/(x^2*sqrt(x^2 + x + 1))",
        "sqrt(x^2 + 1)/(x + 1)",
        "1/((2*x + 3)*sqrt(x^2 + 1))",
    ],
)
def test_forms_with_parameters_and_closed_forms(text):
    assert_antiderivative(text, E(text).integrate("x"))


def test_square_root_of_a_negative_leading_coefficient_takes_asin():
    r = E("sqrt(2 + x - x^2)").integrate("x")
    assert "asin" in str(r)
    assert_antiderivative("sqrt(2 + x - x^2)", r, (sympy.Rational(3, 10), sympy.Rational(11, 10)))


@pytest.mark.parametrize("text", ["x^3*sqrt(x^2 - 3*x + 2)", "sqrt(x^2 - 3*x + 2)/x^3"])
def test_euler_substitution(text):
    assert_antiderivative(text, E(text).integrate("x"), RIGHT)


@pytest.mark.parametrize("text", ["sqrt(x^2 - 1)*sin(x)", "sqrt(1 + sqrt(x^2 + 1))"])
def test_left_unevaluated(text):
    assert "Integral" in str(E(text).integrate("x"))


@pytest.mark.parametrize(
    "text",
    [
        # Q = a (x - r)^2: S is a|x - r|, and forms through S + sqrt(a) x or
        # t = S - sqrt(a) x collapse on one side of r.
        "1/sqrt(x^2 - 2*x + 1)",
        "1/(x*sqrt(x^2 - 2*x + 1))",
        "x/sqrt(x^2 + 2*x + 1)",
        "sqrt(4*x^2 - 4*x + 1)/x",
        "1/sqrt(x^2)",
        "x*sqrt(x^2 + 2*x + 1)",
    ],
)
def test_square_radicands_right_on_both_sides_or_unevaluated(text):
    r = E(text).integrate("x")
    if "Integral" in str(r):
        return
    both = (sympy.Rational(-37, 10), sympy.Rational(-3, 10), sympy.Rational(3, 10), sympy.Rational(37, 10))
    # |x - r| forms (1/sqrt(x^2) as x*log|x|/|x|) differentiate through SymPy's sign of a real x
    xr = sympy.Symbol("x", real=True)
    read = lambda t: sympy.sympify(re.sub(r"(?<![\w)])(-\d+)\^", r"(\1)^", t).replace("^", "**"),
                                   locals={"x": xr, "abs": sympy.Abs})
    f, dF = read(text), sympy.diff(read(str(r)), xr)
    for at in both:
        want, got = complex(f.subs(xr, at).evalf(30)), complex(dF.subs(xr, at).evalf(30))
        assert abs(got - want) <= 1e-12 * max(1.0, abs(want)), (text, str(r), at)


# The x^2 coefficient as a product of several numbers (-1*(2^-1)*(x^2)).
@pytest.mark.parametrize("text", ["1/sqrt(2 - x^2/2)", "1/sqrt(1/3 - x^2/5)", "sqrt(1 - x^2/4)", "x/sqrt(3 - x^2/2)",
                                  "1/sqrt(2*x - x^2/3)", "sqrt(x^2/2 + x + 1)", "1/(1 - x^2/9)^(3/2)"])
def test_fractional_square_coefficients(text):
    inside = (sympy.Rational(3, 10), sympy.Rational(-7, 10), sympy.Rational(11, 10))
    assert_antiderivative(text, E(text).integrate("x"), inside)
