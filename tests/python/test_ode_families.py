"""Course families beyond the basic method shapes: Bernoulli with a
fractional power, Riccati with a solution c*x^k, Clairaut, integrating factors in x*y,
x + y and x^a*y^b, substitutions u = a*x + b*y + c and shifts to a
homogeneous equation, second-order equations without y. Each answer is checked by substitution."""
import pytest

import zelk

pytest.importorskip("sympy")
from test_ode_corpus import status_of  # noqa: E402

E = zelk.Expression


@pytest.mark.parametrize(
    "equation, form",
    [
        # y = v^2 would hold only where v >= 0: answered as sqrt(y)*mu - R = C
        ("Derivative(y(x), x) + y(x) - x*sqrt(y(x))", " = C"),
        ("Derivative(y(x), x) + 3*y(x) - 3*x*y(x)^(1/2)", " = C"),
        ("x*Derivative(y(x), x) + 2*y(x) - x^2*y(x)^(3/2)", " = C"),
        ("Derivative(y(x), x) + y(x) - x*y(x)^(1/3)", " = C"),
        # Riccati: y1 = x, 2/x, 3*x, 1, x
        ("Derivative(y(x), x) - y(x)^2 + x*y(x) - 1", "y = "),
        ("Derivative(y(x), x) + y(x)^2 - 2/x^2", "y = "),
        ("x^2*Derivative(y(x), x) - x^2*y(x)^2 - x*y(x) + 4", "y = "),  # c = -1 + sqrt(5)
        ("Derivative(y(x), x) + y(x)^2 - x^2 - 2*x - 2", "y = "),  # y1 = x + 1
        ("Derivative(y(x), x) - y(x)^2 + 6*x*y(x) - 9*x^2 - 3", "y = "),
        ("Derivative(y(x), x) - y(x)^2 + x*y(x) - x + 1", "y = "),
        ("x*Derivative(y(x), x) - y(x)^2 + (2*x + 1)*y(x) - x^2 - 2*x", "y = "),
        # y1 = -sqrt(2), -sqrt(15)/3 (roots no rational c meets), -1 with a pole at x = 3
        ("Derivative(y(x), x) - y(x)^2 + 2", "y = "),
        ("Derivative(y(x), x) - 3*y(x)^2 + 5", "y = "),
        ("(x - 3)*Derivative(y(x), x) - y(x)^2 + 1", "y = "),
        # integrating factors (x*y)^-2, x^2*y, x + y
        ("y(x)*(1 + x*y(x)) + x*(1 - x*y(x))*Derivative(y(x), x)", " = C"),
        ("3*y(x) + 4*x*y(x)^2 + (2*x + 3*x^2*y(x))*Derivative(y(x), x)", " = C"),
        # exp(-x*y) in every term divided out: linear
        ("(2*x + y(x))*exp(-x*y(x)) + x*exp(-x*y(x))*Derivative(y(x), x)", "y = "),
        ("(2*x + y(x))/(x + y(x)) + x/(x + y(x))*Derivative(y(x), x)", " = C"),
        ("1 + (3 + x + y(x))*Derivative(y(x), x)", " = C"),
        # x^2*y and x*y^3 read from M and N that hold exp(x): no rational values
        ("(2*x*y(x) + exp(x))/x^2 + ((2*x^2*y(x) + exp(x))/(x^2*y(x)))*Derivative(y(x), x)", " = C"),
        ("(2*x*y(x) + exp(x))/(x*y(x)^2) + ((2*x^2*y(x) + exp(x))/(x*y(x)^3))*Derivative(y(x), x)", " = C"),
        # y' = f(a*x + b*y + c): u = a*x + b*y + c separates, also multiplied out
        ("Derivative(y(x), x) - sin(x - y(x))", " = C"),
        ("Derivative(y(x), x) - 1/(x + y(x))", " = C"),
        ("Derivative(y(x), x) - (x + y(x) + 1)^2", " = C"),
        ("Derivative(y(x), x) - sqrt(x + y(x))", " = C"),
        # lines meeting at (-1, 2) and (-2, 3): homogeneous about that point
        ("Derivative(y(x), x) - (x + y(x) - 1)/(x - y(x) + 3)", " = C"),
        ("Derivative(y(x), x) - (2*x + y(x) + 1)/(x + 2*y(x) - 4)", " = C"),
        # Riccati whose c/x is complex: y = u/x separates
        ("Derivative(y(x), x) + y(x)^2 + 1/x^2", "*(x^-1)"),
        # no y itself: u = y' lowers the order
        ("Derivative(y(x), x, x) + Derivative(y(x), x)^2", "y = "),
        ("x*Derivative(y(x), x, x) - Derivative(y(x), x) - x*Derivative(y(x), x)^2", "y = "),
        ("Derivative(y(x), x, x) - (1 + Derivative(y(x), x)^2)", "y = "),
        # y = C2 +- sqrt(C1 - 2*x) and y = +-(C - 2*x)^(-1/2): both signs, implicitly
        ("Derivative(y(x), x, x) - Derivative(y(x), x)^3", " = C2"),
        ("Derivative(y(x), x) - y(x)^3", " = C"),
        ("Derivative(y(x), x) - x*y(x)^3", " = C"),
        # no x: y' = p(y) gives p*p' over y, then y' = p(y); C1 comes out of a log
        ("y(x)*Derivative(y(x), x, x) - Derivative(y(x), x)^2", "y = C2*(exp(C1*x))"),
        # y = +-sqrt(C2 + 2*C1*x): both signs in one implicit answer
        ("y(x)*Derivative(y(x), x, x) + Derivative(y(x), x)^2", " = C2"),
        ("Derivative(y(x), x, x) + 3*Derivative(y(x), x)^2/y(x)", " = C2"),
        ("(1 + y(x)^2)*Derivative(y(x), x, x) - 2*y(x)*Derivative(y(x), x)^2", "y = tan(C2 + (C1*x))"),
        ("y(x)*Derivative(y(x), x, x) - 2*Derivative(y(x), x)^2", "y = (C2 + (C1*x))^-1"),
        # y' = y^2 + C1: y = -u'/u with u = cos(s*x) + C2*sin(s*x)/s, s = sqrt(C1)
        ("Derivative(y(x), x, x) - 2*y(x)*Derivative(y(x), x)", "(cos(x*(C1^(2^-1))))"),
        # y' = 1/(C1/x - x^2/3): integrated back with C1^3 - x^3, which factors
        ("Derivative(y(x), x, x) - Derivative(y(x), x)/x - x*Derivative(y(x), x)^2", "log((C1*x)"),
        # separable answers solved for y where g(y) is c*log, c*atan or c/(a*y + b)
        ("x*Derivative(y(x), x) - 2*y(x) - 2", "y = "),
        ("Derivative(y(x), x) - x*(y(x)^2 + 4)", "tan("),
        ("Derivative(y(x), x) - x*(2*y(x) + 1)^2", "y = "),
        ("Derivative(y(x), x) - (log(y(x)) + 2)*y(x)", "y = exp("),
        # y' = +-sqrt(2*a*x + C): y - C1 on both signs, squared, in a real cube root
        ("Derivative(y(x), x, x) - a/Derivative(y(x), x)", " = C2"),
        ("Derivative(y(x), x, x)*Derivative(y(x), x) + 3", " = C2"),
        # tan(y) at its poles is where y' = 0: no curve crosses them
        ("Derivative(y(x), x) - cos(y(x))^2", "tan(y(x))"),
        ("x*Derivative(y(x), x) - y(x) - x*cos(y(x)/x)^2", "tan((y(x))*(x^-1))"),
        # exp(-2*x - y) is exp(-2*x)*exp(-y): the sum then separates
        ("exp(x)*y(x)*Derivative(y(x), x) - exp(-y(x)) - exp(-2*x - y(x))", " = C"),
        # Riccati with y1 = -exp(x), tan(x): no rational value at a point
        ("Derivative(y(x), x) - exp(2*x) - (1 + 2*exp(x))*y(x) - y(x)^2", "y = (-1*(exp(x)))"),
        ("Derivative(y(x), x) - sec(x)^2 + tan(x)*y(x) - y(x)^2", "y = (tan(x))"),
        # integrating factor sin(y), read off cot(y)'s integral |sin(y)|
        ("exp(x) + (exp(x)*cot(y(x)) + 2*y(x)*csc(y(x)))*Derivative(y(x), x)", "((exp(x))*(sin(y(x))))"),
        # constant coefficients in t = x^2 (sqrt(q) = 2*x, K = 0): both signs of q
        ("x*Derivative(y(x), x, x) - Derivative(y(x), x) + 4*x^3*y(x)", "(C2*(sin(x^2)))"),
        ("x*Derivative(y(x), x, x) - Derivative(y(x), x) - x^3*y(x)", "exp("),
        # reduction of order from sec(x) and cot(x)
        ("Derivative(y(x), x, x) - 2*tan(x)*Derivative(y(x), x) - y(x)", "(C2*x*((cos(x))^-1))"),
        ("sin(x)^2*Derivative(y(x), x, x) - 2*y(x)", "(C1*(cot(x)))"),
        # no particular solution tried fits; y = sqrt(Q/R)*u separates
        ("Derivative(y(x), x) - exp(-x)*y(x)^2 - y(x) - exp(x)", "(exp(x))*(tan(C1 + x))"),
        ("Derivative(y(x), x) - x*y(x)^2 - y(x)/x - x^3", "x*(tan("),
        # ... also over one exponential: P = exp(x)*exp(-x) tidied to 1
        ("-(y(x)^2 + y(x)*exp(x) + exp(2*x))*exp(-x) + Derivative(y(x), x)", "(exp(x))*(tan(C1 + x))"),
        # Clairaut: the lines y = C1*x + f(C1), in either order of the terms
        ("y(x) - x*Derivative(y(x), x) - Derivative(y(x), x)^2", "y = (C1*x) + (C1^2)"),
        ("Derivative(y(x), x)^3 + x*Derivative(y(x), x) - y(x)", "y = (C1*x) + (C1^3)"),
        ("y(x) - x*Derivative(y(x), x) - sqrt(1 + Derivative(y(x), x)^2)", "(sqrt(1 + (C1^2)))"),
        # 1/(C*y + y*log(y)) integrated as 1/(y*(C + log(y)))
        ("Derivative(y(x), x) - 2*y(x) - y(x)*log(y(x))", "y = exp("),
        # y' = p(y): v*p*p' - p^2 - v*p = 0 is p times a linear equation
        ("y(x)*Derivative(y(x), x, x) - Derivative(y(x), x)^2 - y(x)*Derivative(y(x), x)", "y = exp("),
        # y'' + g(y)*y'^2 + f(x)*y' (+ d(x) when g is a constant) = 0: with
        # w = Phi(y) linear in w, as Phi(y) - C1*Psi(x) = C2 or y = log(w)/k;
        # without y tried before lowering by y', so that the constant
        # solutions are in the family, as log|w|: real for all signs of C1, C2
        ("Derivative(y(x), x, x) + Derivative(y(x), x)^2 - 1", "y = log((((C1*(exp(x))) + (C2*(exp(-1*x))))^2)^(2^-1))"),
        ("Derivative(y(x), x, x) + Derivative(y(x), x)^2 + Derivative(y(x), x)/x",
         "y = log(((C1 + (C2*(log(x))))^2)^(2^-1))"),
        ("y(x)*Derivative(y(x), x, x) + Derivative(y(x), x)^2 + y(x)*Derivative(y(x), x)/x", "= C2"),
        ("Derivative(y(x), x, x) - Derivative(y(x), x)^2*tan(y(x))", "(sin(y(x)))"),
        # -Phi'(y)*d linear in Phi = log(y): w'' = w
        ("y(x)*Derivative(y(x), x, x) - Derivative(y(x), x)^2 - y(x)^2*log(y(x))", "y = exp("),
        # y'' + g(y)*y'^2 + d(y) = 0 with q = y'^2 over y: quadratic in y makes
        # y'' linear (constants tied by Y'^2 = q(Y))
        ("2*y(x)*Derivative(y(x), x, x) - Derivative(y(x), x)^2 - 1", "((C1^-1)*(C2^2))"),
        # sin(x)^3 among the powers of sin and cos tried; exp(-integral of tan) is cos
        ("Derivative(y(x), x, x) + tan(x)*Derivative(y(x), x) - 6*cot(x)^2*y(x)", "((sin(x))^3)"),
        # a constant's terms gathered once a number is a fraction
        ("(2*x - 1)*Derivative(y(x), x, x) - (2*x + 1)*Derivative(y(x), x) + 2*y(x)", "(C2*(1 + (2*x)))"),
        # u = y'' lowers order 3 by 2; each log written log|u| before the next
        # integral, so the answer is real on both sides of x = -C1, and the
        # integrals' own constant terms go into C2 and C3*x
        ("Derivative(y(x), x, x, x) - Derivative(y(x), x, x)^2", "y = C2 + (-1*C1*(log(((C1 + x)^2)^(2^-1))))"),
        ("Derivative(y(x), x, x, x) + Derivative(y(x), x, x)^2", "(C3*x) + (x*(log(((C1 + x)^2)^(2^-1))))"),
        # integrating factor x + y^2: (Nx - My)/(2*y*M - N) is 1/(x + y^2)
        ("(3*x + 2*y(x) + y(x)^2) + (x + 4*x*y(x) + 5*y(x)^2)*Derivative(y(x), x)", "((y(x))^5) = C"),
        # exp(-integral of p) is (x^2 + 2*x - 1) itself, not through the roots
        # of it as logs whose coefficients cancel unseen; y2 over one denominator
        ("(1 - 2*x - x^2)*Derivative(y(x), x, x) + 2*(1 + x)*Derivative(y(x), x) - 2*y(x)", "(C2*(2 + x + (x^2)))"),
        # P = 1/tan(x): exp of its integral, tan(x)*sec(x)^-1, is sin(x), and
        # exp of minus it 1/sin(x)
        ("tan(x)*Derivative(y(x), x) + y(x) - sin(x)*tan(x)", "(C1*((sin(x))^-1))"),
        # the slope's factor exp(-y) divided out: exp(y)*y' + exp(y)/x - x, factor x
        ("Derivative(y(x), x) - (x^2 - exp(y(x)))*exp(-y(x))/x", "(x*(exp(y(x)))) = C"),
        # ... f = tan(y), f' = sec(y)^2 written as 1/cos(y)^2, in either place
        ("Derivative(y(x), x) - (x^2 - tan(y(x)))*cos(y(x))^2/x", "(x*(tan(y(x)))) = C"),
        ("Derivative(y(x), x)/cos(y(x))^2 - (x^2 - tan(y(x)))/x", "(x*(tan(y(x)))) = C"),
        # y' = 1/(C1 - x^2) closes in atanh, real on one side of C1 only; -C1
        # for C1 gives atan, which is that atanh at a negative C1
        ("Derivative(y(x), x, x) - 2*x*Derivative(y(x), x)^2", "(atan(x*(C1^(-1*(2^-1)))))"),
        ("Derivative(y(x), x, x) - x*Derivative(y(x), x)^2", "(atan(x*(C1^(-1*(2^-1)))))"),
        # over one denominator once cot is cos/sin: (sin(x) - x*cos(x))*y'' - ...,
        # where y1 = x leads reduction of order to sin(x)
        ("(1 - x*cot(x))*Derivative(y(x), x, x) - x*Derivative(y(x), x) + y(x)", "(C2*(sin(x)))"),
        # y1 = 1/(x - 1), a polynomial over a power of a zero of the leading
        # coefficient, found where no polynomial solution is; the integrand
        # of y2 over one denominator ((x - 1)^2/(x*(1 - x)^2) is 1/x)
        ("x*(1 - x)*Derivative(y(x), x, x) + (1 - 3*x)*Derivative(y(x), x) - y(x)",
         "y = (C1*((-1 + x)^-1)) + (C2*(log(x))*((-1 + x)^-1))"),
        ("x^2*(x + 1)*Derivative(y(x), x, x) - 2*y(x)", "(C1*(x^-1))"),
        # y/sqrt(1 - y^2) = x + C1 inverted: it keeps the sign of y
        ("Derivative(y(x), x) - (1 - y(x)^2)^(3/2)", "y = (C1 + x)*((sqrt(1 + ((C1 + x)^2)))^-1)"),
        # ... and y/sqrt(1 + y^2): real where |x + C1| < 1, judged there; the
        # curvature equation's slope integrated back (its answer is the lower
        # semicircle alone: y'' > 0)
        ("Derivative(y(x), x) - (1 + y(x)^2)^(3/2)", "y = (C1 + x)*((sqrt(1 + (-1*((C1 + x)^2))))^-1)"),
        # ... not through log(x), real for x > 0 alone: implicit
        ("Derivative(y(x), x) - (1 + y(x)^2)^(3/2)/x", " = C"),
        ("Derivative(y(x), x, x) - (1 + Derivative(y(x), x)^2)^(3/2)", "y = C2 + (-1*(sqrt(1 + (-1*((C1 + x)^2)))))"),
        ("Derivative(y(x), x, x) + (1 + Derivative(y(x), x)^2)^(3/2)", "y = C2 + (sqrt(1 + "),
        # asinh inside the log of the integral of 1/sqrt(1 + y^2): y = sinh(...),
        # with log|x| so that both sides of x = 0 are right; the catenary
        ("x*Derivative(y(x), x) - sqrt(1 + y(x)^2)", "y = sinh(C1 + (log((x^2)^(2^-1))))"),
        ("Derivative(y(x), x) - sqrt(4 + y(x)^2)", "y = 2*(sinh(C1 + x))"),
        ("Derivative(y(x), x, x) - sqrt(1 + Derivative(y(x), x)^2)", "y = C2 + (cosh(C1 + x))"),
        # Riccati y1 = 2/(x + 1) at the zero of the expanded leading coefficient;
        # the rest of v over one denominator
        ("(x + 1)^2*Derivative(y(x), x) + (x + 1)^2*y(x)^2 - 2", "(((-1*x*(3^-1)) + (-1*(3^-1)) + (C1*((1 + x)^4)))^-1)"),
        # log(x^y) is y*log(x) wherever x^y is real
        ("Derivative(y(x), x) - log(x^y(x))", "y = C1*(exp((-1*x) + (x*(log(x)))))"),
        ("Derivative(y(x), x) - x*log(exp(y(x)))", "y = C1*(exp((2^-1)*(x^2)))"),
        # Riccati with y1 = c/(x + 1), c^2 - c - 1 = 0, at the coefficients' pole
        ("Derivative(y(x), x) - 1/(x + 1)^2 + y(x)^2", "y = ((2^-1)*(5^(2^-1))*((1 + x)^-1))"),
        # exp(sqrt(2)*log(x)) printed as the power
        ("x^2*Derivative(y(x), x, x) + x*Derivative(y(x), x) - 2*y(x)", "y = (C1*(x^(2^(2^-1)))) + (C2*(x^(-1*(2^(2^-1)))))"),
        # sin(x + y) + sin(x - y) is 2*sin(x)*cos(y): separable once split
        ("Derivative(y(x), x) - sin(x + y(x)) - sin(x - y(x))", "(2*(cos(x))) = C"),
        ("Derivative(y(x), x) - cos(x - y(x)) + cos(x + y(x))", "(2*(cos(x)))"),
        # mu = ((x - 1)/(x + 1))^(-1/2) integrates once written ((x + 1)/(x - 1))^(1/2)
        ("Derivative(y(x), x) - y(x)/(x^2 - 1) - 1", "y = "),
        # the particular part's -exp(-2*x) is a multiple of C1's term: gone
        ("Derivative(y(x), x, x) + 4*Derivative(y(x), x) + 4*y(x) - exp(-2*x)/x^2",
         "y = (-1*(exp(-2*x))*(log(x))) + (C1*(exp(-2*x))) + (C2*x*(exp(-2*x)))"),
    ],
)
def test_family_solved_and_checked(equation, form):
    text = zelk.dsolve(E(equation), "y", "x")
    assert form in text, text
    assert status_of("ode", equation, "", text) == "solved", text


