// Second-order equations y'' + g(y)*y'^2 + f(x)*y' + d(x) = 0. With
// w = Phi(y), Phi' = exp(integral of g), w'' = Phi'(y)*(y'' + g*y'^2):
// for d = 0 it is w'' + f*w' = 0, so Phi(y) = C1*Psi(x) + C2 with
// Psi' = exp(-integral of f) (y*y'' + y'^2 + y*y'/x = 0); for a constant
// g = k, w = exp(k*y) makes it the linear w'' + f*w' + k*d*w = 0 whatever
// d is (y'' + y'^2 - 1 = 0 is w'' = w, y = log(C1*exp(x) + C2*exp(-x))).
#include <string>

#include "atom/normalize.hpp"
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
        contains_x(p.f, kY1) || contains_x(p.d, kY0) || contains_x(p.d, kY1))
        return std::nullopt;
    // a non-constant g closes only without the forcing d
    if (contains_x(p.g, kY0) && !p.d.is_num(0)) return std::nullopt;
    return p;
}

Atom integrate(AtomArena& arena, Atom f, std::string_view v) {
    return zelk_calc::integral::integrate_with_options(arena, util::collect_bounded(arena, f), v, true);
}

// exp(a) with exp(c*log(u)) written u^c and (1 + tan(u)^2)^(1/2) as sec(u).
Atom exp_of(AtomArena& arena, Atom a) {
    return first_order::integrating_factor(arena, util::exp_simplify(arena, collect_terms(arena, a)));
}

}  // namespace

bool liouville_form(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    return read_parts(arena, e, dep).has_value();
}

std::optional<ODESolution> liouville(const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    const auto p = read_parts(arena, in.equation, in.dep);
    if (!p) return std::nullopt;
    const std::string_view x = in.dep.var();
    const Atom func = in.dep.func();
    if (!contains_x(p->g, kY0)) {
        // w = exp(k*y): the linear equation in w, solved as one, y = log(w)/k
        const Atom xv = arena.var(x);
        const Atom linear = zelk_atom::normalize::normalize(
            arena, arena.add({arena.fun("Derivative", {func, xv, xv}), arena.mul({p->f, arena.fun("Derivative", {func, xv})}),
                              arena.mul({p->g, p->d, func})}));
        const ODESolution w = dsolve(arena, ODEInput{linear, func, std::string(x)}, kNoHint, in.calculus_rules);
        if (w.tag != ODESolution::Tag::Explicit || first_order::contains_fun_named(w.atoms[0], "Integral"))
            return std::nullopt;
        return ODESolution::explicit_solution(zelk_atom::normalize::normalize(
            arena, arena.mul({recip(arena, p->g), arena.fun("log", {w.atoms[0]})})));
    }
    zelk_core::interrupt::poll_now();
    const Atom phi = integrate(arena, exp_of(arena, integrate(arena, p->g, kY0)), kY0);
    if (first_order::contains_fun_named(phi, "Integral")) return std::nullopt;
    const Atom psi = integrate(arena, exp_of(arena, arena.mul({arena.num(-1), integrate(arena, p->f, x)})), x);
    if (first_order::contains_fun_named(psi, "Integral")) return std::nullopt;
    const Atom lhs = arena.add({classify::replace_atom(arena, phi, arena.var(kY0), func),
                                arena.mul({arena.num(-1), arena.var("C1"), psi})});
    ODESolution s = ODESolution::implicit_solution(zelk_atom::normalize::normalize(arena, lhs));
    s.constant = "C2";
    return s;
}

}  // namespace zelk_calc::ode::second_order
