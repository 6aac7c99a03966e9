import inspect

import pytest

from zelk import FiniteField, Polynomial

GF3, GF5, GF7 = FiniteField(3), FiniteField(5), FiniteField(7)


def P(c, domain=None):
    return Polynomial(c, domain)


def entries(factors):
    return [(f.factor.coeffs(), f.multiplicity) for f in factors]


# --- evaluation -------------------------------------------------------------------

@pytest.mark.parametrize("p, x, value", [
    (P([1, 2, 1]), 2, "9"),
    (P([1, 2, 1]), -1, "0"),
    (P([]), 5, "0"),
    (P([0, 1]), -2**63, str(-2**63)),
    (P([0, 0, 1]), 2**62, str(2**124)),                 # no overflow in the result
    (P([1, 1], GF5), -1, "0"),
    (P([0, 0, 1], GF7), 3, "2"),
    (P([0, 1], FiniteField(2**61 - 1)), -1, str(2**61 - 2)),
    (P([0, 1], "Q"), (1, 2), "1/2"),
    (P([1, 1], "Q"), (1, -2), "1/2"),
    (P([(1, 3), (1, 1)], "Q"), 2, "7/3"),
])
def test_eval(p, x, value):
    assert p.eval(x) == value


@pytest.mark.parametrize("p, x, exc, message", [
    (P([0, 1], "Q"), (1, 0), ValueError, r"^rational denominator cannot be zero$"),
    (P([0, 1], "Q"), 1.5, TypeError, r"^x must be an int or \(num, denom\) tuple$"),
    (P([0, 1], "Q"), 2**63, OverflowError, r"^ints and \(num, denom\) parts must lie in the signed 64-bit range \[-2\^63, 2\^63 - 1\]$"),
    (P([0, 1], "Q"), (1, 2, 3), TypeError, r"^x must be an int or \(num, denom\) tuple$"),
    (P([0, 1]), (1, 2), TypeError, r"^x must be an int$"),
    (P([0, 1]), 2**63, OverflowError, r"^x must lie in the signed 64-bit range \[-2\^63, 2\^63 - 1\]$"),
    (P([0, 1], GF5), "3", TypeError, r"^x must be an int$"),
])
def test_eval_errors(p, x, exc, message):
    with pytest.raises(exc, match=message):
        p.eval(x)


# --- gcd and division ---------------------------------------------------------------

@pytest.mark.parametrize("a, b, expected", [
    (P([2, 2]), P([4, 4]), ["1", "1"]),                 # contents are not restored
    (P([3]), P([0, 1]), ["1"]),
    (P([]), P([-2, -4]), ["-1", "-2"]),
    (P([]), P([]), []),
    (P([-1, 0, 1]), P([1, 2, 1]), ["1", "1"]),
    (P([-2, 2], "Q"), P([-1, 0, 1], "Q"), ["-1", "1"]),  # monic
    (P([2, 1, 3], "Q"), P([], "Q"), ["2/3", "1/3", "1"]),
    (P([(3, 2)], "Q"), P([0, 1], "Q"), ["1"]),
    (P([4, 2], GF7), P([6, 5, 1], GF7), ["2", "1"]),     # 2(x + 2) and (x + 2)(x + 3)
    (P([], GF5), P([3, 2], GF5), ["4", "1"]),
])
def test_gcd(a, b, expected):
    assert a.gcd(b).coeffs() == expected
    assert a.gcd(other=b) == a.gcd(b)


@pytest.mark.parametrize("a, b, q, r", [
    (P([0, 0, 1]), P([1, 1]), ["-1", "1"], ["1"]),
    (P([1, 0, 1]), P([0, 2]), [], ["1", "0", "1"]),      # stops at the first inexact step
    (P([1, 2, 4]), P([0, 2]), ["1", "2"], ["1"]),
    (P([1, 2]), P([1, 1, 1]), [], ["1", "2"]),
    (P([]), P([1, 1]), [], []),
    (P([1, 0, 1], "Q"), P([0, 2], "Q"), ["0", "1/2"], ["1"]),
    (P([1, 0, 1], GF5), P([0, 2], GF5), ["0", "3"], ["1"]),
])
def test_div_rem(a, b, q, r):
    quotient, remainder = a.div_rem(b)
    assert (quotient.coeffs(), remainder.coeffs()) == (q, r)
    assert quotient * b + remainder == a


def test_div_rem_by_zero_is_none():
    assert P([1, 2]).div_rem(P([])) is None
    assert P([1, 2], GF5).div_rem(P([5], GF5)) is None


@pytest.mark.parametrize("method", ["gcd", "div_rem"])
def test_two_operand_methods_refuse_other_domains(method):
    with pytest.raises(TypeError, match=f"^{method} requires both polynomials to share the same coefficient domain$"):
        getattr(P([1, 1], GF5), method)(P([1, 1], GF7))
    with pytest.raises(TypeError, match=f"^{method} requires both polynomials"):
        getattr(P([1, 1]), method)(P([1, 1], "Q"))
    with pytest.raises(TypeError, match="'list' object is not an instance of 'Polynomial'") as info:
        getattr(P([1, 1]), method)([1, 1])
    assert "while processing 'other'" in info.value.__notes__
    with pytest.raises(TypeError):
        getattr(P([1, 1]), method)()


