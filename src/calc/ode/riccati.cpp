// Riccati equations a1*y' + a0*y + b*y^2 + f = 0 with a particular solution
// c*x^k or s*x + c (c rational or a quadratic surd): y = y1 + 1/v turns them
// into a linear equation in v.
#include <algorithm>
#include <optional>
#include <vector>

#include "atom/normalize.hpp"
#include "calc/ode/first_order.hpp"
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

}  // namespace

std::optional<ODESolution> riccati(const MethodInput& in, const LinearReading& r) {
    AtomArena& arena = in.arena;
    std::optional<Atom> y1;
    const Atom x = arena.var(in.dep.var());
    for (std::int64_t k : {0, 1, -1, 2, -2}) {
        zelk_core::interrupt::poll_now();
        const Atom shape = k == 0 ? arena.num(1) : arena.pow(x, arena.num(k));
        if ((y1 = particular(in, shape, arena.num(0)))) break;
    }
    // s*x + c for a small slope s (y = x + 1)
    for (std::int64_t s : {1, -1, 2, -2, 3, -3}) {
        if (y1) break;
        zelk_core::interrupt::poll_now();
        y1 = particular(in, arena.num(1), arena.mul({arena.num(s), x}));
    }
    if (!y1) return std::nullopt;
    // y' = P*y + R*y^2 + Q with y = y1 + 1/v: v' + (P + 2*R*y1)*v = -R.
    const Atom inv_a1 = recip(arena, r.a1);
    const Atom p = arena.mul({arena.num(-1), r.a0, inv_a1});
    const Atom rr = arena.mul({arena.num(-1), r.b, inv_a1});
    const Atom pv = util::collect_bounded(arena, arena.add({p, arena.mul({arena.num(2), rr, *y1})}));
    const Atom v = linear_solution(arena, pv, util::collect_bounded(arena, neg(arena, rr)), in.dep.var());
    return ODESolution::explicit_solution(arena.add({*y1, recip(arena, v)}));
}

}  // namespace zelk_calc::ode::first_order
