"""Forms closed by the rule table's compound slopes, its |u|, half-angle
root and symbolic hyperbolic entries, |a*x + c| beside other factors and
roots holding a square of x (two-sided), derivative-divides over
log(sec(x) + tan(x)) and over exp of a sum, hyperbolics of c*log(x), and
sin, cos, sinh, cosh of a*x over powers of x:
each answer differentiates back (SymPy, real x) at points on both sides of
the integrand's zeros and poles, with a = 1.7, b = 0.6 and a = -1.7."""
import pytest

import zelk

sympy = pytest.importorskip("sympy")

X = sympy.Symbol("x", real=True)
A, B = sympy.symbols("a b")
POINTS = [sympy.Rational(p) for p in ("0.37", "1.61", "4.1", "-0.71", "-2.9", "3.3")]

CASES = [
    "exp(-a*x)*cos(b*x)",
    "exp(-a*x)*sin(b*x)",
    "x*exp(-a*x)",
    "sin(2*a*x)*cos(3*b*x)",
    "abs(x)",
    "x*abs(x)",
    "x^3*abs(x)",
    "abs(2*x - 1)",
    "sqrt(1 - cos(x))",
    "sqrt(1 + cos(x))",
    "sqrt(2 - 2*sin(3*x))",
    "sqrt(a + a*cos(x))",
    "sec(x)*log(sec(x) + tan(x))",
    "exp(atan(x))/(1 + x^2)",
    "exp(x + exp(x))",
    "exp(2*x + exp(x))",
    "sinh(log(x))",
    "cosh(log(x))",
    "exp(a*x)*sinh(b*x)",
    "exp(a*x)*cosh(b*x)",
    "cosh(a*x)*sinh(b*x)",
    "sinh(a*x)*sinh(b*x)",
    "cosh(a*x)*cosh(b*x)",
    "x^2/sqrt(a^2 - x^2)",
    "1/(x^4 - a^4)",
    "1/(x^4 + a^4)",
    "sin(x)/x^2",
    "cos(x)/x^2",
    "sin(2*x)/x^3",
    "cosh(a*x)/x^2",
    "sinh(x)/x^4",
    "log(log(x))",
    "1/(x^8 + 1)",
    "1/(x^10 + 1)",
    "(a*x)^b",
    "log(x^b)",
    "(1 - x^2)^(5/2)",
    "(4 - 3*x^2)^(7/2)",
    "abs(sin(x))",
    "abs(cos(2*x + 1))",
    "abs(sin(a*x))",
    "1/(a^2*cos(x)^2 + b^2*sin(x)^2)",
    "1/(a^2*sin(x)^2 + b^2*cos(x)^2)",
    "1/(a*x^4 + b)",
    "1/(a*x^4 - b)",
    "1/(3*x^4 + b)",
    "1/(a*x^6 + b)",
    "x^2*sqrt(a^2 - x^2)",
    "x^2*sqrt(a - x^2)",
    "asin(x)^3",
    "acos(x)^4",
    "x^3*exp(a*x)*sin(b*x)",
    "x^4*exp(-a*x)*cos(2*x)",
    "x^3*exp(2*x)*cos(b*x)",
    "sin(x)^3*sqrt(cos(x))",
    "cos(2*x + 1)^5/sqrt(sin(2*x + 1))",
    "sin(x)^3*cos(x)^(2/3)",
    "sin(a*x)^5*cos(a*x)^(-3/2)",
    "sec(x)^4*sqrt(tan(x))",
    "tan(3*x)^3*sec(3*x)^(1/2)",
    "1/sqrt(x*(1 - x))",
    "x/sqrt((x + 1)*(x + 3))",
    "sqrt((x - 1)*(x + 1))/x",
    "sinh(2*x)/(1 + cosh(x)^2)",
    "sinh(2*a*x)/(2 + cosh(a*x)^2)",
    "sin(2*a*x)*exp(sin(a*x)^2)",
    "x^2/(a*x^4 + b)",
    "x^2/(a*x^4 - b)",
    "x^4*sqrt(a^2 - x^2)",
    "x^4/sqrt(a^2 - x^2)",
    "x^5*sqrt(a + b*x^2)",
    "exp(asin(x))",
    "x*exp(a*asin(x))",
    "exp(acos(2*x - 1))",
    "(a + x^2)^(-5/2)",
    "(a - 2*x^2)^(-7/2)",
    "x^a*sqrt(x)",
    "x^a*x^b",
    "1/(a + b*tan(x))",
    "1/((x^2 + a^2)*(x^2 + b^2))",
    "x^2/((x^2 + a)*(x^2 + b))",
    "x^4/((x^2 + b)*(x^2 + a^2))",
    # by parts with the logarithm's derivative in lowest terms: 1/sqrt(x^2 + a^2)
    "log(x + sqrt(x^2 + a^2))",
    "log(x + sqrt(x^2 + a))",
    "log(2*x + sqrt(4*x^2 - b))",
    # sin and cos over a*sin(x) + b*cos(x) as c*D + d*D'
    "sin(x)/(a*sin(x) + b*cos(x))",
    "cos(x)/(a*sin(x) + b*cos(x))",
    "tan(x)/(a + b*tan(x))",
    "cos(x)/(sin(x) + a*cos(x))",
    # the same with a minus sign on a parameter: the table read with -b for b
    "1/(a - b*tan(x))",
    "1/(2 - b*tan(3*x))",
    "sin(x)/(a*sin(x) - b*cos(x))",
    "tan(x)/(-a + b*tan(x))",
    # and over a + b*cot(x) = (a*sin(x) + b*cos(x))/sin(x)
    "1/(a + b*cot(x))",
    "1/(a - b*cot(x))",
    "cot(x)/(a + b*cot(x))",
    # u = exp(a*x) with exp(2*a*x) as u^2
    "exp(a*x)/(1 + exp(2*a*x))",
    "exp(2*a*x)/(exp(a*x) + b)",
    # the factors above merged (a = b): their own integrands
    "1/(x^2 + a)^2",
    "x^2/(x^2 + a)^2",
    "x^4/(x^2 + a)^2",
    # hyperbolic quotients under a kernel, exp times a shifted sine or cosine
    "tanh(x)*log(cosh(x))",
    "coth(x)/log(sinh(x))",
    "sech(x)^2*exp(tanh(x))",
    "exp(a*x)*sin(b*x + 1)",
    # derivative-divides where the kernel's derivative is a number times a
    # factor of the integrand (2*x + 2 against x + 1)
    "(x + 1)*sech(x^2 + 2*x)^2",
    "(x + 1)*cos(x^2 + 2*x)",
    "(1 - x)*exp(2*x - x^2)",
    "(x^2 + 1)*sin(x^3 + 3*x)^3",
    # u = tan(t) under atan(u) beside powers of 1 + u^2: exp(t)*cos(t), ...
    "exp(atan(x))/(1 + x^2)^(3/2)",
    "x*exp(atan(x))/(1 + x^2)^(3/2)",
    "exp(atan(x + 1))/(x^2 + 2*x + 2)^(3/2)",
    "x^2*exp(2*atan(x))/(1 + x^2)^(5/2)",
    "exp(a*atan(x))/(1 + x^2)^2",
    # one power of a product holding a root, as the normal form keeps it
    "1/(x^2*(1 + x^2)^(3/2))",
    "1/(x^2*(4 - x^2)^(3/2))",
    "1/(x^4*(a + x^2)^(3/2))",
    # derivative-divides under a fractional power of a sum
    "(x + 1)/(x^2 + 2*x)^(1/3)",
    "(3*x^2 + 1)*(x^3 + x)^(5/2)",
    # a sum of calls under an integer power, its derivative collected first
    "x*sin(x)/(x*cos(x) - sin(x))^2",
    "x*cos(x)/(x*sin(x) + cos(x))^3",
    "exp(a*x + 1)*cos(b*x)",
    "exp(2*x)*cos(b*x - a)",
    # log(u + sqrt(u^2 + 1)) read as asinh(u), whose derivative a kernel sees
    "log(x + sqrt(1 + x^2))/sqrt(1 + x^2)",
    "log(2*x + sqrt(4*x^2 + 1))",
    # a kernel's nested tries leave the budget to the one that closes
    "1/(x*sqrt(a + b*x^2))",
    # derivatives of u/log(v)^k, whose halves close nowhere alone
    "-1/((x + 4)^2*log(x^2 + 1)) - 2*x/((x + 4)*(x^2 + 1)*log(x^2 + 1)^2)",
    "-2*x*asinh(x)/((x^2 + 1)*log(x^2 + 1)^2) + 1/(sqrt(x^2 + 1)*log(x^2 + 1))",
    "-sin(x)/log(cos(x) + 2) + sin(x)*cos(x)/((cos(x) + 2)*log(cos(x) + 2)^2) + x",
    "exp(x)/log(x + a)^2 - 2*exp(x)/((x + a)*log(x + a)^3)",
    "sinh(x)/atan(x) - cosh(x)/((x^2 + 1)*atan(x)^2)",
    "(tan(x)^2 + 1)/cosh(x) - tan(x)*sinh(x)/cosh(x)^2",
    # compositions with x*exp(x): the sum exp(x) + x*exp(x) read as exp(x)*(1 + x)
    "cos(x*exp(x))*(exp(x) + x*exp(x))",
    "(exp(x) + x*exp(x))/(1 + (x*exp(x))^2)",
    "exp(x*exp(x))*(exp(x) + x*exp(x))",
    # a derivative of a product whose halves meet as log(sqrt(x)) = log(x)/2
    "atan(sqrt(x))/(2*x) + log(sqrt(x))/(2*sqrt(x)*(x + 1))",
    # a sum of exponential terms that are elementary only together
    "x*exp(x)/(1 + x*exp(x))^2 + exp(x)/(1 + x*exp(x))^2 - 2*x*exp(x)*(exp(x) + x*exp(x))/(1 + x*exp(x))^3",
    # derivatives of products none of whose terms closes alone, the product
    # read off one term: an exp, a sin/cos/sinh/cosh partner, a power
    "-exp(-x)*sin(x)/x - exp(-x)*cos(x)/x - exp(-x)*cos(x)/x^2",
    "exp(x)*cos(x)/x + exp(x)*sin(x)/x - exp(x)*sin(x)/x^2",
    "cosh(x)/sqrt(x + 3) - sinh(x)/(2*(x + 3)^(3/2))",
    "-sinh(x)/(2*x*sqrt(x + 3) + 6*sqrt(x + 3)) + cosh(x)/sqrt(x + 3)",
    "x*sqrt(x + 3)*exp(x) + x*exp(x)/(2*sqrt(x + 3)) + sqrt(x + 3)*exp(x)",
    "x*exp(x)*log(cos(x) + 2) - x*exp(x)*sin(x)/(cos(x) + 2) + exp(x)*log(cos(x) + 2)",
    "sqrt(x + 3)*exp(x)*sin(x) + sqrt(x + 3)*exp(x)*cos(x) + exp(x)*sin(x)/(2*sqrt(x + 3))",
    "3*x^2*sin(x)*log(x) + x^3*cos(x)*log(x) + x^2*sin(x)",
    # a denominator sum whose terms share a factor: 1/(x*(a + log(x)))
    "1/(a*x + x*log(x))",
    # a symbolic power beside an odd power of sin or cos, an even power of sec
    "sin(x)^a*cos(x)^3",
    "cos(2*x + 1)^a*sin(2*x + 1)^5",
    "tan(x)^a*sec(x)^4",
    "tan(x)^3*sec(x)^(a + 1/2)",
    # and their hyperbolic twins, fractional or symbolic
    "sqrt(sinh(x))*cosh(x)^3",
    "cosh(2*x)^a*sinh(2*x)^3",
    "tanh(x)^(1/3)*sech(x)^4",
    "tanh(x)^3*sech(x)^a",
    # a symbolic coefficient of sin(u)^2 through t = tan(u)
    "1/(1 + a*sin(x)^2)",
    "1/(b + a*sin(2*x)^2)",
    # the continuous half-angle form with a number a and a symbol b: its
    # inner root over the outer one's, or it is -f where b^2 > a^2, a*b < 0
    "1/(1 + a*cos(x))",
    "1/(1 - a*sin(x))",
    "cos(x)/(2 + a*cos(x))^2",
    # |sin|, |cos| beside sin, cos or x; sign(u); roots over x; a + tan(x)^2
    "abs(cos(x))*sin(x)",
    "abs(sin(2*x + 1))*cos(2*x + 1)",
    "sin(x)*abs(sin(x))",
    "abs(cos(a*x + b))*cos(a*x + b)",
    "x*abs(cos(x))",
    "x*abs(cos(a*x + b))",
    "sign(x)*x^2",
    "sign(2*x - a)",
    "sqrt(x^2 + a)/x",
    "sqrt(a - b*x^2)/x",
    "1/(a + tan(x)^2)",
    "1/(a - b*tan(x)^2)",
    # half angles of inverse calls, tan(g/2) = sin(g)/(1 + cos(g)), algebraic
    "tan(atan(x)/2)",
    "cot(atan(a*x)/2)",
    "x*tan(atan(x)/2)",
    "tanh(asinh(x)/2)",
]


