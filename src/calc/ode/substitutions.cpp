// First-order equations that a change of variables turns into a separable
// or a homogeneous one: y' = f(a*x + b*y + c), and y' as a quotient of two
// linear functions whose lines meet at a point other than the origin.
#include <cmath>
#include <optional>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/base/complex_eval.hpp"
#include "calc/integral/entry.hpp"
#include "calc/ode/classify.hpp"
#include "calc/ode/first_order.hpp"
#include "calc/ode/sample_points.hpp"
#include "calc/ode/solution_check.hpp"
#include "calc/series/series.hpp"
#include "calc/tower/convert.hpp"
#include "core/interrupt.hpp"
#include "domain/rational.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::ode::first_order {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_domain::rational::Rational;

namespace {

// y' = R(x, y) read from M + N*y' = 0, collected; nothing without both
// variables in R.
std::optional<Atom> slope(const MethodInput& in) {
    auto mn = plain_mn(in);
    if (!mn) return std::nullopt;
    AtomArena& arena = in.arena;
    const Atom r = util::collect_bounded(arena, arena.mul({arena.num(-1), mn->first, recip(arena, mn->second)}));
    const std::string_view x = in.dep.var(), y = in.dep.func().name().name();
    if (!contains_x(r, x) || !contains_x(r, y)) return std::nullopt;
    return r;
}

// a*x + b*y + c with rational a, b, c, read from `p`.
struct Linear {
    Rational a, b, c;
};

std::optional<Linear> linear_form(AtomArena& arena, Atom p, std::string_view x, std::string_view y) {
    auto in_x = util::polynomial_coefficients(arena, p, x, 1);
    if (!in_x) return std::nullopt;
    const Atom rest = in_x->empty() ? arena.num(0) : (*in_x)[0];
    const Atom slope_x = in_x->size() > 1 ? (*in_x)[1] : arena.num(0);
    auto in_y = util::polynomial_coefficients(arena, rest, y, 1);
    if (!in_y) return std::nullopt;
    auto a = terms::rational_of(slope_x);
    auto c = terms::rational_of(in_y->empty() ? arena.num(0) : (*in_y)[0]);
    auto b = terms::rational_of(in_y->size() > 1 ? (*in_y)[1] : arena.num(0));
    if (!a || !b || !c) return std::nullopt;
    return Linear{*a, *b, *c};
}

std::optional<Atom> linear_atom(AtomArena& arena, const Linear& l, Atom x, Atom y) {
    auto a = util::rational_atom(arena, l.a), b = util::rational_atom(arena, l.b);
    auto c = util::rational_atom(arena, l.c);
    if (!a || !b || !c) return std::nullopt;
    return zelk_atom::normalize::normalize(arena, arena.add({arena.mul({*a, x}), arena.mul({*b, y}), *c}));
}

// An implicit answer in the plain x and y with y(x) written back.
ODESolution implicit_in_func(const MethodInput& in, Atom f) {
    return ODESolution::implicit_solution(classify::replace_atom(in.arena, f, plain_y(in), in.dep.func()));
}

// The two lines of y' = (a1*x + b1*y + c1)/(a2*x + b2*y + c2).
struct Lines {
    Linear top, bottom;
};

std::optional<Lines> lines(const MethodInput& in) {
    auto r = slope(in);
    if (!r) return std::nullopt;
    AtomArena& arena = in.arena;
    const Atom vars[] = {arena.var(in.dep.var()), plain_y(in)};
    auto q = zelk_calc::tower::convert::atom_to_rational_extended(*r, vars, 2);
    if (!q) return std::nullopt;
    const auto reduced = zelk_poly::rational::RationalPolynomial::from_num_den(q->num, q->den);
    auto p = zelk_calc::tower::convert::poly_to_atom(arena, reduced.num, vars);
    auto d = zelk_calc::tower::convert::poly_to_atom(arena, reduced.den, vars);
    if (!p || !d) return std::nullopt;
    const std::string_view x = in.dep.var(), y = in.dep.func().name().name();
    auto top = linear_form(arena, zelk_atom::normalize::normalize(arena, *p), x, y);
    auto bottom = linear_form(arena, zelk_atom::normalize::normalize(arena, *d), x, y);
    if (!top || !bottom) return std::nullopt;
    if ((top->a * bottom->b - bottom->a * top->b).is_zero()) return std::nullopt;  // parallel: f(a*x + b*y)
    if (top->c.is_zero() && bottom->c.is_zero()) return std::nullopt;               // homogeneous already
    return Lines{*top, *bottom};
}

// The constant a with R_x = a*R_y, read at one point and confirmed at the
// sample points.
// a/b at a sample point as a rational of denominator at most 6, when it
// is one to rounding; the caller confirms it at every sample.
std::optional<Rational> numeric_ratio(Atom a, Atom b) {
    namespace ce = zelk_calc::complex_eval;
    const auto env = solution_check::sample_env(a, 1);
    Atom both[2] = {a, b};
    ce::Env joint = env;
    for (const auto& binding : solution_check::sample_env(b, 1)) joint.push_back(binding);
    std::optional<ce::Complex> v[2];
    for (int i = 0; i < 2; ++i) v[i] = ce::evaluate(both[i], joint, ce::principal_functions());
    if (!v[0] || !v[1] || std::abs(*v[1]) < 1e-12 || std::abs(*v[0]) < 1e-12) return std::nullopt;
    const ce::Complex q = *v[0] / *v[1];
    if (std::abs(q.imag()) > 1e-9 * (1 + std::abs(q.real()))) return std::nullopt;
    const auto f = util::small_fraction(q.real(), 1e-9);
    if (!f) return std::nullopt;
    return Rational(f->first) / Rational(f->second);
}

std::optional<Rational> gradient_ratio(const MethodInput& in, Atom r) {
    AtomArena& arena = in.arena;
    const std::string_view x = in.dep.var(), y = in.dep.func().name().name();
    const Atom rx = derivative(in, r, x), ry = derivative(in, r, y);
    auto at = [&](Atom a) {
        Atom b = zelk_calc::series::substitute(arena, a, x, arena.num(2));
        b = zelk_calc::series::substitute(arena, b, y, arena.num(3));
        return terms::rational_of(util::collect_bounded(arena, b));
    };
    auto vx = at(rx), vy = at(ry);
    std::optional<Rational> ratio;
    if (vx && vy && !vy->is_zero() && !vx->is_zero()) ratio = *vx / *vy;
    else if (!vx || !vy) ratio = numeric_ratio(rx, ry);  // exp(y - x) has no rational values
    if (!ratio) return std::nullopt;
    auto ratio_atom = util::rational_atom(arena, *ratio);
    if (!ratio_atom || !solution_check::vanishes_at_samples(arena.add({rx, neg(arena, arena.mul({*ratio_atom, ry}))})))
        return std::nullopt;
    return *ratio;
}

}  // namespace

