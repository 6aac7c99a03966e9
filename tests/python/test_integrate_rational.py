"""Rational functions over Q through Expression.integrate: each result is
checked by differentiating it numerically against the integrand, and the
bounded conversion of huge powers."""
import subprocess
import sys
import textwrap

import pytest

import zelk

sympy = pytest.importorskip("sympy")
E = zelk.Expression
X = sympy.Symbol("x")


def value(expr, at):
    """The value of a printed expression at x = at, by SymPy."""
    return complex(sympy.sympify(str(expr).replace("^", "**"), locals={"x": X}).subs(X, at).evalf(30))


def assert_antiderivative(text, result):
    d = result.diff("x")
    for at in (sympy.Rational(37, 10), sympy.Rational(-53, 10), sympy.Rational(23, 7)):
        want = value(E(text), at)
        got = value(d, at)
        assert abs(got - want) <= 1e-12 * max(1.0, abs(want)), (text, str(result), at)


@pytest.mark.parametrize(
    "text, shape",
    [
        ("1/(x^2 + 1)", "atan(x)"),
        ("(2*x + 3)/(x^2 + 1)", "log(1 + x^2) + 3*atan(x)"),
        ("1/(x^3 - x)", "-log(x) + log(-1 + x^2)/2"),
        ("1/x^2", "-1/x"),
        ("1/(x^2 - 2)", None),
        ("1/(x^2 + 1)^4", None),
        ("(x^7 + 3*x + 1)/(x^3 - x)^4", None),
        ("(x^3 + 2)/((x - 1)^2*(x + 2)*(x - 3))", None),
        ("(3*x^2 + 1)/(x^3 + x + 5)", "log(5 + x + x^3)"),
        ("(x^2 + 1)^30", None),
        # R(z) of six linear factors has coefficients past a word; its roots do not
        ("(7*x^5 - 6*x^4 + 9*x^3 + 3*x + 6)/((x + 7)*(x + 5)*(x - 2)*(x - 5)*(x + 6)*(x - 7))", None),
        # rational residues beside a quadratic factor's irrational ones
        ("(6*x^3 + 7*x^2 - 15*x - 18)/((x + 8)*x*(x - 8)*(x + 11)*(x + 10)*(x - 5)*(x + 9)*(x^2 + 4*x + 5))", None),
        # cubics with one real root, through Cardano's root: q of either sign,
        # a rational sqrt(delta) (pure cube roots), a shift, a leading
        # coefficient, numerators of every degree, a repeated factor
        ("1/(x^3 + x + 1)", None),
        ("(x^2 - 1)/(x^3 - x + 1)", None),
        ("x/(x^3 - 3*x + 5)", None),
        ("1/(x^3 - 2)", None),
        ("x/(x^3 + 2)", None),
        ("1/(x^3 + x^2 + x + 2)", None),
        ("3/(2*x^3 - x + 4)", None),
        ("1/(x^3 + x + 1)^2", None),
        # quartics that split into two quadratics over Q(sqrt(w)): through a
        # rational root of the resolvent cubic (x^4 + 1, the cyclotomic
        # factor of x^5 + 1, a shift), or biquadratics with w = p^2 - 4r;
        # factors with complex roots (atan) and with real roots (log of a ratio)
        ("1/(x^5 + 1)", None),
        ("x^3/(x^5 - 1)", None),
        ("1/(x^4 + 4*x^3 + 6*x^2 + 4*x + 2)", None),
        ("1/(x^4 - 2*x^2 - 1)", None),
        ("(x^3 + 1)/(x^4 - 10*x^2 + 1)", None),
        ("1/(x^4 - 2)", None),
        ("x/(x^5 + 1)^2", None),
        # a cubic factor beside others: each irreducible factor's part on its
        # own route (a rational residue's log, a quadratic's atan, Cardano or
        # cosines for the cubic)
        ("1/((x + 1)*(x^3 + x + 1))", None),
        ("1/((x^2 + 1)*(x^3 + x + 1))", None),
        ("1/(x^5 + x + 1)", None),
        ("x^2/((x - 2)*(x^3 - 3*x + 1))", None),
        ("1/((x^3 + 2)*(x^3 + 3))", None),
        ("(x^4 + 1)/((x - 1)^2*(x^3 + x + 1))", None),
    ],
)
def test_results_differentiate_back(text, shape):
    r = E(text).integrate("x")
    assert "Integral" not in str(r)
    if shape is not None:
        assert r == E(shape)
    assert_antiderivative(text, r)


def test_irrational_quadratic_takes_the_square_out_of_eight():
    # sqrt(8) comes back as 2*sqrt(2): a number times a square-free root.
    r = E("1/(x^2 - 2)").integrate("x")
    assert "8^(" not in str(r) and "2*(sqrt(2))" in str(r) and "log(" in str(r)
    assert_antiderivative("1/(x^2 - 2)", r)


