/*
 * Antiderivatives for sums whose terms did not all integrate one by one, tried in three ways. The
 * first applies integration by parts to one open term and integrates -u'*v together with the other
 * open terms. The second guesses F = u/l^k when terms carry negative powers of a log or similar
 * call. The third guesses a product whose derivative, read through one factor of one term, gives
 * the sum. The quotient and product guesses are kept only after kernel_subst::verify_derivative
 * matches their derivative to the sum at sample points. By parts is kept only when every nested
 * integrate_raw result holds no integral. Before expansion and collection, shared helpers rewrite
 * sec^2/csc^2 and root and log identities so that cancelling pieces meet in one form, and every
 * function declines with nothing past its size limits or when no candidate works.
 */
#include "calc/integral/sum_parts.hpp"

#include <algorithm>
#include <vector>

#include "atom/normalize.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/base/expand.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_subst.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/derivative/rules.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rational.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::integral {

namespace {

using zelk_atom::normalize::normalize;

// sec(u)^2 as 1 + tan(u)^2 and csc(u)^2 as 1 + cot(u)^2: the derivative of
// tan meets the tan^2 of the other terms in one form.
Atom squares_as_tangents(AtomArena& arena, Atom a) {
    // Only the square of a one-argument sec or csc call is rewritten, and every other node is
    // returned unchanged.
    return map_nodes(arena, a, [&](Atom r) -> Atom {
        if (!r.is_pow() || !r.exp().is_num(2) || !r.base().is_fun() || r.base().args().size() != 1) return r;
        const std::string_view h = r.base().name().name();
        if (h != "sec" && h != "csc") return r;
        const Atom t = arena.fun(h == "sec" ? "tan" : "cot", {r.base().args()[0]});
        return arena.add({arena.num(1), arena.pow(t, arena.num(2))});
    });
}

// log(sqrt(u)) as log(u)/2 and sqrt(u)^(2*k) as u^k, equal on the
// principal branch for every u (half the argument stays in (-pi/2, pi/2]):
// log(sqrt(x)) meets the log(x)/2 that a part v = log(x)/2 brings, and
// atan(sqrt(x))' = 1/(2*sqrt(x)*(1 + sqrt(x)^2)) the integrand's 1 + x.
Atom root_identities(AtomArena& arena, Atom a) {
    return map_nodes(arena, a, [&](Atom r) -> Atom {
        // An even numeric power of a one-argument sqrt drops the root: sqrt(u)^4 becomes u^2 and
        // sqrt(u)^-2 becomes u^-1.
        if (r.is_pow() && r.exp().is_num() && r.exp().num() % 2 == 0 && r.base().is_fun() &&
            r.base().name().name() == "sqrt" && r.base().args().size() == 1)
            return arena.pow(r.base().args()[0], arena.num(r.exp().num() / 2));
        if (!r.is_fun() || r.name().name() != "log" || r.args().size() != 1) return r;
        const Atom g = r.args()[0];
        std::optional<Atom> u;
        // Both spellings of the half power are caught: the call sqrt(u) and u to the rational
        // exponent 1/2.
        if (g.is_fun() && g.name().name() == "sqrt" && g.args().size() == 1) u = g.args()[0];
        if (g.is_pow()) {
            const auto e = terms::rat_of(g.exp());
            if (e && e->first == 1 && e->second == 2) u = g.base();
        }
        if (!u) return r;
        // The result is 2^-1*log(u), so log(sqrt(x)) and log(x)/2 normalise to the same atom.
        return arena.mul({arena.pow(arena.num(2), arena.num(-1)), arena.fun("log", {*u})});
    });
}

// a expanded when that stays within bounds, like terms collected.
Atom collected(AtomArena& arena, Atom a) {
    // The rewrites run before expansion so that tan^2 and sec^2 pieces, or log(sqrt(x)) and
    // log(x)/2, become like terms collect_terms can cancel; when expand_bounded declines, the
    // unexpanded form is kept.
    a = root_identities(arena, squares_as_tangents(arena, a));
    if (auto e = expand::expand_bounded(arena, a)) a = *e;
    return normalize(arena, terms::collect_terms(arena, normalize(arena, a)));
}

}  // namespace

