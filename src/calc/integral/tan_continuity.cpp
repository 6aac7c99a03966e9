#include "calc/integral/tan_continuity.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "atom/normalize.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/terms/collect.hpp"

namespace zelk_calc::integral {

namespace {

using zelk_atom::normalize::normalize;

bool is_call1(Atom a, std::string_view name) { return a.is_fun() && a.args().size() == 1 && a.name().name() == name; }

// The one tan(v) or cot(v) inside w, when there is exactly one distinct.
std::optional<Atom> single_tan(Atom w) {
    std::optional<Atom> found;
    bool two = false;
    zelk_atom::traverse::any_node(w, [&](Atom a) {
        if (!is_call1(a, "tan") && !is_call1(a, "cot")) return false;
        if (found && !found->same(a)) two = true;
        found = a;
        return two;
    });
    if (two) return std::nullopt;
    return found;
}

std::optional<double> number_value(Atom a) {
    const auto v = kernel_subst::eval_real(a, {});
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// atan(w) rewritten, or nothing. cot(v) is tan(pi/2 - v): the same form
// with sine and cosine swapped and -v for v (the constant pi/2 dropped).
// The x-free terms of v are dropped: a constant.
std::optional<Atom> rewrite(AtomArena& arena, Atom w, Symbol x) {
    const auto t = single_tan(w);
    if (!t) return std::nullopt;
    const bool cot = t->name().name() == "cot";
    const Atom u = t->args()[0];
    Atom v = u;
    if (u.is_add()) {
        std::vector<Atom> varying;
        for (Atom term : u.args())
            if (!is_constant(term, x)) varying.push_back(term);
        if (!varying.empty()) v = normalize(arena, arena.add(varying));
    }
    if (cot) v = normalize(arena, arena.mul({arena.num(-1), v}));
    if (w.same(*t)) return v;
    auto at = [&](std::int64_t k) {
        return normalize(arena, map_nodes(arena, w, [&](Atom a) { return a.same(*t) ? arena.num(k) : a; }));
    };
    const Atom w0 = at(0), w1 = at(1), w2 = at(2);
    // alpha and beta must be numbers: no x, no other name
    const auto a0 = number_value(w0), a1 = number_value(w1), a2 = number_value(w2);
    if (!a0 || !a1 || !a2) return std::nullopt;
    const double alpha = *a0, beta = *a1 - *a0;
    if (std::fabs(*a2 - (alpha + 2 * beta)) > 1e-9 * (1 + std::fabs(*a2))) return std::nullopt;  // not linear
    if (beta == 0 || alpha * alpha >= 4 * std::fabs(beta) * (1 - 1e-9)) return std::nullopt;
    const std::int64_t s = beta > 0 ? 1 : -1;
    const Atom alpha_a = terms::collect_terms(arena, w0);
    const Atom beta_a = terms::collect_terms(arena, normalize(arena, arena.add({w1, arena.mul({arena.num(-1), w0})})));
    const Atom abs_beta = s > 0 ? beta_a : normalize(arena, arena.mul({arena.num(-1), beta_a}));
    const Atom S = arena.fun(cot ? "cos" : "sin", {u}), C = arena.fun(cot ? "sin" : "cos", {u});
    const Atom C2 = arena.pow(C, arena.num(2)), S2 = arena.pow(S, arena.num(2)), SC = arena.mul({S, C});
    const Atom beta_minus_s = terms::collect_terms(arena, normalize(arena, arena.add({beta_a, arena.num(-s)})));
    const Atom num = arena.add({arena.mul({alpha_a, C2}), arena.mul({beta_minus_s, SC})});
    const Atom den = arena.add({C2, arena.mul({arena.num(s), alpha_a, SC}), arena.mul({abs_beta, S2})});
    const Atom inner = arena.fun("atan", {arena.mul({num, arena.pow(den, arena.num(-1))})});
    return arena.add({arena.mul({arena.num(s), v}), inner});
}

// Whether r is c*node + rest with c free of x and rest free of node: only
// then is a change of node by a constant between poles a constant change of
// r (tan(x)*atan(tan(x)) from atan(tan(x))*sec(x)^2 is not).
bool enters_linearly(AtomArena& arena, Atom r, Atom node, Symbol x) {
    const Symbol t = Symbol::intern("\x01" "atan");
    const Atom rt = map_nodes(arena, r, [&](Atom a) { return a.same(node) ? arena.var(t) : a; });
    const Atom d = zelk_calc::derivative::diff(arena, rt, t);
    return is_constant(d, x) && is_constant(d, t);
}

}  // namespace

Atom continuous_tan_atans(AtomArena& arena, Atom r, Symbol x) {
    bool changed = false;
    const Atom out = map_nodes(arena, r, [&](Atom a) -> Atom {
        if (!is_call1(a, "atan")) return a;
        if (!single_tan(a.args()[0]) || !enters_linearly(arena, r, a, x)) return a;
        auto w = rewrite(arena, a.args()[0], x);
        if (!w) return a;
        changed = true;
        return *w;
    });
    return changed ? normalize(arena, out) : r;
}

}  // namespace zelk_calc::integral
