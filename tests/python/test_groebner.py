import os
import subprocess
import sys
from fractions import Fraction

import pytest

import zelk
from ctrl_c import assert_stops_on_ctrl_c
from zelk import FiniteField, GroebnerBasis, MultivariatePolynomial as M, Polynomial
from zelk import py_eliminate, py_groebner_basis, py_ideal_contains, py_ideal_radical, py_is_zero_dimensional

ALGORITHMS = ["auto", "f4", "f5", "buchberger", "mm"]


def x_plus(c):
    """x + c in one variable: <x + a> holds x + b exactly when a == b, so
    membership shows which coefficient was stored."""
    return M({(1,): 1, (0,): c}, 1)


def stored_equal(value, expected):
    return py_ideal_contains([x_plus(value)], [x_plus(expected)])


# --- MultivariatePolynomial ------------------------------------------------------

@pytest.mark.parametrize("value, expected", [
    ((1, 3), (1, 3)),
    ((2, 4), (1, 2)),
    ((-6, -4), (3, 2)),
    (True, 1),
    (0.5, (1, 2)),
    (0.1, (225179981368525, 2251799813685248)),       # 0.1 * 2^52 rounded, over 2^52
    (2.0**-53, (1, 2**52)),                             # a half rounds away from zero
    (-(2.0**-53), (-1, 2**52)),
    (Fraction(1, 4), (1, 4)),                           # through its float
    # 2048 and up: stored exactly, not clamped to (2^63 - 1) / 2^52
    (3000.0, 3000),
    (-3000.0, -3000),
    (1e300, int(1e300)),
    # ints past 64 bits are exact, not taken through a float
    (2**70, 2.0**70),
    (-(2**64), -(2.0**64)),
], ids=repr)
def test_coefficients_are_stored_as_specified(value, expected):
    assert stored_equal(value, expected)


@pytest.mark.parametrize("value, other", [
    (2**70 + 1, 2.0**70),          # a float path would lose the 1
    (0.1, (1, 10)),
    (Fraction(1, 3), (1, 3)),
])
def test_coefficients_that_differ(value, other):
    assert not stored_equal(value, other)


def test_index_objects_are_integers():
    class Seven:
        def __index__(self):
            return 7
    assert stored_equal(Seven(), 7)


@pytest.mark.parametrize("terms, n_vars, zero", [
    ({}, 2, True),
    ({(1, 0): 0}, 2, True),
    ({(1,): 1e-300}, 1, True),     # rounds to 0 and is dropped
    ({(1,): (0, 5)}, 1, True),
    ({(): 5}, 0, False),           # a constant in no variables
])
def test_zero_terms_are_never_stored(terms, n_vars, zero):
    gb = py_groebner_basis([M(terms, n_vars)])
    assert len(gb) == (0 if zero else 1)


def test_later_key_with_the_same_exponents_replaces_earlier():
    class Key(tuple):
        __hash__ = object.__hash__  # distinct dict keys, equal exponents
        __eq__ = object.__eq__
    p = M({(1,): 1, (0,): 5, Key((0,)): 7}, 1)
    assert py_ideal_contains([p], [x_plus(7)])
    assert not py_ideal_contains([p], [x_plus(5)])


def test_printed_form_and_n_vars():
    p = M({(1, 2, 3): 4}, n_vars=3)
    assert repr(p) == str(p) == "MultivariatePolynomial(n_vars=3)"
    assert p.n_vars() == 3
    assert M(terms={}, n_vars=0).n_vars() == 0
    assert M.n_vars.__text_signature__ == "($self)" and not M.n_vars.__doc__
    assert M.__doc__.startswith("A multivariate polynomial over $\\mathbb{Q}$, constructed from a dictionary\n")
    assert "p = MultivariatePolynomial({(2, 0): 1, (0, 2): 1, (0, 0): -1}, n_vars=2)" in M.__doc__


