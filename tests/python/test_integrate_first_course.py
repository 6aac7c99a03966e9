"""First-course integrands that earlier stages left unevaluated: each answer
is differentiated back and compared with the integrand in complex arithmetic
at points on both sides of every branch point, so a form right on one
interval only fails."""
import pytest

import zelk

sympy = pytest.importorskip("sympy")
E = zelk.Expression
X = sympy.Symbol("x")
# Negative and positive, inside and outside (-1, 1), away from the poles.
POINTS = [sympy.Rational(p) for p in ("-37/10", "-9/7", "-3/10", "2/5", "11/9", "31/10")]
# Far out on both sides.
FAR = [sympy.Integer(p) for p in (-40, -5, 5, 40)]


def value(text, at):
    expr = sympy.sympify(str(text).replace("^", "**"), locals={"x": X, "E": sympy.E, "I": sympy.I})
    return complex(expr.subs(X, at).evalf(30))


def assert_antiderivative(integrand, result, points=POINTS):
    text = str(result)
    assert "Integral" not in text, (integrand, text)
    d = result.diff("x")
    for at in points:
        want = value(integrand, at)
        assert value(d, at) == pytest.approx(want, rel=1e-12, abs=1e-12), (integrand, text, at)


@pytest.mark.parametrize(
    "integrand",
    [
        # A coefficient wildcard takes a bare x: the table's e^(bx) sin(ax) family.
        "exp(x)*sin(x)",
        "exp(x)*cos(x)",
        "exp(2*x)*sin(x)",
        "exp(x)*cos(3*x)",
        "exp(-x)*sin(x)",
    ],
)
def test_exponential_times_sine_or_cosine(integrand):
    assert_antiderivative(integrand, E(integrand).integrate("x"))


@pytest.mark.parametrize(
    "integrand",
    [
        # The resultant does not split over Q: real partial fractions.
        "1/(x^4 + 1)",
        "1/(x^4 - 1)",
        "x/(x^4 + 1)",
        "x^2/(x^4 + 1)",
        "1/(x^6 + 1)",
        "(x^2 + 1)/(x^4 + x^2 + 1)",
        "x^3/(x^4 + x^2 + 1)",
        "(x^3 + 2*x + 5)/((x^2 + 3)*(x^4 + 1))",
        # A Hermite part kept beside the partial fractions.
        "1/((x^4 + 1)*(x - 2)^2)",
    ],
)
def test_rational_functions_without_a_split_resultant(integrand):
    assert_antiderivative(integrand, E(integrand).integrate("x"))


@pytest.mark.parametrize(
    "integrand",
    [
        # By parts with dv = dx for a lone logarithm or inverse function.
        "log(x + 1)",
        "log(3*x)",
        "log(x^2 + 1)",
        "atan(x)",
        # Constant bases read as exp(x*log(a)).
        "2^x",
        "x*2^x",
        "3^(2*x + 1)",
        "5^x*exp(x)",
        # Bases refined to coprime ones: 4^x is (2^x)^2, and 6^x/(2^x*3^x)
        # is 1 rather than a quotient by log(6) - log(2) - log(3).
        "2^x/(1 + 4^x)",
        "9^x/(3^x + 1)",
        "6^x/(2^x*3^x)",
        # ... fractions and negative exponents too: each integrand is 1 or
        # x, not an exponential over a slope that is 0 uncollected
        "2^x/2^x",
        "6^x*2^(-x)*3^(-x)",
        "(1/2)^x*2^x",
        "(1/2)^x*6^x/3^x",
        "(3/4)^x*(4/3)^x*x",
        "4^x*(1/2)^(2*x)",
        # Substitution u = g(x) when g' divides the rest.
        "2*x*cos(x^2 + 1)",
        "cos(x)*exp(sin(x))",
        "exp(x)*sin(exp(x))",
        "x^3*cos(x^4 + 1)",
        "sin(sqrt(x))/sqrt(x)",
        "(2*x + 1)/(x^2 + x + 3)^3",
        # ... also when the normal form keeps g' inside one power of a product.
        "1/((x^2 + 1)*atan(x))",
        "1/((1 + x^2)*atan(x)^2)",
        "exp(x)/((1 + exp(x))*log(1 + exp(x)))",
        # By parts into atan(cot(x)), whose slope is -1.
        "x*cot(x)^2",
        "x*cot(2*x + 1)^2",
        # Quotients of trigonometric calls cancel first.
        "sin(x)*csc(x)",
        "cos(x)*tan(x)",
        "tan(x)*cos(x)^2",
        "sec(x)*cos(x)^3",
    ],
)
def test_single_factors_constant_bases_and_substitutions(integrand):
    assert_antiderivative(integrand, E(integrand).integrate("x"))


