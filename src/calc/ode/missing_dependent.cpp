// Equations in which y itself does not occur, linear or not: u = y^(j) for
// the lowest derivative order j lowers the order by j (y'' + y'^2 = 0 is
// u' + u^2 = 0), and y is u integrated j times.
#include <algorithm>
#include <string>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/entry.hpp"
#include "calc/ode/classify.hpp"
#include "calc/ode/second_order.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rational.hpp"
#include "core/interrupt.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::ode::second_order {

using zelk_atom::Atom;
using zelk_atom::AtomArena;

namespace {

// `w` with every log(u) whose u is linear in x and holds a constant
// written log|u|, as log((u^2)^(1/2)): integrated back, 1/(C1 - x) is
// -log|C1 - x| on both sides of C1, where -log(C1 - x) is real on one
// side only.
Atom logs_of_magnitudes(AtomArena& arena, Atom w, std::string_view var) {
    auto holds_constant = [](Atom a) {
        return zelk_atom::traverse::any_node(
            a, [](Atom t) { return t.is_var() && util::constant_index(t.name().name()) != 0; });
    };
    return zelk_atom::traverse::fold<Atom>(w, [&](const zelk_atom::traverse::Node<Atom>& n) -> Atom {
        Atom t = zelk_atom::traverse::rebuild_if_changed(arena, n.atom, n.kids);
        if (!t.is_fun() || t.name().name() != "log" || t.args().size() != 1) return t;
        Atom u = t.args()[0];
        // log(((-C1 - x)^2)^(1/2)) from the integrator read as its u
        if (u.is_pow() && u.base().is_pow() && u.base().exp().is_num(2) && u.exp().is_pow() &&
            u.exp().base().is_num(2) && u.exp().exp().is_num(-1))
            u = u.base().base();
        if (!holds_constant(u)) return t;
        const auto cs = util::polynomial_coefficients(arena, u, var, 1);
        if (!cs || cs->size() != 2) return t;
        const Atom half = arena.pow(arena.num(2), arena.num(-1));
        // log|-C1 - x| as log|C1 + x|, so that the terms of one log combine
        const bool negative = (*cs)[1].is_num() && (*cs)[1].num() < 0;
        const Atom v = negative ? zelk_atom::normalize::normalize(arena, neg(arena, u)) : u;
        return arena.fun("log", {arena.pow(arena.pow(v, arena.num(2)), half)});
    });
}

// y'' = a/y': u = y' answers alpha*u^2 + beta*x + gamma = C (alpha, beta
// free of x and u), and y - C1 = +-(2*alpha/(3*beta))*q^(3/2) with q = u^2
// on the two signs of u. Squared and solved for C, it is real on both:
// beta*x + gamma + alpha*(9*beta^2*(y - C1)^2/(4*alpha^2))^(1/3) = C2.
std::optional<ODESolution> both_signs_of_slope(AtomArena& arena, Atom g, const util::DependentFunction& dep) {
    const Atom u = arena.var("\x01u");
    const Atom plain = zelk_atom::normalize::normalize(arena, classify::replace_atom(arena, g, dep.func(), u));
    const std::string_view x = dep.var();
    const std::string_view un = u.name().name();
    auto free = [&](Atom a) { return !contains_x(a, x) && !contains_x(a, un); };
    auto d = [&](Atom a, std::string_view v) { return collect_terms(arena, zelk_calc::derivative::diff(arena, a, v)); };
    const Atom two_alpha = d(d(plain, un), un);
    const Atom beta = d(plain, x);
    if (two_alpha.is_num(0) || beta.is_num(0) || !free(two_alpha) || !free(beta)) return std::nullopt;
    const Atom alpha = collect_terms(arena, arena.mul({two_alpha, arena.pow(arena.num(2), arena.num(-1))}));
    // the rest gamma: g less alpha*u^2 and beta*x, free of both
    const Atom gamma = collect_terms(arena, arena.add({plain, arena.mul({arena.num(-1), alpha, arena.pow(u, arena.num(2))}),
                                                       arena.mul({arena.num(-1), beta, arena.var(x)})}));
    if (!free(gamma)) return std::nullopt;
    const Atom shifted = arena.add({dep.func(), arena.mul({arena.num(-1), arena.var("C1")})});
    const Atom inside = arena.mul({arena.num(9), arena.pow(beta, arena.num(2)), arena.pow(shifted, arena.num(2)),
                                   arena.pow(arena.mul({arena.num(4), arena.pow(alpha, arena.num(2))}), arena.num(-1))});
    const Atom f = arena.add({arena.mul({beta, arena.var(x)}), gamma,
                              arena.mul({alpha, arena.pow(inside, arena.pow(arena.num(3), arena.num(-1)))})});
    ODESolution s = ODESolution::implicit_solution(zelk_atom::normalize::normalize(arena, f));
    s.constant = "C2";
    return s;
}

// u = 1/(B*(C1 + q*x^m)) with m odd >= 3 and -q*C1^m for C1 (an odd power
// of a real constant is again any real constant), so that C1^m - x^m
// factors and the integral back closes: y' = 1/(C1/x - x^2/3) from
// y'' - y'/x - x*y'^2 = 0.
std::optional<Atom> constant_as_odd_power(AtomArena& arena, Atom u, std::string_view var) {
    if (!u.is_pow() || !u.exp().is_num(-1)) return std::nullopt;
    const Atom s = u.base();
    const Atom b = collect_terms(arena, zelk_calc::derivative::diff(arena, s, "C1"));
    if (b.is_num(0) || contains_x(b, "C1")) return std::nullopt;
    const Atom a = zelk_atom::normalize::normalize(arena, classify::replace_atom(arena, s, arena.var("C1"), arena.num(0)));
    const auto t = zelk_calc::terms::decompose_term(collect_terms(arena, arena.mul({a, recip(arena, b)})));
    if (!t || t->factors.size() != 1 || !is_var_named(t->factors[0].base, var) || t->factors[0].exp.den() != 1)
        return std::nullopt;
    const auto m = zelk_calc::terms::narrow_i64(t->factors[0].exp.num());
    // 1/(B*(C1 + q*x^m)) = -1/(q*B) * 1/(C1^m - x^m), the binomial kept whole
    const auto r = zelk_calc::terms::rat_to_atom(arena, -t->coeff.den(), t->coeff.num());
    if (!m || *m < 3 || *m % 2 == 0 || *m > 9 || !r) return std::nullopt;
    const Atom binomial = arena.add({arena.pow(arena.var("C1"), arena.num(*m)),
                                     arena.mul({arena.num(-1), arena.pow(arena.var(var), arena.num(*m))})});
    return zelk_atom::normalize::normalize(arena, arena.mul({*r, recip(arena, b), recip(arena, binomial)}));
}

}  // namespace