bool shifted_homogeneous_form(const MethodInput& in) { return lines(in).has_value(); }

std::optional<ODESolution> shifted_homogeneous(const MethodInput& in) {
    auto l = lines(in);
    if (!l) return std::nullopt;
    AtomArena& arena = in.arena;
    // the meeting point (h, k): a1*h + b1*k = -c1, a2*h + b2*k = -c2
    const Linear &t = l->top, &u = l->bottom;
    const Rational det = t.a * u.b - u.a * t.b;
    const Rational h = (-t.c * u.b + u.c * t.b) / det;
    const Rational k = (-u.c * t.a + t.c * u.a) / det;
    const Atom x = arena.var(in.dep.var()), func = in.dep.func();
    auto top = linear_atom(arena, Linear{t.a, t.b, Rational(0)}, x, func);
    auto bottom = linear_atom(arena, Linear{u.a, u.b, Rational(0)}, x, func);
    auto h_atom = util::rational_atom(arena, h), k_atom = util::rational_atom(arena, k);
    if (!top || !bottom || !h_atom || !k_atom) return std::nullopt;
    // Y' = (a1*X + b1*Y)/(a2*X + b2*Y) with X = x - h, Y = y - k
    const Atom centred = zelk_atom::normalize::normalize(
        arena, arena.add({arena.mul({*bottom, arena.fun("Derivative", {func, x})}), neg(arena, *top)}));
    const MethodInput shifted{arena, centred, in.dep, in.default_rules, in.calculus_rules};
    auto s = homogeneous(shifted);
    if (!s || s->tag != ODESolution::Tag::Implicit) return std::nullopt;
    const Atom y = plain_y(in);
    Atom f = classify::replace_atom(arena, s->atoms[0], func, y);
    f = zelk_calc::series::substitute(arena, f, y.name(), arena.add({y, neg(arena, *k_atom)}));
    f = zelk_calc::series::substitute(arena, f, x.name(), arena.add({x, neg(arena, *h_atom)}));
    return implicit_in_func(in, zelk_atom::normalize::normalize(arena, f));
}