@pytest.mark.parametrize("args, exc, message", [
    (({(1,): 1}, -1), OverflowError, None),
    (([], -1), OverflowError, None),                           # n_vars is converted first
    (({(1,): 1}, "2"), TypeError, None),
    (([], 1), TypeError, "^expected a dict mapping exponent tuples to coefficients$"),
    (({1: 1}, 1), TypeError, "^exponent keys must be tuples of ints$"),
    (({("a",): 1}, 2), TypeError, None),                       # the element, not the length
    (({(-1, 0): 1}, 2), OverflowError, None),
    (({(2**64, 0): 1}, 2), OverflowError, None),
    (({(1,): 1}, 2), ValueError, "^exponent tuple length 1 does not match n_vars=2$"),
    (({(1,): "3"}, 1), TypeError, "^coefficients must be int or float$"),
    (({(1,): (1, 2, 3)}, 1), TypeError, "^coefficients must be int or float$"),
    (({(1,): (2**64, 3)}, 1), OverflowError, r"^ints and \(num, denom\) parts must lie in the signed 64-bit range \[-2\^63, 2\^63 - 1\]$"),
    (({(1,): None}, 1), TypeError, "^coefficients must be int or float$"),
    (({(1,): (1, 0)}, 1), ValueError, "^rational denominator cannot be zero$"),
    (({(1,): float("inf")}, 1), ValueError, "^coefficients must be finite$"),
    (({(1,): float("-inf")}, 1), ValueError, "^coefficients must be finite$"),
    (({(1,): float("nan")}, 1), ValueError, "^coefficients must be finite$"),
    # the first offending item in dict order decides
    (({(1,): "x", (1, 2): 1}, 1), TypeError, "^coefficients must be int or float$"),
    (({(1, 2): "x", (1,): 1}, 1), ValueError, "^exponent tuple length 2"),
], ids=repr)
def test_construction_errors(args, exc, message):
    with pytest.raises(exc, match=message):
        M(*args)


def test_n_vars_error_names_the_argument():
    with pytest.raises(OverflowError) as info:
        M({}, -1)
    assert "while processing 'n_vars'" in getattr(info.value, "__notes__", [])
    with pytest.raises(TypeError):
        M({})


class Mutating:
    """A coefficient whose float conversion changes the dict being read."""

    def __init__(self, change):
        self.change = change

    def __float__(self):
        self.change()
        return 1.0


@pytest.mark.parametrize("change, message", [
    (lambda d: d.__setitem__((9,), 1), "^dictionary changed size during iteration$"),
    (lambda d: d.clear(), "^dictionary changed size during iteration$"),
    (lambda d: (d.pop((0,)), d.__setitem__((8,), 1)), "^dictionary keys changed during iteration$"),
])
def test_dict_changed_while_read(change, message):
    d = {}
    d[(1,)] = Mutating(lambda: change(d))
    d[(0,)] = 2
    with pytest.raises(RuntimeError, match=message):
        M(d, 1)


def test_value_replaced_while_read_is_taken_from_the_snapshot():
    d = {}
    d[(1,)] = Mutating(lambda: d.__setitem__((0,), 99))
    d[(0,)] = 2
    assert py_ideal_contains([M(d, 1)], [x_plus(2)])


def test_class_shape():
    assert GroebnerBasis is zelk.GroebnerBasis
    with pytest.raises(TypeError):
        GroebnerBasis()
    p = M({}, 1)
    assert p != M({}, 1) and p == p    # identity comparison only


# --- generator lists and algorithm names -----------------------------------------

X2_MINUS_Y = M({(2, 0): 1, (0, 1): -1}, 2)
Y_MINUS_1 = M({(0, 1): 1, (0, 0): -1}, 2)
QPOLY = Polynomial([1, 0, 3], "rational")          # 1 + 3x


@pytest.mark.parametrize("name", ["auto", "F4", "f5", "Auto", "BUCHBERGER", "Multi_Modular", "MM",
                                  "multimodular", "mUlTiMoDuLaR"])
def test_algorithm_names(name):
    gb = py_groebner_basis([X2_MINUS_Y, Y_MINUS_1], algorithm=name)
    assert repr(gb) == "GroebnerBasis(2 elements, 2 vars)"