@pytest.mark.parametrize(
    "equation",
    [
        # solved for y': the exact pair is the slope's numerator and denominator
        "Derivative(y(x), x) + (5*x + 4*y(x))/(4*x - 8*y(x)^3)",
        "Derivative(y(x), x) + exp(x)*sin(y(x))/(2*y(x) + exp(x)*cos(y(x)))",
        # ... and then needs the factor y^3 or x
        "x*y(x)/(2*x^2 + 3*y(x)^2 - 20) + Derivative(y(x), x)",
        "Derivative(y(x), x) + (x + y(x) + 1)*y(x)/(x*(x + 3*y(x) + 2))",
        # a factor in y that is never 0 divided out first
        "-(x^2 - y(x)*Derivative(y(x), x))/y(x)",
        "(y(x)*exp(x)*exp(y(x))*Derivative(y(x), x) - 1 - exp(-2*x))*exp(-y(x))",
        "(x*y(x)^2*Derivative(y(x), x) - x + y(x)^3)/(x*y(x)^2)",
        # exp(x) in every term, nonlinear: divided out before the methods
        "y(x)^2*exp(x)*Derivative(y(x), x, x) - exp(x)*Derivative(y(x), x)",
        # y = u*x^m with x*u' = p(x)*q(u): u' = exp(u); u' = |x|*sqrt(1 + u^2)/x
        # (sqrt(x^2) kept, so the answer holds on both sides of 0); u = x*y
        "Derivative(y(x), x) - y(x)/x - x*exp(y(x)/x)",
        "x*Derivative(y(x), x) - y(x) - x*sqrt(x^2 + y(x)^2)",
        "x*Derivative(y(x), x) + y(x) - x^3*y(x)^2*(1 + x*y(x))",
        # 1/y' divided out: the rest is 1 where y' = 0 (Clairaut)
        "-(x*Derivative(y(x), x)^2 - y(x)*Derivative(y(x), x) + 1)/Derivative(y(x), x)",
        # exp(y - x + 5) multiplied out is still a function of y - x
        "Derivative(y(x), x) - 1 - exp(5)*exp(-x)*exp(y(x))",
        # homogeneous once v*exp(v)*exp(-v) cancels
        "Derivative(y(x), x) - (x + y(x)*exp(y(x)/x))*exp(-y(x)/x)/x",
        # homogeneous; its answer is checked off the line 2*x + y = 0 where y' has no value
        "4*x + (2*x + y(x))*Derivative(y(x), x) + 3*y(x)",
        # declined as written, solved multiplied out (exact) or over one
        # denominator (Liouville)
        "exp(y(x))*(Derivative(y(x), x) + 1) - x",
        "Derivative(y(x), x)/(x^3 + x) + Derivative(y(x), x, x)/(x^2 + 1) + Derivative(y(x), x)^2/(x^2 + 1)",
    ],
)
def test_written_forms_of_a_method_solved(equation):
    text = zelk.dsolve(E(equation), "y", "x")
    assert status_of("ode", equation, "", text) == "solved", text


