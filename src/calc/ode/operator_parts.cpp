#include "calc/ode/operator_parts.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "calc/integral/entry.hpp"
#include "calc/ode/first_order.hpp"
#include "calc/ode/second_order.hpp"
#include "calc/terms/tidy.hpp"
#include "core/interrupt.hpp"
#include "domain/rational_sqrt.hpp"
#include "poly/factor/hensel.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::ode::polynomial_operator {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_domain::integer::Integer;
using zelk_poly::factor::hensel::ZPoly;

Atom Builder::num(const Rational& r) {
    const auto n = r.numer().to_i64();
    const auto d = r.denom().to_i64();
    std::optional<Atom> a;
    if (n && d) a = util::rat_to_atom(arena, *n, *d);
    if (!a) {
        ok = false;
        return arena.num(0);
    }
    return *a;
}

std::optional<Atom> surd(Builder& b, const Rational& r) {
    if (auto s = zelk_domain::rational::exact_sqrt(r)) return b.num(*s);
    // sqrt(n/d) = sqrt(n*d)/d
    const auto n = r.numer().to_i64(), d = r.denom().to_i64();
    std::int64_t m = 0;
    if (!n || !d || __builtin_mul_overflow(*n, *d, &m)) return std::nullopt;
    AtomArena& arena = b.arena;
    const Atom root = second_order::sqrt_atom(arena, m);
    const Atom scale = b.num(Rational(1, *d));
    if (!b.ok) return std::nullopt;
    return collect_terms(arena, arena.mul({scale, root}));
}

std::optional<Atom> real_cube_root(Builder& b, const Rational& q) {
    // q = n/d: q^(1/3) = (n*d^2)^(1/3)/d, cube factors taken out of n*d^2
    const auto n = q.numer().to_i64(), d = q.denom().to_i64();
    std::int64_t m = 0;
    if (!n || !d || *n == std::numeric_limits<std::int64_t>::min() || __builtin_mul_overflow(*d, *d, &m) ||
        __builtin_mul_overflow(m, *n < 0 ? -*n : *n, &m))
        return std::nullopt;
    std::int64_t out = 1;
    for (std::int64_t k = 2; k <= 1 << 12 && k * k * k <= m; ++k)
        while (m % (k * k * k) == 0) {
            m /= k * k * k;
            out *= k;
        }
    AtomArena& arena = b.arena;
    const Atom scale = b.num(Rational(*n < 0 ? -out : out, *d));
    if (!b.ok) return std::nullopt;
    if (m == 1) return scale;
    return collect_terms(arena, arena.mul({scale, arena.pow(arena.num(m), b.num(Rational(1, 3)))}));
}

