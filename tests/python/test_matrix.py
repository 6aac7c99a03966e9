import random

import pytest

import zelk
from zelk import FiniteField, Matrix

sympy = pytest.importorskip("sympy")

F5, F7 = FiniteField(5), FiniteField(7)


# --- construction, access, printing ------------------------------------------------

@pytest.mark.parametrize("rows, domain, expected", [
    ([], None, []),
    ([[], []], None, [[], []]),
    ([[1, 2]], "Q", [["1", "2"]]),
    ([[(1, 2), (2, 4)]], "rational", [["1/2", "1/2"]]),
    ([[(1, -2), (-6, -3)]], "rat", [["-1/2", "2"]]),
    ([[-1, 7]], F5, [["4", "2"]]),
    (((1, 2), (3, 4)), "Z", [["1", "2"], ["3", "4"]]),      # tuples of tuples are sequences
    ([[True, -2**63, 2**63 - 1]], "int", [["1", str(-2**63), str(2**63 - 1)]]),
])
def test_rows_round_trip(rows, domain, expected):
    assert Matrix(rows, domain).rows() == expected


@pytest.mark.parametrize("rows, domain, shape, printed", [
    ([], None, (0, 0), "Matrix(0x0, domain='integer')"),
    ([[], []], None, (2, 0), "Matrix(2x0, domain='integer')"),
    ([[1, 2, 3], [4, 5, 6]], "Q", (2, 3), "Matrix(2x3, domain='rational')"),
    ([[1, 2]], F7, (1, 2), "Matrix(1x2, domain='finite-field')"),
])
def test_shape_and_printed_form(rows, domain, shape, printed):
    m = Matrix(rows, domain=domain)
    assert m.shape() == shape and (m.nrows, m.ncols) == shape
    assert repr(m) == str(m) == printed


@pytest.mark.parametrize("rows, domain, exc, msg", [
    ([[2**63]], None, OverflowError, r"^integer matrix entries must lie in the signed 64-bit range \[-2\^63, 2\^63 - 1\]$"),
    ([[1, -2**63 - 1]], None, OverflowError, r"^integer matrix entries must lie in the signed 64-bit range \[-2\^63, 2\^63 - 1\]$"),
    ("ab", None, TypeError, "integer matrix entries must be ints"),
    ([[1.0]], None, TypeError, "integer matrix entries must be ints"),
    ([["1"]], None, TypeError, "integer matrix entries must be ints"),
    (5, None, TypeError, "integer matrix entries must be ints"),
    ([[1, 2]], "q", ValueError, "unknown domain string"),
    ([[1, 2]], 5, ValueError, "domain must be a string"),
    ([[2**64]], F5, OverflowError, r"^finite-field matrix entries must lie in the signed 64-bit range \[-2\^63, 2\^63 - 1\]$"),
    ([[(1, 0)]], "rational", ValueError, "rational denominator cannot be zero"),
    ([[1, (1, 2)]], "rational", TypeError, r"rational entries must be ints or \(num, denom\) tuples"),
    ([[[1, 2]]], "rational", TypeError, r"rational entries must be ints or \(num, denom\) tuples"),
    ([[(1, 2, 3)]], "rational", TypeError, r"rational entries must be ints or \(num, denom\) tuples"),
    ([[(2**63, 1)]], "rational", OverflowError, r"^rational entries must lie in the signed 64-bit range \[-2\^63, 2\^63 - 1\]$"),
    ([[1], [2**70]], "rational", OverflowError, r"^rational entries must lie in the signed 64-bit range \[-2\^63, 2\^63 - 1\]$"),
    # ragged rows are a user error, not a panic
    ([[1, 2], [3]], None, ValueError, "^inconsistent row lengths: expected 2, got 1$"),
    ([[(1, 2)], []], "Q", ValueError, "^inconsistent row lengths: expected 1, got 0$"),
])
def test_constructor_errors(rows, domain, exc, msg):
    with pytest.raises(exc, match=msg):
        Matrix(rows, domain)


@pytest.mark.parametrize("rows, domain, exc", [
    # the domain is read before the entries, the entries before denominators and shapes
    ([["x"]], "bogus", ValueError),
    ([[1, 2], ["x"]], None, TypeError),
])
def test_constructor_check_order(rows, domain, exc):
    with pytest.raises(exc) as e:
        Matrix(rows, domain)
    assert "row lengths" not in str(e.value)