@pytest.mark.parametrize(
    "equation",
    [
        # Riccati whose solutions are Airy functions: no c*x^k solves it
        "Derivative(y(x), x) - x - y(x)^2",
        # a constant solution would need c^2 = -1
        "Derivative(y(x), x) + y(x)^2 + 1",
    ],
)
def test_family_declined_without_particular_solution(equation):
    text = zelk.dsolve(E(equation), "y", "x", "Bernoulli")
    assert text == "unsolved", text


# y'' = f(y) gives y'^2 = 2*int(f) + C1: a quadrature of one root
# y' = +sqrt(...) would answer half of every solution curve
@pytest.mark.parametrize(
    "equation",
    ["Derivative(y(x), x, x) + y(x)^-3", "y(x)^3*Derivative(y(x), x, x) - 2"],
)
def test_autonomous_with_both_slope_roots_declined(equation):
    assert zelk.dsolve(E(equation), "y", "x") == "unsolved"


@pytest.mark.parametrize(
    "equation, form",
    [
        # y' = 1/(C1 - x^2) integrated to atanh(x/sqrt(C1))/sqrt(C1): real only
        # for |x| < sqrt(C1) once C1 > 0; likewise y' = C1 - y^2/2 in y
        ("Derivative(y(x), x, x) - 2*x*Derivative(y(x), x)^2", "atanh("),
        ("Derivative(y(x), x, x) + y(x)*Derivative(y(x), x)", "atanh("),
    ],
)
def test_no_answer_real_on_part_of_its_domain(equation, form):
    text = zelk.dsolve(E(equation), "y", "x")
    assert form not in text, text