bool holds_atanh_of_constant(Atom w) {
    return zelk_atom::traverse::any_node(w, [](Atom t) {
        return t.is_fun() && t.name().name() == "atanh" && zelk_atom::traverse::any_node(t, [](Atom c) {
                   return c.is_var() && util::constant_index(c.name().name()) != 0;
               });
    });
}

std::optional<Atom> integrated_back(AtomArena& arena, Atom u, unsigned j, unsigned n, std::string_view var) {
    Atom w = u;
    for (unsigned i = 0; i < j; ++i) {
        zelk_core::interrupt::poll_now();
        w = zelk_calc::integral::integrate_with_options(arena, util::collect_bounded(arena, w), var, true);
        if (first_order::contains_fun_named(w, "Integral") || holds_atanh_of_constant(w)) return std::nullopt;
        w = zelk_atom::normalize::normalize(arena, logs_of_magnitudes(arena, w, var));
    }
    const Atom x = arena.var(var);
    // terms c*x^i (c free of x, i < j) go into the new constants' terms:
    // C1 + C2 + x + C3*x is C2 + C3*x
    std::vector<Atom> sum;
    const Atom collected = util::collect_bounded(arena, w);
    for (Atom t : terms_of(collected)) {
        bool absorbed = false;
        for (unsigned i = 0; i < j && !absorbed; ++i)
            absorbed = !contains_x(i == 0 ? t : util::collect_bounded(arena, arena.mul({t, arena.pow(x, arena.num(-static_cast<std::int64_t>(i)))})), var);
        if (!absorbed) sum.push_back(t);
    }
    for (unsigned i = 0; i < j; ++i)
        sum.push_back(arena.mul({arena.var("C" + std::to_string(n - j + 1 + i)),
                                 i == 0 ? arena.num(1) : arena.pow(x, arena.num(static_cast<std::int64_t>(i)))}));
    return arena.add(sum);
}

unsigned missing_dependent_order(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    unsigned lowest = 0, highest = 0;
    bool bare = false;
    util::replace_dependent(arena, e, dep, [&](unsigned k) {
        if (k == 0) bare = true;
        else lowest = lowest == 0 ? k : std::min(lowest, k);
        highest = std::max(highest, k);
        return dep.func();
    });
    // above order 2 each log of the lower order's answer is written log|u|
    // before it is integrated again (logs_of_magnitudes), so that the next
    // integral stays real on both sides of its zero
    if (bare || highest < 2 || lowest == 0) return 0;
    return lowest;
}

std::optional<ODESolution> missing_dependent(const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    const unsigned j = missing_dependent_order(arena, in.equation, in.dep);
    if (j == 0) return std::nullopt;
    const unsigned n = util::ode_order_inner(in.equation, in.dep.func(), in.dep.var());
    const Atom func = in.dep.func();
    const Atom x = arena.var(in.dep.var());
    const Atom reduced = zelk_atom::normalize::normalize(
        arena, util::replace_dependent(arena, in.equation, in.dep, [&](unsigned k) {
            if (k == j) return func;
            std::vector<Atom> args{func};
            for (unsigned i = j; i < k; ++i) args.push_back(x);
            return arena.fun("Derivative", args);
        }));
    const ODESolution u = dsolve(arena, ODEInput{reduced, func, std::string(in.dep.var())}, kNoHint,
                                   in.calculus_rules);
    if (u.tag == ODESolution::Tag::Implicit && j == 1 && n == 2) return both_signs_of_slope(arena, u.atoms[0], in.dep);
    if (u.tag != ODESolution::Tag::Explicit || first_order::contains_fun_named(u.atoms[0], "Integral"))
        return std::nullopt;
    auto y = integrated_back(arena, u.atoms[0], j, n, in.dep.var());
    // 1/(C1 - x^2) closes in atanh, real on one side of C1 only; -C1 for C1
    // (any real constant again) gives -1/(C1 + x^2) and atan, whose value at
    // a negative C1 is the atanh form: y'' - 2*x*y'^2 = 0
    if (!y && j == 1 && n == 2)
        y = integrated_back(arena, zelk_atom::normalize::normalize(arena, classify::replace_atom(
                                       arena, u.atoms[0], arena.var("C1"), neg(arena, arena.var("C1")))),
                            j, n, in.dep.var());
    if (!y && j == 1 && n == 2)
        if (auto w = constant_as_odd_power(arena, u.atoms[0], in.dep.var()))
            y = integrated_back(arena, *w, j, n, in.dep.var());
    if (!y) return std::nullopt;
    return ODESolution::explicit_solution(
        zelk_rewrite::simplify::simplify(arena, *y, in.default_rules, 20));
}

}  // namespace zelk_calc::ode::second_order
