import math
import random

import pytest
import sympy

import zelk
from ctrl_c import assert_stops_on_ctrl_c


# ---- factorint ---------------------------------------------------------------

@pytest.mark.parametrize("n, expected", [
    (12, [("2", 2), ("3", 1)]),
    (-12, [("-1", 1), ("2", 2), ("3", 1)]),
    (-1, [("-1", 1)]),
    (0, []),
    (1, []),
    ("360", [("2", 3), ("3", 2), ("5", 1)]),
    (2**64 + 1, [("274177", 1), ("67280421310721", 1)]),
    (1009**2, [("1009", 2)]),
])
def test_factorint_cases(n, expected):
    assert zelk.factorint(n) == expected


def test_factorint_matches_sympy_on_mixed_inputs():
    rng = random.Random(11)
    cases = [rng.randrange(2, 10**12) for _ in range(40)]
    cases += [sympy.prime(rng.randrange(1, 10**5)) ** 3 * sympy.nextprime(10**15 + i)
              for i in range(5)]
    cases += [(2**61 - 1) * (2**31 - 1) * 10**6]
    for n in cases:
        ours = {int(p): e for p, e in zelk.factorint(n)}
        assert ours == sympy.factorint(n), n
        assert [int(p) for p, _ in zelk.factorint(n)] == sorted(ours)


def random_prime(rng, digits):
    while True:
        x = rng.randrange(10**(digits - 1), 10**digits)
        if sympy.isprime(x):
            return x


