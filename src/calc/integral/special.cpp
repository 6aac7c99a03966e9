/*
 * Closed forms in special functions for integrands that the rule table does not take.
 * integrate_special splits f into flat factors and tries each route in turn: single factors
 * (Gaussians, 1/log, Fresnel kernels), two-factor phases (exponentials and trig over powers of x
 * or over linear denominators, error functions times exp), a monomial times exp of a quadratic or
 * sin/cos of x^2, special fractions, and finally a polynomial or negative power of x times one
 * special function of a linear argument. Each helper builds atoms in the arena and returns nothing
 * when its shape does not fit, so the next route can try. Recurrences are bounded by kBudget or
 * kEiBudget.
 */
#include "calc/integral/special.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include "atom/normalize.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/terms/rat.hpp"
#include "calc/integral/special_util.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/parts.hpp"
#include "calc/terms/rational.hpp"

namespace zelk_calc::integral::special {

namespace {

// A one-argument call with exactly this name.
bool is_call1(Atom a, std::string_view name) {
    return a.is_fun() && a.args().size() == 1 && a.name().name() == name;
}
// x raised to exactly the numeric exponent e.
bool is_x_pow(Atom a, Atom x, std::int64_t e) {
    return a.is_pow() && is_var_named(a.base(), x.name()) && a.exp().is_num(e);
}

// binom(j, i) by the product formula, exact for j <= 8.
std::int64_t binom(std::int64_t j, std::int64_t i) {
    // Using the smaller of i and j - i keeps the loop short. Each step divides exactly, because r
    // times the next factor is a binomial coefficient times t; binom(5, 2) runs k = 2, r = 4, then
    // 4*5/2 = 10.
    const std::int64_t k = std::min(i, j - i);
    std::int64_t r = 1;
    for (std::int64_t t = 1; t <= k; ++t) r = r * (j - k + t) / t;
    return r;
}

// A special function of a linear argument: kind 0 S(u), 1 S(u)^2, 2 Ei(p, u).
struct SpecialFactor {
    // 0 for S(u), 1 for S(u)^2, 2 for the two-argument Ei(p, u).
    int kind;
    Head head;
    std::int64_t order;  // kind 2
    // The special function's argument, read as a*x + b. poly_times and integrate_special use a, b
    // and b_zero to move between x and u.
    Linear lin;
};

// Reads one factor into a SpecialFactor. Any head known to Head::from_name may appear alone;
// squares refuse erfc and Ei; Ei(p, u) needs an integer p in [-8, 8]. Every form needs an argument
// linear in x.
std::optional<SpecialFactor> read_special(AtomArena& arena, Atom g, Symbol x) {
    if (g.is_fun() && g.args().size() == 1) {
        auto h = Head::from_name(g.name().name());
        if (!h) return std::nullopt;
        auto l = lin_of(arena, g.args()[0], x);
        if (!l) return std::nullopt;
        return SpecialFactor{0, *h, 0, *l};
    }
    if (g.is_pow() && g.exp().is_num(2) && g.base().is_fun() && g.base().args().size() == 1) {
        auto h = Head::from_name(g.base().name().name());
        if (!h || h->code == Head::Erfc || h->code == Head::Ei) return std::nullopt;
        auto l = lin_of(arena, g.base().args()[0], x);
        if (!l) return std::nullopt;
        return SpecialFactor{1, *h, 0, *l};
    }
    if (g.is_fun() && g.args().size() == 2 && g.name().name() == "Ei") {
        const Atom p = g.args()[0];
        if (!p.is_num() || p.num() < -8 || p.num() > 8) return std::nullopt;
        auto l = lin_of(arena, g.args()[1], x);
        if (!l) return std::nullopt;
        return SpecialFactor{2, Head{Head::Ei}, p.num(), *l};
    }
    return std::nullopt;
}

// Antiderivative in u of u^i * S(u) (kind 0) or u^i * S(u)^2 (kind 1).
std::optional<Atom> base_integral(AtomArena& arena, const SpecialFactor& sf, std::int64_t i) {
    const Atom u = sf.lin.u;
    const Atom S = call(arena, sf.head.name(), u);
    const Atom inv = recip_or_one(arena, i + 1);
    const Atom two_over_sqrt_pi = muln(arena, {num(arena, 2), powi_clean(arena, sqrt_of(arena, pi(arena)), -1)});
    std::optional<Atom> k;
    if (sf.kind == 0) {
        switch (sf.head.code) {
            case Head::Erf:
            case Head::Erfc:
            case Head::Erfi: {
                // S' of erf and erfc is +-2/sqrt(pi)*exp(-u^2), and of erfi 2/sqrt(pi)*exp(u^2),
                // hence the sign passed and the factor applied next.
                auto q = int_pow_exp_quad(arena, u, i + 1, sf.head.code == Head::Erfi ? 1 : -1, kBudget);
                if (q) k = muln(arena, {two_over_sqrt_pi, *q});
                if (k && sf.head.code == Head::Erfc) k = negate(arena, *k);
                break;
            }
            // S'(u) of Si, Ci, Shi and Chi is the kernel over u, so u^(i+1)*S'(u) reduces to u^i
            // times the kernel, and i is passed rather than i + 1.
            case Head::Si: k = int_pow_trig(arena, u, i, Trig::Sin, kBudget); break;
            case Head::Ci: k = int_pow_trig(arena, u, i, Trig::Cos, kBudget); break;
            case Head::Shi: k = int_pow_trig(arena, u, i, Trig::Sinh, kBudget); break;
            case Head::Chi: k = int_pow_trig(arena, u, i, Trig::Cosh, kBudget); break;
            // Ei'(u) = exp(u)/u, likewise leaving u^i*exp(u).
            case Head::Ei: k = int_pow_exp(arena, u, num(arena, 1), i, kBudget); break;
        }
        if (!k) return std::nullopt;
        return addn(arena, {muln(arena, {powi_clean(arena, u, i + 1), S, inv}), negate(arena, muln(arena, {inv, *k}))});
    }
    // For S^2, by parts, the rest term is 2/(i+1) times the integral of u^(i+1)*S*S'. The helpers
    // below supply that integral, and erfc and Ei never arrive here as squares.
    switch (sf.head.code) {
        case Head::Erf:
        case Head::Erfi: {
            auto m = m_gauss(arena, u, sf.head.code == Head::Erfi ? 1 : -1, i + 1, kBudget);
            if (m) k = muln(arena, {two_over_sqrt_pi, *m});
            break;
        }
        case Head::Si:
        case Head::Ci:
        case Head::Shi:
        case Head::Chi: {
            const bool circ = sf.head.code == Head::Si || sf.head.code == Head::Ci;
            const int which = (sf.head.code == Head::Si || sf.head.code == Head::Shi) ? 0 : 1;
            auto ab = ab_pair(arena, u, circ ? Family::Circular : Family::Hyperbolic, which, i, kBudget);
            if (ab) k = which == 0 ? ab->second : ab->first;
            break;
        }
        // Any other head leaves k empty, and the attempt fails.
        default: break;
    }
    if (!k) return std::nullopt;
    return addn(arena, {muln(arena, {powi_clean(arena, u, i + 1), powi_clean(arena, S, 2), inv}),
                        negate(arena, muln(arena, {num(arena, 2), inv, *k}))});
}

// Sum over j of c_j * a^-(j+1) * sum_i binom(j, i) (-b)^(j-i) I_i.
std::optional<Atom> poly_times(AtomArena& arena, const SpecialFactor& sf, const Coeffs& c) {
    const Atom nb = negate(arena, sf.lin.b);
    std::vector<Atom> terms;
    for (std::size_t j = 0; j < c.size(); ++j) {
        if (c[j].is_num(0)) continue;
        const auto jj = static_cast<std::int64_t>(j);
        std::vector<Atom> inner;
        for (std::int64_t i = 0; i <= jj; ++i) {
            auto I = base_integral(arena, sf, i);
            if (!I) return std::nullopt;
            inner.push_back(muln(arena, {num(arena, binom(jj, i)), powi_clean(arena, nb, jj - i), *I}));
        }
        terms.push_back(muln(arena, {c[j], powi_clean(arena, sf.lin.a, -(jj + 1)), addn(arena, inner)}));
    }
    return addn(arena, terms);
}

// A number, or an expression of numbers alone, that is positive.
bool positive_constant(Atom c) {
    // A value that cannot be evaluated, is not finite, or is not above zero counts as not
    // positive.
    const auto v = kernel_subst::eval_real(c, {});
    return v && std::isfinite(*v) && *v > 0;
}

// A structural root is preferred, normalized; otherwise a plain sqrt is left.
Atom root_of(AtomArena& arena, Atom s) {
    if (auto r = structural_sqrt(arena, s)) return zelk_atom::normalize::normalize(arena, *r);
    return sqrt_of(arena, s);
}

// sqrt(|c|) for a fraction c = P/Q as (m/Q)*sqrt(k), k square-free where
// the trial division finds it: sqrt(P*Q) = m*sqrt(k). Nothing for an
// integer, for what is not a rational number, or for parts too large.
using terms::i128;
struct RationalRoot {
    std::int64_t m, q, k;
};
std::optional<RationalRoot> rational_root(Atom c) {
    // The sign of c is dropped here, so callers choose between erf and erfi separately.
    const auto v = terms::exponent_rat(c);
    if (!v || v->is_zero() || v->is_integer()) return std::nullopt;
    // Worked case: c = -3/8 gives p = 3, q = 8, p*q = 24 = 2^2*6, so m = 2, k = 6, and sqrt(3/8) =
    // (2/8)*sqrt(6) = sqrt(6)/4.
    const i128 p = v->num() < 0 ? -v->num() : v->num(), q = v->den();
    constexpr i128 kLimit = i128(1) << 62;
    // p and q below 2^62 keep their product inside i128, and the product's bound keeps k inside
    // int64.
    if (p >= kLimit || q >= kLimit || p * q >= kLimit) return std::nullopt;
    std::int64_t k = static_cast<std::int64_t>(p * q);
    const std::int64_t m = terms::take_square_part(k, 1 << 16);
    return RationalRoot{m, static_cast<std::int64_t>(q), k};
}

// n/d * sqrt(k) as a tidy product (sqrt(1) dropped, the fraction reduced).
Atom scaled_root(AtomArena& arena, std::int64_t n, std::int64_t d, std::int64_t k) {
    // With m = 2, q = 8, k = 6, 1/(2r) is scaled_root(8, 24, 6), which reduces to sqrt(6)/3.
    const std::int64_t g = std::gcd(n, d);
    std::vector<Atom> fs{rat_atom(arena, n / g, d / g)};
    if (k != 1) fs.push_back(sqrt_of(arena, num(arena, k)));
    return muln(arena, fs);
}

// exp(c2*x^2 + c1*x + c0) by completing the square: with u = x + c1/(2*c2)
// it is exp(c0 - c1^2/(4*c2)) * sqrt(pi)/(2*r) * erf(r*u), r = sqrt(-c2);
// erfi with r = sqrt(c2) when c2 is positive, so the form stays real.
std::optional<Atom> gaussian(AtomArena& arena, Atom w, Atom X) {
    using zelk_atom::normalize::normalize;
    const auto c = poly_coeffs(arena, w, X.name());
    // Only a true quadratic, with exactly three coefficients read lowest first, is taken.
    if (!c || c->size() != 3) return std::nullopt;
    const Atom c2 = normalize(arena, (*c)[2]), c1 = normalize(arena, (*c)[1]), c0 = normalize(arena, (*c)[0]);
    if (c2.is_num(0)) return std::nullopt;
    // A positive c2 leads to erfi; anything not provably positive, symbols included, is treated as
    // negative and leads to erf.
    const bool up = positive_constant(c2);
    // A rational c2 = +-P/Q: r = (m/Q)*sqrt(k) and 1/(2r) = Q*sqrt(k)/(2*m*k),
    // so no root of a fraction and no reciprocal of a root is left.
    const auto rr = rational_root(c2);
    const Atom r = rr ? scaled_root(arena, rr->m, rr->q, rr->k)
                      : root_of(arena, up ? c2 : normalize(arena, negate(arena, c2)));
    const Atom half_inv_r = rr ? scaled_root(arena, rr->q, 2 * rr->m * rr->k, rr->k)
                               : arena.pow(muln(arena, {num(arena, 2), r}), num(arena, -1));
    // half_c1 is c1/(2*c2), the shift that completes the square.
    const Atom half_c1 = muln(arena, {c1, arena.pow(muln(arena, {num(arena, 2), c2}), num(arena, -1))});
    // Like terms collected: the shift of exp(-x^2 + 2*x) reads x - 1, not x + 2*(-2)^-1.
    auto tidy = [&](Atom a) { return normalize(arena, terms::collect_terms(arena, normalize(arena, a))); };
    const Atom u = c1.is_num(0) ? X : tidy(addn(arena, {X, half_c1}));
    // For exp(-x^2 + 2*x), c2 = -1, c1 = 2 and c0 = 0, so half_c1 = -1, u = x - 1 and shift = 0 -
    // 2*(-1)/2 = 1, giving sqrt(pi)/2*erf(x - 1)*exp(1).
    const Atom shift = tidy(addn(arena, {c0, negate(arena, muln(arena, {c1, half_c1, recip(arena, 2)}))}));
    std::vector<Atom> fs{sqrt_of(arena, pi(arena)), half_inv_r, call(arena, up ? "erfi" : "erf", muln(arena, {r, u}))};
    // A zero shift leaves no exp(0) factor.
    if (!shift.is_num(0)) fs.push_back(call(arena, "exp", shift));
    return normalize(arena, muln(arena, fs));
}

std::optional<Atom> one_factor(AtomArena& arena, Atom g, Atom X) {
    if (is_call1(g, "exp")) {
        const Atom w = g.args()[0];
        // exp(x^2) gives sqrt(pi)/2*erfi(x).
        if (is_x_squared(w, X)) {
            return arena.mul({sqrt_of(arena, pi(arena)), arena.pow(num(arena, 2), num(arena, -1)), call(arena, "erfi", X)});
        }
        // exp(c*x^2) with c free of x, not a positive number and not rational: r = sqrt(-c), the
        // erf form. Positive and rational c are left to gaussian.
        if (w.is_mul() && w.args().size() == 2 && is_x_pow(w.args()[1], X, 2) && is_constant(w.args()[0], X.name()) &&
            !positive_constant(w.args()[0]) && !rational_root(w.args()[0])) {
            const Atom r = root_of(arena, zelk_atom::normalize::normalize(arena, arena.mul({num(arena, -1), w.args()[0]})));
            return arena.mul({sqrt_of(arena, pi(arena)), arena.pow(arena.mul({num(arena, 2), r}), num(arena, -1)),
                              call(arena, "erf", arena.mul({r, X}))});
        }
        // Everything else under exp goes to gaussian, which refuses anything that is not quadratic
        // in x.
        return gaussian(arena, w, X);
    }
    // 1/log(a*x + b): Ei(log(a*x + b))/a.
    if (g.is_pow() && g.exp().is_num(-1) && is_call1(g.base(), "log")) {
        const auto lin = lin_of(arena, g.base().args()[0], X.name());
        if (!lin) return std::nullopt;
        return muln(arena, {call(arena, "Ei", g.base()), powi_clean(arena, lin->a, -1)});
    }
    // sin(x^2) and cos(x^2) give sqrt(pi/2)*fresnels or fresnelc of sqrt(2/pi)*x; any other head
    // of x^2 gets nothing.
    if (g.is_fun() && g.args().size() == 1 && is_x_squared(g.args()[0], X)) {
        const std::string_view n = g.name().name();
        if (n != "sin" && n != "cos") return std::nullopt;
        const Atom p = pi(arena);
        return arena.mul({sqrt_of(arena, arena.mul({p, arena.pow(num(arena, 2), num(arena, -1))})),
                          call(arena, n == "sin" ? "fresnels" : "fresnelc",
                               arena.mul({sqrt_of(arena, arena.mul({num(arena, 2), arena.pow(p, num(arena, -1))})), X}))});
    }
    // sin(c*x^2 + d*x + e), cos(...), c a nonzero rational number: with the
    // square completed, u = x + d/(2c) and s = e - d^2/(4c), sin(c*u^2 + s)
    // is sin(c*u^2)*cos(s) + cos(c*u^2)*sin(s); then sqrt(|c|)*u, sin odd
    // and cos even in c.
    if (g.is_fun() && g.args().size() == 1 && (g.name().name() == "sin" || g.name().name() == "cos")) {
        using zelk_atom::normalize::normalize;
        const auto cs = poly_coeffs(arena, g.args()[0], X.name());
        if (!cs || cs->size() != 3) return std::nullopt;
        const Atom c_atom = normalize(arena, (*cs)[2]);
        const auto c = terms::exponent_rat(c_atom);
        if (!c || c->is_zero()) return std::nullopt;
        const bool neg = c->num() < 0;
        const i128 cn = neg ? -c->num() : c->num();
        // Numerator and denominator must fit in int64 for rat_atom and scaled_root.
        if (cn >= (i128(1) << 62) || c->den() >= (i128(1) << 62)) return std::nullopt;
        const auto an = static_cast<std::int64_t>(cn), ad = static_cast<std::int64_t>(c->den());
        auto tidy = [&](Atom a) { return normalize(arena, terms::collect_terms(arena, normalize(arena, a))); };
        const Atom c1 = normalize(arena, (*cs)[1]), c0 = normalize(arena, (*cs)[0]);
        const Atom half_c1 = muln(arena, {c1, arena.pow(muln(arena, {num(arena, 2), c_atom}), num(arena, -1))});
        const Atom U = c1.is_num(0) ? X : tidy(addn(arena, {X, half_c1}));
        // Without a linear term, e itself is the shift; otherwise shift = e - d^2/(4c).
        const Atom shift = c1.is_num(0) ? c0 : tidy(addn(arena, {c0, negate(arena, muln(arena, {c1, half_c1, recip(arena, 2)}))}));
        // A fraction's root as a number times the root of an integer (see gaussian).
        const auto rr = rational_root(c_atom);
        const Atom r = rr ? scaled_root(arena, rr->m, rr->q, rr->k) : sqrt_of(arena, rat_atom(arena, an, ad));
        // For c = 3/8, r = sqrt(6)/4 and inv_r = scaled_root(8, 12, 6) = 2*sqrt(6)/3; an integer c
        // such as 3 takes r = sqrt(3) and its plain reciprocal.
        const Atom inv_r = rr ? scaled_root(arena, rr->q, rr->m * rr->k, rr->k) : arena.pow(r, num(arena, -1));
        const Atom p = pi(arena);
        // The integral of sin(c*U^2) or cos(c*U^2) over U.
        auto fresnel = [&](bool is_sin) {
            std::vector<Atom> fs{sqrt_of(arena, arena.mul({p, recip(arena, 2)})), inv_r,
                                 call(arena, is_sin ? "fresnels" : "fresnelc",
                                      arena.mul({sqrt_of(arena, arena.mul({num(arena, 2), arena.pow(p, num(arena, -1))})), r, U}))};
            // The sign only touches sin: sin(-|c|U^2) is -sin(|c|U^2), while cos is even.
            if (neg && is_sin) fs.push_back(num(arena, -1));
            return muln(arena, fs);
        };
        const bool is_sin = g.name().name() == "sin";
        if (shift.is_num(0)) return normalize(arena, fresnel(is_sin));
        const Atom cs0 = call(arena, "cos", shift), sn0 = call(arena, "sin", shift);
        const Atom first = muln(arena, {cs0, fresnel(is_sin)});
        const Atom second = muln(arena, {sn0, fresnel(!is_sin)});
        // cos(cU^2 + s) = cos(cU^2)cos(s) - sin(cU^2)sin(s), hence the negated second term for cos
        // and the plus for sin.
        return normalize(arena, addn(arena, {first, is_sin ? second : negate(arena, second)}));
    }
    return std::nullopt;
}

// exp(x)/x and exp(k*x)/x for a number k: Ei.
std::optional<Atom> exp_over_x(AtomArena& arena, Atom f0, Atom f1, Atom X) {
    const bool inv0 = is_x_pow(f0, X, -1), inv1 = is_x_pow(f1, X, -1);
    for (int i = 0; i < 2; ++i) {
        const Atom e = i == 0 ? f0 : f1;
        // The exponential must be paired with exactly 1/x in the other factor, in either order.
        if (!is_call1(e, "exp") || !(i == 0 ? inv1 : inv0)) continue;
        const Atom w = e.args()[0];
        if (is_var_named(w, X.name())) return call(arena, "Ei", X);
        // Only a numeric k written as k*x is taken; Ei(k*x) has derivative exp(k*x)/x.
        if (w.is_mul() && w.args().size() == 2 && w.args()[0].is_num() && is_var_named(w.args()[1], X.name())) {
            return call(arena, "Ei", w);
        }
    }
    return std::nullopt;
}

std::optional<Atom> exp_over_power(AtomArena& arena, Atom f0, Atom f1, Atom X) {
    // exp(a*x + b)*x^-n: exp(b) times the recurrence down to Ei(a*x).
    for (int i = 0; i < 2; ++i) {
        const Atom e = i == 0 ? f0 : f1, p = i == 0 ? f1 : f0;
        if (!is_call1(e, "exp") || !p.is_pow() || !is_var_named(p.base(), X.name()) || !p.exp().is_num()) continue;
        const std::int64_t n = p.exp().num();
        // Only exponents from -kEiBudget to -1 are taken; a non-negative power is not this phase's
        // case.
        if (n > -1 || n < -static_cast<std::int64_t>(kEiBudget)) continue;
        const auto lin = lin_of(arena, e.args()[0], X.name());
        if (!lin) continue;
        auto r = int_exp_over_pow(arena, X, lin->a, -n, kEiBudget);
        if (!r) continue;
        // A zero offset leaves no exp(b) factor.
        if (lin->b_zero) return r;
        return muln(arena, {call(arena, "exp", lin->b), *r});
    }
    return std::nullopt;
}

std::optional<Atom> power_times_exp(AtomArena& arena, Atom f0, Atom f1, Atom X) {
    // x^n*exp(a*x + b) with a symbolic n: -exp(b)*x^(n+1)*Ei(-n, -a*x), the
    // generalised exponential integral E_-n (an upper incomplete gamma).
    for (int i = 0; i < 2; ++i) {
        const Atom e = i == 0 ? f0 : f1, p = i == 0 ? f1 : f0;
        // Only a symbolic exponent free of x is taken here; numeric powers belong to the phases
        // before and after.
        if (!is_call1(e, "exp") || !p.is_pow() || !is_var_named(p.base(), X.name()) || p.exp().is_num() ||
            !is_constant(p.exp(), X.name()))
            continue;
        const auto lin = lin_of(arena, e.args()[0], X.name());
        if (!lin) continue;
        using zelk_atom::normalize::normalize;
        auto tidy = [&](Atom a) { return normalize(arena, terms::collect_terms(arena, normalize(arena, a))); };
        // n + 1, -n and -a*x are tidied so that like terms show collected.
        const Atom up = tidy(addn(arena, {p.exp(), num(arena, 1)}));
        std::vector<Atom> fs{num(arena, -1), arena.pow(X, up),
                             call2(arena, "Ei", tidy(negate(arena, p.exp())), tidy(negate(arena, muln(arena, {lin->a, X}))))};
        if (!lin->b_zero) fs.push_back(call(arena, "exp", lin->b));
        return normalize(arena, muln(arena, fs));
    }
    return std::nullopt;
}

std::optional<Atom> exp_over_linear_power(AtomArena& arena, Atom f0, Atom f1, Atom X) {
    // exp(a*x + b)*(c*x + d)^-n, d not 0: with u = c*x + d and k = a/c,
    // I_m = -E*u^(1-m)/(m-1) + k/(m-1)*I_(m-1) down to Ei(k*u), E the
    // integrand's own exponential and the Ei term times exp(b - k*d); over c.
    for (int i = 0; i < 2; ++i) {
        const Atom e = i == 0 ? f0 : f1, p = i == 0 ? f1 : f0;
        if (!is_call1(e, "exp") || !p.is_pow() || !p.exp().is_num()) continue;
        const std::int64_t n = p.exp().num();
        // Here n = -1 runs no loop steps and leaves only Ei(k*u)*exp(shift)/c.
        if (n > -1 || n < -static_cast<std::int64_t>(kEiBudget)) continue;
        const auto num_lin = lin_of(arena, e.args()[0], X.name());
        const auto den_lin = lin_of(arena, p.base(), X.name());
        // A zero d is the pure power of x that exp_over_power takes.
        if (!num_lin || !den_lin || den_lin->b_zero) continue;
        using zelk_atom::normalize::normalize;
        auto tidy = [&](Atom a) { return normalize(arena, terms::collect_terms(arena, normalize(arena, a))); };
        const Atom inv_c = powi_clean(arena, den_lin->a, -1);
        const Atom k = tidy(muln(arena, {num_lin->a, inv_c}));
        const Atom shift = tidy(addn(arena, {num_lin->b, negate(arena, muln(arena, {k, den_lin->b}))}));
        std::vector<Atom> terms;
        std::vector<Atom> coef;
        // Each step adds the accumulated coefficient times -E*u^(1-m)/(m-1), then multiplies that
        // coefficient by k/(m-1). For (c*x + d)^-2 this gives (-E/u + k*exp(b - k*d)*Ei(k*u))/c.
        for (std::int64_t m = -n; m >= 2; --m) {
            std::vector<Atom> t = coef;
            t.insert(t.end(), {num(arena, -1), recip_or_one(arena, m - 1), e, powi_clean(arena, p.base(), 1 - m)});
            terms.push_back(muln(arena, t));
            coef.insert(coef.end(), {k, recip_or_one(arena, m - 1)});
        }
        coef.push_back(call(arena, "Ei", tidy(muln(arena, {k, p.base()}))));
        if (!shift.is_num(0)) coef.push_back(call(arena, "exp", shift));
        terms.push_back(muln(arena, coef));
        return normalize(arena, muln(arena, {inv_c, addn(arena, terms)}));
    }
    return std::nullopt;
}

std::optional<Atom> trig_over_power(AtomArena& arena, Atom f0, Atom f1, Atom X) {
    // sin, cos, sinh, cosh of a*x over x^n, n >= 2: one integration by
    // parts per power, -T(a*x)*x^(1-n)/(n-1) + s*a/(n-1) * (T' over
    // x^(n-1)), down to Si, Ci, Shi, Chi of a*x.
    for (int i = 0; i < 2; ++i) {
        const Atom e = i == 0 ? f0 : f1, p = i == 0 ? f1 : f0;
        if (!e.is_fun() || e.args().size() != 1 || !p.is_pow() || !is_var_named(p.base(), X.name()) ||
            !p.exp().is_num())
            continue;
        // n is the positive power in the denominator, checked to lie between 2 and kEiBudget.
        const std::int64_t n = -p.exp().num();
        const std::string_view name = e.name().name();
        const bool circ = name == "sin" || name == "cos";
        if (n < 2 || n > static_cast<std::int64_t>(kEiBudget) || (!circ && name != "sinh" && name != "cosh")) continue;
        const auto lin = lin_of(arena, e.args()[0], X.name());
        // Only a*x with no offset is taken; shifted arguments go to later phases.
        if (!lin || !lin->b_zero) continue;
        const Atom u = e.args()[0];
        // The partner of each head under d/du and its sign there.
        auto partner = [&](std::string_view h) -> std::string_view {
            if (h == "sin") return "cos";
            if (h == "cos") return "sin";
            return h == "sinh" ? "cosh" : "sinh";
        };
        std::vector<Atom> terms, coef;
        std::string_view h = name;
        for (std::int64_t m = n; m >= 2; --m) {
            std::vector<Atom> t = coef;
            t.insert(t.end(), {num(arena, -1), recip_or_one(arena, m - 1), call(arena, h, u), powi_clean(arena, X, 1 - m)});
            terms.push_back(muln(arena, t));
            // d/du cos is -sin, so that step carries -1, while sin, sinh and cosh carry +1; each
            // step also brings the slope a and 1/(m-1).
            coef.insert(coef.end(), {num(arena, h == "cos" ? -1 : 1), lin->a, recip_or_one(arena, m - 1)});
            h = partner(h);
        }
        // For sin(a*x)/x^2 one step gives -sin(a*x)/x, then h is cos, so the tail is a*Ci(a*x).
        const std::string_view last = h == "sin" ? "Si" : h == "cos" ? "Ci" : h == "sinh" ? "Shi" : "Chi";
        coef.push_back(call(arena, last, u));
        terms.push_back(muln(arena, coef));
        return zelk_atom::normalize::normalize(arena, addn(arena, terms));
    }
    return std::nullopt;
}

std::optional<Atom> trig_over_x(AtomArena& arena, Atom f0, Atom f1, Atom X) {
    const bool inv0 = is_x_pow(f0, X, -1), inv1 = is_x_pow(f1, X, -1);
    std::optional<Atom> cand;
    if (inv1) {
        cand = f0;
    } else if (inv0) {
        cand = f1;
    }
    // Needs one factor to be exactly 1/x and the other a one-argument call.
    if (!cand || !cand->is_fun() || cand->args().size() != 1) return std::nullopt;
    // S(a*x)/x is S(a*x) itself; cos and cosh are even, so a negative number
    // a becomes -a and Ci, Chi stay real for x > 0.
    Atom u = cand->args()[0];
    if (!is_var_named(u, X.name())) {
        const auto lin = lin_of(arena, u, X.name());
        if (!lin || !lin->b_zero) return std::nullopt;
        // a fraction too: -3/2 is the product -3*2^-1
        const auto a = terms::exponent_rat(lin->a);
        if (a && a->num() < 0) u = zelk_atom::normalize::normalize(arena, negate(arena, u));
    }
    const std::string_view n = cand->name().name();
    // Si and Shi keep the argument as written; only Ci and Chi use the sign-flipped u.
    if (n == "sin") return call(arena, "Si", cand->args()[0]);
    if (n == "cos") return call(arena, "Ci", u);
    if (n == "sinh") return call(arena, "Shi", cand->args()[0]);
    if (n == "cosh") return call(arena, "Chi", u);
    return std::nullopt;
}

// sin, cos, sinh, cosh of a*x + b over x, b not 0: by the addition
// formulas, cos(b)*Si(a*x) + sin(b)*Ci(a*x) and the like.
std::optional<Atom> shifted_trig_over_x(AtomArena& arena, Atom f0, Atom f1, Atom X) {
    const Atom g = is_x_pow(f1, X, -1) ? f0 : is_x_pow(f0, X, -1) ? f1 : X;
    if (!g.is_fun() || g.args().size() != 1) return std::nullopt;
    const std::string_view h = g.name().name();
    const bool circ = h == "sin" || h == "cos";
    if (!circ && h != "sinh" && h != "cosh") return std::nullopt;
    const auto lin = lin_of(arena, g.args()[0], X.name());
    if (!lin || lin->b_zero) return std::nullopt;
    const Atom u = muln(arena, {lin->a, X});
    // Each piece is the unshifted a*x over x, handed to trig_over_x.
    const auto part = [&](std::string_view head) { return trig_over_x(arena, call(arena, head, u), powi_clean(arena, X, -1), X); };
    const std::optional<Atom> s = part(circ ? "sin" : "sinh"), c = part(circ ? "cos" : "cosh");
    if (!s || !c) return std::nullopt;
    const Atom cb = call(arena, circ ? "cos" : "cosh", lin->b), sb = call(arena, circ ? "sin" : "sinh", lin->b);
    // sin(u + b) = sin(u)*cos(b) + cos(u)*sin(b); cos(u + b) = cos(u)*cos(b) - sin(u)*sin(b),
    // sinh and cosh with + throughout.
    const bool sine = h == "sin" || h == "sinh";
    const Atom first = muln(arena, {cb, sine ? *s : *c});
    const Atom second = muln(arena, {sb, sine ? *c : *s});
    // Only cos takes a minus; cosh(u + b) = cosh(u)cosh(b) + sinh(u)sinh(b).
    return zelk_atom::normalize::normalize(
        arena, addn(arena, {first, h == "cos" ? negate(arena, second) : second}));
}

// sin, cos, sinh, cosh of a*x + b over p*x + q, q not 0: in w = p*x + q
// the integrand is trig((a/p)*w + b - a*q/p)/(p*w), which the two phases
// above take (sin(x)/(x + 1) is cos(1)*Si(x + 1) - sin(1)*Ci(x + 1)).
std::optional<Atom> trig_over_shifted_x(AtomArena& arena, Atom f0, Atom f1, Atom X) {
    // Any reciprocal qualifies here; the linearity of its base is checked below.
    const bool inv1 = f1.is_pow() && f1.exp().is_num(-1), inv0 = f0.is_pow() && f0.exp().is_num(-1);
    const Atom g = inv1 ? f0 : inv0 ? f1 : X, den = inv1 ? f1.base() : inv0 ? f0.base() : X;
    if (!g.is_fun() || g.args().size() != 1) return std::nullopt;
    const std::string_view h = g.name().name();
    if (h != "sin" && h != "cos" && h != "sinh" && h != "cosh") return std::nullopt;
    const auto top = lin_of(arena, g.args()[0], X.name());
    const auto bottom = lin_of(arena, den, X.name());
    if (!top || !bottom || bottom->b_zero) return std::nullopt;
    using zelk_atom::normalize::normalize;
    auto tidy = [&](Atom a) { return normalize(arena, terms::collect_terms(arena, normalize(arena, a))); };
    const Atom inv_p = powi_clean(arena, bottom->a, -1);
    const Atom slope = tidy(muln(arena, {top->a, inv_p}));
    // slope = a/p and shift = b - a*q/p rewrite the argument in w.
    const Atom shift = tidy(addn(arena, {top->b, negate(arena, muln(arena, {slope, bottom->b}))}));
    // X stands for w until the answer is put back.
    const Atom in_w = call(arena, h, shift.is_num(0) ? muln(arena, {slope, X}) : addn(arena, {muln(arena, {slope, X}), shift}));
    const Atom over_w = powi_clean(arena, X, -1);
    std::optional<Atom> r = shift.is_num(0) ? trig_over_x(arena, in_w, over_w, X) : shifted_trig_over_x(arena, in_w, over_w, X);
    // With a zero shift the plain phase answers; otherwise the addition-formula phase does.
    if (!r) return std::nullopt;
    const Atom back = replace_symbol(arena, *r, X.name(), tidy(den));
    // The w answer is put back as w = p*x + q, and the factor 1/p comes from dx = dw/p.
    return normalize(arena, muln(arena, {inv_p, back}));
}

// erf, erfc or erfi of a linear u times exp(c*x + d), c free of x and not 0, by
// parts: S(u)*exp(w)/c less the integral of S'(u)*exp(w)/c, a Gaussian
// (exp(x)*erf(x) is exp(x)*erf(x) - exp(1/4)*erf(x - 1/2)).
std::optional<Atom> error_function_times_exp(AtomArena& arena, Atom f0, Atom f1, Atom X) {
    const Symbol x = X.name();
    for (int turn = 0; turn < 2; ++turn) {
        const Atom s = turn == 0 ? f0 : f1, e = turn == 0 ? f1 : f0;
        // Needs one erf, erfc or erfi factor and one exp factor, in either order.
        if (!(is_call1(s, "erf") || is_call1(s, "erfc") || is_call1(s, "erfi")) || !is_call1(e, "exp")) continue;
        const auto us = linear_form(arena, s.args()[0], x), we = linear_form(arena, e.args()[0], x);
        if (!us || !we) continue;
        const Atom c = zelk_atom::normalize::normalize(arena, we->a);
        // A zero slope in the error function's argument would leave a constant factor, which this
        // phase does not take.
        if (!is_constant(c, x) || c.is_num(0) || zelk_atom::normalize::normalize(arena, us->a).is_num(0)) continue;
        // v = exp(c*x + d)/c is an antiderivative of the exp factor.
        const Atom v = arena.mul({e, inv(arena, c)});
        const Atom ds = derivative::diff_raw(arena, s, x);
        const Atom r = integrate_raw(arena, zelk_atom::normalize::normalize(arena, arena.mul({ds, v})), x, IntegrateCall::stage());
        // The by-parts rest must come back closed; otherwise the phase gives up instead of leaving
        // an integral.
        if (contains_integral(r)) return std::nullopt;
        return zelk_atom::normalize::normalize(arena, arena.add({arena.mul({s, v}), arena.mul({arena.num(-1), r})}));
    }
    return std::nullopt;
}

// Two factors, one phase per family; the first that applies answers.
std::optional<Atom> two_factors(AtomArena& arena, Atom f0, Atom f1, Atom X) {
    // The order decides which phase answers when more than one could; the first non-empty answer
    // wins.
    for (auto phase : {exp_over_x, exp_over_power, power_times_exp, exp_over_linear_power, trig_over_power,
                       trig_over_x, shifted_trig_over_x, trig_over_shifted_x, error_function_times_exp})
        if (auto r = phase(arena, f0, f1, X)) return r;
    return std::nullopt;
}

// c*x^n, n an integer in [-kMaxCoeffs, kMaxCoeffs] (x^0: c alone), from
// the factors other than `skip`; nothing for anything else.
std::optional<std::pair<Atom, std::int64_t>> monomial_of(AtomArena& arena, std::span<const Atom> F, std::size_t skip,
                                                         Atom X) {
    std::vector<Atom> c;
    std::int64_t n = 0;
    for (std::size_t i = 0; i < F.size(); ++i) {
        if (i == skip) continue;
        const Atom g = F[i];
        if (is_constant(g, X.name())) {
            c.push_back(g);
        } else if (is_var_named(g, X.name())) {
            ++n;
        } else if (g.is_pow() && is_var_named(g.base(), X.name()) && g.exp().is_num() &&
                   terms::magnitude(g.exp().num()) <= kMaxCoeffs) {
            n += g.exp().num();
        } else {
            return std::nullopt;
        }
    }
    if (terms::magnitude(n) > kMaxCoeffs) return std::nullopt;
    return std::pair{muln(arena, c), n};
}

// x^n*exp(c2*x^2 + c1*x + c0) (n > 0 when c1 is not 0) and x^n*sin(x^2),
// x^n*cos(x^2) for every integer n in range, by
// d(x^(n+1) E) = (n+1) x^n E + x^(n+1) E': up from the
// Gaussian (or Fresnel) integral for even n, down to it for negative even
// n; odd n end at E/(2 c2) (or -cos/2, sin/2) or, below, at Ei(c2 x^2)/2
// (Ci(x^2)/2, Si(x^2)/2).
std::optional<Atom> monomial_times_square_kernel(AtomArena& arena, std::span<const Atom> F, Atom X) {
    using zelk_atom::normalize::normalize;
    for (std::size_t k = 0; k < F.size(); ++k) {
        const Atom g = F[k];
        if (!g.is_fun() || g.args().size() != 1) continue;
        const std::string_view head = g.name().name();
        const Atom w = g.args()[0];
        std::optional<Atom> c2, c1, c0;
        if (head == "exp") {
            const auto c = poly_coeffs(arena, w, X.name());
            if (!c || c->size() != 3) continue;
            c2 = normalize(arena, (*c)[2]);
            c1 = normalize(arena, (*c)[1]);
            c0 = normalize(arena, (*c)[0]);
            if (c2->is_num(0)) continue;
        } else if ((head != "sin" && head != "cos") || !is_x_squared(w, X)) {
            continue;
        }
        const auto mono = monomial_of(arena, F, k, X);
        // After the first kernel found, a non-monomial rest or n = 0 ends this route without
        // trying other factors.
        if (!mono || mono->second == 0) return std::nullopt;
        // With a linear term only x^n, n > 0: x^n E' brings c1 x^n E too.
        const bool shifted = c1 && !c1->is_num(0);
        // With c1 not zero, stepping down would leave c1 terms below x^0, so only positive n is
        // taken.
        if (shifted && mono->second < 0) return std::nullopt;
        const Atom x2 = powi_clean(arena, X, 2);
        auto xp = [&](std::int64_t e) { return powi_clean(arena, X, e); };
        // (n, is_sin) -> the integral; exp uses the first slot only.
        std::function<std::optional<Atom>(std::int64_t, bool, unsigned)> I =
            [&](std::int64_t n, bool sin_kind, unsigned budget) -> std::optional<Atom> {
            // The budget bounds the depth of the recurrence.
            if (budget == 0) return std::nullopt;
            if (head == "exp") {
                const Atom E = call(arena, "exp", w);
                if (n == 0) return gaussian(arena, w, X);
                // Integral of exp(c2*x^2 + c0)/x is exp(c0)*Ei(c2*x^2)/2, since d/dx Ei(c2*x^2) =
                // 2*exp(c2*x^2)/x.
                if (n == -1) {
                    Atom ei = muln(arena, {recip(arena, 2), call(arena, "Ei", muln(arena, {*c2, x2}))});
                    return c0->is_num(0) ? ei : muln(arena, {call(arena, "exp", *c0), ei});
                }
                const Atom inv2c2 = arena.pow(muln(arena, {num(arena, 2), *c2}), num(arena, -1));
                // From d(x^(n-1)E) = (n-1)x^(n-2)E + x^(n-1)(2*c2*x + c1)E, x^n E is that
                // derivative less the (n-1) and c1 terms, over 2*c2; for n = 1 with c1 = 0 this is
                // E/(2*c2).
                if (n > 0) {
                    std::vector<Atom> sum{muln(arena, {xp(n - 1), E, inv2c2})};
                    if (n >= 2) {
                        auto r = I(n - 2, false, budget - 1);
                        if (!r) return std::nullopt;
                        sum.push_back(negate(arena, muln(arena, {num(arena, n - 1), inv2c2, *r})));
                    }
                    if (shifted) {
                        auto r = I(n - 1, false, budget - 1);
                        if (!r) return std::nullopt;
                        sum.push_back(negate(arena, muln(arena, {*c1, inv2c2, *r})));
                    }
                    return addn(arena, sum);
                }
                // Negative n steps up: I_n = (x^(n+1)E - 2*c2*I_(n+2))/(n+1), ending at the
                // Gaussian for even n and at Ei for odd n.
                auto r = I(n + 2, false, budget - 1);
                if (!r) return std::nullopt;
                return muln(arena, {recip(arena, n + 1),
                                    addn(arena, {muln(arena, {xp(n + 1), E}),
                                                 negate(arena, muln(arena, {num(arena, 2), *c2, *r}))})});
            }
            const Atom S = call(arena, "sin", x2), C = call(arena, "cos", x2);
            if (n == 0) return one_factor(arena, sin_kind ? S : C, X);
            if (n == 1) return sin_kind ? negate(arena, muln(arena, {recip(arena, 2), C})) : muln(arena, {recip(arena, 2), S});
            // Integral of sin(x^2)/x is Si(x^2)/2, since d/dx Si(x^2) = 2*sin(x^2)/x; cos gives Ci
            // likewise.
            if (n == -1) return muln(arena, {recip(arena, 2), call(arena, sin_kind ? "Si" : "Ci", x2)});
            if (n >= 2) {
                auto r = I(n - 2, !sin_kind, budget - 1);
                if (!r) return std::nullopt;
                const Atom tail = muln(arena, {num(arena, n - 1), *r});
                const Atom lead = muln(arena, {xp(n - 1), sin_kind ? C : S});
                return muln(arena, {recip(arena, 2), sin_kind ? addn(arena, {tail, negate(arena, lead)})
                                                              : addn(arena, {lead, negate(arena, tail)})});
            }
            // Below -1: I_n = (x^(n+1)T - 2*I_(n+2))/(n+1) with the other function, signed by its
            // derivative.
            auto r = I(n + 2, !sin_kind, budget - 1);
            if (!r) return std::nullopt;
            const Atom twice = muln(arena, {num(arena, 2), *r});
            return muln(arena, {recip(arena, n + 1), addn(arena, {muln(arena, {xp(n + 1), sin_kind ? S : C}),
                                                                  sin_kind ? negate(arena, twice) : twice})});
        };
        // Starts at the monomial's power, and the monomial's constant multiplies the answer.
        auto r = I(mono->second, head == "sin", kBudget);
        if (!r) return std::nullopt;
        return muln(arena, {mono->first, *r});
    }
    return std::nullopt;
}

}  // namespace

std::optional<Atom> integrate_special(AtomArena& arena, Atom f, Symbol x) {
    const Atom X = arena.var(x);
    const std::vector<Atom> F = terms::flat_factors(f);
    // The factor count picks the route: one factor, two factors, then routes for two or more.
    if (F.size() == 1) {
        if (auto r = one_factor(arena, F[0], X)) return r;
    } else if (F.size() == 2) {
        if (auto r = two_factors(arena, F[0], F[1], X)) return r;
    }
    if (F.size() >= 2) {
        if (auto r = monomial_times_square_kernel(arena, F, X)) return r;
        if (auto r = integrate_special_fractions(arena, f, x)) return r;
    }

    std::optional<SpecialFactor> sf;
    std::vector<Atom> others;
    for (Atom g : F) {
        if (auto s = read_special(arena, g, x)) {
            // A second special factor ends the attempt; only one is handled.
            if (sf) return std::nullopt;
            sf = *s;
        } else {
            others.push_back(g);
        }
    }
    if (!sf) return std::nullopt;
    const Atom P = muln(arena, others);
    // Coefficients exist only when the other factors form a polynomial in x, read lowest power
    // first.
    const auto coeffs = poly_coeffs(arena, P, x);
    const Linear& lin = sf->lin;

    if (sf->kind == 2) {
        const std::int64_t p = sf->order;
        if (coeffs) {
            // With an offset b, only a constant rest is taken.
            if (!lin.b_zero && coeffs->size() != 1) return std::nullopt;
            std::vector<Atom> terms;
            for (std::size_t j = 0; j < coeffs->size(); ++j) {
                if ((*coeffs)[j].is_num(0)) continue;
                auto J = j_ei(arena, lin, static_cast<std::int64_t>(j), p, kEiBudget);
                if (!J) return std::nullopt;
                terms.push_back(muln(arena, {(*coeffs)[j], *J}));
            }
            return addn(arena, terms);
        }
        // Without a polynomial, only Ei(p, a*x) times a power of x of negative exponent is taken.
        if (!lin.b_zero) return std::nullopt;
        auto mono = neg_power_monomial(arena, P, x);
        if (!mono) return std::nullopt;
        auto d = d_order(arena, lin.u, mono->second, p, kEiBudget);
        if (!d) return std::nullopt;
        return muln(arena, {mono->first, powi_clean(arena, lin.a, mono->second - 1), *d});
    }
    if (coeffs) return poly_times(arena, *sf, *coeffs);
    // What remains is Ei(a*x) alone times c*x^-n, n >= 2, with n taken from mono->second.
    if (sf->kind != 0 || sf->head.code != Head::Ei || !lin.b_zero) return std::nullopt;
    auto mono = neg_power_monomial(arena, P, x);
    if (!mono || mono->second < 2) return std::nullopt;
    const std::int64_t n = mono->second;
    // By parts in u = a*x: the integral of Ei(u)*u^-n is -Ei(u)u^(1-n)/(n-1) plus 1/(n-1) times
    // the integral of exp(u)/u^n. x^-n dx = a^(n-1)*u^-n du supplies the factor a^(n-1).
    auto e = int_exp_over_pow(arena, lin.u, num(arena, 1), n, kEiBudget);
    if (!e) return std::nullopt;
    const Atom q = recip_or_one(arena, n - 1);
    const Atom body = addn(arena, {negate(arena, muln(arena, {call(arena, "Ei", lin.u), powi_clean(arena, lin.u, 1 - n), q})),
                                   muln(arena, {q, *e})});
    return muln(arena, {mono->first, powi_clean(arena, lin.a, n - 1), body});
}

}  // namespace zelk_calc::integral::special