@pytest.mark.parametrize(
    "equation",
    [
        "Derivative(y(x), x, x) - cos(y(x))*Derivative(y(x), x)",
        "Derivative(y(x), x) - sin(y(x)) - a",
        "Derivative(y(x), x) - (a + cos(y(x)))*x",
    ],
)
def test_half_angle_answers_are_continuous_at_y_pi(equation):
    # the integral of 1/(sin(y) + C1) through tan(y/2) takes a staircase in
    # y/2 beside its atan: no jump at y = pi, where y' is finite and the
    # curves cross
    import sympy
    text = zelk.dsolve(E(equation), "y", "x")
    assert "Integral" not in text and "unsolved" not in text, text
    Y = sympy.Symbol("Y")
    lhs = sympy.sympify(text.split("=")[0].replace("y(x)", "Y").replace("^", "**"))
    for value in (sympy.Rational(17, 10), -sympy.Rational(17, 10)):
        at = {s: value for s in lhs.free_symbols if s.name in ("a", "C1")}
        at[sympy.Symbol("x")] = sympy.Rational(1, 3)
        side = [complex(lhs.subs({**at, Y: sympy.pi + d}).evalf(30)).real for d in (-1e-9, 1e-9)]
        assert abs(side[0] - side[1]) < 1e-6, (text, value, side)