@pytest.mark.parametrize("digits", [
    30, 40, 50,
    pytest.param(60, marks=pytest.mark.slow),
    pytest.param(70, marks=pytest.mark.slow),
])
def test_factorint_splits_balanced_semiprimes(digits):
    # Two primes of half the size each: the quadratic sieve's case.
    rng = random.Random(digits)
    p, q = sorted((random_prime(rng, digits // 2), random_prime(rng, digits - digits // 2)))
    assert zelk.factorint(p * q) == [(str(p), 1), (str(q), 1)]
    assert zelk.factorint(-1009 * p * q) == [("-1", 1), ("1009", 1), (str(p), 1), (str(q), 1)]


@pytest.mark.parametrize("sizes", [(13, 27), (10, 10, 10, 10), (12, 12, 16), (16, 16, 16)])
def test_factorint_splits_products_of_medium_primes(sizes):
    # Curves before the sieve, at levels the budget allows, then the sieve on
    # what they leave: the same primes whichever finds them.
    rng = random.Random(str(sizes))
    ps = sorted(random_prime(rng, d) for d in sizes)
    n = 1
    for p in ps:
        n *= p
    assert zelk.factorint(n) == [(str(p), 1) for p in ps]


def test_factorint_primes_are_text():
    assert all(type(p) is str and type(e) is int for p, e in zelk.factorint(2**40 * 3))


# ---- primality ---------------------------------------------------------------

@pytest.mark.parametrize("n, expected", [
    (2**61 - 1, True), (1, False), (0, False), (-7, False), (2, True),
    (2**64 - 59, True), (2**64 - 1, False), (2**89 - 1, True),
    (561, False), (8321, False), (3215031751, False),
    # a strong pseudoprime to all twelve bases 2..37
    (318665857834031151167461, False),
])
def test_isprime(n, expected):
    assert zelk.isprime(n) is expected


def test_isprime_agrees_with_sympy_on_random_large_numbers():
    rng = random.Random(3)
    for bits in (70, 128, 512):
        for _ in range(60):
            n = rng.getrandbits(bits) | 1
            assert zelk.isprime(n) == sympy.isprime(n), n


@pytest.mark.parametrize("value", [True, 3.0, "0x10", "3.5", "_1", " 7", "", "1e3"])
def test_integer_arguments_must_be_decimal_text(value):
    with pytest.raises(ValueError, match="expected an integer, got ") as info:
        zelk.isprime(value)
    assert str(info.value) == "expected an integer, got " + '"' + str(value) + '"'
    assert "while processing 'n'" in info.value.__notes__


def test_integer_text_accepts_underscores_and_sign():
    assert zelk.isprime("1_000_003") is True
    assert zelk.nextprime("+1_0_") == 11
    assert zelk.totient("-12") == 4


def test_error_text_escapes_quotes_backslashes_and_controls():
    with pytest.raises(ValueError) as info:
        zelk.isprime('a"b\\c\n\'')
    assert str(info.value) == r'''expected an integer, got "a\"b\\c\n'"'''


def test_str_failure_propagates_unchanged():
    class Bad:
        def __str__(self):
            raise KeyError("boom")
    with pytest.raises(KeyError):
        zelk.isprime(Bad())


def test_isprime_u64():
    assert zelk.isprime_u64(True) is False
    assert zelk.isprime_u64(2) is True
    assert zelk.isprime_u64(2**64 - 59) is True
    for bad, exc in [(-1, OverflowError), (2**64, OverflowError), (3.0, TypeError), ("7", TypeError)]:
        with pytest.raises(exc) as info:
            zelk.isprime_u64(bad)
        assert "while processing 'n'" in info.value.__notes__


def test_isprime_u64_matches_isprime_below_two_to_sixty_four():
    rng = random.Random(5)
    for _ in range(2000):
        n = rng.getrandbits(rng.choice((20, 40, 64)))
        assert zelk.isprime_u64(n) == zelk.isprime(n) == sympy.isprime(n), n


@pytest.mark.parametrize("n, expected", [
    (-10, 2), (2, 3), (13, 17), (10**20, 10**20 + 39), (2**64 - 59, 2**64 + 13),
])
def test_nextprime(n, expected):
    assert zelk.nextprime(n) == expected


def test_nextprime_agrees_with_sympy_on_large_numbers():
    for k in (25, 60, 100):
        assert zelk.nextprime(10**k) == sympy.nextprime(10**k)


# ---- discrete logarithm ------------------------------------------------------

@pytest.mark.parametrize("p, base, target, expected", [
    (11, 2, 8, 3), (17, 3, 13, 4), (13, 4, 3, 2), (101, 2, 3, 69),
    (9, 2, 5, 5), (9, 0, 1, 0), (15, 2, 8, 3), (7, 3, -1, 3),
])
def test_discrete_log(p, base, target, expected):
    assert zelk.discrete_log(p, base, target) == expected


@pytest.mark.parametrize("p, base, target", [
    (7, 2, 3), (7, 0, 1), (7, 2, 0), (9, 3, 2), (1, 2, 1), (-7, 2, 1),
])
def test_discrete_log_without_solution(p, base, target):
    with pytest.raises(ValueError, match="^no discrete logarithm exists for these inputs$"):
        zelk.discrete_log(p, base, target)


def test_discrete_log_on_a_wide_prime_is_the_smallest_exponent():
    p = 2**127 - 1
    x = 123456789123456789
    h = pow(3, x, p)
    r = zelk.discrete_log(p, 3, h)
    assert pow(3, r, p) == h and r <= x


@pytest.mark.parametrize("p, base, target, expected", [(57, 38, 38, 1), (354, 213, 81, 23)])
def test_discrete_log_with_a_base_sharing_a_factor_with_the_modulus(p, base, target, expected):
    assert zelk.discrete_log(p, base, target) == expected


def first_power(p, base, target):
    """The smallest x with base^x = target (mod p), by walking the powers until they repeat."""
    seen, c, x = set(), 1 % p, 0
    while c not in seen:
        if c == target % p:
            return x
        seen.add(c)
        c, x = c * base % p, x + 1
    return None


def zelk_log(p, base, target):
    try:
        return zelk.discrete_log(p, base, target)
    except ValueError:
        return None


def test_discrete_log_on_composite_moduli_is_the_first_power():
    # Bases sharing a factor with the modulus, targets that are powers (or
    # not), and the smallest exponent each time. (The oracle walks the powers:
    # SymPy with python-flint installed aborts the interpreter on some of these.)
    rng = random.Random(15)
    for _ in range(400):
        p = rng.randrange(4, 10**5)
        if sympy.isprime(p):
            continue
        d = rng.choice([f for f in sympy.primefactors(p)])
        base = d * rng.randrange(1, p) % p
        target = pow(base, rng.randrange(0, 60), p) if rng.random() < 0.8 else rng.randrange(p)
        assert zelk_log(p, base, target) == first_power(p, base, target), (p, base, target)
        unit = next(u for u in range(rng.randrange(2, p), 2 * p) if math.gcd(u, p) == 1) % p
        power = pow(unit, rng.randrange(p), p)
        assert zelk.discrete_log(p, unit, power) == sympy.discrete_log(p, power, unit), (p, unit)


def random_safe_prime(rng, bits):
    while True:
        q = rng.getrandbits(bits - 1) | (1 << (bits - 2)) | 1
        if zelk.isprime(q) and zelk.isprime(2 * q + 1):
            return 2 * q + 1


def test_discrete_log_matches_sympy_on_safe_primes():
    # 36 to 44 bits: the order's large prime factor goes to rho, whose
    # answer must be SymPy's smallest exponent.
    rng = random.Random(44)
    for bits in (36, 38, 40, 42, 44):
        p = random_safe_prime(rng, bits)
        base = rng.randrange(2, p - 1)
        target = pow(base, rng.randrange(p), p)
        assert zelk.discrete_log(p, base, target) == sympy.discrete_log(p, target, base)


def test_discrete_log_of_a_48_bit_safe_prime():
    p = 140737488356903
    h = pow(5, 98765432109876, p)
    x = zelk.discrete_log(p, 5, h)
    assert pow(5, x, p) == h and x < p - 1


@pytest.mark.slow
@pytest.mark.parametrize("bits", [52, 56, 60, 64])
def test_discrete_log_of_wide_safe_primes(bits):
    rng = random.Random(bits)
    p = random_safe_prime(rng, bits)
    g = next(g for g in range(2, p) if pow(g, (p - 1) // 2, p) != 1)  # a generator
    h = pow(g, rng.randrange(p - 1), p)
    x = zelk.discrete_log(p, g, h)
    assert pow(g, x, p) == h and x < p - 1


def test_discrete_log_stops_on_ctrl_c():
    # A 64-bit safe prime: rho needs billions of steps.
    p = 18446744073709550147
    assert_stops_on_ctrl_c(f"zelk.discrete_log({p}, 2, 3)", after=0.5, limit=5)


@pytest.mark.slow
def test_discrete_log_with_a_50_bit_prime_factor_of_the_order():
    p = 28035673698707491  # p - 1 = 30 q, q of 50 bits
    for g in (2, 3, 7):
        h = pow(g, 12345678901234567, p)
        x = zelk.discrete_log(p, g, h)
        order = sympy.n_order(g, p)
        assert pow(g, x, p) == h and x < order


def test_discrete_log_refuses_an_oversized_table():
    # safe prime 2q + 1 with a 70-bit q: the order has a prime factor far beyond the table cap
    with pytest.raises(ValueError, match="discrete logarithm search too large"):
        zelk.discrete_log(2361183241434822609107, 2, 5)


# ---- crt and jacobi ------------------------------------------------------------

@pytest.mark.parametrize("moduli, residues, expected", [
    ([3, 5, 7], [2, 3, 2], (23, 105)),
    ([4, 6], [2, 4], (10, 12)),
    ((7,), (-1,), (6, 7)),
    ([-3], [1], (-2, -3)),
    ([10**30 + 57, 10**30 + 91], [1, 2], None),
])
def test_crt(moduli, residues, expected):
    r, m = zelk.crt(moduli, residues)
    if expected is not None:
        assert (r, m) == expected
    assert all((r - a) % q == 0 for q, a in zip(moduli, residues))


@pytest.mark.parametrize("moduli, residues, message", [
    ([4, 6], [1, 2], "inconsistent CRT system"),
    ([], [], "inconsistent CRT system"),
    ([3], [1, 2], "moduli and residues must have the same length"),
    (5, [1], "moduli must be a sequence"),
    ([5], 1, "residues must be a sequence"),
    (5, 1, "moduli must be a sequence"),
    # a zero modulus is rejected instead of dividing by zero
    ([0, 3], [1, 2], "crt modulus must be nonzero"),
    ([3, 0], [1, 2], "crt modulus must be nonzero"),
])
def test_crt_errors(moduli, residues, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        zelk.crt(moduli, residues)


def test_crt_takes_ints_beyond_the_text_limit():
    # Fault: crt read its items through their decimal text, which the
    # interpreter refuses past 4300 digits by default.
    p = 10**3000 + 19
    assert zelk.crt([p * (p + 2)], [1]) == (1, p * (p + 2))
    r, m = zelk.crt([p, p + 2], [1, 2])
    assert (r % p, r % (p + 2), m) == (1, 2, p * (p + 2))


def test_crt_converts_residue_before_modulus():
    with pytest.raises(ValueError, match='got "r"'):
        zelk.crt(["m"], ["r"])


@pytest.mark.parametrize("a, n, expected", [
    (1001, 9907, -1), (3, 9, 0), (5, 1, 1), (2, 15, 1), (8, 21, -1), (2, 2**127 - 1, 1),
])
def test_jacobi_symbol(a, n, expected):
    assert zelk.jacobi_symbol(a, n) == expected
    assert sympy.jacobi_symbol(a, n) == expected


@pytest.mark.parametrize("n", [4, -3, 0])
def test_jacobi_symbol_rejects_modulus(n):
    with pytest.raises(ValueError, match="^n must be a positive odd integer$"):
        zelk.jacobi_symbol(2, n)


# ---- arithmetic functions ------------------------------------------------------

@pytest.mark.parametrize("fn, n, expected", [
    ("totient", 0, 0), ("totient", 1, 1), ("totient", -12, 4),
    ("mobius", 0, 0), ("mobius", -30, -1), ("mobius", 12, 0),
    ("divisor_count", 0, 0), ("divisor_count", -12, 6),
    ("liouville_lambda", 0, 0), ("liouville_lambda", 1, 1), ("liouville_lambda", 12, -1),
])
def test_arithmetic_function_cases(fn, n, expected):
    assert getattr(zelk, fn)(n) == expected


def test_arithmetic_functions_match_sympy():
    rng = random.Random(9)
    for n in [rng.randrange(2, 10**14) for _ in range(30)] + [2**64 + 1]:
        assert zelk.totient(n) == sympy.totient(n)
        assert zelk.mobius(n) == sympy.mobius(n)
        assert zelk.divisor_count(n) == sympy.divisor_count(n)
        assert zelk.divisor_sigma(n, 3) == sympy.divisor_sigma(n, 3)
        assert zelk.liouville_lambda(n) == (-1) ** sum(sympy.factorint(n).values())


def test_divisor_sigma():
    assert zelk.divisor_sigma(12) == 28
    assert zelk.divisor_sigma(12, 0) == 6
    assert zelk.divisor_sigma(12, k=2) == 210
    assert zelk.divisor_sigma(0, 5) == 0
    assert zelk.divisor_sigma(2, 20000) == 2**20000 + 1  # beyond the 4300-digit text limit


@pytest.mark.parametrize("args, exc", [
    ((12, -1), OverflowError), ((12, 2**32), OverflowError), (("x", -1), OverflowError),
    ((12, None), TypeError), ((12, 2**70), OverflowError),
])
def test_divisor_sigma_rejects_k(args, exc):
    with pytest.raises(exc) as info:
        zelk.divisor_sigma(*args)
    assert "while processing 'k'" in info.value.__notes__
    if args[1] in (-1, 2**32):
        assert str(info.value) == "k must lie in the unsigned 32-bit range [0, 2^32 - 1]"


def test_divisor_sigma_refuses_a_result_beyond_memory():
    with pytest.raises(ValueError, match="divisor_sigma result too large"):
        zelk.divisor_sigma(12, 2**32 - 1)


# ---- binding surface ---------------------------------------------------------------

@pytest.mark.parametrize("name, signature", [
    ("factorint", "(n)"), ("isprime", "(n)"), ("isprime_u64", "(n)"), ("nextprime", "(n)"),
    ("discrete_log", "(p, base, target)"), ("crt", "(moduli, residues)"),
    ("jacobi_symbol", "(a, n)"), ("totient", "(n)"), ("mobius", "(n)"),
    ("divisor_count", "(n)"), ("divisor_sigma", "(n, k=1)"), ("liouville_lambda", "(n)"),
])
def test_signatures(name, signature):
    assert getattr(zelk, name).__text_signature__ == signature


def test_keywords_and_argument_errors():
    assert zelk.discrete_log(target=8, base=2, p=11) == 3
    with pytest.raises(TypeError):
        zelk.isprime()
    with pytest.raises(TypeError):
        zelk.isprime(1, 2)
    with pytest.raises(TypeError):
        zelk.isprime(m=3)
