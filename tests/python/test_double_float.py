import doctest
import math
import struct
import subprocess
import os
import random
import sys

import mpmath
import pytest

import zelk
from zelk import DoubleF64 as D

NAN = float("nan")
INF = float("inf")


def exact(x):
    hi, lo = x.components()
    return mpmath.mpf(hi) + mpmath.mpf(lo)


# --- construction, conversion and printed forms -------------------------------

def test_constructor_stores_the_parts_unchanged():
    x = D(1.0, 1.0)
    assert x.components() == (1.0, 1.0)
    assert x.to_f64() == 1.0
    assert str(x) == "2.0000000000000000000000000000000e0"
    assert D(hi=2, lo=0.5).components() == (2.0, 0.5)

    class Floaty:
        def __float__(self):
            return 2.5

    assert D(Floaty()).components() == (2.5, 0.0)


@pytest.mark.parametrize("args, name", [(("x",), "hi"), ((1.0, "y"), "lo"), ((None,), "hi")])
def test_constructor_rejects_non_numbers_naming_the_argument(args, name):
    with pytest.raises(TypeError) as info:
        D(*args)
    assert info.value.__notes__ == [f"while processing '{name}'"]


def test_constructor_argument_count():
    for call in (lambda: D(), lambda: D(1.0, 2.0, 3.0), lambda: D(1.0, hi=2.0)):
        with pytest.raises(TypeError):
            call()


@pytest.mark.parametrize("x, text", [
    (D(3.0), "3"),
    (D(-0.0), "-0"),
    (D(0.1), "0.1"),
    (D(1e6), "1000000"),
    (D(1e-7), "0.0000001"),
    (D(NAN), "NaN"),
    (D(-INF), "-inf"),
    (D(1.0, 1.0), "2.0000000000000000000000000000000e0"),
    # The value's own digits: the low part of 1/3 shows (the double sum
    # hi + lo would read 3.3333333333333331482961625624739e-1).
    (D(1.0) / D(3.0), "3.3333333333333333333333333333333e-1"),
    (D(-2.0) / D(3.0), "-6.6666666666666666666666666666666e-1"),  # the pair is just below 2/3
    (D(1.0, 2.0 ** -100), "1.0000000000000000000000000000008e0"),
    (D(1.0, -1.0), "0.0000000000000000000000000000000e0"),
])
def test_str(x, text):
    assert str(x) == text


def test_str_matches_the_exact_value_rounded_to_32_digits():
    for x in [D(1.0) / D(7.0), D(2.0).sqrt(), D(1.0).exp(), D(-3.0).exp(), D(1e200) * D(1.1)]:
        with mpmath.workdps(32):
            want = mpmath.nstr(+exact(x), 32, min_fixed=1, max_fixed=0, strip_zeros=False)
        mant, _, exp10 = want.partition("e")
        assert str(x) == f"{mant}e{int(exp10 or 0)}", (x.components(), want)


@pytest.mark.parametrize("x, text", [
    (D(3.0), "DoubleF64(3, 0)"),
    (D(0.1), "DoubleF64(0.1, 0)"),
    (D(1.0, -1e-20), "DoubleF64(1, -0.00000000000000000001)"),
    (D(-0.0, NAN), "DoubleF64(-0, NaN)"),
])
def test_repr(x, text):
    assert repr(x) == text


def test_docstrings_and_example():
    assert D.__text_signature__ == "(hi, lo=0.0)"
    assert D.__doc__.startswith("Python wrapper for double-precision floating-point arithmetic.")
    runner = doctest.DocTestRunner()
    for test in doctest.DocTestFinder().find(D.__doc__, "DoubleF64", globs={}):
        runner.run(test)
    assert runner.failures == 0
    docs = {m: getattr(D, m).__doc__ for m in
            ("to_f64", "components", "sin", "cos", "tan", "exp", "ln", "sqrt")}
    assert docs["to_f64"] == "Return the high-order component as a Python `float`."
    assert docs["components"] == "Return `(hi, lo)` as a Python tuple."
    assert docs["exp"] == "Natural exponential (e^x)."
    assert all(getattr(D, m).__text_signature__ == "($self)" for m in docs)


# --- operators ------------------------------------------------------------------

@pytest.mark.parametrize("op", [
    lambda x: x + 1.0, lambda x: 1.0 + x, lambda x: x - 1, lambda x: 2 * x,
    lambda x: x / 1.0, lambda x: x < 1.0, lambda x: x >= 1, lambda x: 2 ** x,
    lambda x: x ** 0.5,
])
def test_foreign_operands_are_not_implemented(op):
    with pytest.raises(TypeError):
        op(D(2.0))


def test_equality_with_foreign_objects_falls_back_to_identity():
    x = D(1.0)
    assert not (x == 1.0)
    assert x != 1.0
    assert x == x


