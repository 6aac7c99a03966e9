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


def singular_times(polys, min_time=0.1):
    """Seconds per call of Singular's factorize for each SymPy polynomial, one
    Singular process for all (None for all when Singular is not installed)."""
    import shutil
    import subprocess

    if shutil.which("Singular") is None:
        return [None] * len(polys)
    ticks = 1000000
    lines = [f'system("--ticks-per-sec", {ticks});', "int t0; int n;"]
    for p in polys:
        gens = ",".join(str(g) for g in p.gens)
        terms = " + ".join(f"({c})*" + "*".join(f"{g}^{k}" for g, k in zip(p.gens, e)) if any(e) else f"({c})"
                           for e, c in p.terms())
        lines += [f"ring r = 0, ({gens}), lp;", f"poly f = {terms};", "list l;",
                  "t0 = rtimer; n = 0;",
                  f"while (rtimer - t0 < {int(min_time * ticks)}) {{ l = factorize(f); n++; }}",
                  'print(string(rtimer - t0) + " " + string(n));', "kill r;"]
    lines.append("quit;")
    out = subprocess.run(["Singular", "-q"], input="\n".join(lines) + "\n", capture_output=True, text=True,
                         check=True).stdout.split()
    return [int(t) / ticks / int(n) for t, n in zip(out[0::2], out[1::2])]