def test_zero_denominator_wins_over_ragged_rows():
    with pytest.raises(ValueError, match="rational denominator cannot be zero"):
        Matrix([[(1, 2), (1, 2)], [(1, 0)]], "Q")


@pytest.mark.parametrize("idx, exc, msg", [
    ((2, 0), ValueError, "index out of bounds"),
    ((0, 2), ValueError, "index out of bounds"),
    ((-1, 0), OverflowError, None),
    ((0, 2**64), OverflowError, None),
    (0, TypeError, None),
    ((0, "a"), TypeError, None),
    (slice(0, 1), TypeError, None),
    ((0, 0, 0), ValueError, "expected tuple of length 2, but got tuple of length 3"),
])
def test_subscript_errors(idx, exc, msg):
    m = Matrix([[1, 2], [3, 4]])
    with pytest.raises(exc, match=msg) as e:
        m[idx]
    if exc is not ValueError or msg != "index out of bounds":
        assert "while processing 'idx'" in getattr(e.value, "__notes__", [])


def test_subscript_returns_entry_text():
    m = Matrix([[(1, 2), (-3, 1)]], "Q")
    assert (m[0, 0], m[0, 1]) == ("1/2", "-3")


def test_equality():
    assert Matrix([[1]]) == Matrix([[1]])
    assert Matrix([[1]]) != Matrix([[1]], "Q")
    assert Matrix([[1, 2]]) != Matrix([[1], [2]])
    assert Matrix([[1]], F5) != Matrix([[1]], F7)
    assert Matrix([[6]], F5) == Matrix([[1]], FiniteField(5))
    assert not (Matrix([[1]]) == 1) and Matrix([[1]]) != 1 and 1 != Matrix([[1]])
    with pytest.raises(TypeError):
        Matrix([[1]]) < Matrix([[2]])
    with pytest.raises(TypeError):
        hash(Matrix([[1]]))


def test_docstrings():
    assert Matrix.__text_signature__ == "(rows, domain=None)"
    assert Matrix.rows.__doc__.startswith("Return all rows as a list of lists of decimal strings (rational\n")
    assert Matrix.inverse.__doc__ == "Return the inverse, or raise `ValueError` if singular/non-square."
    assert Matrix.nrows.__doc__ == "Number of rows."


# --- arithmetic, transpose, trace, rank ---------------------------------------------

@pytest.mark.parametrize("a, b, op, domain, expected", [
    ([[1, 2], [3, 4]], [[1, 2], [3, 4]], "@", None, [["7", "10"], ["15", "22"]]),
    ([[3]], [[4]], "+", F5, [["2"]]),
    ([[3]], [[4]], "-", F5, [["4"]]),
    ([[2, 3]], [[4], [4]], "@", F5, [["0"]]),
    ([[(1, 2)]], [[(1, 3)]], "+", "Q", [["5/6"]]),
    ([[(1, 2)]], [[(1, 2)]], "-", "Q", [["0"]]),
    ([[], []], [], "@", None, [[], []]),               # 2x0 @ 0x0
    ([[2**62]], [[2**62]], "+", None, [[str(2**63)]]),  # entries are exact beyond 64 bits
])
def test_arithmetic(a, b, op, domain, expected):
    x, y = Matrix(a, domain), Matrix(b, domain)
    r = {"+": lambda: x + y, "-": lambda: x - y, "@": lambda: x @ y}[op]()
    assert r.rows() == expected and repr(r).endswith(repr(x).split(",")[1])


def test_empty_inner_dimension_gives_zeros():
    r = Matrix([[], []]).transpose() @ Matrix([[], []])     # 0x2 @ 2x0 is 0x0
    assert r.shape() == (0, 0)
    r = Matrix([[], []]) @ Matrix([[], []]).transpose()     # 2x0 @ 0x2 is the 2x2 zero
    assert r.rows() == [["0", "0"], ["0", "0"]]


