/*
 * Integrates forms algebraic in t by splitting off the t-free factors and trying fixed candidate
 * integrators in turn. The first result whose derivative matches the integrand at the sample
 * points is kept, then scaled back by those factors. Expansion retries call integrate_algebraic
 * again on each term with a raised depth, so that recursion ends after kExpandDepths levels.
 * collect_radical_sites and subst_radical pass straight to the binomial routines with this file's
 * site and denominator limits.
 */
#include "calc/integral/kernel_algebraic.hpp"

#include "atom/normalize.hpp"
#include "calc/base/expand.hpp"
#include "calc/integral/binomial.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_admissible.hpp"
#include "calc/integral/kernel_subst.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/integral/rational.hpp"
#include "calc/integral/rational_complete.hpp"
#include "calc/integral/sqrt_quadratic.hpp"
#include "calc/terms/collect.hpp"

namespace zelk_calc::integral::kernel_subst {

using zelk_atom::normalize::normalize;

namespace {

// Integrands and rationalised forms with more nodes than this are refused.
constexpr std::uint64_t kMaxNodes = 300;
constexpr unsigned kMaxSites = 8;
constexpr std::int64_t kMaxDen = 4;
constexpr unsigned kExpandDepths = 2;
// Points in t at which verify_derivative compares a candidate's derivative with the integrand.
constexpr double kSamples[] = {-0.77, -0.41, 0.31, 0.77, 1.23};

// Expanded, like terms merged, each term integrated one level deeper.
std::optional<Atom> expand_and_retry(AtomArena& arena, Atom r, Symbol t, unsigned depth) {
    // Only depths 0 and 1 expand, which bounds the mutual recursion with integrate_algebraic.
    if (depth >= kExpandDepths) return std::nullopt;
    std::uint64_t budget = 0;
    auto e = zelk_calc::expand::expand_rec(arena, r, budget);
    // An expression that fails to expand or comes back unchanged gives nothing, since retrying it
    // would only repeat the same attempt.
    if (!e || *e == r) return std::nullopt;
    const Atom s = terms::collect_terms(arena, *e);
    // A single collected term is integrated whole.
    if (!s.is_add()) return integrate_algebraic(arena, s, t, depth + 1);
    std::vector<Atom> parts;
    parts.reserve(s.args().size());
    for (Atom term : s.args()) {
        auto a = integrate_algebraic(arena, term, t, depth + 1);
        // If one term fails, the whole sum fails.
        if (!a) return std::nullopt;
        parts.push_back(*a);
    }
    return normalize(arena, arena.add(parts));
}

// u^L = a*t + b over the shared linear inner expression, then real partial fractions.
std::optional<Atom> rationalize(AtomArena& arena, Atom r, Symbol t) {
    auto sub = binomial::rationalizing_substitution(arena, r, t, kMaxSites, kMaxDen);
    if (!sub) return std::nullopt;
    const Atom g = normalize(arena, arena.mul(sub->factors));
    // The substituted product is refused when it is too large or not a rational form.
    if (node_count(g) > kMaxNodes || !is_rational_form(g, t.name())) return std::nullopt;
    auto h = integrate_rational_complete(arena, g, sub->t.name());
    if (!h) return std::nullopt;
    // The antiderivative in the new variable is mapped back through sub->back.
    return normalize(arena, replace_symbol(arena, *h, sub->t, sub->back));
}

}  // namespace

bool collect_radical_sites(AtomArena& arena, Atom f, Symbol t, std::optional<Atom>& inner,
                           std::vector<std::int64_t>& dens, unsigned& count) {
    return binomial::collect_frac_sites(arena, f, t, inner, dens, count, kMaxSites, kMaxDen);
}

std::optional<Atom> subst_radical(AtomArena& arena, Atom f, Symbol t, Atom g, std::int64_t l, Atom u,
                                  Atom x_of_u) {
    return binomial::rationalize_subst(arena, f, t, g, l, u, x_of_u);
}

std::optional<Atom> integrate_algebraic(AtomArena& arena, Atom g, Symbol t, unsigned depth) {
    if (node_count(g) > kMaxNodes) return std::nullopt;
    auto [c, r] = split_constants(arena, g, t.name());
    // A rest free of t leaves nothing for these integrators.
    if (is_constant(r, t)) return std::nullopt;
    auto accept = [&](std::optional<Atom> a, bool check_integral) -> std::optional<Atom> {
        if (!a || (check_integral && contains_integral(*a))) return std::nullopt;
        if (!verify_derivative(r, *a, t.name(), kSamples)) return std::nullopt;
        // Only a verified result is normalised and multiplied by the split-off factors c.
        return scale_by(arena, c, normalize(arena, *a));
    };
    // The first three candidates are rejected if their result still holds an integral; the last
    // three are not checked for one.
    if (auto a = accept(binomial::integrate_binomial(arena, r, t), true)) return a;
    if (auto a = accept(sqrt_quadratic::integrate_sqrt_quadratic(arena, r, t), true)) return a;
    if (auto a = accept(rational::integrate_rational(arena, r, t.name()), true)) return a;
    if (auto a = accept(expand_and_retry(arena, r, t, depth), false)) return a;
    if (auto a = accept(rationalize(arena, r, t), false)) return a;
    return accept(integrate_rational_complete(arena, r, t.name()), false);
}

}  // namespace zelk_calc::integral::kernel_subst
