#include <string>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rules.hpp"

namespace zelk_calc::integral::rules {

namespace {

// The x-free factors of c1*...*ck*x as one product, when they hold a name
// and are more than a single number or name.
std::optional<Atom> compound_slope(AtomArena& arena, Atom m, Symbol x) {
    if (!m.is_mul()) return std::nullopt;
    std::vector<Atom> consts;
    bool has_x = false;
    for (Atom t : m.args()) {
        if (t.is_var() && t.name() == x && !has_x) {
            has_x = true;
        } else if (is_constant(t, x)) {
            consts.push_back(t);
        } else {
            return std::nullopt;
        }
    }
    if (!has_x || consts.empty() || (consts.size() == 1 && (consts[0].is_num() || consts[0].is_var())))
        return std::nullopt;
    const Atom c = arena.mul(consts);
    if (!zelk_atom::traverse::any_node(c, [](Atom t) { return t.is_var(); })) return std::nullopt;
    return c;
}

}  // namespace

std::optional<NamedSlopes> name_compound_slopes(AtomArena& arena, Atom f, Symbol x) {
    NamedSlopes out{f, {}};
    auto name_of = [&](Atom c) -> std::optional<Symbol> {
        for (const auto& [s, v] : out.names)
            if (v == c) return s;
        for (int i = static_cast<int>(out.names.size()); i < 8; ++i) {
            const Symbol s = Symbol::intern("_k" + std::to_string(i));
            if (s != x && !contains_symbol(f, s)) {
                out.names.emplace_back(s, c);
                return s;
            }
        }
        return std::nullopt;
    };
    // Products directly under a call, or terms of a sum directly under one.
    auto slope_term = [&](Atom t) -> Atom {
        const std::optional<Atom> c = compound_slope(arena, t, x);
        if (!c) return t;
        const std::optional<Symbol> s = name_of(*c);
        return s ? arena.mul({arena.var(*s), arena.var(x)}) : t;
    };
    out.g = map_nodes(arena, f, [&](Atom a) -> Atom {
        if (!a.is_fun()) return a;
        std::vector<Atom> args;
        bool changed = false;
        for (Atom arg : a.args()) {
            Atom b = arg;
            if (arg.is_mul()) {
                b = slope_term(arg);
            } else if (arg.is_add()) {
                std::vector<Atom> ts;
                for (Atom t : arg.args()) ts.push_back(slope_term(t));
                b = arena.add(ts);
            }
            changed = changed || !(b == arg);
            args.push_back(b);
        }
        return changed ? arena.fun(a.name(), args) : a;
    });
    if (out.names.empty()) return std::nullopt;
    return out;
}

Atom put_back_slopes(AtomArena& arena, Atom r, const NamedSlopes& named) {
    // An integer power of a name opens over its slope's factors: (-1*a)^2
    // goes back as a^2, (2*a)^-1 as 2^-1*a^-1.
    const Atom opened = map_nodes(arena, r, [&](Atom a) -> Atom {
        if (!a.is_pow() || !a.base().is_var() || !a.exp().is_num()) return a;
        const std::int64_t e = a.exp().num();
        for (const auto& [s, c] : named.names) {
            if (a.base().name() != s) continue;
            if (!c.is_mul()) return arena.pow(c, a.exp());
            std::vector<Atom> fs;
            for (Atom f : c.args()) {
                const std::optional<Atom> k = f.is_num() ? num_pow_exact(arena, f.num(), e) : std::nullopt;
                fs.push_back(k ? *k : arena.pow(f, a.exp()));
            }
            return arena.mul(fs);
        }
        return a;
    });
    Atom back = opened;
    for (const auto& [s, c] : named.names) back = replace_symbol(arena, back, s, c);
    return back;
}

std::optional<Atom> integrate_rules_linear(AtomArena& arena, const IntegralRuleTable& table, Atom f, Symbol x,
                                          IntegrateCall call) {
    using zelk_atom::normalize::normalize;
    namespace traverse = zelk_atom::traverse;
    // The first linear argument L = a*x + b other than x, pre-order; a
    // zero slope stops the search.
    struct Found {
        Atom L;
        LinearForm lf;
        bool zero_slope;
    };
    auto first_linear = [&](Atom root) -> std::optional<Found> {
        std::vector<Atom> stack{root};
        while (!stack.empty()) {
            const Atom n = stack.back();
            stack.pop_back();
            if (n.is_num() || n.is_var()) continue;
            if ((n.is_add() || n.is_mul()) && !is_constant(n, x)) {
                if (auto l = linear_form(arena, n, x)) {
                    const Atom a = normalize(arena, l->a), b = normalize(arena, l->c);
                    if (a.is_num(0)) return Found{n, LinearForm{a, b}, true};
                    if (!(a.is_num(1) && b.is_num(0))) return Found{n, LinearForm{a, b}, false};
                    continue;
                }
            }
            const std::span<const Atom> kids = n.args();
            for (std::size_t i = kids.size(); i-- > 0;) stack.push_back(kids[i]);
        }
        return std::nullopt;
    };
    const std::optional<Found> found = first_linear(f);
    if (!found || found->zero_slope) return std::nullopt;
    const std::optional<Atom> L = found->L;
    const std::optional<LinearForm> lf = found->lf;
    if (!L) return std::nullopt;
    // L becomes x; a bare x left over is (x - b)/a, taken only for b = 0.
    const Atom X = arena.var(x), inv_a = inv(arena, lf->a);
    bool bare = false;
    const Atom marked = map_nodes(arena, f, [&](Atom n) { return n == *L ? arena.var("_L") : n; });
    const Atom g = traverse::fold<Atom>(marked, [&](const traverse::Node<Atom>& n) -> Atom {
        if (is_var_named(n.atom, x)) {
            bare = true;
            return arena.mul({X, inv_a});
        }
        if (n.atom.is_var() && n.atom.name().name() == "_L") return X;
        if (n.atom.is_num() || n.atom.is_var()) return n.atom;
        return traverse::rebuild(arena, n.atom, n.kids);
    });
    if (contains_symbol(f, Symbol::intern("_L")) || (bare && !lf->c.is_num(0))) return std::nullopt;
    // The table's left sides hold no constant factor: those come out, of
    // integer powers too ((x/3)^2 is 9^-1*x^2).
    const Atom h = normalize(arena, map_nodes(arena, normalize(arena, g), [&](Atom n) -> Atom {
        if (!n.is_pow() || !n.exp().is_num() || !n.base().is_mul()) return n;
        std::vector<Atom> out;
        for (Atom t : n.base().args()) out.push_back(arena.pow(t, n.exp()));
        return arena.mul(out);
    }));
    std::vector<Atom> constants{inv_a}, varying;
    for (Atom t : h.is_mul() ? h.args() : std::span<const Atom>(&h, 1))
        (is_constant(t, x) ? constants : varying).push_back(t);
    if (varying.empty()) return std::nullopt;
    const Atom v = varying.size() == 1 ? varying[0] : arena.mul(varying);
    // When every x sat in L, the whole pass (sqrt((2*x + 1)^2 + 4)). With
    // a rescaled bare x, the table alone, so that two arguments do not
    // trade places (sin(2*x)*cos(3*x)); but from the top, with no other
    // linear argument left, the whole pass too (x/log(3*x)): inside the
    // by-parts search it would spend the call budget the search needs.
    const bool top = call.depth == 0 && call.rule_depth == 0 && call.heuristic_depth == 0;
    std::optional<Atom> r;
    if (bare && !(top && !first_linear(v))) {
        r = integrate_rules(arena, table, v, x, call.rule_depth + 1);
    } else {
        const Atom whole = integrate_raw(arena, v, x, call.nested());
        if (!is_fallback(whole)) r = whole;
    }
    if (!r || contains_integral(*r)) return std::nullopt;
    constants.push_back(replace_symbol(arena, *r, x, *L));
    const Atom back = arena.mul(constants);
    if (has_zero_denominator(arena, back)) return std::nullopt;
    return normalize(arena, back);
}

}  // namespace zelk_calc::integral::rules