@pytest.mark.parametrize("name", ["multi-modular", "", "f 4", "F4 ", "groebner"])
def test_unknown_algorithm_shows_the_name_as_written(name):
    message = f"unknown algorithm '{name}': expected auto, f4, f5, buchberger, or multi_modular"
    with pytest.raises(ValueError) as info:
        py_groebner_basis([X2_MINUS_Y], algorithm=name)
    assert str(info.value) == message


def test_unknown_algorithm_with_a_nul_byte_is_quoted_whole():
    # The message crosses into Python as a C string, which used to end at the NUL.
    with pytest.raises(ValueError) as info:
        py_groebner_basis([X2_MINUS_Y], algorithm="f\x004x")
    assert str(info.value) == ("unknown algorithm 'f\\x004x': expected auto, f4, f5, buchberger, "
                               "or multi_modular")


class FailingSequence:
    def __len__(self):
        return 2

    def __getitem__(self, i):
        raise RuntimeError("boom")


@pytest.mark.parametrize("generators, exc, message", [
    ("xy", TypeError, "expected a list of polynomials"),
    ({1: 2}, TypeError, "expected a list of polynomials"),
    ({X2_MINUS_Y}, TypeError, "expected a list of polynomials"),
    (X2_MINUS_Y, TypeError, "expected a list of polynomials"),
    (5, TypeError, "expected a list of polynomials"),
    (FailingSequence(), TypeError, "expected a list of polynomials"),
    ([X2_MINUS_Y, 1], TypeError, "expected Polynomial or MultivariatePolynomial objects in the generators list"),
    ([X2_MINUS_Y, "x"], TypeError, "expected Polynomial or MultivariatePolynomial objects in the generators list"),
    ([QPOLY, Polynomial([1, 2])], TypeError, "Gröbner basis operations require rational polynomials"),
    ([X2_MINUS_Y, Polynomial([1, 2], domain=FiniteField(5))], TypeError,
     "Gröbner basis operations require rational polynomials"),
    # variable counts must agree: the engines would read misaligned vectors
    ([X2_MINUS_Y, M({(1,): 1}, 1)], ValueError, "polynomials must have the same number of variables"),
    ([X2_MINUS_Y, QPOLY], ValueError, "polynomials must have the same number of variables"),   # n_vars=1
], ids=repr)
def test_generator_errors(generators, exc, message):
    for name in ALGORITHMS:
        with pytest.raises(exc) as info:
            py_groebner_basis(generators, algorithm=name)
        assert str(info.value) == message


def test_generators_are_converted_before_the_algorithm_name():
    with pytest.raises(TypeError, match="^expected a list of polynomials$"):
        py_groebner_basis("xy", algorithm="nope")
    # the name's own type is checked when the arguments are bound, first of all
    with pytest.raises(TypeError) as info:
        py_groebner_basis("xy", algorithm=4)
    assert "while processing 'algorithm'" in info.value.__notes__
    with pytest.raises(OverflowError) as info:
        py_groebner_basis([X2_MINUS_Y], n_vars=-1)
    assert "while processing 'n_vars'" in info.value.__notes__


def test_polynomial_generators_with_no_variables():
    with pytest.raises(ValueError, match="^n_vars must be at least 1 for Polynomial generators$"):
        py_groebner_basis([QPOLY], n_vars=0)
    assert repr(py_groebner_basis([Polynomial([], "rational")], n_vars=0)) == "GroebnerBasis(0 elements, 0 vars)"


@pytest.mark.parametrize("n_vars", [2**24 + 1, 2**40, 2**63, 2**64 - 1])
def test_too_many_variables_for_polynomial_generators(n_vars):
    # every term would hold n_vars exponents; the ideal functions share the conversion
    message = f"^n_vars \\({n_vars}\\) must be at most 16777216 for Polynomial generators$"
    for call in (lambda: py_groebner_basis([QPOLY], n_vars=n_vars),
                 lambda: py_ideal_radical([QPOLY], n_vars=n_vars),
                 lambda: zelk.py_primary_decomposition([QPOLY], n_vars=n_vars)):
        with pytest.raises(ValueError, match=message):
            call()
    # no term to convert: nothing is allocated
    assert len(py_groebner_basis([Polynomial([], "rational")], n_vars=n_vars)) == 0