# --- calculus --------------------------------------------------------------------

@pytest.mark.parametrize("p, derivative", [
    (P([1, 2, 3]), ["2", "6"]),
    (P([7]), []),
    (P([]), []),
    (P([0, 1, 0, 0, 0, 1], GF5), ["1"]),                # x^5 + x
    (P([0, 0, 0, 0, 0, 1], GF5), []),
    (P([(0, 1), (1, 2), (1, 3)], "Q"), ["1/2", "2/3"]),
])
def test_derivative(p, derivative):
    assert p.derivative().coeffs() == derivative


@pytest.mark.parametrize("p, integral", [
    (P([1, 1, 1], "Q"), ["0", "1", "1/2", "1/3"]),
    (P([], "Q"), []),
    (P([2, 2], GF5), ["0", "2", "1"]),
    (P([1, 1, 1, 1, 0, 1], GF5), ["0", "1", "3", "2", "4", "0", "1"]),  # no x^4 term to divide by 5
    (P([1, 0, 0, 1], GF3), ["0", "1", "0", "0", "1"]),  # the zero x^2 term needs no 1/3
    (P([1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0], GF5), ["0", "1", "3"]),      # zero terms of degree 4, 9 ask nothing
    # mended: the exact antiderivative over the integers
    (P([1, 2, 3]), ["0", "1", "1", "1"]),
    (P([-4, 0, 6]), ["0", "-4", "0", "2"]),
    (P([]), []),
])
def test_integral(p, integral):
    assert p.integral().coeffs() == integral


# mended: a term x^k with p | k + 1 has no antiderivative in GF(p); it used to be dropped
@pytest.mark.parametrize("p, k, modulus", [(P([0, 0, 0, 0, 1], GF5), 4, 5), (P([1, 0, 1], GF3), 2, 3),
                                           (P([0, 0, 1], GF3), 2, 3),
                                           (P([0] * 9 + [2], GF5), 9, 5)])  # 10 is a multiple of 5 too
def test_integral_over_gf_p_refuses_a_division_by_p(p, k, modulus):
    with pytest.raises(ValueError, match=f"^integral of the x\\^{k} term divides by {k + 1}, "
                                         f"a multiple of the modulus {modulus}$"):
        p.integral()


@pytest.mark.parametrize("p", [P([1, 1]), P([0, 0, 2]), P([2**63 - 1, 5])])
def test_integral_over_the_integers_refuses_fractions(p):
    with pytest.raises(ValueError, match="^integral has non-integer coefficients; use the rational domain$"):
        p.integral()


def test_integral_and_derivative_are_inverse_over_the_integers():
    p = P([3 * k * (k + 1) - 7 * (k + 1) for k in range(200)])
    assert p.integral().derivative() == p


def test_calculus_of_a_long_polynomial():
    # the counts 1 .. n reach the domain directly, not by n additions
    n = 200_000
    p = P([1] * n)
    assert p.derivative().coeffs()[-1] == str(n - 1)
    assert P([1] * n, "Q").integral().coeffs()[-1] == f"1/{n}"


@pytest.mark.parametrize("p, expected", [
    (P([-2, -4]), ["-1", "-2"]),
    (P([4, -6]), ["2", "-3"]),
    (P([-6, 4]), ["-3", "2"]),
    (P([-5]), ["1"]),
    (P([]), []),
    (P([0, 3, 9]), ["0", "1", "3"]),
])
def test_primitive_part(p, expected):
    assert p.primitive_part().coeffs() == expected


@pytest.mark.parametrize("domain", ["Q", GF5])
def test_primitive_part_only_over_the_integers(domain):
    with pytest.raises(ValueError, match="^primitive_part is only defined over the integers$"):
        P([1, 2], domain).primitive_part()


# --- factorisations ----------------------------------------------------------------

@pytest.mark.parametrize("p, expected", [
    (P([-1, 0, 1]), [(["1", "1"], 1), (["-1", "1"], 1)]),
    (P([2, 4, 2]), [(["1", "1"], 2)]),
    (P([-1, -1]), [(["1", "1"], 1)]),
    (P([6]), []),
    (P([]), []),
    (P([2, 2], GF5), [(["2"], 1), (["1", "1"], 1)]),
    (P([1], GF5), []),
    (P([3], GF5), [(["3"], 1)]),
    (P([], GF5), []),
    (P([1, 0, 0, 0, 0, 1], GF5), [(["1", "1"], 5)]),
])
def test_factor(p, expected):
    assert sorted(entries(p.factor())) == sorted(expected)


def test_factor_over_the_rationals_is_refused():
    with pytest.raises(ValueError, match="^factor is not implemented over the rationals; use the integer primitive part$"):
        P([1, 1], "Q").factor()