def test_arithmetic_keeps_the_low_part():
    tiny = (D(1.0) + D(2.0 ** -60)) - D(1.0)
    assert tiny.components() == (2.0 ** -60, 0.0)
    a = 1.0 + 2.0 ** -30
    assert (D(a) * D(a)).components() == (1.0 + 2.0 ** -29, 2.0 ** -60)
    assert (-D(1.0, 1.0)).components() == (-1.0, -1.0)
    assert abs(D(-1.0, 0.5)).components() == (1.0, -0.5)
    assert abs(D(1.0, -0.5)).components() == (1.0, -0.5)


def test_division_by_zero():
    for zero in (D(0.0), D(0.0, -0.0), D(-0.0)):
        with pytest.raises(ValueError, match="^division by zero$"):
            D(1.0) / zero
    hi, lo = (D(1.0) / D(0.0, 1.0)).components()  # divides by the zero high part
    assert not (math.isfinite(hi) and math.isfinite(lo))


def test_power():
    assert repr(D(2.0) ** 3) == "DoubleF64(8, 0)"
    assert (D(2.0) ** -2).components() == (0.25, 0.0)
    assert (D(0.0) ** 0).components() == (1.0, 0.0)
    assert (D(0.0) ** -1).components() == (math.inf, 0.0)
    assert (D(1.0) ** -(2 ** 63)).components() == (1.0, 0.0)
    assert (D(3.0) ** True).components() == (3.0, 0.0)
    assert pow(D(2.0), 3, None) == D(2.0) ** 3


def test_power_with_a_modulus_is_rejected():
    # Python's floats reject a third argument; ignoring it would hide mistakes.
    with pytest.raises(TypeError, match="3rd argument"):
        pow(D(2.0), 3, 5)


def test_comparison_orders_by_the_high_part():
    a, b = D(1.0, 1e-20), D(1.0, 2e-20)
    assert (a < b, a > b, a <= b, a >= b, a == b, a != b) == (False, False, True, True, False, True)
    assert D(0.0) == D(-0.0)
    assert D(NAN) != D(NAN)
    assert D(1.0) < D(2.0, -1.0)


# --- hash -------------------------------------------------------------------------

def _siphash13(message, k0=0, k1=0):
    mask = (1 << 64) - 1

    def rotl(x, b):
        return ((x << b) | (x >> (64 - b))) & mask

    v = [k0 ^ 0x736F6D6570736575, k1 ^ 0x646F72616E646F6D,
         k0 ^ 0x6C7967656E657261, k1 ^ 0x7465646279746573]

    def rnd():
        v[0] = (v[0] + v[1]) & mask; v[1] = rotl(v[1], 13) ^ v[0]; v[0] = rotl(v[0], 32)
        v[2] = (v[2] + v[3]) & mask; v[3] = rotl(v[3], 16) ^ v[2]
        v[0] = (v[0] + v[3]) & mask; v[3] = rotl(v[3], 21) ^ v[0]
        v[2] = (v[2] + v[1]) & mask; v[1] = rotl(v[1], 17) ^ v[2]; v[2] = rotl(v[2], 32)

    tail = len(message) % 8
    for i in range(0, len(message) - tail, 8):
        m = int.from_bytes(message[i:i + 8], "little")
        v[3] ^= m; rnd(); v[0] ^= m
    b = (len(message) & 0xFF) << 56 | int.from_bytes(message[len(message) - tail:], "little")
    v[3] ^= b; rnd(); v[0] ^= b
    v[2] ^= 0xFF
    for _ in range(3):
        rnd()
    return v[0] ^ v[1] ^ v[2] ^ v[3]


@pytest.mark.parametrize("hi, lo", [(1.0, 0.0), (0.1, -1e-20), (-3.5, 2.0 ** -60), (0.0, 0.0)])
def test_hash_is_siphash13_of_the_bit_patterns(hi, lo):
    digest = _siphash13(struct.pack("<dd", hi, lo))
    signed = digest - (1 << 64) if digest >= 1 << 63 else digest
    assert hash(D(hi, lo)) == (-2 if signed == -1 else signed)


def test_hash_agrees_with_equality_and_across_processes():
    assert hash(D(-0.0)) == hash(D(0.0))
    assert hash(D(1.0, -0.0)) == hash(D(1.0, 0.0))
    assert hash(D(1.0, 1e-20)) != hash(D(1.0, 2e-20))
    code = "import zelk; print(hash(zelk.DoubleF64(0.1, 1e-18)))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True, env={**os.environ, "PYTHONPATH": ":".join(sys.path), "PYTHONHASHSEED": "7"})
    assert int(out.stdout) == hash(D(0.1, 1e-18))


