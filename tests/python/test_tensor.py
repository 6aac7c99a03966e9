import pytest

import zelk
from zelk import canonicalize_tensors, refresh_dummies, young_project

NONE = {"S": "none", "T": "none"}


@pytest.mark.parametrize("expr", ["S(b, c)*T(a, b)", "T(a, e)*S(e, c)", "T(a, b)*S(b, c)"])
def test_reorderings_and_renamings_give_one_text(expr):
    assert canonicalize_tensors(expr, NONE) == "(S(d0, c))*(T(a, d0))"


@pytest.mark.parametrize(
    "expr, specs, groups, want",
    [
        ("S(b, a)", {"S": "symmetric"}, None, "S(a, b)"),
        ("S(a, a)", {"S": "symmetric"}, None, "S(a, a)"),
        ("2*T(a, b)", NONE, None, "2*(T(a, b))"),
        ("A(a)*B(b)*C(c)", {"A": "none", "B": "none", "C": "none"}, None, None),
        ("T(d0, b)*S(b, c)", NONE, None, "(S(d1, c))*(T(d0, d1))"),
        ("(S(d1, c))*(T(d0, d1))", NONE, None, "(S(d1, c))*(T(d0, d1))"),
        ("T(a, b)*T(b, c)", NONE, {"b": 3}, None),
        ("A(a) + B(a) + C(a)", {"A": "none", "B": "none", "C": "none"}, None, "(A(a)) + (B(a)) + (C(a))"),
    ],
)
def test_canonical_forms(expr, specs, groups, want):
    got = canonicalize_tensors(expr, specs, groups)
    if want is not None:
        assert got == want
    # A canonical text is its own canonical form (group names aside).
    if not groups:
        assert canonicalize_tensors(got, specs, groups) == got
    if expr.startswith("A(a)"):
        assert all(f"{n}(" in got for n in "ABC")
    if groups:
        assert "d3_0" in got


@pytest.mark.parametrize(
    "expr, specs, message",
    [
        ("T(a, b) + T(b, a)", NONE, "canonicalisation error: InconsistentOpenIndices"),
        ("R(a, b)", {}, 'canonicalisation error: NotATensor(Symbol("R"))'),
        ("T(a, b)^2", NONE, "canonicalisation error: UnsupportedPower"),
        ("T(a, b)*S(b, b)", NONE, 'canonicalisation error: ContractedMoreThanOnce(Symbol("b"))'),
    ],
)
def test_canonicalisation_errors(expr, specs, message):
    with pytest.raises(ValueError) as e:
        canonicalize_tensors(expr, specs)
    assert str(e.value) == message


def test_parse_errors_and_argument_types():
    with pytest.raises(ValueError, match="^parse error: "):
        canonicalize_tensors("T(a,", NONE)
    with pytest.raises(TypeError):
        canonicalize_tensors("T(a)", ["T"])
    with pytest.raises(TypeError):
        young_project("T(a, b)", "2")


def test_young_project():
    assert young_project("T(a, b)", [2]) == "(T(a, b)) + (T(b, a))"
    assert young_project("T(a, b)", [1, 1]) == "(T(a, b)) + (-1*(T(b, a)))"
    assert young_project("T(a, b)", [2, 0]) == "0"
    assert young_project("T(a, b)", [3]) == "T(a, b)"  # does not fit
    assert young_project("T(a, b)", [2**64 - 1, 3]) == "T(a, b)"  # the sum wraps
    assert young_project("T(b, a)", []) == "T(b, a)"
    nine = "T(" + ", ".join(f"i{k}" for k in range(9)) + ")"
    with pytest.raises(ValueError, match="^young_project: the projector would have more than 100000 terms$"):
        young_project(nine, [9])


def test_refresh_dummies():
    assert refresh_dummies("T(a, b)*S(b, c)", {}) == "(T(a, d0))*(S(d0, c))"
    assert refresh_dummies("T(d0, b)*S(b, c)", {"T": "none"}) == "(T(d0, d1))*(S(d1, c))"


def test_docstrings():
    assert canonicalize_tensors.__doc__.endswith("`specs` is a dict mapping tensor name \u2192 symmetry spec string:\n"
                                                 '`"none"`, `"symmetric"`, `"antisymmetric"`.')
    assert young_project.__doc__.endswith("e.g. `[2, 1]` for \u25a1\u25a1/\u25a1.")