@pytest.mark.parametrize("p, expected", [
    (P([1, 2, 1]), [(["1", "1"], 2)]),
    (P([0, 0, 1, 1], "Q"), [(["1", "1"], 1), (["0", "1"], 2)]),
    (P([2, 4, 2], "Q"), [(["1", "1"], 2)]),
    (P([2, 3, 1]), [(["2", "3", "1"], 1)]),
    (P([5]), []),
    (P([]), []),
    (P([], GF5), []),
    (P([3], GF5), []),
    (P([2, 0, 2], GF5), [(["1", "0", "1"], 1)]),           # monic
    # mended: multiplicities that are multiples of p
    (P([1, 0, 0, 0, 0, 1], GF5), [(["1", "1"], 5)]),
    (P([2, 1, 0, 0, 0, 2, 1], GF5), [(["2", "1"], 1), (["1", "1"], 5)]),     # (x + 1)^5 (x + 2)
    (P([1, 0, 0, 1], GF3) * P([1, 1], GF3), [(["1", "1"], 4)]),              # (x + 1)^3 (x + 1)
])
def test_square_free_factorization(p, expected):
    assert entries(p.square_free_factorization()) == expected


def test_square_free_factorization_over_gf_p_multiplies_back_to_the_monic_input():
    gf = FiniteField(3)
    parts = [P([1, 1], gf), P([2, 0, 1], gf), P([0, 1], gf), P([1, 2, 1, 1], gf)]
    f = P([2], gf)
    for k, part in enumerate(parts):
        for _ in range(3 * k + 1):
            f = f * part
    sff = f.square_free_factorization()
    assert [e.multiplicity for e in sff] == sorted(e.multiplicity for e in sff)
    product = P([1], gf)
    for e in sff:
        assert e.factor.is_square_free()
        for _ in range(e.multiplicity):
            product = product * e.factor
    assert product == f * P([2], gf)  # 2 * 2 = 1: the monic input


@pytest.mark.parametrize("parts", [
    [([-1, -2, -1], 1)],                          # -(x + 1)^2
    [([1, 1], 3), ([-2, 0, 3], 2), ([0, 1], 1)],
    [([5, -3, 2], 2), ([-7, 1], 4)],
])
def test_square_free_factorization_over_the_integers_multiplies_back_up_to_sign(parts):
    f = P([6])                                    # the content is dropped
    for c, k in parts:
        for _ in range(k):
            f = f * P(c)
    sff = f.square_free_factorization()
    product = P([1])
    for e in sff:
        # the loop may leave the sign as a part of its own
        assert e.factor.is_square_free() and (e.factor.degree() >= 1 or e.factor == P([-1]))
        for _ in range(e.multiplicity):
            product = product * e.factor
    target = f.primitive_part()
    assert product in (target, -target)
    assert [e.multiplicity for e in sff] == sorted(e.multiplicity for e in sff)


@pytest.mark.parametrize("p, square_free", [
    (P([]), True),
    (P([1, 1]), True),
    (P([1, 2, 1]), False),
    (P([1, 0, 1]), True),
    (P([2, 4, 2], "Q"), False),
    (P([1, 0, 1], "Q"), True),
    (P([1, 0, 0, 0, 0, 1], GF5), False),               # x^5 + 1 = (x + 1)^5
    (P([1, 1, 1], GF5), True),
    (P([3], GF5), True),
])
def test_is_square_free(p, square_free):
    assert p.is_square_free() is square_free


# --- signatures and docstrings --------------------------------------------------------

@pytest.mark.parametrize("name, signature", [
    ("coeffs", "($self)"), ("len", "($self)"), ("degree", "($self)"), ("is_zero", "($self)"),
    ("eval", "($self, x)"), ("gcd", "($self, other)"), ("div_rem", "($self, other)"),
    ("derivative", "($self)"), ("integral", "($self)"), ("primitive_part", "($self)"),
    ("factor", "($self)"), ("square_free_factorization", "($self)"), ("is_square_free", "($self)"),
])
def test_method_signatures(name, signature):
    method = getattr(Polynomial, name)
    assert method.__text_signature__ == signature
    assert str(inspect.signature(getattr(P([1]), name))) == signature.replace("$self, ", "").replace("$self", "")


@pytest.mark.parametrize("name, first_line", [
    ("gcd", "Return the greatest common divisor with `other`."),
    ("derivative", "Return the formal derivative."),
    ("integral", "Return the formal integral with constant term zero."),
    ("primitive_part", "Return the primitive part (content stripped) for integer polynomials."),
    ("factor", "Return the list of irreducible factors with multiplicities."),
    ("square_free_factorization", "Return the square-free factorization as a list of `(factor, multiplicity)`."),
    ("is_square_free", "Return `True` if the polynomial has no repeated factors."),
    ("len", "Return the number of stored coefficients."),
    ("degree", "Return the degree, or `None` for the zero polynomial."),
    ("is_zero", "Return `True` if this is the zero polynomial."),
])
def test_method_docstrings(name, first_line):
    assert getattr(Polynomial, name).__doc__.splitlines()[0] == first_line


def test_class_docstring():
    assert Polynomial.__text_signature__ == "(coeffs, domain=None)"
    assert Polynomial.__doc__.startswith("A dense univariate polynomial.")
