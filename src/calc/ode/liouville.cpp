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

std::optional<Parts> read_parts(AtomArena& arena, Atom e, const util::DependentFunction& dep, bool zero_g = false) {
    if (util::ode_order_inner(e, dep.func(), dep.var()) != 2) return std::nullopt;
    const Atom plain = zelk_atom::normalize::normalize(arena, util::replace_dependent(arena, e, dep, [&](unsigned k) {
        return arena.var(k == 0 ? kY0 : k == 1 ? kY1 : kY2);
    }));
    const auto in_y2 = util::polynomial_coefficients(arena, plain, kY2, 1);
    if (!in_y2 || in_y2->size() != 2 || contains_x((*in_y2)[1], kY1) || contains_x((*in_y2)[1], kY2)) return std::nullopt;
    const Atom rest = util::collect_bounded(arena, arena.mul({(*in_y2)[0], recip(arena, (*in_y2)[1])}));
    auto in_y1 = util::polynomial_coefficients(arena, rest, kY1, 2);
    if (!in_y1 || in_y1->empty()) return std::nullopt;
    while (in_y1->size() < 3) in_y1->push_back(arena.num(0));
    const std::string_view x = dep.var();
    Parts p{collect_terms(arena, (*in_y1)[2]), collect_terms(arena, (*in_y1)[1]), collect_terms(arena, (*in_y1)[0])};
    if ((p.g.is_num(0) && !zero_g) || contains_x(p.g, x) || contains_x(p.g, kY1) || contains_x(p.f, kY0) ||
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

// y with Phi(y) = w, for Phi = c*log(y) or c*exp(k*y). With `homogeneous`
// (-w solves the linear equation with w) log(u) is written log|u|, as
// log((u^2)^(1/2)): log|C1*exp(x) + C2*exp(-x)| is real wherever it is
// defined, whichever the signs of C1 and C2.
std::optional<Atom> inverted(AtomArena& arena, Atom phi, Atom w, bool homogeneous) {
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
        const Atom mag = homogeneous ? arena.pow(arena.pow(u, arena.num(2)), arena.pow(arena.num(2), arena.num(-1))) : u;
        return arena.mul({recip(arena, (*k)[1]), arena.fun("log", {mag})});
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
    if (auto y = inverted(arena, l->phi, w.atoms[0], l->beta.is_num(0)))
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

namespace {

constexpr const char* kFirst = "\x01" "C1";

Atom renamed(AtomArena& arena, Atom a, const char* from, Atom to) {
    return classify::replace_atom(arena, a, arena.var(from), to);
}

// y'^2 = alpha*y^2 + beta*y + gamma: y'' = alpha*y + beta/2 is linear, its
// answer Y (constants C1, C2) solves the equation when Y'^2 - q(Y), a
// constant, is 0: solved for C1 or C2 where it is linear in one.
std::optional<Atom> quadratic_energy(const first_order::MethodInput& in, Atom q) {
    AtomArena& arena = in.arena;
    const auto cs = util::polynomial_coefficients(arena, q, kY0, 2);
    if (!cs || cs->empty() || (cs->size() == 3 && contains_x((*cs)[2], kFirst)))
        return std::nullopt;
    const Atom alpha = cs->size() == 3 ? (*cs)[2] : arena.num(0);
    const Atom beta = cs->size() >= 2 ? (*cs)[1] : arena.num(0);
    if (alpha.is_num(0) && beta.is_num(0)) return std::nullopt;
    const Atom func = in.dep.func(), x = arena.var(in.dep.var());
    const Atom linear = zelk_atom::normalize::normalize(
        arena, arena.add({arena.fun("Derivative", {func, x, x}), arena.mul({arena.num(-1), alpha, func}),
                          arena.mul({arena.num(-1), beta, arena.pow(arena.num(2), arena.num(-1))})}));
    const ODESolution w = dsolve(arena, ODEInput{linear, func, std::string(in.dep.var())}, kNoHint, in.calculus_rules);
    if (w.tag != ODESolution::Tag::Explicit || first_order::contains_fun_named(w.atoms[0], "Integral"))
        return std::nullopt;
    const Atom y = w.atoms[0];
    const Atom dy = zelk_calc::derivative::diff(arena, y, in.dep.var());
    const Atom k = collect_terms(
        arena, zelk_atom::normalize::normalize(
                   arena, classify::replace_atom(
                              arena, arena.add({arena.pow(dy, arena.num(2)),
                                                arena.mul({arena.num(-1), renamed(arena, q, kY0, y)})}),
                              x, arena.num(0))));
    for (const char* c : {"C1", "C2"}) {
        const auto in_c = util::polynomial_coefficients(arena, k, c, 1);
        if (!in_c || in_c->size() != 2 || (*in_c)[1].is_num(0) || contains_x((*in_c)[1], c)) continue;
        const Atom value = collect_terms(arena, arena.mul({arena.num(-1), (*in_c)[0], recip(arena, (*in_c)[1])}));
        // the constant solved for gives its name to the first integral's
        return zelk_atom::normalize::normalize(
            arena, renamed(arena, renamed(arena, y, c, value), kFirst, arena.var(c)));
    }
    return std::nullopt;
}

// y'^2 = C + c*exp(k*y), y'' = a*exp(k*y) with a = c*k/2: u = exp(-k*y/2)
// has u*u'' - u'^2 = -a*k/2, so u = sqrt(a*k/2)*sin(s*(x + C2))/s
// (s = sqrt(C1)) when a*k > 0 and u = sqrt(-a*k/2)*cosh(C1*(x + C2))/C1
// when a*k < 0; y = -2*log|u|/k.
std::optional<Atom> exponential_energy(const first_order::MethodInput& in, Atom q) {
    AtomArena& arena = in.arena;
    const auto in_c = util::polynomial_coefficients(arena, q, kFirst, 1);
    if (!in_c || in_c->size() != 2 || !(*in_c)[1].is_num(1)) return std::nullopt;
    const auto t = zelk_calc::terms::decompose_term((*in_c)[0]);
    if (!t || t->factors.size() != 1 || !(t->factors[0].exp.num() == 1 && t->factors[0].exp.den() == 1)) return std::nullopt;
    const Atom e = t->factors[0].base;
    if (!e.is_fun() || e.name().name() != "exp") return std::nullopt;
    const auto ks = util::polynomial_coefficients(arena, e.args()[0], kY0, 1);
    if (!ks || ks->size() != 2 || !(*ks)[0].is_num(0) || !(*ks)[1].is_num()) return std::nullopt;
    const Atom k = (*ks)[1];
    const bool positive = t->coeff.num() > 0;
    const auto c = zelk_calc::terms::rat_to_atom(arena, t->coeff.num(), t->coeff.den());
    if (!c) return std::nullopt;
    const Atom half = arena.pow(arena.num(2), arena.num(-1));
    // u^2 with a*k/2 = c*k^2/4, so that y = -log(u^2)/k is real wherever
    // u is not 0: sin(s*t)^2/s^2 is sinh(|s|*t)^2/|s|^2 for C1 = s^2 < 0
    const Atom amp2 = arena.mul({positive ? *c : arena.mul({arena.num(-1), *c}), arena.pow(k, arena.num(2)),
                                 arena.pow(arena.num(4), arena.num(-1))});
    const Atom c1 = arena.var("C1");
    const Atom s = positive ? arena.pow(c1, half) : c1;
    const Atom arg = arena.mul({s, arena.add({arena.var(in.dep.var()), arena.var("C2")})});
    const Atom u2 = arena.mul({amp2, arena.pow(arena.fun(positive ? "sin" : "cosh", {arg}), arena.num(2)),
                               recip(arena, positive ? c1 : arena.pow(c1, arena.num(2)))});
    return zelk_atom::normalize::normalize(arena, arena.mul({arena.num(-1), recip(arena, k), arena.fun("log", {u2})}));
}

}  // namespace

std::optional<ODESolution> autonomous_energy(const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    const auto p = read_parts(arena, in.equation, in.dep, true);
    if (!p || !p->f.is_num(0) || contains_x(p->d, in.dep.var()) || p->d.is_num(0)) return std::nullopt;
    zelk_core::interrupt::poll_now();
    // q = y'^2 over y: q'/2 + g*q + d = 0, q = (C - 2*integral of d*E)/E
    // with E = exp(2*integral of g)
    const Atom big_e = exp_of(arena, arena.mul({arena.num(2), integrate(arena, p->g, kY0)}));
    const Atom de = integrate(arena, arena.mul({p->d, big_e}), kY0);
    if (first_order::contains_fun_named(big_e, "Integral") || first_order::contains_fun_named(de, "Integral"))
        return std::nullopt;
    const Atom q = collect_terms(
        arena, arena.mul({arena.add({arena.var(kFirst), arena.mul({arena.num(-2), de})}), recip(arena, big_e)}));
    auto y = quadratic_energy(in, q);
    if (!y) y = exponential_energy(in, q);
    if (!y) return std::nullopt;
    return ODESolution::explicit_solution(*y);
}

}  // namespace zelk_calc::ode::second_order