namespace {

// The three basis functions of an irreducible cubic factor r^3 + a r^2 + b r
// + c, written r = s - a/3 with s^3 + p s + q. One real root (Cardano):
// s = u + v, the others -(u + v)/2 +- i sqrt(3) (u - v)/2 with u, v the real
// cube roots of -q/2 +- sqrt(D), D = (q/2)^2 + (p/3)^3 > 0. Three real roots
// (D < 0): s_k = 2 sqrt(-p/3) cos(acos(3q/(2p) sqrt(-3/p))/3 - 2 pi k/3).
std::optional<std::vector<Atom>> cubic_roots_basis(Builder& b, const ZPoly& factor, const Frame& frame) {
    AtomArena& arena = b.arena;
    const Rational lead(factor.coeffs[3]);
    const Rational a = Rational(factor.coeffs[2]) / lead, bb = Rational(factor.coeffs[1]) / lead,
                   c = Rational(factor.coeffs[0]) / lead;
    const Rational p = bb - a * a / Rational(3);
    const Rational q = Rational(2) * a * a * a / Rational(27) - a * bb / Rational(3) + c;
    const Rational D = q * q / Rational(4) + p * p * p / Rational(27);
    const Atom shift = b.num(-a / Rational(3));
    if (!b.ok || D.is_zero()) return std::nullopt;
    const Atom t = frame.t(arena);
    std::vector<Atom> out;
    if (p.is_zero()) {
        // (r + a/3)^3 = -q: one of Cardano's cube roots is 0, so the
        // real root is the real cube root of -q
        const auto rho = real_cube_root(b, -q);
        if (!rho) return std::nullopt;
        const Atom alpha = collect_terms(arena, arena.add({arena.mul({b.num(Rational(-1, 2)), *rho}), shift}));
        const Atom beta =
            collect_terms(arena, arena.mul({b.num(Rational(1, 2)), second_order::sqrt_atom(arena, 3), *rho}));
        const Atom bt = collect_terms(arena, arena.mul({beta, t}));
        out.push_back(frame.exp_t(arena, collect_terms(arena, arena.add({*rho, shift}))));
        out.push_back(arena.mul({frame.exp_t(arena, alpha), arena.fun("cos", {bt})}));
        out.push_back(arena.mul({frame.exp_t(arena, alpha), arena.fun("sin", {bt})}));
        if (!b.ok) return std::nullopt;
        return out;
    }
    if (D.sign() > 0) {
        const auto root = surd(b, D);
        if (!root) return std::nullopt;
        const double sd = std::sqrt(D.to_double()), hq = -q.to_double() / 2;
        // the real cube root of h + e*sqrt(D), e = +-1
        auto cbrt = [&](int e) -> std::optional<Atom> {
            const double w = hq + e * sd;
            if (w == 0.0 || !std::isfinite(w)) return std::nullopt;
            const Atom sum = collect_terms(arena, arena.add({b.num(-q / Rational(2)),
                                                             e > 0 ? *root : neg(arena, *root)}));
            const Atom third = b.num(Rational(1, 3));
            if (w > 0) return arena.pow(sum, third);
            return neg(arena, arena.pow(collect_terms(arena, neg(arena, sum)), third));
        };
        const auto u = cbrt(1), v = cbrt(-1);
        if (!u || !v || !b.ok) return std::nullopt;
        const Atom s = collect_terms(arena, arena.add({*u, *v, shift}));
        const Atom alpha =
            collect_terms(arena, arena.add({arena.mul({b.num(Rational(-1, 2)), arena.add({*u, *v})}), shift}));
        const Atom beta = collect_terms(
            arena, arena.mul({b.num(Rational(1, 2)), second_order::sqrt_atom(arena, 3), arena.add({*u, neg(arena, *v)})}));
        const Atom bt = collect_terms(arena, arena.mul({beta, t}));
        out.push_back(frame.exp_t(arena, s));
        out.push_back(arena.mul({frame.exp_t(arena, alpha), arena.fun("cos", {bt})}));
        out.push_back(arena.mul({frame.exp_t(arena, alpha), arena.fun("sin", {bt})}));
        return out;
    }
    const auto m = surd(b, -p / Rational(3));
    const auto k = surd(b, Rational(-3) / p);
    if (!m || !k) return std::nullopt;
    const Atom arg = collect_terms(arena, arena.mul({b.num(Rational(3) * q / (Rational(2) * p)), *k}));
    const Atom third = arena.mul({b.num(Rational(1, 3)), arena.fun("acos", {arg})});
    for (std::int64_t j = 0; j < 3; ++j) {
        const Atom angle = collect_terms(arena, arena.add({third, arena.mul({b.num(Rational(-2 * j, 3)), arena.var("pi")})}));
        const Atom r = collect_terms(arena, arena.add({arena.mul({arena.num(2), *m, arena.fun("cos", {angle})}), shift}));
        out.push_back(frame.exp_t(arena, r));
    }
    if (!b.ok) return std::nullopt;
    return out;
}

// p over the integers, its denominators cleared.
ZPoly integer_polynomial(const std::vector<Rational>& p) {
    Integer scale(1);
    for (const Rational& c : p) scale = scale * c.denom();
    std::vector<Integer> z;
    for (const Rational& c : p) {
        const Rational v = c * Rational(scale);
        z.push_back(v.numer());
    }
    return ZPoly::from_coeffs(std::move(z), zelk_poly::dense::IntegerDomain{});
}

}  // namespace

std::vector<Rational> rational_roots(const std::vector<Rational>& p) {
    std::vector<Rational> roots;
    for (const auto& [factor, mult] : zelk_poly::factor::hensel::factor_primitive(integer_polynomial(p)))
        if (factor.degree() == 1)
            for (std::size_t j = 0; j < mult; ++j) roots.push_back(Rational(-factor.coeffs[0], factor.coeffs[1]));
    return roots;
}