std::optional<ODESolution> linear_argument(const MethodInput& in) {
    auto r = slope(in);
    if (!r) return std::nullopt;
    AtomArena& arena = in.arena;
    const std::string_view xn = in.dep.var(), yn = in.dep.func().name().name();
    const Atom x = arena.var(xn), y = plain_y(in);
    // the sums in both variables that R holds, each a candidate a*x + b*y + c
    std::vector<Atom> sums;
    zelk_atom::traverse::any_node(*r, [&](Atom t) {
        if (t.is_add() && contains_x(t, xn) && contains_x(t, yn) && sums.size() < 8) sums.push_back(t);
        return false;
    });
    std::vector<Linear> forms;
    for (Atom sum : sums)
        if (auto l = linear_form(arena, sum, xn, yn)) forms.push_back(*l);
    // multiplied out, (x + y)^2 hides its sum: R_x = a*R_y for a constant a
    // makes R a function of a*x + y
    if (auto ratio = gradient_ratio(in, *r)) forms.push_back(Linear{*ratio, Rational(1), Rational(0)});
    const zelk_atom::Symbol u_name = zelk_atom::Symbol::intern("\x01" "u");
    const Atom u = arena.var(u_name);
    for (const Linear& form_read : forms) {
        zelk_core::interrupt::poll_now();
        const std::optional<Linear> l = form_read;
        if (!l || l->a.is_zero() || l->b.is_zero()) continue;
        // y = (u - a*x - c)/b, and R must then be free of x
        auto a = util::rational_atom(arena, l->a), c = util::rational_atom(arena, l->c);
        auto b_inv = util::rational_atom(arena, Rational(1) / l->b);
        if (!a || !c || !b_inv) continue;
        const Atom y_of_u = arena.mul({*b_inv, arena.add({u, neg(arena, arena.mul({*a, x})), neg(arena, *c)})});
        const Atom in_u = util::collect_bounded(arena, zelk_calc::series::substitute(arena, *r, y.name(), y_of_u));
        std::optional<Atom> f;
        for (std::int64_t x0 : {0, 1}) {
            const Atom at =
                util::collect_bounded(arena, zelk_calc::series::substitute(arena, in_u, x.name(), arena.num(x0)));
            if (solution_check::vanishes_at_samples(arena.add({in_u, neg(arena, at)}))) {
                f = at;
                break;
            }
        }
        if (!f) continue;
        // u' = a + b*f(u): the integral of 1/(a + b*f(u)) is x + C
        auto b = util::rational_atom(arena, l->b);
        if (!b) continue;
        const Atom rate = util::collect_bounded(arena, arena.add({*a, arena.mul({*b, *f})}));
        if (solution_check::vanishes_at_samples(rate)) continue;
        const Atom g = zelk_calc::integral::integrate_with_options(arena, recip(arena, rate), u_name.name(), true);
        if (contains_fun_named(g, "Integral")) continue;
        auto form = linear_atom(arena, *l, x, y);
        if (!form) continue;
        const Atom answer = arena.add({zelk_calc::series::substitute(arena, g, u_name, *form), neg(arena, x)});
        return implicit_in_func(in, zelk_atom::normalize::normalize(arena, answer));
    }
    return std::nullopt;
}

