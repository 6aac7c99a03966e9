# bench/groebner_fp.py: Lex Groebner bases modulo p = 2147483629 on the
# word-size F5 engine, at one thread and at all threads, against Singular's
# `std` (ring of characteristic p, ordering lp) and, on the smallest cases,
# SymPy's groebner(..., modulus=p, order='lex'). Run by hand; prints times
# and ratios (above 1: ours is faster), never asserts a time.
#
# The systems are written here once and handed to bench/groebner_fp.cpp on
# its standard input; Singular gets the same polynomials as a script.
# Usage: python3 bench/groebner_fp.py [case ...]
import os
import re
import subprocess
import sys
import tempfile
import time

from built import program

P = 2147483629


def katsura(n):
    v = [f"u{i}" for i in range(n + 1)]

    def u(k):
        k = abs(k)
        return v[k] if k <= n else None

    polys = [" + ".join([v[0]] + [f"2*{x}" for x in v[1:]]) + " - 1"]
    for m in range(n):
        terms = []
        for l in range(-n, n + 1):
            a, b = u(l), u(m - l)
            if a and b:
                terms.append(f"{a}*{b}")
        polys.append(" + ".join(terms) + f" - {v[m]}")
    return v, polys


def cyclic(n):
    v = [f"x{i}" for i in range(n)]
    polys = []
    for k in range(1, n):
        polys.append(" + ".join("*".join(v[(i + j) % n] for j in range(k)) for i in range(n)))
    polys.append("*".join(v) + " - 1")
    return v, polys


def eco(n):
    v = [f"x{i}" for i in range(1, n + 1)]
    xn = v[-1]
    polys = []
    for k in range(1, n):
        inner = [v[k - 1]] + [f"{v[i - 1]}*{v[i + k - 1]}" for i in range(1, n - k)]
        polys.append(" + ".join(f"{t}*{xn}" for t in inner) + f" - {k}")
    polys.append(" + ".join(v[:-1]) + " + 1")
    return v, polys


def wide10():
    v, polys = katsura(4)
    v = v + [f"u{5 + i}" for i in range(5)]
    polys = polys + [f"u{5 + i} - u{i} - {i}" for i in range(5)]
    return v, polys


CASES = [("katsura4", katsura(4)), ("cyclic5", cyclic(5)), ("eco6", eco(6)), ("katsura5", katsura(5)), ("katsura6", katsura(6)), ("katsura7", katsura(7)),
         ("cyclic6", cyclic(6)), ("eco7", eco(7)), ("eco8", eco(8)), ("wide10", wide10())]
SYMPY_CASES = {"katsura4", "cyclic5"}


def terms_of(poly, names):
    """The polynomial as (coefficient, exponents) pairs: sums of products of
    variables with an optional integer factor."""
    idx = {n: i for i, n in enumerate(names)}
    out = []
    for sign, body in re.findall(r"([+-]?)\s*([^+-]+)", poly.replace(" ", "")):
        c = -1 if sign == "-" else 1
        e = [0] * len(names)
        for f in body.split("*"):
            if f.isdigit():
                c *= int(f)
            else:
                e[idx[f]] += 1
        out.append((c, e))
    return out


def encode():
    lines = [str(len(CASES))]
    for name, (v, polys) in CASES:
        lines.append(f"{name} {len(v)} {len(polys)}")
        for f in polys:
            t = terms_of(f, v)
            lines.append(str(len(t)))
            lines += [" ".join(map(str, [c] + e)) for c, e in t]
    return "\n".join(lines) + "\n"


def singular_time(v, polys):
    script = (f"ring r = {P}, ({', '.join(v)}), lp;\nideal i = {', '.join(polys)};\n"
              "system(\"--ticks-per-sec\", 1000000);\nint t0 = rtimer;\nideal g = std(i);\n"
              "int t1 = rtimer;\nprint(t1 - t0);\nprint(size(g));\nquit;\n")
    with tempfile.NamedTemporaryFile("w", suffix=".sing", delete=False) as f:
        f.write(script)
    try:
        out = subprocess.run(["Singular", "-q", f.name], capture_output=True, text=True, timeout=600).stdout.split()
    finally:
        os.unlink(f.name)
    return int(out[0]) / 1e6, int(out[1])


def sympy_time(v, polys):
    import sympy
    gens = sympy.symbols(v)
    t0 = time.perf_counter()
    g = sympy.groebner([sympy.sympify(f) for f in polys], *gens, modulus=P, order="lex")
    return time.perf_counter() - t0, len(g.exprs)


def main():
    # Optional arguments: the names of the cases to run (default: all).
    global CASES
    if len(sys.argv) > 1:
        CASES = [c for c in CASES if c[0] in sys.argv[1:]]
    exe = program("groebner_fp")
    out = subprocess.run([exe], input=encode(), check=True, capture_output=True, text=True).stdout
    ours = {}
    for line in out.split("\n"):
        if line:
            name, threads, seconds, size = line.split()
            ours.setdefault(name, {})[int(threads)] = (float(seconds), int(size))
    for name, (v, polys) in CASES:
        (t1, n1), = [ours[name][k] for k in sorted(ours[name])][:1]
        tn, nn = ours[name][max(ours[name])]
        n_threads = max(ours[name])
        ts, ns = singular_time(v, polys)
        assert n1 == nn == ns, f"{name}: basis sizes disagree: ours {n1}/{nn}, Singular {ns}"
        line = (f"{name:9} ours/1 {t1 * 1e3:9.2f} ms  ours/{n_threads} {tn * 1e3:9.2f} ms  "
                f"Singular {ts * 1e3:9.2f} ms  Singular/ours(1) x{ts / t1:.3g}  speed-up x{t1 / tn:.2f}")
        if name in SYMPY_CASES:
            ty, ny = sympy_time(v, polys)
            assert ny == n1, f"{name}: SymPy basis size {ny}, ours {n1}"
            line += f"  SymPy/ours(1) x{ty / t1:.3g}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