@pytest.mark.parametrize("a, b", [
    (Matrix([[1]]), Matrix([[1]], "Q")),
    (Matrix([[1]], F5), Matrix([[1]], F7)),
    (Matrix([[1, 2], [3, 4]], "Q"), Matrix([[1, 2, 3]] * 3)),   # domain checked before shape
])
@pytest.mark.parametrize("op", ["+", "-", "@"])
def test_operators_refuse_mixed_domains(a, b, op):
    f = {"+": lambda: a + b, "-": lambda: a - b, "@": lambda: a @ b}[op]
    with pytest.raises(TypeError, match=f"^{'[+]' if op == '+' else op} requires both matrices to share the same coefficient domain$"):
        f()


def test_shape_errors_and_foreign_operands():
    with pytest.raises(ValueError, match="^shape mismatch: 1x2 vs 2x1$"):
        Matrix([[1, 2]]) + Matrix([[1], [2]])
    with pytest.raises(ValueError, match="^shape mismatch: 1x2 vs 2x1$"):
        Matrix([[1, 2]]) - Matrix([[1], [2]])
    with pytest.raises(ValueError, match="^matrix shape mismatch$"):
        Matrix([[1, 2]]) @ Matrix([[1, 2]])
    for f in (lambda: Matrix([[1]]) + 1, lambda: 1 + Matrix([[1]]), lambda: Matrix([[1]]) @ [[1]],
              lambda: Matrix([[1]]) * Matrix([[1]]), lambda: -Matrix([[1]])):
        with pytest.raises(TypeError, match="unsupported operand|bad operand"):
            f()


def test_transpose_and_trace():
    t = Matrix([[1, 2, 3]]).transpose()
    assert t.shape() == (3, 1) and t.rows() == [["1"], ["2"], ["3"]]
    assert Matrix([[], []]).transpose().shape() == (0, 2)
    assert Matrix([[1], [2]], F7).transpose() == Matrix([[1, 2]], F7)
    assert Matrix([[1, 2], [3, 4]]).trace() == "5"
    assert Matrix([[(1, 2), (0, 1)], [(0, 1), (1, 3)]], "rational").trace() == "5/6"
    assert Matrix([[3, 0], [0, 4]], F5).trace() == "2"
    assert Matrix([]).trace() == "0"
    with pytest.raises(ValueError, match="^matrix shape mismatch$"):
        Matrix([[1, 2]]).trace()


@pytest.mark.parametrize("rows, domain, rank", [
    ([[1, 2], [2, 4]], None, 1),
    ([[1, 2], [3, 4]], None, 2),
    ([[1, 1], [1, 1]], FiniteField(2), 1),
    ([[1, 2], [3, 1]], F5, 1),
    ([[1, 2], [3, 1]], "Q", 2),
    ([[(1, 2), (1, 3)], [(3, 1), (2, 1)]], "Q", 1),
    ([], None, 0),
    ([[], []], None, 0),
    ([[0, 0, 0], [0, 0, 0]], None, 0),
])
def test_rank(rows, domain, rank):
    assert Matrix(rows, domain).rank() == rank


# --- determinant and inverse -------------------------------------------------------

@pytest.mark.parametrize("rows, domain, det", [
    ([[1, 2], [3, 4]], None, "-2"),
    ([[0, 1], [1, 0]], None, "-1"),
    ([[0, 0], [0, 1]], None, "0"),
    ([[2, 0, 0], [0, 3, 0], [0, 0, 4]], None, "24"),
    ([], None, "1"), ([], "Q", "1"), ([], F5, "1"),
    ([[-5]], None, "-5"),
    ([[(1, 2), (0, 1)], [(0, 1), (1, 3)]], "Q", "1/6"),
    ([[(2, 1), (0, 1)], [(0, 1), (1, 2)]], "Q", "1"),
    ([[1, 2], [3, 4]], F5, "3"),
    ([[2**62, 1], [-(2**62), 1]], None, str(2**63)),
])
def test_determinant(rows, domain, det):
    m = Matrix(rows, domain)
    before = m.rows()
    assert m.determinant() == det
    assert m.rows() == before


@pytest.mark.parametrize("rows, domain, inverse", [
    ([[2, 1], [1, 1]], None, [["1", "-1"], ["-1", "2"]]),
    ([[2, 0], [0, 1]], "Q", [["1/2", "0"], ["0", "1"]]),
    ([[3]], F7, [["5"]]),
    ([], None, []),
    ([], F7, []),
])
def test_inverse(rows, domain, inverse):
    m = Matrix(rows, domain)
    inv = m.inverse()
    assert inv.rows() == inverse and repr(inv) == repr(m)
    assert inv == Matrix(rows, domain).inverse()


