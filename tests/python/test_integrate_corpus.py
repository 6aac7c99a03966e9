"""The development corpus of integrands (data/integrals.tsv): every closed
form is differentiated back by SymPy and compared with the integrand in
complex arithmetic (principal branches) at the row's points, with the
parameters at both of the corpus' sets, so a form right on one interval and
wrong on another fails. A row marked closed that comes back unevaluated
fails, so the count of closed rows never drops unnoticed."""
import os

import pytest

import zelk

sympy = pytest.importorskip("sympy")

DATA = os.path.join(os.path.dirname(__file__), "data", "integrals.tsv")
X = sympy.Symbol("x")
PARAMS = {name: sympy.Symbol(name) for name in "abcn"}


def _ei(*args):
    return sympy.Ei(args[0]) if len(args) == 1 else sympy.expint(args[0], args[1])


NAMES = {"x": X, "pi": sympy.pi, "E": sympy.E, "I": sympy.I, "Ei": _ei, "Si": sympy.Si, "Ci": sympy.Ci,
         "Shi": sympy.Shi, "Chi": sympy.Chi, "li": sympy.li, "erf": sympy.erf, "erfc": sympy.erfc,
         "erfi": sympy.erfi, "fresnels": sympy.fresnels, "fresnelc": sympy.fresnelc,
         "EllipticF": sympy.elliptic_f, "EllipticE": sympy.elliptic_e, **PARAMS}
R = sympy.Rational
# The corpus' parameter values, then the same with a negative a.
SETS = [{PARAMS["a"]: R(17, 10), PARAMS["b"]: R(3, 5), PARAMS["n"]: R(43, 100), PARAMS["c"]: R(23, 10)}]
SETS.append({**SETS[0], PARAMS["a"]: -R(17, 10)})


def parse(text):
    return sympy.sympify(text.replace("^", "**"), locals=NAMES)


def rows():
    with open(DATA) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            category, integrand, points, _peer, _old, state = line.rstrip("\n").split("\t")
            yield category, integrand, [R(p) for p in points.split(",")], state


ROWS = list(rows())


def wrong_points(integrand, answer, points):
    """The points (with their parameter set) where the answer's derivative
    differs from the integrand."""
    f = parse(integrand)
    dF = sympy.diff(parse(answer), X)
    bad = []
    for values in SETS if f.free_symbols - {X} else SETS[:1]:
        for p in points:
            at = {X: p, **values}
            want = complex(f.subs(at).evalf(30))
            if abs(complex(dF.subs(at).evalf(30)) - want) > 1e-9 * (1 + abs(want)):
                bad.append((p, values))
    return bad


@pytest.mark.parametrize("category, integrand, points, state", ROWS, ids=[r[1] for r in ROWS])
def test_corpus_row(category, integrand, points, state):
    answer = str(zelk.Expression(integrand).integrate("x"))
    if "Integral" in answer:
        # A row closed before must stay closed.
        assert state != "closed", (integrand, answer)
        return
    assert not wrong_points(integrand, answer, points), (integrand, answer)
