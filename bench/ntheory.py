# bench/ntheory.py: run by hand; prints times and ratios against SymPy,
# python-flint and PARI/GP measured in the same run; asserts answers, never times.
# SymPy remembers factorisations, so it is timed once, on inputs it has not seen.
import random
import subprocess
import sys
import time

import flint
import sympy

import zelk
import timing


def per_call(f, min_time=0.2, max_calls=1000):
    return timing.per_call(f, min_time, max_calls=max_calls)


def once(f):
    t0 = time.perf_counter()
    result = f()
    return time.perf_counter() - t0, result


PEER_NAMES = {"sympy": "sympy", "flint": "python-flint", "gp": "pari/gp"}


def row(name, tz, peers):
    for peer, tp in peers.items():
        timing.record(name, "", tz, PEER_NAMES[peer], tp)
    cells = "  ".join(f"{peer} {tp*1e3:9.3f} ms x{tp/tz:7.1f}" for peer, tp in peers.items())
    print(f"{name:34} zelk {tz*1e3:9.3f} ms  {cells}", flush=True)


rng = random.Random(2024)

# isprime on 10^4 random 512-bit odd numbers.
nums = [rng.getrandbits(512) | 1 | (1 << 511) for _ in range(10_000)]
fnums = [flint.fmpz(x) for x in nums]
ts, peer = once(lambda: [sympy.isprime(x) for x in nums])
ours = [zelk.isprime(x) for x in nums]
assert ours == peer == [x.is_probable_prime() for x in fnums]
row("isprime 10^4 x 512-bit",
    per_call(lambda: [zelk.isprime(x) for x in nums], max_calls=5),
    {"sympy": ts, "flint": per_call(lambda: [x.is_probable_prime() for x in fnums], max_calls=5)})

# nextprime(10**k); python-flint has no successor prime, so SymPy only.
for k in (10, 30, 60, 100, 200, 300):
    n = 10**k
    ts, peer = once(lambda: sympy.nextprime(n))
    assert zelk.nextprime(n) == peer
    row(f"nextprime(10**{k})", per_call(lambda: zelk.nextprime(n)), {"sympy": ts})

# factorint of semiprimes with two d-digit factors (five random pairs per row,
# so that no method is lucky on one fixed input), and 2^128 + 1.
for d in (10, 15, 20):
    pairs = [sorted((sympy.randprime(10**(d - 1), 10**d), sympy.randprime(10**(d - 1), 10**d)))
             for _ in range(5)]
    semis = [p * q for p, q in pairs]
    ts, peer = once(lambda: [sympy.factorint(n) for n in semis])
    for (p, q), n, f in zip(pairs, semis, peer):
        expect = {p: 1, q: 1} if p != q else {p: 2}
        assert f == expect
        assert {int(a): e for a, e in zelk.factorint(n)} == expect
        assert {int(a): e for a, e in flint.fmpz(n).factor()} == expect
    tz = per_call(lambda: [zelk.factorint(n) for n in semis], min_time=0.5, max_calls=20)
    tf = per_call(lambda: [flint.fmpz(n).factor() for n in semis], min_time=0.5, max_calls=20)
    row(f"factorint {d}+{d}-digit semiprime", tz / 5, {"sympy": ts / 5, "flint": tf / 5})

n = 2**128 + 1
ts, peer = once(lambda: sympy.factorint(n))
assert peer == {59649589127497217: 1, 5704689200685129054721: 1}
assert [int(p) for p, _ in zelk.factorint(n)] == [59649589127497217, 5704689200685129054721]
row("factorint 2^128+1", per_call(lambda: zelk.factorint(n), min_time=0.5, max_calls=20),
    {"sympy": ts, "flint": per_call(lambda: flint.fmpz(n).factor(), min_time=0.5, max_calls=20)})


