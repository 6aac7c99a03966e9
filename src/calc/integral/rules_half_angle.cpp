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
    if (name != "cos" && name != "sin") return std::nullopt;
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
    // d/du [2*B*sin(u)/sqrt(A + B*cos(u))] = sqrt(A + B*cos(u)) exactly when A^2 = B^2.
    const Atom other = arena.fun(name == "cos" ? "sin" : "cos", {u});
    const Atom sign = arena.num(name == "cos" ? 2 : -2);
    return arena.mul({sign, B, other, arena.pow(arena.mul({slope, arena.fun("sqrt", {h})}), arena.num(-1))});
}

}  // namespace zelk_calc::integral::rules