namespace {

// g(x, u) with x*u' = g for y = u*x^m: x^(1-m)*R(x, u*x^m) - m*u, collected.
std::optional<Atom> scaled_rate_in_x(const MethodInput& in, Atom r, const Rational& m) {
    AtomArena& arena = in.arena;
    const std::string_view xn = in.dep.var();
    const Atom x = arena.var(xn);
    auto m_atom = util::rational_atom(arena, m), one_minus_m = util::rational_atom(arena, Rational(1) - m);
    if (!m_atom || !one_minus_m) return std::nullopt;
    const zelk_atom::Symbol u_name = zelk_atom::Symbol::intern("\x01" "u");
    const Atom u = arena.var(u_name);
    const Atom y_of_u = arena.mul({u, arena.pow(x, *m_atom)});
    const Atom at = zelk_calc::series::substitute(arena, r, in.dep.func().name(), y_of_u);
    return util::collect_bounded(
        arena, arena.add({arena.mul({arena.pow(x, *one_minus_m), at}), neg(arena, arena.mul({*m_atom, u}))}));
}

// g(u) with x*u' = g(u) for y = u*x^m, or nothing when y' = R(x, y) has no
// such form for this m: g = x^(1-m)*R(x, u*x^m) - m*u must be free of x.
std::optional<Atom> scaled_rate(const MethodInput& in, Atom r, const Rational& m) {
    AtomArena& arena = in.arena;
    const std::string_view xn = in.dep.var();
    const Atom x = arena.var(xn);
    const auto gx = scaled_rate_in_x(in, r, m);
    if (!gx) return std::nullopt;
    const Atom g = *gx;
    if (!contains_x(g, xn)) return g;
    const Atom g1 = util::collect_bounded(arena, zelk_calc::series::substitute(arena, g, x.name(), arena.num(1)));
    if (contains_x(g1, xn) || !solution_check::vanishes_at_samples(arena.add({g, neg(arena, g1)}))) return std::nullopt;
    return g1;
}

// The exponents m tried for y = u*x^m (m = 1 is the homogeneous method's).
constexpr std::pair<std::int64_t, std::int64_t> kScales[] = {{-1, 1}, {2, 1}, {-2, 1}, {1, 2}, {-1, 2}, {3, 1}};

}  // namespace

bool scaled_homogeneous_form(const MethodInput& in) {
    auto r = slope(in);
    if (!r) return false;
    for (auto [n, d] : kScales)
        if (scaled_rate(in, *r, Rational(n, d))) return true;
    return false;
}

std::optional<ODESolution> scaled_homogeneous(const MethodInput& in) {
    auto r = slope(in);
    if (!r) return std::nullopt;
    AtomArena& arena = in.arena;
    const Atom x = arena.var(in.dep.var()), y = plain_y(in);
    const zelk_atom::Symbol u_name = zelk_atom::Symbol::intern("\x01" "u");
    for (auto [n, d] : kScales) {
        zelk_core::interrupt::poll_now();
        const Rational m(n, d);
        auto g = scaled_rate(in, *r, m);
        if (!g || solution_check::vanishes_at_samples(*g)) continue;
        // x*u' = g(u): the integral of 1/g(u) is log(x) + C
        const Atom h = zelk_calc::integral::integrate_with_options(arena, recip(arena, *g), u_name.name(), true);
        if (contains_fun_named(h, "Integral")) continue;
        auto minus_m = util::rational_atom(arena, -m);
        if (!minus_m) continue;
        const Atom ratio = arena.mul({y, arena.pow(x, *minus_m)});
        const Atom answer =
            arena.add({zelk_calc::series::substitute(arena, h, u_name, ratio), neg(arena, arena.fun("log", {x}))});
        return implicit_in_func(in, zelk_atom::normalize::normalize(arena, answer));
    }
    return std::nullopt;
}

