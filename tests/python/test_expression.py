import gc
import inspect
import os
import resource
import subprocess
import sys

import pytest

from zelk import Expression

E = Expression


def test_construction_printing_and_repr():
    e = E("x^2 + 2*x + 1")
    assert str(e) == "1 + (2*x) + (x^2)"
    assert repr(e) == "Expression(1 + (2*x) + (x^2))"
    assert repr(E("x + 1")) == "Expression(1 + x)"


@pytest.mark.parametrize("a, b, equal", [
    ("x + y", "y + x", True),
    ("x + x", "2*x", False),          # the normal form does not collect like terms
    ("(x^(-1))^(-1)", "x", True),     # equal after normalising once more
    ("2*3", "6", True),
])
def test_equality_is_by_normal_form(a, b, equal):
    assert (E(a) == E(b)) is equal
    assert (E(a) != E(b)) is (not equal)
    if equal:
        assert hash(E(a)) == hash(E(b))


def test_double_inverse_prints_as_given_power_but_equals_x():
    e = E("(x^(-1))^(-1)")
    assert str(e) == "x^1"
    assert e == E("x") and hash(e) == hash(E("x"))


@pytest.mark.parametrize("other", ["x", 1, None, 1.0])
def test_foreign_operands_never_equal(other):
    assert (E("x") == other) is False
    assert (E("x") != other) is True


@pytest.mark.parametrize("op", ["__lt__", "__le__", "__gt__", "__ge__"])
def test_order_comparisons_raise(op):
    import operator
    with pytest.raises(TypeError):
        getattr(operator, op.strip("_"))(E("x"), E("y"))


def test_hash_is_siphash13_of_printed_form_and_stable_across_processes():
    # SipHash-1-3 with zero keys of b"x\xff", as the interpreter itself computes
    # it for bytes with PYTHONHASHSEED=0.
    assert hash(E("x")) == 8312289520117458465
    code = "import zelk; print(hash(zelk.Expression('x^2 + 2*x + 1')))"
    runs = {subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           check=True).stdout for _ in range(2)}
    assert runs == {f"{hash(E('x^2 + 2*x + 1'))}\n"}


@pytest.mark.parametrize("text, message", [
    ("", "unexpected token"),
    ("(x", "unexpected token"),
    ("1.5", "lex error"),
    ("9223372036854775808", "lex error"),
])
def test_parse_errors_are_value_errors(text, message):
    with pytest.raises(ValueError, match="^parse error: ") as info:
        E(text)
    assert message in str(info.value)


def test_input_must_be_str():
    with pytest.raises(TypeError) as info:
        E(5)
    assert "while processing 'input'" in getattr(info.value, "__notes__", [])
    with pytest.raises(TypeError):
        E()
    with pytest.raises(TypeError):
        E("x", "y")
    assert str(E(input="x")) == "x"


def test_clone_is_a_new_equal_object():
    e = E("sin(x)*2 + y")
    c = e.clone()
    assert c is not e and c == e and hash(c) == hash(e) and str(c) == str(e)


def test_most_negative_number_round_trips():
    e = E("-9223372036854775808")
    assert str(e) == "-9223372036854775808"
    assert e.clone() == e


def test_signatures():
    assert str(inspect.signature(Expression)) == "(input)"
    assert Expression.clone.__text_signature__ == "($self)"
    assert Expression.__text_signature__ == "(input)"
    assert Expression.__doc__.startswith("A symbolic expression.\n\nConstruct from a string:\n\n```python\n")


@pytest.mark.skipif(bool(os.environ.get("ZELK_ASAN")), reason="the sanitizer's quarantine grows memory")
def test_repeated_hash_and_equality_do_not_grow_memory():
    e = E("(x^(-1))^(-1) + " + " + ".join(f"f{i}(x)^(-1)" for i in range(200)))
    f = e.clone()
    for _ in range(2000):
        hash(e)
        e == f
    gc.collect()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for _ in range(50000):
        hash(e)
        e == f
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assert after - before < 2048  # KiB: constant, not growing per call


def run_on_big_stack(fn):
    # Sanitizer frames are several times larger than release ones; give the
    # deepest allowed nesting the room a release build has on a default stack.
    if not os.environ.get("ZELK_ASAN"):
        return fn()
    import threading
    outcome = []
    previous = threading.stack_size(256 * 1024 * 1024)
    try:
        t = threading.Thread(target=lambda: outcome.append(_capture(fn)))
        t.start()
        t.join()
    finally:
        threading.stack_size(previous)
    kind, value = outcome[0]
    if kind == "raise":
        raise value
    return value


def _capture(fn):
    try:
        return ("ok", fn())
    except Exception as exc:  # handed back to the calling thread
        return ("raise", exc)


@pytest.mark.parametrize("text", [
    "(" * 1_000_000 + "x" + ")" * 1_000_000,
    "^".join(["x"] * 1_000_000),
])
def test_deep_nesting_is_an_error_not_a_crash(text):
    with pytest.raises(ValueError, match="nested too deeply"):
        run_on_big_stack(lambda: E(text))


def test_growing_operations_stay_within_their_budget():
    # The derivative of x*x*...*x built one product of n - 1 factors per
    # factor: 200 MB for 10^4 factors, and 10^5 exhausted memory.
    d = Expression("*".join(["x"] * 100000)).diff("x")
    assert str(d) == "100000*" + "*".join(["x"] * 99999)
    assert str(Expression("x*y*x*sin(x)").diff("x")) == "(2*x*y*(sin(x))) + (x*x*y*(cos(x)))"
    # Results that really are quadratic in a 50 KB input are refused, naming the budget.
    e = Expression("*".join(f"(x+{i})" for i in range(1, 5001)))
    for build in [
        lambda: e.diff("x"),
        lambda: e.substitute("x", Expression("+".join(f"y{i}" for i in range(5000)))),
    ]:
        with pytest.raises(MemoryError, match=r"^expression too large: .* budget of 2\^24 nodes"):
            build()
    assert str(e.substitute("x", Expression("0"))).endswith("*4999*5000*2432902008176640000")  # still usable