@pytest.mark.parametrize(
    "equation",
    [
        "Derivative(y(x), x, x) - 2*y(x)*Derivative(y(x), x)",
        "Derivative(y(x), x, x) - y(x)*Derivative(y(x), x)",
        # y' = C1 - y^2 is tanh for C1 > 0 and tan for C1 < 0, one formula; with a shift
        "Derivative(y(x), x, x) + 2*y(x)*Derivative(y(x), x)",
        "Derivative(y(x), x, x) - (2*y(x) + 1)*Derivative(y(x), x)",
        "Derivative(y(x), x, x) - Derivative(y(x), x)/x - x*Derivative(y(x), x)^2",
        "Derivative(y(x), x, x) - Derivative(y(x), x)/x + x*Derivative(y(x), x)^2",
        # y = -log(u^2)/k: sin(s*t)^2/s^2 is sinh(|s|*t)^2/|s|^2 for C1 = s^2 < 0
        "Derivative(y(x), x, x) - exp(2*y(x))",
        "Derivative(y(x), x, x) + exp(2*y(x))",
        "Derivative(y(x), x, x) - 3*exp(-y(x))",
    ],
)
def test_reduced_order_answer_real_for_both_signs_of_c1(equation):
    """Real and a solution at C1 of either sign, on both sides of 0 and of C1."""
    import sympy

    x, c1, c2 = sympy.symbols("x C1 C2")
    text = zelk.dsolve(E(equation), "y", "x")
    assert text.startswith("y = "), text
    y = sympy.sympify(text[4:].replace("^", "**"))
    ode = sympy.sympify(equation.replace("^", "**"), locals={"y": sympy.Function("y")})
    for c in (sympy.Rational(-7, 3), sympy.Rational(-3, 5), sympy.Rational(4, 7), sympy.Rational(9, 5)):
        yc = y.subs({c1: c, c2: sympy.Rational(1, 3)})
        residual = ode.subs(sympy.Function("y")(x), yc).doit()
        for x0 in (-2.9, -0.8, -0.2, 0.3, 0.9, 2.1):
            v = complex(sympy.N(yc.subs(x, x0)))
            assert abs(v.imag) < 1e-9, (text, c, x0, v)
            assert abs(complex(sympy.N(residual.subs(x, x0)))) < 1e-7 * (1 + abs(v)), (text, c, x0)