@pytest.mark.parametrize(
    "integrand",
    [
        # Rational in sines and cosines of multiples of one angle: written in
        # sin(u), cos(u) for the half-angle substitution (sin(x)*cos(x)
        # reaches it as sin(2*x)/2).
        "sin(x)*cos(x)/(sin(x) + cos(x))",
        "sin(2*x)/(3 + sin(x) + cos(x))",
        "cos(2*x)/(2 + cos(x))",
        "1/(sin(2*x) + cos(x))",
        "sin(3*x)/(1 + cos(x))",
        "cos(x/2)/(1 + sin(x))",
    ],
)
def test_rational_functions_of_multiple_angles(integrand):
    assert_antiderivative(integrand, E(integrand).integrate("x"))


def test_calls_of_two_arguments_are_not_integrated_by_parts():
    # log(x, y) is not the logarithm: by parts must not read it as one.
    assert "Integral" in str(E("log(x, y)").integrate("x"))


@pytest.mark.parametrize(
    "integrand, real_at",
    [
        # Forms real and right on both sides of the branch point.
        ("log(x^2)", POINTS),
        ("log(x^4)", POINTS),
        ("log((2*x + 1)^2)", POINTS),
        ("x*log(x^2)", POINTS),
        ("tanh(x)", POINTS),
        ("tanh(2*x + 1)", POINTS),
        ("tanh(x)^3", POINTS),
        ("1/(x*sqrt(x^2 - 1))", [POINTS[0], POINTS[1], POINTS[4], POINTS[5]]),
        ("1/(x*sqrt(x^2 - 4))", [POINTS[0], POINTS[5]]),
        ("1/((x + 1)*sqrt(x^2 + 2*x))", [POINTS[0], POINTS[4], POINTS[5]]),
        # S/x^k for S = sqrt(a*x^2 - c): Euler's substitution was right for
        # x > sqrt(c/a) only, its negative on the left.
        ("sqrt(x^2 - 4)/x", [POINTS[0], POINTS[5]] + FAR),
        ("sqrt(x^2 - 9)/x^2", [POINTS[0], POINTS[5]] + FAR),
        ("sqrt(x^2 - 4)/x^3", [POINTS[0], POINTS[5]] + FAR),
        ("sqrt(x^2 - 4)/x^4", [POINTS[0], POINTS[5]] + FAR),
        ("sqrt(x^2 - 9)/x^5", [POINTS[0], POINTS[5]] + FAR),
        ("sqrt(2*x^2 - 3)/x^2", [POINTS[0], POINTS[5]] + FAR),
        ("(x^2 + x + 1)*sqrt(x^2 - 4)/x^3", [POINTS[0], POINTS[5]] + FAR),
        # Right (as complex logarithms) on both sides of the roots.
        ("1/sqrt(x^2 - 4)", []),
        ("sqrt(x^2 - 9)", []),
    ],
)
def test_whole_real_line_forms(integrand, real_at):
    r = E(integrand).integrate("x")
    assert_antiderivative(integrand, r, POINTS + [p for p in real_at if p not in POINTS])
    for at in real_at:
        assert abs(value(r, at).imag) < 1e-12, (integrand, str(r), at)


# Sines and cosines the earlier stages leave (powers past their budgets,
# several frequencies): through the Risch stage with I as a constant.
@pytest.mark.parametrize(
    "integrand",
    ["x*sin(x)^30", "x^4*sin(x)^15", "x*sin(x)^12*cos(2*x)^5", "x^2*cos(x/2 + 1)^9*sin(x + 2)"],
)
def test_trigonometric_polynomials_through_the_risch_stage(integrand):
    assert_antiderivative(integrand, E(integrand).integrate("x"))


