// The stage "symbolic_rational" and the gate the heuristic integrator asks.
#include "calc/integral/symbolic_rational.hpp"

#include <algorithm>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rational.hpp"
#include "calc/terms/words.hpp"
#include "calc/tower/convert.hpp"

namespace zelk_calc::integral::symbolic_rational {

namespace convert = zelk_calc::tower::convert;

namespace {

constexpr std::size_t kMaxTerms = 1024;
constexpr std::uint64_t kMaxDegree = 6;
// With this many parameters the degrees of numerator and denominator are bounded too.
constexpr std::size_t kManyParams = 5;
constexpr std::uint64_t kManyParamsDegreeSum = 8;

// Numerator and denominator of f over [x, parameters], after the size gate.
struct Fraction {
    FPoly n, d;
};

// A sum holding x, alone or inside a product or power, raised to more than
// kMaxTerms: expanded it has more terms than the stage takes (or, as a
// denominator, a degree far above 6), and the conversion would spend its
// whole power budget finding that out.
bool has_sum_in(Atom f, Symbol x) {
    return zelk_atom::traverse::fold<bool>(f, [x](const zelk_atom::traverse::Node<bool>& n) {
        for (bool k : n.kids) {
            if (k) return true;
        }
        return n.atom.is_add() && contains_symbol(n.atom, x);
    });
}

bool has_huge_power(Atom f, Symbol x) {
    return zelk_atom::traverse::fold<bool>(f, [x](const zelk_atom::traverse::Node<bool>& n) {
        for (bool k : n.kids) {
            if (k) return true;
        }
        const Atom a = n.atom;
        if (!a.is_pow() || !a.exp().is_num() || a.base().is_var() || a.base().is_num()) return false;
        const std::int64_t k = a.exp().num();
        return (k > std::int64_t(kMaxTerms) || k < -std::int64_t(kMaxTerms)) && has_sum_in(a.base(), x);
    });
}


std::optional<Fraction> to_fraction(Atom f, std::span<const Atom> vars) {
    if (has_huge_power(f, vars[0].name())) return std::nullopt;
    // Expanding past kMaxTerms in degree spends the budget on a decline.
    if (degree_bound(f, vars[0].name()) > kMaxTerms) return std::nullopt;
    std::optional<RationalPolynomial> r = convert::atom_to_rational_extended(f, vars, vars.size());
    if (!r) return std::nullopt;
    const std::uint64_t s = r->num.size() + r->den.size();
    if (s > kMaxTerms) return std::nullopt;
    charge(sat_mul(s, s));
    if (spent()) return std::nullopt;
    return Fraction{FPoly::from_sparse(r->num), FPoly::from_sparse(r->den)};
}

// Both divided by their gcd when it is not a constant and divides exactly.
void cancel_common_factor(Fraction& q) {
    std::optional<FPoly> g = fpoly_gcd(q.n, q.d);
    if (!g || g->is_constant()) return;
    auto n = q.n.div_rem(*g);
    auto d = q.d.div_rem(*g);
    if (!n || !d || !n->second.is_zero() || !d->second.is_zero()) return;
    q.n = std::move(n->first);
    q.d = std::move(d->first);
}

std::vector<Atom> variable_atoms(AtomArena& arena, std::string_view x, std::span<const Symbol> params) {
    std::vector<Atom> vars{arena.var(x)};
    for (Symbol p : params) vars.push_back(arena.var(p));
    return vars;
}

}  // namespace

std::uint64_t degree_bound(Atom f, Symbol x) {
    return zelk_atom::traverse::fold<std::uint64_t>(f, [x](const zelk_atom::traverse::Node<std::uint64_t>& n) {
        const Atom a = n.atom;
        std::uint64_t d = 0;
        if (a.is_var()) return std::uint64_t(a.name() == x ? 1 : 0);
        if (a.is_num()) return std::uint64_t(0);
        if (a.is_add() || a.is_mul()) {
            for (std::uint64_t k : n.kids) d = a.is_add() ? std::max(d, k) : std::min(kHuge, d + k);
            return d;
        }
        if (a.is_pow() && a.exp().is_num()) {
            const std::int64_t e = a.exp().num();
            const std::uint64_t m = terms::magnitude(e);
            return n.kids[0] == 0 ? 0 : std::min(kHuge, sat_mul(n.kids[0], m));
        }
        for (std::uint64_t k : n.kids) d = std::max(d, k);
        return d == 0 ? 0 : kHuge;
    });
}

void collect_symbols(Atom a, std::string_view x, std::vector<Symbol>& out) {
    struct Visitor {
        std::string_view x;
        std::vector<Symbol>& out;
        zelk_atom::traverse::Unit leave(const zelk_atom::traverse::Node<zelk_atom::traverse::Unit>& n) {
            if (!n.atom.is_var()) return {};
            const Symbol s = n.atom.name();
            if (s.name() != x && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
            return {};
        }
    };
    // A shared subterm holds no new names the second time.
    zelk_atom::traverse::Memo<zelk_atom::traverse::Unit> seen;
    zelk_atom::traverse::post_order<zelk_atom::traverse::Unit>(a, Visitor{x, out}, &seen);
}

Atom assemble(AtomArena& arena, std::vector<Atom> terms) {
    if (terms.empty()) return arena.num(0);
    return zelk_atom::normalize::normalize(arena, arena.add(terms));
}

std::optional<Atom> integrate_rational_symbolic_inner(AtomArena& arena, Atom f, std::string_view x) {
    WORK_UNITS = 0;
    if (rational::declined_on_numbers(arena, f, x)) return std::nullopt;
    std::vector<Symbol> params;
    collect_symbols(f, x, params);
    std::stable_sort(params.begin(), params.end());
    const std::vector<Atom> vars = variable_atoms(arena, x, params);
    const Atom xa = vars[0];
    const std::span<const Atom> param_atoms = std::span<const Atom>(vars).subspan(1);

    std::optional<Fraction> q = to_fraction(f, vars);
    if (!q) return std::nullopt;
    const std::optional<std::uint64_t> deg_d = q->d.degree();
    if (!deg_d || *deg_d > kMaxDegree) return std::nullopt;
    // A polynomial in x alone: the rational stage integrated it term by term,
    // or declined it on its numbers, which this road would meet again.
    if (params.empty() && *deg_d == 0) return std::nullopt;
    if (*deg_d >= 1 && params.size() >= kManyParams && q->n.degree().value_or(0) + *deg_d > kManyParamsDegreeSum) {
        return std::nullopt;
    }
    cancel_common_factor(*q);

    std::vector<Atom> terms;
    // Polynomial part, integrated term by term.
    auto qr = q->n.div_rem(q->d);
    if (!qr) return std::nullopt;
    for (const auto& [e, c] : qr->first.terms) {
        std::optional<Atom> ca = convert::rational_to_atom(arena, c, param_atoms);
        if (!ca || e >= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        if (e == 0) {
            terms.push_back(arena.mul({*ca, xa}));
        } else {
            const Atom e1 = arena.num(static_cast<std::int64_t>(e + 1));
            terms.push_back(arena.mul({*ca, arena.pow(xa, e1), arena.pow(e1, arena.num(-1))}));
        }
    }

    std::optional<HermiteResult> h = hermite_reduce(qr->second, q->d);
    if (!h) return std::nullopt;
    FPoly a = std::move(h->a);
    FPoly e = std::move(h->d);
    if (std::optional<Coeff> lc = e.leading_coeff(); lc && !lc->is_zero()) {
        const Coeff inv{lc->den, lc->num};
        a = a.scale(inv);
        e = e.scale(inv);
    }
    for (const auto& [b, v] : h->terms) {
        std::optional<Atom> ba = b.to_atom(arena, vars);
        std::optional<Atom> va = v.to_atom(arena, vars);
        if (!ba || !va) return std::nullopt;
        terms.push_back(arena.mul({*ba, arena.pow(*va, arena.num(-1))}));
    }

    std::optional<FactorList> factors = square_free_factors(e);
    if (!factors) return std::nullopt;
    std::optional<FactorList> split = split_squarefree_factors(std::move(*factors));
    if (!split) return std::nullopt;

    // An unsplit cubic or higher: the rest stays an integral, exactly.
    const bool unsplit = std::any_of(split->begin(), split->end(), [](const auto& g) {
        return g.first.degree().value_or(0) >= 3;
    });
    if (unsplit) {
        std::optional<Atom> aa = a.to_atom(arena, vars);
        std::optional<Atom> ea = e.to_atom(arena, vars);
        if (!aa || !ea) return std::nullopt;
        terms.push_back(arena.fun("Integral", {arena.mul({*aa, arena.pow(*ea, arena.num(-1))}), xa}));
        return assemble(arena, std::move(terms));
    }

    Emission out{arena, vars, params, terms};
    for (const auto& [g, mult] : *split) {
        if (!emit_factor(out, a, *split, g)) return std::nullopt;
    }
    const Atom result = assemble(arena, std::move(terms));
    if (!emission_is_verified(arena, f, result, Symbol::intern(x), params)) return std::nullopt;
    return result;
}

bool rational_complexity_ok(AtomArena& arena, Atom f, std::string_view x) {
    WORK_UNITS = 0;
    std::vector<Symbol> params;
    collect_symbols(f, x, params);
    if (params.size() > kManyParams) return false;
    const std::vector<Atom> vars = variable_atoms(arena, x, params);
    std::optional<Fraction> q = to_fraction(f, vars);
    if (!q) return false;
    // Cancelling leaves the denominator at least deg d - deg n: past the
    // limit, the gcd (the costly part) cannot bring it back.
    const std::optional<std::uint64_t> deg_n = q->n.degree(), deg_d0 = q->d.degree();
    if (deg_n && deg_d0 && *deg_d0 > *deg_n + kMaxDegree) return false;
    cancel_common_factor(*q);
    const std::optional<std::uint64_t> deg = q->d.degree();
    return deg && *deg <= kMaxDegree;
}

}  // namespace zelk_calc::integral::symbolic_rational
