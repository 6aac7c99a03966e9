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