@pytest.mark.parametrize("rows, domain, msg", [
    ([[1, 2, 3], [4, 5, 6]], None, "^matrix shape mismatch$"),
    ([[2, 0], [0, 1]], None, "^solution does not lie in the expected domain$"),
    ([[1, 2], [2, 4]], None, "^inconsistent linear system$"),
    ([[1, 0], [0, 0]], None, r"^underdetermined system \(rank 1\)$"),
    ([[1, 2], [2, 4]], "Q", "^inconsistent linear system$"),
    ([[1, 0], [0, 0]], F7, r"^underdetermined system \(rank 1\)$"),
    ([[1, 2], [3, 1]], F5, "^inconsistent linear system$"),
    # larger sizes take the shared elimination; the first error stays the same
    ([[i + j for j in range(9)] for i in range(9)], None, "^inconsistent linear system$"),
    ([[1] + [0] * 8] + [[0] * 9] * 8, "Q", r"^underdetermined system \(rank 1\)$"),
    ([[2 if i == j else 0 for j in range(9)] for i in range(9)], None,
     "^solution does not lie in the expected domain$"),
])
def test_inverse_errors(rows, domain, msg):
    with pytest.raises(ValueError, match=msg):
        Matrix(rows, domain).inverse()


def test_determinant_of_non_square():
    with pytest.raises(ValueError, match="^matrix shape mismatch$"):
        Matrix([[1, 2, 3], [4, 5, 6]]).determinant()


# --- solve -------------------------------------------------------------------------

@pytest.mark.parametrize("rows, domain, rhs, expected", [
    ([[1, 0], [0, 1], [1, 1]], None, [1, 2, 3], ["1", "2"]),
    ([[2]], "Q", [(1, 3)], ["1/6"]),
    ([[2]], "Q", [1], ["1/2"]),
    ([[3]], F7, [-1], ["2"]),
    ([], None, [], []),
    ([[2, 1], [1, 1]], None, (3, 2), ["1", "1"]),
    ([[1, -1], [0, 1]], None, [2**62, 2**62], [str(2**63), str(2**62)]),
])
def test_solve(rows, domain, rhs, expected):
    assert Matrix(rows, domain).solve(rhs) == expected


@pytest.mark.parametrize("rows, domain, rhs, exc, msg", [
    ([[1, 0], [0, 1], [1, 1]], None, [1, 2, 4], ValueError, "^inconsistent linear system$"),
    ([[1, 1]], None, [1], ValueError, r"^underdetermined system \(rank 1\)$"),
    ([[1, 2], [2, 4]], None, [1, 3], ValueError, "^inconsistent linear system$"),
    ([[1, 2], [2, 4]], None, [1, 2], ValueError, r"^underdetermined system \(rank 1\)$"),
    ([[1, 2], [3, 4]], None, [1], ValueError, "^matrix shape mismatch$"),
    ([[2]], None, [1], ValueError, "^solution does not lie in the expected domain$"),
    ([[2]], "Q", [(1, 0)], ValueError, "^rational denominator cannot be zero$"),
    ([[2]], "Q", [1, (1, 2)], TypeError, r"^rational rhs entries must be ints or \(num, denom\) tuples$"),
    ([[2]], None, ["1"], TypeError, "^integer rhs entries must be ints$"),
    ([[2]], None, [2**63], OverflowError, r"^integer rhs entries must lie in the signed 64-bit range \[-2\^63, 2\^63 - 1\]$"),
    ([[2]], None, 1, TypeError, "^integer rhs entries must be ints$"),
    ([[2]], F7, [1.5], TypeError, "^finite-field rhs entries must be ints$"),
    # conversion comes before the shape check
    ([[2]], None, [1, "x"], TypeError, "^integer rhs entries must be ints$"),
])
def test_solve_errors(rows, domain, rhs, exc, msg):
    with pytest.raises(exc, match=msg):
        Matrix(rows, domain).solve(rhs)


def test_solve_takes_rhs_by_keyword():
    assert Matrix([[1]]).solve(rhs=[5]) == ["5"]
    with pytest.raises(TypeError):
        Matrix([[1]]).solve()


# --- random comparison against SymPy ------------------------------------------------

P = 1_000_003


