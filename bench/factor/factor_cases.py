"""The text forms shared with the factorisation benchmark programs
(bench/factor/factor_cases.hpp): cases written as "case NAME NVARS" lines each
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
    from singular import parse_poly, poly_text, primitive, timed

    cases = []
    for p in polys:
        gens = [str(g) for g in p.gens]
        cases.append((gens, "lp", [f"poly f = {poly_text(gens, p.terms())};", "list l;"], "l = factorize(f);",
                      ['for (i = 1; i <= size(l[1]); i++) { out(string(l[2][i]) + " " + string(l[1][i])); }']))
    done = timed(cases, min_time, repeat)
    if done is None:
        return None
    out = []
    for (gens, *_), (t, printed) in zip(cases, done):
        factors = []
        for line in printed:
            m, text = line.split()
            g = parse_poly(text, gens)
            if all(not any(e) for e in g):
                continue
            factors.append((normal(primitive(g)), int(m)))
        out.append((t, sorted(factors)))
    return out
