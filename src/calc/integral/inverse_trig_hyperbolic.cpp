/*
 * Integrates a constant times a power of A + M*asinh(u) or A + M*acosh(u), u linear in x, times
 * polynomial factors of total degree at most 4 and optionally one radical w^(1/2) or w^(3/2).
 * substitution first tries integration by parts for a single asinh with no radical. It then
 * substitutes u = sinh(t) or u = cosh(t), expands, and uses scan_hyp_term and reduce_hyp_term to
 * turn each product of hyperbolic powers into a sum of t^k*cosh(m t) or t^k*sinh(m t). That sum
 * goes to the general integrator, with integrate_hyp_term as the fallback, and t is finally
 * replaced by asinh(u) or acosh(u).
 */
#include "calc/integral/inverse_trig.hpp"

#include <algorithm>

#include "atom/traverse.hpp"
#include "calc/base/expand.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/inverse_trig_util.hpp"
#include "calc/integral/rules.hpp"

// Stage F of the inverse-trigonometric stage: powers of asinh and acosh
// times polynomials and a radical, by u = sinh(t) or u = cosh(t).
namespace zelk_calc::integral::inverse_trig {

namespace traverse = zelk_atom::traverse;

// Factors are read one at a time into four tallies; a factor of any other shape, including a
// hyperbolic function of anything but t itself, declines the whole term. For
// 5*t^2*cosh(t)^3*sinh(t) the record is constants {5}, k = 2, c = 3, s = 1.
std::optional<HypTerm> scan_hyp_term(Atom term, Symbol t) {
    HypTerm rec;
    std::uint64_t k = 0, c = 0, s = 0;
    // The hyperbolic function of t in a, when a is one.
    auto hyp_of_t = [&](Atom a) -> std::uint64_t* {
        if (!is_call1(a) || !is_var_named(a.args()[0], t)) return nullptr;
        if (a.name().name() == "cosh") return &c;
        if (a.name().name() == "sinh") return &s;
        return nullptr;
    };
    for (Atom factor : factors_of(term)) {
        if (is_constant(factor, t)) {
            rec.constants.push_back(factor);
        } else if (is_var_named(factor, t)) {
            k += 1;
        } else if (std::uint64_t* h = hyp_of_t(factor)) {
            *h += 1;
        } else if (factor.is_pow() && factor.exp().is_num() && is_var_named(factor.base(), t) &&
                   factor.exp().num() >= 0) {
            // The exponent was checked to be non-negative, so the cast cannot wrap.
            k += static_cast<std::uint64_t>(factor.exp().num());
        } else if (factor.is_pow() && factor.exp().is_num() && factor.exp().num() >= 1 && hyp_of_t(factor.base())) {
            *hyp_of_t(factor.base()) += static_cast<std::uint64_t>(factor.exp().num());
        } else {
            return std::nullopt;
        }
        // Counts only grow: past a limit there is no record.
        if (k > 4 || c + s > 8) return std::nullopt;
    }
    rec.k = static_cast<std::uint32_t>(k);
    rec.c = static_cast<std::uint32_t>(c);
    rec.s = static_cast<std::uint32_t>(s);
    return rec;
}

// Uses cosh^c sinh^s = 2^-n (e^t + e^-t)^c (e^t - e^-t)^s with n = c + s. The coefficients of e^(m
// t) and e^(-m t) are equal when s is even and opposite when s is odd, so each pair folds into
// 2*fm*cosh(m t) or 2*fm*sinh(m t), over 2^n. For sinh(t)^2, m = 0 gives fm = -2, so -1/2, and m =
// 2 gives fm = 1, so cosh(2 t)/2.
bool reduce_hyp_term(AtomArena& arena, std::span<const Atom> constants, std::uint32_t k, std::uint32_t c,
                     std::uint32_t s, Atom t, std::vector<Atom>& out) {
    std::vector<Atom> parts(constants.begin(), constants.end());
    if (k >= 1) parts.push_back(int_pow(arena, t, k));
    if (c == 0 && s == 0) {
        out.push_back(normalize(arena, arena.mul(parts)));
        return true;
    }
    const std::uint64_t n = std::uint64_t(c) + s;
    if (n > 8) return false;
    const std::string_view g = s % 2 == 0 ? "cosh" : "sinh";
    // Only m with the parity of n can occur, since each factor shifts the exponent by 1.
    for (std::uint64_t m = n % 2; m <= n; m += 2) {
        // The coefficient of e^(m t) in (e^t + e^-t)^c (e^t - e^-t)^s.
        std::int64_t fm = 0;
        for (std::uint32_t gi = 0; gi <= c; ++gi) {
            // h is how many sinh factors contribute e^t when gi cosh factors do; together they
            // must give (n + m)/2 factors of e^t to reach exponent m.
            const std::int64_t h = static_cast<std::int64_t>((n + m) / 2) - gi;
            if (h < 0 || h > static_cast<std::int64_t>(s)) continue;
            std::int64_t term = sat_mul_i64(binomial(c, gi), binomial(s, static_cast<std::uint32_t>(h)));
            // Each sinh factor that contributes e^-t brings a minus sign.
            if ((s - h) % 2 != 0) term = -term;
            fm = sat_add_i64(fm, term);
        }
        if (fm == 0) continue;
        std::vector<Atom> term = parts;
        std::int64_t num = fm;
        // The m = 0 term has no partner, so only m > 0 doubles; n <= 8 keeps the denominator 2^n
        // at most 256.
        if (m > 0 && __builtin_mul_overflow(fm, 2, &num)) return false;
        term.insert(term.begin() + static_cast<std::ptrdiff_t>(constants.size()),
                    rat_atom(arena, num, std::int64_t(1) << n));
        if (m > 0) {
            const Atom arg = m == 1 ? t : arena.mul({arena.num(static_cast<std::int64_t>(m)), t});
            term.push_back(arena.fun(g, {arg}));
        }
        out.push_back(normalize(arena, arena.mul(term)));
    }
    return true;
}

// Accepts constants, non-negative powers of t of total degree at most 4, and at most one sinh or
// cosh whose argument is t or a positive integer times t; a second hyperbolic factor or any other
// shape declines.
std::optional<Atom> integrate_hyp_term(AtomArena& arena, Atom term, Symbol t) {
    const Atom tv = arena.var(t);
    std::vector<Atom> constants;
    std::uint64_t k = 0;
    std::optional<std::string_view> hyp;
    std::int64_t lambda = 1;
    for (Atom factor : factors_of(term)) {
        if (is_constant(factor, t)) {
            constants.push_back(factor);
        } else if (is_var_named(factor, t)) {
            k += 1;
        } else if (factor.is_pow() && is_var_named(factor.base(), t) && factor.exp().is_num() &&
                   factor.exp().num() >= 0) {
            k += static_cast<std::uint64_t>(factor.exp().num());
        } else if (!hyp && (is_call1(factor, "sinh") || is_call1(factor, "cosh"))) {
            const Atom arg = factor.args()[0];
            if (is_var_named(arg, t)) {
                lambda = 1;
            } else if (arg.is_mul() && arg.args().size() == 2) {
                Atom l = arg.args()[0], v = arg.args()[1];
                if (!l.is_num()) std::swap(l, v);
                if (!l.is_num() || l.num() < 1 || !is_var_named(v, t)) return std::nullopt;
                lambda = l.num();
            } else {
                return std::nullopt;
            }
            hyp = factor.name().name();
        } else {
            return std::nullopt;
        }
        if (k > 4) return std::nullopt;
    }
    if (!hyp) {
        // Without a hyperbolic factor the integral is t^(k + 1)/(k + 1), written as t alone when k
        // is 0.
        constants.push_back(k == 0 ? tv : arena.pow(tv, arena.num(static_cast<std::int64_t>(k + 1))));
        constants.push_back(k == 0 ? arena.num(1) : rat_atom(arena, 1, static_cast<std::int64_t>(k + 1)));
        return normalize(arena, arena.mul(constants));
    }
    const std::string_view other = *hyp == "sinh" ? "cosh" : "sinh";
    const Atom arg = lambda == 1 ? tv : arena.mul({arena.num(lambda), tv});
    // t^k H(l t) by parts: sum over l of (-1)^l k!/(k-l)! t^(k-l) lambda^-(l+1)
    // times the other function for even l, H for odd l.
    std::vector<Atom> terms;
    // falling holds k!/(k - l)! and power holds lambda^(l + 1); both are updated before the term
    // for l is built, and overflow declines. For t*cosh(2 t): l = 0 gives t*sinh(2 t)/2, l = 1
    // gives -cosh(2 t)/4.
    std::int64_t falling = 1, power = lambda;
    for (std::uint64_t l = 0; l <= k; ++l) {
        if (l > 0) {
            if (__builtin_mul_overflow(falling, static_cast<std::int64_t>(k + 1 - l), &falling) ||
                __builtin_mul_overflow(power, lambda, &power))
                return std::nullopt;
        }
        std::vector<Atom> parts = constants;
        if (l % 2 == 1) parts.push_back(arena.num(-1));
        if (falling != 1) parts.push_back(arena.num(falling));
        if (l < k) parts.push_back(int_pow(arena, tv, static_cast<std::int64_t>(k - l)));
        parts.push_back(arena.pow(arena.num(power), arena.num(-1)));
        parts.push_back(arena.fun(l % 2 == 0 ? other : *hyp, {arg}));
        terms.push_back(normalize(arena, arena.mul(parts)));
    }
    return normalize(arena, arena.add(terms));
}

namespace {
// Declared ahead so stage F can pass by_parts = true while the by-parts branch calls it again with
// false.
std::optional<Atom> substitution(AtomArena& arena, Atom f, Symbol x, bool by_parts);
}  // namespace

std::optional<Atom> hyperbolic_substitution(AtomArena& arena, Atom f, Symbol x) { return substitution(arena, f, x, true); }

namespace {

// Classifies each factor: constants; the first A + M*F(u), optionally under a power that
// number_exponent accepts within 1 to 4; then one radical w^(n/2) with n = 1 or 3; then polynomial
// factors, each of degree at least 1, totalling at most 4. Anything else declines.
std::optional<Atom> substitution(AtomArena& arena, Atom f, Symbol x, bool by_parts) {
    if (f.is_add()) return std::nullopt;
    std::vector<Atom> constants, polys;
    std::optional<InvMatch> in;
    std::int64_t e = 1;
    std::optional<Atom> radical;
    std::int64_t n = 0;
    std::uint64_t degree = 0;
    for (Atom factor : factors_of(f)) {
        if (is_constant(factor, x)) {
            constants.push_back(factor);
            continue;
        }
        if (!in) {
            Atom base = factor;
            std::int64_t power = 1;
            if (auto p = number_exponent(factor, 1, 4)) {
                base = factor.base();
                power = *p;
            }
            InvMatch m = match_inv_base(arena, base, x);
            if (m.family != kNoFamily) {
                // A factor of any other inverse family declines at once instead of being read as a
                // polynomial or radical.
                if (m.family != kAsinh && m.family != kAcosh) return std::nullopt;
                in = m;
                e = power;
                continue;
            }
        }
        if (!radical) {
            if (is_call1(factor, "sqrt")) {
                radical = factor.args()[0];
                n = 1;
                continue;
            }
            if (factor.is_pow() && is_call1(factor.base(), "sqrt") && (factor.exp().is_num(1) || factor.exp().is_num(3))) {
                radical = factor.base().args()[0];
                n = factor.exp().num();
                continue;
            }
            if (factor.is_pow()) {
                auto r = rules::rat_of(factor.exp());
                if (r && r->second == 2 && (r->first == 1 || r->first == 3)) {
                    radical = factor.base();
                    n = r->first;
                    continue;
                }
            }
        }
        auto d = poly_deg(factor, x);
        // degree never exceeds 4 here, so 4 - degree cannot wrap.
        if (!d || *d < 1 || *d > 4 - degree) return std::nullopt;
        degree += *d;
        polys.push_back(factor);
    }
    if (!in) return std::nullopt;
    auto lf = linear_form(arena, in->u, x);
    if (!lf || is_zero_atom(arena, lf->a)) return std::nullopt;
    // c is the constant in u = a*x + c; the radical is matched against the kernel at a*x only, so
    // a shifted argument with a radical declines.
    const bool centred = is_zero_atom(arena, lf->c);
    if (radical && !centred) return std::nullopt;
    // P(x)*asinh(u) by parts: Q*asinh(u) less the integral of Q*u'/sqrt(1 + u^2),
    // Q the integral of P, in x and sqrt(1 + u^2) (x*asinh(x) gives
    // x^2*asinh(x)/2 - x*sqrt(x^2 + 1)/4 + log(2*x + 2*sqrt(x^2 + 1))/4;
    // through u = sinh(t) it comes back in exp(2*asinh(x))). The shorter
    // of the two answers is kept: for higher powers of x the root's
    // integral is the longer one.
    if (by_parts && in->family == kAsinh && e == 1 && !radical && !polys.empty()) {
        const Atom q = sub_integral(arena, normalize(arena, arena.mul(polys)), x);
        const Atom root = arena.fun("sqrt", {arena.add({arena.num(1), arena.pow(in->u, arena.num(2))})});
        // dw is q times the derivative of M*asinh(u), with u' = a because u is linear.
        const Atom dw = normalize(arena, arena.mul({q, in->m, lf->a, inv(arena, root)}));
        // An unevaluated q is reused as w so that the check below skips the branch.
        const Atom w = contains_integral(q) ? q : sub_integral(arena, dw, x);
        if (!contains_integral(w)) {
            const Atom phi = arena.add({in->a, arena.mul({in->m, arena.fun("asinh", {in->u})})});
            constants.push_back(arena.add({arena.mul({q, phi}), arena.mul({arena.num(-1), w})}));
            const Atom parts = normalize(arena, arena.mul(constants));
            // The substitution route is run as well; the answer with fewer nodes wins, and parts
            // is kept on a tie or when the other declines.
            const std::optional<Atom> other = substitution(arena, f, x, false);
            return other && node_count(*other) < node_count(parts) ? *other : parts;
        }
    }
    // t is a fresh symbol; with sub = sinh(t) or cosh(t), x = (sub - c)/a and dx = dsub/a dt.
    const std::optional<Symbol> t = pick_subst_symbol(f, x);
    if (!t) return std::nullopt;
    const Atom tv = arena.var(*t);
    const bool asinh = in->family == kAsinh;
    const Atom sub = arena.fun(asinh ? "sinh" : "cosh", {tv});
    const Atom dsub = arena.fun(asinh ? "cosh" : "sinh", {tv});
    const Atom inv_a = inv(arena, lf->a);
    const Atom xt = centred ? arena.mul({sub, inv_a})
                            : arena.mul({arena.add({sub, arena.mul({arena.num(-1), lf->c})}), inv_a});
    std::vector<Atom> parts = constants;
    // F(u) becomes t, so the inverse factor becomes (A + M*t)^e.
    parts.push_back(int_pow(arena, normalize(arena, arena.add({in->a, arena.mul({in->m, tv})})), e));
    for (Atom p : polys) parts.push_back(replace_symbol(arena, p, x, xt));
    parts.push_back(arena.mul({dsub, inv_a}));
    if (radical) {
        // sqrt(1 + sinh^2) = cosh and sqrt(cosh^2 - 1) = sinh.
        const KernelSum ks = kernel_sum(arena, in->family, lf->a, x);
        // sigma satisfies radicand = sigma*K, so w^(n/2) becomes sigma^(n/2) times cosh(t)^n or
        // sinh(t)^n; a rational sigma must be positive.
        auto sigma = radicand_normalization(arena, *radical, ks.k, ks.d, x);
        if (!sigma || !sqrt_norm_positive(*sigma)) return std::nullopt;
        parts.push_back(arena.pow(*sigma, rat_atom(arena, n, 2)));
        parts.push_back(int_pow(arena, dsub, n));
    }
    Atom g = normalize(arena, arena.mul(parts));
    if (auto ex = expand::expand_bounded(arena, g)) g = *ex;
    const Atom h = collect(arena, normalize(arena, g));
    // Node limits after collection and after reduction bound the size of expanded powers; past
    // either limit the stage declines.
    if (node_count(h) > kHypNodes) return std::nullopt;
    std::vector<Atom> linear;
    for (Atom term : h.is_add() ? h.args() : std::span<const Atom>(&h, 1)) {
        // Each term must be constants * t^k * cosh(t)^c * sinh(t)^s within the scan limits; one
        // failure declines all.
        auto rec = scan_hyp_term(term, *t);
        if (!rec || !reduce_hyp_term(arena, rec->constants, rec->k, rec->c, rec->s, tv, linear)) return std::nullopt;
    }
    const Atom l = normalize(arena, arena.add(linear));
    if (node_count(l) > kLinearNodes) return std::nullopt;
    // t stands for F(u) alone, since A and M are already inside (A + M*t)^e.
    const Atom phi = arena.fun(family_name(in->family), {in->u});
    // A term t^k*H(m*t) goes to the driver once per depth of the elementary
    // pass, and each visit of the rules stage would build the table for t
    // again: one build serves them all.
    std::optional<rules::TableLease> lease;
    // The lease is taken only when some term has two or more factors varying in t, such as
    // t^2*cosh(2 t); it lasts to the end of the call and so covers sub_integral.
    for (Atom term : l.is_add() ? l.args() : std::span<const Atom>(&l, 1)) {
        std::size_t varying = 0;
        for (Atom factor : factors_of(term)) varying += is_constant(factor, *t) ? 0 : 1;
        if (varying >= 2) {
            lease.emplace(arena, t->name());
            break;
        }
    }
    const Atom r = sub_integral(arena, l, *t);
    if (!contains_integral(r)) return normalize(arena, replace_symbol(arena, r, *t, phi));
    // When the general integrator leaves an integral, each term is redone by integrate_hyp_term,
    // and a term it declines declines the stage.
    std::vector<Atom> ints;
    for (Atom term : l.is_add() ? l.args() : std::span<const Atom>(&l, 1)) {
        auto i = integrate_hyp_term(arena, term, *t);
        if (!i) return std::nullopt;
        ints.push_back(*i);
    }
    return normalize(arena, replace_symbol(arena, normalize(arena, arena.add(ints)), *t, phi));
}

}  // namespace

}  // namespace zelk_calc::integral::inverse_trig
