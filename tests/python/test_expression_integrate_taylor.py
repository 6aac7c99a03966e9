"""Expression.taylor (and what the three calculus methods share: re-reading
the receiver, argument rules): results against SymPy's series, the orders
at the ends of the range, and the deepest inputs on a small stack."""
import time

import pytest

import zelk
from test_deep_expressions import DEEP, answers

E = zelk.Expression


def as_sympy(e):
    sympy = pytest.importorskip("sympy")
    return sympy.sympify(str(e).replace("^", "**"))


# (f, point, order): our polynomial must be SymPy's series truncated after
# degree `order`, symbolically.
SERIES = [
    ("exp(x)", "0", 6),
    ("sin(x)", "0", 7),
    ("tan(x)", "0", 7),
    ("log(1 + x)", "0", 6),
    ("exp(sin(x))", "0", 5),
    ("1/(1 - x)", "0", 4),
    ("x^3 + 2*x", "y", 4),  # a symbolic point: the polynomial comes back whole
    ("exp(x)", "1", 3),  # exp(1) stays a call
    ("sin(x)*cos(x)", "a", 2),
    # coefficients polynomial in the values left as atoms, dividing by one term
    ("tan(x)", "1", 5),
    ("exp(x)*sin(x + 2)", "0", 4),
    ("1/(a + x) + log(a + x)", "0", 3),
    ("1/(1 + a + x)", "0", 3),  # a divisor of two terms
    ("sqrt(2 + x)", "0", 3),
    ("1/(sin(1) + x)", "0", 3),
    # removable singularities: the series of the limit
    ("x/x", "0", 0),
    ("(a*x)/x", "0", 2),
    ("x*(1/x)^2*x", "0", 1),
    ("x*cot(x)", "0", 0),
    ("x*csc(x)", "0", 6),
    ("sin(x)/x", "0", 0),
    ("x/(exp(x) - 1)", "0", 8),
    ("(1 - cos(x))/x^2", "0", 1),
    ("1/x - 1/sin(x)", "0", 5),
    ("x^3/(x - sin(x))", "0", 0),
    ("x^3/(x - sin(x))", "0", 4),
    ("log(x)/(x - 1)", "1", 3),
    # the point read like the constants of f: x - pi/4 is zero at pi/4
    ("sin(x - pi/4)/(x - pi/4)", "pi/4", 3),
    ("(x - 2*a)/sin(x - 2*a)", "2*a", 2),
    # sinh has no real zero but 0: coth and csch are analytic at pi
    ("coth(x)", "pi", 2),
    ("csch(2*x)", "-pi/2", 2),
    # a removable singularity under a call whose value there is a multiple of pi
    ("acos(sin(x)/x - 1)", "0", 3),
    ("exp(sinh(x)/x - 1 + pi)", "0", 2),
]


@pytest.mark.parametrize("f, point, order", SERIES)
def test_taylor_matches_the_truncated_series(f, point, order):
    sympy = pytest.importorskip("sympy")
    x = sympy.Symbol("x")
    ours = as_sympy(E(f).taylor("x", E(point), order))
    a = sympy.sympify(point)
    want = sympy.series(sympy.sympify(f.replace("^", "**")), x, a, order + 1).removeO()
    assert sympy.simplify(sympy.expand(ours - want)) == 0


@pytest.mark.parametrize(
    "f, point, order, expected",
    [
        ("exp(x)", "0", 0, "1"),  # f(a), with exp(0) folded
        ("exp(x)", "0", 3, "1 + x + x^2/2 + x^3/6"),
        ("sin(x)", "a", 1, "sin(a) + cos(a)*(x - a)"),  # the point goes in unchanged
        ("y^2", "0", 3, "y^2"),  # a variable absent from the receiver: a constant
        ("log(x)", "0", 0, "log(0)"),  # no check that f is defined at the point
        ("acos(x)", "0", 1, "pi/2 - x"),  # acos(0) folded
        ("acos(sin(x)/x - 1)", "0", 0, "pi/2"),
        # a zero constant under a root is 0 (0^(1/2) was refused as a branch point)
        ("atanh(0^(1/2))", "pi", 2, "0"),
        ("x + 0^(1/2)", "1", 1, "x"),
    ],
)
def test_taylor_exact_results(f, point, order, expected):
    assert E(f).taylor("x", E(point), order) == E(expected)


