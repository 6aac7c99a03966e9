# bench/poly/sparse_poly_peak.py: the peak memory of one sparse product, read
# from outside the process as /usr/bin/time reads it, for zelk and
# python-flint on the same inputs; run by hand.
#
#   .venv/bin/python bench/poly/sparse_poly_peak.py [--axis NAME ...] [--all-values] [--cell AXIS=VALUE ...]
#
# --cell names cells by hand, also off the sweep's values (terms=5000: a
# product of about 6 M terms); --power K ... adds the products a^K b^K of
# a = 1 + x + y + 2z^2 + 3t^3 + 5u^5 and b, the same with the variables
# reversed (K = 12: 5.8 M terms out, K = 16: 23 M).
# Takes the first input of each cell of bench/poly/sparse_poly_sweep.py (by
# default the largest value of each axis, the cells where memory matters;
# --all-values for every cell). Each side runs in a fresh process that
# reads the inputs and multiplies (ours:
# bench/poly/sparse_poly.cpp --alone, on all threads; flint: a Python process at one thread).
# Prints each process's maximum resident size (MiB), the share the product
# adds, and zelk/flint for both; the goal is a share at most 2x flint's.
# The share is read the same way on both sides, inside the process: the
# peak resident size over the resident size just before the product, the
# peak reset there (/proc/self/clear_refs), after the memory freed while
# reading the inputs is handed back (malloc_trim) and, on our side, the
# pool's threads are started. (A process reading the inputs
# only peaks while it parses them, flint's Python eval above all, so the
# totals' difference understated flint's share: 20.8 MiB for a product
# whose result alone holds 36 MiB.) Checks the term counts; asserts
# nothing about memory.
import os
import subprocess
import sys
import tempfile

import flint

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program  # noqa: E402
from sparse_poly_sweep import AXES, PEAK, cell_items


def max_rss_kib(cmd, stdin=None):
    """(KiB, stdout): the process's maximum resident size by /usr/bin/time."""
    done = subprocess.run(["/usr/bin/time", "-f", "%M", *cmd], input=stdin, capture_output=True, text=True,
                          check=True)
    return int(done.stderr.strip().splitlines()[-1]), done.stdout


def power_item(k):
    """(name, n, a^k, b^k) of the family --power names, the powers by flint."""
    ctx = flint.fmpz_mpoly_ctx.get(("x", "y", "z", "t", "u"), "lex")
    x, y, z, t, u = ctx.gens()
    a = 1 + x + y + 2 * z**2 + 3 * t**3 + 5 * u**5
    b = 1 + u + t + 2 * z**2 + 3 * y**3 + 5 * x**5
    as_dict = lambda p: {tuple(int(e) for e in m): int(c) for m, c in zip(p.monoms(), p.coeffs())}
    return f"power={k}", 5, as_dict(a**k), as_dict(b**k)


def main():
    axes = [a for a in AXES if "--axis" not in sys.argv or a in sys.argv[sys.argv.index("--axis") + 1:]]
    binary = program("sparse_poly")
    print("max resident MiB of a fresh process; share = the product's peak over the resident size before it")
    print(f"{'cell':18} {'terms out':>10} {'zelk':>8} {'share':>8} {'flint':>8} {'share':>8} "
          f"{'total z/f':>9} {'share z/f':>9}")
    with tempfile.TemporaryDirectory() as tmp:
        cases, results = (os.path.join(tmp, f) for f in ("cases", "results"))
        chosen = [(axis, v) for axis in axes
                  for v in (AXES[axis][1] if "--all-values" in sys.argv else AXES[axis][1][-1:])]
        if "--cell" in sys.argv:
            named = [w.split("=") for w in sys.argv[sys.argv.index("--cell") + 1:] if "=" in w]
            chosen = [(axis, (float if axis == "density" else int)(v)) for axis, v in named]
        items = [cell_items(axis, v, 1)[0] for axis, v in chosen]
        if "--power" in sys.argv:
            items = [power_item(int(w)) for w in sys.argv[sys.argv.index("--power") + 1:] if w.isdigit()]
        for name, n, a, b in items:
            key = name.replace(" ", "_")
            with open(cases, "w") as f:
                f.write(f"case {key} mul Z {n} 2\n")
                for p in (a, b):
                    f.write(f"{len(p)}\n")
                    f.writelines(f"{c} {' '.join(map(str, m))}\n" for m, c in p.items())
            z_all, said = max_rss_kib([binary, cases, results, "--alone", key])
            zs = next(int(w[2]) for w in (line.split() for line in said.splitlines()) if w[1:2] == ["peak"])
            with open(results) as f:
                terms = int(f.read().split()[1])
            # The sweep's own child: the share read as ours is.
            f_all, printed = max_rss_kib([sys.executable, "-c", PEAK], repr((n, a, b, "mul", None)))
            fs, f_terms = map(int, printed.split())
            assert f_terms == terms, f"{name}: {terms} terms, flint {f_terms}"
            print(f"{name:18} {terms:10} {z_all / 1024:8.1f} {zs / 1024:8.1f} {f_all / 1024:8.1f} "
                  f"{fs / 1024:8.1f} {z_all / f_all:9.2f} {zs / max(fs, 1):9.2f}", flush=True)


if __name__ == "__main__":
    main()
