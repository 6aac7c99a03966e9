#include "calc/integral/helpers.hpp"
#include "calc/integral/rules.hpp"

namespace zelk_calc::integral::rules {

namespace {

// The positive square root of an x-free v > 0: |p| for v = p^2 with p not a
// number, the exact root of a square number, else v^(1/2).
Atom positive_root(AtomArena& arena, Atom v) {
    if (const std::optional<Atom> r = structural_sqrt(arena, v)) return rat_of(*r) ? *r : arena.fun("abs", {*r});
    return arena.pow(v, rat_atom(arena, 1, 2));
}

}  // namespace

std::optional<Atom> over_cos2_sin2(AtomArena& arena, const Bindings& b, Symbol x) {
    const zelk_rewrite::matcher::MatchValue *va = b.get(Symbol::intern("a")), *vb = b.get(Symbol::intern("b"));
    if (va == nullptr || vb == nullptr || !va->is_single() || !vb->is_single()) return std::nullopt;
    const Atom A = va->atom(), B = vb->atom();
    // Numbers on both sides are the later stages' (tan(x/2) and its
    // continuity terms); a number <= 0 makes the denominator vanish.
    const std::optional<RatPair> qa = rat_of(A), qb = rat_of(B);
    if ((qa && qb) || (qa && qa->first <= 0) || (qb && qb->first <= 0)) return std::nullopt;
    const Atom a = positive_root(arena, A), c = positive_root(arena, B), m1 = arena.num(-1);
    const Atom X = arena.var(x), cs = arena.fun("cos", {X}), sn = arena.fun("sin", {X}), two = arena.num(2);
    // a*cos^2 + c*sin^2 > 0: the atan's argument has no pole.
    const Atom den = arena.add({arena.mul({a, arena.pow(cs, two)}), arena.mul({c, arena.pow(sn, two)})});
    const Atom arg = arena.mul({arena.add({c, arena.mul({m1, a})}), sn, cs, inv(arena, den)});
    return arena.mul({arena.add({X, arena.fun("atan", {arg})}), inv(arena, arena.mul({a, c}))});
}

}  // namespace zelk_calc::integral::rules