# --- elementary functions -----------------------------------------------------------

def test_exact_points_of_the_functions():
    assert D(0.0).exp().components() == (1.0, 0.0)
    assert D(1.0).ln().components() == (0.0, 0.0)
    for x in (D(0.0), D(0.0, 5.0), D(-0.0)):
        assert x.sqrt().components() == (0.0, 0.0)
    assert D(4.0).sqrt().components() == (2.0, 0.0)
    assert math.isclose(D(50.0).exp().to_f64(), 5.184705528587072e21, rel_tol=1e-15)
    assert math.isclose(D(-50.0).exp().to_f64(), 1.9287498479639178e-22, rel_tol=1e-15)


@pytest.mark.parametrize("call, message", [
    (lambda: D(-2.0).sqrt(), "sqrt of negative number"),
    (lambda: D(0.0).ln(), "log of non-positive number"),
    (lambda: D(-1.0).ln(), "log of non-positive number"),
    (lambda: D(0.0, 1.0).ln(), "log of non-positive number"),  # the high part decides
])
def test_function_failures(call, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        call()


def test_non_finite_values_propagate():
    assert str(D(NAN).ln()) == "NaN"
    assert str(D(NAN).sqrt()) == "NaN"
    assert (D(INF) * D(2.0)).components() == (INF, 0.0)
    assert math.isnan((D(INF) - D(INF)).components()[0]) and math.isnan((D(INF) * D(0.0)).components()[0])


@pytest.mark.parametrize("value, parts", [
    # Overflow used to give NaN parts: the error terms are inf - inf.
    (lambda: D(1e308) * D(1e308), (INF, 0.0)),
    (lambda: D(-1e308) * D(1e308), (-INF, 0.0)),
    (lambda: D(1e308) + D(1e308), (INF, 0.0)),
    (lambda: D(-1e308) - D(1e308, 1e291), (-INF, 0.0)),
    (lambda: D(1e308) / D(1e-308), (INF, 0.0)),
    (lambda: D(1e308, 1e290) / D(1e-308, 1e-325), (INF, 0.0)),
    (lambda: D(1e308).exp(), (INF, 0.0)),
    (lambda: D(709.79).exp(), (INF, 0.0)),
    (lambda: D(INF).exp(), (INF, 0.0)),
    (lambda: D(-1e308).exp(), (0.0, 0.0)),
    (lambda: D(-INF).exp(), (0.0, 0.0)),
    (lambda: D(10.0) ** 400, (INF, 0.0)),
    (lambda: D(10.0) ** -400, (0.0, 0.0)),
    (lambda: D(3.0) / D(INF), (0.0, 0.0)),
    (lambda: D(3.0, 1e-16) / D(INF, 0.0), (0.0, 0.0)),
    # An overflowed value goes on through the functions that grow without bound.
    (lambda: (D(1e308) * D(10.0)).sqrt(), (INF, 0.0)),
    (lambda: (D(1e308) * D(10.0)).ln(), (INF, 0.0)),
])
def test_overflow_gives_infinities(value, parts):
    assert value().components() == parts
    assert math.isfinite(D(709.7).exp().components()[1])


# Arguments and the worst error allowed, in units of 2^-104 relative. Rows
# above the few-units tier are limited by the algorithms themselves: the
# reduction k*ln 2 is a double-double of 107 bits, so its absolute error grows
# with the argument (up to about |x|/4 units for exp), and the sine cancels
# near pi. exp(700) happens to land near 21 units; a low part of
# ln 2 two units off in its last place would add about 126 there.
THIRD = D(1.0) / D(3.0)
ACCURACY = {
    "exp": (mpmath.exp, [(x, 4) for x in (-50, -1, -1e-10, 1e-5, 0.5, 1, 2.5, 10, 100)]
            + [(THIRD, 4), (-650, 192), (700, 32)]),
    "ln": (mpmath.log, [(x, 4) for x in (1e-250, 1e-10, 0.5, 1.5, 2, 10, 1e10, 1e300)]
           + [(THIRD, 4)]),
    "sin": (mpmath.sin, [(x, 4) for x in (1e-8, 0.5, 1, 2, 3, 4, -4, 10)]
            + [(THIRD, 4), (3.1, 8), (100, 4), (1000, 4)]),
    "cos": (mpmath.cos, [(x, 4) for x in (0, 0.5, 1, 1.5, 2, 3, 10)] + [(THIRD, 4)]),
}


def _ulps(got, want):
    return float(abs(exact(got) - want) / abs(want) * mpmath.mpf(2) ** 104)


@pytest.mark.parametrize("name", sorted(ACCURACY))
def test_accuracy_against_mpmath(name):
    ref, rows = ACCURACY[name]
    with mpmath.workdps(40):
        report = []
        for arg, limit in rows:
            x = arg if isinstance(arg, D) else D(float(arg))
            err = _ulps(getattr(x, name)(), ref(exact(x)))
            report.append((err, limit, x.to_f64()))
    worst = max(report)
    tier = max(err for err, limit, _ in report if limit == 4)
    print(f"{name}: worst {worst[0]:.2f} units of 2^-104 at {worst[2]!r}, "
          f"{tier:.2f} on the few-units rows")
    assert all(err <= limit for err, limit, _ in report), report


def _random_values(count, seed, lowest=-60, highest=60):
    # Normalised pairs with a random low part, spread over many binades.
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        hi = rng.choice((1.0, -1.0)) * rng.uniform(1.0, 2.0) * 2.0 ** rng.randint(lowest, highest)
        out.append(D(hi) + D(hi * 2.0 ** -53 * rng.uniform(-0.5, 0.5)))
    return out


def _relative(got, want):
    return abs(exact(got) - want) / abs(want)


# The quotient corrects by the whole divisor, so division, negative powers and
# sqrt (Heron's quotients) keep about 104 bits; dividing by the divisor's high
# part alone kept 53.
QUOTIENTS = [
    ("division", lambda x, y: x / y, lambda x, y: x / y),
    ("power -1", lambda x, y: x ** -1, lambda x, y: 1 / x),
    ("power -3", lambda x, y: x ** -3, lambda x, y: x ** -3),
    ("power -6", lambda x, y: y ** -6, lambda x, y: y ** -6),
    ("sqrt", lambda x, y: abs(x).sqrt(), lambda x, y: mpmath.sqrt(abs(x))),
]


@pytest.mark.parametrize("name, ours, ref", QUOTIENTS, ids=[q[0] for q in QUOTIENTS])
def test_quotients_keep_double_double_accuracy(name, ours, ref):
    xs = _random_values(400, 15)
    ys = _random_values(400, 16, -20, 20)
    with mpmath.workdps(60):
        worst = max(_relative(ours(x, y), ref(exact(x), exact(y))) for x, y in zip(xs, ys))
    assert worst <= mpmath.mpf(2) ** -100, float(mpmath.log(worst, 2))


@pytest.mark.parametrize("x, text", [
    (D(1.0) / (D(1.0) / D(3.0)), "3.0000000000000000000000000000000e0"),
    ((D(1.0) / D(3.0)) ** -1, "3.0000000000000000000000000000000e0"),
    (D(0.5).sqrt(), "7.0710678118654752440084436210485e-1"),
    (D(2.0).sqrt(), "1.4142135623730950488016887242097e0"),
])
def test_quotient_examples(x, text):
    assert str(x) == text


def test_sine_and_cosine_reduce_exactly_over_the_whole_double_range():
    # Absolute error at most 2^-96 and never outside [-1, 1], up to 1e300; the
    # one-step reduction went wrong from 1e15 on (NaN at 1e300).
    rng = random.Random(7)
    xs = [D(1e18), D(1e300), D(-1e300), D(1.7976931348623157e308), D(1e18, 1.0), D(4.0), D(-4.0)]
    for _ in range(300):
        hi = rng.choice((1.0, -1.0)) * 10.0 ** rng.uniform(0.5, 300)
        xs.append(D(hi) + D(hi * 2.0 ** -53 * rng.uniform(-0.5, 0.5)))
    bound = mpmath.mpf(2) ** -96
    with mpmath.workdps(360):  # 1e300 / (2 pi) has 300 digits before the fraction
        for x in xs:
            for name, ref in (("sin", mpmath.sin), ("cos", mpmath.cos)):
                got = getattr(x, name)()
                assert abs(got.to_f64()) <= 1.0, (name, x)
                assert abs(exact(got) - ref(exact(x))) <= bound, (name, x)


def test_issue_examples_of_large_sines():
    assert str(D(1e18).sin()) == "-9.9296932074040507620955301726363e-1"
    assert str(D(1e300).sin()) == "-8.1788191211590859704588528275542e-1"


def test_tangent_inherits_the_accuracy_of_sine_and_cosine():
    # Away from the poles: its error is that of sin / cos, about 2^-96 / cos^2.
    rng = random.Random(9)
    with mpmath.workdps(360):
        for _ in range(300):
            x = D(rng.choice((1.0, -1.0)) * 10.0 ** rng.uniform(-3, 300))
            c = mpmath.cos(exact(x))
            if abs(c) < 1e-3:
                continue
            err = abs(exact(x.tan()) - mpmath.tan(exact(x)))
            assert err <= mpmath.mpf(2) ** -95 / c ** 2, x


def test_the_class_is_registered():
    assert zelk.DoubleF64 is D