def test_rational_polynomial_is_read_in_variable_zero():
    # [1, 0, 3] with n_vars=2 is 1 + 3 x_0^2; x_0^2 + 1/3 lies in its ideal, x_1^2 + 1/3 does not
    x0 = M({(2, 0): 1, (0, 0): (1, 3)}, 2)
    x1 = M({(0, 2): 1, (0, 0): (1, 3)}, 2)
    assert py_ideal_contains([Polynomial([1, 0, 3], "rational")], [x0], n_vars=2)
    assert not py_ideal_contains([Polynomial([1, 0, 3], "rational")], [x1], n_vars=2)
    # mixed with a MultivariatePolynomial of the same count, and in a tuple
    gb = py_groebner_basis((QPOLY, M({(0, 1): 1}, 2)), n_vars=2)
    assert repr(gb) == "GroebnerBasis(2 elements, 2 vars)"


# --- GroebnerBasis ---------------------------------------------------------------

def test_basis_object():
    gb = py_groebner_basis([X2_MINUS_Y, Y_MINUS_1])
    assert (len(gb), gb.n_vars, gb.is_groebner_basis()) == (2, 2, True)
    assert str(gb) == repr(gb) == "GroebnerBasis(2 elements, 2 vars)"
    with pytest.raises(AttributeError):
        gb.n_vars = 5
    with pytest.raises(TypeError):
        type(gb)()


@pytest.mark.parametrize("generators, n_vars, expected", [
    ([], 1, "GroebnerBasis(0 elements, 0 vars)"),
    ([M({}, 3)], 1, "GroebnerBasis(0 elements, 3 vars)"),         # n_vars is the first generator's
    ([M({(0, 0, 1): 2}, 3), M({(1, 0, 0): 1}, 3)], 1, "GroebnerBasis(2 elements, 3 vars)"),
    ([M({(1, 0): 1, (0, 1): 1}, 2), M({(1, 0): 1, (0, 1): -1}, 2)], 7, "GroebnerBasis(2 elements, 2 vars)"),
    ([M({(1, 1): 1, (0, 0): -1}, 2), M({(1, 0): 1}, 2)], 1, "GroebnerBasis(1 elements, 2 vars)"),   # unit ideal
    ([M({(): 3}, 0)], 1, "GroebnerBasis(1 elements, 0 vars)"),
])
def test_bases_under_every_algorithm(generators, n_vars, expected):
    for name in ALGORITHMS:
        gb = py_groebner_basis(generators, n_vars=n_vars, algorithm=name)
        assert repr(gb) == expected, name
        assert gb.is_groebner_basis()


# --- ideal functions -------------------------------------------------------------

def test_membership_of_the_worked_example():
    for name in ALGORITHMS:
        assert py_ideal_contains([X2_MINUS_Y, Y_MINUS_1], [M({(2, 0): 1, (0, 0): -1}, 2)], algorithm=name)
        assert not py_ideal_contains([X2_MINUS_Y, Y_MINUS_1], [M({(1, 0): 1, (0, 0): -2}, 2)], algorithm=name)


def test_membership_reduces_to_completion():
    # x^20000 - 2 leaves the remainder -1 modulo x - 1 only after 20000 steps
    assert not py_ideal_contains([x_plus(-1)], [M({(20000,): 1, (0,): -2}, 1)])
    assert py_ideal_contains([x_plus(-1)], [M({(20000,): 1, (0,): -1}, 1)])


@pytest.mark.parametrize("generators, f, expected", [
    ([], [M({}, 2)], True),               # no generators: only zero is a member
    ([], [M({(1, 0): 1}, 2)], False),
    ([M({}, 1)], [M({}, 1)], True),
    ([M({}, 1)], [x_plus(0)], False),
    # only the first polynomial of f is tested; the rest is converted, then ignored
    ([X2_MINUS_Y, Y_MINUS_1], [M({(0, 1): 2, (0, 0): -2}, 2), M({(1, 0): 1}, 2)], True),
    ([X2_MINUS_Y, Y_MINUS_1], (M({(1, 0): 1}, 2), M({(0, 1): 1, (0, 0): -1}, 2)), False),
])
def test_membership_cases(generators, f, expected):
    assert py_ideal_contains(generators, f) is expected