// parts[i] is read for each terms[i], so parts must be at least as long as terms. For each open
// term, u is one varying factor and dv is the product of the other factors and all constants. The
// first u whose v, u' and remainder all close gives the closed parts plus u*v plus the integral of
// -u'*v with the other open terms.
std::optional<Atom> integrate_sum_by_parts(AtomArena& arena, std::span<const Atom> terms, std::span<const Atom> parts,
                                           Symbol x, IntegrateCall call) {
    std::vector<std::size_t> open;
    std::vector<Atom> closed;
    std::uint64_t nodes = 0;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        nodes += node_count(terms[i]);
        // A term is open when its part still holds an integral; closed parts enter every answer as
        // they are.
        if (contains_integral(parts[i])) {
            open.push_back(i);
        } else {
            closed.push_back(parts[i]);
        }
    }
    // Too few or too many open terms, or too large a sum, decline before any integration is
    // attempted.
    if (open.size() < kSumPartsMinOpen || open.size() > kSumPartsMaxOpen || nodes > kSumPartsMaxNodes)
        return std::nullopt;
    // Rational terms are the rational stages' to close: by parts only
    // trades them for others as large.
    if (std::all_of(terms.begin(), terms.end(), [](Atom t) { return kernel_subst::is_rational_form(t, ""); }))
        return std::nullopt;
    const auto calculus = zelk_calc::rules::calculus_rules(arena);
    const IntegrateCall inner = call.nested();
    for (std::size_t i : open) {
        std::vector<Atom> constants, varying;
        for (Atom factor : factors_of(terms[i])) (is_constant(factor, x) ? constants : varying).push_back(factor);
        // At least two non-constant factors are needed so that both u and dv vary with x.
        if (varying.size() < 2 || varying.size() > kSumPartsMaxFactors) continue;
        for (std::size_t k = 0; k < varying.size(); ++k) {
            const Atom u = varying[k];
            std::vector<Atom> rest = constants;
            for (std::size_t m = 0; m < varying.size(); ++m)
                if (m != k) rest.push_back(varying[m]);
            const Atom dv = normalize(arena, arena.mul(rest));
            // A v that still holds an integral makes this choice of u fail, and the next factor is
            // tried as u.
            const Atom v = integrate_raw(arena, dv, x, inner);
            if (contains_integral(v)) continue;
            // u' is simplified with the calculus rules for at most 20 steps and passed through
            // root_identities, so that it meets the collected remainder in the same form.
            const Atom du = normalize(arena, root_identities(arena, zelk_rewrite::simplify::simplify(arena, derivative::diff_raw(arena, u, x), calculus, 20)));
            if (contains_integral(du)) continue;
            // What is left to integrate: the other open terms and -u'*v.
            std::vector<Atom> left{arena.mul({arena.num(-1), du, v})};
            for (std::size_t j : open)
                if (j != i) left.push_back(terms[j]);
            // The other open terms are integrated together with -u'*v rather than alone, so pieces
            // that cancel between them vanish here before integration.
            const Atom rest_sum = collected(arena, arena.add(left));
            std::vector<Atom> answer = closed;
            answer.push_back(arena.mul({u, v}));
            // A remainder of exactly 0 means the parts closed everything; otherwise the remainder
            // must stay within the node limit and integrate with no integral left.
            if (!rest_sum.is_num(0)) {
                if (node_count(rest_sum) > kSumPartsMaxNodes) continue;
                const Atom w = integrate_raw(arena, rest_sum, x, inner);
                if (contains_integral(w)) continue;
                answer.push_back(w);
            }
            // Residual special functions of the halves cancel here.
            return normalize(arena, terms::collect_terms(arena, normalize(arena, arena.add(answer))));
        }
    }
    return std::nullopt;
}

