# The operators of every class that combines two of its own instances: a
# foreign operand must give NotImplemented, so that Python reaches the other
# operand's reflected method instead of an error from our side.
import operator

import pytest

from zelk import DoubleF64, DualShape, Expression, HyperDual, Matrix, Polynomial

OPS = {"+": operator.add, "-": operator.sub, "*": operator.mul, "/": operator.truediv, "@": operator.matmul,
       "**": operator.pow}
REFLECTED = {"+": "__radd__", "-": "__rsub__", "*": "__rmul__", "/": "__rtruediv__", "@": "__rmatmul__",
             "**": "__rpow__"}


class Foreign:
    """Answers every reflected operator with its own name, and == with True."""

    def __eq__(self, other):
        return True

    __hash__ = None


for _sym, _name in REFLECTED.items():
    setattr(Foreign, _name, lambda self, other, _name=_name: (_name, other))

CASES = [
    ("Matrix", lambda: Matrix([[1, 2]]), "+-@"),
    ("Polynomial", lambda: Polynomial([1, 2]), "+-*"),
    ("Expression", lambda: Expression("x"), "+-*"),
    ("Expression power", lambda: Expression("x"), ["**"]),
    ("HyperDual", lambda: HyperDual.variable(DualShape.first_order(1), 0, 3), "+-*/"),
    ("DoubleF64", lambda: DoubleF64(1.5, 0.0), "+-*/"),
    ("DoubleF64 power", lambda: DoubleF64(1.5, 0.0), ["**"]),
]


@pytest.mark.parametrize("name, make, symbols", CASES, ids=[c[0] for c in CASES])
def test_foreign_operand_reaches_its_reflected_method(name, make, symbols):
    for sym in symbols:
        x = make()
        assert OPS[sym](x, Foreign()) == (REFLECTED[sym], x)
        # Nothing reflected to fall back on: Python's own TypeError.
        with pytest.raises(TypeError):
            OPS[sym](x, object())
        with pytest.raises(TypeError):
            OPS[sym](object(), x)


@pytest.mark.parametrize("name, make, symbols", CASES, ids=[c[0] for c in CASES])
def test_equality_with_a_foreign_operand_asks_the_operand(name, make, symbols):
    x = make()
    assert x == Foreign() and not (x != Foreign())
    assert x != object() and not (x == object())