def test_y_second_equals_2_y_y_prime_has_every_solution_family():
    """tan for C1 > 0; for C1 = -4 tanh (|C2| < 2), coth (|C2| > 2) and the
    constants -+2 (C2 = +-2); -1/(x + c) as C1 tends to 0."""
    import sympy

    x, c1, c2 = sympy.symbols("x C1 C2")
    text = zelk.dsolve(E("Derivative(y(x), x, x) - 2*y(x)*Derivative(y(x), x)"), "y", "x")
    y = sympy.sympify(text[4:].replace("^", "**"))
    values = {c: complex(sympy.N(y.subs({c1: -4, c2: c, x: sympy.Rational(3, 10)}))) for c in (1, 3, 2, -2)}
    assert all(abs(v.imag) < 1e-12 for v in values.values()), values
    assert abs(values[1].real) < 2 < abs(values[3].real), values  # tanh inside the band, coth outside
    assert {round(values[2].real, 12), round(values[-2].real, 12)} == {2.0, -2.0}, values
    at_zero = sympy.limit(y.subs(c2, 1), c1, 0)
    assert sympy.simplify(at_zero.diff(x) - at_zero**2) == 0 and at_zero.has(x), at_zero


@pytest.mark.parametrize(
    "equation",
    [
        # atan(y/sqrt(a))/sqrt(a) = x + C: C*sqrt(a) taken as the constant made
        # sqrt(a)*tan(C1 + sqrt(a)*x), real at C1 = 0 alone once a < 0
        "Derivative(y(x), x) - a - y(x)^2",
        "Derivative(y(x), x) - (a + y(x)^2)*x",
        "Derivative(y(x), x) - a - b*y(x) - c*y(x)^2",
    ],
)
def test_separable_answer_real_for_both_signs_of_a_parameter(equation):
    import sympy

    x = sympy.Symbol("x")
    text = zelk.dsolve(E(equation), "y", "x")
    assert text.startswith("y = "), text
    y = sympy.sympify(text[4:].replace("^", "**"))
    ode = sympy.sympify(equation.replace("^", "**"), locals={"y": sympy.Function("y")})
    names = sorted((y.free_symbols | ode.free_symbols) - {x}, key=str)
    for values in ((sympy.Rational(-7, 3), sympy.Rational(2, 5)), (sympy.Rational(4, 7), sympy.Rational(-9, 5))):
        at = {s: values[i % 2] for i, s in enumerate(names)}
        yc = y.subs(at)
        residual = ode.subs(at).subs(sympy.Function("y")(x), yc).doit()
        for x0 in (-1.3, 0.2, 0.9):
            v = complex(sympy.N(yc.subs(x, x0)))
            assert abs(v.imag) < 1e-9, (text, at, x0, v)
            assert abs(complex(sympy.N(residual.subs(x, x0)))) < 1e-7 * (1 + abs(v)), (text, at, x0)


