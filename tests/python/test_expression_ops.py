"""Expression operators and the diff / substitute / simplify methods."""
import pytest

from zelk import Expression as E

# The smallest 64-bit integer, reached by folding.
MIN_I64 = "(-2)^63"


@pytest.mark.parametrize(
    "compute, expected",
    [
        (lambda: E("x") + E("1"), "1 + x"),
        (lambda: E("x") - E("x"), "x + (-1*x)"),
        (lambda: E("x") * E("x"), "x*x"),
        (lambda: E("2") * E("3"), "6"),
        (lambda: E("x") ** E("2"), "x^2"),
        (lambda: E("x^2") ** E("3"), "x^6"),
        (lambda: pow(E("x"), E("2")), "x^2"),
        (lambda: pow(E("x"), E("2"), None), "x^2"),
        (lambda: -E("x + 1"), "-1*(1 + x)"),
        (lambda: E("x") ** E("-1"), "x^-1"),
        # The templates keep each operand whole.
        (lambda: E("a + b") * E("c - d"), "(a + b)*(c + (-1*d))"),
        (lambda: E("a") - E("b + c"), "a + (-1*(b + c))"),
        (lambda: E("x") ** E("y^z"), "x^(y^z)"),
        (lambda: E("2") ** E("-1"), "2^-1"),
    ],
)
def test_operator_results(compute, expected):
    assert str(compute()) == expected


def test_operators_leave_operands_untouched():
    a, b = E("x + 1"), E("y")
    c = a * b
    assert c is not a and c is not b
    assert (str(a), str(b)) == ("1 + x", "y")
    a += b  # falls back to the plain operator: a new object
    assert str(a) == "1 + x + y" and str(c) == "y*(1 + x)"


@pytest.mark.parametrize(
    "compute",
    [
        lambda: E("x") + 1,
        lambda: 1 + E("x"),
        lambda: E("x") + "y",
        lambda: "y" * E("x"),
        lambda: E("x") - 1.5,
        lambda: E("x") ** 2,
        lambda: 2 ** E("x"),
        lambda: E("x") / E("y"),
        # A modulus is refused, never silently dropped.
        lambda: pow(E("x"), E("2"), E("5")),
        lambda: pow(E("x"), E("2"), 5),
    ],
)
def test_operators_refuse_foreign_operands(compute):
    with pytest.raises(TypeError):
        compute()


def test_smallest_integer_round_trips():
    m = E(MIN_I64)
    assert str(m) == "-9223372036854775808"
    assert str(m + E("x")) == "-9223372036854775808 + x"
    assert str(-m) == "-9223372036854775808*-1"  # 2^63 does not fold
    assert str(m.simplify()) == str(m)
    assert str(E("x").substitute("x", m)) == str(m)


def test_derivative_exponent_below_smallest_integer():
    # n - 1 does not fit: the exponent stays the exact sum n + (-1).
    e = E(f"x^({MIN_I64})")
    assert str(e.diff("x")) == "-9223372036854775808*(x^(-9223372036854775808 + -1))"


@pytest.mark.parametrize(
    "text, var, expected",
    [
        ("x^3", "x", "3*(x^2)"),
        ("y", "x", "0"),
        ("x", "y", "0"),
        ("sin(x^2)", "x", "2*x*(cos(x^2))"),
        ("f(2*x)", "x", "Derivative(f(2*x), x)"),
        ("x*y*z", "x", "y*z"),
        ("exp(x) + log(x)", "x", "(exp(x)) + (x^-1)"),
        # var is a plain name, never parsed
        ("x", "not a name", "0"),
    ],
)
def test_diff(text, var, expected):
    e = E(text)
    assert str(e.diff(var)) == expected
    assert str(e.diff(var=var)) == expected
    assert str(e) == str(E(text))


@pytest.mark.parametrize(
    "text, var, replacement, expected",
    [
        ("x*y", "x", "y + 1", "y*(1 + y)"),
        ("f(x)", "f", "2", "f(x)"),
        ("x^2 + x", "x", "y + 1", "1 + y + ((1 + y)^2)"),
        ("x + y", "z", "5", "x + y"),
        # the replacement is not searched again
        ("x", "x", "x + 1", "1 + x"),
        ("sin(x)*x", "x", "0", "0"),
    ],
)
def test_substitute(text, var, replacement, expected):
    got = E(text).substitute(var, E(replacement))
    assert str(got) == expected
    assert str(E(text).substitute(replacement=E(replacement), var=var)) == expected


@pytest.mark.parametrize(
    "text, expected",
    [
        ("x + x", "2*x"),
        ("sin(y) + sin(y)", "2*(sin(y))"),
        ("x + y", "x + y"),
        ("x*y + x*y", "2*x*y"),
        # the text is read back left-nested: (x + x) + x
        ("x + x + x", "x + (2*x)"),
        ("a + a + b", "b + (2*a)"),
        # only two equal terms that are a whole sum merge: no like-term collection
        ("c + a*b + a*b", "c + (a*b) + (a*b)"),
        ("2*a*b + 3*a*b", "(2*a*b) + (3*a*b)"),
        ("x - x", "x + (-1*x)"),
        ("x*x", "x*x"),
    ],
)
def test_simplify(text, expected):
    assert str(E(text).simplify()) == expected


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda e: e.diff(1), "var"),
        (lambda e: e.diff(b"x"), "var"),
        (lambda e: e.substitute(1, E("y")), "var"),
        (lambda e: e.substitute("x", "y"), "replacement"),
        (lambda e: e.substitute("x", 2), "replacement"),
    ],
)
def test_method_argument_types(call, name):
    with pytest.raises(TypeError) as info:
        call(E("x"))
    assert f"while processing '{name}'" in getattr(info.value, "__notes__", [])


