# bench/numbers/ntheory.py: run by hand; prints times and ratios against SymPy,
# python-flint and PARI/GP measured in the same run; asserts answers, never times.
# SymPy remembers factorisations, so it is timed once, on inputs it has not seen.
#
#   .venv/bin/python bench/numbers/ntheory.py [--quick | --products | --products-wide] [DIGITS,... [--input=K] [--one-thread[=CPU]]]
import os
import random
import subprocess
import sys
import time

import flint
import sympy

import zelk
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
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


# factorint of balanced semiprimes against python-flint and PARI/GP, in the
# same run. gp -q runs in one long-lived process fed through a pipe, so its
# startup is outside the clock. Every row draws its inputs from its own seeded
# generator, so a row holds the same inputs in every run and whichever rows
# run beside it. Per input and side, the least of three windows, each the
# mean of enough calls to last a while (gp runs a window's calls in one
# command, so the pipe's round trip, some microseconds, is paid once); a row
# prints the means of those minima over its inputs and the ratios to each
# peer and to the faster one. The 70- and 80-digit rows take minutes per
# input (at 80 digits gp takes 4-6 minutes and python-flint 6-9 per input,
# so the full run lasts well over an hour): they time each input once. Pass
# the digit counts to run (then only these rows run), with an optional count
# of inputs and of windows each, e.g. `ntheory.py 20,30,40,50,60,70:5:1,80:5:1`.
# `--input=K` times only the K-th input of each row, so that the inputs of
# a long row can run side by side in processes of their own.
# `--quick` (what `make bench` runs) tests isprime on 2,000 numbers, not
# 10^4, times one 60-digit input once, not five three times, leaves out
# the 70- and 80-digit rows and the 64-bit discrete logarithm.
# `--products` runs only the products of 2-6 medium primes (PRODUCT_CELLS),
# `--products-wide` those of larger primes (PRODUCT_CELLS_WIDE).
# `--one-thread[=CPU]` pins the process (and gp, its child) to one CPU (an
# idle one, on a shared machine), so that our sieve, which otherwise runs on
# the pool, meets the peers' one thread.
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

    def factor_times(self, n, reps):
        return self.call(f"for(i=1,{reps},factor({n}));0")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def random_prime(d, rng):
    while True:
        x = rng.randrange(10**(d - 1), 10**d)
        if sympy.isprime(x):
            return x


