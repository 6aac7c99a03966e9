"""Expression.integrate and Expression.integrate_heuristic: results, the
argument rules, the trace switch (in child interpreters) and the deepest
inputs on a small stack."""
import os
import subprocess
import sys

import pytest

import zelk
from test_deep_expressions import DEEP, answers

E = zelk.Expression
MIN_I64 = "-9223372036854775808"


@pytest.mark.parametrize(
    "text, var, expected",
    [
        ("x^2 + 2*x + 1", "x", "(1 + x)^3/3"),
        ("3*sin(x) + cos(2*x)", "x", "-3*cos(x) + sin(2*x)/2"),
        ("exp(3*x + 1)", "x", "exp(1 + 3*x)/3"),
        ("1/(2*x + 3)", "x", "log(3 + 2*x)/2"),
        ("y", "x", "x*y"),  # a name absent from the receiver is a valid variable
        ("x*exp(x)", "x", "(x - 1)*exp(x)"),
        ("exp(x^2)", "x", "sqrt(pi)*erfi(x)/2"),  # the special-function stage
        ("exp(x^3)", "x", "Integral(exp(x^3), x)"),
        ("sin(x, y)", "x", "Integral(sin(x, y), x)"),  # not sin: two arguments
        ("log(x, y)", "x", "Integral(log(x, y), x)"),
        ("x + f(x)", "x", "x^2/2 + Integral(f(x), x)"),
        ("(x + 1)*(x + y)", "x", "x^3/3 + x^2/2 + x^2*y/2 + x*y"),
        # free of x, whatever the node: a constant times x
        ("exp(y)", "x", "x*exp(y)"),
        ("log(y)^2 + x", "x", "x*log(y)^2 + x^2/2"),
        ("f(y)", "x", "x*f(y)"),
        ("exp(y)*x", "x", "exp(y)*x^2/2"),
        ("sin(y)*x*exp(x)", "x", "sin(y)*(x - 1)*exp(x)"),
    ],
)
def test_integrate(text, var, expected):
    assert E(text).integrate(var) == E(expected)


def test_rules_flag_by_position_and_keyword():
    e = E("x^3 + sin(x)")
    assert e.integrate("x", True) == e.integrate("x", rules=True) == e.integrate("x")
    assert e.integrate("x", False) == e.integrate(var="x", rules=False)
    assert e == E("x^3 + sin(x)")  # the receiver is untouched


@pytest.mark.parametrize(
    "call, name",
    [
        (lambda e: e.integrate(1), "var"),
        (lambda e: e.integrate("x", 1), "rules"),
        (lambda e: e.integrate("x", rules=None), "rules"),
        (lambda e: e.integrate_heuristic(b"x"), "var"),
    ],
)
def test_argument_types(call, name):
    with pytest.raises(TypeError) as info:
        call(E("x"))
    assert f"while processing '{name}'" in getattr(info.value, "__notes__", [])


@pytest.mark.parametrize("call", [lambda e: e.integrate(), lambda e: e.integrate("x", True, 1),
                                  lambda e: e.integrate_heuristic("x", True), lambda e: e.integrate(v="x")])
def test_arity(call):
    with pytest.raises(TypeError):
        call(E("x"))


def test_docstrings():
    assert E.integrate.__text_signature__ == "($self, var, rules=True)"
    assert E.integrate.__doc__ == ("Integrate with respect to `var`.\n\n`rules` toggles the rule-table engine "
                                   "(default on); pass\n``rules=False`` to use the pre-0.27 chain for comparison.")
    assert E.integrate_heuristic.__text_signature__ == "($self, var)"
    assert E.integrate_heuristic.__doc__ == (
        "Integrate using heuristic techniques (integration by parts,\ntrigonometric substitution, Weierstrass, "
        "Euler).\n\nReturns the antiderivative if a heuristic succeeds, or the\nunevaluated ``Integral(expr, var)`` "
        "form otherwise.")


def test_heuristic_falls_back_to_the_normal_form_of_the_integral():
    assert str(E("x*exp(x^3)").integrate_heuristic("x")) == "Integral(x*(exp(x^3)), x)"
    assert E("(x + 1)*exp(x^3)").integrate_heuristic("x") == E("Integral((x + 1)*exp(x^3), x)")


# Coefficients and exponents at the ends of the 64-bit range give a result
# or an Integral, never a broken invariant.
@pytest.mark.parametrize("text", [
    f"x^{MIN_I64}", "x^9223372036854775807", f"{MIN_I64}*x", f"({MIN_I64}*x + 1)^-1",
    f"(2*x + 1)^{MIN_I64}", f"x^(1/{MIN_I64})", f"exp({MIN_I64}*x)", f"sin({MIN_I64}*x + {MIN_I64})",
    f"x^({MIN_I64}/3)", f"(x^2 + {MIN_I64}*x + 1)^-1", f"x^(9223372036854775807/2)",
])
def test_extreme_numbers(text):
    for rules in (True, False):
        r = E(text).integrate("x", rules)
        assert isinstance(r, E)


TRACE_CHILD = r'''
import os, sys, threading, zelk
zelk.Expression("x*exp(x)").integrate("x")
if len(sys.argv) > 1:
    # The switch was read: a change now does not reach this thread.
    os.environ["ZELK_INTEGRATE_TRACE"] = sys.argv[1]
    zelk.Expression("x*exp(x)").integrate("x")
    sys.stderr.write("--- new thread\n")
    t = threading.Thread(target=lambda: zelk.Expression("x*exp(x)").integrate("x"))
    t.start()
    t.join()
'''


def traced_child_stderr(child, value, *argv):
    """The stderr of `child` run in a fresh interpreter with ZELK_INTEGRATE_TRACE=value (None: unset)."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    env.pop("ZELK_INTEGRATE_TRACE", None)
    if value is not None:
        env["ZELK_INTEGRATE_TRACE"] = value
    proc = subprocess.run([sys.executable, "-c", child, *argv], capture_output=True, text=True, env=env,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr[-2000:]
    return proc.stderr


def trace(value, *argv):
    return traced_child_stderr(TRACE_CHILD, value, *argv)


@pytest.mark.parametrize("value, on", [(None, False), ("0", False), ("1", True), ("yes", True), ("", True),
                                       ("00", True), ("0 ", True)])
def test_trace_switch(value, on):
    out = trace(value)
    if not on:
        assert out == ""
        return
    lines = out.splitlines()
    assert lines[:2] == ["[trace] enter  rational :: x*(exp(x))", "[trace] decline rational"]
    assert all(line.startswith(("[trace] enter  ", "[trace] decline ")) for line in lines)


def test_trace_switch_is_read_once_per_thread():
    before, after = trace(None, "1").split("--- new thread\n")
    assert before == ""
    assert after.startswith("[trace] enter  rational :: x*(exp(x))\n")
    before, after = trace("1", "0").split("--- new thread\n")
    assert before.startswith("[trace] enter  rational :: x*(exp(x))\n")
    assert after == ""


@pytest.mark.parametrize("name", DEEP)
def test_deepest_inputs_on_a_small_stack(name):
    bad = answers(DEEP[name], {"integrate": "e.integrate('x')", "no rules": "e.integrate('x', False)",
                               "heuristic": "e.integrate_heuristic('x')"})
    assert set(bad.values()) <= {"too deep"}