def parse(text):
    return sympy.sympify(text.replace("^", "**"), locals={"x": X, "a": A, "b": B, "abs": sympy.Abs, "Si": sympy.Si,
                                                         "Ci": sympy.Ci, "Shi": sympy.Shi, "Chi": sympy.Chi,
                                                         "Ei": sympy.Ei, "pi": sympy.pi})


def assert_differentiates_back(integrand, answer, a_values):
    f, dF = parse(integrand), sympy.diff(parse(answer), X)
    for a in a_values:
        for p in POINTS:
            at = {X: p, A: a, B: sympy.Rational(3, 5)}
            want = complex(f.subs(at).evalf(30))
            assert abs(complex(dF.subs(at).evalf(30)) - want) <= 1e-9 * (1 + abs(want)), (integrand, answer, p, a)


@pytest.mark.parametrize("integrand", CASES)
def test_closes_and_differentiates_back(integrand):
    answer = str(zelk.Expression(integrand).integrate("x"))
    assert "Integral" not in answer, answer
    assert_differentiates_back(integrand, answer, (sympy.Rational(17, 10), -sympy.Rational(17, 10)))


@pytest.mark.parametrize("integrand", ["1/((x^2 + a)*(x^2 + b))", "x^2/((x^2 + a)*(x^2 + b))"])
def test_two_parameter_answers_are_generic(integrand):
    # Decided: the answer divides by b - a and holds wherever a != b (the
    # README says so); a = b substituted afterwards has no value, and the
    # merged integrand is integrated on its own (the rows above).
    answer = parse(str(zelk.Expression(integrand).integrate("x")))
    assert_differentiates_back(integrand, str(answer).replace("**", "^"), (sympy.Rational(17, 10),))
    merged = answer.subs(B, A).subs({A: sympy.Rational(3, 5), X: sympy.Rational(1, 2)})
    assert not merged.is_finite, merged


