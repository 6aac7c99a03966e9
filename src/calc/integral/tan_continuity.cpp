#include "calc/integral/tan_continuity.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "atom/normalize.hpp"
#include "calc/base/expand.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rational.hpp"

namespace zelk_calc::integral {

namespace {

using zelk_atom::normalize::normalize;

bool is_call1(Atom a, std::string_view name) { return a.is_fun() && a.args().size() == 1 && a.name().name() == name; }

// The one tan(v) or cot(v) inside w, when there is exactly one distinct.
std::optional<Atom> single_tan(Atom w) {
    std::optional<Atom> found;
    bool two = false;
    zelk_atom::traverse::any_node(w, [&](Atom a) {
        if (!is_call1(a, "tan") && !is_call1(a, "cot")) return false;
        if (found && !found->same(a)) two = true;
        found = a;
        return two;
    });
    if (two) return std::nullopt;
    return found;
}

std::optional<double> number_value(Atom a) {
    const auto v = kernel_subst::eval_real(a, {});
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// tau = p/q such that D + tau*N has no real zero, N and D the numerator
// and denominator below: its form in (C, S) has coefficients 1 + alpha*tau,
// s*alpha + (beta - s)*tau and |beta|, definite when
// q(tau) = (beta - s)^2*tau^2 + (2*s*alpha*(beta - s) - 4*|beta|*alpha)*tau
// + alpha^2 - 4*|beta| < 0. tau = 0 when alpha^2 < 4*|beta|; otherwise the
// minimum of q, below 0 for every alpha and beta (its value is
// -4*|beta|*(alpha^2 + (beta - s)^2)/(beta - s)^2), read as a fraction with
// room to spare (1/(tan(x)^2 + 4*tan(x) + 5) gives atan(2 + tan(x))).
std::optional<std::pair<std::int64_t, std::int64_t>> shift_tangent(double alpha, double beta, std::int64_t s) {
    const double a = (beta - s) * (beta - s), b = 2 * s * alpha * (beta - s) - 4 * std::fabs(beta) * alpha,
                 c = alpha * alpha - 4 * std::fabs(beta);
    auto q = [&](double t) { return (a * t + b) * t + c; };
    if (q(0) < -1e-9 * (1 + std::fabs(c))) return std::pair<std::int64_t, std::int64_t>{0, 1};
    double best;
    if (a < 1e-12 * (1 + std::fabs(b))) {
        if (std::fabs(b) < 1e-12) return std::nullopt;
        best = -(c + 1) / b;  // q = -1 there
    } else {
        best = -b / (2 * a);
    }
    const double low = q(best);
    if (!(low < 0) || !std::isfinite(best) || std::fabs(best) > 1e6) return std::nullopt;
    for (std::int64_t den = 1; den <= 1024; den *= 2) {
        const double num = std::round(best * static_cast<double>(den));
        const double t = num / static_cast<double>(den);
        if (q(t) < 0.5 * low) return std::pair{static_cast<std::int64_t>(num), den};
    }
    return std::nullopt;
}

// atan(w) rewritten, or nothing. cot(v) is tan(pi/2 - v): the same form
// with sine and cosine swapped and -v for v (the constant pi/2 dropped).
// The x-free terms of v are dropped: a constant.
std::optional<Atom> rewrite(AtomArena& arena, Atom w, Symbol x) {
    const auto t = single_tan(w);
    if (!t) return std::nullopt;
    const bool cot = t->name().name() == "cot";
    const Atom u = t->args()[0];
    Atom v = u;
    if (u.is_add()) {
        std::vector<Atom> varying;
        for (Atom term : u.args())
            if (!is_constant(term, x)) varying.push_back(term);
        if (!varying.empty()) v = normalize(arena, arena.add(varying));
    }
    if (cot) v = normalize(arena, arena.mul({arena.num(-1), v}));
    if (w.same(*t)) return v;
    auto at = [&](std::int64_t k) {
        return normalize(arena, map_nodes(arena, w, [&](Atom a) { return a.same(*t) ? arena.num(k) : a; }));
    };
    const Atom w0 = at(0), w1 = at(1), w2 = at(2);
    // alpha and beta must be numbers: no x, no other name
    const auto a0 = number_value(w0), a1 = number_value(w1), a2 = number_value(w2);
    if (!a0 || !a1 || !a2) return std::nullopt;
    const double alpha = *a0, beta = *a1 - *a0;
    if (std::fabs(*a2 - (alpha + 2 * beta)) > 1e-9 * (1 + std::fabs(*a2))) return std::nullopt;  // not linear
    if (beta == 0) return std::nullopt;
    const std::int64_t s = beta > 0 ? 1 : -1;
    const std::optional<std::pair<std::int64_t, std::int64_t>> tau = shift_tangent(alpha, beta, s);
    if (!tau) return std::nullopt;
    const Atom alpha_a = terms::collect_terms(arena, w0);
    const Atom beta_a = terms::collect_terms(arena, normalize(arena, arena.add({w1, arena.mul({arena.num(-1), w0})})));
    const Atom abs_beta = s > 0 ? beta_a : normalize(arena, arena.mul({arena.num(-1), beta_a}));
    const Atom S = arena.fun(cot ? "cos" : "sin", {u}), C = arena.fun(cot ? "sin" : "cos", {u});
    const Atom C2 = arena.pow(C, arena.num(2)), S2 = arena.pow(S, arena.num(2)), SC = arena.mul({S, C});
    const Atom beta_minus_s = terms::collect_terms(arena, normalize(arena, arena.add({beta_a, arena.num(-s)})));
    Atom num = arena.add({arena.mul({alpha_a, C2}), arena.mul({beta_minus_s, SC})});
    Atom den = arena.add({C2, arena.mul({arena.num(s), alpha_a, SC}), arena.mul({abs_beta, S2})});
    if (tau->first != 0) {
        // tan(g - atan(tau)) = (N - tau*D)/(D + tau*N); the constant dropped
        const Atom ta = rat_atom(arena, tau->first, tau->second);
        const Atom shifted_num = arena.add({num, arena.mul({arena.num(-1), ta, den})});
        den = arena.add({den, arena.mul({ta, num})});
        num = shifted_num;
    }
    const Atom inner = arena.fun("atan", {arena.mul({num, arena.pow(den, arena.num(-1))})});
    return arena.add({arena.mul({arena.num(s), v}), inner});
}

// The sign beta has wherever it is real, read off its factors: numbers,
// principal roots (positive where real), even powers; nothing when a
// factor's sign is unknown (a bare parameter).
std::optional<int> sign_where_real(Atom b, Symbol x) {
    if (b.is_num()) return b.num() > 0 ? 1 : b.num() < 0 ? -1 : 0;
    if (is_call1(b, "sqrt")) return 1;
    if (b.is_pow()) {
        if (const std::optional<terms::Rat> e = terms::exponent_rat(b.exp())) {
            if (e->den() == 2) return 1;
            if (e->den() == 1 && e->num() % 2 == 0) return 1;
            if (e->den() == 1) return sign_where_real(b.base(), x);
        }
        return std::nullopt;
    }
    if (b.is_mul()) {
        int s = 1;
        for (Atom f : b.args()) {
            const std::optional<int> fs = sign_where_real(f, x);
            if (!fs || *fs == 0) return std::nullopt;
            s *= *fs;
        }
        return s;
    }
    return std::nullopt;
}

// atan(alpha + beta*tan(u)) with symbols in alpha or beta, beta of a sign
// known where real (a root: (4 + 4*a)^(-1/2)): the atan plus the staircase
// s*(u - atan(sin(u)/cos(u))) (for cot, -s*(u + atan(cos(u)/sin(u)))), flat
// between poles of tan(u), stepping by s*pi at each, where the atan steps
// by -s*pi. Where beta is imaginary, so is the atan's coefficient in a real
// derivative, and the staircase only moves the imaginary part. Written
// without tan so that no later pass reads atan(tan(u)) as u.
//
// atanh(alpha + beta*tan(u)) steps by -I*pi*sign(beta/I) where beta is
// imaginary (1/(a + b*cos(x)) with a^2 > b^2) and by an imaginary constant
// where it is real; its staircase, beta*(-beta^2)^(-1/2) = I*sign(beta/I)
// times the same steps, is real in the first case and imaginary in the
// second, so the real part is continuous for every sign of a^2 - b^2.
std::optional<Atom> staircase(AtomArena& arena, Atom w, Atom r, Symbol x, bool hyperbolic) {
    const auto t = single_tan(w);
    if (!t || w.same(*t)) return std::nullopt;
    const Symbol T = Symbol::intern("\x01" "tan");
    const Atom wt = map_nodes(arena, w, [&](Atom a) { return a.same(*t) ? arena.var(T) : a; });
    if (!is_constant(wt, x)) return std::nullopt;
    const Atom beta = normalize(arena, zelk_calc::derivative::diff(arena, wt, T));
    if (contains_symbol(beta, T) || !is_constant(beta, x)) return std::nullopt;
    std::optional<int> s = hyperbolic ? std::optional<int>(1) : sign_where_real(beta, x);
    if (s && *s == 0) return std::nullopt;
    // A sign unknown from the factors (beta = (a + b)/(a - b)) is written
    // beta*(beta^2)^(-1/2): the sign where beta is real, and where it is
    // imaginary the sign that cancels the real step of the atan.
    const bool unknown = !s;
    if (unknown) s = 1;
    const Atom u = t->args()[0];
    const bool cot = t->name().name() == "cot";
    const Atom S = arena.fun("sin", {u}), C = arena.fun("cos", {u});
    const Atom q = cot ? arena.mul({C, arena.pow(S, arena.num(-1))}) : arena.mul({S, arena.pow(C, arena.num(-1))});
    const Atom step = cot ? arena.add({u, arena.fun("atan", {q})})
                          : arena.add({u, arena.mul({arena.num(-1), arena.fun("atan", {q})})});
    // Once only: an answer that holds its staircase already keeps it.
    const Atom mark = normalize(arena, arena.fun("atan", {q}));
    if (zelk_atom::traverse::any_node(r, [&](Atom a) { return a.same(mark); })) return std::nullopt;
    const std::int64_t k = cot ? -*s : *s;
    Atom scale = arena.num(k);
    if (hyperbolic || unknown) {
        // beta^2 factor by factor, so that roots square to their radicands
        std::vector<Atom> sq{arena.num(hyperbolic ? -1 : 1)};
        for (Atom f : factors_of(beta)) {
            const std::optional<terms::Rat> e = f.is_pow() ? terms::exponent_rat(f.exp()) : std::nullopt;
            if (e && e->den() == 2) {
                sq.push_back(int_pow(arena, f.base(), e->num()));
            } else if (is_call1(f, "sqrt")) {
                sq.push_back(f.args()[0]);
            } else {
                sq.push_back(arena.pow(f, arena.num(2)));
            }
        }
        const Atom signed_beta2 = normalize(arena, arena.mul(sq));
        scale = arena.mul({scale, beta, arena.pow(signed_beta2, rat_atom(arena, -1, 2))});
    }
    return arena.add({arena.fun(hyperbolic ? "atanh" : "atan", {w}), arena.mul({scale, step})});
}

// Whether r is c*node + rest with c free of x and rest free of node: only
// then is a change of node by a constant between poles a constant change of
// r (tan(x)*atan(tan(x)) from atan(tan(x))*sec(x)^2 is not).
bool enters_linearly(AtomArena& arena, Atom r, Atom node, Symbol x) {
    const Symbol t = Symbol::intern("\x01" "atan");
    const Atom rt = map_nodes(arena, r, [&](Atom a) { return a.same(node) ? arena.var(t) : a; });
    const Atom d = zelk_calc::derivative::diff(arena, rt, t);
    return is_constant(d, x) && is_constant(d, t);
}

}  // namespace

Atom continuous_tan_atans(AtomArena& arena, Atom r, Symbol x, bool staircases_only) {
    bool changed = false;
    const Atom out = map_nodes(arena, r, [&](Atom a) -> Atom {
        const bool hyperbolic = is_call1(a, "atanh");
        if (!is_call1(a, "atan") && !hyperbolic) return a;
        if (!single_tan(a.args()[0]) || !enters_linearly(arena, r, a, x)) return a;
        auto w = hyperbolic || staircases_only ? std::nullopt : rewrite(arena, a.args()[0], x);
        if (!w) w = staircase(arena, a.args()[0], r, x, hyperbolic);
        if (!w) return a;
        changed = true;
        return *w;
    });
    return changed ? normalize(arena, out) : r;
}

Atom continuous_reciprocal_atans(AtomArena& arena, Atom r, Symbol x) {
    // the atan(k/P) calls of r, k*P^-1 in any order of factors
    struct Call {
        Atom call, flipped, p;  // atan(k/P), P/k, P
    };
    std::vector<Call> calls;
    zelk_atom::traverse::any_node(r, [&](Atom a) {
        if (!is_call1(a, "atan") || calls.size() >= 4) return false;
        const Atom g = a.args()[0];
        std::vector<Atom> ks;
        std::optional<Atom> p;
        for (Atom f : g.is_mul() ? g.args() : std::span<const Atom>(&g, 1)) {
            if (is_constant(f, x)) {
                ks.push_back(f);
            } else if (!p && f.is_pow() && f.exp().is_num(-1) && linear_form(arena, f.base(), x)) {
                p = f.base();
            } else {
                return false;
            }
        }
        if (!p) return false;
        const Atom k = ks.empty() ? arena.num(1) : ks.size() == 1 ? ks[0] : arena.mul(ks);
        if (std::none_of(calls.begin(), calls.end(), [&](const Call& c) { return c.call.same(a); }))
            calls.push_back({a, normalize(arena, arena.mul({*p, inv(arena, k)})), *p});
        return false;
    });
    if (calls.empty()) return r;
    const Symbol t = Symbol::intern("\x01" "atan");
    std::vector<Atom> out{r};
    for (const auto& [call, flipped, p] : calls) {
        const Atom rt = map_nodes(arena, r, [&](Atom a) { return a.same(call) ? arena.var(t) : a; });
        // the coefficient A(x) of the call, at the root of P: A(x)*atan(k/P)
        // jumps there by A(root)*pi
        const Atom d = zelk_calc::derivative::diff(arena, rt, t);
        const bool pole = zelk_atom::traverse::any_node(d, [&](Atom a) {
            return (a.is_pow() && !is_constant(a.base(), x) && !(a.exp().is_num() && a.exp().num() >= 0)) ||
                   (a.is_fun() && !is_constant(a, x));
        });
        if (pole || !is_constant(d, t)) continue;
        const std::optional<LinearForm> lf = linear_form(arena, p, x);
        if (!lf) continue;
        const Atom root = normalize(arena, arena.mul({arena.num(-1), lf->c, inv(arena, lf->a)}));
        Atom coeff = normalize(arena, replace_symbol(arena, d, x, root));
        if (const std::optional<Atom> e = expand::expand_bounded(arena, coeff)) coeff = *e;
        coeff = normalize(arena, terms::collect_terms(arena, normalize(arena, coeff)));
        if (coeff.is_num(0)) continue;
        // r - c*(atan(k/P) + atan(P/k))
        out.push_back(arena.mul({arena.num(-1), coeff, arena.add({call, arena.fun("atan", {flipped})})}));
    }
    if (out.size() == 1) return r;
    return normalize(arena, terms::collect_terms(arena, normalize(arena, arena.add(out))));
}

}  // namespace zelk_calc::integral