@pytest.mark.parametrize("generators, f, algorithm, exc, message", [
    ([X2_MINUS_Y], X2_MINUS_Y, "auto", TypeError, "expected a list of polynomials"),
    ([X2_MINUS_Y], [], "auto", ValueError, "f must be a non-empty polynomial"),
    ([X2_MINUS_Y], [X2_MINUS_Y, 3], "auto", TypeError,
     "expected Polynomial or MultivariatePolynomial objects in the generators list"),
    ([X2_MINUS_Y], [x_plus(1)], "auto", ValueError, "polynomials must have the same number of variables"),
    ([1], [], "nope", TypeError, "expected Polynomial or MultivariatePolynomial objects in the generators list"),
    # generators, then f, then the name
    ("x", "y", "nope", TypeError, "expected a list of polynomials"),
    ([X2_MINUS_Y], "y", "nope", TypeError, "expected a list of polynomials"),
    ([X2_MINUS_Y], [], "nope", ValueError, "unknown algorithm 'nope'"),
], ids=repr)
def test_membership_errors(generators, f, algorithm, exc, message):
    with pytest.raises(exc, match=message):
        py_ideal_contains(generators, f, algorithm=algorithm)


X_MINUS_Y = M({(1, 0): 1, (0, 1): -1}, 2)
Y2_MINUS_2 = M({(0, 2): 1, (0, 0): -2}, 2)


@pytest.mark.parametrize("generators, elim_vars, expected", [
    ([X_MINUS_Y, Y2_MINUS_2], 0, "GroebnerBasis(2 elements, 2 vars)"),   # the whole reduced basis
    ([X_MINUS_Y, Y2_MINUS_2], 1, "GroebnerBasis(1 elements, 2 vars)"),   # y^2 - 2
    ([X_MINUS_Y, Y2_MINUS_2], 2, "GroebnerBasis(0 elements, 2 vars)"),   # a proper ideal
    ([X_MINUS_Y, M({(0, 0): 5}, 2)], 2, "GroebnerBasis(1 elements, 2 vars)"),   # the unit ideal: [1]
    ([M({(1, 1): 1}, 2)], 1, "GroebnerBasis(0 elements, 2 vars)"),
    ([], 0, "GroebnerBasis(0 elements, 0 vars)"),
])
def test_elimination(generators, elim_vars, expected):
    for name in ALGORITHMS:
        assert repr(py_eliminate(generators, elim_vars, algorithm=name)) == expected


@pytest.mark.parametrize("generators, elim_vars, exc, message", [
    ([], 1, ValueError, r"^elim_vars \(1\) must be <= n_vars \(0\)$"),
    ([X_MINUS_Y], 3, ValueError, r"^elim_vars \(3\) must be <= n_vars \(2\)$"),
    ([X_MINUS_Y], -1, OverflowError, None),
    ("x", 0, TypeError, "^expected a list of polynomials$"),
    ([X_MINUS_Y, x_plus(1)], 1, ValueError, "^polynomials must have the same number of variables$"),
])
def test_elimination_errors(generators, elim_vars, exc, message):
    with pytest.raises(exc, match=message):
        py_eliminate(generators, elim_vars)


@pytest.mark.parametrize("generators, expected", [
    ([M({(2, 0): 1, (0, 0): -1}, 2), M({(0, 3): 1, (0, 1): -1}, 2)], True),
    ([M({(1, 1): 1}, 2)], False),
    ([], False),
    ([M({(0, 0): 1}, 2)], False),        # 1 is a pure power of no variable
    ([X_MINUS_Y, Y2_MINUS_2], True),
    ([M({(): 2}, 0)], True),             # no variables to cover
])
def test_zero_dimensionality(generators, expected):
    assert py_is_zero_dimensional(py_groebner_basis(generators)) is expected
    assert py_is_zero_dimensional(gb=py_groebner_basis(generators)) is expected


