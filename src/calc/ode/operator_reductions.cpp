/*
 * Reduces special linear equations read by read_linear to forms that other code can solve.
 * polynomial_solution finds a polynomial kernel element of degree at most 8 by exact Gaussian
 * elimination, and rational_solution reuses it after substituting y = u/(x - a)^k at rational
 * roots a of the leading coefficient. power_reduced substitutes y = x^r*u so that u has constant
 * coefficients, which solve handles, or so that u meets the Riccati-Bessel form. lowered treats
 * the lowest present derivative as the unknown, solves that equation through dsolve and integrates
 * back.
 */
#include "calc/ode/polynomial_operator.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "atom/normalize.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/entry.hpp"
#include "calc/ode/operator_parts.hpp"
#include "calc/ode/second_order.hpp"
#include "core/interrupt.hpp"

namespace zelk_calc::ode::polynomial_operator {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_domain::integer::Integer;

namespace {

// a = c + k*x^e (e < 0): the part c free of x (collected) and the rational
// k; nothing when a term holding x is no rational multiple of x^e.
std::optional<std::pair<Atom, Rational>> inverse_power_part(AtomArena& arena, Atom a, std::string_view v,
                                                            std::int64_t e) {
    // x-free terms are kept whole in free; the rational coefficients of every x^e term add up in
    // k, so a = 3 + 2/x^2 - 1/(2*x^2) with e = -2 gives c = 3, k = 3/2.
    std::vector<Atom> free;
    Rational k(0);
    for (Atom t : terms_of(a)) {
        if (!contains_x(t, v)) {
            free.push_back(t);
            continue;
        }
        std::vector<Atom> rest;
        // A term must hold x^e exactly once and nothing else in x: x^e*sin(x) leaves sin(x) in
        // rest, which has no rational value, so the whole split declines.
        int hits = 0;
        for (Atom f : factors_of(t)) {
            if (f.is_pow() && is_var_named(f.base(), v) && f.exp().is_num(e)) {
                ++hits;
            } else {
                rest.push_back(f);
            }
        }
        auto c = rest.empty() ? std::optional<Rational>(Rational(1))
                              : terms::rational_of(rest.size() == 1 ? rest[0] : arena.mul(rest));
        if (hits != 1 || !c) return std::nullopt;
        k = k + *c;
    }
    const Atom c = free.empty() ? arena.num(0) : collect_terms(arena, free.size() == 1 ? free[0] : arena.add(free));
    return std::pair{c, k};
}

// The basis x*j_n(w*x), x*y_n(w*x) of u'' + (w^2 - n(n + 1)/x^2) u = 0
// for q0 = w^2 - n(n + 1)/x^2 (w^2 > 0 rational, 1 <= n <= 8), up to
// constant factors: x^(n+1) ((1/x) d/dx)^n of sin(w*x)/x and cos(w*x)/x.
std::optional<std::vector<Atom>> riccati_bessel(Builder& b, Atom q0, Atom x, std::string_view v) {
    AtomArena& arena = b.arena;
    const auto split = inverse_power_part(arena, q0, v, -2);
    if (!split) return std::nullopt;
    const auto w2 = terms::rational_of(split->first);
    const Rational d = split->second;
    // w^2 must be positive and d negative so that -d = n(n + 1) can hold for a positive n.
    if (!w2 || w2->sign() <= 0 || d.sign() >= 0) return std::nullopt;
    // n(n + 1) = -d
    std::int64_t n = 1;
    while (n <= 8 && !(Rational(n * (n + 1)) + d).is_zero()) ++n;
    if (n > 8) return std::nullopt;
    const auto w = surd(b, *w2);
    if (!w) return std::nullopt;
    const Atom wx = collect_terms(arena, arena.mul({*w, x}));
    std::vector<Atom> out;
    for (const char* f : {"sin", "cos"}) {
        Atom g = arena.mul({arena.fun(f, {wx}), recip(arena, x)});
        for (std::int64_t i = 0; i < n; ++i) {
            zelk_core::interrupt::poll_now();
            // One application of (1/x) d/dx per step; n = 1 with sin gives (w*cos(w*x)/x -
            // sin(w*x)/x^2)/x, and x^2 times that is w*cos(w*x) - sin(w*x)/x.
            g = collect_terms(arena, arena.mul({recip(arena, x), zelk_calc::derivative::diff(arena, g, v)}));
        }
        out.push_back(collect_terms(arena, arena.mul({arena.pow(x, arena.num(n + 1)), g})));
    }
    return out;
}

}  // namespace

std::optional<Atom> polynomial_solution(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    constexpr std::size_t kMaxDegree = 8;
    auto r = read_linear(arena, e, dep);
    // Only homogeneous equations: a nonzero g declines.
    if (!r || !collect_terms(arena, r->g).is_num(0)) return std::nullopt;
    const std::string_view v = dep.var();
    std::vector<std::vector<Rational>> ps;
    // ps[k] is the coefficient polynomial of y^(k); a coefficient that is not a polynomial with
    // rational coefficients declines.
    for (Atom a : r->a) {
        auto p = rational_polynomial(arena, a, v);
        if (!p) return std::nullopt;
        ps.push_back(std::move(*p));
    }
    // A solution of degree n leaves y_n*phi(n)*x^(n + s) in L[y], s the
    // largest deg P_k - k and phi(n) the sum of lc(P_k)*n!/(n - k)! over the
    // k that reach it: no root n up to the cap, no solution (Bessel's
    // x^2*y'' + x*y' + (x^2 - 9/4)*y has phi = 1).
    std::optional<std::int64_t> s;
    // Coefficients read as empty lists are skipped; s is the largest rise in degree that any
    // P_k*D^k gives x^n.
    for (std::size_t k = 0; k < ps.size(); ++k)
        if (!ps[k].empty()) s = std::max(s.value_or(INT64_MIN), static_cast<std::int64_t>(ps[k].size() - 1 - k));
    if (!s) return std::nullopt;
    bool root = false;
    // Checks n = 0..8 for phi(n) = 0; x^2*y'' - 2*y has s = 0 and phi(n) = n(n - 1) - 2, zero at n
    // = 2, and x^2 is a solution.
    for (std::size_t n = 0; n <= kMaxDegree && !root; ++n) {
        Rational phi(0);
        for (std::size_t k = 0; k < ps.size() && k <= n; ++k) {
            if (ps[k].empty() || static_cast<std::int64_t>(ps[k].size() - 1 - k) != *s) continue;
            Rational falling(1);
            for (std::size_t j = 0; j < k; ++j) falling = falling * Rational(static_cast<std::int64_t>(n - j));
            phi = phi + ps[k].back() * falling;
        }
        root = phi.is_zero();
    }
    if (!root) return std::nullopt;
    // column i: the coefficients of L[x^i] = sum_k P_k * i!/(i - k)! x^(i - k)
    const std::size_t cols = kMaxDegree + 1;
    std::size_t rows = 0;
    // L[x^i] reaches x^(l + i - k) with l < ps[k].size() and i <= 8, so ps[k].size() + 9 rows
    // always hold every power.
    for (std::size_t k = 0; k < ps.size(); ++k) rows = std::max(rows, ps[k].size() + kMaxDegree + 1);
    std::vector<std::vector<Rational>> m(rows, std::vector<Rational>(cols, Rational(0)));
    for (std::size_t i = 0; i < cols; ++i)
        for (std::size_t k = 0; k < ps.size() && k <= i; ++k) {
            Rational falling(1);
            for (std::size_t j = 0; j < k; ++j) falling = falling * Rational(static_cast<std::int64_t>(i - j));
            for (std::size_t l = 0; l < ps[k].size(); ++l)
                m[l + i - k][i] = m[l + i - k][i] + ps[k][l] * falling;
        }
    // reduced row echelon form; the first free column gives a kernel vector
    std::vector<std::size_t> pivot_col;
    std::size_t row = 0;
    for (std::size_t c = 0; c < cols && row < rows; ++c) {
        std::size_t p = row;
        while (p < rows && m[p][c].is_zero()) ++p;
        // A column with no nonzero entry from the current row down gets no pivot and is a free
        // column.
        if (p == rows) continue;
        std::swap(m[p], m[row]);
        const Rational inv = Rational(1) / m[row][c];
        for (Rational& x : m[row]) x = x * inv;
        for (std::size_t q = 0; q < rows; ++q) {
            if (q == row || m[q][c].is_zero()) continue;
            const Rational f = m[q][c];
            for (std::size_t j = 0; j < cols; ++j) m[q][j] = m[q][j] - f * m[row][j];
        }
        pivot_col.push_back(c);
        ++row;
    }
    std::optional<std::size_t> free;
    for (std::size_t c = 0; c < cols && !free; ++c)
        if (std::find(pivot_col.begin(), pivot_col.end(), c) == pivot_col.end()) free = c;
    if (!free) return std::nullopt;
    std::vector<Rational> y(cols, Rational(0));
    y[*free] = Rational(1);
    // With the free variable 1 and any other free variables 0, each pivot variable is minus its
    // row's entry in the free column.
    for (std::size_t i = 0; i < pivot_col.size(); ++i) y[pivot_col[i]] = -m[i][*free];
    // integer coefficients: the denominators' product clears them
    Integer scale(1);
    // Multiplying by the product of all denominators makes each coefficient an integer;
    // Builder::num clears ok when one leaves 64 bits.
    for (const Rational& c : y) scale = scale * c.denom();
    Builder b{arena};
    std::vector<Atom> terms;
    const Atom x = arena.var(v);
    for (std::size_t i = 0; i < cols; ++i)
        if (!y[i].is_zero())
            terms.push_back(arena.mul({b.num(y[i] * Rational(scale)), b.power(x, static_cast<std::int64_t>(i))}));
    if (!b.ok || terms.empty()) return std::nullopt;
    Atom sum = collect_terms(arena, terms.size() == 1 ? terms[0] : arena.add(terms));
    return sum;
}

std::optional<Atom> rational_solution(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    auto r = read_linear(arena, e, dep);
    // Only homogeneous second-order equations.
    if (!r || r->a.size() != 3 || !collect_terms(arena, r->g).is_num(0)) return std::nullopt;
    const std::string_view v = dep.var();
    const auto lead = rational_polynomial(arena, r->a[2], v);
    // A constant leading coefficient has no roots to place poles at.
    if (!lead || lead->size() < 2) return std::nullopt;
    std::vector<Rational> roots = rational_roots(*lead);
    // rational_roots lists a root's repeats next to each other, so unique leaves each distinct
    // root once.
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    const Atom x = arena.var(v);
    // A private function name for u keeps it apart from any function in the user's equation.
    const Atom u = arena.fun("\x01u", {x});
    const util::DependentFunction udep(u, v);
    const Atom a2 = r->a[2], a1 = r->a[1], a0 = r->a[0];
    Builder b{arena};
    for (const Rational& a : roots) {
        const Atom s = zelk_atom::normalize::normalize(arena, arena.add({x, b.num(-a)}));
        // Poles of order 1 to 3 are tried at each root; the first polynomial u found gives the
        // answer.
        for (std::int64_t k = 1; k <= 3 && b.ok; ++k) {
            zelk_core::interrupt::poll_now();
            // y = u/s^k with s = x - a; L[y]*s^(k + 2) is
            // a2*s^2*u'' + (a1*s^2 - 2*k*a2*s)*u' + (k*(k + 1)*a2 - k*a1*s + a0*s^2)*u
            const Atom s2 = arena.pow(s, arena.num(2));
            const Atom c2 = collect_terms(arena, arena.mul({a2, s2}));
            const Atom c1 = collect_terms(arena, arena.add({arena.mul({a1, s2}), arena.mul({arena.num(-2 * k), a2, s})}));
            const Atom c0 = collect_terms(arena, arena.add({arena.mul({arena.num(k * (k + 1)), a2}),
                                                            arena.mul({arena.num(-k), a1, s}), arena.mul({a0, s2})}));
            const Atom eq = zelk_atom::normalize::normalize(
                arena, arena.add({arena.mul({c2, arena.fun("Derivative", {u, x, x})}),
                                  arena.mul({c1, arena.fun("Derivative", {u, x})}), arena.mul({c0, u})}));
            // eq is L[u/s^k]*s^(k + 2) as an equation in u, so a polynomial solution p of it gives
            // y = p/s^k.
            if (auto p = polynomial_solution(arena, eq, udep))
                return zelk_atom::normalize::normalize(arena, arena.mul({*p, arena.pow(s, arena.num(-k))}));
        }
    }
    return std::nullopt;
}

std::optional<ODESolution> power_reduced(const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    auto r = read_linear(arena, in.equation, in.dep);
    if (!r || r->a.size() != 3) return std::nullopt;
    const std::string_view v = in.dep.var();
    const Atom x = arena.var(v);
    const Atom inv_a2 = recip(arena, r->a[2]);
    const Atom p1 = collect_terms(arena, arena.mul({r->a[1], inv_a2}));
    // Dividing by a2 makes the operator monic: u'' + p1*u' + p0*u.
    const Atom p0 = collect_terms(arena, arena.mul({r->a[0], inv_a2}));
    // p1 = c + k/x fixes r = -k/2
    const auto split = inverse_power_part(arena, p1, v, -1);
    if (!split) return std::nullopt;
    const Rational k = split->second;
    Builder b{arena};
    const Rational rr = -k / Rational(2);
    const Atom ra = b.num(rr), rm1 = b.num(rr - Rational(1));
    if (!b.ok) return std::nullopt;
    const Atom xi = recip(arena, x);
    // y = x^r u: u'' + (p1 + 2r/x) u' + (p0 + r p1/x + r(r - 1)/x^2) u = g/(a2 x^r)
    const Atom q1 = collect_terms(arena, arena.add({p1, arena.mul({arena.num(2), ra, xi})}));
    const Atom q0 = collect_terms(
        arena, arena.add({p0, arena.mul({ra, p1, xi}), arena.mul({ra, rm1, arena.pow(x, arena.num(-2))})}));
    // When both reduced coefficients are rational numbers, u satisfies a constant-coefficient
    // equation.
    auto c1 = terms::rational_of(q1), c0 = terms::rational_of(q0);
    const Atom xr = arena.pow(x, ra);
    if (!c1 || !c0) {
        // u'' + (w^2 - n(n + 1)/x^2) u = 0: x times spherical Bessel functions
        if (!q1.is_num(0)) return std::nullopt;
        auto u = riccati_bessel(b, q0, x, v);
        if (!u) return std::nullopt;
        Atom yp = arena.num(0);
        if (!collect_terms(arena, r->g).is_num(0)) {
            const Atom y1 = collect_terms(arena, arena.mul({xr, (*u)[0]}));
            const Atom y2 = collect_terms(arena, arena.mul({xr, (*u)[1]}));
            auto part = second_order::variation_of_parameters(arena, y1, y2,
                                                              collect_terms(arena, arena.mul({r->g, inv_a2})), v);
            if (!part) return std::nullopt;
            yp = *part;
        }
        return ODESolution::explicit_solution(
            simplify20(in, arena.add({arena.mul({xr, general(arena, *u)}), yp})));
    }
    // k = 0 means r = 0 and y = u, so nothing is gained.
    if (k.is_zero()) return std::nullopt;  // constant coefficients already
    const Atom g = collect_terms(arena, arena.mul({r->g, inv_a2, recip(arena, xr)}));
    // p lists the coefficients of D^0, D^1, D^2; a2 is 1 because g was already divided by a2 and
    // by x^r.
    auto u = solve(in, {*c0, *c1, Rational(1)}, g, forcing_terms(arena, g, x, false), Frame{x, std::nullopt},
                   arena.num(1));
    if (!u) return std::nullopt;
    // The answer in u is multiplied back by x^r to give y.
    return ODESolution::explicit_solution(simplify20(in, arena.mul({xr, u->atoms[0]})));
}

std::optional<ODESolution> lowered(const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    auto r = read_linear(arena, in.equation, in.dep);
    if (!r || r->a.size() < 4) return std::nullopt;
    // j counts the leading zero coefficients, so y^(j) is the lowest derivative present.
    std::size_t j = 0;
    while (j + 1 < r->a.size() && r->a[j].is_num(0)) ++j;
    const std::size_t n = r->a.size() - 1;
    // j = 0 leaves nothing to lower; j >= n would leave only the top derivative.
    if (j == 0 || j >= n) return std::nullopt;
    const Atom func = in.dep.func();
    const Atom x = arena.var(in.dep.var());
    auto derivative = [&](std::size_t k) {
        if (k == 0) return func;
        std::vector<Atom> args{func};
        for (std::size_t i = 0; i < k; ++i) args.push_back(x);
        return arena.fun("Derivative", args);
    };
    // The reduced equation in w = y^(j) is sum of a[k]*w^(k - j) - g = 0, written with func
    // standing for w.
    std::vector<Atom> terms{neg(arena, r->g)};
    for (std::size_t k = j; k <= n; ++k)
        if (!r->a[k].is_num(0)) terms.push_back(arena.mul({r->a[k], derivative(k - j)}));
    const Atom reduced = zelk_atom::normalize::normalize(arena, arena.add(terms));
    const ODESolution v = dsolve(arena, ODEInput{reduced, func, std::string(in.dep.var())}, kNoHint,
                                   in.calculus_rules);
    // Integrating back needs an explicit w with no unevaluated Integral left in it.
    if (v.tag != ODESolution::Tag::Explicit || first_order::contains_fun_named(v.atoms[0], "Integral"))
        return std::nullopt;
    auto y = second_order::integrated_back(arena, v.atoms[0], static_cast<unsigned>(j), static_cast<unsigned>(n),
                                           in.dep.var());
    if (!y) return std::nullopt;
    return ODESolution::explicit_solution(simplify20(in, *y));
}

}  // namespace zelk_calc::ode::polynomial_operator
