// Second-order equations in which x does not occur, linear or not: y' = p(y)
// makes y'' = p*dp/dy, a first-order equation in p over y (y*y'' - y'^2 = 0
// is y*p*p' - p^2 = 0, p = C1*y), and y' = p(y) is then solved in x.
#include <algorithm>
#include <string>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/ode/classify.hpp"
#include "calc/ode/second_order.hpp"
#include "calc/ode/solution_check.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rational.hpp"
#include "calc/terms/tidy.hpp"
#include "core/interrupt.hpp"

namespace zelk_calc::ode::second_order {

using zelk_atom::Atom;
using zelk_atom::AtomArena;

namespace {

// Names no equation text can spell: the reduced equation's unknown p(v) and
// the first constant while the second equation is solved.
constexpr const char* kP = "\x01p";
constexpr const char* kV = "\x01v";
constexpr const char* kFirst = "\x01" "C1";

// `a` with the variable named `from` replaced by `to`.
Atom renamed(AtomArena& arena, Atom a, std::string_view from, Atom to) {
    return zelk_atom::normalize::normalize(arena, classify::replace_atom(arena, a, arena.var(from), to));
}

bool holds_constants(Atom a) {
    return zelk_atom::traverse::any_node(a, [](Atom t) {
        return t.is_var() && (t.name().name() == "C1" || t.name().name() == "C2");
    });
}

// y' = a + b*y + c*y^2 with C1 in a alone: w = y + b/(2*c) has
// w' = c*w^2 + d, d = a - b^2/(4*c), and w = -u'/(c*u) with u'' + k*u = 0,
// k = c*d. With u = cos(s*x) + C2*sin(s*x)/s, s = sqrt(k), the one formula
// w = (s*sin(s*x) - C2*cos(s*x))/(c*(cos(s*x) + C2*sin(s*x)/s)) is real for
// every real k and C2 (at s = i*t its sines and cosines are sinh and cosh)
// and holds every solution: tan for k > 0; tanh, coth and the constants
// for k < 0; -1/(c*(x + 1/C2)) as k tends to 0. The separable answer is
// tan for one sign of k and atanh, real on part of its domain, for the
// other: y'' + 2*y*y' = 0.
std::optional<Atom> quadratic_rate(AtomArena& arena, Atom rate, std::string_view x) {
    const auto cs = util::polynomial_coefficients(arena, rate, kV, 2);
    if (!cs || cs->size() != 3) return std::nullopt;
    const Atom a = (*cs)[0], b = (*cs)[1], c = (*cs)[2];
    if (!contains_x(a, "C1") || contains_x(b, "C1") || contains_x(c, "C1") || contains_x(a, x) || contains_x(b, x) ||
        contains_x(c, x))
        return std::nullopt;
    const Atom half = arena.pow(arena.num(2), arena.num(-1));
    const Atom shift = arena.mul({b, half, recip(arena, c)});
    const Atom d = arena.add({a, arena.mul({arena.num(-1), b, shift, half})});
    // c*d = k*C1 + e with a number k != 0 takes every real value: C1 itself
    const auto in_c1 = util::polynomial_coefficients(arena, a, "C1", 1);
    const bool whole = in_c1 && in_c1->size() == 2 && !contains_x((*in_c1)[0], "C1") &&
                       zelk_calc::terms::exponent_rat((*in_c1)[1]).has_value();
    const Atom s = arena.pow(whole ? arena.var("C1") : arena.mul({c, d}), half);
    const Atom sx = arena.mul({s, arena.var(x)});
    const Atom c2 = arena.var("C2");
    const Atom top = arena.add({arena.mul({s, arena.fun("sin", {sx})}), arena.mul({arena.num(-1), c2, arena.fun("cos", {sx})})});
    const Atom bottom = arena.mul(
        {c, arena.add({arena.fun("cos", {sx}), arena.mul({c2, arena.fun("sin", {sx}), recip(arena, s)})})});
    return zelk_calc::terms::tidy(arena, arena.add({arena.mul({arena.num(-1), shift}), arena.mul({top, recip(arena, bottom)})}));
}

// The reduced equation divided by p where p is a factor of every term:
// y*y'' - y'^2 - y*y' = 0 gives v*p*p' - p^2 - v*p = p*(v*p' - p - v), whose
// second factor is linear (p = 0 is the constant solutions).
Atom without_factor_p(AtomArena& arena, Atom reduced, Atom p) {
    if (!reduced.is_add()) return reduced;
    for (Atom t : reduced.children()) {
        const auto term = zelk_calc::terms::decompose_term(t);
        if (!term || std::none_of(term->factors.begin(), term->factors.end(), [&](const auto& f) {
                return f.base.same(p) && f.exp.den() == 1 && f.exp.num() >= 1;
            }))
            return reduced;
    }
    return util::collect_bounded(arena, arena.mul({reduced, arena.pow(p, arena.num(-1))}));
}

}  // namespace

bool missing_independent(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    if (util::ode_order_inner(e, dep.func(), dep.var()) != 2 || holds_constants(e)) return false;
    const Atom v = arena.var(kV);
    const Atom rest = util::replace_dependent(arena, e, dep, [&](unsigned) { return v; });
    return !contains_x(rest, dep.var());
}

std::optional<ODESolution> missing_independent(const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    if (!missing_independent(arena, in.equation, in.dep)) return std::nullopt;
    const Atom v = arena.var(kV);
    const Atom p = arena.fun(kP, {v});
    const Atom reduced = zelk_atom::normalize::normalize(
        arena, util::replace_dependent(arena, in.equation, in.dep, [&](unsigned k) {
            if (k == 0) return v;
            if (k == 1) return p;
            return arena.mul({p, arena.fun("Derivative", {p, v})});
        }));
    const ODESolution slope = dsolve(arena, ODEInput{without_factor_p(arena, reduced, p), p, kV}, kNoHint,
                                     in.calculus_rules);
    // an implicit p (y'' = f(y) gives p^2/2 - int(f) = C) would need both
    // roots p = +-sqrt(...): one of them answers half the solution curves
    if (slope.tag != ODESolution::Tag::Explicit || first_order::contains_fun_named(slope.atoms[0], "Integral"))
        return std::nullopt;
    const Atom slope_atom = slope.atoms[0];
    if (auto w = quadratic_rate(arena, slope_atom, in.dep.var());
        w && solution_check::real_with_negative_constants(*w, in.dep.var()))
        return ODESolution::explicit_solution(*w);
    zelk_core::interrupt::poll_now();
    // y' = p(y), its constant renamed so that the second one can be C1
    const Atom rate = renamed(arena, renamed(arena, slope_atom, "C1", arena.var(kFirst)), kV, in.dep.func());
    const Atom first = zelk_atom::normalize::normalize(
        arena, arena.add({arena.fun("Derivative", {in.dep.func(), arena.var(in.dep.var())}),
                          arena.mul({arena.num(-1), rate})}));
    const ODESolution y = dsolve(arena, ODEInput{first, in.dep.func(), std::string(in.dep.var())}, kNoHint,
                                 in.calculus_rules);
    if ((y.tag != ODESolution::Tag::Explicit && y.tag != ODESolution::Tag::Implicit) ||
        first_order::contains_fun_named(y.atoms[0], "Integral"))
        return std::nullopt;
    if (y.tag == ODESolution::Tag::Implicit) {
        if (holds_atanh_of_constant(renamed(arena, y.atoms[0], kFirst, arena.var("C1")))) return std::nullopt;
        // x = F(y) + C2 from y' = p(y): a tan(y/2) of F jumps where p is finite
        const Atom plain = arena.var(in.dep.func().name());
        if (solution_check::jumps_where_crossed(classify::replace_atom(arena, y.atoms[0], in.dep.func(), plain),
                                                classify::replace_atom(arena, rate, in.dep.func(), plain),
                                                plain.name().name(), in.dep.var()))
            return std::nullopt;
        // y' = 1/(C1 - y) gives C1*y - y^2/2 - x = C2, both signs of the
        // root y = C1 +- sqrt(C1^2 - 2*(x + C2)) where one would hold one
        ODESolution s = ODESolution::implicit_solution(renamed(arena, y.atoms[0], kFirst, arena.var("C1")));
        s.constant = "C2";
        return s;
    }
    const Atom answer = renamed(arena, renamed(arena, y.atoms[0], "C1", arena.var("C2")), kFirst, arena.var("C1"));
    // y' = y^2 + C1 answered through sqrt(C1) covers C1 > 0 alone (the
    // quadratic rates are answered above)
    if (!solution_check::real_with_negative_constants(answer, in.dep.var())) return std::nullopt;
    return ODESolution::explicit_solution(answer);
}

}  // namespace zelk_calc::ode::second_order