LINEAR_30 = "*".join(f"(x + {k})" for k in range(1, 31))
SLOW_SUM = " + ".join(f"(x + {k})^150*(x - 1)^-90" for k in range(1, 60))


@pytest.mark.parametrize(
    "integrand",
    ["sin(x)^1000", "1/(x^2 + 1)^200", "(x + 1)^150*(x - 1)^-90", "x^1000*exp(x)", LINEAR_30,
     "exp(x)*sin(x)^300*cos(3*x)", "x*sin(x)^500", "x^2*sin(x)^300", "x*cos(x)^301"],
)
def test_growing_stages_decline_on_their_budgets(integrand):
    # Each ran for seconds to minutes (1/(x^2 + 1)^200 taking 300 MB); now a
    # budget declines. What comes back must still be right where closed.
    r = E(integrand).integrate("x")
    if "Integral" not in str(r):
        assert_antiderivative(integrand, r, POINTS[3:])


def test_the_driver_does_not_rerun_an_integrand_it_failed_on():
    # The product reaches the driver from each level of the elementary pass,
    # and each failed run used to be repeated until the 256 calls were spent.
    from test_integrate import traced_child_stderr
    child = "import sys, zelk\nzelk.Expression(sys.argv[1]).integrate('x')\n"
    lines = traced_child_stderr(child, "1", "(x + 1)^150*(x - 1)^-90").splitlines()
    assert 1 <= lines.count("[trace] enter  risch :: ((-1 + x)^-90)*((1 + x)^150)") <= 2


@pytest.mark.parametrize(
    "statement",
    [
        f"zelk.Expression('{SLOW_SUM}').integrate('x')",
        f"zelk.Expression('log(x)*({SLOW_SUM})').integrate_heuristic('x')",
    ],
)
def test_integration_stops_on_ctrl_c(statement):
    from ctrl_c import assert_stops_on_ctrl_c
    assert_stops_on_ctrl_c(statement, after=1.0, limit=10)


POSITIVE = [sympy.Rational(p) for p in ("2/5", "11/9", "31/10")]
# Away from 0 and from cos(x) = 0, where log(cos(x)) and asec(x) are real.
OUTSIDE_ONE = [sympy.Rational(p) for p in ("-37/10", "-9/7", "11/9", "31/10")]
NEAR_ZERO = [sympy.Rational(p) for p in ("-3/10", "2/5", "1")]


@pytest.mark.parametrize(
    "integrand, points",
    [
        # Derivatives of products: no term closes alone, or the closed
        # parts leave residuals that only the whole sum cancels.
        ("2*x*(x + 1)*cosh(x^2) + sinh(x^2)", POINTS),
        ("2*x*(x + 1)*cos(x^2) + sin(x^2)", POINTS),
        ("x^(3/2)*cos(sqrt(x))/2 + 2*x*sin(sqrt(x))", POSITIVE),
        ("2*exp(2*x + 1)/sqrt(x) - exp(2*x + 1)/(2*x^(3/2))", POSITIVE),
        ("3*cos(3*x)*atan(x) + sin(3*x)/(x^2 + 1)", POINTS),
        ("-2*x*tan(x)/(x^2 + 1)^2 + (tan(x)^2 + 1)/(x^2 + 1)", NEAR_ZERO),
        ("2*x*exp(x^2)*atan(2*x + 1) + 2*exp(x^2)/((2*x + 1)^2 + 1)", POINTS),
        ("(x*cos(x) - sin(x))/x^2", POINTS),  # one open term; Ci(x) cancels
        # x = t^q for fractional powers; x^n times exp(quadratic), sin(x^2), cos(x^2)
        ("1/(sqrt(x) + x^(1/3))", POSITIVE),
        ("exp(x)/sqrt(x)", POSITIVE),
        ("x^2*cos(x^2)", POINTS),
        ("sin(x^2)/x^3", POINTS),
        ("exp(2*x^2 + 1)/x^2", POINTS),
        ("x*exp(-x^2/2 - x)", POINTS),
        ("cosh(x^2)", POINTS),
        # acot, asec, acsc, acoth as atan, acos, asin, atanh of 1/x
        ("acot(x)", POINTS),
        ("x^2*acot(x)", POINTS),
        ("asec(x)", OUTSIDE_ONE),
        ("acsc(x)", OUTSIDE_ONE),
        ("acoth(x)", OUTSIDE_ONE),
        # g'/g with g' written in sin and cos
        ("tan(x)*log(cos(x))", NEAR_ZERO),
        ("log(sin(x))*cot(x)", POSITIVE[:2]),
        ("sin(2*x)*exp(sin(x)^2)", POINTS),  # sin(2x) = 2 sin(x) cos(x)
        # two-sided forms of a square root of a quadratic with an x term
        ("sqrt(x^2 + 4*x - 5)/x", [sympy.Integer(p) for p in (-12, -8, -6, 2, 5, 9)]),
        ("x/((x + 2)*sqrt(x^2 - 4*x + 3))", [sympy.Integer(p) for p in (-9, -1, 4, 8)]),
    ],
)
def test_second_course_families(integrand, points):
    assert_antiderivative(integrand, E(integrand).integrate("x"), points)


