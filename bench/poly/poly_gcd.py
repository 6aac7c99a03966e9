# bench/poly/poly_gcd.py: dense integer gcd against python-flint's fmpz_poly.gcd on
# a table of seeds, run by hand. Each seed draws a degree from 400 to 2000,
# two random cofactors and a common factor of half that degree.
#
# Our side is timed by the program bench/poly/poly_dense.cpp, which `make build`
# builds (another with an explicit path; see bench/built.py):
#
#   .venv/bin/python bench/poly/poly_gcd.py [PROGRAM] [--seeds N]
#
# Prints seconds per call and flint/zelk (above 1: we are faster); asserts
# that both agree on the gcd up to sign and nothing about time.
import os
import random
import subprocess
import sys
import tempfile

import flint
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from timing import per_call, record

DEGREES = (400, 800, 1200, 1600, 2000)
BITS = (4, 8, 16, 32)


def case(seed):
    rng = random.Random(seed)
    deg = DEGREES[seed % len(DEGREES)]
    bits = BITS[(seed // len(DEGREES)) % len(BITS)]
    draw = lambda n: [rng.randrange(-(2 ** (bits - 1)), 2 ** (bits - 1)) or 1 for _ in range(n)]
    half = deg // 2
    c = flint.fmpz_poly(draw(half + 1))
    a = flint.fmpz_poly(draw(deg - half + 1)) * c
    b = flint.fmpz_poly(draw(deg - half + 1)) * c
    return f"seed {seed} deg {deg} {bits}-bit", a, b


def zelk_gcds(path, cases):
    """Runs the program at path on (name, a, b) fmpz_poly cases: seconds per
    call and gcd coefficients, by the name with spaces as underscores."""
    with tempfile.TemporaryDirectory() as tmp:
        cases_path, results_path = os.path.join(tmp, "cases"), os.path.join(tmp, "results")
        with open(cases_path, "w") as f:
            for name, a, b in cases:
                f.write(f"case {name.replace(' ', '_')} gcd Z\n")
                f.write("a " + " ".join(str(int(v)) for v in a.coeffs()) + "\n")
                f.write("b " + " ".join(str(int(v)) for v in b.coeffs()) + "\n")
        timing = subprocess.run([path, cases_path, results_path], check=True, capture_output=True, text=True)
        times = {k: float(t) for k, t in (line.split() for line in timing.stdout.splitlines())}
        with open(results_path) as f:
            results = {w[0]: [int(v) for v in w[1:]] for w in (line.split() for line in f)}
    return times, results


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    seeds = 20
    if "--seeds" in sys.argv:
        seeds = int(sys.argv[sys.argv.index("--seeds") + 1])
        args = [a for a in args if a != str(seeds)]
    if len(args) > 1:
        sys.exit("usage: .venv/bin/python bench/poly/poly_gcd.py [PROGRAM] [--seeds N]")
    args = args or [program("poly_dense")]
    cases = [case(s) for s in range(seeds)]
    times, results = zelk_gcds(args[0], cases)
    print(f"{'case':28} {'zelk':>10} {'flint':>10} {'flint/zelk':>10}")
    worst = None
    for name, a, b in cases:
        key = name.replace(" ", "_")
        g = [int(v) for v in a.gcd(b).coeffs()]
        assert results[key] in (g, [-v for v in g]), name
        tf = per_call(lambda: a.gcd(b))
        ratio = tf / times[key]
        record(name, f"deg {len(a.coeffs()) - 1}", times[key], "python-flint", tf)
        worst = ratio if worst is None else min(worst, ratio)
        print(f"{name:28} {times[key]:10.4g} {tf:10.4g} {ratio:10.3f}", flush=True)
    print(f"worst flint/zelk: {worst:.3f}")


if __name__ == "__main__":
    main()