// True for a non-constant one-argument call to one of these 12 functions, whose negative powers
// the quotient guess works with.
bool is_quotient_call(Atom a, Symbol x) {
    static constexpr std::string_view kCalls[] = {"log",   "atan",  "acot",  "asin", "acos", "asinh",
                                                  "acosh", "atanh", "sinh",  "cosh", "sin",  "cos"};
    return a.is_fun() && a.args().size() == 1 && !is_constant(a, x) &&
           std::find(std::begin(kCalls), std::end(kCalls), a.name().name()) != std::end(kCalls);
}

namespace {

// The integer powers of the quotient calls of x among the factors of t,
// powers of products opened: ((x^2 + 1)*log(v)^2)^-1 holds log(v)^-2.
// `opaque` gathers the calls met anywhere else (inside a sum or a call).
void log_powers(Atom t, std::int64_t e, Symbol x, std::vector<std::pair<Atom, std::int64_t>>& out,
                std::vector<Atom>& opaque) {
    auto is_log = [&](Atom a) { return is_quotient_call(a, x); };
    if (t.is_mul()) {
        for (Atom f : t.args()) log_powers(f, e, x, out, opaque);
    } else if (t.is_pow() && t.exp().is_num() && t.exp().num() > -64 && t.exp().num() < 64) {
        log_powers(t.base(), e * t.exp().num(), x, out, opaque);
    } else if (is_log(t)) {
        const auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first.same(t); });
        // The same call met in several factors adds its exponents, so log(x)*log(x)^-3 records -2.
        if (it == out.end()) out.emplace_back(t, e); else it->second += e;
    } else {
        // Any other node, such as a sum, a call or a non-numeric power, is searched whole, and
        // each quotient call inside it is marked opaque instead of given a power.
        zelk_atom::traverse::any_node(t, [&](Atom a) {
            if (is_log(a)) opaque.push_back(a);
            return false;
        });
    }
}

// The power of l in t, or nothing when l also occurs otherwise.
std::optional<std::int64_t> power_of(Atom t, Atom l, Symbol x) {
    std::vector<std::pair<Atom, std::int64_t>> powers;
    std::vector<Atom> opaque;
    log_powers(t, 1, x, powers, opaque);
    // An opaque occurrence means t is not a plain power of l times factors free of it, so no
    // exponent is reported.
    if (std::any_of(opaque.begin(), opaque.end(), [&](Atom a) { return a.same(l); })) return std::nullopt;
    for (const auto& [a, e] : powers)
        if (a.same(l)) return e;
    // A term without l has power 0, which later puts it among the rest.
    return 0;
}

}  // namespace

