"""No input may kill the interpreter.

Every registered callable gets a table of hostile arguments. Each call must
return or raise an ordinary Python exception: TypeError, ValueError (division
by zero included) or OverflowError; RuntimeError only with one of the fixed
fatal texts. The calls run in child interpreters, a batch per child, so a
segfault, abort or uncaught C++ exception fails the batch instead of pytest.
"""
import json
import os
import subprocess
import sys

import pytest
from ctrl_c import assert_stops_on_ctrl_c

import zelk

# The texts a RuntimeError may carry: the fatal assertions and the borrow checks.
FATAL_TEXTS = {
    "square root is imaginary", "denominator == 0", "symbol interner lock poisoned",
    "invalid chunk layout", "built-in rule pattern is valid", "expected single binding for 'x'",
    "Already mutably borrowed", "Already borrowed",
}

ASAN = bool(os.environ.get("ZELK_ASAN"))

# Runs the cases (Python expressions) one by one and reports each on its own
# line, so a crash still names the case that was running.
CHILD = r'''
import json, math, sys
import zelk
from zelk import *
FATAL = set(json.loads(sys.argv[1]))
inf, nan = math.inf, math.nan
sys.set_int_max_str_digits(0)  # results are checked with repr()
S = DualShape.first_order(2)
for i, src in enumerate(json.loads(sys.stdin.read())):
    print(json.dumps(["start", i]), flush=True)
    try:
        v = eval(src)
        # ints print in quadratic time: one of millions of digits
        # (divisor_sigma(12, 18090477)) would outlast the batch
        hex(v) if isinstance(v, int) else repr(v)
        out = ["ok", type(v).__name__]
    except (OverflowError, TypeError, ValueError) as exc:
        base = next(b for b in (OverflowError, TypeError, ValueError) if isinstance(exc, b))
        out = [base.__name__, type(exc).__name__ + ": " + str(exc)[:200]]
    except RuntimeError as exc:
        out = ["RuntimeError" if str(exc) in FATAL else "bad", "RuntimeError: " + str(exc)[:200]]
    except (SystemError, ZeroDivisionError, MemoryError) as exc:
        out = ["bad", type(exc).__name__ + ": " + str(exc)[:200]]
    except Exception as exc:
        out = ["other", type(exc).__name__ + ": " + str(exc)[:200]]
    except BaseException as exc:
        out = ["bad", type(exc).__name__ + ": " + str(exc)[:200]]
    print(json.dumps(["done", i] + out), flush=True)
'''

CRASH_MARKS = ("Fatal Python error", "AddressSanitizer", "runtime error:", "terminate called")


