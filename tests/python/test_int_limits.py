"""An int refused for its size names the range it must lie in, whichever
argument, option or operand it arrives through."""
import math

import pytest

import zelk
from zelk import DoubleF64, DualShape, Expression, FiniteField, IntegrateResult, Matrix, MultivariatePolynomial, Vegas

I64 = "signed 64-bit range [-2^63, 2^63 - 1]"
U64 = "unsigned 64-bit range [0, 2^64 - 1]"
U32 = "unsigned 32-bit range [0, 2^32 - 1]"

# (call, subject, range, note): note is the argument the binding layer names, or None.
CASES = [
    (lambda: FiniteField(2**70), "modulus", I64, "modulus"),
    (lambda: FiniteField(-2**63 - 1), "modulus", I64, "modulus"),
    (lambda: Vegas(2**64), "n_dims", U64, "n_dims"),
    (lambda: Vegas(2, seed=2**64), "seed", U64, None),
    (lambda: Vegas(2, n_samples=2**70), "n_samples", U64, None),
    (lambda: Vegas(2, iterations=2**64), "iterations", U64, None),
    (lambda: Vegas(2, n_bins=10**30), "n_bins", U64, None),
    (lambda: zelk.integrate_1d(math.sin, 0, 1, seed=2**64), "seed", U64, None),
    (lambda: zelk.isprime_u64(2**64), "n", U64, "n"),
    (lambda: zelk.isprime_u64(-1), "n", U64, "n"),
    (lambda: zelk.divisor_sigma(12, 2**32), "k", U32, "k"),
    (lambda: zelk.divisor_sigma(12, 10**400), "k", U32, "k"),
    (lambda: IntegrateResult(1.0, 2.0)[2**64], "idx", U64, "idx"),
    (lambda: Matrix([[1]])[0, 2**64], "matrix index", U64, "idx"),
    (lambda: MultivariatePolynomial({(2**64, 0): 1}, n_vars=2), "exponent", U64, None),
    (lambda: MultivariatePolynomial({(1, 0): 1}, n_vars=2**64), "n_vars", U64, "n_vars"),
    (lambda: Expression("x").taylor("x", Expression("0"), 2**64), "order", U64, "order"),
    (lambda: DualShape.first_order(2**64), "n_vars", U64, "n_vars"),
    (lambda: DoubleF64(1.5) ** 2**63, "exponent", I64, None),
    (lambda: DoubleF64(1.5) ** (-2**63 - 1), "exponent", I64, None),
]


@pytest.mark.parametrize("call, subject, limit, note", CASES)
def test_int_too_large_names_its_range(call, subject, limit, note):
    with pytest.raises(OverflowError) as info:
        call()
    assert str(info.value) == f"{subject} must lie in the {limit}"
    assert getattr(info.value, "__notes__", None) == ([f"while processing '{note}'"] if note else None)


def test_values_at_the_limits_pass():
    assert Vegas(1, seed=2**64 - 1, n_samples=10, iterations=1).integrate(lambda x: 1.0).integral == 1.0
    assert zelk.isprime_u64(2**64 - 1) is False
    assert FiniteField(2**63 - 25).modulus == str(2**63 - 25)
    assert (DoubleF64(1.0) ** (2**63 - 1)).to_f64() == 1.0
    # A negative count stays the count's own TypeError: its sign is wrong, not its size.
    with pytest.raises(TypeError, match="^n_samples must be a non-negative integer$"):
        Vegas(2, n_samples=-1)