def test_order_twenty_is_the_largest():
    r = str(E("exp(x)").taylor("x", E("0"), 20))
    assert r.endswith(" + ((2432902008176640000^-1)*(x^20))")  # 20!


@pytest.mark.parametrize("order, match", [
    # symbolic coefficients: 21! overflows, or (polynomials in sin(1) and
    # cos(1)) a coefficient leaves the 64-bit range
    (21, "at most 20|64-bit"),
    (22, "at most 20|64-bit"),
    (2**64 - 1, "limit of 1000"),
])
def test_orders_past_the_limits_fail_fast_with_a_value_error(order, match):
    # Twenty-one derivatives of this product would take far longer than a second.
    big = E("*".join(f"sin({k}*x + exp(x^{k}))" for k in range(1, 40)))
    t0 = time.perf_counter()
    with pytest.raises(ValueError, match=match):
        big.taylor("x", E("0"), order)
    assert time.perf_counter() - t0 < 1.0


# Rational coefficients, folded at the point: a polynomial of order n has
# at most n + 1 terms, each a rational times a power of the shift.
@pytest.mark.parametrize("f, point, order", [
    ("tan(x)", "0", 20),
    ("sqrt(1 + x)", "0", 20),
    ("exp(sin(x))", "0", 20),
    ("sec(x) + sqrt(1)*cos(x)", "0", 12),
    ("cos(x)*2*(2^-1)", "pi", 8),
    ("log(1 + x)*atan(x) + asin(x)/(1 - x)^2", "0", 12),
    ("tan(x)", "pi/4", 6),
    ("sinh(x)^2 - cosh(x)*tanh(x)", "0", 10),
    ("1/(1 - x)", "0", 60),  # past 20: the coefficients stay small
])
def test_coefficients_are_rationals_matching_sympy(f, point, order):
    sympy = pytest.importorskip("sympy")
    x = sympy.Symbol("x")
    text = str(E(f).taylor("x", E(point), order))
    assert len(text) < 1024, text
    a = sympy.sympify(point)
    ours = sympy.sympify(text.replace("^", "**"))
    poly = sympy.Poly(sympy.expand(ours.subs(x, x + a)), x)
    assert poly.degree() <= order and all(c.is_Rational for c in poly.coeffs()), text
    # SymPy's series takes minutes at order 20 for some of these: compare
    # a lower order (the same coefficients, computed afresh)
    low = min(order, 9)
    ours = sympy.sympify(str(E(f).taylor("x", E(point), low)).replace("^", "**"))
    want = sympy.series(sympy.sympify(f.replace("^", "**")), x, a, low + 1).removeO()
    assert sympy.simplify(sympy.expand(ours - want)) == 0


def test_symbolic_coefficients_at_a_high_order_give_up_within_their_budget():
    # tan(1) powers up to the order in every coefficient: the work budget
    # ends the attempt, not the clock
    t0 = time.perf_counter()
    with pytest.raises(ValueError):
        E("tan(x + 1)").taylor("x", E("0"), 1000)
    assert time.perf_counter() - t0 < 5.0


def test_a_coefficient_past_64_bits_is_a_value_error():
    with pytest.raises(ValueError, match="64-bit"):
        E("exp(x)").taylor("x", E("0"), 21)  # 1/21!


# refused, never folded to a wrong polynomial: x*x^-1 at 0 is 0*0^-1, which
# folds to 0, and cot(0), tan(pi/2) are poles left as calls
@pytest.mark.parametrize("f", ["1/x", "log(x)", "x^(1/2)", "exp(x)/x", "x/(exp(x) - 1 - x)", "exp(1/x)*x",
                               "x*tan(x + pi/2)", "x^x", "x*sqrt(x)"])
def test_no_taylor_polynomial_at_a_singular_point(f):
    with pytest.raises(ValueError, match="not analytic at the point"):
        E(f).taylor("x", E("0"), 3)