def test_abs_power_that_would_divide_by_zero_declines():
    # x^n*|x| integrates to x^(n+1)*|x|/(n+2): nothing for n = -2.
    answer = str(zelk.Expression("x^-2*abs(x)").integrate("x"))
    assert "Integral" in answer or "(0)^-1" not in answer.replace(" ", ""), answer
    if "Integral" not in answer:
        dF = sympy.diff(parse(answer), X)
        for p in POINTS:
            assert abs(complex(dF.subs({X: p}).evalf(30)) - complex(sympy.Abs(p) / p**2)) <= 1e-9


@pytest.mark.parametrize("integrand, tidy, untidy", [
    ("exp(-a*x)*cos(b*x)", "(a^2) + (b^2)", "(-1*a)^"),
    ("exp(-2*a*x)*sin(3*b*x)", "(4*(a^2)) + (9*(b^2))", "(-2*a)^"),
    ("x*exp(-a*x)", "(a^-1)", "(-1*a)^"),
    ("x^2*exp(-3*a*x)", "(3^-1)*(a^-1)", "(-3*a)^"),
    ("1/sqrt(4 - 3*x^2)", "sqrt(3)", "sqrt(48)"),
    ("(4 - 3*x^2)^(7/2)", "sqrt(3)", "sqrt(48)"),
    ("x^(1/2)*abs(x)", "x^(3*(2^-1))", "1 + (2^-1)"),
    ("sin(x - 1)/x", "sin(1)", "sin(-1)"),
    ("cos(2*x - 3)/x", "cos(3)", "cos(-3)"),
    ("sinh(x - 2)/x", "sinh(2)", "sinh(-2)"),
    ("1/sqrt(12*a - x^2)", "sqrt(3*a)", "sqrt(12*a)"),
    ("x*cos(5*pi/6) + x*tan(a)", "sqrt(3)", "cos("),
    ("(-5)^(-2)*x", "50^-1", "-5^"),
    ("3^(3/2)*x", "3*(sqrt(3))", "3^(3*"),
    ("x*sqrt(3)^3", "3*(sqrt(3))", "(sqrt(3))^3"),
    ("x*12^(3/2)", "12*(sqrt(3))", "12^"),
    ("x*2^(-5/2)", "(sqrt(2))^-1", "2^(-5"),
    ("1/(x^2 + 3)", "(sqrt(3))^-1", "3^(-1"),
    ("1/(2*x^2 + 1)", "atan(x*(sqrt(2)))", "atan(2*x"),
    ("1/(8*x^2 + 1)", "atan(2*x*(sqrt(2)))", "2^-1))^-1"),
    ("x*(-3)^(3/2)", "(sqrt(-3))", "3^(3*"),
    ("x*asinh(x)", "(sqrt(1 + (x^2)))", "exp("),
    ("(x + 1)*asinh(x)", "(sqrt(1 + (x^2)))", "exp("),
    # in lowest terms, no x^6 + x^7 over itself (now by derivative-divides
    # over the sum under the power; the Risch answer was expanded)
    ("-2*(exp(x) + x*exp(x))/(1 + x*exp(x))^3", "(1 + (x*(exp(x))))^-2", "x^6"),
    # trigonometric functions of k*atan(u), k*asin(u) written out, in the
    # integrand and in the answers of the angle substitutions
    ("exp(atan(x))/(1 + x^2)^(5/2)", "exp(atan(x))", "(3*(atan(x)))"),
    ("x*exp(asin(x))", "exp(asin(x))", "(2*(asin(x)))"),
    ("x^2*exp(acos(x))", "exp(acos(x))", "(3*(acos(x)))"),
    ("sin(2*atan(x))", "log(1 + (x^2))", "atan"),
    ("cos(3*acos(x))", "x^4", "acos"),
    # unshifted hyperbolic rows, not exp forms
    ("cosh(2*x)", "sinh(2*x)", "exp"),
    ("sinh(x/3)^3", "cosh(x*(3^-1))", "exp"),
    ("sqrt(cosh(x) + 1)", "sinh(x*(2^-1))", "exp"),
    # cosh(2*asinh(x)) written back with its like powers of x collected
    ("x*asinh(x)", "1 + (2*(x^2))", "(x^2) + (x^2)"),
    # a caller's unfolded sqrt(2)^2: the Gaussian's rate -1/2 + 2/4 is 0 (an
    # erfi over sqrt(0) before)
    ("exp((sqrt(2)^2/4 - 1/2)*x^2 + x)", "exp(x)", "erfi"),
])
def test_answers_with_numbers_out_of_powers_and_roots(integrand, tidy, untidy):
    # No (-1*a)^2 or (-3*a)^-1 from a slope put back, no sqrt(48), no
    # 1 + 2^-1: a number in a power of a product comes out as its own power,
    # a root of an integer keeps only its square-free part, numbers in a sum
    # are added.
    answer = str(zelk.Expression(integrand).integrate("x"))
    assert tidy in answer and untidy not in answer, answer
    assert_differentiates_back(integrand, answer, (sympy.Rational(17, 10),))


