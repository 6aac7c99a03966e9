# bench/groebner/groebner_padic.py: the multi-modular engine with its p-adic lifting
# forced on and forced off, timed in the same run (bench/groebner/groebner_padic.cpp),
# on inputs whose bases need more than 17 primes. Run by hand; prints times
# and the ratio off/on (above 1: the lifting pays), never asserts a time.
#
# Systems: three quadrics in 3 variables with 30-digit coefficients,
# katsura-4 with each variable scaled by a large prime (two choices of
# primes), and four dense quadrics in 4 variables with one-digit
# coefficients (about 88 primes of answer).
# Usage: .venv/bin/python bench/groebner/groebner_padic.py [system ...]
import os
import random
import subprocess
import sys

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from groebner_q import encode, quadrics


def systems():
    """(name, variable count, list of {exponent tuple: int coefficient})."""
    import sympy as sp

    def to_terms(exprs, xs):
        return [{m: int(c) for m, c in sp.Poly(sp.expand(e), *xs).terms()} for e in exprs]

    rng = random.Random(36)
    out = []
    x = sp.symbols("x0:3")
    mons = sorted(sp.itermonomials(x, 2), key=sp.default_sort_key)
    eqs = [sum(rng.randint(-10**30, 10**30) * m for m in mons) for _ in range(3)]
    out.append(("quadrics-3", 3, to_terms(eqs, x)))

    n = 4
    u = sp.symbols(f"u0:{n + 1}")
    for name, primes in (("katsura-4s", (1000003, 998244353, 1000000007, 999999937, 2147483647)),
                         ("katsura-4t", (10**12 + 39, 10**12 + 61, 10**11 + 3, 10**9 + 7, 10**10 + 19))):
        scaled = [q * v for q, v in zip(primes, u)]
        U = lambda i: scaled[abs(i)] if abs(i) <= n else 0
        eqs = [sum(U(l) * U(m - l) for l in range(-n, n + 1)) - U(m) for m in range(n)]
        eqs.append(U(0) + 2 * sum(scaled[1:]) - 1)
        out.append((name, n + 1, to_terms(eqs, u)))
    out.append(("quadrics-4", *quadrics(4, 1)))
    return out


def main():
    exe = program("groebner_padic")
    only = set(sys.argv[1:])
    print(f"{'system':11} {'lift on s':>10} {'end':>9} {'step':>4} {'primes':>6} {'lift off s':>10} {'primes':>6}"
          f" {'off/on':>7}")
    for name, n, polys in systems():
        if only and name not in only:
            continue
        r = subprocess.run([exe], input=encode(name, n, polys, "-"), capture_output=True, text=True, check=True)
        _, s_on, end, step, p_on, s_off, p_off = r.stdout.split()
        s_on, s_off = float(s_on), float(s_off)
        print(f"{name:11} {s_on:10.4f} {end:>9} {step:>4} {p_on:>6} {s_off:10.4f} {p_off:>6} x{s_off / s_on:6.2f}",
              flush=True)


if __name__ == "__main__":
    main()
