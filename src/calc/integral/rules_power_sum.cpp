#include "calc/integral/helpers.hpp"
#include "calc/integral/rules.hpp"

namespace zelk_calc::integral::rules {

std::optional<Atom> over_power_plus_one(AtomArena& arena, const Bindings& b, Symbol x) {
    const zelk_rewrite::matcher::MatchValue* v = b.get(Symbol::intern("n"));
    if (v == nullptr || !v->is_single() || !v->atom().is_num()) return std::nullopt;
    const std::int64_t n = v->atom().num();
    if (n < 2 || n % 2 != 0 || n > 64) return std::nullopt;
    const Atom X = arena.var(x), pi = arena.var("pi"), m1 = arena.num(-1);
    std::vector<Atom> terms;
    for (std::int64_t k = 1; k <= n / 2; ++k) {
        if (2 * (2 * k - 1) == n) {
            // t = pi/2: the factor is x^2 + 1.
            terms.push_back(arena.mul({rat_atom(arena, 2, n), arena.fun("atan", {X})}));
            continue;
        }
        const Atom t = arena.mul({rat_atom(arena, 2 * k - 1, n), pi});
        const Atom c = arena.fun("cos", {t}), s = arena.fun("sin", {t});
        // -cos(t)/n*log(x^2 - 2*cos(t)*x + 1) + 2*sin(t)/n*atan((x - cos(t))/sin(t))
        const Atom quad = arena.add({arena.pow(X, arena.num(2)), arena.mul({arena.num(-2), c, X}), arena.num(1)});
        terms.push_back(arena.mul({m1, rat_atom(arena, 1, n), c, arena.fun("log", {quad})}));
        const Atom arg = arena.mul({arena.add({X, arena.mul({m1, c})}), arena.pow(s, m1)});
        terms.push_back(arena.mul({rat_atom(arena, 2, n), s, arena.fun("atan", {arg})}));
    }
    return arena.add(terms);
}

std::optional<Atom> circle_half_power(AtomArena& arena, const Bindings& b, Symbol x) {
    auto get = [&](std::string_view name) -> std::optional<Atom> {
        const zelk_rewrite::matcher::MatchValue* v = b.get(Symbol::intern(name));
        if (v == nullptr || !v->is_single()) return std::nullopt;
        return v->atom();
    };
    const std::optional<Atom> a = get("a"), c = get("b"), n = get("n");
    if (!a || !c || !n) return std::nullopt;
    const std::optional<RatPair> r = rat_of(*n);
    if (!r || r->second != 2 || r->first < 3 || r->first > 21) return std::nullopt;
    const std::int64_t p = r->first;  // n = p/2, 2n + 1 = p + 1
    const Atom X = arena.var(x);
    const Atom u = arena.add({*a, arena.mul({*c, arena.pow(X, arena.num(2))})});
    const Atom lead = arena.mul({X, arena.pow(u, rat_atom(arena, p, 2)), rat_atom(arena, 1, p + 1)});
    const Atom down = arena.fun("Integral", {arena.pow(u, rat_atom(arena, p - 2, 2)), X});
    return arena.add({lead, arena.mul({rat_atom(arena, p, p + 1), *a, down})});
}

}  // namespace zelk_calc::integral::rules