@pytest.mark.parametrize(
    "equation, ys",
    [
        # log(y + sqrt(y^2 - 1)) is complex for y <= -1, where the curves
        # still run: log|u| keeps F real and right on both branches
        ("Derivative(y(x), x) - sqrt(y(x)^2 - 1)", (-2.5, -1.4, 1.4, 2.5)),
        ("Derivative(y(x), x) - x*sqrt(y(x)^2 - 4)", (-3.5, -2.2, 2.2, 3.5)),
        ("Derivative(y(x), x) - sqrt(y(x)^2 - 2*y(x))", (-1.5, -0.3, 2.3, 3.5)),
        # and log(x) for x < 0 as log|x|
        ("x*Derivative(y(x), x) - sqrt(y(x)^2 - 1)", (-2.5, -1.4, 1.4, 2.5)),
        ("Derivative(y(x), x) - 1/(x*y(x) - x)", (-1.5, 0.5, 2.5)),
    ],
)
def test_implicit_answer_real_wherever_the_equation_is(equation, ys):
    import sympy
    text = zelk.dsolve(E(equation), "y", "x")
    assert status_of("ode", equation, "", text) == "solved", text
    x, y = sympy.symbols("x Y")
    f = sympy.sympify(text.rsplit(" = ", 1)[0].replace("y(x)", "Y").replace("^", "**"), locals={"x": x})
    slope = -sympy.diff(f, x) / sympy.diff(f, y)
    rhs = sympy.solve(sympy.sympify(equation.replace("Derivative(y(x), x)", "P").replace("y(x)", "Y")
                                    .replace("^", "**"), locals={"x": x}), sympy.Symbol("P"))[0]
    for x0 in (-1.7, 0.6, 2.1):
        for y0 in ys:
            at = {x: x0, y: y0}
            value = complex(f.subs(at).evalf(30))
            assert abs(value.imag) < 1e-12, (text, at, value)
            assert abs(complex((slope - rhs).subs(at).evalf(30))) < 1e-9, (text, at)
