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


def test_tensor_class():
    t = zelk.Tensor("T", [("a", "Upper"), ("b", "DOWN")])
    assert t.slots() == [("a", "upper"), ("b", "lower")]
    assert (t.name, t.rank, t.symmetry) == ("T", 2, "none")
    assert repr(t) == 'Tensor("T", rank=2, symmetry="none")'
    assert t.to_string_atom() == "T(a, b)"
    e = zelk.Tensor("E", [], "")
    assert (e.rank, e.symmetry, e.to_string_atom()) == (0, "none", "E()")
    assert zelk.Tensor("W", [], "Skew").symmetry == "antisymmetric"
    assert zelk.Tensor("W", [], "sym").symmetry == "symmetric"
    assert zelk.Tensor("D", [("a", "upper"), ("a", "lower"), ("b", "upper")]).dummy_labels() == ["a"]
    assert zelk.Tensor("X", [("x+1", "up")]).to_string_atom() == "X(x+1)"


@pytest.mark.parametrize(
    "args, message",
    [
        (("T", [("a", "up", "x")]), "each slot must be a (label, position) pair"),
        (("T", [("a", 1)]), "each slot must be a (label, position) pair"),
        (("T", 5), "slots must be a list of (label, position) pairs"),
        (("T", [("a", "sideways")]), "position must be 'upper' or 'lower', got \"sideways\""),
        (("T", [], "Diagonal"), "symmetry must be 'none', 'symmetric', or 'antisymmetric', got \"Diagonal\""),
    ],
)
def test_tensor_constructor_errors(args, message):
    with pytest.raises(ValueError) as e:
        zelk.Tensor(*args)
    assert str(e.value) == message


def test_tensor_constructor_argument_types():
    with pytest.raises(TypeError):
        zelk.Tensor(1, [])
    with pytest.raises(TypeError):
        zelk.Tensor("T", [], symmetry=2)


def test_contract_tensors():
    T = zelk.Tensor
    kind, out = zelk.contract_tensors(T("T", [("a", "upper"), ("b", "upper")]), T("S", [("a", "lower"), ("c", "lower")]))
    assert kind == "product" and len(out) == 1
    assert (out[0].name, out[0].symmetry, out[0].slots()) == ("T_contract_S", "none", [("b", "upper"), ("c", "lower")])
    kind, out = zelk.contract_tensors(T("T", [("a", "upper")], "sym"), T("S", [("a", "upper")]))
    assert kind == "product" and [(x.name, x.symmetry) for x in out] == [("T", "symmetric"), ("S", "none")]
    assert zelk.contract_tensors(T("T", [("a", "upper"), ("b", "lower")]), T("S", [("a", "lower"), ("b", "upper")])) == (
        "scalar",
        "(T(a, b))*(S(a, b))",
    )
    with pytest.raises(TypeError):
        zelk.contract_tensors("T", "S")


@pytest.mark.parametrize(
    "slots, symmetry, sign",
    [
        ([("a", "upper"), ("b", "upper")], "antisymmetric", -1),
        ([("a", "upper"), ("b", "upper"), ("c", "upper")], "antisymmetric", -1),
        ([("a", "up"), ("b", "up"), ("c", "up"), ("d", "up")], "antisymmetric", 1),
        ([("a", "upper"), ("b", "upper")], "symmetric", 1),
        ([("a", "lower"), ("a", "upper")], "antisymmetric", -1),
        ([("a", "upper"), ("a", "lower")], "antisymmetric", 1),
    ],
)
def test_tensor_symmetrise_sign(slots, symmetry, sign):
    assert zelk.tensor_symmetrise_sign(zelk.Tensor("W", slots, symmetry)) == sign


def test_tensor_symmetrise_sign_of_many_slots():
    # The parity of the sorting permutation: labels reversed in creation order
    # are n(n-1)/2 inversions. 10^5 slots took 14 s when it was counted pairwise.
    for n in (5, 6, 100_000):
        slots = [(f"i{k}", "up") for k in range(n)]
        expected = -1 if (n * (n - 1) // 2) % 2 else 1
        assert zelk.tensor_symmetrise_sign(zelk.Tensor("W", slots, "antisymmetric")) == expected
    # A repeated label counts from its first slot.
    slots = [("a", "up"), ("b", "up"), ("a", "down"), ("c", "up")]
    assert zelk.tensor_symmetrise_sign(zelk.Tensor("W", slots, "antisymmetric")) == 1


def test_random_terms_have_one_text():
    """Terms of 2 to 8 factors under random factor orders, dummy renamings and
    bracketings give one canonical text each."""
    import random

    rng = random.Random(7)
    specs = {"A": "none", "B": "none", "S": "symmetric", "W": "antisymmetric"}
    for _ in range(200):
        shape = [(rng.choice("ABSW"), rng.randint(1, 3)) for _ in range(rng.randint(2, 8))]
        total = sum(r for _, r in shape)
        slots = list(range(total))
        rng.shuffle(slots)
        label, pairs, free, i = [None] * total, 0, 0, 0
        while i < total:
            if i + 1 < total and rng.random() < 0.75:
                label[slots[i]] = label[slots[i + 1]] = ("d", pairs)
                pairs, i = pairs + 1, i + 2
            else:
                label[slots[i]] = ("f", free)
                free, i = free + 1, i + 1
        texts = set()
        for _ in range(10):
            names = rng.sample(range(100), pairs)
            args = [f"x{names[n]}" if kind == "d" else f"f{n}" for kind, n in label]
            factors, k = [], 0
            for head, rank in shape:
                factors.append(f"{head}({', '.join(args[k:k + rank])})")
                k += rank
            rng.shuffle(factors)
            cut = rng.randint(1, len(factors))
            text = "(" + "*".join(factors[:cut]) + ")" + "".join("*" + f for f in factors[cut:])
            texts.add(canonicalize_tensors(text, specs))
        assert len(texts) == 1, texts