A, B = sympy.Symbol("a"), sympy.Symbol("b")
XR = sympy.Symbol("x", real=True)  # abs(x) differentiates to sign(x)


@pytest.mark.parametrize(
    "integrand, params, points",
    [
        # Numeric factors and slopes in forms the table held for x alone.
        ("abs(2*x)", {}, POINTS),
        ("abs(a*x)", {A: sympy.Rational(-3, 2)}, POINTS),
        ("x^3*abs(3*x)", {}, POINTS),
        ("x^2*abs(a*x)", {A: sympy.Rational(7, 3)}, POINTS),
        ("1/abs(2*x + 1)", {}, POINTS),
        ("1/abs(3*x)", {}, POINTS),
        ("abs(3*x - 2)^3", {}, POINTS),
        ("abs(a*x + b)^(1/2)", {A: 2, B: -1}, POINTS),
        ("sin(x)/(4*x^2)", {}, POINTS),
        ("cos(a*x)/(3*x^3)", {A: sympy.Rational(5, 2)}, POINTS),
        ("sinh(2*x)/(5*x^2)", {}, POINTS),
        ("1/(16*x^4 + a^4)", {A: sympy.Rational(-3, 2)}, POINTS),
        ("1/(2*x^4 + 3)", {}, POINTS),
        ("1/(3*x^4 - a^4)", {A: 2}, POINTS),
        ("1/(2*x^6 + b^6)", {B: sympy.Rational(4, 5)}, POINTS),
        ("1/(a^8*x^8 + 5)", {A: sympy.Rational(-2, 3)}, POINTS),
        ("exp(-a*x)*exp(a*x)", {A: 3}, POINTS),
        ("exp(a*x)*exp(b*x)*sin(x)", {A: 2, B: sympy.Rational(-1, 2)}, POINTS),
        ("exp(-a*x)*sinh(a*x)", {A: sympy.Rational(3, 2)}, POINTS),  # exp(-a*x)^2 on the way
        ("exp(x)*exp(x^2)", {}, POINTS),
        # f(a*x + b) through the table's f(x).
        ("x*asin(2*x)", {}, POINTS[2:4]),
        ("log(3*x)^3", {}, POINTS[3:]),
        ("log(a*x + b)^2", {A: 2, B: 5}, POINTS[1:]),
        ("log(log(3*x))", {}, POINTS[4:]),
        ("x*abs(2*x + 1)", {}, POINTS),
        ("abs(x - 1)*x", {}, POINTS),
        ("x^2*log(3*x)^3", {}, POINTS[3:]),
        ("x/log(3*x)", {}, POINTS[3:]),
        ("x^2*abs(x - 2)", {}, POINTS),  # by parts, through L = x - 2 with the whole pass
        ("sqrt((2*x + 1)^2 + 4)", {}, POINTS),
        ("1/((a*x + b)^3 + 1)", {A: 2, B: 3}, POINTS),
        # Right candidates that turn too fast for the check's step at some
        # sample points (cos(exp(x^2)) at x = 2.53): those points are skipped.
        ("x*exp(x^2)*sin(exp(x^2))", {}, POINTS[1:5]),
        ("x^2*exp(x^3)*sin(exp(x^3))", {}, POINTS[1:5]),
        # S(a*x + b)/x by the addition formulas.
        ("sin(a*x + b)/x", {A: sympy.Rational(3, 2), B: sympy.Rational(-1, 3)}, POINTS),
        ("cos(2*x - 1)/x", {}, POINTS),
        ("cosh(3*x + 2)/x", {}, POINTS),
        ("x*exp(2*x)*exp(-x)", {}, POINTS),
        # sqrt(A + B*cos(u)) with A + B < 0 where the root is real (x near pi).
        ("sqrt(a + b*cos(x))", {A: 1, B: -3}, [sympy.Rational(p) for p in ("2", "5/2", "-11/5", "3")]),
        ("sqrt(a + b*cos(x))", {A: 3, B: 1}, POINTS),
        ("1/sqrt(a + b*cos(3*x))", {A: 2, B: -5}, [sympy.Rational(p) for p in ("4/5", "1", "-6/5")]),
        ("sqrt(1 - 3*cos(x))", {}, [sympy.Rational(p) for p in ("2", "5/2", "-11/5", "3")]),
        ("sqrt(a + b*sin(x))", {A: 1, B: -3}, [sympy.Rational(p) for p in ("-1", "-3/2", "-2", "4")]),
        ("1/sqrt(2 + sin(x))", {}, POINTS),
        ("sqrt(6*x^2 - 2)/sqrt(1 - x^2)", {}, [sympy.Rational(p) for p in ("-7/10", "3/5", "9/10")]),
    ],
)
def test_numeric_factors_slopes_and_signs(integrand, params, points):
    r = E(integrand).integrate("x")
    text = str(r)
    assert "Integral" not in text, (integrand, text)
    names = {"x": XR, "a": A, "b": B, "E": sympy.E, "I": sympy.I, "Abs": sympy.Abs, "abs": sympy.Abs,
             "EllipticE": sympy.elliptic_e, "EllipticF": sympy.elliptic_f}
    f = sympy.sympify(integrand.replace("^", "**"), locals=names).subs(params)
    d = sympy.diff(sympy.sympify(text.replace("^", "**"), locals=names).subs(params), XR)
    for at in points:
        want = complex(f.subs(XR, at).evalf(30))
        assert abs(want.imag) < 1e-12, (integrand, at)
        assert complex(d.subs(XR, at).evalf(30)) == pytest.approx(want, rel=1e-10, abs=1e-10), (integrand, text, at)


