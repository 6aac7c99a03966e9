# bench/groebner/hilbert.py: Hilbert series of monomial ideals against Singular's hilb,
# and against the subset enumeration (inclusion-exclusion over all 2^k - 1
# subsets of the generators, run once as the reference), run by hand.
#
# Our side is the C++ core: the program bench/groebner/hilbert.cpp (built by `make build`
# or `make test`; see bench/built.py) times each case in C++.
#
#   make bench-deps && .venv/bin/python bench/groebner/hilbert.py
#
# Cases: 20, 60 and 300 random monomials in 4, 6 and 8 variables with
# exponents up to 10; <x1, ..., x6>^d for d = 5, 10; the leading ideal of
# katsura-6 under Lex (Singular computes the basis: std in dp, then fglm to
# lp). Singular times hilb(I, 1), the first Hilbert series, in its own loop
# until 0.2 s have passed; the numerators, dimensions and degrees of both
# sides are compared. Prints the ratios singular/zelk (above 1: we are faster)
# and reference/zelk; asserts nothing about time.
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(1, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # bench/: shared helpers
from built import program
from timing import record

rng = random.Random(20261212)


def random_monomials(count, n_vars, top=10):
    return [[rng.randrange(top + 1) for _ in range(n_vars)] for _ in range(count)]


def power_of_maximal_ideal(n_vars, d):
    out = []

    def go(prefix, left):
        if len(prefix) == n_vars - 1:
            out.append(prefix + [left])
            return
        for a in range(left + 1):
            go(prefix + [a], left - a)

    go([], d)
    return out


def katsura(n):
    """Katsura-n in n + 1 variables u(0..n), as Singular text."""
    u = lambda i: f"u({abs(i)})" if abs(i) <= n else None
    eqs = []
    for m in range(n):
        terms = [f"{u(l)}*{u(m - l)}" for l in range(-n, n + 1) if u(l) and u(m - l)]
        eqs.append("+".join(terms) + f"-{u(m)}")
    eqs.append("u(0)+" + "+".join(f"2*u({i})" for i in range(1, n + 1)) + "-1")
    return eqs


def singular(script):
    done = subprocess.run(["Singular", "-q", "--no-warn"], input=script + "\nquit;\n",
                          capture_output=True, text=True, check=True)
    return done.stdout


def katsura_leading_ideal(n):
    text = singular(f"""ring s = 0, (u(0..{n})), dp;
option(redSB);
ideal G = std(ideal({",".join(katsura(n))}));
ring r = 0, (u(0..{n})), lp;
ideal F = fglm(s, G);
ideal L = lead(F);
int i;
for (i = 1; i <= size(L); i++) {{ print(string(leadexp(L[i]))); }}
""")
    return [[int(x) for x in line.split(",")] for line in text.split()]


def monomial_text(e):
    factors = [f"x({i})" + (f"^{a}" if a > 1 else "") for i, a in enumerate(e) if a]
    return "*".join(factors) or "1"


def singular_side(cases):
    script = ['system("--ticks-per-sec", 1000000);', "intvec v; int t0; int n;"]
    for name, n_vars, gens in cases:
        script += [f"ring r_{name} = 0, (x(0..{n_vars - 1})), dp;",
                   f"ideal I = {','.join(monomial_text(e) for e in gens)};",
                   'attrib(I, "isSB", 1);',
                   "v = hilb(I, 1);",
                   f'print("R {name} " + string(dim(I)) + " " + string(mult(I)) + " " + string(v));',
                   "t0 = rtimer; n = 0;",
                   "while (rtimer - t0 < 200000) { v = hilb(I, 1); n++; }",
                   f'print("T {name} " + string(rtimer - t0) + " " + string(n));']
    results, times = {}, {}
    for line in singular("\n".join(script)).splitlines():
        words = line.split()
        if words and words[0] == "R":
            numerator = [int(x) for x in "".join(words[4:]).split(",")]
            while len(numerator) > 1 and numerator[-1] == 0:
                numerator.pop()
            results[words[1]] = (int(words[2]), int(words[3]), numerator)
        elif words and words[0] == "T":
            times[words[1]] = int(words[2]) * 1e-6 / int(words[3])
    return results, times


def ours(binary, cases, reference):
    with tempfile.TemporaryDirectory() as tmp:
        cases_path, results_path = os.path.join(tmp, "cases"), os.path.join(tmp, "results")
        with open(cases_path, "w") as f:
            for kind, (name, n_vars, gens) in [("case", c) for c in cases] + [("subsets", reference)]:
                f.write(f"{kind} {name} {n_vars}\n")
                f.writelines("m " + " ".join(map(str, e)) + "\n" for e in gens)
        timing = subprocess.run([binary, cases_path, results_path], check=True, capture_output=True, text=True)
        times = {k: float(t) for k, t in (line.split() for line in timing.stdout.splitlines())}
        with open(results_path) as f:
            results = {w[0]: (int(w[1]), int(w[2]), [int(x) for x in w[3:]]) for w in (line.split() for line in f)}
    return times, results


def main():
    if not shutil.which("Singular"):
        sys.exit("Singular is not installed: make bench-deps "
                 "(or apt-get install -y --no-install-recommends singular)")
    binary = program("hilbert")
    cases = [(f"random_{k}_in_{n}", n, random_monomials(k, n)) for k, n in ((20, 4), (60, 6), (300, 8))]
    cases += [(f"maximal_6_power_{d}", 6, power_of_maximal_ideal(6, d)) for d in (5, 10)]
    cases.append(("katsura6_lex_leading", 7, katsura_leading_ideal(6)))
    reference = ("subsets_random_20_in_4", 4, cases[0][2])

    times, results = ours(binary, cases, reference)
    peer, peer_times = singular_side(cases)
    assert results[reference[0]] == results[cases[0][0]], "subset enumeration disagrees"
    print(f"{'monomial ideal':28} {'gens':>5} {'zelk':>10} {'singular':>10} {'singular/zelk':>14}   (s per series)")
    for name, n_vars, gens in cases:
        assert results[name] == peer[name], (name, results[name], peer[name])
        tz, ts = times[name], peer_times[name]
        record(name, f"{len(gens)} gens", tz, "singular hilb", ts)
        print(f"{name:28} {len(gens):5} {tz:10.3g} {ts:10.3g} {ts / tz:14.2f}", flush=True)
    tz, tr = times[cases[0][0]], times[reference[0]]
    print(f"{'subset enumeration':28} {len(cases[0][2]):5} {tz:10.3g} {tr:10.3g} {tr / tz:14.0f}"
          f"   (reference/zelk, one run)")


if __name__ == "__main__":
    main()