def sympy_matrix(rows, domain):
    if domain == "Q":
        return sympy.Matrix([[sympy.Rational(*x) for x in r] for r in rows])
    return sympy.Matrix(rows)


def random_rows(rng, n, m, domain, rank=None):
    def entry():
        if domain == "Q":
            return (rng.randint(-9, 9), rng.randint(1, 6))
        return rng.randint(-20, 20)
    rows = [[entry() for _ in range(m)] for _ in range(n)]
    if rank is not None and n > rank:
        # the last rows repeat earlier ones: rank drops
        for i in range(rank, n):
            rows[i] = list(rows[i % rank])
    return rows


def rank_mod_p(rows):
    from sympy.polys.matrices import DomainMatrix
    n, m = len(rows), len(rows[0])
    return DomainMatrix.from_list_sympy(n, m, rows).convert_to(sympy.GF(P)).rank()


def to_text(x, domain):
    if domain == "F":
        return str(int(x) % P)
    return str(sympy.nsimplify(x)) if domain == "Q" else str(x)


@pytest.mark.parametrize("domain", ["Z", "Q", "F"])
def test_against_sympy(domain):
    rng = random.Random(38 + ord(domain))
    zdom = FiniteField(P) if domain == "F" else domain
    for trial in range(30):
        n = rng.randint(1, 10)
        rank = rng.randint(1, n) if trial % 3 == 0 else None
        rows = random_rows(rng, n, n, domain, rank)
        zm, sm = Matrix(rows, zdom), sympy_matrix(rows, domain)
        det = sm.det(method="bareiss")
        assert zm.determinant() == to_text(det, domain)
        assert zm.rank() == (sm.rank() if domain != "F" else rank_mod_p(rows))
        rhs = [rng.randint(-30, 30) for _ in range(n)]
        ok = det % P != 0 if domain == "F" else det != 0
        if ok:
            if domain == "F":
                inv = sm.inv_mod(P)
                x = (inv * sympy.Matrix(rhs)).applyfunc(lambda v: v % P)
                assert zm.inverse().rows() == [[str(inv[i, j]) for j in range(n)] for i in range(n)]
                assert zm.solve(rhs) == [str(v) for v in x]
            else:
                inv = sm.inv()
                x = sm.LUsolve(sympy.Matrix(rhs))
                if domain == "Q" or all(v.is_integer for v in inv):
                    assert zm.inverse().rows() == [[str(inv[i, j]) for j in range(n)] for i in range(n)]
                if domain == "Q" or all(v.is_integer for v in x):
                    assert zm.solve(rhs) == [str(v) for v in x]
                else:
                    with pytest.raises(ValueError, match="solution does not lie in the expected domain"):
                        zm.solve(rhs)
        else:
            with pytest.raises(ValueError, match="inconsistent|underdetermined"):
                zm.inverse()


@pytest.mark.parametrize("domain", ["Z", "Q", "F"])
def test_rank_of_rectangular_against_sympy(domain):
    rng = random.Random(4)
    for _ in range(20):
        n, m = rng.randint(1, 9), rng.randint(1, 9)
        rows = random_rows(rng, n, m, domain, rank=rng.randint(1, n))
        if domain == "F":
            assert Matrix(rows, FiniteField(P)).rank() == rank_mod_p(rows)
        else:
            assert Matrix(rows, domain).rank() == sympy_matrix(rows, domain).rank()


def _unlucky_rows():
    # Determinants divisible by the largest primes below 2^62 (entries beyond
    # 2^27) and below 2^28 (small entries): the rank modulo those primes is
    # short by one or two, the rank over Q is full.
    q1 = sympy.prevprime(2**62)
    q2 = sympy.prevprime(q1)
    wide = [[(q1 if i == j == 0 else q2 if i == j == 1 else int(i == j)) for j in range(10)] for i in range(10)]
    small = [[int(i == j) for j in range(10)] for i in range(10)]
    for k, q in enumerate([sympy.prevprime(2**28), sympy.prevprime(sympy.prevprime(2**28))]):
        d = q // 16384 + 1
        small[2 * k][2 * k: 2 * k + 2] = [16384, 1]
        small[2 * k + 1][2 * k: 2 * k + 2] = [16384 * d - q, d]
    return [wide, small]