@pytest.mark.parametrize("integrand", ["sqrt(1 - 3*cos(x))", "1/sqrt(1 - 4*cos(x))", "(1 - 3*cos(x))^(-3/2)",
                                       "sqrt(-1 - 4*cos(2*x + 1))"])
def test_roots_real_around_pi_are_continuous_there(integrand):
    # A + B*cos(u) < 0 at u = 0: the answer must not jump at u = pi, inside
    # the interval where the root is real; the definite integral across it.
    mpmath = pytest.importorskip("mpmath")
    text = str(E(integrand).integrate("x"))
    assert "Integral" not in text, (integrand, text)
    names = {"x": XR, "E": sympy.E, "EllipticE": sympy.elliptic_e, "EllipticF": sympy.elliptic_f}
    F = sympy.sympify(text.replace("^", "**"), locals=names)
    f = sympy.lambdify(XR, sympy.sympify(integrand.replace("^", "**"), locals=names), "mpmath")
    u0 = 2.5 if "2*x" not in integrand else 0.8  # both ends on the real interval around u = pi
    u1 = 3.8 if "2*x" not in integrand else 1.4
    want = complex(mpmath.quad(f, [u0, u1]))
    got = complex((F.subs(XR, u1) - F.subs(XR, u0)).evalf(30))
    assert got == pytest.approx(want, rel=1e-9, abs=1e-9), (integrand, text)
