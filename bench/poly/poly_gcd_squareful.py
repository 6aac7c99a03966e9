# bench/poly/poly_gcd_squareful.py: gcd(f, f') for squareful integer f against
# python-flint's fmpz_poly.gcd, run by hand: squares of products of two
# cyclotomic polynomials and random products A^2 B of degree 500 to 4000.
# There the subresultant sequence is abnormal and its last element's scale
# must be settled without proving the missing degrees.
#
# Our side is timed by the program bench/poly/poly_dense.cpp (see poly_gcd.py):
#
#   .venv/bin/python bench/poly/poly_gcd_squareful.py [PROGRAM]
#
# Prints seconds per call and flint/zelk (above 1: we are faster); asserts
# that both agree on the gcd up to sign and nothing about time.
import os
import random
import sys

import flint
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program  # noqa: E402
from poly_gcd import zelk_gcds  # noqa: E402
from timing import per_call, record  # noqa: E402

CYCLOTOMIC = ((1001, 997), (105, 211), (385, 389), (1155, 1009))
RANDOM = ((1, 250, 4), (2, 800, 8), (3, 1500, 4), (4, 2000, 16))  # seed, total degree / 2, bits


def cases():
    out = []
    for a, b in CYCLOTOMIC:
        f = (flint.fmpz_poly.cyclotomic(a) * flint.fmpz_poly.cyclotomic(b)) ** 2
        out.append((f"(Phi_{a} Phi_{b})^2", f, f.derivative()))
    for seed, half, bits in RANDOM:
        rng = random.Random(seed)
        draw = lambda n: [rng.randrange(-(2 ** (bits - 1)), 2 ** (bits - 1)) or 1 for _ in range(n)]
        f = flint.fmpz_poly(draw(half // 2 + 1)) ** 2 * flint.fmpz_poly(draw(half + 1))
        out.append((f"A^2 B seed {seed} deg {f.degree()}", f, f.derivative()))
    return out


def main():
    args = sys.argv[1:] or [program("poly_dense")]
    table = cases()
    times, results = zelk_gcds(args[0], table)
    print(f"{'case':32} {'zelk':>10} {'flint':>10} {'flint/zelk':>10}")
    for name, a, b in table:
        key = name.replace(" ", "_")
        g = [int(v) for v in a.gcd(b).coeffs()]
        assert results[key] in (g, [-v for v in g]), name
        tf = per_call(lambda: a.gcd(b))
        record(name, f"deg {a.degree()}", times[key], "python-flint", tf)
        print(f"{name:32} {times[key]:10.4g} {tf:10.4g} {tf / times[key]:10.3f}", flush=True)


if __name__ == "__main__":
    main()
