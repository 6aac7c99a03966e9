// Second-order equations y'' + g(y)*y'^2 + f(x)*y' + d(x, y) = 0. With
// w = Phi(y), Phi' = exp(integral of g), w'' = Phi'(y)*(y'' + g*y'^2), so
// w'' + f*w' = -Phi'(y)*d, linear in w when that is alpha(x)*Phi + beta(x):
// d = 0 (y*y'' + y'^2 + y*y'/x = 0: Phi(y) - C1*Psi(x) = C2), a constant
// g = k and d free of y (y'' + y'^2 - 1 = 0 is w'' = w with w = exp(y),
// y = log(C1*exp(x) + C2*exp(-x))), or y*y'' - y'^2 - y^2*log(y) = 0
// (w = log(y), w'' = w).
#include <span>
#include <string>

#include "atom/normalize.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/entry.hpp"
#include "calc/ode/classify.hpp"
#include "calc/ode/second_order.hpp"
#include "calc/terms/collect.hpp"
#include "core/interrupt.hpp"

namespace zelk_calc::ode::second_order {

using zelk_atom::Atom;
using zelk_atom::AtomArena;

namespace {

// Names no equation text can spell: y, y' and y'' as variables.
constexpr const char* kY0 = "\x01y0";
constexpr const char* kY1 = "\x01y1";
constexpr const char* kY2 = "\x01y2";

struct Parts {
    Atom g, f, d;
};

std::optional<Parts> read_parts(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    if (util::ode_order_inner(e, dep.func(), dep.var()) != 2) return std::nullopt;
    const Atom plain = zelk_atom::normalize::normalize(arena, util::replace_dependent(arena, e, dep, [&](unsigned k) {
        return arena.var(k == 0 ? kY0 : k == 1 ? kY1 : kY2);
    }));
    const auto in_y2 = util::polynomial_coefficients(arena, plain, kY2, 1);
    if (!in_y2 || in_y2->size() != 2 || contains_x((*in_y2)[1], kY1) || contains_x((*in_y2)[1], kY2)) return std::nullopt;
    const Atom rest = util::collect_bounded(arena, arena.mul({(*in_y2)[0], recip(arena, (*in_y2)[1])}));
    const auto in_y1 = util::polynomial_coefficients(arena, rest, kY1, 2);
    if (!in_y1 || in_y1->size() != 3) return std::nullopt;
    const std::string_view x = dep.var();
    Parts p{collect_terms(arena, (*in_y1)[2]), collect_terms(arena, (*in_y1)[1]), collect_terms(arena, (*in_y1)[0])};
    if (p.g.is_num(0) || contains_x(p.g, x) || contains_x(p.g, kY1) || contains_x(p.f, kY0) ||
        contains_x(p.f, kY1) || contains_x(p.d, kY1))
        return std::nullopt;
    return p;
}

Atom integrate(AtomArena& arena, Atom f, std::string_view v) {
    return zelk_calc::integral::integrate_with_options(arena, util::collect_bounded(arena, f), v, true);
}

// exp(a) with exp(c*log(u)) written u^c and (1 + tan(u)^2)^(1/2) as sec(u).
Atom exp_of(AtomArena& arena, Atom a) {
    return first_order::integrating_factor(arena, util::exp_simplify(arena, collect_terms(arena, a)));
}

// Phi and the linear equation w'' + f*w' - alpha*w - beta = 0 it gives.
struct Linearised {
    Atom phi, f, alpha, beta;
};

std::optional<Linearised> linearised(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    const auto p = read_parts(arena, e, dep);
    if (!p) return std::nullopt;
    // without d, Phi need not be known in closed form to test the shape
    const Atom dphi = exp_of(arena, integrate(arena, p->g, kY0));
    if (first_order::contains_fun_named(dphi, "Integral")) return std::nullopt;
    const Atom phi = integrate(arena, dphi, kY0);
    if (first_order::contains_fun_named(phi, "Integral")) return std::nullopt;
    if (p->d.is_num(0)) return Linearised{phi, p->f, arena.num(0), arena.num(0)};
    const Atom h = collect_terms(arena, arena.mul({arena.num(-1), dphi, p->d}));
    const Atom alpha = collect_terms(arena, arena.mul({zelk_calc::derivative::diff(arena, h, kY0), recip(arena, dphi)}));
    if (contains_x(alpha, kY0)) return std::nullopt;
    const Atom beta = collect_terms(arena, arena.add({h, arena.mul({arena.num(-1), alpha, phi})}));
    if (contains_x(beta, kY0)) return std::nullopt;
    return Linearised{phi, p->f, alpha, beta};
}

// y with Phi(y) = w, for Phi = c*log(y) or c*exp(k*y).
std::optional<Atom> inverted(AtomArena& arena, Atom phi, Atom w) {
    const Atom y = arena.var(kY0);
    for (Atom f : phi.is_mul() ? phi.children() : std::span<const Atom>(&phi, 1)) {
        if (!f.is_fun() || f.args().size() != 1) continue;
        const Atom c = collect_terms(arena, arena.mul({phi, recip(arena, f)}));
        if (contains_x(c, kY0)) return std::nullopt;
        const Atom u = collect_terms(arena, arena.mul({w, recip(arena, c)}));
        if (f.name().name() == "log" && f.args()[0].same(y)) return arena.fun("exp", {u});
        if (f.name().name() != "exp") return std::nullopt;
        const auto k = util::polynomial_coefficients(arena, f.args()[0], kY0, 1);
        if (!k || k->size() != 2 || !(*k)[0].is_num(0) || contains_x((*k)[1], kY0)) return std::nullopt;
        return arena.mul({recip(arena, (*k)[1]), arena.fun("log", {u})});
    }
    return std::nullopt;
}

}  // namespace

bool liouville_form(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    return linearised(arena, e, dep).has_value();
}

std::optional<ODESolution> liouville(const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    const auto l = linearised(arena, in.equation, in.dep);
    if (!l) return std::nullopt;
    const std::string_view x = in.dep.var();
    const Atom func = in.dep.func();
    const Atom xv = arena.var(x);
    zelk_core::interrupt::poll_now();
    const Atom linear = zelk_atom::normalize::normalize(
        arena, arena.add({arena.fun("Derivative", {func, xv, xv}), arena.mul({l->f, arena.fun("Derivative", {func, xv})}),
                          arena.mul({arena.num(-1), l->alpha, func}), arena.mul({arena.num(-1), l->beta})}));
    const ODESolution w = dsolve(arena, ODEInput{linear, func, std::string(x)}, kNoHint, in.calculus_rules);
    if (w.tag != ODESolution::Tag::Explicit || first_order::contains_fun_named(w.atoms[0], "Integral"))
        return std::nullopt;
    if (auto y = inverted(arena, l->phi, w.atoms[0]))
        return ODESolution::explicit_solution(zelk_atom::normalize::normalize(arena, *y));
    // Phi(y) - (w less its lone constant) = C2, C1 and C2 swapped when C1
    // is the lone one (y'' + y'/x = 0 gives C1 + C2*log(x))
    Atom wx = w.atoms[0];
    auto alone = [&](const char* c) {
        const auto cs = util::polynomial_coefficients(arena, wx, c, 1);
        return cs && cs->size() == 2 && (*cs)[1].is_num(1) && !contains_x((*cs)[0], c);
    };
    if (!alone("C2")) {
        if (!alone("C1")) return std::nullopt;
        const Atom t = arena.var("\x01t");
        wx = classify::replace_atom(arena, wx, arena.var("C1"), t);
        wx = classify::replace_atom(arena, wx, arena.var("C2"), arena.var("C1"));
        wx = zelk_atom::normalize::normalize(arena, classify::replace_atom(arena, wx, t, arena.var("C2")));
    }
    const auto in_c2 = util::polynomial_coefficients(arena, wx, "C2", 1);
    if (!in_c2 || in_c2->size() != 2) return std::nullopt;
    const Atom lhs = arena.add({classify::replace_atom(arena, l->phi, arena.var(kY0), func),
                                arena.mul({arena.num(-1), (*in_c2)[0]})});
    ODESolution s = ODESolution::implicit_solution(zelk_atom::normalize::normalize(arena, lhs));
    s.constant = "C2";
    return s;
}

}  // namespace zelk_calc::ode::second_order
