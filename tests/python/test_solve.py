import subprocess
import sys
import textwrap

import pytest

import zelk
from zelk import DiophantineSolution, solve_diophantine, solve_linear_integer, solve_linear_rational

sympy = pytest.importorskip("sympy")


# --- solve_linear_integer / solve_linear_rational -----------------------------------

@pytest.mark.parametrize("a, b, integer, rational", [
    ([[2, 1], [1, 1]], [3, 2], [1, 1], [(1, 1), (1, 1)]),
    ([[-2]], [1], None, [(-1, 2)]),
    ([[2, 0], [0, 2]], [1, 2], None, [(1, 2), (1, 1)]),
    ([[0, 1], [1, 0]], [0, 0], [0, 0], [(0, 1), (0, 1)]),
    # exact beyond 64 bits: the solution is (2^63, 2^62)
    ([[1, -1], [0, 1]], [2**62, 2**62], [2**63, 2**62], [(2**63, 1), (2**62, 1)]),
    ([[1, 0], [0, -1]], [-2**63, -2**63], [-2**63, 2**63], [(-2**63, 1), (2**63, 1)]),
    ([[3, 0], [0, 1]], [2**63 - 1, 0], None, [(2**63 - 1, 3), (0, 1)]),
])
def test_solve_linear(a, b, integer, rational):
    if integer is None:
        with pytest.raises(ValueError, match="^solution does not lie in the expected domain$"):
            solve_linear_integer(a, b)
    else:
        assert solve_linear_integer(a, b) == integer
    assert solve_linear_rational(a=a, b=b) == rational


@pytest.mark.parametrize("a, b, msg", [
    ([], [1], "^empty system$"),
    ([[1]], [], "^empty system$"),
    ([], [], "^empty system$"),
    ([[1, 2]], [1], "^number of equations must match number of unknowns$"),
    ([[1], [2]], [1], "^number of equations must match number of unknowns$"),
    ([[1, 2], [3]], [1, 2], "^number of equations must match number of unknowns$"),
    ([[1, 2], [3, 4]], [1, 2, 3], "^number of equations must match number of unknowns$"),
    ([[1, 2], [2, 4]], [1, 3], "^inconsistent system$"),
    ([[1, 2], [2, 4]], [1, 2], r"^underdetermined system \(rank 1\)$"),
    ([[0, 0], [0, 0]], [0, 0], r"^underdetermined system \(rank 0\)$"),
])
@pytest.mark.parametrize("solve", [solve_linear_integer, solve_linear_rational])
def test_solve_linear_errors(solve, a, b, msg):
    with pytest.raises(ValueError, match=msg):
        solve(a, b)


@pytest.mark.parametrize("a, b, bad", [
    ([[1.0]], [1], "a"),
    ([[2**63]], [1], "a"),
    (5, [1], "a"),
    ([[1]], ["1"], "b"),
    ([[1]], [2**64], "b"),
    ("x", "y", "a"),
])
@pytest.mark.parametrize("solve", [solve_linear_integer, solve_linear_rational])
def test_solve_linear_argument_errors(solve, a, b, bad):
    with pytest.raises((TypeError, OverflowError)) as e:
        solve(a, b)
    assert f"while processing '{bad}'" in e.value.__notes__


def test_solve_linear_against_sympy():
    import random
    rng = random.Random(108)
    for _ in range(40):
        n = rng.randint(1, 9)
        a = [[rng.randint(-50, 50) for _ in range(n)] for _ in range(n)]
        b = [rng.randint(-50, 50) for _ in range(n)]
        A = sympy.Matrix(a)
        if A.det() == 0:
            continue
        x = A.LUsolve(sympy.Matrix(b))
        assert solve_linear_rational(a, b) == [(int(v.p), int(v.q)) for v in x]
        if all(v.is_integer for v in x):
            assert solve_linear_integer(a, b) == [int(v) for v in x]
        else:
            with pytest.raises(ValueError, match="solution does not lie in the expected domain"):
                solve_linear_integer(a, b)


def test_docstrings():
    assert solve_linear_integer.__text_signature__ == "(a, b)"
    assert solve_linear_rational.__doc__.endswith("`(numerator, denominator)` tuples, or raises `ValueError` if no\n"
                                                  "unique solution exists.")
    assert solve_diophantine.__doc__ == ("Solve the linear Diophantine equation `a*x + b*y = c`.\n\n"
                                         "Returns `None` if no integer solution exists.")
    assert DiophantineSolution.__doc__ == "A solution to the Diophantine equation `a*x + b*y = c`."


