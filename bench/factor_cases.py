"""The text forms shared with the factorisation benchmark programs
(bench/factor_cases.hpp): cases written as "case NAME NVARS" lines each
followed by its terms as "t COEFF E0 E1 ...", factor lists read back from
"MULT:COEFF/E0.E1..;..." items ("none" when the factoriser declines)."""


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