def test_zero_dimensionality_wants_a_basis():
    with pytest.raises(TypeError, match="^'list' object is not an instance of 'GroebnerBasis'") as info:
        py_is_zero_dimensional([X_MINUS_Y])
    assert "while processing 'gb'" in info.value.__notes__


# The radical's polynomials stay inside; its size and its basis test show it.
@pytest.mark.parametrize("generators, size", [
    # <(x - y)^2, y^2 - 1> -> [y^2 - 1, x - y]: squaring away only the
    # univariate element would return the ideal unchanged (3 elements).
    ([M({(2, 0): 1, (1, 1): -2, (0, 2): 1}, 2), M({(0, 2): 1, (0, 0): -1}, 2)], 2),
    ([M({(2, 0): 1}, 2), M({(0, 2): 1}, 2)], 2),           # <x^2, y^2> -> [x, y]
    ([X_MINUS_Y, Y2_MINUS_2], 2),                          # already radical
    ([], 0),
])
def test_radical(generators, size):
    radical = py_ideal_radical(generators, n_vars=2)
    assert len(radical) == size
    assert radical.is_groebner_basis()
    assert radical.n_vars == (2 if generators else 0)
    assert py_is_zero_dimensional(radical) is bool(generators)


# Ideals with infinitely many points (saturating by one derivative gave [x]
# for <x*y> and [1] for <x^2>).
@pytest.mark.parametrize("generators, n_vars, size", [
    ([M({(1, 1): 1}, 2)], 2, 1),                                     # <x*y> -> [x*y]
    ([M({(2, 0): 1}, 2)], 2, 1),                                     # <x^2> -> [x]
    ([M({(2, 1): 1}, 2), M({(1, 2): 1}, 2)], 2, 1),                  # <x^2*y, x*y^2> -> [x*y]
    ([M({(2, 0, 1): 1, (1, 1, 1): -2, (0, 2, 1): 1}, 3)], 3, 1),     # <(x - y)^2 * z> -> [(x - y) * z]
    ([M({(2, 0, 0): 1, (0, 1, 0): -1}, 3), M({(1, 1, 0): 1}, 3)], 3, 2),  # <x^2 - y, x*y> -> [y, x]
    ([M({(2, 0, 1): 1, (0, 1, 1): -1}, 3), M({(1, 1, 1): 1}, 3)], 3, 2),  # z*<x^2 - y, x*y> -> [y*z, x*z]
])
def test_radical_of_an_ideal_with_infinitely_many_points(generators, n_vars, size):
    radical = py_ideal_radical(generators, n_vars=n_vars)
    assert len(radical) == size
    assert radical.n_vars == n_vars
    assert radical.is_groebner_basis()
    assert not py_is_zero_dimensional(radical)
    assert py_ideal_radical.__text_signature__ == "(generators, n_vars=1)"


# --- Ctrl-C ----------------------------------------------------------------------

CYCLIC_N = """
import zelk
n = N
gens = []
for d in range(1, n):
    t = {}
    for i in range(n):
        e = [0] * n
        for k in range(d):
            e[(i + k) % n] += 1
        t[tuple(e)] = t.get(tuple(e), 0) + 1
    gens.append(zelk.MultivariatePolynomial(t, n))
gens.append(zelk.MultivariatePolynomial({(1,) * n: 1, (0,) * n: -1}, n))
zelk.py_groebner_basis(gens, algorithm=ALGORITHM)
"""


@pytest.mark.parametrize("algorithm, n, limit", [
    # the multi-modular engine (every choice runs its heavy work there) polls
    # while a batch of primes runs and passes the stop to the workers, which
    # see it at their engine's own polls; cyclic-6 is too quick for it now,
    # cyclic-7 takes minutes
    ("f4", 7, 2), ("buchberger", 7, 2), ("f5", 7, 2), ("auto", 7, 2),
])
def test_ctrl_c_stops_a_long_basis(algorithm, n, limit):
    code = CYCLIC_N.replace("ALGORITHM", repr(algorithm)).replace("N", str(n), 1)
    assert_stops_on_ctrl_c(f"exec({code!r})", after=1.5, limit=limit)


