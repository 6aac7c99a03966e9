#include "calc/integral/helpers.hpp"
#include "calc/integral/rules.hpp"
#include "calc/terms/collect.hpp"

namespace zelk_calc::integral::rules {

using zelk_rewrite::matcher::MatchValue;

std::optional<Atom> sqrt_half_angle(AtomArena& arena, const Bindings& b, Symbol x) {
    const MatchValue* v = b.get(Symbol::intern("a"));
    if (v == nullptr || !v->is_single()) return std::nullopt;
    const Atom h = v->atom();
    if (!h.is_add()) return std::nullopt;
    // h = A + B*T(u): one varying term, the rest x-free.
    std::vector<Atom> rest;
    std::optional<Atom> varying;
    for (Atom t : h.args()) {
        if (is_constant(t, x)) {
            rest.push_back(t);
        } else if (varying) {
            return std::nullopt;
        } else {
            varying = t;
        }
    }
    if (!varying || rest.empty()) return std::nullopt;
    std::vector<Atom> coeff;
    std::optional<Atom> call;
    for (Atom t : varying->is_mul() ? varying->args() : std::span<const Atom>(&*varying, 1)) {
        if (is_constant(t, x)) {
            coeff.push_back(t);
        } else if (!call && t.is_fun() && t.args().size() == 1) {
            call = t;
        } else {
            return std::nullopt;
        }
    }
    if (!call) return std::nullopt;
    const std::string_view name = call->name().name();
    if (name != "cos" && name != "sin" && name != "cosh") return std::nullopt;
    const Atom u = call->args()[0];
    const std::optional<LinearForm> lin = linear_form(arena, u, x);
    if (!lin) return std::nullopt;
    const Atom A = rest.size() == 1 ? rest[0] : arena.add(rest);
    const Atom B = coeff.empty() ? arena.num(1) : coeff.size() == 1 ? coeff[0] : arena.mul(coeff);
    const Atom slope = terms::collect_terms(arena, lin->a);
    if (slope.is_num(0)) return std::nullopt;
    const Atom diff = terms::collect_terms(
        arena, arena.add({arena.mul({A, A}), arena.mul({arena.num(-1), B, B})}));
    if (!diff.is_num(0)) return std::nullopt;
    if (name == "cosh") {
        // A + A*cosh(u) = 2*A*cosh(u/2)^2, A - A*cosh(u) = -2*A*sinh(u/2)^2:
        // 2*tanh(u/2)*sqrt(h) and 2*tanh(u/4)*sqrt(h) (which is 2*sqrt(-2*A)*
        // sign(u)*(cosh(u/2) - 1)) are continuous, and their derivatives in u
        // are sqrt(h) whatever the sign of A.
        const bool same = terms::collect_terms(arena, arena.add({A, arena.mul({arena.num(-1), B})})).is_num(0);
        const Atom part = arena.mul({rat_atom(arena, 1, same ? 2 : 4), u});
        return arena.mul({arena.num(2), arena.fun("tanh", {part}), arena.fun("sqrt", {h}), inv(arena, slope)});
    }
    // d/du [2*B*sin(u)/sqrt(A + B*cos(u))] = sqrt(A + B*cos(u)) exactly when A^2 = B^2.
    const Atom other = arena.fun(name == "cos" ? "sin" : "cos", {u});
    const Atom sign = arena.num(name == "cos" ? 2 : -2);
    const Atom F = arena.mul({sign, B, other, arena.pow(arena.mul({slope, arena.fun("sqrt", {h})}), arena.num(-1))});
    // With a number A > 0 the root is sqrt(2*A)*|cos(v)| or sqrt(2*A)*|sin(v)|
    // (v = u/2, less pi/4 for sin), and F jumps where it vanishes; the steps
    // v - atan(tan(v)) or v + atan(cot(v)) (pi per period, flat between)
    // take the jumps out, as in the |cos| and |sin| rows.
    const auto a = terms::rational_of(A);
    if (!a || a->sign() <= 0) return F;
    const bool same = terms::collect_terms(arena, arena.add({A, arena.mul({arena.num(-1), B})})).is_num(0);
    const Atom half = arena.mul({rat_atom(arena, 1, 2), u});
    const Atom w = name == "cos" ? half : arena.add({half, arena.mul({rat_atom(arena, -1, 4), arena.var("pi")})});
    // the steps' linear part without w's constant: an antiderivative needs none
    const Atom w_x = arena.mul({rat_atom(arena, 1, 2), slope, arena.var(x)});
    // |cos(v)| for cos with B = A and sin with B = -A... see the identities above
    const bool cos_root = same;
    const Atom turn = cos_root ? arena.mul({arena.num(-1), arena.fun("atan", {arena.fun("tan", {w})})})
                               : arena.fun("atan", {arena.fun("cot", {w})});
    const Atom k = arena.fun("sqrt", {arena.mul({arena.num(2), A})});
    const Atom steps = arena.mul({arena.num(4), k, arena.add({w_x, turn}),
                                  arena.pow(arena.mul({arena.var("pi"), slope}), arena.num(-1))});
    return arena.add({F, steps});
}

}  // namespace zelk_calc::integral::rules
