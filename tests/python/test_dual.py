import doctest
from fractions import Fraction

import pytest
import sympy

from zelk import DualShape, HyperDual


@pytest.fixture
def s():
    return DualShape.first_order(2)


@pytest.fixture
def xy(s):
    return HyperDual.variable(s, 0, 3), HyperDual.variable(s, 1, (10, 2))


def components(h):
    return [h.value()] + [h.deriv(i) for i in range(h.n_vars)]


def test_shape_attributes_and_repr(s):
    assert repr(s) == "DualShape(n_vars=2, n_components=3)"
    assert (s.n_vars, s.n_components) == (2, 3)
    assert repr(DualShape.first_order(1)) == "DualShape(n_vars=1, n_components=2)"


def test_first_order_rejects_zero_and_negative():
    with pytest.raises(ValueError, match=r"^n_vars must be >= 1$"):
        DualShape.first_order(0)
    with pytest.raises(OverflowError) as info:
        DualShape.first_order(-1)
    assert info.value.__notes__ == ["while processing 'n_vars'"]
    with pytest.raises(TypeError):
        DualShape.first_order(n_vars="2")


def test_no_constructors_from_python():
    for cls in (DualShape, HyperDual):
        with pytest.raises(TypeError):
            cls()


def test_first_order_rules(s, xy):
    x, y = xy
    assert components(x) == ["3", "1", "0"]
    assert components(y) == ["5", "0", "1"]
    assert components(x * y) == ["15", "5", "3"]
    assert components(x * x) == ["9", "6", "0"]
    assert components(x / y) == ["3/5", "1/5", "-3/25"]
    assert components(HyperDual.constant(s, 1) / x) == ["1/3", "-1/9", "0"]
    assert components(x - y) == ["-2", "1", "-1"]
    assert components(-x) == ["-3", "-1", "0"]
    assert x.deriv(2) is None
    assert x.deriv(i=1) == "0"
    assert repr(x) == "HyperDual(value=3, n_vars=2)"
    assert x.n_vars == 2


def test_derivatives_of_a_rational_function_match_sympy(s, xy):
    x, y = xy
    one, two = HyperDual.constant(s, 1), HyperDual.constant(s, (7, 2))
    f = (x * x * y - two) / (one + x * y * y) - x / (y - one)
    X, Y = sympy.symbols("x y")
    F = (X**2 * Y - sympy.Rational(7, 2)) / (1 + X * Y**2) - X / (Y - 1)
    at = {X: 3, Y: 5}
    want = [F.subs(at), sympy.diff(F, X).subs(at), sympy.diff(F, Y).subs(at)]
    assert [Fraction(c) for c in components(f)] == [Fraction(str(w)) for w in want]


def test_values_beyond_64_bits_print_exactly(s):
    # Narrowing to 64 bits would print these as 0.
    big = HyperDual.variable(s, 0, 2**62)
    cube = big * big * big
    assert cube.value() == str(2**186)
    assert cube.deriv(0) == str(3 * 2**124)
    inv = HyperDual.constant(s, 1) / (big * big)
    assert inv.value() == f"1/{2**124}"
    assert inv.deriv(0) == f"-1/{2**185}"
    assert repr(cube) == f"HyperDual(value={2**186}, n_vars=2)"


@pytest.mark.parametrize("value, text", [
    (7, "7"), (-7, "-7"), (True, "1"), ((2, -4), "-1/2"), ((-6, -4), "3/2"),
    ((0, 5), "0"), ((2**63 - 1, 1), str(2**63 - 1)), (-(2**63), str(-(2**63))),
])
def test_values_accepted(s, value, text):
    assert HyperDual.constant(s, value).value() == text
    assert HyperDual.variable(s, 1, value).value() == text


@pytest.mark.parametrize("value", [1.5, [1, 2], (1, 2, 3), (1.0, 2), "3", None])
def test_values_rejected(s, value):
    with pytest.raises(TypeError, match=r"^expected int or \(num, denom\) tuple$"):
        HyperDual.constant(s, value)


@pytest.mark.parametrize("value", [2**70, -2**63 - 1, (2**64, 1), (1, -2**63 - 1)])
def test_wide_ints_name_the_64_bit_range(s, value):
    with pytest.raises(OverflowError, match=r"^ints and \(num, denom\) parts must lie in the signed 64-bit range \[-2\^63, 2\^63 - 1\]$"):
        HyperDual.constant(s, value)


def test_zero_denominator(s):
    with pytest.raises(ValueError, match=r"^rational denominator cannot be zero$"):
        HyperDual.constant(s, (1, 0))


def test_variable_index_is_checked_before_the_value(s):
    for value in (1, 1.5):
        with pytest.raises(ValueError, match=r"^variable index 2 out of range \(n_vars = 2\)$"):
            HyperDual.variable(s, 2, value)
    with pytest.raises(TypeError) as info:
        HyperDual.variable(object(), 0, 1)
    assert info.value.__notes__ == ["while processing 'shape'"]
    with pytest.raises(OverflowError) as info:
        HyperDual.variable(s, -1, 1)
    assert info.value.__notes__ == ["while processing 'i'"]


@pytest.mark.parametrize("op, verb", [
    (lambda a, b: a + b, "add"), (lambda a, b: a - b, "subtract"),
    (lambda a, b: a * b, "multiply"), (lambda a, b: a / b, "divide"),
])
def test_shapes_are_compared_by_identity(s, xy, op, verb):
    other = HyperDual.variable(DualShape.first_order(2), 0, 1)
    with pytest.raises(ValueError, match=f"^cannot {verb} HyperDuals with different shapes$"):
        op(xy[0], other)
    # The result keeps the left operand's shape: it combines with xy again.
    assert op(op(xy[0], xy[1]), xy[1]).n_vars == 2


def test_division_by_a_zero_value(s, xy):
    x, y = xy
    with pytest.raises(ValueError, match=r"^division by zero \(value component is zero\)$"):
        x / HyperDual.constant(s, 0)
    with pytest.raises(ValueError, match="value component is zero"):
        x / (y - HyperDual.constant(s, 5))  # zero value, nonzero derivative
    assert components(x / HyperDual.constant(s, (3, 2))) == ["2", "2/3", "0"]


@pytest.mark.parametrize("op", [
    lambda x: x + 1, lambda x: 1 + x, lambda x: x * (1, 2), lambda x: x / 2.0,
    lambda x: x ** 2, lambda x: x < x,
])
def test_foreign_operands(xy, op):
    with pytest.raises(TypeError):
        op(xy[0])


def test_docstrings():
    assert DualShape.first_order.__doc__ == (
        "Build a first-order shape tracking one derivative per variable for\n`n_vars` variables.")
    assert HyperDual.variable.__text_signature__ == "(shape, i, value)"
    assert HyperDual.deriv.__text_signature__ == "($self, i)"
    assert HyperDual.constant.__doc__ == "Create a constant `value` (all derivatives zero)."
    assert DualShape.n_components.__doc__ == "Total number of components (value + derivative slots)."
    runner = doctest.DocTestRunner()
    for test in doctest.DocTestFinder().find(HyperDual.__doc__, "HyperDual", globs={}):
        runner.run(test)
    assert runner.failures == 0
