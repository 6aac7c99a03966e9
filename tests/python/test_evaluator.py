"""ExpressionEvaluator: compiled numeric evaluation from Python."""
import math
import random

import pytest

from zelk import ExpressionEvaluator


@pytest.mark.parametrize(
    "text, names, values, want",
    [
        ("x^2 + y", ["x", "y"], [3.0, 1.0], [10.0]),
        ("x^2 + y", ["x", "y"], [2.0, 0.0], [4.0]),
        # Values bind by name, in the order the names are given.
        ("x^2 + y", ["y", "x"], [3.0, 1.0], [4.0]),
        ("a - B", ["a", "B"], [1.0, 10.0], [-9.0]),
        ("x + 1", ["x", "y"], [1.0, 2.0], [2.0]),
        ("3", [], [], [3.0]),
        ("LN(2)", [], [], [math.log(2)]),
        ("1/x", ["x"], [0.0], [math.inf]),
        # Integers and objects with __index__ / __float__ are accepted.
        ("x*y", ["x", "y"], [2, True], [2.0]),
        # The whole 64-bit exponent: not the low 32 bits.
        ("x^2147483648", ["x"], [2.0], [math.inf]),
        ("x^(2^63)", ["x"], [-1.0], [1.0]),
    ],
)
def test_evaluate(text, names, values, want):
    assert ExpressionEvaluator(text, names).evaluate(values) == want


def test_surface():
    ev = ExpressionEvaluator("x^2 + y", ["x", "y"])
    assert repr(ev) == 'ExpressionEvaluator(params=["x", "y"])'
    assert repr(ExpressionEvaluator("1", ['a"b'])) == 'ExpressionEvaluator(params=["a\\"b"])'
    assert ev.n_params == 2 and ExpressionEvaluator("3", []).n_params == 0
    assert ev.evaluate(values=(3.0, 1.0)) == [10.0]
    # Same inputs, bit-identical results.
    ev = ExpressionEvaluator("sin(x)*exp(y) + x^(1/3)", ["x", "y"])
    assert ev.evaluate([0.7, 0.3]) == ev.evaluate([0.7, 0.3])
    assert ExpressionEvaluator.__text_signature__ == "(input, param_names)"
    assert ExpressionEvaluator.evaluate.__text_signature__ == "($self, values)"
    assert ExpressionEvaluator.__doc__.startswith(
        "A compiled expression evaluator for fast numeric evaluation.\n\nCompile once, evaluate many times:"
    )
    assert "parameter names passed to the constructor. Returns a list of result\nfloats." in (
        ExpressionEvaluator.evaluate.__doc__
    )
    with pytest.raises(AttributeError):
        ev.n_params = 3


@pytest.mark.parametrize(
    "text, names, message",
    [
        ("x +", ["x"], "parse error: unexpected token"),
        ("ln(x)", ["x"], "compile error: function 'ln' not found"),
        ("sin(x, y)", ["x", "y"], "compile error: function 'sin' not found"),
        ("x + z", ["x"], "compile error: undefined variable 'z'"),
        ("x", ["x", "y", "x"], "compile error: duplicate parameter name 'x'"),
    ],
)
def test_construction_errors(text, names, message):
    with pytest.raises(ValueError) as e:
        ExpressionEvaluator(text, names)
    assert str(e.value) == message


@pytest.mark.parametrize(
    "text, values, message",
    [
        ("x + 1", [1.0], "expected 2 values, got 1"),
        ("sqrt(x) + y", [-1.0, 0.0], "evaluation error: unsupported operation: sqrt of negative number"),
        ("log(x) + y", [0.0, 0.0], "evaluation error: unsupported operation: log of non-positive number"),
    ],
)
def test_evaluation_errors(text, values, message):
    with pytest.raises(ValueError) as e:
        ExpressionEvaluator(text, ["x", "y"]).evaluate(values)
    assert str(e.value) == message