def binomials_in(n):
    """x0*x1*...*x(n-1) - 2 and x1 - 3; the basis is x1 - 3 and the product
    without x1 minus 2/3."""
    e1 = [0] * n
    e1[1] = 1
    return [M({(1,) * n: 1, (0,) * n: -2}, n), M({tuple(e1): 1, (0,) * n: -3}, n)]


@pytest.mark.parametrize("n", [40, 70])
def test_binomials_in_many_variables(n):
    # The reducer lookup once walked every subset of the support: 2^n.
    e1 = [0] * n
    e1[1] = 1
    rest = [1] * n
    rest[1] = 0
    want = [M({tuple(e1): 1, (0,) * n: -3}, n), M({tuple(rest): 1, (0,) * n: (-2, 3)}, n)]
    for name in ALGORITHMS:
        gb = py_groebner_basis(binomials_in(n), algorithm=name)
        assert len(gb) == 2 and gb.is_groebner_basis(), name
    assert py_ideal_contains(binomials_in(n), want) and py_ideal_contains(want, binomials_in(n))


RATIONAL_NORMAL_CURVE_40 = """
import zelk
n = 40
def mono(d):
    e = [0] * n
    for k, v in d.items():
        e[k] += v
    return tuple(e)
g = [zelk.MultivariatePolynomial({mono({i: 1, i + 2: 1}): 1, mono({i + 1: 2}): -1}, n) for i in range(n - 2)]
g.append(zelk.MultivariatePolynomial({(1,) * n: 1, (0,) * n: -2}, n))
zelk.py_groebner_basis(g, algorithm=ALGORITHM)
"""


@pytest.mark.parametrize("algorithm", ["auto", "f4"])
def test_ctrl_c_stops_a_binomial_ideal_in_forty_variables(algorithm):
    # x_i x_(i+2) - x_(i+1)^2 and the product of all minus 2: minutes of work.
    code = RATIONAL_NORMAL_CURVE_40.replace("ALGORITHM", repr(algorithm))
    assert_stops_on_ctrl_c(f"exec({code!r})", after=1.5, limit=2)


# Every 2x2 minor of the rational normal curve in 40 variables (741 binomials,
# past the generator count that starts with Buchberger) and the product of
# the variables minus 2: the images' Lex road at primes past 2^31 is the
# generic signature engine, which grows for a minute before its budget ends it.
RATIONAL_NORMAL_CURVE_MINORS_40 = """
import zelk
n = 40
g = []
for i in range(n - 1):
    for j in range(i + 1, n - 1):
        a = [0] * n
        b = [0] * n
        a[i] += 1
        a[j + 1] += 1
        b[i + 1] += 1
        b[j] += 1
        if a != b:
            g.append(zelk.MultivariatePolynomial({tuple(a): 1, tuple(b): -1}, n))
g.append(zelk.MultivariatePolynomial({(1,) * n: 1, (0,) * n: -2}, n))
zelk.py_groebner_basis(g, n)
"""


@pytest.mark.parametrize("after", [1.0, 4.0])
def test_ctrl_c_stops_the_minors_of_a_rational_normal_curve(after):
    # In the first batch of images and in the signature engines' pair loops.
    assert_stops_on_ctrl_c(f"exec({RATIONAL_NORMAL_CURVE_MINORS_40!r})", after=after, limit=4)


def test_huge_exponents_answer_at_once_or_are_declined():
    a = 2**63
    coprime = [M({(a, 0): 1, (0, 0): -1}, 2), M({(0, a): 1, (0, 0): -1}, 2)]
    for name in ALGORITHMS:
        assert len(py_groebner_basis(coprime, algorithm=name)) == 2
    for a in (10**6, 2**63):
        gens = [M({(a, 0): 1, (0, 1): -1}, 2), M({(1, 1): 1, (0, 0): -1}, 2)]
        with pytest.raises(OverflowError, match=f"^generators of degree {a} are past the Groebner basis degree "
                                                "budget of 65536$"):
            py_groebner_basis(gens)