namespace {

// A particular solution of p(D) y = g with every root r of p rational:
// p(D) is lc * (D - r1)...(D - rn), and u' - r*u = f is solved by
// u = exp(r*x) * integral of exp(-r*x)*f, factor after factor, starting
// from g/lc: variation of parameters for any order, one integral at a time
// (y''' - 3*y'' + 3*y' - y = exp(x)*log(x)). Nothing when a root is not
// rational or an integral stays unevaluated.
std::optional<Atom> factor_by_factor(AtomArena& arena, const std::vector<Rational>& p, Atom g, std::string_view x) {
    const std::vector<Rational> roots = rational_roots(p);
    if (roots.size() + 1 != p.size()) return std::nullopt;
    Builder b{arena};
    const Atom xv = arena.var(x);
    Atom u = collect_terms(arena, arena.mul({g, b.num(Rational(1) / p.back())}));
    for (const Rational& r : roots) {
        zelk_core::interrupt::poll_now();
        const Atom rate = b.num(r);
        auto e = [&](Atom k) { return arena.fun("exp", {collect_terms(arena, arena.mul({k, xv}))}); };
        const Atom f = r.is_zero() ? u : collect_terms(arena, arena.mul({e(neg(arena, rate)), u}));
        const Atom w = zelk_calc::integral::integrate_with_options(arena, f, x, true);
        if (first_order::contains_fun_named(w, "Integral") || !b.ok) return std::nullopt;
        // sqrt(2)^2 from one integral folded before the next takes it in
        // (and before the check: erfi(sqrt(-1/2 + sqrt(2)^2/4)*x)/sqrt(...)
        // is 0/0, which only rounding lets through)
        u = terms::tidy(arena, terms::fold_constant_calls(
                                   arena, collect_terms(arena, arena.mul({r.is_zero() ? arena.num(1) : e(rate), w}))));
    }
    return u;
}

}  // namespace

std::optional<std::vector<Atom>> basis(Builder& b, const std::vector<Rational>& p, const Frame& frame) {
    AtomArena& arena = b.arena;
    const ZPoly poly = integer_polynomial(p);
    const Atom t = frame.t(arena);
    const Atom power_of = frame.plain.value_or(t);
    std::vector<Atom> out;
    auto add = [&](Atom f, std::size_t mult) {
        for (std::size_t j = 0; j < mult; ++j)
            out.push_back(j == 0 ? f : arena.mul({b.power(power_of, static_cast<std::int64_t>(j)), f}));
    };
    for (const auto& [factor, mult] : zelk_poly::factor::hensel::factor_primitive(poly)) {
        zelk_core::interrupt::poll_now();
        if (factor.degree() == 1) {
            add(frame.exp_t(arena, b.num(Rational(-factor.coeffs[0], factor.coeffs[1]))), mult);
            continue;
        }
        if (factor.degree() == 4 && factor.coeffs[1].is_zero() && factor.coeffs[3].is_zero()) {
            // r^4 + P r^2 + s^2 with P^2 < 4 s^2 splits over R into
            // r^2 -+ sqrt(2s - P) r + s: roots +-alpha +- i beta
            const Rational P(factor.coeffs[2], factor.coeffs[4]), q(factor.coeffs[0], factor.coeffs[4]);
            const auto s = zelk_domain::rational::exact_sqrt(q);
            if (!s || (P * P - Rational(4) * q).sign() >= 0) return std::nullopt;
            const auto alpha = surd(b, (Rational(2) * *s - P) / Rational(4));
            const auto beta = surd(b, (Rational(2) * *s + P) / Rational(4));
            if (!alpha || !beta) return std::nullopt;
            const Atom bt = collect_terms(arena, arena.mul({*beta, t}));
            for (Atom a : {*alpha, collect_terms(arena, neg(arena, *alpha))}) {
                add(arena.mul({frame.exp_t(arena, a), arena.fun("cos", {bt})}), mult);
                add(arena.mul({frame.exp_t(arena, a), arena.fun("sin", {bt})}), mult);
            }
            continue;
        }
        if (factor.degree() == 3 && factor.coeffs[1].is_zero() && factor.coeffs[2].is_zero()) {
            // r^3 - q: the real root rho = q^(1/3) and rho*(-1 +- i sqrt(3))/2
            const auto rho = real_cube_root(b, Rational(-factor.coeffs[0], factor.coeffs[3]));
            if (!rho) return std::nullopt;
            add(frame.exp_t(arena, *rho), mult);
            const Atom alpha = collect_terms(arena, arena.mul({b.num(Rational(-1, 2)), *rho}));
            const Atom beta = collect_terms(
                arena, arena.mul({b.num(Rational(1, 2)), second_order::sqrt_atom(arena, 3), *rho}));
            const Atom scale_t = frame.exp_t(arena, alpha);
            const Atom bt = collect_terms(arena, arena.mul({beta, t}));
            add(arena.mul({scale_t, arena.fun("cos", {bt})}), mult);
            add(arena.mul({scale_t, arena.fun("sin", {bt})}), mult);
            continue;
        }
        if (factor.degree() == 3) {
            // any other irreducible cubic: its roots by radicals
            auto roots = cubic_roots_basis(b, factor, frame);
            if (!roots) return std::nullopt;
            for (Atom f : *roots) add(f, mult);
            continue;
        }
        if (factor.degree() != 2) return std::nullopt;
        const Rational c2(factor.coeffs[2]), c1(factor.coeffs[1]), c0(factor.coeffs[0]);
        const Rational d = (c1 * c1 - Rational(4) * c2 * c0) / (Rational(4) * c2 * c2);
        const Atom alpha = b.num(-c1 / (Rational(2) * c2));
        // the roots alpha +- sqrt(d); d is no rational square (the factor is irreducible)
        const auto root = surd(b, d.sign() < 0 ? -d : d);
        if (!root) return std::nullopt;
        if (d.sign() >= 0) {
            add(frame.exp_t(arena, collect_terms(arena, arena.add({alpha, *root}))), mult);
            add(frame.exp_t(arena, collect_terms(arena, arena.add({alpha, neg(arena, *root)}))), mult);
            continue;
        }
        const Atom scale_t = frame.exp_t(arena, alpha);
        const Atom bt = collect_terms(arena, arena.mul({*root, t}));
        add(arena.mul({scale_t, arena.fun("cos", {bt})}), mult);
        add(arena.mul({scale_t, arena.fun("sin", {bt})}), mult);
    }
    if (out.size() + 1 != p.size()) return std::nullopt;
    return out;
}

