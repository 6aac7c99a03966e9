# bench/rational_functions.py: rational reconstruction against the same loop
# written in Python on Python ints, run by hand.
#
# Our side is the C++ core: the program bench/rational_functions.cpp (built by
# `make build` or `make test`; see bench/built.py) times each case in C++.
#
#   make bench-deps && .venv/bin/python bench/rational_functions.py
#
# Reconstruction: 1000 residues modulo a 100-digit and a 1000-digit modulus,
# half of them small fractions (which reconstruct), half uniform (which do
# not); both sides run all of them until 0.2 s have passed, and the time is
# printed per 10^5 residues. The Python loop is the same sequence with the same
# early stop (first remainder within the bound decides).
# Prints the ratios python/zelk (above 1: we are faster); asserts that both
# agree on every answer and nothing about time.
import os
import random
import subprocess
import sys
import tempfile
from fractions import Fraction
from math import gcd, isqrt

from built import program
from timing import per_call

rng = random.Random(20261212)


def py_reconstruct(a, m):
    if m == 0:
        return None
    a %= m
    if a == 0:
        return Fraction(0)
    n = isqrt(m // 2)
    r0, r1, t0, t1 = m, a, 0, 1
    while True:
        if r1 <= n:
            if abs(t1) > n or t1 == 0 or (a * t1 - r1) % m:
                return None
            return Fraction(r1, t1)
        q, r = divmod(r0, r1)
        r0, r1, t0, t1 = r1, r, t1, t0 - q * t1
        if r1 == 0:
            return None


def residues(m, count):
    bits = isqrt(m // 2).bit_length()
    out = []
    while len(out) < count // 2:
        num = rng.getrandbits(rng.randrange(1, bits)) * rng.choice((1, -1))
        den = rng.getrandbits(rng.randrange(1, bits)) | 1
        if gcd(den, m) == 1:
            out.append(num * pow(den, -1, m) % m)
    out += [rng.randrange(m) for _ in range(count - len(out))]
    return out


def reconstruction_cases():
    cases = []
    for digits in (100, 1000):
        m = rng.randrange(10 ** (digits - 1), 10**digits) | 1
        cases.append((f"rr_{digits}_digits", m, residues(m, 1000)))
    return cases


def ours(binary, rr_cases):
    with tempfile.TemporaryDirectory() as tmp:
        cases_path, results_path = os.path.join(tmp, "cases"), os.path.join(tmp, "results")
        with open(cases_path, "w") as f:
            for name, m, rs in rr_cases:
                f.write(f"rr {name}\nm {m}\n")
                f.writelines(f"a {a}\n" for a in rs)
        timing = subprocess.run([binary, cases_path, results_path], check=True, capture_output=True, text=True)
        times = {k: float(t) for k, t in (line.split() for line in timing.stdout.splitlines())}
        with open(results_path) as f:
            results = {w[0]: w[1:] for w in (line.split() for line in f)}
    return times, results


def main():
    binary = program("rational_functions")
    rr_cases = reconstruction_cases()
    times, results = ours(binary, rr_cases)
    print(f"{'rational reconstruction':32} {'zelk':>10} {'python':>10} {'python/zelk':>12}   (s per 10^5 residues)")
    for name, m, rs in rr_cases:
        want = [py_reconstruct(a, m) for a in rs]
        got = [None if g == "none" else Fraction(g) for g in results[name]]
        assert got == want, name
        assert sum(w is not None for w in want) >= len(rs) // 2, name
        tz = times[name] * 1e5
        tp = per_call(lambda: [py_reconstruct(a, m) for a in rs]) / len(rs) * 1e5
        print(f"{name:32} {tz:10.3g} {tp:10.3g} {tp / tz:12.1f}", flush=True)


if __name__ == "__main__":
    main()
