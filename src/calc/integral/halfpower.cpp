#include "calc/integral/halfpower.hpp"

#include <algorithm>
#include <string_view>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rational.hpp"

namespace zelk_calc::integral {

namespace halfpower {

namespace traverse = zelk_atom::traverse;

namespace {

bool is_sqrt_call(Atom a) { return a.is_fun() && a.name().name() == "sqrt" && a.args().size() == 1; }

// A factor that is neither a product nor a sum, as a monomial in base.
std::optional<std::pair<std::int64_t, Atom>> simple_monomial(AtomArena& arena, Atom t, Atom base, std::int64_t max) {
    if (t == base) return std::pair{std::int64_t{1}, arena.num(1)};
    if (t.is_num()) return std::pair{std::int64_t{0}, t};
    if (t.is_pow() && t.base() == base) {
        if (t.exp().is_num() && t.exp().num() >= 0 && t.exp().num() <= max) return std::pair{t.exp().num(), arena.num(1)};
        return std::nullopt;
    }
    if (contains_atom(t, base)) return std::nullopt;
    return std::pair{std::int64_t{0}, t};
}

}  // namespace

void collect_cos(Atom a, std::vector<Atom>& list) {
    struct Visitor {
        std::vector<Atom>& list;
        void enter(Atom n, Atom) {
            if (n.is_fun() && n.name().name() == "cos" && std::find(list.begin(), list.end(), n) == list.end()) {
                list.push_back(n);
            }
        }
        traverse::Unit leave(const traverse::Node<traverse::Unit>&) { return {}; }
    };
    traverse::post_order<traverse::Unit>(a, Visitor{list});
}

bool contains_atom(Atom a, Atom target) {
    return traverse::any_node(a, [&](Atom n) { return n == target; });
}

std::optional<std::pair<std::int64_t, Atom>> monomial(AtomArena& arena, Atom term, Atom base, std::int64_t max) {
    if (term.is_add()) return std::nullopt;
    if (!term.is_mul() || term == base) return simple_monomial(arena, term, base, max);
    // Nested products are walked on a stack of their own.
    std::int64_t degree = 0;
    std::vector<Atom> coeffs, todo(term.args().rbegin(), term.args().rend());
    while (!todo.empty()) {
        const Atom t = todo.back();
        todo.pop_back();
        if (t.is_mul() && t != base) {
            todo.insert(todo.end(), t.args().rbegin(), t.args().rend());
            continue;
        }
        if (t.is_add() && t != base) return std::nullopt;
        auto m = simple_monomial(arena, t, base, max);
        if (!m || __builtin_add_overflow(degree, m->first, &degree) || degree > max) return std::nullopt;
        coeffs.push_back(m->second);
    }
    return std::pair{degree, arena.mul(coeffs)};
}

std::optional<std::vector<Atom>> poly_in_base(AtomArena& arena, Atom expr, Atom base, Symbol x, std::int64_t max) {
    const Atom e = terms::collect_terms(arena, expr);
    const std::span<const Atom> terms = e.is_add() ? e.args() : std::span<const Atom>(&e, 1);
    std::vector<Atom> out;
    for (Atom t : terms) {
        auto m = monomial(arena, t, base, max);
        if (!m || !is_constant(m->second, x)) return std::nullopt;
        const auto k = static_cast<std::size_t>(m->first);
        while (out.size() <= k) out.push_back(arena.num(0));
        out[k] = terms::collect_terms(arena, arena.add({out[k], m->second}));
    }
    while (!out.empty() && out.back().is_num(0)) out.pop_back();
    return out;
}

std::optional<Symbol> fresh_symbol(Atom f, Symbol x) {
    for (std::string_view name : {"_z", "_s", "_w", "_v"}) {
        const Symbol s = Symbol::intern(name);
        if (s != x && !contains_symbol(f, s)) return s;
    }
    return std::nullopt;
}

Atom half_exp(AtomArena& arena, std::int64_t v) {
    return arena.mul({arena.num(v), arena.pow(arena.num(2), arena.num(-1))});
}

bool has_elliptic_call(Atom a) {
    return traverse::any_node(a, [](Atom n) {
        return n.is_fun() && (n.name().name() == "EllipticF" || n.name().name() == "EllipticE");
    });
}

// B/A < 1 for numbers A > 0 and B: A - B*sin(phi)^2 > 0 for every phi.
bool below_one(Atom B, Atom A) {
    const std::optional<terms::RatPair> a = terms::rat_of(A), b = terms::rat_of(B);
    if (!a || !b || a->first <= 0) return false;
    // b/a < 1 with positive denominators: b.num * a.den < a.num * b.den.
    __int128 lhs = static_cast<__int128>(b->first) * a->second, rhs = static_cast<__int128>(a->first) * b->second;
    return lhs < rhs;
}

// c*m^(l/2) with m = A - B*sin(phi)^2, phi = (a1*x + ...)/k: through the
// elliptic stage in s = sin(phi), back in phi.
struct HalfPower {
    Atom c;
    Atom m;
    std::int64_t l;
    Atom a1;
};

std::optional<Atom> through_elliptic(AtomArena& arena, Atom f, Symbol x, const HalfPower& hp, Atom A, Atom B, Atom phi,
                                     std::int64_t k) {
    const Atom c = hp.c;
    const std::optional<Atom> m = hp.m;
    const std::int64_t l = hp.l;
    const Atom a1 = hp.a1;
    auto s = fresh_symbol(f, x);
    if (!s) return std::nullopt;
    const Atom sv = arena.var(*s);
    const Atom neg1 = arena.num(-1);
    const Atom s2 = arena.pow(sv, arena.num(2));
    const Atom sin_phi = arena.fun("sin", {phi});
    // A positive number A comes out of the root as A^(l/2). Any other A
    // (negative where A + B*cos < 0 is real, or symbolic) stays under
    // it: the integral of (1 - M*s^2)^(l/2) times the base^(l/2) over
    // (1 - M*sin(phi)^2)^(l/2), a ratio constant where both are real.
    const std::optional<terms::RatPair> a_num = terms::rat_of(A);
    const bool positive = a_num && a_num->first > 0;
    // M under a name of its own while the elliptic stage runs, so its
    // constant term stays 1.
    const std::optional<Symbol> mname = positive ? s : fresh_symbol(arena.mul({f, sv}), x);
    if (!mname) return std::nullopt;
    const Atom M = positive ? B : arena.var(*mname);
    const Atom integrand = arena.mul({
        c,
        arena.num(k),
        arena.pow(arena.add({positive ? A : arena.num(1), arena.mul({neg1, M, s2})}), half_exp(arena, l)),
        arena.pow(arena.add({arena.num(1), arena.mul({neg1, s2})}), half_exp(arena, -1)),
    });
    auto r = elliptic::integrate_elliptic(arena, integrand, *s, true);  // s = sin(phi)
    if (!r) return std::nullopt;
    Atom back = replace_symbol(arena, *r, *s, sin_phi);
    const Atom ratio = zelk_atom::normalize::normalize(arena, arena.mul({B, arena.pow(A, neg1)}));
    if (!positive) back = replace_symbol(arena, back, *mname, ratio);
    // With 0 < A and B < A the root is real for every phi, and F(asin(sin(phi)))
    // times the sign of cos(phi) below would fall back at every odd multiple
    // of pi/2: the elliptic terms take phi itself as amplitude (F(phi + pi) =
    // F(phi) + 2*K), the algebraic rest keeps the sign.
    // With a symbol in A or B the same holds wherever the root is real (F
    // and E of phi and of asin(sin(phi)) times that sign differ by
    // constants), and the ratio below multiplies the elliptic terms too.
    std::vector<Atom> elliptic_terms;
    if ((positive && below_one(B, A)) || !a_num || !terms::rat_of(B)) {
        const std::span<const Atom> ts = back.is_add() ? back.args() : std::span<const Atom>(&back, 1);
        std::vector<Atom> rest;
        const Atom amplitude = arena.fun("asin", {sin_phi});
        for (Atom t : ts) {
            if (!has_elliptic_call(t)) {
                rest.push_back(t);
                continue;
            }
            elliptic_terms.push_back(map_nodes(arena, t, [&](Atom a) { return a == amplitude ? phi : a; }));
        }
        back = rest.empty() ? arena.num(0) : rest.size() == 1 ? rest[0] : arena.add(rest);
    }
    // cos(phi)/sqrt(1 - sin(phi)^2) is ds/dphi over cos(phi): the sign of cos(phi).
    std::vector<Atom> parts;
    if (!positive) {
        parts.push_back(arena.pow(*m, half_exp(arena, l)));
        const Atom unit = arena.add({arena.num(1), arena.mul({neg1, ratio, arena.pow(sin_phi, arena.num(2))})});
        parts.push_back(arena.pow(unit, half_exp(arena, -l)));
    }
    if (!a1.is_num(1)) parts.push_back(arena.pow(a1, neg1));
    parts.push_back(arena.fun("cos", {phi}));
    parts.push_back(arena.pow(arena.add({arena.num(1), arena.mul({neg1, arena.pow(sin_phi, arena.num(2))})}),
                              half_exp(arena, -1)));
    parts.push_back(back);
    if (elliptic_terms.empty()) return zelk_atom::normalize::normalize(arena, arena.mul(parts));
    Atom e = elliptic_terms.size() == 1 ? elliptic_terms[0] : arena.add(elliptic_terms);
    if (!a1.is_num(1)) e = arena.mul({arena.pow(a1, neg1), e});
    if (!positive) e = arena.mul({parts[0], parts[1], e});
    return zelk_atom::normalize::normalize(arena, arena.add({arena.mul(parts), e}));
}

}  // namespace halfpower

std::optional<Atom> integrate_halfpower(AtomArena& arena, Atom f, Symbol x) {
    using namespace halfpower;
    if (node_count(f) > kMaxNodes) return std::nullopt;
    const Atom g = zelk_atom::normalize::normalize(arena, f);
    const std::span<const Atom> factors = g.is_mul() ? g.args() : std::span<const Atom>(&g, 1);
    std::vector<Atom> consts, others;
    for (Atom t : factors) (is_constant(t, x) ? consts : others).push_back(t);
    if (others.empty()) return std::nullopt;
    const Atom c = consts.empty() ? arena.num(1) : consts.size() == 1 ? consts[0] : arena.mul(consts);

    // Every varying factor is a power of one base m, in half units.
    std::optional<Atom> m;
    std::int64_t l = 0;
    for (Atom t : others) {
        Atom base = t;
        std::int64_t v = 2;
        if (is_sqrt_call(t)) {
            base = t.args()[0];
            v = 1;
        } else if (t.is_pow() && is_sqrt_call(t.base())) {
            auto e = exp_fraction(t.exp());
            if (!e || e->second != 1) return std::nullopt;
            base = t.base().args()[0];
            v = e->first;
        } else if (t.is_pow()) {
            auto e = exp_fraction(t.exp());
            if (!e) return std::nullopt;
            if (e->second == 1) {
                if (__builtin_mul_overflow(e->first, 2, &v)) return std::nullopt;
            } else if (e->second == 2) {
                v = e->first;
            } else {
                return std::nullopt;
            }
            base = t.base();
        } else if (t.is_num()) {
            return std::nullopt;
        }
        if (m && !(*m == base)) return std::nullopt;
        m = base;
        if (__builtin_add_overflow(l, v, &l)) return std::nullopt;
    }
    if (l % 2 == 0 || l > kMaxHalfUnits || l < -kMaxHalfUnits) return std::nullopt;

    const Atom base = *m;  // the integrand's own, for the answer
    std::vector<Atom> cosines;
    collect_cos(*m, cosines);
    if (cosines.empty()) {
        // sin(u) = cos(u - pi/2): the same reading in the shifted angle.
        const Atom shift = arena.mul({arena.num(-1), arena.var("pi"), arena.pow(arena.num(2), arena.num(-1))});
        m = map_nodes(arena, *m, [&](Atom a) -> Atom {
            if (!a.is_fun() || a.name().name() != "sin" || a.args().size() != 1) return a;
            return arena.fun("cos", {arena.add({a.args()[0], shift})});
        });
        collect_cos(*m, cosines);
    }
    const Atom xv = arena.var(x);
    for (Atom cosine : cosines) {
        if (cosine.args().size() != 1) continue;
        const Atom u = cosine.args()[0];
        auto lin = poly_in_base(arena, u, xv, x, 1);
        if (!lin || lin->size() != 2) continue;
        auto b = poly_in_base(arena, *m, cosine, x, 2);
        if (!b) continue;
        // This cosine decides: from here on a failure declines.
        const Atom a1 = (*lin)[1];
        b->resize(3, arena.num(0));
        const Atom b0 = (*b)[0], b1 = (*b)[1], b2 = (*b)[2];
        auto collect = [&](std::initializer_list<Atom> terms) {
            return terms::collect_terms(arena, arena.add(terms));
        };
        Atom A, B, phi;
        std::int64_t k;
        if (!terms::collect_terms(arena, b2).is_num(0)) {
            // b0 + b2*cos(u)^2 = (b0 + b2) - b2*sin(u)^2.
            if (!terms::collect_terms(arena, b1).is_num(0)) return std::nullopt;
            A = collect({b0, b2});
            B = b2;
            phi = u;
            k = 1;
            // Unless A is a positive number the root is real around the
            // zeros of cos(phi), where the sign of cos(phi) below changes:
            // there read cos(u)^2 as sin(u + pi/2)^2, whose A is b0
            // (1 - 3*sin(x)^2 is continuous across multiples of pi).
            // With symbols in both the sine's reading is kept too: its answer
            // takes phi as amplitude below.
            const std::optional<terms::RatPair> a_num = terms::rat_of(A), b0_num = terms::rat_of(b0);
            if ((!a_num || a_num->first < 0) && (b0_num ? b0_num->first > 0 : !a_num)) {
                A = b0;
                B = terms::collect_terms(arena, arena.mul({arena.num(-1), b2}));
                phi = collect({u, arena.mul({arena.var("pi"), arena.pow(arena.num(2), arena.num(-1))})});
            }
        } else {
            // b0 + b1*cos(u) = (b0 + b1) - 2*b1*sin(u/2)^2, and du = 2 dphi.
            if (terms::collect_terms(arena, b1).is_num(0)) return std::nullopt;
            A = collect({b0, b1});
            B = terms::collect_terms(arena, arena.mul({arena.num(2), b1}));
            phi = arena.mul({u, arena.pow(arena.num(2), arena.num(-1))});
            k = 2;
            // With A < 0 the root is real around u = pi, where cos(phi)
            // changes sign: there read cos(u) as -cos(u + pi), so that the
            // answer stays continuous across each real interval.
            const std::optional<terms::RatPair> a_num = terms::rat_of(A);
            const Atom flipped = collect({b0, arena.mul({arena.num(-1), b1})});
            const std::optional<terms::RatPair> f_num = terms::rat_of(flipped);
            if (a_num && a_num->first < 0 && f_num && f_num->first > 0) {
                A = flipped;
                B = terms::collect_terms(arena, arena.mul({arena.num(-2), b1}));
                phi = arena.mul({arena.add({u, arena.var("pi")}), arena.pow(arena.num(2), arena.num(-1))});
            }
        }
        if (A.is_num(0)) return std::nullopt;
        return through_elliptic(arena, f, x, {c, base, l, a1}, A, B, phi, k);
    }
    return std::nullopt;
}

}  // namespace zelk_calc::integral