@pytest.mark.parametrize("integrand, a", [
    ("abs(sin(x))", 1), ("abs(cos(2*x + 1))", 1), ("abs(sin(a*x))", -sympy.Rational(17, 10)),
    ("1/(a^2*cos(x)^2 + b^2*sin(x)^2)", sympy.Rational(17, 10)),
    ("1/(a^2*cos(x)^2 + b^2*sin(x)^2)", -sympy.Rational(17, 10)),
    ("x*abs(sin(x))", 1), ("x*abs(sin(a*x + b))", -sympy.Rational(17, 10)),
    ("abs(sin(x))^3", 1), ("abs(cos(2*x + 1))^3", 1), ("abs(sin(a*x))^3", sympy.Rational(17, 10)),
    # half-angle roots: sqrt(2)*|cos(x/2)|, |sin(x/2)|, |cos(x/2 - pi/4)|, ...
    ("sqrt(1 + cos(x))", 1), ("sqrt(1 - cos(x))", 1), ("sqrt(1 + sin(x))", 1), ("sqrt(1 - sin(x))", 1),
    ("sqrt(3 + 3*cos(2*x - 1))", 1), ("sqrt(1/2 - sin(3*x)/2)", 1),
    # atan(k/x) through t = 1/x, continuous at 0 as the integrand is
    ("x*atan(1/x)", 1), ("(x - 1)^2*atan(a/(x - 1))", sympy.Rational(17, 10)),
    # atan(beta*tan(u)) and atanh(beta*tan(u)) with a symbol in beta take a
    # staircase in u (real where the atan's step is, for every sign of a)
    ("1/(1 + a*cos(x)^2)", sympy.Rational(17, 10)), ("1/(a - cos(x)^2)", sympy.Rational(17, 10)),
    ("1/(b + a*sin(x)^2)", sympy.Rational(17, 10)), ("sin(x)^2/(1 + a*sin(2*x)^2)", sympy.Rational(17, 10)),
    ("1/(a + b*cos(x))", sympy.Rational(17, 10)), ("1/(a + b*cos(x))", -sympy.Rational(17, 10)),
    ("cos(x)/(a + b*cos(x))", sympy.Rational(17, 10)), ("sin(x)/(a + b*sin(x))", -sympy.Rational(17, 10)),
    # beta of a sign its factors do not tell ((a + b)/(a - b)), and a number
    # beta beside a staircase already there
    # |sin(u)|*sin(u), |cos(u)|*cos(u), x*|cos(u)|: a sawtooth cancels the
    # sign's steps
    ("sin(x)*abs(sin(x))", 1), ("abs(cos(2*x + 1))*cos(2*x + 1)", 1), ("x*abs(cos(x))", 1),
    ("x*abs(cos(a*x + b))", -sympy.Rational(17, 10)), ("1/(a + tan(x)^2)", sympy.Rational(17, 10)),
    ("1/(1 + a*tan(2*x)^2)", sympy.Rational(17, 10)), ("1/(a - b*tan(x)^2)", -sympy.Rational(17, 10)),
    ("1/(a^2 + b^2 - 2*a*b*cos(x))", sympy.Rational(17, 10)),
    ("1/(a^2 + b^2 - 2*a*b*cos(x))", -sympy.Rational(17, 10)),
    ("sin(x)^2/(a + b*cos(x)^2)", sympy.Rational(17, 10)), ("sin(x)^2/(a + b*cos(x)^2)", -sympy.Rational(17, 10)),
    # by parts over a staircase: the sawtooth atan(tan(u)) integrates to its square
    ("x*sqrt(1 + cos(x))", 1), ("x*sqrt(2 - 2*sin(x))", 1),
    # odd powers of |sin(u)|, |cos(u)| times a polynomial or an exponential:
    # a constant per half period, summed in closed form, keeps them continuous
    ("abs(cos(x))^5", 1), ("x*abs(sin(x))^3", 1), ("x^2*abs(sin(x))", 1), ("abs(sin(x))*exp(x)", 1),
    ("exp(-x)*abs(cos(2*x + 1))", 1), ("x^3*abs(sin(x/2))", 1), ("(x^2 - x)*abs(cos(3*x))^3", 1),
    # the half-angle roots likewise, as (2*A)^(k/2)*|cos(u/2)|^k: these jumped at
    # odd multiples of pi before
    ("x^2*sqrt(1 + cos(x))", 1), ("x*sqrt(3 + 3*cos(2*x))", 1), ("exp(x)*sqrt(2 - 2*cos(x))", 1),
    ("x*(1 - cos(x))^(3/2)", 1), ("(1 + cos(x))^(3/2)", 1), ("(1 - cos(2*x))^(5/2)", 1),
    ("x^2*sqrt(2 + 2*cos(3*x - 1))", 1), ("x*abs(sin(1 - 2*x))^3", 1),
    # 1 +- sin(u) = 2*sin(u/2 +- pi/4)^2: the same route with a shift in pi
    # (x*sqrt(1 + sin(2*x)) jumped at every zero)
    ("x*sqrt(1 + sin(2*x))", 1), ("x^2*sqrt(1 - sin(3*x + 1))", 1), ("exp(x)*sqrt(1 + sin(x))", 1),
    # sqrt(cosh(u) - 1) = sqrt(2)*|sinh(u/2)|, a kink at 0; roots of squares
    ("sqrt(cosh(x) - 1)", 1), ("x*sqrt(cosh(x) + 1)", 1), ("x*sqrt(1 - sin(x)^2)", 1),
    ("sqrt(4 - 4*cos(2*x)^2)*x", 1),
    # |sin(u)|, |cos(u)| beside powers of sin(m*u), cos(m*u): the part of H
    # even in the half period steps with the sign
    ("abs(sin(x))*cos(x)^2", 1), ("abs(cos(x))*sin(x)^2", 1), ("abs(sin(x))*cos(2*x)", 1),
    ("abs(cos(x))*cos(3*x)", 1), ("abs(sin(2*x + 1))*cos(2*x + 1)^2", 1), ("x*abs(sin(x))*cos(x)", 1),
    ("abs(sin(x))^3*sin(x)", 1), ("x^2*abs(cos(x))*sin(x)^2", 1),
])
def test_two_sided_forms_are_continuous(integrand, a):
    # F(b) - F(a) across many zeros of sin and poles of tan equals the
    # definite integral: a form right between them only would fall short by
    # at least 1 (quad meets the kinks of |sin| only to about 1e-7).
    mpmath = pytest.importorskip("mpmath")
    at = {A: a, B: sympy.Rational(3, 5)}
    F = sympy.lambdify(X, parse(str(zelk.Expression(integrand).integrate("x"))).subs(at), "mpmath")
    f = sympy.lambdify(X, parse(integrand).subs(at), "mpmath")
    lo, hi = -4.1, 9.3
    want = mpmath.quad(f, mpmath.linspace(lo, hi, 60))
    assert abs(complex(F(hi) - F(lo)) - complex(want)) <= 1e-5 * (1 + abs(want)), (integrand, a)


