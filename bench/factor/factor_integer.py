# bench/factor/factor_integer.py: factorisation of univariate integer polynomials
# against SymPy's factor_list and python-flint's fmpz_poly.factor(), run by hand.
#
# Polynomials have no Python class yet, so our side is the C++ core: the
# program bench/factor/factor_integer.cpp times factor_primitive in C++ (see
# bench/built.py for where it is looked for). The peers are called from Python.
#
#   make bench-deps && .venv/bin/python bench/factor/factor_integer.py [--quick] [--sweep [--seed N] [--cap S]]
#
# Prints seconds per call (ours and FLINT's the best of three 0.1 s windows)
# and the ratios peer/ours (above 1: we are faster);
# asserts that all agree on the factors (as multisets) and nothing about time.
# A row of several inputs ("random products") sums the inputs' times, each the
# best of three windows, on both sides. Both sides recombine many modular
# factors with van Hoeij's lattice method (ours from 12 factors on).
# SymPy runs Zassenhaus by subsets; for x^n - 1 it normally takes a cyclotomic
# shortcut, so the small x^n - 1 rows show SymPy twice: with the shortcut and
# without it. The rows of the lattice walls (x^n - 1 for n >= 360, Phi_n,
# S_6, S_7, large random products) are beyond SymPy's subset search and have
# no SymPy column. PARI/GP (the `gp` program, when installed) is timed for
# reference, without a ratio.
# A last section times small images that the multivariate factoriser hands to
# factor_primitive (degrees 6-9), where the cost per call matters most.
# Then a sweep over cyclotomic inputs (--sweep runs only that): x^n - 1 and
# x^n + 1 for n with many divisors up to 2730, products of two and of three
# cyclotomic polynomials drawn from the sweep's own seed, three inputs a cell;
# each input the least of three CPU timings a side (FLINT once when one run
# takes over 2 s: x^2520 - 1 takes it 40 s), answers compared; it prints the
# worst and the median cell and the growth exponent of each family (the
# least-squares slope over its cells: one input that is slow for a peer moves
# the first or last cell alone by an order of magnitude). Answers are checked
# against the known cyclotomic factors; a FLINT call is stopped after --cap
# seconds (default 300), the cell's ratio then a lower bound.
# --quick keeps the lattice rows up to x^1000 - 1, Phi_1260, S_6 and 4 x deg
# 50, times FLINT by one best-of-three instead of three, and keeps the
# sweep's cells at n = 360-480 and degree ~200.
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

# SymPy on its own implementation (gmpy2 integers), not on python-flint,
# which it would otherwise pick up and so time FLINT twice.
os.environ.setdefault("SYMPY_GROUND_TYPES", "gmpy")

import flint  # noqa: E402
import sympy  # noqa: E402
from sympy.polys.polyconfig import setup as sympy_setup  # noqa: E402
sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program, run_cases  # noqa: E402
from timing import least_of, per_call, record  # noqa: E402

x = sympy.Symbol("x")
rng = random.Random(20261212)


def poly_mul(a, b):
    return [int(v) for v in (flint.fmpz_poly(a) * flint.fmpz_poly(b)).coeffs()]


def random_irreducible(degree, digits):
    while True:
        c = [rng.randrange(-10**digits, 10**digits) for _ in range(degree)] + [rng.randrange(1, 10**digits)]
        f = flint.fmpz_poly(c)
        _, fac = f.factor()
        if len(fac) == 1 and fac[0][1] == 1 and fac[0][0].degree() == degree:
            return c


def swinnerton_dyer(n):
    # the minimal polynomial of sqrt 2 + sqrt 3 + ... over the first n primes
    p = sympy.Poly(x, x)
    for q in list(sympy.primerange(2, 100))[:n]:
        y = sympy.Symbol("y")
        p = sympy.Poly(sympy.resultant(p.as_expr().subs(x, x - y), y**2 - q, y), x)
    return [int(c) for c in reversed(p.all_coeffs())]


def cyclotomic(n):
    return [int(v) for v in reversed(sympy.Poly(sympy.cyclotomic_poly(n, x), x).all_coeffs())]


def random_product(degrees, digits):
    c = [1]
    for d in degrees:
        c = poly_mul(c, random_irreducible(d, digits))
    return c