def test_argument_types():
    ev = ExpressionEvaluator("x", ["x"])
    for call, name in [(lambda: ev.evaluate("12"), "values"), (lambda: ExpressionEvaluator("x", "x"), "param_names")]:
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == "expected a list, got str"
        assert e.value.__notes__ == [f"while processing '{name}'"]
    for call in [lambda: ev.evaluate(["a"]), lambda: ev.evaluate(3), lambda: ExpressionEvaluator("x", [1])]:
        with pytest.raises(TypeError):
            call()
    with pytest.raises(TypeError):
        ExpressionEvaluator(5, ["x"])


# Random expressions against Python's math. Every call's argument is kept
# in its domain by the text itself (abs, + 1, sin inside exp).
_UNARY = {
    "sin({})": math.sin,
    "cos({})": math.cos,
    "tan(sin({}))": lambda v: math.tan(math.sin(v)),
    "exp(sin({}))": lambda v: math.exp(math.sin(v)),
    "abs({})": abs,
    "sqrt(abs({}))": lambda v: math.sqrt(abs(v)),
    "log(abs({}) + 1)": lambda v: math.log(abs(v) + 1.0),
}


def _random_expr(rng, depth):
    """(text, the same function in Python)."""
    if depth == 0 or rng.random() < 0.2:
        if rng.random() < 0.6:
            name = rng.choice("xyz")
            return name, lambda env: env[name]
        c = rng.randint(1, 9)
        return str(c), lambda env: float(c)
    kind = rng.choice(["+", "-", "*", "/", "^", "f"])
    a_text, a = _random_expr(rng, depth - 1)
    if kind == "f":
        form = rng.choice(sorted(_UNARY))
        f = _UNARY[form]
        return form.format(a_text), lambda env: f(a(env))
    if kind == "^":
        n = rng.randint(-3, 3)
        return f"({a_text})^({n})" if n >= 0 else f"({a_text})^(0-{-n})", lambda env: a(env) ** n
    b_text, b = _random_expr(rng, depth - 1)
    if kind == "+":
        return f"({a_text}) + ({b_text})", lambda env: a(env) + b(env)
    if kind == "-":
        return f"({a_text}) - ({b_text})", lambda env: a(env) - b(env)
    if kind == "*":
        return f"({a_text}) * ({b_text})", lambda env: a(env) * b(env)
    return f"({a_text}) / (abs({b_text}) + 1)", lambda env: a(env) / (abs(b(env)) + 1.0)


def test_random_expressions_agree_with_math():
    rng = random.Random(20261212)
    checked = 0
    for _ in range(300):
        text, fn = _random_expr(rng, 5)
        ev = ExpressionEvaluator(text, ["x", "y", "z"])
        for _ in range(3):
            env = {n: rng.uniform(-2.0, 2.0) for n in "xyz"}
            try:
                want = fn(env)
            except (OverflowError, ZeroDivisionError, ValueError):
                continue
            got = ev.evaluate([env["x"], env["y"], env["z"]])[0]
            if math.isfinite(want) and abs(want) < 1e12:
                assert got == pytest.approx(want, rel=1e-12, abs=1e-12), text
                checked += 1
    assert checked > 500


def test_deep_expressions_on_a_small_stack():
    # A raw chain a + b + ... nests one level per term: no stage may recurse.
    import threading

    results = []

    def run():
        chain = ExpressionEvaluator("x" + " + sin(x)*2" * 50_000, ["x"])
        nested = ExpressionEvaluator("sin(" * 999 + "x" + ")" * 999, ["x"])
        results.append((chain.evaluate([0.5])[0], nested.evaluate([0.5])[0]))

    old = threading.stack_size(512 * 1024)
    try:
        t = threading.Thread(target=run)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    want = 0.5
    for _ in range(999):
        want = math.sin(want)
    assert results and results[0][0] == pytest.approx(0.5 + 100_000 * math.sin(0.5), rel=1e-9)
    assert results[0][1] == want