# factorint of balanced semiprimes against python-flint and PARI/GP (gp -q in
# one long-lived process fed through a pipe, so its startup is outside the
# clock; the pipe round trip, some microseconds, counts against gp). Five
# inputs per row, each timed three times on every side, the minimum kept; a
# row prints the means of those minima. The 70- and 80-digit rows take
# minutes per input: pass the digit counts to run, with an optional count
# of inputs and of runs each, e.g. `ntheory.py 20,30,40,50,60,70:2:1,80:1:1`.
def random_prime(digits):
    while True:
        x = rng.randrange(10**(digits - 1), 10**digits)
        if zelk.isprime(x):
            return x


class GP:
    def __init__(self):
        # A stack that never has to grow during a factorisation (growing it
        # prints warnings and costs time).
        self.proc = subprocess.Popen(["gp", "-q", "-f", "-D", "parisize=256000000", "-D", "parisizemax=2000000000"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        self.call("1")

    def call(self, expr):
        self.proc.stdin.write(f"print({expr})\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def factor_primes(self, n):
        out = self.call(f"factor({n})[,1]~")
        return [int(x) for x in out.strip("[]").split(",")]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def best_of(f, runs=3):
    best, result = None, None
    for _ in range(runs):
        t, result = once(f)
        best = t if best is None else min(best, t)
    return best, result


def digit_row(spec):  # "digits[:inputs[:runs]]"
    parts = [int(x) for x in spec.split(":")]
    return parts[0], parts[1] if len(parts) > 1 else 5, parts[2] if len(parts) > 2 else 3


digit_rows = [digit_row(s) for s in sys.argv[1].split(",")] if len(sys.argv) > 1 else \
    [(d, 5, 3) for d in (14, 16, 18, 20, 30, 40, 50, 60)]
gp = GP()
for d, inputs, runs in digit_rows:
    tz = tf = tg = 0.0
    for _ in range(inputs):
        p, q = sorted((random_prime(d // 2), random_prime(d - d // 2)))
        n = p * q
        t, ours = best_of(lambda: zelk.factorint(n), runs)
        assert ours == [(str(p), 1), (str(q), 1)]
        tz += t
        t, theirs = best_of(lambda: flint.fmpz(n).factor(), runs)
        assert sorted((int(a), e) for a, e in theirs) == [(p, 1), (q, 1)]  # flint's order varies
        tf += t
        t, theirs = best_of(lambda: gp.factor_primes(n), runs)
        assert theirs == [p, q]
        tg += t
    row(f"factorint {d}-digit semiprimes x{inputs}", tz / inputs, {"flint": tf / inputs, "gp": tg / inputs})
    print(f"{'':34} ratio to the faster peer x{min(tf, tg) / tz:.2f}", flush=True)
gp.close()


# discrete_log modulo random safe primes p = 2q + 1: against SymPy at 40 and
# 44 bits (the order's prime factor q is solved by rho from 31 bits on, by the
# baby-step table below); 56 and 64 bits alone (SymPy takes minutes there).
# Rho's step count varies from run to run: a row is the mean of three logs.
def safe_prime(bits):
    while True:
        q = rng.getrandbits(bits - 1) | (1 << (bits - 2)) | 1
        if zelk.isprime(q) and zelk.isprime(2 * q + 1):
            return 2 * q + 1


for bits in (40, 44, 56, 64):
    p = safe_prime(bits)
    g = next(g for g in range(2, p) if pow(g, (p - 1) // 2, p) != 1)  # a generator
    cases = [pow(g, rng.randrange(p - 1), p) for _ in range(3)]
    tz, ours = once(lambda: [zelk.discrete_log(p, g, h) for h in cases])
    assert all(pow(g, x, p) == h for x, h in zip(ours, cases))
    peers = {}
    if bits <= 44:
        ts, theirs = once(lambda: [sympy.discrete_log(p, h, g) for h in cases])
        assert theirs == ours
        peers["sympy"] = ts / 3
    row(f"discrete_log {bits}-bit safe prime", tz / 3, peers)