def cases(quick=False):
    """(name, [inputs], kind): kind "zassenhaus" and "cyclotomic" rows are timed
    against SymPy too, "lattice" rows only against FLINT (and PARI)."""
    out = []
    for i in range(5):
        k = rng.randint(5, 10)
        c = random_product([rng.randint(5, 20) for _ in range(k)], 20)
        out.append((f"random product {i} ({k} factors, deg {len(c) - 1})", [c], "zassenhaus"))
    out.append(("Swinnerton-Dyer S_4", [swinnerton_dyer(4)], "zassenhaus"))
    out.append(("Swinnerton-Dyer S_5", [swinnerton_dyer(5)], "zassenhaus"))
    for n in (30, 60, 105):
        out.append((f"x^{n} - 1", [[-1] + [0] * (n - 1) + [1]], "cyclotomic"))
    c = [1]
    for r in range(1, 51):
        c = poly_mul(c, [r, 1])
    out.append(("(x + 1)(x + 2)...(x + 50)", [c], "zassenhaus"))
    # the walls of subset recombination
    for n in (360, 720, 1000) if quick else (360, 720, 1000, 1260):
        out.append((f"x^{n} - 1", [[-1] + [0] * (n - 1) + [1]], "lattice"))
    for n in (840, 1260) if quick else (840, 1260, 2310):
        out.append((f"Phi_{n} (deg {len(cyclotomic(n)) - 1})", [cyclotomic(n)], "lattice"))
    for n in (6,) if quick else (6, 7):
        out.append((f"Swinnerton-Dyer S_{n}", [swinnerton_dyer(n)], "lattice"))
    # random products of degree 50-400 with 2-6 factors, three inputs a row
    for k, total in ((2, 50), (3, 100), (4, 200)) if quick else ((2, 50), (3, 100), (4, 200), (6, 400)):
        inputs = [random_product([total // k] * k, 20) for _ in range(3)]
        out.append((f"3 random products, {k} x deg {total // k}", inputs, "lattice"))
    return out


# Univariate images met by the point search of bench/factor/multivariate_factor.py,
# by the row they come from.
IMAGES = [
    ("wang 2", [16384, 25088, -23040, -34256, 7168, 8255, -490]),
    ("wang 2", [-1824, -432, 2508, 290, -870, -37, 36]),
    ("wang 2", [-3330, 32634, 3615, -34502, -8750, -3012, -735]),
    ("wang 2", [-3168, -648, -1848, -26, 6540, 1939, 126]),
    ("random 3 factors, 3 vars", [357, 11665, 59755, -57137, 43345, 9775, -4790, -600]),
    ("random 3 factors, 3 vars", [1677, -68135, 388063, -260237, -242555, -1985, 9010, -600]),
    ("random 3 factors, 3 vars", [100, -9170, 6370, 4070, -359569, 249704, 5880, -4116]),
    ("random 3 factors, 3 vars", [-638, -2375, 167362, -158047, -276160, -41665, 5310, 600]),
    ("random 3 factors, 4 vars", [2008, 359181, 16117845, 36348659, 1720400958, -42824841633, -433540359,
                                  2751251265, -4757227524, -37340352]),
    ("random 3 factors, 4 vars", [2008, -456318, 26649303, -140044508, 6050773368, -104618517633, 176948352,
                                  5577266583, 11639937897, -58344300]),
    ("random 3 factors, 4 vars", [502, 131022, 4195676, 37570089, 929816769, -8019506572, -181498744, 742563444,
                                  -885433920, -12446784]),
    ("random 3 factors, 4 vars", [2008, -811734, 10297475, 89456094, 9523075638, 62933288075, 1830100160,
                                  7329483945, 7106145375, 97240500]),
]


def image_cases():
    return [(f"image of {row} #{i % 4} (deg {len(c) - 1})", [c], "image") for i, (row, c) in enumerate(IMAGES)]


def ours(binary, all_cases):
    """Seconds and results by (row, input) index."""
    text = "".join(f"case c{i}_{j}\na {' '.join(map(str, c))}\n"
                   for i, (_, inputs, _) in enumerate(all_cases) for j, c in enumerate(inputs))
    printed, results = run_cases(binary, text)
    return {k: float(t) for k, t in printed}, {w[0]: w[1:] for w in results}


def pari_times(all_cases):
    """Seconds per factor() call in PARI/GP summed over a row's inputs, by row index; empty without gp."""
    if not shutil.which("gp"):
        return {}
    lines = ["default(parisizemax, 2^30);"]
    for i, (_, inputs, _) in enumerate(all_cases):
        lines.append("s = 0.;")
        for c in inputs:
            lines.append(f"f = Pol(Vecrev([{','.join(map(str, c))}]));"
                         f"n = 0; t0 = getabstime(); until(getabstime() - t0 >= 200, factor(f); n++);"
                         f"s += (getabstime() - t0) / n / 1000.;")
        lines.append(f'print({i}, " ", s);')
    out = subprocess.run(["gp", "-q", "-f"], input="\n".join(lines) + "\n", capture_output=True, text=True,
                         check=True).stdout
    # gp may warn about its stack first, and prints small times as "2.8 E-6"
    rows = (line.split(maxsplit=1) for line in out.splitlines() if line.strip()[:1].isdigit())
    return {int(i): float(t.replace(" ", "")) for i, t in rows}


def multiset(pairs):
    return sorted((tuple(c), m) for c, m in pairs)


def parse(items):
    return [([int(v) for v in c.split(",")], int(m)) for m, c in (item.split(":") for item in items)]


SWEEP_SEED = 20261214


def cyclotomic_cells(seed=SWEEP_SEED, quick=False):
    """(family, band, [(input, indices d of its factors Phi_d)]) of the sweep,
    from its own seed (or --seed N)."""
    srng = random.Random(seed)
    cells = []
    bands = ((360, 420, 480), (720, 840, 960), (1260, 1440, 1680), (2310, 2520, 2730))[:1 if quick else 4]
    for sign, family in ((-1, "x^n - 1"), (1, "x^n + 1")):
        for ns in bands:
            # x^n - 1 is the product of Phi_d over d | n; x^n + 1 over d | 2n, d not dividing n
            divs = [[d for d in range(1, 2 * n + 1) if (2 * n) % d == 0 and (n % d == 0) == (sign < 0)]
                    for n in ns]
            cells.append((family, f"n = {', '.join(map(str, ns))}",
                          [([sign] + [0] * (n - 1) + [1], ds) for n, ds in zip(ns, divs)]))
    phi = {d: int(sympy.totient(d)) for d in range(2, 4000)}
    for k in (2, 3):
        for total in (200,) if quick else (200, 400, 800, 1600):
            inputs = []
            while len(inputs) < 3:
                ds = srng.sample([d for d, t in phi.items() if total // (2 * k) <= t <= 2 * total // k], k)
                if len(set(ds)) < k or not total // 2 <= sum(phi[d] for d in ds) <= 2 * total:
                    continue
                c = [1]
                for d in ds:
                    c = poly_mul(c, cyclotomic(d))
                inputs.append((c, ds))
            cells.append((f"{k} cyclotomic factors", f"degree ~{total}", inputs))
    return cells


def flint_factor_cpu(c, cap):
    """CPU seconds of one python-flint factor() of c, in a child process so that
    a call past `cap` seconds can be stopped (None then)."""
    import multiprocessing
    ctx = multiprocessing.get_context("fork")
    parent, child = ctx.Pipe(duplex=False)

    def work():
        fp = flint.fmpz_poly(c)
        t0 = time.process_time()
        fp.factor()
        child.send(time.process_time() - t0)

    proc = ctx.Process(target=work)
    proc.start()
    got = parent.recv() if parent.poll(cap) else None
    if proc.is_alive():
        proc.kill()  # our own child, by its process
    proc.join()
    return got


def slope(points):
    """Least-squares slope of log t against log degree over (degree, t) points."""
    xs, ys = [math.log(d) for d, _ in points], [math.log(t) for _, t in points]
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def cyclotomic_sweep(seed, quick=False, cap=300.0):
    """Answers are checked against the known cyclotomic factors. A FLINT call
    past `cap` CPU seconds is stopped and its time counted as `cap`: the cell's
    ratio is then a lower bound (marked >=)."""
    cells = cyclotomic_cells(seed, quick)
    flat = [(f"{fam} {band}", [c for c, _ in inputs], "sweep") for fam, band, inputs in cells]
    times, results = ours(program("factor_integer"), flat)
    print(f"cyclotomic sweep (CPU s summed over a cell's three inputs; FLINT stopped at {cap:g} s):")
    print(f"{'family':22} {'cell':26} {'zelk':>10} {'flint':>10} {'flint/zelk':>10} {'worst input':>11}")
    ratios, growth = [], {}
    for i, (fam, band, inputs) in enumerate(cells):
        tz = tf = 0.0
        worst = None
        capped = False
        for j, (c, ds) in enumerate(inputs):
            key = f"c{i}_{j}"
            expected = multiset((cyclotomic(d), 1) for d in ds)
            assert multiset(parse(results[key])) == expected, (fam, band, j)
            tfj = flint_factor_cpu(c, cap)
            if tfj is None:
                tfj, capped = cap, True
            elif tfj < 2.0:  # quick enough to take the least of three
                fp = flint.fmpz_poly(c)
                tfj = min(tfj, least_of(lambda: fp.factor(), clock=time.process_time, alone=2.0))
            tz += times[key]
            tf += tfj
            worst = tfj / times[key] if worst is None else min(worst, tfj / times[key])
        ratios.append((tf / tz, f"{fam}, {band}"))
        growth.setdefault(fam, []).append((sum(len(c) - 1 for c, _ in inputs) / 3, tz, tf))
        mark = ">=" if capped else "  "
        print(f"{fam:22} {band:26} {tz:10.3g} {tf:10.3g} {mark}{tf / tz:8.2f} {worst:11.2f}", flush=True)
        record(f"{fam}, {band}", "3 inputs", tz / 3, "python-flint", tf / 3)
    print(f"worst cell {min(ratios)[0]:.2f} ({min(ratios)[1]}), median cell {statistics.median(r for r, _ in ratios):.2f}")
    for fam, pts in growth.items():
        if len(pts) < 2:  # --quick keeps one cell a family: no slope
            continue
        zs, fs = slope([(d, z) for d, z, _ in pts]), slope([(d, f) for d, _, f in pts])
        print(f"growth exponent {fam}: zelk {zs:.2f}, flint {fs:.2f} "
              f"(least squares over {len(pts)} cells, degree {pts[0][0]:.0f} to {pts[-1][0]:.0f})")


def main():
    quick = "--quick" in sys.argv
    if "--sweep" in sys.argv:
        seed = int(sys.argv[sys.argv.index("--seed") + 1]) if "--seed" in sys.argv else SWEEP_SEED
        cap = float(sys.argv[sys.argv.index("--cap") + 1]) if "--cap" in sys.argv else 300.0
        cyclotomic_sweep(seed, quick, cap)
        return
    all_cases = cases(quick) + image_cases()
    times, results = ours(program("factor_integer"), all_cases)
    pari = pari_times(all_cases)
    print("zelk: C++ core (no Python class yet); peers through one Python call each.")
    print(f"{'case':44} {'zelk':>10} {'flint':>10} {'sympy':>10} {'flint/zelk':>10} {'sympy/zelk':>10} "
          f"{'pari':>10}")
    for i, (name, inputs, kind) in enumerate(all_cases):
        if kind == "image" and all_cases[i - 1][2] != "image":
            print("images of the multivariate search:")
        if kind == "lattice" and all_cases[i - 1][2] != "lattice":
            print("many modular factors (lattice recombination):")
        tz = tf = 0.0
        for j, c in enumerate(inputs):
            key = f"c{i}_{j}"
            got = multiset(parse(results[key]))
            fp = flint.fmpz_poly(c)
            expected = multiset(([int(v) for v in g.coeffs()], m) for g, m in fp.factor()[1])
            assert got == expected, name
            tz += times[key]
            # as ours: the best of three windows of at least 0.1 s
            tf += min(per_call(lambda: fp.factor(), min_time=0.1) for _ in range(1 if quick else 3))
        rows = []
        c = inputs[0]
        if kind != "lattice":
            sp = sympy.Poly(list(reversed(c)), x)
        if kind == "cyclotomic":
            sympy_setup("USE_CYCLOTOMIC_FACTOR", True)
            rows.append(("  sympy with its cyclotomic shortcut", per_call(lambda: sp.factor_list(), min_time=0.05)))
            sympy_setup("USE_CYCLOTOMIC_FACTOR", False)
            rows.append(("  sympy by Zassenhaus", per_call(lambda: sp.factor_list(), min_time=0.05, max_calls=1)))
            sympy_setup("USE_CYCLOTOMIC_FACTOR", True)
        elif kind != "lattice":
            ts = per_call(lambda: sp.factor_list(), min_time=0.05, max_calls=None if kind == "image" else 3)
            got_s = multiset(([int(v) for v in reversed(g.all_coeffs())], m) for g, m in sp.factor_list()[1])
            assert got_s == multiset(parse(results[f"c{i}_0"])), name
            rows.append(("", ts))
        tp = f"{pari[i]:10.3g}" if i in pari else f"{'-':>10}"
        # per call: a row of several inputs sums them on every side
        k = len(inputs)
        size = f"{k} inputs" if k > 1 else ""
        record(name, size, tz / k, "python-flint", tf / k)
        for label, ts in rows:
            if ts:
                record(name, size, tz / k, "sympy" + (" no cyclotomic" if "Zassenhaus" in label else ""), ts / k)
        if i in pari:
            record(name, size, tz / k, "pari/gp factor", pari[i] / k)
        print(f"{name:44} {tz:10.3g} {tf:10.3g} {'':>10} {tf / tz:10.3f} {'':>10} {tp}", flush=True)
        for label, ts in rows:
            cell = f"{ts:10.3g}" if ts else f"{'-':>10}"
            ratio = f"{ts / tz:10.1f}" if ts else f"{'-':>10}"
            print(f"{label or '  sympy':44} {'':>10} {'':>10} {cell} {'':>10} {ratio}", flush=True)
    print("seconds per call; flint/zelk and sympy/zelk above 1: zelk is faster.")
    cyclotomic_sweep(SWEEP_SEED, quick)


if __name__ == "__main__":
    main()