std::optional<ODESolution> scaled_separable(const MethodInput& in) {
    auto r = slope(in);
    if (!r) return std::nullopt;
    AtomArena& arena = in.arena;
    const std::string_view xn = in.dep.var();
    const Atom x = arena.var(xn), y = plain_y(in);
    const zelk_atom::Symbol u_name = zelk_atom::Symbol::intern("\x01" "u");
    auto at = [&](Atom a, zelk_atom::Symbol v, Atom value) {
        return util::collect_bounded(arena, zelk_calc::series::substitute(arena, a, v, value));
    };
    std::vector<Rational> scales{Rational(1)};
    for (auto [n, d] : kScales) scales.push_back(Rational(n, d));
    for (const Rational& m : scales) {
        zelk_core::interrupt::poll_now();
        const auto g = scaled_rate_in_x(in, *r, m);
        // free of x: the scaled homogeneous method's
        if (!g || !contains_x(*g, xn)) continue;
        const Atom q = at(*g, x.name(), arena.num(1));
        if (contains_x(q, xn) || solution_check::vanishes_at_samples(q)) continue;
        for (std::int64_t u0 : {0, 1}) {
            // p(x) = g(x, u0)/q(u0), which keeps sqrt(x^2) as it is
            const Atom q0 = at(q, u_name, arena.num(u0));
            if (solution_check::vanishes_at_samples(q0)) continue;
            const Atom p = util::collect_bounded(arena, arena.mul({at(*g, u_name, arena.num(u0)), recip(arena, q0)}));
            if (contains_x(p, u_name.name()) ||
                !solution_check::vanishes_at_samples(arena.add({*g, neg(arena, arena.mul({p, q}))})))
                continue;
            // integral of 1/q(u) = integral of p(x)/x + C
            const Atom h = zelk_calc::integral::integrate_with_options(arena, recip(arena, q), u_name.name(), true);
            if (contains_fun_named(h, "Integral")) break;
            const Atom px = zelk_calc::integral::integrate_with_options(
                arena, util::collect_bounded(arena, arena.mul({p, recip(arena, x)})), xn, true);
            if (contains_fun_named(px, "Integral")) break;
            auto minus_m = util::rational_atom(arena, -m);
            if (!minus_m) break;
            const Atom ratio = arena.mul({y, arena.pow(x, *minus_m)});
            const Atom answer = arena.add({zelk_calc::series::substitute(arena, h, u_name, ratio), neg(arena, px)});
            return implicit_in_func(in, zelk_atom::normalize::normalize(arena, answer));
        }
    }
    return std::nullopt;
}

std::optional<ODESolution> clairaut(const MethodInput& in) {
    AtomArena& arena = in.arena;
    const Atom func = in.dep.func();
    if (!func.is_fun()) return std::nullopt;
    const std::string_view x = in.dep.var();
    const zelk_atom::Symbol p_name = zelk_atom::Symbol::intern("\x01" "p");
    const zelk_atom::Symbol y_name = zelk_atom::Symbol::intern("\x01" "y");
    const Atom slope = arena.fun("Derivative", {func, arena.var(x)});
    Atom e = classify::replace_atom(arena, in.equation, slope, arena.var(p_name));
    e = util::collect_bounded(arena, classify::replace_atom(arena, e, func, arena.var(y_name)));
    if (contains_fun_named(e, "Derivative")) return std::nullopt;
    // E = A*y + B with A free of x, A and B not both free of p (else
    // another method's equation)
    const auto cs = util::polynomial_coefficients(arena, e, y_name.name(), 1);
    if (!cs || cs->size() != 2 || contains_x((*cs)[1], x) || !contains_x((*cs)[0], p_name.name())) return std::nullopt;
    // y = -B/A must be p*x + f(p)
    const Atom y = util::collect_bounded(arena, arena.mul({arena.num(-1), (*cs)[0], recip(arena, (*cs)[1])}));
    const Atom f = util::collect_bounded(arena, arena.add({y, arena.mul({arena.num(-1), arena.var(p_name), arena.var(x)})}));
    if (contains_x(f, x)) return std::nullopt;
    // a slope f allows for only one sign, y = x*p + 1 - log(p), is exp(C1)
    for (const Atom c1 : {arena.var("C1"), arena.fun("exp", {arena.var("C1")})}) {
        const Atom line = zelk_rewrite::simplify::simplify(
            arena, arena.add({arena.mul({c1, arena.var(x)}), zelk_calc::series::substitute(arena, f, p_name, c1)}),
            in.default_rules, 20);
        if (solution_check::real_with_negative_constants(line, x))
            return ODESolution::explicit_solution(zelk_atom::normalize::normalize(arena, line));
    }
    return std::nullopt;
}

}  // namespace zelk_calc::ode::first_order
