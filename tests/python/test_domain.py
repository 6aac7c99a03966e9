import re

import pytest

import zelk
from zelk import FiniteField, IntegerDomain, RationalDomain


@pytest.mark.parametrize("p", [2, 3, 7, 2**61 - 1, 2**63 - 25])
def test_finite_field_accepts_primes(p):
    f = FiniteField(p)
    assert f.modulus == str(p)
    assert repr(f) == str(f) == f"FiniteField({p})"
    assert FiniteField(modulus=p).modulus == str(p)


@pytest.mark.parametrize("p", [1, 0, -7, 4, 2**62, 2**63 - 1, 3 * 1000003])
def test_finite_field_rejects_non_primes(p):
    with pytest.raises(ValueError) as info:
        FiniteField(p)
    assert str(info.value) == f"finite-field modulus must be a prime ≥ 2, got {p}"


class Index:
    def __index__(self):
        return 11


def test_finite_field_converts_like_a_c_long():
    assert FiniteField(Index()).modulus == "11"
    with pytest.raises(ValueError, match="got 1$"):
        FiniteField(True)


@pytest.mark.parametrize("value, error", [
    (2**63, OverflowError), (-(2**63) - 1, OverflowError), (5.0, TypeError), ("5", TypeError), (None, TypeError),
])
def test_finite_field_conversion_errors_name_the_argument(value, error):
    with pytest.raises(error) as info:
        FiniteField(value)
    assert info.value.__notes__ == ["while processing 'modulus'"]


@pytest.mark.parametrize("call", [
    lambda: FiniteField(), lambda: FiniteField(5, 7), lambda: FiniteField(5, modulus=7),
    lambda: FiniteField(p=5), lambda: IntegerDomain(1), lambda: RationalDomain(x=1),
])
def test_constructor_arity_is_a_type_error(call):
    with pytest.raises(TypeError):
        call()


def test_integer_and_rational_domain():
    assert repr(IntegerDomain()) == str(IntegerDomain()) == "IntegerDomain()"
    assert repr(RationalDomain()) == "RationalDomain()"


def test_no_equality_hash_or_mutation():
    a, b = FiniteField(7), FiniteField(7)
    assert a != b and a == a
    assert IntegerDomain() != IntegerDomain()
    with pytest.raises(AttributeError):
        a.modulus = "11"


def test_docstrings_and_signatures():
    assert IntegerDomain.__text_signature__ == "()"
    assert RationalDomain.__text_signature__ == "()"
    assert FiniteField.__text_signature__ == "(modulus)"
    assert IntegerDomain.__doc__ == (
        "The integer domain ℤ.\n\n```python\nfrom zelk import IntegerDomain\nd = IntegerDomain()\n"
        "print(repr(d))  # IntegerDomain()\n```")
    assert RationalDomain.__doc__ == (
        "The rational number domain ℚ.\n\n```python\nfrom zelk import RationalDomain\n"
        "d = RationalDomain()\n```")
    assert FiniteField.__doc__ == (
        "A finite field GF(p) for a prime modulus `p`.\n\n```python\nfrom zelk import FiniteField\n"
        "gf5 = FiniteField(5)\nprint(repr(gf5))  # FiniteField(5)\n```")
    assert FiniteField.modulus.__doc__ == "Return the prime modulus as a decimal string."


# DomainKind::from_py is reached through the `domain` argument of the
# Polynomial and Matrix constructors.
def domain_users():
    users = []
    if hasattr(zelk, "Polynomial"):
        users.append(lambda domain: zelk.Polynomial([1, 2], domain))
    if hasattr(zelk, "Matrix"):
        users.append(lambda domain: zelk.Matrix([[1, 2]], domain))
    return users


needs_users = pytest.mark.skipif(not domain_users(), reason="no class takes a domain argument yet")
UNKNOWN = ("unknown domain string: {} (expected one of 'integer'/'int'/'Z', "
           "'rational'/'rat'/'Q', or a FiniteField)")


@needs_users
@pytest.mark.parametrize("domain", ["integer", "int", "Z", "rational", "rat", "Q", FiniteField(7)])
def test_domain_argument_accepts(domain):
    for build in domain_users():
        build(domain)


@needs_users
@pytest.mark.parametrize("text, quoted", [
    ("rationals", '"rationals"'), ("Integer", '"Integer"'), ("z", '"z"'), ("", '""'), (" int", '" int"'),
    ('a"b\\c', '"a\\"b\\\\c"'), ("x\ny\tz\r\0", '"x\\ny\\tz\\r\\0"'), ("\x1b[", '"\\u{1b}["'),
    ("é·α", '"é·α"'), ("a\u200bb", '"a\\u{200b}b"'),
])
def test_domain_argument_rejects_other_strings(text, quoted):
    for build in domain_users():
        with pytest.raises(ValueError) as info:
            build(text)
        assert str(info.value) == UNKNOWN.format(quoted)


@needs_users
@pytest.mark.parametrize("domain", [5, [], IntegerDomain(), RationalDomain(), 7.0, b"Z"])
def test_domain_argument_rejects_other_objects(domain):
    for build in domain_users():
        with pytest.raises(ValueError, match=re.escape(
                "domain must be a string ('integer'/'rational') or a FiniteField instance")):
            build(domain)


def test_finite_field_subclass_is_a_finite_field():
    class GF(FiniteField):
        pass

    assert GF(5).modulus == "5"
    if domain_users():
        for build in domain_users():
            build(GF(5))