# a divisor whose constant term is zero in value, though not plainly in its
# form, is never divided by: refused, not a series of 0^-1 terms
@pytest.mark.parametrize("f, point", [("1/(x - pi/4)", "pi/4"), ("1/(x - 2*a)", "2*a"), ("1/(x^2 - 2)", "sqrt(2)"),
                                      ("1/(log(x) - 1)", "exp(1)"), ("(x - sqrt(2))/(x^2 - 2)", "sqrt(2)"),
                                      ("1/x", "asin(1) - pi/2"), ("sqrt(x)", "asin(1) - pi/2"),
                                      # a pole of the call itself, hidden in the point's form
                                      ("tan(x)", "asin(1)"), ("sin(x) + tan(2*x)", "acos(0)/2"),
                                      ("cot(x)", "2*asin(1)"), ("log(x)", "asin(1) - pi/2"),
                                      # a branch point of a root, hidden the same way
                                      ("sqrt(cos(x))", "asin(1)"), ("x*sqrt(sin(x))", "acos(-1)"),
                                      ("asin(x)", "2*sin(asin(1)/3)"), ("acosh(x)", "2*sin(asin(1)/3)")])
def test_no_division_by_a_constant_term_that_is_zero(f, point):
    with pytest.raises(ValueError, match="not analytic at the point|a divisor at the point is zero"):
        E(f).taylor("x", E(point), 2)


# a call with no derivative rule has no Taylor coefficient in the vocabulary
# (its derivative at the point would read Derivative(f(1), 1)): refused past
# order 0, where its value is shown
@pytest.mark.parametrize("f", ["gamma(x)", "abs(x)", "zeta(x)", "f(x)", "sin(f(x)) + x", "exp(x)*g(2*x)"])
def test_no_derivative_rule_is_refused(f):
    with pytest.raises(ValueError, match="no derivative rule for [fgaz]"):
        E(f).taylor("x", E("1"), 3)
    assert "Derivative" not in str(E(f).taylor("x", E("1"), 0))


# at order 0 a call on a pole is shown (log(0)), never folded away by a zero
# factor into a value that is not the limit ((x - pi/2)*tan(x) -> -1)
@pytest.mark.parametrize("f, point", [("(x - pi/2)*tan(x)", "pi/2"), ("x*log(x)", "0")])
def test_order_zero_keeps_a_pole_in_sight(f, point):
    with pytest.raises(ValueError, match="not analytic at the point"):
        E(f).taylor("x", E(point), 0)


def test_symbolic_coefficients_have_their_numbers_folded():
    assert str(E("exp(a*x)").taylor("x", E("0"), 2)) == "1 + (a*x) + ((2^-1)*(a^2)*(x^2))"


@pytest.mark.parametrize("f, order, longest", [
    # irrational values at the point: the coefficients are polynomials in
    # tan(1) (and exp(1)) with rational coefficients
    ("tan(x + 1)", 9, 1500),
    ("tan(x)*exp(x + 1)", 9, 400),
])
def test_symbolic_coefficients_stay_small_and_right(f, order, longest):
    sympy = pytest.importorskip("sympy")
    x = sympy.Symbol("x")
    text = str(E(f).taylor("x", E("0"), order))
    assert len(text) < longest, len(text)
    want = sympy.series(sympy.sympify(f), x, 0, order + 1).removeO()
    diff = sympy.expand(as_sympy(text) - want)
    assert all(abs(complex(diff.subs(x, p).evalf(30))) < 1e-12 for p in (0.3, -0.7))


@pytest.mark.parametrize("f, point", [
    ("cot(x)", "-pi/4"), ("sec(x)", "2*pi/3"), ("csc(x)", "-pi/6"), ("tan(x)", "pi/3"), ("cos(2*x)", "pi/8"),
])
def test_trig_values_at_multiples_of_pi_are_folded(f, point):
    # cot(-pi/4) is -1: no call at a multiple of pi is left in the coefficients
    sympy = pytest.importorskip("sympy")
    x = sympy.Symbol("x")
    text = str(E(f).taylor("x", E(point), 3))
    assert not any(n + "(" in text for n in ("sin", "cos", "tan", "cot", "sec", "csc")), text
    want = sympy.series(sympy.sympify(f), x, sympy.sympify(point), 4).removeO()
    assert sympy.simplify(sympy.expand(as_sympy(text) - want)) == 0