@pytest.mark.parametrize("integrand", ["sqrt(2 + 2*sin(x))", "sqrt(1 - cos(3*x + 1))", "x^2*abs(sin(x))",
                                       "x*sqrt(1 + sin(2*x))", "abs(cos(x - 1))^3"])
def test_answers_carry_no_additive_constant(integrand):
    # the staircase of a shifted half angle left -2, -pi/24 and the like
    answer = parse(str(zelk.Expression(integrand).integrate("x")))
    assert not [t for t in sympy.Add.make_args(answer) if not t.has(X)], answer


@pytest.mark.parametrize("integrand", ["1/(1 + x^3)^(1/3)", "x^3/(1 + x^3)^(1/3)", "1/(8 - x^3)^(1/3)",
                                       "1/(1 + x^4)^(1/4)"])
def test_binomial_third_substitution_is_continuous_at_zero(integrand):
    # t = x/(1 + x^3)^(1/3), finite at 0, where (1 + x^3)^(1/3)/x was not
    mpmath = pytest.importorskip("mpmath")
    answer = str(zelk.Expression(integrand).integrate("x"))
    assert "Integral" not in answer, answer
    F = sympy.lambdify(X, parse(answer), "mpmath")
    f = sympy.lambdify(X, parse(integrand), "mpmath")
    want = mpmath.quad(f, [-0.6, 0, 0.9])
    assert abs(complex(F(0.9) - F(-0.6)).real - float(want)) <= 1e-9 * (1 + abs(want)), answer


