"""Number fields: AlgebraicExtension, AlgebraicElement, AlgebraicPolynomial,
AlgebraicFactor."""
import os
import subprocess
import sys

import pytest

from zelk import AlgebraicElement, AlgebraicExtension, AlgebraicFactor, AlgebraicPolynomial

SQRT2 = [-2, 0, 1]
CBRT2 = [-2, 0, 0, 1]


@pytest.fixture
def k2():
    return AlgebraicExtension(SQRT2)


def factors(p):
    return [(f.factor.coeffs(), f.multiplicity) for f in p.factor()]


# ---- AlgebraicExtension ----------------------------------------------------------

@pytest.mark.parametrize("min_poly, degree", [
    (SQRT2, 2),
    ((x for x in CBRT2), 3),          # any iterable
    ([(1, 2), 1], 1),                 # x + 1/2
    ([-1, 0, 1], 2),                  # reducible, yet accepted
])
def test_extension_degree_and_repr(min_poly, degree):
    k = AlgebraicExtension(min_poly=min_poly)
    assert k.extension_degree() == degree
    assert repr(k) == str(k) == f"AlgebraicExtension(deg={degree})"


@pytest.mark.parametrize("min_poly, error, message", [
    ([1], ValueError, "minimal polynomial must have degree at least 1"),
    ([], ValueError, "minimal polynomial must have degree at least 1"),
    ([-2, 0, 2], ValueError, "minimal polynomial must be monic"),
    ([-2, 0, 1, 0], ValueError, "minimal polynomial must be monic"),   # no trimming first
    (5, TypeError, "minimal polynomial coefficients must be a list of ints or (num, denom) tuples"),
    ([1.5, 1], TypeError, "expected int or (num, denom) tuple"),
    ([2**64, 1], OverflowError, "ints and (num, denom) parts must lie in the signed 64-bit range [-2^63, 2^63 - 1]"),
    ([(1, 0), "x"], ValueError, "rational denominator cannot be zero"),   # first failure wins
])
def test_extension_rejects(min_poly, error, message):
    with pytest.raises(error) as info:
        AlgebraicExtension(min_poly)
    assert str(info.value) == message


def test_iterator_errors_pass_through():
    def broken():
        yield 1
        raise KeyError("inside")

    with pytest.raises(KeyError, match="inside"):
        AlgebraicExtension(broken())


# ---- AlgebraicElement ------------------------------------------------------------

@pytest.mark.parametrize("min_poly, coeffs, expected, text", [
    (SQRT2, [0, 0, 1], ["2"], "2"),
    (SQRT2, [1, 2, 3, 4], ["7", "10"], "(10)·α + 7"),
    (SQRT2, [0, 0], [], "0"),
    (SQRT2, ((1, 2), (-4, 6)), ["1/2", "-2/3"], "(-2/3)·α + 1/2"),
    (CBRT2, [1, 0, 1], ["1", "0", "1"], "(1)·α^2 + (0)·α + 1"),
    (CBRT2, [0, 0, 0, 0, 1], ["0", "2"], "(2)·α + 0"),
    ([(1, 2), 1], [1, 2], [], "0"),                    # α = -1/2
])
def test_element_reduces_modulo_m(min_poly, coeffs, expected, text):
    e = AlgebraicExtension(min_poly).element(coeffs=coeffs)
    assert e.coeffs() == expected
    assert str(e) == text
    assert repr(e) == f"AlgebraicElement({text})"


@pytest.mark.parametrize("c, expected", [(0, []), ((3, 6), ["1/2"]), ((-1, 2), ["-1/2"]), (True, ["1"])])
def test_from_base(k2, c, expected):
    assert k2.from_base(c).coeffs() == expected


def test_alpha_is_never_reduced():
    a = AlgebraicExtension(SQRT2).alpha()
    assert (str(a), repr(a)) == ("(1)·α + 0", "AlgebraicElement((1)·α + 0)")
    assert AlgebraicExtension([(1, 2), 1]).alpha().coeffs() == ["0", "1"]


@pytest.mark.parametrize("call, error, message", [
    (lambda k: k.element(5), TypeError, "element coefficients must be a list of ints or (num, denom) tuples"),
    (lambda k: k.element([1.5]), TypeError, "expected int or (num, denom) tuple"),
    (lambda k: k.element([(1, 2, 3)]), TypeError, "expected int or (num, denom) tuple"),
    (lambda k: k.element([(1, 0)]), ValueError, "rational denominator cannot be zero"),
    (lambda k: k.from_base(1.5), TypeError, "expected int or (num, denom) tuple"),
    (lambda k: k.from_base((1, 0)), ValueError, "rational denominator cannot be zero"),
])
def test_element_rejects(k2, call, error, message):
    with pytest.raises(error) as info:
        call(k2)
    assert str(info.value) == message


def test_classes_without_constructor():
    for cls in (AlgebraicElement, AlgebraicFactor):
        with pytest.raises(TypeError):
            cls()