def run_batch(cases, timeout=120):
    """Runs `cases` in one child; returns {case: (outcome, detail)}."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    try:
        proc = subprocess.run([sys.executable, "-c", CHILD, json.dumps(sorted(FATAL_TEXTS))],
                              input=json.dumps(cases), capture_output=True, text=True,
                              env=env, timeout=timeout)
    except subprocess.TimeoutExpired as exc:
        started = [json.loads(line) for line in (exc.output or b"").decode().splitlines()]
        running = cases[started[-1][1]] if started else None
        pytest.fail(f"no answer within {timeout} s; running {running!r}")
    results, running = {}, None
    for line in proc.stdout.splitlines():
        rec = json.loads(line)
        if rec[0] == "start":
            running = cases[rec[1]]
        else:
            results[cases[rec[1]]] = (rec[2], rec[3])
            running = None
    crashed = proc.returncode != 0 or any(m in proc.stderr for m in CRASH_MARKS)
    assert not crashed, (f"child died (rc={proc.returncode}) while running {running!r}:\n"
                         f"{proc.stderr[-3000:]}")
    return results


# Expected outcome of a row: "ok", an exception name (subclasses count: a
# UnicodeEncodeError is a ValueError), "any" (returns, or raises TypeError,
# ValueError, OverflowError or a fatal RuntimeError), or "user" (also any other
# ordinary exception, such as one raised by the caller's own code).
ACCEPTS = {"any": {"ok", "OverflowError", "TypeError", "ValueError", "RuntimeError"}}
ACCEPTS["user"] = ACCEPTS["any"] | {"other"}


def check_table(table, timeout=120, setup=None):
    """`table`: (case, expected) pairs; `setup`: statements run first in the child."""
    cases = [case for case, _ in table]
    if setup:
        cases.insert(0, f"exec({setup!r}, globals())")
    results = run_batch(cases, timeout)
    wrong = []
    for case, expected in table:
        outcome, detail = results[case]
        if outcome not in ACCEPTS.get(expected, {expected}):
            wrong.append(f"{case}: expected {expected}, got {outcome} ({detail})")
    assert not wrong, "\n".join(wrong)


def rows(expected, cases):
    return [(c, expected) for c in cases]


# ---- hostile values ------------------------------------------------------------

BIG_INTS = ["0", "1", "-1", "2**63", "2**63 - 1", "-2**63", "-2**63 - 1", "2**64", "2**64 - 1",
            "-2**64", "10**400", "-10**400"]
HUGE_INTS = ["10**5000", "-10**5000", "2**20000 * 3"]
NON_INTS = ["None", "1.5", "inf", "nan", "-0.0", "''", "'-'", "'+'", "'_1'", "'1__2'", "' 5'",
            "'5 '", "'0x10'", "'\\x00'", "'1\\x002'", "'\\uff11\\uff12'", "'\\ud800'", "b'12'",
            "[]", "()", "{}", "True", "object()", "1j"]


# ---- number theory -------------------------------------------------------------

UNARY_NT = ["factorint", "isprime", "nextprime", "totient", "mobius", "divisor_count",
            "divisor_sigma", "liouville_lambda"]


def test_number_theory_unary_functions():
    table = []
    for f in UNARY_NT:
        table += rows("ok", [f"{f}({v})" for v in BIG_INTS])
        if f != "nextprime":  # a prime gap at 5000 digits takes minutes to cross
            table += rows("ok", [f"{f}({v})" for v in HUGE_INTS])
        table += rows("any", [f"{f}({v})" for v in NON_INTS])
        table += rows("TypeError", [f"{f}()", f"{f}(1, 2, 3)", f"{f}(m=1)", f"{f}(1, n=1)"])
    check_table(table)


def test_number_theory_results_of_thousands_of_digits():
    # Ints cross the boundary directly, not through decimal text; a sigma
    # beyond 2^27 bits is refused.
    check_table(rows("ok", ["totient(10**5000)", "divisor_sigma(2**20000 * 3)",
                            "divisor_sigma(2**64, 1000)", "totient(-2**20000)"])
                + [("divisor_sigma(2, 2**32 - 1)", "ValueError")])


def test_isprime_u64_and_divisor_sigma_k():
    table = rows("OverflowError", ["isprime_u64(-1)", "isprime_u64(2**64)", "isprime_u64(-2**63)",
                                   "isprime_u64(10**400)", "divisor_sigma(12, -1)",
                                   "divisor_sigma(12, 2**32)", "divisor_sigma(12, 2**63)",
                                   "divisor_sigma(12, -2**63)", "divisor_sigma(12, 10**400)",
                                   "divisor_sigma('x', -1)"])
    table += rows("TypeError", ["isprime_u64(None)", "isprime_u64(1.0)", "isprime_u64(nan)",
                                "isprime_u64('7')", "divisor_sigma(12, None)",
                                "divisor_sigma(12, 1.0)", "divisor_sigma(12, inf)"])
    table += rows("ok", ["isprime_u64(0)", "isprime_u64(2**64 - 1)", "isprime_u64(True)",
                         "divisor_sigma(12, 0)", "divisor_sigma(12, True)",
                         "divisor_sigma(-2**63, 3)", "divisor_sigma(0, 2**32 - 1)"])
    check_table(table)


def test_discrete_log_and_jacobi_symbol():
    table = []
    small = ["0", "1", "-1", "2", "3"]
    for v in BIG_INTS + small:
        table += rows("any", [f"discrete_log({v}, 2, 3)", f"discrete_log(11, {v}, 3)",
                              f"discrete_log(11, 2, {v})", f"discrete_log(9, {v}, {v})",
                              f"jacobi_symbol({v}, 7)", f"jacobi_symbol(3, {v})",
                              f"jacobi_symbol({v}, {v})"])
    for v in NON_INTS[:8]:
        table += rows("any", [f"discrete_log({v}, 2, 3)", f"jacobi_symbol(3, {v})"])
    # Composite moduli beyond the baby-step table are refused, not attempted.
    table += rows("ValueError", ["discrete_log(10**400, 3, 7)", "discrete_log(2**64 + 1, 3, 5)",
                                 "discrete_log(2**63, 3, 5)", "jacobi_symbol(1, 0)",
                                 "jacobi_symbol(1, -2**63)", "jacobi_symbol(1, 2**64)"])
    check_table(table)


CRT_SEQUENCES = ["None", "5", "'12'", "range(3)", "[]", "[0]", "[0, 0]", "[1]", "[2**64, 3]",
                 "[-3, 5]", "[10**400, 7]", "[None]", "[1.5]", "(x for x in [1])", "{0: 1}",
                 "[1] * 10000", "[[1]]", "['\\x00']"]


def test_crt_with_hostile_sequences():
    table = []
    for m in CRT_SEQUENCES:
        for r in CRT_SEQUENCES:
            table.append((f"crt({m}, {r})", "any"))
    table += rows("ValueError", ["crt([0], [1])", "crt([0, 5], [0, 0])", "crt(range(5), range(5))",
                                 "crt([], [])", "crt([3], [1, 2])", "crt(None, [1])"])
    check_table(table)


# Python code run inside the child before the cases that use it.
CALLBACKS = r'''
import collections.abc
class Lying(collections.abc.Sequence):
    def __init__(self, n, items): self.n, self.items = n, items
    def __len__(self): return self.n
    def __getitem__(self, i): return self.items[i]
class BadLen(collections.abc.Sequence):
    def __len__(self): raise KeyError("len")
    def __getitem__(self, i): return 1
class BadStr:
    def __str__(self): raise KeyError("str")
class NotText:
    def __str__(self): return 5
class Reenter:
    def __str__(self): return str(zelk.nextprime(zelk.factorint(360)[0][1] * 10))
class Clears:
    def __init__(self, seq): self.seq = seq
    def __str__(self): self.seq.clear(); return "7"
class BigIndex:
    def __index__(self): return 2**70
class BadIndex:
    def __index__(self): raise KeyError("index")
class BadFloat:
    def __float__(self): raise KeyError("float")
'''


def test_callbacks_into_python_during_conversion():
    # Errors raised by user code pass through unchanged, whatever their type.
    table = rows("user", [
        "crt(Lying(3, [1]), [1, 2, 3])", "crt([1, 2], Lying(2, []))", "crt(BadLen(), [1])",
        "crt([5, BadStr()], [1, 2])", "crt([5, 7], [1, NotText()])",
        "crt((l := [3, 5]), [Clears(l), 1])", "factorint(BadStr())", "isprime(NotText())",
        "isprime_u64(BigIndex())", "isprime_u64(BadIndex())", "FiniteField(BigIndex())",
        "FiniteField(BadIndex())", "DoubleF64(BadFloat())", "DoubleF64(1.0, BadFloat())",
        "DoubleF64(2.0) ** BadIndex()", "HyperDual.constant(S, BadIndex())",
        "HyperDual.constant(S, (1, BadIndex()))", "HyperDual.constant(S, (BigIndex(), 1))",
    ])
    # Re-entering the module from str() works.
    table += rows("ok", ["isprime(Reenter())", "factorint(Reenter())", "crt([Reenter()], [1])"])
    check_table(table, setup=CALLBACKS)


def test_keyword_names_with_a_nul_are_unexpected():
    # Fault: names were compared as C strings, so 'n\x00x' was taken for n.
    check_table(rows("TypeError", ["isprime(**{'n\\x00x': 7})", "FiniteField(**{'modulus\\x00': 5})",
                                   "Expression(**{'input\\x00': 'x'})",
                                   "DoubleF64(1.0, **{'lo\\x00': 2.0})"]))


def test_keyword_names_that_are_not_utf8():
    check_table(rows("any", ["isprime(**{'\\ud800': 7})", "FiniteField(**{'\\ud800': 5})"]))


# ---- Expression ----------------------------------------------------------------

E = "Expression"
MIN64 = "(-9223372036854775807 - 1)"
DEEP_F = "'f(' * {n} + 'x' + ')' * {n}"

EXPRESSION_TEXTS = [
    "''", "' '", "'\\t\\n\\r'", "'\\x0b'", "'\\x00'", "'x\\x00y'", "'\\u00e9'", "'\\U0001f600'",
    "'x' * 1000000", "'9223372036854775807'", "'9223372036854775808'", "'-9223372036854775808'",
    "'-9223372036854775809'", "'9' * 10000", "')' * 10**5", DEEP_F.format(n=900),
    "'+'.join(['x'] * 200000)", "'*'.join(['x'] * 200000)", "'-'.join(['x'] * 100000)",
    "'/'.join(['x'] * 100000)", "'^'.join(['2'] * 500)", "'f(' + ','.join(['x'] * 100000) + ')'",
    "'+'.join(f'x{i}' for i in range(100000))", "'f(,)'", "'f(x,)'", "'((x)'", "'x)'", "'x y'",
    "'2x'", "'x^-'", "'--2'", "'1/0'", "'0^-1'", "'0/0'", "'1.5'", "'x # y'",
    "'(-1)^' + '" + MIN64 + "'", "'2^9223372036854775807'", "'" + MIN64 + "*(-1)'",
]


def test_expression_constructor_texts():
    table = rows("any", [f"{E}({t})" for t in EXPRESSION_TEXTS])
    table += rows("TypeError", [f"{E}({v})" for v in ["None", "5", "b'x'", "['x']", "1.5"]])
    table += rows("TypeError", [f"{E}()", f"{E}('x', 'y')", f"{E}(text='x')"])
    table += rows("ValueError", [f"{E}('')", f"{E}('\\x00')", f"{E}('\\ud800')",
                                 f"{E}('9223372036854775808')"])
    check_table(table)


# Fault: the parser recurses once per parenthesis, call, minus sign and
# exponent down to its nesting limit, and under the address sanitizer its
# frames (4.7 KB a level) overflowed the main thread's 8 MB stack there.
def test_expression_texts_beyond_the_nesting_limit():
    check_table(rows("ValueError", [f"{E}({t})" for t in [
        "'(' * 10**5", "'(' * 10**5 + 'x'", "'(' * 10**5 + 'x' + ')' * 10**5", "'-' * 10**5 + 'x'",
        "'x^' * 10**5 + 'x'", DEEP_F.format(n=10**4), "'-(' * 5000 + 'x' + ')' * 5000",
        "'(-' * 5000 + 'x' + ')' * 5000", "'2^' * 5000 + '2'",
    ]]))


# Receivers at the edges: the -2^63 number, the deepest allowed call chain,
# long flat sums and products, and forms that only look like divisions by zero.
RECEIVERS = [
    f"{E}('{MIN64}')", f"{E}('x^{MIN64}')", f"{E}('{MIN64}*x + {MIN64}*x')",
    f"{E}('9223372036854775807*x + 9223372036854775807*x')", f"{E}('x^9223372036854775807')",
    f"{E}('+'.join(['x'] * 2000))", f"{E}('*'.join(['x'] * 2000))",
    f"{E}('+'.join(f'sin(x{{i}})' for i in range(2000)))", f"{E}('1/0 + x/0 + 0^x')",
    f"{E}('Derivative(f(x), x, y, z)')", f"{E}('Derivative()')", f"{E}('sin()')",
    f"{E}('log(x, y, z)')", f"{E}('Ei(x)')", f"{E}('EllipticPi(x)')",
]


def receiver_table(receivers):
    table = []
    for r in receivers:
        table += rows("any", [f"{r}.diff('x')", f"{r}.simplify()", f"{r}.clone()",
                              f"{r}.substitute('x', {r})", f"{r}.substitute('f', {E}('2'))",
                              f"{r} + {r}", f"{r} - {r}", f"{r} * {r}", f"{r} ** {r}", f"-{r}",
                              f"hash({r})", f"{r} == {r}", f"{r} != {E}('x')", f"str({r})"])
    return table


def test_expression_methods_on_edge_receivers():
    check_table(receiver_table(RECEIVERS), timeout=240)


# Fault: differentiation recurses once per nesting level, and with the rare
# branches inlined its frames took 13 KB a level under ASan: 700 nested powers
# overflowed the stack.
def test_expression_methods_on_the_deepest_receivers():
    check_table(receiver_table([f"{E}({DEEP_F.format(n=990)})", f"{E}('^'.join(['x'] * 990))",
                                f"{E}('sin(' * 200 + 'x' + ')' * 200)", f"{E}('x^' * 990 + '2')",
                                f"{E}('(' * 990 + 'x' + ')^2' * 990)"]), timeout=600)


def test_long_products_can_be_differentiated():
    check_table(rows("ok", [f"{E}('*'.join(['x'] * 600)).diff('x')",
                            f"{E}('/'.join(['x'] * 600)).diff('y')",
                            f"{E}('*'.join(f'sin(x + {{i}})' for i in range(600))).diff('x')"]))


def test_expression_method_arguments():
    x = f"{E}('x')"
    table = rows("TypeError", [f"{x}.diff({v})" for v in ["None", "5", "b'x'", E + "('x')"]])
    table += rows("TypeError", [f"{x}.substitute('x', {v})" for v in ["None", "'y'", "5"]])
    table += rows("TypeError", [f"{x}.substitute({v}, {x})" for v in ["None", "5"]])
    table += rows("TypeError", [f"{x}.diff()", f"{x}.diff('x', 'y')", f"{x}.diff(v='x')",
                                f"{x}.diff('x', var='x')", f"{x}.simplify(1)", f"{x}.clone(x=1)",
                                f"{x} + 1", f"1 + {x}", f"{x} + 'x'", f"{x} / {x}", f"{x} < {x}",
                                f"pow({x}, {x}, 5)", f"{x} ** 2", f"{E}.diff(5, 'x')"])
    table += rows("ValueError", [f"{x}.diff('\\ud800')"])
    table += rows("ok", [f"{x}.diff('')", f"{x}.diff('\\x00')", f"{x}.diff('x' * 100000)",
                         f"{x}.substitute('\\u00e9', {x})", f"{x}.diff(var='x')",
                         f"{x} == 'x'", f"{x} != 1", f"{E}.__new__({E}, 'x')"])
    check_table(table)


def test_deep_derivative_stops_on_ctrl_c():
    # Fault: normalising the derivative of a deep composition (nested products
    # of deep calls) runs for minutes without a cancellation point.
    n = 500 if ASAN else 900  # several seconds either way
    assert_stops_on_ctrl_c(f"zelk.Expression('sin(' * {n} + 'x' + ')' * {n}).diff('x')")


# Fault: poll() asks the host once per 4096 calls, and these loops take a
# second or more per step at thousands of digits (the perfect-power search of
# the factoriser, the candidates of next_prime): Ctrl-C went unanswered.
@pytest.mark.parametrize("statement", ["zelk.factorint('9' * 100000)", "zelk.nextprime(10**5000)"])
def test_huge_number_theory_calls_stop_on_ctrl_c(statement):
    assert_stops_on_ctrl_c(statement)


# Fault: one Miller-Rabin round was a single modular power, minutes long at
# 100000 digits, with no cancellation point inside.
def test_primality_of_a_huge_number_stops_on_ctrl_c():
    assert_stops_on_ctrl_c("zelk.isprime(3**100000 + 2)", limit=3)


# ---- domain classes, DoubleF64, DualShape and HyperDual -------------------------

def test_domain_classes():
    table = rows("ok", ["FiniteField(2)", "FiniteField(2**63 - 25)", "FiniteField(modulus=7).modulus",
                        "IntegerDomain()", "RationalDomain()"])
    table += rows("ValueError", [f"FiniteField({v})" for v in
                                 ["0", "1", "-1", "-2**63", "2**63 - 1", "True", "4"]])
    table += rows("OverflowError", [f"FiniteField({v})" for v in
                                    ["2**63", "-2**63 - 1", "2**64", "10**400", "-10**5000"]])
    table += rows("TypeError", [f"FiniteField({v})" for v in ["None", "5.0", "nan", "'5'", "b'5'", "[5]"]])
    table += rows("TypeError", ["FiniteField()", "FiniteField(5, 7)", "FiniteField(5, modulus=5)",
                                "FiniteField(p=5)", "IntegerDomain(1)", "RationalDomain(x=1)"])
    check_table(table)


FLOATS = ["0.0", "-0.0", "1.0", "-1.0", "inf", "-inf", "nan", "5e-324", "1e308", "-1e308",
          "1e22", "710.0", "-745.0"]


def test_double_f64():
    table = []
    for hi in FLOATS:
        d = f"DoubleF64({hi})"
        table += rows("any", [f"{d}.{m}()" for m in ["sin", "cos", "tan", "exp", "ln", "sqrt",
                                                     "to_f64", "components"]])
        table += rows("any", [f"DoubleF64({hi}, {lo})" for lo in FLOATS[:7]])
        table += rows("ok", [f"str({d})", f"repr({d})", f"hash({d})", f"abs({d})", f"-{d}",
                             f"{d} == {d}", f"{d} < {d}", f"{d} ** (2**63 - 1)", f"{d} ** -2**63",
                             f"pow({d}, 0, None)"])
        table += rows("any", [f"{d} {op} DoubleF64({other})" for op in "+-*/"
                              for other in ["0.0", "-0.0", "inf", "nan", "1e-308"]])
    table += rows("ValueError", ["DoubleF64(1.0) / DoubleF64(0.0)", "DoubleF64(0.0) / DoubleF64(-0.0)",
                                 "DoubleF64(nan) / DoubleF64(0.0, -0.0)", "DoubleF64(-2.0).sqrt()",
                                 "DoubleF64(0.0).ln()", "DoubleF64(-0.0, 1.0).ln()"])
    table += rows("OverflowError", ["DoubleF64(10**400)", "DoubleF64(1.0, -10**400)", "DoubleF64(1.0) ** 2**63"])
    table += rows("TypeError", ["DoubleF64(None)", "DoubleF64('1')", "DoubleF64(1j)",
                                "DoubleF64(1.0, None)", "DoubleF64()", "DoubleF64(1, 2, 3)",
                                "DoubleF64(hi=1, x=2)", "DoubleF64(1.0) + 1.0", "1 * DoubleF64(1.0)",
                                "DoubleF64(1.0) ** 0.5",
                                "DoubleF64(1.0) ** None", "pow(DoubleF64(1.0), 2, 10**400)",
                                "DoubleF64(1.0) < 1.0", "DoubleF64(1.0).sin(1)", "float(DoubleF64(1.0))"])
    check_table(table)


def test_dual_shape_and_hyper_dual():
    table = rows("ok", ["DualShape.first_order(1)", "DualShape.first_order(True)",
                        "HyperDual.variable(S, 0, -2**63)", "HyperDual.variable(S, 1, (-2**63, -1))",
                        "HyperDual.variable(S, 0, (1, -2**63)).value()",
                        "(-HyperDual.constant(S, -2**63)).value()",
                        "(HyperDual.constant(S, 2**62) * HyperDual.constant(S, 2**62)).value()",
                        "HyperDual.variable(S, 0, 3).deriv(2**63)", "HyperDual.variable(S, 0, 3).deriv(2)"])
    table += rows("ValueError", ["DualShape.first_order(0)", "HyperDual.variable(S, 2, 'bad')",
                                 "HyperDual.constant(S, (1, 0))", "HyperDual.constant(S, (-2**63, 0))",
                                 "HyperDual.variable(S, 0, 3) / HyperDual.constant(S, 0)",
                                 "HyperDual.variable(S, 0, 3) / HyperDual.constant(S, (0, -5))",
                                 "HyperDual.variable(S, 0, 1) + HyperDual.variable(DualShape.first_order(2), 0, 1)"])
    table += rows("OverflowError", ["DualShape.first_order(-1)", "DualShape.first_order(2**64)",
                                    "HyperDual.variable(S, -1, 1)", "HyperDual.variable(S, 0, 1).deriv(-1)",
                                    "HyperDual.variable(S, 0, 1).deriv(2**64)"])
    table += rows("TypeError", [f"HyperDual.constant(S, {v})" for v in
                                ["None", "1.5", "(1,)", "(1, 2, 3)", "[1, 2]", "(1.0, 2)", "'1'"]])
    table += rows("OverflowError", [f"HyperDual.constant(S, {v})" for v in
                                    ["2**63", "-2**63 - 1", "10**400", "(2**64, 1)", "(1, 2**64)"]])
    table += rows("TypeError", ["DualShape()", "HyperDual()", "DualShape.first_order(None)",
                                "DualShape.first_order(2.0)", "HyperDual.variable(None, 0, 1)",
                                "HyperDual.variable(S, None, 1)", "HyperDual.variable(S, 0, 1) * 2",
                                "HyperDual.variable(S, 0, 1) ** 2", "HyperDual.variable(S, 0, 1) < 1"])
    check_table(table)


def test_dual_shape_with_many_variables():
    # Fault: the shape stores n_vars + 1 multi-indices of n_vars entries, and
    # building it searched all pairs: first_order(10**5) ran for minutes and
    # then exhausted memory; 2**62 raised RuntimeError (vector max_size).
    check_table(rows("ValueError", ["DualShape.first_order(4097)", "DualShape.first_order(10**5)",
                                    "DualShape.first_order(2**32)", "DualShape.first_order(2**62)",
                                    "DualShape.first_order(2**64 - 1)"]))
    s = zelk.DualShape.first_order(4096)
    x = zelk.HyperDual.variable(s, 4095, 3)
    assert ((x * x).deriv(4095), (x * x).deriv(0)) == ("6", "0")


# ---- protocols every class shares ----------------------------------------------

INSTANCES = ["Expression('x')", "IntegerDomain()", "RationalDomain()", "FiniteField(7)",
             "DoubleF64(1.5)", "S", "HyperDual.variable(S, 0, 3)"]


def test_object_protocols_on_every_class():
    table = []
    for o in INSTANCES:
        table += [(c, "user") for c in [f"hash({o})", f"str({o})", f"repr({o})", f"bool({o})",
                              f"{o} == {o}", f"{o} != None", f"{o} == 1", f"{o} < {o}",
                              f"dir({o})", f"type({o})()", f"type({o}).__new__(type({o}))",
                              f"copy.copy({o})", f"pickle.dumps({o})", f"weakref.ref({o})",
                              f"sys.getsizeof({o})", f"gc.get_referents({o})",
                              f"copy.deepcopy({o})", f"{o}.__reduce_ex__(0)",
                              f"copyreg._reconstructor(type({o}), object, None)",
                              f"object.__new__(type({o}))", f"setattr({o}, 'modulus', 3)",
                              f"[getattr(type({o}), m)({o}, {o}) for m in ('__add__', '__sub__', "
                              f"'__mul__', '__truediv__', '__pow__', '__eq__', '__lt__') "
                              f"if hasattr(type({o}), m)]"]]
    # AttributeError, pickling errors and the like are ordinary exceptions too.
    check_table(rows("user", [c for c, _ in table]),
                setup="import copy, copyreg, gc, pickle, sys, weakref")


def test_objects_stay_usable_after_failed_calls():
    # A receiver borrowed for a call that fails must be released again.
    cases = [
        "(d := DoubleF64(2.0), [d ** 0.5 for _ in range(3)])",
        "[d.sqrt() for _ in range(3)] and d.components()",
        "(h := HyperDual.variable(S, 0, 3), [h.deriv(-1) for _ in range(3)])",
        "h.deriv(0)", "h.n_vars", "S.n_components",
        "(e := Expression('x'), [e.diff(None) for _ in range(3)])",
        "e.substitute('x', e)", "e.diff('x')",
    ]
    results = run_batch(cases)
    assert [results[c][0] for c in cases[3:6]] == ["ok"] * 3
    assert [results[c][0] for c in cases[7:]] == ["ok"] * 2


def test_threads_share_the_module():
    # The symbol table is process-wide; the interrupt check is per thread.
    script = r"""
