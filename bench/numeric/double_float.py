# bench/numeric/double_float.py: run by hand; prints ratios, asserts correctness, never time.
#
# A million DoubleF64 multiply-adds, divisions, sqrt, exp and sin calls through
# the Python class, against mpmath at 32 digits doing the same work in the same
# run; then the per-call cost of DoubleF64 a*b against Python's float a*b, and
# of a quotient by a full double-double against one by a plain double (the
# divisor without a low part takes the one-part quotient).
# --quick (what `make bench` runs): 10^5 operations of each kind.
#   .venv/bin/python bench/numeric/double_float.py [--quick] [count]
import os
import sys
import time

import mpmath

from zelk import DoubleF64
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from timing import per_call, record

COUNTS = [int(a) for a in sys.argv[1:] if a != "--quick"]
N = COUNTS[0] if COUNTS else 100_000 if "--quick" in sys.argv else 1_000_000
mpmath.mp.dps = 32


def timed(f):
    t0 = time.perf_counter()
    result = f()
    return time.perf_counter() - t0, result


def as_mpf(x):
    hi, lo = x.components()
    return mpmath.mpf(hi) + mpmath.mpf(lo)


def close(x, ref, digits=29):
    return abs(as_mpf(x) - ref) <= abs(ref) * mpmath.mpf(10) ** -digits


# Multiply-add: acc = acc * a + b, a contraction that stays near 1.
def muladd_ours():
    a, b, acc = DoubleF64(0.999999), DoubleF64(1e-6), DoubleF64(1.0)
    for _ in range(N):
        acc = acc * a + b
    return acc


def muladd_peer():
    acc = mpmath.mpf(1)
    a = mpmath.mpf(0.999999)
    b = mpmath.mpf(1e-6)
    for _ in range(N):
        acc = acc * a + b
    return acc


# exp and sin over N arguments spread over [-20, 20] and [-3, 3].
def args(span):
    return [span * (2.0 * k / N - 1.0) for k in range(N)]


def calls_ours(name, xs):
    ds = [DoubleF64(x) for x in xs]
    def run():
        out = None
        for d in ds:
            out = getattr(d, name)()
        return out
    return run


def calls_peer(f, xs):
    ms = [mpmath.mpf(x) for x in xs]
    def run():
        out = None
        for m in ms:
            out = f(m)
        return out
    return run


def report(name, ours, peer):
    (t_ours, r_ours), (t_peer, r_peer) = timed(ours), timed(peer)
    assert close(r_ours, r_peer), (name, r_ours, r_peer)
    record(name, f"{N} ops", t_ours / N, "mpmath dps=32", t_peer / N)
    print(f"{name:16} zelk {t_ours / N * 1e9:8.1f} ns/op  mpmath(dps=32) "
          f"{t_peer / N * 1e9:8.1f} ns/op  x{t_peer / t_ours:6.1f}")


# Division: N quotients of pairs whose divisors have a low part.
def quotients(make):
    xs = [make(1.0 + k / N) for k in range(N)]
    ys = [make(3.0) / make(7.0 + k / N) for k in range(N)]
    def run():
        out = None
        for x, y in zip(xs, ys):
            out = x / y
        return out
    return run


print(f"{N} operations each")
report("multiply-add", muladd_ours, muladd_peer)
report("divide", quotients(DoubleF64), quotients(mpmath.mpf))
for name, span, f in [("sqrt", 1e6, mpmath.sqrt), ("exp", 20.0, mpmath.exp), ("sin", 3.0, mpmath.sin)]:
    xs = [abs(x) for x in args(span)] if name == "sqrt" else args(span)
    report(name, calls_ours(name, xs), calls_peer(f, xs))


# Per-call cost of one multiplication at the Python level.
da, db = DoubleF64(1.1), DoubleF64(2.2)
fa, fb = 1.1, 2.2
assert (da * db).to_f64() == fa * fb
t_dd = per_call(lambda: da * db, batch=1000)
t_fl = per_call(lambda: fa * fb, batch=1000)
print(f"{'a*b per call':16} zelk {t_dd * 1e9:8.1f} ns      float {t_fl * 1e9:8.1f} ns      "
      f"x{t_dd / t_fl:6.2f} of float")

# The quotient's correction by the divisor's low part, per call.
x, plain, full = DoubleF64(2.0).sqrt(), DoubleF64(3.0), DoubleF64(1.0) / DoubleF64(3.0)
t_plain = per_call(lambda: x / plain, batch=1000)
t_full = per_call(lambda: x / full, batch=1000)
print(f"{'a/b per call':16} zelk {t_full * 1e9:8.1f} ns      one-part {t_plain * 1e9:8.1f} ns  "
      f"x{t_full / t_plain:6.2f} of one-part")