@pytest.mark.parametrize("integrand, pole", [("atan((x - 1)/(x + 1))", -1), ("atan(x/(x - a))", 1.7)])
def test_atan_of_a_quotient_is_continuous_at_its_pole(integrand, pole):
    # by parts with x - x0 for x: the product vanishes where the atan jumps
    # (x*atan(...) jumped by pi*x0 there)
    mpmath = pytest.importorskip("mpmath")
    at = {A: sympy.Rational(17, 10)}
    F = sympy.lambdify(X, parse(str(zelk.Expression(integrand).integrate("x"))).subs(at), "mpmath")
    f = sympy.lambdify(X, parse(integrand).subs(at), "mpmath")
    want = mpmath.quad(f, [-4.1, pole, 9.3])
    assert abs(complex(F(9.3) - F(-4.1)) - complex(want)) <= 1e-9 * (1 + abs(want)), integrand


@pytest.mark.parametrize("integrand, lo, hi", [
    # |a*x + c| beside another factor: sign(a*x + c) times the integral of
    # (a*x + c)*g, shifted to vanish at the kink
    ("abs(x - 1)*exp(x)", -2.2, 3.1),
    ("x^2*abs(x - 2)", -0.5, 4.2),
    ("abs(2*x + 1)*cos(x)", -3.3, 2.4),
    ("abs(x)^3*exp(x)", -2.6, 1.5),
    ("abs(x - a)*x", -1.1, 4.3),
    ("abs(x + 1)*atan(x)", -3.7, 2.2),
    # roots holding the square of x or of a linear form: sqrt(x^2*Q) = |x|*sqrt(Q)
    ("sqrt(x^3 + x^2)", -0.9, 2.3),
    ("sqrt(x^2 - x^3)", -2.1, 0.8),
    ("(x^3 + x^2)^(3/2)", -0.95, 1.7),
    ("sqrt(a*x^2 + b*x^3)", -2.5, 2.0),
    ("sqrt((x - 1)^2*(x + 1))", -0.5, 3.0),
    ("x*sqrt(x^4 + x^2)", -1.5, 2.0),
    # a negative power whose pole rest cancels: bounded, so shifted too
    ("x/abs(x)*exp(x)", -2.1, 1.8),  # 0 a node of the quadrature: the integrand jumps there
    ("abs(2*x - 1)^(-1)*(2*x - 1)^2", -1.3, 2.1),
    ("x^3/sqrt(x^2*(x + 4))", -3.5, 2.0),
    # absolute values of polynomials: sign(Q)*H plus a step at each real
    # root of Q that keeps the answer continuous; rational and surd roots,
    # roots shared by two factors, odd powers, an even root without a step
    ("abs(x^2 - 1)", -2.3, 2.6),
    ("abs(x)*abs(x - 1)", -1.4, 2.2),
    ("x*abs(x^2 - 4)", -3.1, 2.7),
    ("abs(x^2 - 2)", -2.2, 1.9),
    ("abs(x^2 - x - 1)", -1.7, 2.9),
    ("abs(x^3 - x)", -1.6, 1.3),
    ("abs(x - 1)*abs(x + 2)*x", -3.2, 1.9),
    ("abs(x - 1)^3*abs(x)", -0.8, 1.9),
    ("abs(x^4 - 5*x^2 + 4)", -2.5, 2.4),
    ("abs(x)*abs(x^2 - 3)", -2.3, 2.1),
    ("abs(x - 1)*abs(x^2 - 1)", -1.9, 1.7),
    ("abs((x - 1)^2*(x + 3))", -3.6, 1.8),
    ("abs(x^2 - 1)*exp(x)", -1.8, 1.6),
    ("abs(x^2 - 1)/x^2", 0.4, 2.3),
    ("abs(x^2 - 1)/x^2", -2.3, -0.4),
    ("abs(1 - 4*x^2)*cos(x)", -1.1, 0.9),
    # |tan(u)|^n, n odd: continuous where the sign steps and the integrand
    # is bounded (zeros of tan for n > 0, its poles for n < 0); 1/|sin|^n
    # real between its poles
    ("abs(tan(x))", -1.2, 1.4),
    ("abs(tan(2*x + 1))^3", -1.2, 0.2),
    ("1/abs(tan(x))", 0.4, 2.9),
    ("abs(tan(x))^(-3)", 0.9, 2.3),
    ("1/abs(sin(x))", -2.8, -0.3),
    ("abs(cos(3*x))^(-5)", 0.6, 1.4),
])
def test_absolute_values_are_two_sided(integrand, lo, hi):
    # Right at real points on both sides of the kink, and F(hi) - F(lo)
    # across it equals the definite integral: a form shifted wrongly on one
    # side would be off by a constant there.
    mpmath = pytest.importorskip("mpmath")
    answer = str(zelk.Expression(integrand).integrate("x"))
    assert "Integral" not in answer, answer
    at = {A: sympy.Rational(17, 10), B: sympy.Rational(3, 5)}
    f, dF = parse(integrand).subs(at), sympy.diff(parse(answer), X).subs(at)
    for p in (sympy.Rational(lo) * 9 / 10, sympy.Rational(hi) * 9 / 10, sympy.Rational(-3, 10), sympy.Rational(37, 100)):
        want = complex(f.subs(X, p).evalf(30))
        if abs(want.imag) <= 1e-12:
            assert abs(complex(dF.subs(X, p).evalf(30)) - want) <= 1e-9 * (1 + abs(want)), (integrand, answer, p)
    F = sympy.lambdify(X, parse(answer).subs(at), "mpmath")
    fl = sympy.lambdify(X, f, "mpmath")
    want = mpmath.quad(fl, mpmath.linspace(lo, hi, 40))
    assert abs(complex(F(hi) - F(lo)) - complex(want)) <= 1e-6 * (1 + abs(want)), (integrand, answer)


