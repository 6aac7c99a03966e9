# bench/poly/matrix_det.py: the multi-modular integer determinant at the sizes the
# matrix benchmark leaves out (100, 150, 200; entries in [-100, 100]) and the
# word-size GF(2^31 - 1) solve, against python-flint in the same run. Our side
# is the program bench/poly/matrix.cpp, which `make build` builds (another with an
# explicit path; see bench/built.py):
#
#   .venv/bin/python bench/poly/matrix_det.py [PROGRAM]
#
# Prints seconds per call and flint/zelk (above 1: we are faster); asserts
# that both agree and nothing about time.
import os
import random
import subprocess
import sys

import flint
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from timing import per_call, record

P = 2**31 - 1
rng = random.Random(20261213)


def main():
    if len(sys.argv) > 2:
        sys.exit("usage: .venv/bin/python bench/poly/matrix_det.py [PROGRAM]")
    exe = sys.argv[1] if len(sys.argv) == 2 else program("matrix")
    cases = []
    for n in (100, 150, 200):
        a = [[rng.randint(-100, 100) for _ in range(n)] for _ in range(n)]
        fa = flint.fmpz_mat(a)
        cases.append((f"det Z {n}x{n}", f"det Z {n}\n" + "\n".join(" ".join(map(str, r)) for r in a),
                      lambda fa=fa: fa.det(), lambda d: [str(int(d))]))
    for n in (40, 100):
        a = [[rng.randint(0, P - 1) for _ in range(n)] for _ in range(n)]
        b = [rng.randint(0, P - 1) for _ in range(n)]
        fa, fb = flint.nmod_mat(a, P), flint.nmod_mat([[v] for v in b], P)
        cases.append((f"solve GF(2^31-1) {n}x{n}",
                      f"solve GF {P} {n}\n" + "\n".join(" ".join(map(str, r)) for r in a + [b]),
                      lambda fa=fa, fb=fb: fa.solve(fb), lambda x: [str(int(e)) for e in x.entries()]))
    feed = "\n".join(c[1] for c in cases) + "\n"
    out = subprocess.run([exe], input=feed, capture_output=True, text=True, check=True).stdout
    ours = [line.split() for line in out.splitlines()]
    print(f"{'case':24} {'zelk':>10} {'flint':>10} {'flint/zelk':>11}")
    for (name, _, call, entries), line in zip(cases, ours):
        tz, result = float(line[0]), line[1:]
        assert entries(call()) == result, name
        tf = per_call(call)
        record(name, "", tz, "python-flint", tf)
        print(f"{name:24} {tz*1e3:8.2f}ms {tf*1e3:8.2f}ms {tf/tz:11.3f}", flush=True)


if __name__ == "__main__":
    main()