def doc(obj):
    """The docstring as written, text signature first (Python shows the two apart)."""
    sig = obj.__text_signature__
    if sig is None:
        return obj.__doc__
    return f"{obj.__name__}{sig}\n--\n\n{obj.__doc__}"


@pytest.mark.parametrize("obj, text", [
    (AlgebraicExtension,
     "AlgebraicExtension(min_poly)\n--\n\nAn algebraic number field $K = \\mathbb{Q}(\\alpha)$ defined by a monic\n"
     "minimal polynomial with rational coefficients.\n\nThe minimal polynomial is given as a list of "
     "coefficients in ascending\ndegree order; the leading (last) coefficient must be `1`. For example,\n"
     "`AlgebraicExtension([-2, 0, 1])` defines $\\alpha^2 - 2$ (i.e. $\\mathbb{Q}(\\sqrt{2})$)."),
    (AlgebraicElement,
     "An element of an [`AlgebraicExtension`], stored as a polynomial in $\\alpha$\n"
     "with rational coefficients (ascending degree)."),
    (AlgebraicPolynomial,
     "AlgebraicPolynomial(field, coeffs)\n--\n\nA dense univariate polynomial over an [`AlgebraicExtension`]."),
    (AlgebraicFactor,
     "A single (polynomial, multiplicity) factor returned by\n"
     "[`AlgebraicPolynomial.factor`][PyAlgebraicPolynomial::factor]."),
    (AlgebraicExtension.element,
     "element($self, coeffs)\n--\n\nCreate an element from $\\alpha$-polynomial coefficients (ascending)."),
    (AlgebraicExtension.from_base,
     "from_base($self, c)\n--\n\nEmbed a rational constant (int or `(num, denom)`) into the field."),
    (AlgebraicExtension.extension_degree,
     "extension_degree($self)\n--\n\nReturn the extension degree $\\deg(m)$."),
    (AlgebraicElement.coeffs,
     "coeffs($self)\n--\n\nReturn the $\\alpha$-polynomial coefficients (ascending) as decimal\n"
     "strings (rationals render as `n/d`)."),
    (AlgebraicPolynomial.coeffs,
     "coeffs($self)\n--\n\nReturn the coefficients (constant term first). Each coefficient is a\n"
     "list of decimal strings giving the $\\alpha$-polynomial in ascending\ndegree order."),
    (AlgebraicPolynomial.degree,
     "degree($self)\n--\n\nReturn the degree, or `None` for the zero polynomial."),
])
def test_docstrings(obj, text):
    assert doc(obj) == text


# ---- AlgebraicPolynomial ---------------------------------------------------------

@pytest.mark.parametrize("coeffs, expected", [
    ([(1, 2)], [["1/2"]]),                         # a pair is a rational
    ([[1, 2]], [["1", "2"]]),                      # a list is an α-polynomial
    ([(1, 2, 3)], [["7", "2"]]),                   # 1 + 2α + 3α², reduced
    ([(1, 0)], [["1"]]),                           # not a rational: read as the list [1, 0]
    ([1, 0, 0], [["1"]]),                          # zeros at the top dropped
    ([0, 0], []),
    ([0, [0, 0, 0], 1], [[], [], ["1"]]),          # inner zeros kept as empty lists
    ([[1, 0, 1, 0], [0, 0]], [["3"]]),
])
def test_coefficient_rules(k2, coeffs, expected):
    assert AlgebraicPolynomial(k2, coeffs).coeffs() == expected


def test_element_coefficient_is_copied_unreduced(k2):
    e3 = AlgebraicExtension(CBRT2).element([1, 0, 1])
    p = AlgebraicPolynomial(coeffs=[e3, k2.alpha()], field=k2)
    assert p.coeffs() == [["1", "0", "1"], ["0", "1"]]
    assert str(p) == "((1)·α^2 + (0)·α + 1) + ((1)·α + 0)*x"


@pytest.mark.parametrize("coeffs, degree, length, text", [
    ([0, 0], None, 0, "0"),
    ([5], 0, 1, "(5)"),
    ([1, 0, [0, 1]], 2, 3, "(1) + ((1)·α + 0)*x^2"),
    ([[0, -1], 1], 1, 2, "((-1)·α + 0) + (1)*x"),
    ([(-1, 3), (2, 1), 0, [1, 1]], 3, 4, "(-1/3) + (2)*x + ((1)·α + 1)*x^3"),
])
def test_polynomial_shape_and_text(k2, coeffs, degree, length, text):
    p = AlgebraicPolynomial(k2, coeffs)
    assert (p.degree(), p.len(), p.is_zero(), str(p)) == (degree, length, length == 0, text)
    assert repr(p).startswith("<zelk.AlgebraicPolynomial object at ")
    with pytest.raises(TypeError):
        len(p)


def test_field_must_be_an_extension():
    with pytest.raises(TypeError) as info:
        AlgebraicPolynomial(5, 5)                  # checked before coeffs
    assert str(info.value) == "'int' object is not an instance of 'AlgebraicExtension'"
    assert info.value.__notes__ == ["while processing 'field'"]

    class Field(AlgebraicExtension):
        pass

    assert AlgebraicPolynomial(Field(SQRT2), [[1, 2, 3]]).coeffs() == [["7", "2"]]