@pytest.mark.parametrize("integrand, lo, hi", [
    # a root outside the interval where the integrand is real owes no step:
    # the step's value there, log(-1) or (-1)^(3/2), is complex
    ("abs(x^2 - 1)*log(x)", 0.3, 2.4),
    ("abs(x^2 - 1)*sqrt(x)", 0.2, 2.2),
    ("abs(x)*abs(x - 2)*log(x - 1)", 1.3, 2.9),
])
def test_absolute_values_stay_real_where_the_integrand_is(integrand, lo, hi):
    answer = str(zelk.Expression(integrand).integrate("x"))
    assert "Integral" not in answer, answer
    F = parse(answer)
    for p in (lo, (lo + hi) / 2, hi):
        assert abs(complex(F.subs(X, sympy.Rational(str(p))).evalf(30)).imag) <= 1e-12, (integrand, answer, p)
    assert_differentiates_back(integrand, answer, (sympy.Rational(17, 10),))


@pytest.mark.parametrize("integrand, points", [
    # the integrand is real on both sides of a gap or a pole: so is the answer
    ("sqrt(1 + 1/x)", ("-2.4", "-1.3", "0.5", "2.2")),
    ("1/(x*sqrt(x + 1))", ("-0.5", "0.7")),
    ("sqrt(1 + x)/x^2", ("-0.5", "0.7")),
    ("1/(x*sqrt(x^2 - x + 1))", ("-2", "1.5")),
    ("sqrt(1 + x)/x", ("-0.5", "0.7")),
    ("sqrt(2*x + 3)/(x + 1)", ("-1.2", "0.5")),
])
def test_answers_real_on_every_interval_where_the_integrand_is(integrand, points):
    answer = str(zelk.Expression(integrand).integrate("x"))
    assert "Integral" not in answer, answer
    F = parse(answer)
    for p in points:
        assert abs(complex(F.subs(X, sympy.Rational(p)).evalf(30)).imag) <= 1e-12, (integrand, answer, p)
    assert_differentiates_back(integrand, answer, (sympy.Rational(17, 10),))