def semiprime(digits, rng):
    """p * q with p of digits // 2 and q of the other digits, p <= q."""
    return tuple(sorted((random_prime(digits // 2, rng), random_prime(digits - digits // 2, rng))))


def least_mean(run, runs, first, window=0.05):
    """The least over `runs` windows of the mean time of one call; run(k)
    makes k calls. A window makes as many calls as fill about `window` s
    after the first call, timed alone (`first`, the time of the call whose
    answer was checked, counts as the first window)."""
    best = first
    reps = max(1, int(window / max(best, 1e-6)))
    for _ in range(runs - 1):
        t0 = time.perf_counter()
        run(reps)
        best = min(best, (time.perf_counter() - t0) / reps)
    return best


def digit_row(spec):  # "digits[:inputs[:runs]]"
    parts = [int(x) for x in spec.split(":")]
    inputs = parts[1] if len(parts) > 1 else 20 if parts[0] <= 20 else 5  # 20: see the rows below
    return parts[0], inputs, parts[2] if len(parts) > 2 else 3


def semiprime_rows(rows, gp, only=None):
    for d, inputs, runs in rows:
        rng = random.Random(f"semiprime {d}")
        tz = tf = tg = 0.0
        timed = 0
        for i in range(inputs):
            p, q = semiprime(d, rng)
            if only is not None and i != only:
                continue
            timed += 1
            n = p * q
            fn = flint.fmpz(n)
            # The first call of each side is timed and its answer checked (at
            # 80 digits a call takes minutes).
            t, ours = once(lambda: zelk.factorint(n))
            assert ours == [(str(p), 1), (str(q), 1)]
            tz += least_mean(lambda k: [zelk.factorint(n) for _ in range(k)], runs, t)
            t, theirs = once(lambda: fn.factor())
            assert sorted((int(a), e) for a, e in theirs) == [(p, 1), (q, 1)]
            tf += least_mean(lambda k: [fn.factor() for _ in range(k)], runs, t)
            t, theirs = once(lambda: gp.factor_primes(n))
            assert theirs == [p, q]
            tg += least_mean(lambda k: gp.factor_times(n, k), runs, t)
        name = f"factorint {d}-digit semiprimes x{inputs}" if only is None else f"factorint {d}-digit input {only}"
        row(name, tz / timed, {"flint": tf / timed, "gp": tg / timed})
        print(f"{'':34} ratio to the faster peer x{min(tf, tg) / tz:.2f}", flush=True)


def product_rows(cells, gp, inputs=3, runs=3):
    """factorint of products of k primes of d digits each (cells of (k, d)),
    against python-flint and PARI/GP: inputs from each cell's own seed, the
    least of `runs` windows per input and side; prints the ratio to the
    faster peer per cell, then the worst cell and the median."""
    ratios = []
    for k, d in cells:
        rng = random.Random(f"product {k} x {d}")
        tz = tf = tg = 0.0
        for _ in range(inputs):
            ps = sorted(random_prime(d, rng) for _ in range(k))
            n = 1
            for p in ps:
                n *= p
            fn = flint.fmpz(n)
            expected = sorted((p, ps.count(p)) for p in set(ps))
            t, ours = once(lambda: zelk.factorint(n))
            assert [(int(p), e) for p, e in ours] == expected
            tz += least_mean(lambda c: [zelk.factorint(n) for _ in range(c)], runs, t)
            t, theirs = once(lambda: fn.factor())
            assert sorted((int(a), e) for a, e in theirs) == expected
            tf += least_mean(lambda c: [fn.factor() for _ in range(c)], runs, t)
            t, theirs = once(lambda: gp.factor_primes(n))
            assert theirs == sorted(set(ps))
            tg += least_mean(lambda c: gp.factor_times(n, c), runs, t)
        row(f"factorint {k} primes of {d} digits x{inputs}", tz / inputs, {"flint": tf / inputs, "gp": tg / inputs})
        ratios.append((min(tf, tg) / tz, f"{k} x {d} digits"))
        print(f"{'':34} ratio to the faster peer x{ratios[-1][0]:.2f}", flush=True)
    worst = min(ratios)
    print(f"products: worst cell {worst[1]} x{worst[0]:.2f}, median x{sorted(r for r, _ in ratios)[len(ratios) // 2]:.2f}")


# Products of 2-6 primes of 8-20 digits, up to 80 digits in all (two primes
# of 30 and 40 digits are the semiprime rows; three of 24-26 digits, where
# a curve may take seconds to hit, are too slow to run three times a side).
PRODUCT_CELLS = [(k, d) for k in (2, 3, 4, 5, 6) for d in (8, 12, 16, 20) if k * d <= 80]
# `--products-wide`: factors of 24-40 digits, each input timed once (a
# call takes seconds to minutes there: ECM until the last two factors, then
# the sieve); (k, d, inputs).
PRODUCT_CELLS_WIDE = [(2, 24, 3), (3, 24, 3), (4, 24, 2), (2, 32, 2), (3, 32, 1), (2, 40, 1)]

args = [a for a in sys.argv[1:] if not a.startswith("--")]
only = None  # `--input=K`: only the K-th input of each row (long rows run an input per process)
for a in sys.argv[1:]:
    if a.startswith("--one-thread"):
        cpu = int(a.split("=")[1]) if "=" in a else min(os.sched_getaffinity(0))
        os.sched_setaffinity(0, {cpu})
    if a.startswith("--input="):
        only = int(a.split("=")[1])
gp = GP()
if "--products-wide" in sys.argv:
    for k, d, inputs in PRODUCT_CELLS_WIDE:
        product_rows([(k, d)], gp, inputs=inputs, runs=1)
    gp.close()
    sys.exit(0)
if "--products" in sys.argv:
    product_rows(PRODUCT_CELLS, gp)
    gp.close()
    sys.exit(0)
if args:
    semiprime_rows([digit_row(s) for s in args[0].split(",")], gp, only)
    gp.close()
    sys.exit(0)

rng = random.Random(2024)

# isprime on 10^4 random 512-bit odd numbers.
nums = [rng.getrandbits(512) | 1 | (1 << 511) for _ in range(2_000 if "--quick" in sys.argv else 10_000)]
fnums = [flint.fmpz(x) for x in nums]
ts, peer = once(lambda: [sympy.isprime(x) for x in nums])
ours = [zelk.isprime(x) for x in nums]
assert ours == peer == [x.is_probable_prime() for x in fnums]
row(f"isprime {len(nums)} x 512-bit",
    per_call(lambda: [zelk.isprime(x) for x in nums], max_calls=5),
    {"sympy": ts, "flint": per_call(lambda: [x.is_probable_prime() for x in fnums], max_calls=5)})

# nextprime(10**k); python-flint has no successor prime, so SymPy only.
for k in (10, 30, 60, 100, 200, 300):
    n = 10**k
    ts, peer = once(lambda: sympy.nextprime(n))
    assert zelk.nextprime(n) == peer
    row(f"nextprime(10**{k})", per_call(lambda: zelk.nextprime(n)), {"sympy": ts})

# 2^128 + 1 and the balanced rows, 14 to 60 digits.
n = 2**128 + 1
ts, peer = once(lambda: sympy.factorint(n))
assert peer == {59649589127497217: 1, 5704689200685129054721: 1}
assert [int(p) for p, _ in zelk.factorint(n)] == [59649589127497217, 5704689200685129054721]
row("factorint 2^128+1", per_call(lambda: zelk.factorint(n), min_time=0.5, max_calls=20),
    {"sympy": ts, "flint": per_call(lambda: flint.fmpz(n).factor(), min_time=0.5, max_calls=20)})
# Up to 20 digits rho's luck decides an input's time (an 18-digit row of 5
# inputs read 0.91 of python-flint where 60 inputs read 1.18), so those rows
# take 20 inputs; a call lasts well under a millisecond there.
small = [(d, 20, 3) for d in (14, 16, 18, 20)]
if "--quick" in sys.argv:
    rows = small + [(d, 5, 3) for d in (30, 40, 50)] + [(60, 1, 1)]
else:
    rows = small + [(d, 5, 3) for d in (30, 40, 50, 60)] + [(70, 5, 1), (80, 5, 1)]
semiprime_rows(rows, gp)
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


for bits in (40, 44, 56) if "--quick" in sys.argv else (40, 44, 56, 64):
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