# Coefficients of thousands of bits: a hundred primes on the default road,
# which must neither give up on them nor hand the work to a slower engine.
DENSE_QUADRICS = """
import itertools, random, zelk
rng = random.Random(SEED)
mons = [e for e in itertools.product(range(3), repeat=4) if sum(e) <= 2]
gens = [zelk.MultivariatePolynomial({e: rng.randint(-9, 9) for e in mons}, 4) for _ in range(4)]
auto = zelk.py_groebner_basis(gens)
assert auto.is_groebner_basis() and len(auto) == len(zelk.py_groebner_basis(gens, algorithm="f4"))
"""


@pytest.mark.parametrize("seed", [0, 1])
def test_dense_quadrics_answer_on_the_default_road(seed):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    subprocess.run([sys.executable, "-c", DENSE_QUADRICS.replace("SEED", str(seed))], env=env, check=True,
                   timeout=120)


# katsura-4 in the last five of ten variables, each of the first five a
# linear form in them: 72 s on the default road once, against 0.02 s by F4.
# The Lex basis is the five linear equations and katsura-4's five, with
# katsura-4's 16 solutions.
KATSURA4_LINEAR = """
import random, zelk
rng = random.Random(7)
def unit(i, n=10):
    return tuple(int(k == i) for k in range(n))
def add(t, e, c):
    t[e] = t.get(e, 0) + c
gens = []
for m in range(4):
    t = {}
    for l in range(-4, 5):
        if abs(m - l) <= 4:
            add(t, tuple(a + b for a, b in zip(unit(5 + abs(l)), unit(5 + abs(m - l)))), 1)
    add(t, unit(5 + m), -1)
    gens.append(t)
gens.append({unit(5): 1, **{unit(5 + i): 2 for i in range(1, 5)}, (0,) * 10: -1})
for i in range(5):
    t = {unit(i): 1, (0,) * 10: rng.randint(-9, 9)}
    for j in range(5):
        add(t, unit(5 + j), rng.randint(-9, 9))
    gens.append(t)
gens = [zelk.MultivariatePolynomial({e: c for e, c in t.items() if c}, 10) for t in gens]
auto = zelk.py_groebner_basis(gens)
hs = zelk.py_hilbert_series(auto)
assert auto.is_groebner_basis() and len(auto) == 10, auto
assert (hs.dimension, hs.degree) == (0, 16), hs
assert repr(hs) == repr(zelk.py_hilbert_series(zelk.py_groebner_basis(gens, algorithm="f4")))
"""


def test_katsura_4_with_linear_equations_on_the_default_road():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    subprocess.run([sys.executable, "-c", KATSURA4_LINEAR], env=env, check=True, timeout=60)


# katsura-5: over Q the F4 matrices and Buchberger's S-polynomials swell past
# any time limit; every choice must still answer, with the one basis.
KATSURA5 = """
import zelk
n = 6  # unknowns u_0 .. u_5; u_-i = u_i, zero past 5
def unit(i):
    e = [0] * n; e[abs(i)] = 1
    return tuple(e)
def add(t, e, c):
    t[e] = t.get(e, 0) + c
gens = []
for k in range(n - 1):
    t = {}
    for i in range(-n + 1, n):
        if abs(k - i) < n:
            add(t, tuple(a + b for a, b in zip(unit(i), unit(k - i))), 1)
    add(t, unit(k), -1)
    gens.append(t)
t = {}
for i in range(-n + 1, n):
    add(t, unit(i), 1)
add(t, (0,) * n, -1)
gens.append(t)
gens = [zelk.MultivariatePolynomial({e: c for e, c in t.items() if c}, n) for t in gens]
bases = {name: repr(zelk.py_eliminate(gens, 0, algorithm=name)) for name in ("auto", "f4", "f5", "buchberger")}
assert len(set(bases.values())) == 1, bases
"""


def test_every_algorithm_answers_katsura_5():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    subprocess.run([sys.executable, "-c", KATSURA5], env=env, check=True, timeout=120)