@pytest.mark.parametrize(
    "call",
    [
        lambda e: e.diff(),
        lambda e: e.diff("x", "y"),
        lambda e: e.diff(x="x"),
        lambda e: e.substitute("x"),
        lambda e: e.simplify(1),
    ],
)
def test_method_arity(call):
    with pytest.raises(TypeError):
        call(E("x"))


def test_docstrings():
    assert E.diff.__text_signature__ == "($self, var)"
    assert E.diff.__doc__ == "Differentiate with respect to `var`."
    assert E.substitute.__text_signature__ == "($self, var, replacement)"
    assert E.substitute.__doc__ == "Substitute every occurrence of `var` with `replacement`."
    assert E.simplify.__text_signature__ == "($self)"
    assert E.simplify.__doc__ == "Simplify using the default rule set."


def test_diff_agrees_with_sympy():
    sympy = pytest.importorskip("sympy")
    x = sympy.Symbol("x")
    cases = ["x^x", "tan(x)*sec(x)", "atan(x^2) + asinh(x)", "erf(x)*Ei(x)", "2^x*log(x)"]
    for text in cases:
        ours = str(E(text).diff("x")).replace("^", "**")
        theirs = sympy.diff(sympy.sympify(text.replace("^", "**")), x)
        ours_s = sympy.sympify(ours, locals={"Ei": sympy.Ei, "pi": sympy.pi})
        assert sympy.simplify(ours_s - theirs) == 0, text


# The operators copy their operands' atoms instead of printing them into a
# template and parsing the text; both routes must agree on every result and
# every error. Expression(text) is the text route itself.
TEXT_ROUTE = [
    (lambda a, b: a + b, "({}) + ({})"),
    (lambda a, b: a - b, "({}) + (-1)*({})"),
    (lambda a, b: a * b, "({})*({})"),
    (lambda a, b: a ** b, "({})^({})"),
    (lambda a, b: -a, "(-1)*({})"),
]
MAX_I64 = "9223372036854775807"
OPERAND_TEXTS = [
    "x", "0", "1", "-1", "2", "x + 1", "x - x", "x*y*z", "x^-1", "(x^(-1))^(-1)", "2^-1", "x^y^z",
    "sin(x)*cos(x)^2", "f()", "f(x, y, 2)", "Derivative(f(x), x)", MIN_I64, f"x^{MIN_I64}",
    f"{MAX_I64} + {MAX_I64} + x", f"{MAX_I64}*{MAX_I64}*x", f"-5 + {MAX_I64} + {MAX_I64} + y",
    f"{MIN_I64} + -1 + x", f"x*{MIN_I64}*-1", "a + b + c + d", "(a + b)*(c + d)",
    "+".join(f"x{i}" for i in range(300)), "*".join(f"sin(x{i})" for i in range(300)),
    "sin(" * 300 + "x" + ")" * 300, "^".join(["x"] * 300), "(" * 400 + "x" + ")^2" * 400,
]


def operands():
    found = [E(t) for t in OPERAND_TEXTS]
    # Printed forms that do not read back: names that are no identifiers.
    found += [E("f(x)").diff(v) for v in ["a b", "", "1x", "x\0", "é"]]
    return found


def outcome(compute):
    try:
        r = compute()
    except Exception as exc:  # noqa: BLE001 - the error itself is compared
        return type(exc).__name__, str(exc)
    return "ok", str(r), hash(r)


@pytest.mark.parametrize("op, template", TEXT_ROUTE, ids=["add", "sub", "mul", "pow", "neg"])
def test_operators_agree_with_the_text_route(op, template):
    xs = operands()
    for a in xs:
        for b in xs if "{}" in template.replace("{}", "", 1) else [None]:
            text = template.format(a, b) if b is not None else template.format(a)
            assert outcome(lambda: op(a, b)) == outcome(lambda: E(text)), text[:200]


def test_deep_operands_fail_as_their_text_does():
    # Results one level beyond the depth limit: the text route's parse error.
    deep = E("sin(" * 999 + "x" + ")" * 999)
    for op, template in TEXT_ROUTE:
        got = outcome(lambda: op(deep, deep))
        assert got == outcome(lambda: E(template.format(deep, deep)))
        assert got[0] == "ValueError" and got[1] == "parse error: expression nested too deeply"


# The robustness receivers, and the deepest ones, in child interpreters (as
# the robustness suite runs them): both routes on each receiver with itself.
AGREE = r'''
def agree(r):
    routes = [(lambda a: a + a, "({0}) + ({0})"), (lambda a: a - a, "({0}) + (-1)*({0})"),
              (lambda a: a * a, "({0})*({0})"), (lambda a: a ** a, "({0})^({0})"),
              (lambda a: -a, "(-1)*({0})")]
    def outcome(f):
        try:
            v = f()
        except Exception as exc:
            return type(exc).__name__, str(exc)
        return "ok", str(v)
    for op, template in routes:
        got, want = outcome(lambda: op(r)), outcome(lambda: Expression(template.format(r)))
        if got != want:
            raise AssertionError(f"{template}: {got[:2]} != {want[:2]}")
    return True
'''


def test_edge_receivers_agree_with_the_text_route():
    rb = pytest.importorskip("test_robustness")
    deepest = [f"Expression({rb.DEEP_F.format(n=990)})", "Expression('^'.join(['x'] * 990))",
               "Expression('sin(' * 200 + 'x' + ')' * 200)", "Expression('x^' * 990 + '2')",
               "Expression('(' * 990 + 'x' + ')^2' * 990)"]
    rb.check_table([(f"agree({r})", "ok") for r in rb.RECEIVERS + deepest], timeout=600, setup=AGREE)