Atom general(AtomArena& arena, const std::vector<Atom>& basis) {
    std::vector<Atom> terms;
    for (std::size_t i = 0; i < basis.size(); ++i)
        terms.push_back(arena.mul({arena.var("C" + std::to_string(i + 1)), basis[i]}));
    return terms.size() == 1 ? terms[0] : arena.add(terms);
}

Atom simplify20(const first_order::MethodInput& in, Atom a) {
    return zelk_rewrite::simplify::simplify(in.arena, a, in.default_rules, 20);
}

std::optional<std::vector<Rational>> rational_polynomial(AtomArena& arena, Atom a, std::string_view v) {
    auto cs = util::polynomial_coefficients(arena, a, v, static_cast<std::int64_t>(kMaxOrder));
    if (!cs) return std::nullopt;
    std::vector<Rational> out;
    for (Atom c : *cs) {
        auto r = terms::rational_of(c);
        if (!r) return std::nullopt;
        out.push_back(std::move(*r));
    }
    return out;
}

// The answer C1*y1 + ... + Cn*yn + yp of p(D) y = g in the frame, with g
// read as the forcing terms `fs`; for a second-order equation whose forcing
// is no sum of such terms, the particular part by variation of parameters
// with g/a2.
std::optional<ODESolution> solve(const first_order::MethodInput& in, const std::vector<Rational>& p, Atom g,
                                 const std::optional<std::vector<ForcingTerm>>& fs, const Frame& frame, Atom a2) {
    AtomArena& arena = in.arena;
    Builder b{arena};
    auto ys = basis(b, p, frame);
    if (!ys || !b.ok) return std::nullopt;
    Atom yp = arena.num(0);
    if (!collect_terms(arena, g).is_num(0)) {
        std::optional<Atom> part;
        if (fs) part = particular(b, p, *fs, frame);
        if (!part && ys->size() == 2)
            part = second_order::variation_of_parameters(arena, (*ys)[0], (*ys)[1],
                                                         collect_terms(arena, arena.mul({g, recip(arena, a2)})),
                                                         in.dep.var());
        if (!part && ys->size() > 2 && !frame.base && !frame.plain && frame.x.is_var())
            part = factor_by_factor(arena, p, g, in.dep.var());
        if (!part) return std::nullopt;
        yp = *part;
    }
    return ODESolution::explicit_solution(simplify20(in, arena.add({general(arena, *ys), yp})));
}

}  // namespace zelk_calc::ode::polynomial_operator