@pytest.mark.parametrize("rows", _unlucky_rows())
@pytest.mark.parametrize("domain", ["Z", "Q"])
def test_rank_is_exact_when_primes_divide_the_determinant(rows, domain):
    m = Matrix(rows, domain)
    assert m.rank() == 10
    assert m.determinant() == str(sympy.Matrix(rows).det())
    assert (m @ Matrix([[0] * 3] * 10, domain)).rank() == 0


@pytest.mark.parametrize("domain", ["Z", "Q"])
def test_determinant_divisible_by_every_first_prime(domain):
    # det = q1 p1 p2: singular modulo the first lifting prime (below 2^28) and
    # both rank-profile primes (below 2^31), so no kernel vector checks and
    # the determinant must come from the later primes, not read as 0.
    q1 = sympy.prevprime(2**28)
    p1 = sympy.prevprime(2**31)
    p2 = sympy.prevprime(p1)
    rng = random.Random(91)
    n = 12
    upper = [[rng.randint(-2, 2) if j > i else int(i == j) for j in range(n)] for i in range(n)]
    lower = [[rng.randint(-2, 2) if j < i else int(i == j) for j in range(n)] for i in range(n)]
    for last in [[q1, p1, p2], [0, p1, p2]]:
        diag = [[int(i == j) for j in range(n)] for i in range(n)]
        for k, v in enumerate(last):
            diag[n - 1 - k][n - 1 - k] = int(v)
        m = Matrix(lower, domain) @ Matrix(diag, domain) @ Matrix(upper, domain)
        exact = sympy.Matrix(lower) * sympy.Matrix(diag) * sympy.Matrix(upper)
        assert m.determinant() == str(exact.det())
        assert m.rank() == (n if last[0] else n - 1)
        b = list(range(1, n + 1))
        if last[0]:
            x = exact.LUsolve(sympy.Matrix(b))
            if domain == "Q" or all(v.is_integer for v in x):
                assert m.solve(b) == [str(v) for v in x]
            else:
                with pytest.raises(ValueError, match="solution does not lie in the expected domain"):
                    m.solve(b)


def test_rank_of_large_low_rank_products_against_sympy():
    rng = random.Random(106)
    for _ in range(10):
        n, m, r = rng.randint(8, 16), rng.randint(8, 16), rng.randint(1, 8)
        left = sympy.Matrix(n, r, lambda i, j: rng.randint(-9, 9))
        right = sympy.Matrix(r, m, lambda i, j: rng.randint(-9, 9))
        rows = (left * right).tolist()
        assert Matrix(rows).rank() == sympy.Matrix(rows).rank()


@pytest.mark.parametrize("n", [8, 12, 20])
def test_inverse_and_solve_of_ill_conditioned_hilbert_matrices(n):
    # det is far below its Hadamard bound, so few primes already give the answer
    h = Matrix([[(1, i + j + 1) for j in range(n)] for i in range(n)], "Q")
    s = sympy.Matrix(n, n, lambda i, j: sympy.Rational(1, i + j + 1))
    inv = s.inv()
    assert h.inverse().rows() == [[str(inv[i, j]) for j in range(n)] for i in range(n)]
    assert h.solve(list(range(n))) == [str(v) for v in s.LUsolve(sympy.Matrix(list(range(n))))]
    assert h.determinant() == str(s.det())


@pytest.mark.parametrize("domain", ["Z", "Q", "big field"])
def test_inverse_agrees_with_solving_column_by_column(domain):
    # The inverse eliminates [A | I] once; results and the first error must be
    # those of solving for each unit vector in turn.
    zdom = FiniteField(sympy.prevprime(2**63)) if domain == "big field" else domain
    rng = random.Random(107)
    for t in range(120):
        n = rng.randint(1, 7)
        rows = [[rng.randint(-3, 3) for _ in range(n)] for _ in range(n)]
        if t % 4 == 0:
            rows[-1] = list(rows[0])
        if t % 5 == 0:
            rows = [[r[0]] + [0] * (n - 1) for r in rows]
        m = Matrix(rows, zdom)

        def outcome(f):
            try:
                return f()
            except ValueError as e:
                return str(e)

        def by_columns():
            cols = [m.solve([int(i == j) for i in range(n)]) for j in range(n)]
            return [[cols[j][i] for j in range(n)] for i in range(n)]

        assert outcome(lambda: m.inverse().rows()) == outcome(by_columns)