// Since (u*l^-k)' = u'*l^-k - k*u*l'*l^-m with k = m - 1, matching the l^-m coefficients B gives u
// = -B/(k*l'). For 1/log(x) - 1/log(x)^2: l = log(x), m = 2, B = -1, l' = 1/x, so u = x and F =
// x/log(x), whose derivative is the whole sum. Terms with no negative power of l are returned as
// rest.
std::optional<QuotientSplit> integrate_log_quotient(AtomArena& arena, std::span<const Atom> terms, Symbol x) {
    if (terms.size() < 2 || terms.size() > kSumPartsMaxNodes) return std::nullopt;
    // The logarithm of the highest negative power (-m, m >= 2) in any term.
    std::optional<Atom> l;
    // m starts at 1, so only powers -2 and below qualify, and the strict comparison keeps the
    // first l met among ties.
    std::int64_t m = 1;
    for (Atom t : terms) {
        std::vector<std::pair<Atom, std::int64_t>> powers;
        std::vector<Atom> opaque;
        log_powers(t, 1, x, powers, opaque);
        for (const auto& [a, e] : powers)
            if (e < -m && e >= -64) l = a, m = -e;
    }
    if (!l) return std::nullopt;
    std::vector<Atom> top, inside, rest;
    for (Atom t : terms) {
        const std::optional<std::int64_t> e = power_of(t, *l, x);
        if (!e) return std::nullopt;
        // Terms at the lowest power contribute their coefficient t*l^m to B; terms at a higher
        // negative power enter only the sum that the derivative check compares against.
        if (*e == -m) {
            top.push_back(arena.mul({t, arena.pow(*l, arena.num(m))}));
            inside.push_back(t);
        } else if (*e < 0 && *e > -m) {
            inside.push_back(t);
        } else {
            rest.push_back(t);
        }
    }
    // With every inside term at -m there is no lower-order part to match, and the guess declines.
    if (inside.size() == top.size()) return std::nullopt;
    const auto calculus = zelk_calc::rules::calculus_rules(arena);
    const Atom dl = normalize(arena, root_identities(arena, zelk_rewrite::simplify::simplify(arena, derivative::diff_raw(arena, *l, x), calculus, 20)));
    if (dl.is_num(0) || contains_integral(dl)) return std::nullopt;
    const std::int64_t k = m - 1;
    const Atom b = arena.add(top);
    const Atom u0 = normalize(arena, arena.mul({arena.num(-1), b, recip(arena, arena.mul({arena.num(k), dl}))}));
    const Atom u = lowest_terms(arena, collected(arena, u0), x);
    // u must be free of l, or F would not have the assumed form u*l^-k.
    if (zelk_atom::traverse::any_node(u, [&](Atom a) { return a.same(*l); })) return std::nullopt;
    const Atom F = normalize(arena, arena.mul({u, arena.pow(*l, arena.num(-k))}));
    const Atom f = normalize(arena, arena.add(inside));
    if (!kernel_subst::verify_derivative(f, F, x.name(), kernel_subst::kKernelSamples)) return std::nullopt;
    return QuotientSplit{F, std::move(rest)};
}

namespace {

// f as (base, exponent) with a rational exponent: sqrt(b) is (b, 1/2),
// sqrt(b)^k (b, k/2), b^e (b, e), anything else itself to the first.
std::pair<Atom, terms::RatPair> as_power(Atom f) {
    // sqrt(b)^(p/q) becomes (b, p/(2q)) unreduced, only for numerators in (-64, 64); any other
    // rational power keeps its own base.
    if (f.is_fun() && f.name().name() == "sqrt" && f.args().size() == 1) return {f.args()[0], {1, 2}};
    if (f.is_pow()) {
        if (const auto e = terms::rat_of(f.exp())) {
            const Atom b = f.base();
            if (b.is_fun() && b.name().name() == "sqrt" && b.args().size() == 1 && e->first > -64 && e->first < 64)
                return {b.args()[0], {e->first, 2 * e->second}};
            return {b, *e};
        }
    }
    return {f, {1, 1}};
}

}  // namespace