@pytest.mark.parametrize("integrand", [
    "1/(x*sqrt(a^2*x^2 + 2*a*x + 1))",
    "sqrt(a^2*x^2 + 2*a*x + 1)/x",
    "1/sqrt(a^2*x^2 + 2*a*x + 1)",
    "x/sqrt(a^2*x^2 + 2*a*x + 1)",
    "sqrt(a^2*x^2 + 2*a*x + 1)",
])
def test_square_radicand_in_a_parameter(integrand):
    # Q = (a*x + 1)^2 has b^2 - 4*a*c = 0 only once like terms are collected:
    # the log of 2*sqrt(Q) + 2*a*x + 2 was of 0 wherever a*x + 1 < 0
    answer = str(zelk.Expression(integrand).integrate("x"))
    if "Integral" not in answer:
        assert_differentiates_back(integrand, answer, (sympy.Rational(17, 10), -sympy.Rational(17, 10)))


@pytest.mark.parametrize("integrand", ["exp(x)/abs(x)", "cos(x)/abs(x)", "cosh(x)/abs(x - 1)", "exp(x)/abs(x - a)"])
def test_abs_pole_keeps_each_side_unshifted(integrand):
    # A true pole at the kink: no shift by a value there (Ei(0), Ci(0),
    # Chi(0) are infinite), and each side still differentiates back.
    answer = str(zelk.Expression(integrand).integrate("x"))
    assert "(0)" not in answer.replace(" ", ""), answer
    if "Integral" not in answer:
        assert_differentiates_back(integrand, answer, (sympy.Rational(17, 10),))


@pytest.mark.parametrize("integrand, roots", [
    ("abs(x^2 - 1)", ("1", "-1")),
    ("abs(x^2 - 2)", ("sqrt(2)", "-sqrt(2)")),
    ("abs(x)*abs(x - 1)", ("0", "1")),
    ("x^2*abs(x - 2)", ("2",)),
    ("abs(2*x + 1)^3*x", ("-1/2",)),
    ("abs(x - 1/2)*x^2", ("1/2",)),
    ("abs(x^3 - x)", ("-1", "0", "1")),
])
def test_polynomial_absolute_values_have_a_value_at_the_roots(integrand, roots):
    # abs(u)/u has none at u = 0, where these integrals are continuous: the
    # steps are written ((x - r) + |x - r|)*E with E a polynomial.
    answer = parse(str(zelk.Expression(integrand).integrate("x")))
    for r in roots:
        r = parse(r)
        at = complex(answer.subs(X, r).evalf(30))
        near = complex(answer.subs(X, r + sympy.Rational(1, 10**12)).evalf(30))
        assert abs(at - near) < 1e-9, (integrand, answer, r)


@pytest.mark.parametrize("integrand, untidy", [
    # real only where a*(a - 1) > 0: checked at a = 1.7, not 0.7
    ("1/(a - cos(x)^2)", None),
    ("sin(x)^2/(1 + a*sin(x)^2)", None),
    # a quartic in x^2 whose roots in x^2 are rational in a
    ("1/(x^4 - (a + 1)*x^2 + a)", None),
    # the partial fractions' coefficients in lowest terms, no (a + b)^10 over itself
    ("(1 - x^2)/((1 + x^2)*(a + (a + b)*x^2))", "a^10"),
    ("cos(x)^2/(a + b*sin(x)^2)", "a^10"),
    ("(2*a + 2*b)*x/(a + b)", "(a + b)^-1"),
])
def test_parameter_answers_close_in_lowest_terms(integrand, untidy):
    answer = str(zelk.Expression(integrand).integrate("x"))
    assert "Integral" not in answer, answer
    assert untidy is None or untidy not in answer, answer
    assert_differentiates_back(integrand, answer, (sympy.Rational(17, 10), sympy.Integer(3)))


@pytest.mark.parametrize("integrand, points", [
    # roots with a common factor across a quotient cancel it before any stage
    ("asin(x)/sqrt(1 + x)", ("-0.9", "-0.2", "0.5", "0.95")),
    ("acos(x)*sqrt(1 + x)", ("-0.9", "0.5")),
    ("sqrt(1 + x)/sqrt(1 - x^2)", ("-0.9", "0.5")),
    ("sqrt(x - 1)/sqrt(x^2 - 1)", ("-0.5", "0.5", "1.5", "3")),
    ("sqrt(a + x)/sqrt(a^2 - x^2)", ("-1.5", "0.2", "1.6")),
])
def test_roots_sharing_a_factor(integrand, points):
    answer = str(zelk.Expression(integrand).integrate("x"))
    assert "Integral" not in answer and "sqrt(-1)" not in answer, answer
    f, F = parse(integrand), parse(answer)
    dF = sympy.diff(F, X)
    for p in points:
        at = {X: sympy.Rational(p), A: sympy.Rational(17, 10)}
        assert abs(complex(F.subs(at).evalf(30)).imag) <= 1e-12, (integrand, answer, p)
        want = complex(f.subs(at).evalf(30))
        assert abs(complex(dF.subs(at).evalf(30)) - want) <= 1e-9 * (1 + abs(want)), (integrand, answer, p)
