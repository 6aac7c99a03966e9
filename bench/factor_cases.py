"""The text forms shared with the factorisation benchmark programs
(bench/factor_cases.hpp): cases written as "case NAME NVARS" lines each
followed by its terms as "t COEFF E0 E1 ...", factor lists read back from
"MULT:COEFF/E0.E1..;..." items ("none" when the factoriser declines); and
python-flint's factorisation in the same normal form, the expected answer."""


def case_text(polys):
    """Cases c0, c1, ... for a list of SymPy polynomials."""
    lines = []
    for i, p in enumerate(polys):
        lines.append(f"case c{i} {len(p.gens)}")
        lines += [f"t {c} {' '.join(map(str, e))}" for e, c in p.terms()]
    return "\n".join(lines) + "\n"


def parse_factors(items):
    """[(terms, multiplicity)] with terms as {exponents: coefficient}, or None."""
    if items == ["none"]:
        return None
    out = []
    for item in items:
        m, body = item.split(":")
        terms = {}
        for t in body.split(";"):
            c, e = t.split("/")
            terms[tuple(int(v) for v in e.split("."))] = int(c)
        out.append((terms, int(m)))
    return out


def read_results(path):
    """{case name: sorted [(normal terms, multiplicity)], or None where declined} from a results file."""
    got = {}
    for line in path.read_text().splitlines():
        name, *items = line.split()
        fl = parse_factors(items)
        got[name] = None if fl is None else sorted((normal(t), m) for t, m in fl)
    return got


def normal(terms):
    """Terms sorted, sign chosen so that the largest monomial is positive."""
    items = sorted(terms.items(), reverse=True)
    if items[0][1] < 0:
        items = [(e, -c) for e, c in items]
    return tuple(items)


def flint_factors(p):
    """(p as a python-flint fmpz_mpoly, its factors as a sorted [(normal terms, multiplicity)])."""
    import flint

    ctx = flint.fmpz_mpoly_ctx.get(tuple(str(g) for g in p.gens), "lex")
    fp = ctx.from_dict({e: int(c) for e, c in p.terms()})
    _, ff = fp.factor()
    return fp, sorted((normal({tuple(e): int(c) for e, c in g.to_dict().items()}), m) for g, m in ff)


def singular_factorize(polys, min_time=0.1, repeat=3):
    """Singular's factorize on each SymPy polynomial, in one Singular process:
    [(seconds per call, factors as a sorted [(normal terms, multiplicity)])],
    constants dropped as in flint_factors; None when Singular is not
    installed. The time is the least over `repeat` windows, each calling
    factorize until min_time has passed by Singular's own rtimer, so the
    process's startup is not in it."""
    import shutil
    import subprocess

    import sympy

    if shutil.which("Singular") is None:
        return None
    ticks = 1000000
    lines = [f'system("--ticks-per-sec", {ticks});', "int t0; int n; int w; int i; bigint best; bigint best_n;"]
    for k, p in enumerate(polys):
        gens = ",".join(str(g) for g in p.gens)
        terms = " + ".join(f"({c})*" + "*".join(f"{g}^{e}" for g, e in zip(p.gens, es)) if any(es) else f"({c})"
                           for es, c in p.terms())
        # short = 0 (set per ring): products written with * and ^ also for
        # one-letter names.
        lines += [f"ring r = 0, ({gens}), lp;", "short = 0;", f"poly f = {terms};", "list l;", "best = -1;",
                  f"for (w = 1; w <= {repeat}; w++) {{",
                  "  t0 = rtimer; n = 0;",
                  f"  while (rtimer - t0 < {int(min_time * ticks)}) {{ l = factorize(f); n++; }}",
                  "  if (best < 0 || bigint(rtimer - t0) * best_n < best * n) { best = rtimer - t0; best_n = n; }",
                  "}",
                  f'print("T {k} " + string(best) + " " + string(best_n));',
                  f'for (i = 1; i <= size(l[1]); i++) {{ print("F {k} " + string(l[2][i]) + " " + string(l[1][i])); }}',
                  "kill r;"]
    lines.append("quit;")
    out = subprocess.run(["Singular", "-q"], input="\n".join(lines) + "\n", capture_output=True, text=True,
                         check=True).stdout.split("\n")
    times, factors = {}, {k: [] for k in range(len(polys))}
    for line in out:
        w = line.split()
        if not w:
            continue
        if w[0] == "T":
            times[int(w[1])] = int(w[2]) / ticks / int(w[3])
        elif w[0] == "F":
            k, m, text = int(w[1]), int(w[2]), w[3]
            g = sympy.Poly(sympy.sympify(text), *polys[k].gens)
            if g.is_ground:
                continue
            content = 0
            for _, c in g.terms():
                content = sympy.igcd(content, int(c))
            factors[k].append((normal({e: int(c) // content for e, c in g.terms()}), m))
    return [(times[k], sorted(factors[k])) for k in range(len(polys))]