# --- solve_diophantine --------------------------------------------------------------

@pytest.mark.parametrize("a, b, c, particular, general", [
    (3, 5, 1, (2, -1), (5, -3)),
    (4, 6, 2, (-1, 1), (3, -2)),
    (4, -6, 2, (-1, -1), (3, 2)),
    (-4, 6, 2, (1, 1), (3, 2)),
    (-4, -6, 2, (1, -1), (3, -2)),
    (0, 0, 0, (0, 0), (1, 0)),
    (3, 0, 6, (2, 0), (0, -1)),
    (0, 5, 10, (0, 2), (1, 0)),
    (0, -5, 10, (0, -2), (1, 0)),
    # beyond the 64-bit range the results are exact
    (-2**63, -1, 1, (0, -1), (1, -2**63)),
    (-1, 0, -2**63, (2**63, 0), (0, -1)),
    (2**63 - 1, 2**63 - 2, 2**63 - 1, (2**63 - 1, -(2**63 - 1)), (2**63 - 2, -(2**63 - 1))),
])
def test_solve_diophantine(a, b, c, particular, general):
    s = solve_diophantine(a, b, c)
    assert (s.particular, s.general) == (particular, general)
    x0, y0 = s.particular
    tx, ty = s.general
    assert a * x0 + b * y0 == c and a * tx + b * ty == 0


@pytest.mark.parametrize("a, b, c", [(6, 4, 3), (0, 0, 5), (3, 0, 7), (-2**63, 0, 2**62)])
def test_solve_diophantine_without_solution(a, b, c):
    assert solve_diophantine(a, b, c) is None


@pytest.mark.parametrize("args, bad", [
    ((1.0, 2, 3), "a"), ((1, "2", 3), "b"), ((1, 2, 2**63), "c"), ((1, 2, -2**63 - 1), "c"),
])
def test_solve_diophantine_argument_errors(args, bad):
    with pytest.raises((TypeError, OverflowError)) as e:
        solve_diophantine(*args)
    assert f"while processing '{bad}'" in e.value.__notes__


def test_diophantine_solution_is_not_constructible():
    with pytest.raises(TypeError):
        DiophantineSolution()
    s = solve_diophantine(a=3, b=5, c=1)
    assert s.particular is not s.particular       # a new tuple each time
    with pytest.raises(AttributeError):
        s.particular = (0, 0)


def test_diophantine_overflow_cases_keep_the_interpreter_alive():
    # These once divided -2^63 by -1 in machine words (SIGFPE); run them apart
    # so a crash fails this test instead of the whole session.
    code = textwrap.dedent("""
        import zelk
        for a, b, c in [(-2**63, -1, 1), (-1, 0, -2**63), (-2**63, -1, -2**63),
                        (-1, -2**63, 2**63 - 1), (2**63 - 1, -2**63, -2**63)]:
            s = zelk.solve_diophantine(a, b, c)
            x0, y0 = s.particular
            tx, ty = s.general
            assert a * x0 + b * y0 == c and a * tx + b * ty == 0, (a, b, c)
        print("ok")
    """)
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "ok"


class Index:
    """An integer-like object, as NumPy's integers are: only __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def test_integer_like_arguments_are_accepted_alike():
    two, three = Index(2), Index(3)
    assert zelk.solve_linear_rational([[two, 0], [0, three]], [1, two]) == [(1, 2), (2, 3)]
    assert zelk.solve_linear_integer([[two]], [Index(4)]) == [2]
    assert zelk.Polynomial([two, three]).coeffs() == ["2", "3"]
    assert zelk.Polynomial([two, 1], domain=zelk.FiniteField(three)).coeffs() == ["2", "1"]
    assert zelk.Polynomial([(two, three)], domain="rational").coeffs() == zelk.Polynomial([(2, 3)], domain="rational").coeffs()
    assert zelk.Matrix([[two, three]]).rows() == [["2", "3"]]
    with pytest.raises(TypeError):
        zelk.solve_linear_integer([[2.0]], [4])
    with pytest.raises(TypeError):
        zelk.Polynomial([2.0])