def test_receiver_as_its_own_point_and_nothing_changes():
    e = E("x^2 + x")
    r = e.taylor("x", e, 2)
    assert str(e) == "x + (x^2)"
    sympy = pytest.importorskip("sympy")
    x = sympy.Symbol("x")
    a = x**2 + x
    want = sum(sympy.diff(a, x, k).subs(x, a) / sympy.factorial(k) * (x - a) ** k for k in range(3))
    assert sympy.expand(as_sympy(r) - want) == 0


@pytest.mark.parametrize(
    "call, error, match",
    [
        (lambda e: e.taylor("x", E("0"), -1), OverflowError, None),
        (lambda e: e.taylor("x", E("0"), 2**64), OverflowError, None),
        (lambda e: e.taylor("x", E("0"), 2.0), TypeError, "order"),
        (lambda e: e.taylor("x", E("0"), True), None, None),  # bool is an int
        (lambda e: e.taylor("x", "0", 2), TypeError, "point"),
        (lambda e: e.taylor("x", None, 2), TypeError, "point"),
        (lambda e: e.taylor(1, E("0"), 2), TypeError, "var"),
        (lambda e: e.taylor("x", E("0")), TypeError, "order"),
        (lambda e: e.taylor("x", E("0"), 2, 3), TypeError, None),
        (lambda e: e.taylor(var="x", point=E("0"), order=1), None, None),
        (lambda e: e.taylor("x", E("0"), order=1, point=E("0")), TypeError, "point"),
    ],
)
def test_taylor_arguments(call, error, match):
    e = E("exp(x)")
    if error is None:
        assert call(e) == E("1 + x")
        return
    with pytest.raises(error, match=match):
        call(e)


def test_taylor_docstring():
    assert E.taylor.__text_signature__ == "($self, var, point, order)"
    assert E.taylor.__doc__ == "Compute the Taylor series around `point` up to `order`."


# Receivers whose printed form does not read back (names made by a calculus
# method from a `var` that is no identifier): the bare parse error.
@pytest.mark.parametrize("var, message", [("1.5", "lex error"), ("a b", "unexpected token"),
                                          ("x*", "unexpected token")])
@pytest.mark.parametrize("method", [
    lambda e: e.taylor("x", E("0"), 1),
    lambda e: E("x").taylor("x", e, 1),  # the point is read back too
    lambda e: e.integrate("x"),
    lambda e: e.integrate_heuristic("x"),
], ids=["taylor", "taylor point", "integrate", "integrate_heuristic"])
def test_a_failed_read_back_is_the_bare_parse_error(var, message, method):
    e = E("y").integrate(var)
    with pytest.raises(ValueError) as info:
        method(e)
    assert str(info.value) == message


@pytest.mark.parametrize("name", DEEP)
def test_deepest_inputs_on_a_small_stack(name):
    bad = answers(DEEP[name], {"taylor": "e.taylor('x', E('0'), 1)", "taylor at self": "e.taylor('x', e, 1)"})
    # x^x^...^x at 0 has no Taylor polynomial
    assert set(bad.values()) <= {"too deep", "ValueError: taylor: the expression is not analytic at the point"}


@pytest.mark.parametrize("f", ["exp(-x^2)", "sqrt(1)*x", "exp(0)*cos(x) + x*sqrt(4)"])
def test_integrals_leave_no_constant_calls_unfolded(f):
    sympy = pytest.importorskip("sympy")
    x = sympy.Symbol("x")
    text = str(E(f).integrate("x"))
    assert not any(s in text for s in ("sqrt(1)", "sqrt(4)", "exp(0)")), text
    d = sympy.diff(as_sympy(text), x) - sympy.sympify(f.replace("^", "**"))
    assert all(abs(complex(d.subs(x, p).evalf())) < 1e-9 for p in (0.3, -0.7))