@pytest.mark.parametrize("text", ["1/(x^3 - 3*x + 1)", "(x^2 + 2)/(x^3 - 7*x + 7)", "1/(2*x^3 - 6*x + 1)^2",
                                  "x/(x^3 + x^2 - 2*x - 1)"])
def test_cubic_with_three_irrational_real_roots_closes_in_cosines(text):
    # Cardano's root would need complex cube roots here: the roots are
    # 2 m cos(theta/3 - 2 pi k/3), real, and acos(-1/2) is 2 pi/3 outright
    r = E(text).integrate("x")
    assert "Integral" not in str(r) and "cos(" in str(r) and "I" not in str(r)
    assert_antiderivative(text, r)
    if text == "1/(x^3 - 3*x + 1)":
        assert "acos" not in str(r)


# The conversion refuses what it cannot build cheaply; measured in a fresh
# interpreter so that the peak memory is this call's.
def test_huge_powers_end_unevaluated_quickly_and_small():
    code = textwrap.dedent(
        """
        import resource, time, zelk
        E = zelk.Expression
        e = E("(x^2 + 1)^100000")
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        t0 = time.perf_counter()
        r = e.integrate("x")
        dt = time.perf_counter() - t0
        grew = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
        print(str(r).startswith("Integral("), dt, grew)
        print(str(E("x^9223372036854775807").integrate("x", rules=False)).startswith("Integral("))  # the rule table answers it symbolically
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout.split()
    assert out[0] == "True"
    assert float(out[1]) < 2.0  # a runaway conversion takes minutes; several stages convert once each
    assert int(out[2]) < 50 * 1024  # kilobytes
    assert out[3] == "True"


@pytest.mark.parametrize("text", ["(x + 1)^40/(x - 1)^30", "(2*x + 1)^20/(3*x - 1)^7*5", "(1 - x)^30*(x + 2)^-3"])
def test_large_powers_of_two_linear_forms_in_powers_of_the_denominator(text):
    assert_antiderivative(text, E(text).integrate("x"))


@pytest.mark.parametrize("text", ["(x + 2)^120/(x - 3)^70", "(x + 1)^60*(x - 1)^-40", "(x + 1)^150*(x - 1)^-90"])
def test_large_powers_whose_coefficients_leave_64_bits_decline(text):
    # The rational stage finds a coefficient past 64 bits without expanding,
    # and the Risch stage leaves them to it: a quick decline.
    assert str(E(text).integrate("x")) == str(E(f"Integral({text}, x)"))


def _log_derivative_sum(polys, extra):
    """sum (i+1)*p_i'/p_i + extra over one expanded denominator."""
    f = sympy.together(sum((i + 1) * sympy.diff(p, X) / p for i, p in enumerate(polys)) + extra)
    num, den = sympy.fraction(f)
    return f"({sympy.expand(num)})/({sympy.expand(den)})".replace("**", "^")


def test_closed_rational_work_never_starves_another_term():
    # Closing answers spend no shared budget: a large rational function
    # closes alone, and a sum of two closes as its terms do.
    big = _log_derivative_sum([X**8 + 3 * X**5 - 2 * X + 1, 2 * X**8 - X**3 + 4, 3 * X**8 + X**7 - 5 * X**2 + X - 2],
                              1 / (X - 5) ** 2)
    a = _log_derivative_sum([X**6 - 2 * X**4 + X - 3, 2 * X**6 + X**5 - 1, 3 * X**6 - 4 * X + 2], 1 / (X - 5) ** 2)
    b = _log_derivative_sum([X**6 + X**3 + 2, 2 * X**6 - 3 * X**2 + 1, 3 * X**6 + 2 * X**5 - X - 1], 1 / (X + 4) ** 2)
    for text in (big, a, b, f"{a} + {b}"):
        result = E(text).integrate("x")
        assert "Integral" not in str(result), text
        assert_antiderivative(text, result)


# Fault: the numeric check of candidate antiderivatives compared against an
# absolute floor of 1, so an integrand of size 1e-6 accepted -7/9999991*log(d),
# whose derivative matches only the constant term of the numerator (the
# first two). Where the candidate's terms are so much larger than the
# integrand that numeric differences cannot resolve it, the check still
# accepted 2*log(x^3 + x + 10^9) for the third, and like logs for the last two.
@pytest.mark.parametrize("text", ["(x^2 + 7)/(x^3 - 9999991*x + 123457)",
                                  "(x^2 + 7)/(12345*x^3 - 9999991*x + 1)",
                                  "(3*x^2 + 2)/(x^3 + x + 1000000000)",
                                  "(exp(x) + 2)/(exp(x) + x + 1000000000)",
                                  "(cos(x) + 2)/(sin(x) + x + 1000000000)"])
def test_small_integrands_are_checked_relative_to_their_size(text):
    r = E(text).integrate("x")
    if "Integral" not in str(r):
        assert_antiderivative(text, r)
