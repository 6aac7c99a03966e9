// Riccati equations a1*y' + a0*y + b*y^2 + f = 0 with a particular solution
// c*x^k or s*x + c (c rational or a quadratic surd), or c times exp(+-x),
// tan(x) or cot(x): y = y1 + 1/v turns them into a linear equation in v.
#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "calc/base/complex_eval.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/ode/classify.hpp"
#include "calc/ode/first_order.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/parts.hpp"
#include "calc/terms/rational.hpp"
#include "calc/terms/tidy.hpp"
#include "calc/tower/convert.hpp"
#include "calc/ode/sample_points.hpp"
#include "calc/ode/solution_check.hpp"
#include "calc/series/series.hpp"
#include "core/interrupt.hpp"
#include "domain/rational.hpp"
#include "domain/rational_sqrt.hpp"

namespace zelk_calc::ode::first_order {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_domain::rational::Rational;

namespace {

// The real roots c of A + B*c + D*c^2 = 0 as atoms: rational, or
// (-B +- sqrt(disc))/(2*D) with a surd (a zero polynomial gives none).
std::vector<Atom> real_roots(AtomArena& arena, const std::vector<Rational>& coeffs) {
    std::vector<Atom> out;
    const Rational zero;
    const Rational a = coeffs.size() > 0 ? coeffs[0] : zero;
    const Rational b = coeffs.size() > 1 ? coeffs[1] : zero;
    const Rational d = coeffs.size() > 2 ? coeffs[2] : zero;
    auto push = [&](const Rational& q) {
        if (auto c = util::rational_atom(arena, q)) out.push_back(*c);
    };
    if (d.is_zero()) {
        if (!b.is_zero()) push(-a / b);
        return out;
    }
    const Rational disc = b * b - Rational(4) * a * d;
    if (disc.sign() < 0) return out;
    const Rational mid = -b / (Rational(2) * d);
    if (auto root = zelk_domain::rational::exact_sqrt(disc)) {
        push(mid + *root / (Rational(2) * d));
        if (!root->is_zero()) push(mid - *root / (Rational(2) * d));
        return out;
    }
    // sqrt(p/q) = s*sqrt(t)/q with p*q = s^2*t
    auto radicand = (disc.numer() * disc.denom()).to_i64();
    if (!radicand) return out;
    std::int64_t outside = 1;
    for (std::int64_t f = 2; f <= 3037 && f * f <= *radicand; ++f)
        while (*radicand % (f * f) == 0) {
            *radicand /= f * f;
            outside *= f;
        }
    const Rational scale = Rational(outside) / (Rational(2) * d * Rational(disc.denom()));
    auto mid_atom = util::rational_atom(arena, mid), scale_atom = util::rational_atom(arena, scale);
    if (!mid_atom || !scale_atom) return out;
    const Atom surd = arena.pow(arena.num(*radicand), *util::rat_to_atom(arena, 1, 2));
    for (std::int64_t sign : {1, -1})
        out.push_back(zelk_atom::normalize::normalize(
            arena, arena.add({*mid_atom, arena.mul({arena.num(sign), *scale_atom, surd})})));
    return out;
}

// y = c*shape + offset solving the equation for some real c, or nothing.
// The residual is a polynomial of degree 2 in c; its real roots at one
// point x0 are the only candidates, each then checked as a solution.
std::optional<Atom> particular(const MethodInput& in, Atom shape, Atom offset) {
    AtomArena& arena = in.arena;
    const std::string_view x = in.dep.var();
    const zelk_atom::Symbol c_name = zelk_atom::Symbol::intern("\x01" "c");
    const Atom trial = arena.add({arena.mul({arena.var(c_name), shape}), offset});
    const Atom residual =
        util::collect_bounded(arena, util::substitute_inner(arena, in.equation, in.dep.func(), trial, x));
    auto coeffs = util::polynomial_coefficients(arena, residual, c_name.name(), 2);
    if (!coeffs || coeffs->empty()) return std::nullopt;
    for (std::int64_t x0 : {3, 7, -5}) {
        std::vector<Rational> at;
        for (Atom a : *coeffs) {
            const Atom at_x0 = zelk_calc::series::substitute(arena, a, x, arena.num(x0));
            auto v = terms::rational_of(util::collect_terms(arena, at_x0));
            if (!v) break;
            at.push_back(*v);
        }
        if (at.size() != coeffs->size()) continue;  // x0 a pole, or coefficients that are not rational there
        if (std::all_of(at.begin(), at.end(), [](const Rational& q) { return q.is_zero(); })) continue;
        for (Atom c : real_roots(arena, at)) {
            const Atom y1 = util::collect_terms(arena, arena.add({arena.mul({c, shape}), offset}));
            if (solution_check::check_explicit(arena, in.equation, in.dep, y1)) return y1;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// y = c*shape solving the equation for a small rational c, the shape
// transcendental (exp(x), tan(x)): the residual's coefficients in c have no
// rational value at a point, so c comes from their complex values there
// and is confirmed by the symbolic check.
std::optional<Atom> particular_numeric(const MethodInput& in, Atom shape) {
    AtomArena& arena = in.arena;
    const std::string_view x = in.dep.var();
    const zelk_atom::Symbol c_name = zelk_atom::Symbol::intern("\x01" "c");
    const Atom residual = util::collect_bounded(
        arena, util::substitute_inner(arena, in.equation, in.dep.func(), arena.mul({arena.var(c_name), shape}), x));
    auto coeffs = util::polynomial_coefficients(arena, residual, c_name.name(), 2);
    if (!coeffs || coeffs->empty()) return std::nullopt;
    const auto env = solution_check::sample_env(arena.add(*coeffs), 1);
    std::vector<std::complex<double>> q;
    for (Atom a : *coeffs) {
        auto v = zelk_calc::complex_eval::evaluate(a, env, zelk_calc::complex_eval::principal_functions());
        if (!v || !std::isfinite(v->real()) || !std::isfinite(v->imag())) return std::nullopt;
        q.push_back(*v);
    }
    q.resize(3);
    std::vector<std::complex<double>> roots;
    if (std::abs(q[2]) > 1e-12) {
        const auto root = std::sqrt(q[1] * q[1] - 4.0 * q[0] * q[2]);
        roots = {(-q[1] + root) / (2.0 * q[2]), (-q[1] - root) / (2.0 * q[2])};
    } else if (std::abs(q[1]) > 1e-12) {
        roots = {-q[0] / q[1]};
    }
    for (auto c : roots) {
        // a double root comes out only to about half the digits
        if (std::abs(c.imag()) > 1e-6) continue;
        const auto f = util::small_fraction(c.real(), 1e-6);
        if (!f || f->first == 0) continue;
        const auto ca = util::rat_to_atom(arena, f->first, f->second);
        if (!ca) continue;
        const Atom y1 = util::collect_terms(arena, arena.mul({*ca, shape}));
        if (solution_check::check_explicit(arena, in.equation, in.dep, y1)) return y1;
    }
    return std::nullopt;
}

// The reading's coefficients a1, a0, b, f at a few points where all four
// are rational: the residual of a trial y = c*x^k + s*x there is a
// quadratic in c with no symbolic work.
struct PointValues {
    std::int64_t x0;
    Rational a1, a0, b, f;
};

std::vector<PointValues> point_values(AtomArena& arena, const LinearReading& r, std::string_view x) {
    std::vector<PointValues> out;
    for (std::int64_t x0 : {3, 7}) {
        std::vector<Rational> at;
        for (Atom a : {r.a1, r.a0, r.b, r.f}) {
            const Atom v = zelk_calc::series::substitute(arena, a, x, arena.num(x0));
            auto q = terms::rational_of(util::collect_terms(arena, v));
            if (!q) break;
            at.push_back(*q);
        }
        if (at.size() == 4) out.push_back({x0, at[0], at[1], at[2], at[3]});
    }
    return out;
}

// Coefficients {c^0, c^1, c^2} of the residual of y = c*x^k + s*x at p.
std::vector<Rational> trial_residual(const PointValues& p, std::int64_t k, std::int64_t s) {
    Rational u(1);
    for (std::int64_t i = 0; i < (k < 0 ? -k : k); ++i) u *= Rational(p.x0);
    if (k < 0) u = Rational(1) / u;
    const Rational du = Rational(k) * u / Rational(p.x0);
    const Rational o = Rational(s) * Rational(p.x0), d_o(s);
    return {p.a1 * d_o + p.a0 * o + p.b * o * o + p.f, p.a1 * du + p.a0 * u + Rational(2) * p.b * u * o, p.b * u * u};
}

Rational value_at(const std::vector<Rational>& q, const Rational& c) { return q[0] + c * (q[1] + c * q[2]); }

bool all_zero(const std::vector<Rational>& q) {
    return std::all_of(q.begin(), q.end(), [](const Rational& v) { return v.is_zero(); });
}

// False when no real c can make y = c*x^k + s*x a solution: a solution's
// c is a real root of the residual at every point, so the roots at the
// first point must survive at the second. Only cheap rational work; the
// symbolic check in `particular` decides every shape that passes.
bool may_fit(const std::vector<PointValues>& points, std::int64_t k, std::int64_t s) {
    std::vector<std::vector<Rational>> res;
    for (const PointValues& p : points) {
        auto q = trial_residual(p, k, s);
        if (!all_zero(q)) res.push_back(std::move(q));
    }
    if (res.empty()) return true;
    const auto& q = res[0];
    if (q[2].is_zero()) {
        if (q[1].is_zero()) return false;  // a nonzero constant
        const Rational c = -q[0] / q[1];
        return res.size() < 2 || value_at(res[1], c).is_zero();
    }
    const Rational disc = q[1] * q[1] - Rational(4) * q[0] * q[2];
    if (disc.sign() < 0) return false;
    if (res.size() < 2) return true;
    const auto& q2 = res[1];
    if (auto root = zelk_domain::rational::exact_sqrt(disc)) {
        const Rational mid = -q[1] / (Rational(2) * q[2]), half = *root / (Rational(2) * q[2]);
        return value_at(q2, mid + half).is_zero() || value_at(q2, mid - half).is_zero();
    }
    // irreducible over the rationals: a common root makes q2 a multiple of q
    return q2[0] * q[2] == q2[2] * q[0] && q2[1] * q[2] == q2[2] * q[1];
}

// sqrt(q) for q = c*x^(2m)*exp(u)*... with c a rational square: each factor
// to half its power, exp(u) as exp(u/2); nothing for another shape.
std::optional<Atom> square_root(AtomArena& arena, Atom q) {
    const auto t = zelk_calc::terms::decompose_term(q);
    if (!t || t->coeff.num() <= 0) return std::nullopt;
    const auto n = zelk_calc::terms::narrow_i64(t->coeff.num()), d = zelk_calc::terms::narrow_i64(t->coeff.den());
    if (!n || !d) return std::nullopt;
    const auto root = zelk_domain::rational::exact_sqrt(Rational(*n) / Rational(*d));
    if (!root) return std::nullopt;
    const auto c = util::rational_atom(arena, *root);
    if (!c) return std::nullopt;
    std::vector<Atom> factors{*c};
    for (const auto& f : t->factors) {
        const auto e = util::rat_to_atom(arena, f.exp.num(), 2 * f.exp.den());
        if (!e) return std::nullopt;
        if (f.base.is_fun() && f.base.name().name() == "exp" && f.base.args().size() == 1)
            factors.push_back(arena.fun("exp", {util::collect_bounded(arena, arena.mul({*e, f.base.args()[0]}))}));
        else if (f.exp.den() == 1 && f.exp.num() % 2 == 0)
            factors.push_back(arena.pow(f.base, *e));
        else
            return std::nullopt;
    }
    return zelk_atom::normalize::normalize(arena, arena.mul(factors));
}

// y' = R*y^2 + P*y + Q with y = phi*u, phi = sqrt(Q/R): u' = h*(u^2 + k*u + 1)
// with h = R*phi, separable when k = (P - phi'/phi)/h is a constant
// (y' = exp(-x)*y^2 + y + exp(x) is u' = u^2 + 1, y = exp(x)*tan(x + C1)).
std::optional<ODESolution> scaled_to_separable(const MethodInput& in, Atom p, Atom rr, Atom q) {
    AtomArena& arena = in.arena;
    const std::string_view v = in.dep.var();
    const auto phi = square_root(arena, util::collect_bounded(arena, arena.mul({q, recip(arena, rr)})));
    if (!phi || !contains_x(*phi, v)) return std::nullopt;
    const Atom h = util::collect_bounded(arena, arena.mul({rr, *phi}));
    const Atom dphi = zelk_calc::derivative::diff(arena, *phi, v);
    const Atom k = util::collect_bounded(
        arena, arena.mul({arena.add({p, arena.mul({arena.num(-1), dphi, recip(arena, *phi)})}), recip(arena, h)}));
    if (contains_x(k, v)) return std::nullopt;
    const Atom func = in.dep.func(), x = arena.var(v);
    const Atom in_u = zelk_atom::normalize::normalize(
        arena, arena.add({arena.fun("Derivative", {func, x}),
                          arena.mul({arena.num(-1), h,
                                     arena.add({arena.pow(func, arena.num(2)), arena.mul({k, func}), arena.num(1)})})}));
    ODESolution u = dsolve(arena, ODEInput{in_u, func, std::string(v)}, kNoHint, in.calculus_rules);
    if (u.tag == ODESolution::Tag::Explicit)
        return ODESolution::explicit_solution(zelk_atom::normalize::normalize(arena, arena.mul({*phi, u.atoms[0]})));
    if (u.tag != ODESolution::Tag::Implicit) return std::nullopt;
    const Atom back = arena.mul({func, recip(arena, *phi)});
    return ODESolution::implicit_solution(zelk_atom::normalize::normalize(arena, classify::replace_atom(arena, u.atoms[0], func, back)));
}

// The linear factors x - a, a rational and not 0, of the denominators in
// `e` and of the leading coefficient `a1`: where y has a pole, the
// equation's coefficients have one (y' = 1/(x + 1)^2 - y^2 has
// y = c/(x + 1), c^2 - c - 1 = 0).
std::vector<Atom> shifted_poles(AtomArena& arena, Atom e, Atom a1, std::string_view x) {
    std::vector<Atom> out;
    auto linear = [&](Atom base) {
        if (!base.is_add() || !contains_x(base, x)) return;
        const auto cs = util::polynomial_coefficients(arena, base, x, 1);
        if (!cs || cs->size() != 2) return;
        const auto c0 = terms::rational_of((*cs)[0]), c1 = terms::rational_of((*cs)[1]);
        if (!c0 || !c1 || c1->is_zero() || c0->is_zero()) return;
        const auto a = util::rational_atom(arena, *c0 / *c1);
        if (!a) return;
        const Atom factor = util::collect_terms(arena, arena.add({arena.var(x), *a}));
        if (std::none_of(out.begin(), out.end(), [&](Atom o) { return o.same(factor); }) && out.size() < 4)
            out.push_back(factor);
    };
    zelk_atom::traverse::any_node(e, [&](Atom t) {
        if (t.is_pow() && t.exp().is_num() && t.exp().num() < 0) linear(t.base());
        return false;
    });
    for (Atom f : a1.is_mul() ? a1.children() : std::span<const Atom>(&a1, 1))
        linear(f.is_pow() && f.exp().is_num() ? f.base() : f);
    // a1 multiplied out: its rational zeros when it is a quadratic
    // ((x + 1)^2 as 1 + 2*x + x^2)
    if (const auto cs = util::polynomial_coefficients(arena, a1, x, 2); cs && cs->size() == 3) {
        const auto c0 = terms::rational_of((*cs)[0]), c1 = terms::rational_of((*cs)[1]),
                   c2 = terms::rational_of((*cs)[2]);
        if (c0 && c1 && c2 && !c2->is_zero())
            if (const auto root = zelk_domain::rational::exact_sqrt(*c1 * *c1 - Rational(4) * *c0 * *c2))
                for (const Rational& z : {(-*c1 + *root) / (Rational(2) * *c2), (-*c1 - *root) / (Rational(2) * *c2)}) {
                    const auto a = z.is_zero() ? std::nullopt : util::rational_atom(arena, -z);
                    if (a) linear(util::collect_terms(arena, arena.add({arena.var(x), *a})));
                }
    }
    return out;
}

// v with its terms free of the constants, a rational function of x, over
// one denominator when that prints shorter: the integral of (x + 1)^-4
// times (x + 1)^4 is -(x + 1)/3, not a quintic's quotient.
Atom rational_part_together(AtomArena& arena, Atom v, std::string_view x) {
    const Atom collected = zelk_atom::normalize::normalize(arena, v);
    std::vector<Atom> fixed, free;
    for (Atom t : zelk_calc::terms::terms_of(collected)) (contains_x(t, "C1") ? fixed : free).push_back(t);
    if (free.empty()) return v;
    const Atom vars[] = {arena.var(x)};
    const auto one = zelk_calc::tower::convert::together(arena, arena.add(free), vars);
    if (!one) return v;
    fixed.push_back(zelk_atom::normalize::normalize(arena, *one));
    const Atom out = zelk_atom::normalize::normalize(arena, arena.add(fixed));
    return zelk_atom::to_string(out).size() < zelk_atom::to_string(collected).size() ? out : v;
}

}  // namespace

std::optional<ODESolution> riccati(const MethodInput& in, const LinearReading& r) {
    AtomArena& arena = in.arena;
    std::optional<Atom> y1;
    const Atom x = arena.var(in.dep.var());
    const auto points = point_values(arena, r, in.dep.var());
    for (std::int64_t k : {0, 1, -1, 2, -2}) {
        zelk_core::interrupt::poll_now();
        if (!may_fit(points, k, 0)) continue;
        const Atom shape = k == 0 ? arena.num(1) : arena.pow(x, arena.num(k));
        if ((y1 = particular(in, shape, arena.num(0)))) break;
    }
    // s*x + c for a small slope s (y = x + 1)
    for (std::int64_t s : {1, -1, 2, -2, 3, -3}) {
        if (y1) break;
        zelk_core::interrupt::poll_now();
        if (!may_fit(points, 0, s)) continue;
        y1 = particular(in, arena.num(1), arena.mul({arena.num(s), x}));
    }
    if (!y1)
        for (Atom pole : shifted_poles(arena, in.equation, r.a1, in.dep.var())) {
            zelk_core::interrupt::poll_now();
            if ((y1 = particular(in, arena.pow(pole, arena.num(-1)), arena.num(0)))) break;
        }
    // the textbook's transcendental ones, -exp(x) and tan(x), where the
    // coefficients hold such functions (y' = 1 + y^2 separates instead)
    const bool exps = contains_fun_named(in.equation, "exp");
    const bool trig = contains_fun_named(in.equation, "tan") || contains_fun_named(in.equation, "cot") ||
                      contains_fun_named(in.equation, "sec") || contains_fun_named(in.equation, "csc");
    if (!y1 && (exps || trig))
        for (Atom shape : {arena.fun("exp", {x}), arena.fun("exp", {arena.mul({arena.num(-1), x})}),
                           arena.fun("tan", {x}), arena.fun("cot", {x})}) {
            if ((shape.name().name() == "exp" ? !exps : !trig)) continue;
            zelk_core::interrupt::poll_now();
            if ((y1 = particular_numeric(in, shape))) break;
        }
    // y' = P*y + R*y^2 + Q with y = y1 + 1/v: v' + (P + 2*R*y1)*v = -R.
    const Atom inv_a1 = recip(arena, r.a1);
    const Atom p = arena.mul({arena.num(-1), r.a0, inv_a1});
    const Atom rr = arena.mul({arena.num(-1), r.b, inv_a1});
    // tidied: (y^2 + y*exp(x) + exp(2*x))*exp(-x) has P = exp(x)*exp(-x)
    auto tidied = [&](Atom a) { return zelk_calc::terms::tidy(arena, util::collect_bounded(arena, a)); };
    if (!y1) return scaled_to_separable(in, tidied(p), tidied(rr), tidied(arena.mul({arena.num(-1), r.f, inv_a1})));
    const Atom pv = util::collect_bounded(arena, arena.add({p, arena.mul({arena.num(2), rr, *y1})}));
    const Atom v = rational_part_together(
        arena, linear_solution(arena, pv, util::collect_bounded(arena, neg(arena, rr)), in.dep.var()), in.dep.var());
    return ODESolution::explicit_solution(arena.add({*y1, recip(arena, v)}));
}

}  // namespace zelk_calc::ode::first_order