@pytest.mark.parametrize("coeffs, error, message", [
    (5, TypeError, "polynomial coefficients must be a list"),
    ([1, 1.5], TypeError, "coefficient must be int, (num, denom), list, or AlgebraicElement"),
    ([None], TypeError, "coefficient must be int, (num, denom), list, or AlgebraicElement"),
    ([[1, 1.5]], TypeError, "expected int or (num, denom) tuple"),
    ([[(1, 0)]], ValueError, "rational denominator cannot be zero"),
    (["ab"], TypeError, "expected int or (num, denom) tuple"),        # a str is iterable
])
def test_polynomial_rejects(k2, coeffs, error, message):
    with pytest.raises(error) as info:
        AlgebraicPolynomial(k2, coeffs)
    assert str(info.value) == message


# ---- factor ----------------------------------------------------------------------

@pytest.mark.parametrize("min_poly, coeffs, expected", [
    # rational case: irreducible over Z, split by the norm method
    (SQRT2, [-2, 0, 1], [([["0", "-1"], ["1"]], 1), ([["0", "1"], ["1"]], 1)]),
    # general case: (x - α)², Musser's decomposition
    (SQRT2, [2, [0, -2], 1], [([["0", "-1"], ["1"]], 2)]),
    # leading coefficient 2α made 1; x² + 1 stays whole over Q(√2)
    (SQRT2, [[0, 2], 0, [0, 2]], [([["1"], [], ["1"]], 1)]),
    # content and sign dropped: -3(x - 1)²(x + 1)
    (SQRT2, [-3, 3, 3, -3], [([["1"], ["1"]], 1), ([["-1"], ["1"]], 2)]),
    # a degree-1 field is Q itself: x² - 1/4 over Q(-1/2)
    ([(1, 2), 1], [(-1, 4), 0, 1], [([["-1/2"], ["1"]], 1), ([["1/2"], ["1"]], 1)]),
    # the field's own m splits off the linear factor x - α over Q(∛2)
    (CBRT2, [-2, 0, 0, 1], [([["0", "-1"], ["1"]], 1), ([["0", "0", "1"], ["0", "1"], ["1"]], 1)]),
    ([-2, 0, 1], [0, 0], []),
    ([-2, 0, 1], [[0, 5]], []),
])
def test_factor(min_poly, coeffs, expected):
    p = AlgebraicPolynomial(AlgebraicExtension(min_poly), coeffs)
    assert sorted(factors(p)) == sorted(expected)


def test_factor_objects(k2):
    [f, g] = AlgebraicPolynomial(k2, [-2, 0, 1]).factor()
    assert isinstance(f, AlgebraicFactor) and isinstance(f.factor, AlgebraicPolynomial)
    assert f.factor is not f.factor                # a fresh copy on every read
    assert {str(f.factor), str(g.factor)} == {"((-1)·α + 0) + (1)*x", "((1)·α + 0) + (1)*x"}
    with pytest.raises(AttributeError):
        f.multiplicity = 3


def test_unreduced_coefficients_factor_as_their_reduced_form(k2):
    # α² + 1 from Q(∛2) is 3 in Q(√2): x² + 3 is irreducible there, 3x² - 6 splits.
    e3 = AlgebraicExtension(CBRT2)
    three = e3.element([1, 0, 1])
    assert factors(AlgebraicPolynomial(k2, [three, 0, 1])) == [([["3"], [], ["1"]], 1)]
    minus_six = e3.element([-8, 0, 1])
    assert sorted(factors(AlgebraicPolynomial(k2, [minus_six, 0, three]))) == [
        ([["0", "-1"], ["1"]], 1), ([["0", "1"], ["1"]], 1)]


MENDED = r"""
from zelk import AlgebraicExtension as E, AlgebraicPolynomial as P
k = E([-1, 0, 1])
k2 = E([-2, 0, 1])
cases = [
    lambda: P(k, [1, [1, 1]]).factor(),
    lambda: P(k, [-2, 0, 1]).factor(),
    lambda: P(k, [[0, 1], [1, 1], 1]).factor(),
    lambda: P(k2, [1, E([-2, 0, 0, 1]).element([-2, 0, 1])]).factor(),
    lambda: P(k2, [[0, 1], 1, E([-2, 0, 0, 1]).element([-2, 0, 1])]).factor(),
]
for case in cases:
    try:
        case()
        print("no error")
    except Exception as exc:
        print(type(exc).__name__, exc)
"""


def test_mended_faults_raise_and_the_process_lives_on():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.run([sys.executable, "-c", MENDED], capture_output=True, text=True, env=env, timeout=120)
    assert proc.returncode == 0, proc.stderr[-3000:]
    reducible = "ValueError minimal polynomial is not irreducible over Q"
    not_invertible = "ValueError leading coefficient is not invertible modulo the minimal polynomial"
    assert proc.stdout.splitlines() == [reducible] * 3 + [not_invertible] * 2