// Each candidate P assumes one term is P's derivative share from one factor. The first P whose
// derivative matches the whole sum is returned.
std::optional<Atom> integrate_product_derivative(AtomArena& arena, std::span<const Atom> terms, Symbol x) {
    if (terms.size() < 2 || terms.size() > kProductGuessMaxTerms) return std::nullopt;
    std::uint64_t nodes = 0;
    for (Atom t : terms) nodes += node_count(t);
    if (nodes > kSumPartsMaxNodes) return std::nullopt;
    const Atom f = normalize(arena, arena.add(std::vector<Atom>(terms.begin(), terms.end())));
    const auto calculus = zelk_calc::rules::calculus_rules(arena);
    auto d = [&](Atom u) {
        return normalize(arena, zelk_rewrite::simplify::simplify(arena, derivative::diff_raw(arena, u, x), calculus, 20));
    };
    std::vector<Atom> tried;
    // tried is shared across all terms and factors, and a candidate is recorded before
    // verification, so a failed P is never verified twice.
    auto accept = [&](Atom t, Atom ratio) -> std::optional<Atom> {
        // like factors merged first: (x + 3)*(x + 3)^(-3/2) is one power
        const Atom raw = normalize(arena, arena.mul({t, ratio}));
        const Atom merged = normalize(arena, terms::collect_terms(arena, raw));
        const Atom open = lowest_terms(arena, collected(arena, raw), x);
        // The smaller of the merged form and the expanded, reduced form is kept, with the merged
        // form winning a tie.
        const Atom P = node_count(merged) <= node_count(open) ? merged : open;
        if (is_constant(P, x) || contains_integral(P) || node_count(P) > 2 * node_count(t) + 16) return std::nullopt;
        if (std::any_of(tried.begin(), tried.end(), [&](Atom q) { return q.same(P); })) return std::nullopt;
        tried.push_back(P);
        if (!kernel_subst::verify_derivative(f, P, x.name(), kernel_subst::kKernelSamples)) return std::nullopt;
        return P;
    };
    for (Atom t : terms) {
        for (Atom factor : factors_of(t)) {
            if (is_constant(factor, x)) continue;
            const auto [b, e] = as_power(factor);
            std::optional<Atom> ratio;
            // Only a one-argument call to an integer power from 1 to 8 takes this branch. Calls
            // other than exp, sin, cos, sinh and cosh leave ratio empty and fall through to the
            // general guess below.
            if (b.is_fun() && b.args().size() == 1 && e.second == 1 && e.first >= 1 && e.first <= 8) {
                // a call to a positive power: the swap of its derivative
                const std::string_view h = b.name().name();
                const Atom u = b.args()[0], du = d(u);
                // A constant inner argument or an unevaluable u' skips the whole factor, including
                // the general guess.
                if (du.is_num(0) || contains_integral(du)) continue;
                if (h == "exp") {
                    // exp(u)^k = exp(k*u)
                    ratio = recip(arena, arena.mul({arena.num(e.first), du}));
                } else if (h == "sin" || h == "cos" || h == "sinh" || h == "cosh") {
                    // one power of the call came from its partner's derivative
                    const std::string_view to = h == "sin" ? "cos" : h == "cos" ? "sin" : h == "sinh" ? "cosh" : "sinh";
                    const Atom swap = arena.mul({arena.fun(to, {u}), recip(arena, b)});
                    // sin takes -1 because cos' = -sin. For the sum sin(x)^2 - cos(x)^2, t =
                    // sin(x)^2 gives P = -sin(x)*cos(x).
                    ratio = arena.mul({h == "sin" ? arena.num(-1) : arena.num(1), swap, recip(arena, du)});
                }
                if (ratio)
                    if (auto P = accept(t, *ratio)) return P;
            }
            // b^e as the derivative's share of b^(e + 1)
            if (e.first == -e.second || b.is_num() || e.first < -64 || e.first > 64) continue;
            const Atom db = d(b);
            if (db.is_num(0) || contains_integral(db)) continue;
            // the factor raised by one in place, not beside itself
            const std::int64_t p = e.first + e.second, q = e.second;
            // raised is b^(e+1) in the spelling the integrand uses. p/q is not reduced, so sqrt(b)
            // with e = 1/2 gives p = 3, q = 2 and sqrt(b)^3.
            const Atom raised = q == 1 ? int_pow(arena, b, p)
                                : q == 2 && p == 1 ? arena.fun("sqrt", {b})
                                : q == 2 ? arena.pow(arena.fun("sqrt", {b}), arena.num(p))
                                         : arena.pow(b, rat_atom(arena, p, q));
            // P = t*b^(e+1)/b^e/((e+1)*b') reads the power rule backwards for this factor,
            // treating the rest of t as what the other terms' derivatives supply.
            const Atom ratio2 = arena.mul({raised, recip(arena, factor), recip(arena, arena.mul({rat_atom(arena, p, q), db}))});
            if (auto P = accept(t, ratio2)) return P;
        }
    }
    return std::nullopt;
}

}  // namespace zelk_calc::integral