import threading, zelk
from zelk import *
errors = []
def work(k):
    try:
        S = DualShape.first_order(3)
        for i in range(150):
            e = Expression(f"sin(x{k}_{i})*y + x{k}^{i}")
            assert e.diff(f"x{k}_{i}") == Expression(f"cos(x{k}_{i})*y")
            assert (e * e).simplify().clone() == (e * e).simplify()
            zelk.factorint(2**61 - 1 + 2 * i)
            zelk.crt([3, 5, 7], [i % 3, i % 5, i % 7])
            h = HyperDual.variable(S, k % 3, i + 1) / HyperDual.constant(S, (i + 2, 3))
            assert h.value() is not None
            assert (DoubleF64(i + 1.0) / DoubleF64(3.0)).sqrt().ln() is not None
    except BaseException as exc:
        errors.append(repr(exc))
threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
for t in threads: t.start()
for t in threads: t.join()
assert not errors, errors
print("done")
"""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=env, timeout=300)
    assert proc.returncode == 0 and proc.stdout.strip() == "done", proc.stderr[-3000:]


# ---- randomized sweep ----------------------------------------------------------

@pytest.mark.slow
def test_random_expression_texts_and_number_theory_arguments():
    import random
    rng = random.Random(20261212)
    alphabet = ["x", "y", "sin", "f", "Derivative", "(", ")", "+", "-", "*", "/", "^", ",", " ",
                "0", "1", "2", "9223372036854775807", "9223372036854775808", MIN64, "\x00", "é"]
    texts = ["".join(rng.choice(alphabet) for _ in range(rng.randrange(1, 40))) for _ in range(1500)]
    leaves = ["x", "y", "0", "1", "-1", "2", "9223372036854775807", MIN64]
    funcs = ["sin", "cos", "tan", "exp", "log", "sqrt", "f", "Derivative", "Ei", "EllipticF",
             "EllipticPi", "erf", "atanh", "Si"]

    def tree(depth):
        if depth == 0 or rng.random() < 0.2:
            return rng.choice(leaves)
        k = rng.randrange(6)
        if k == 0:
            args = ", ".join(tree(depth - 1) for _ in range(rng.randrange(0, 4)))
            return f"{rng.choice(funcs)}({args})"
        if k == 1:
            return f"-({tree(depth - 1)})"
        return f"({tree(depth - 1)}){'+-*/^'[k - 2]}({tree(depth - 1)})"

    texts += [tree(rng.randrange(1, 9)) for _ in range(1500)]
    cases = []
    for t in texts:
        e = f"{E}({t!r})"
        cases += [e, f"{e}.diff('x')", f"{e}.simplify()", f"{e}.substitute('x', {e})", f"{e} * {e}"]
    ints = [rng.choice([0, 1, -1, 2**63, -2**63, 2**64]) + rng.randrange(-5, 6) for _ in range(200)]
    ints += [rng.getrandbits(rng.randrange(1, 80)) * rng.choice([1, -1]) for _ in range(200)]
    for n in ints:
        cases += [f"{f}({n})" for f in UNARY_NT]
        cases += [f"jacobi_symbol({n}, {abs(n) | 1})", f"discrete_log(1000003, 5, {n})",
                  f"crt([{n}, 7], [3, {n}])", f"divisor_sigma(12, {n})", f"isprime_u64({n})",
                  f"FiniteField({n})", f"HyperDual.constant(S, ({n}, {n} - 3))"]
    check_table(rows("any", cases), timeout=1200)
