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

}  // namespace zelk_calc::integral::rules
