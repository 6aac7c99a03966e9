/*
 * Each function applies one integration-by-parts or reduction step, recurses with the power or
 * order moved one step toward its base case, and spends one unit of budget per step. A zero budget
 * or an out-of-range argument returns nothing, and that failure propagates up through every
 * caller. The functions build on one another: int_pow_exp_quad handles odd powers through
 * int_pow_exp in the variable x^2, m_gauss calls int_pow_exp_quad for its e^(±2x^2) integrals,
 * j_ei calls int_pow_exp, and d_order calls int_exp_over_pow. These inner calls receive a fresh
 * kEiBudget rather than the caller's remaining budget.
 */
#include "calc/integral/special.hpp"

#include "calc/integral/helpers.hpp"
#include "calc/integral/special_util.hpp"

// The special-function stage's recurrences: powers of x times exp, sin,
// cos, sinh, cosh and Gaussians, and the exponential integrals, each
// within its step budget.
namespace zelk_calc::integral::special {

// ∫x^n e^(kx) = x^n e^(kx)/k - (n/k)∫x^(n-1) e^(kx); the budget must exceed n. Example n=1, k=2: x
// e^(2x)/2 - e^(2x)/4.
std::optional<Atom> int_pow_exp(AtomArena& arena, Atom x, Atom k, std::int64_t n, unsigned budget) {
    if (budget == 0 || n < 0) return std::nullopt;
    const Atom e = call(arena, "exp", muln(arena, {k, x}));
    const Atom kinv = powi_clean(arena, k, -1);
    if (n == 0) return muln(arena, {e, kinv});
    auto r = int_pow_exp(arena, x, k, n - 1, budget - 1);
    if (!r) return std::nullopt;
    return addn(arena, {muln(arena, {powi_clean(arena, x, n), e, kinv}),
                        negate(arena, muln(arena, {num(arena, n), kinv, *r}))});
}

// F is the antiderivative of fn, and next is the function whose integral F's derivative produces.
// Each step is x^n F - n∫x^(n-1) F'.
std::optional<Atom> int_pow_trig(AtomArena& arena, Atom x, std::int64_t n, Trig fn, unsigned budget) {
    if (budget == 0 || n < 0) return std::nullopt;
    Atom F;
    Trig next;
    switch (fn) {
        case Trig::Sin: F = negate(arena, call(arena, "cos", x)); next = Trig::Cos; break;
        case Trig::Cos: F = call(arena, "sin", x); next = Trig::Sin; break;
        case Trig::Sinh: F = call(arena, "cosh", x); next = Trig::Cosh; break;
        default: F = call(arena, "sinh", x); next = Trig::Sinh; break;
    }
    if (n == 0) return F;
    auto r = int_pow_trig(arena, x, n - 1, next, budget - 1);
    if (!r) return std::nullopt;
    const Atom lead = muln(arena, {powi_clean(arena, x, n), F});
    const Atom tail = muln(arena, {num(arena, n), *r});
    // Only Sin adds the tail: ∫x^n sin = -x^n cos + n∫x^(n-1) cos, while cos, sinh and cosh all
    // subtract theirs.
    return addn(arena, {lead, fn == Trig::Sin ? tail : negate(arena, tail)});
}

std::optional<Atom> int_pow_exp_quad(AtomArena& arena, Atom x, std::int64_t n, std::int64_t k, unsigned budget) {
    if (k == 0 || n < 0 || budget == 0) return std::nullopt;
    if (k > (std::int64_t{1} << 40) || k < -(std::int64_t{1} << 40)) return std::nullopt;
    const Atom x2 = powi_clean(arena, x, 2);
    // With odd n, substituting t = x^2 gives (1/2)∫t^((n-1)/2) e^(kt) dt; for example n=3 becomes
    // int_pow_exp(x^2, k, 1) halved.
    if (n % 2 != 0) {
        auto r = int_pow_exp(arena, x2, num(arena, k), (n - 1) / 2, budget - 1);
        if (!r) return std::nullopt;
        return muln(arena, {recip(arena, 2), *r});
    }
    // Parts on x^(n-1)·x e^(kx^2) gives (x^(n-1) e^(kx^2) - (n-1)∫x^(n-2) e^(kx^2))/(2k), so even
    // n steps down to 0.
    if (n >= 2) {
        auto r = int_pow_exp_quad(arena, x, n - 2, k, budget - 1);
        if (!r) return std::nullopt;
        const Atom e = call(arena, "exp", muln(arena, {num(arena, k), x2}));
        return muln(arena, {recip(arena, 2 * k),
                            addn(arena, {muln(arena, {powi_clean(arena, x, n - 1), e}),
                                         negate(arena, muln(arena, {num(arena, n - 1), *r}))})});
    }
    // Base case n = 0: ∫e^(±x^2) = (√π/2) erfi/erf(x), and ∫e^(±2x^2) = √π/(2√2) erfi/erf(√2 x).
    // Any other k declines.
    const std::string_view g = k > 0 ? "erfi" : "erf";
    const Atom sp = sqrt_of(arena, pi(arena));
    if (k == 1 || k == -1) return muln(arena, {recip(arena, 2), sp, call(arena, g, x)});
    if (k == 2 || k == -2) {
        const Atom s2 = sqrt_of(arena, num(arena, 2));
        return muln(arena, {recip(arena, 2), sp, powi_clean(arena, s2, -1), call(arena, g, muln(arena, {s2, x}))});
    }
    return std::nullopt;
}

// n = 1 gives Ei(kx); otherwise ∫e^(kx)x^-n = -e^(kx)x^(1-n)/(n-1) + k/(n-1)∫e^(kx)x^(1-n).
// Example n=2: -e^(kx)/x + k·Ei(kx).
std::optional<Atom> int_exp_over_pow(AtomArena& arena, Atom x, Atom k, std::int64_t n, unsigned budget) {
    if (n <= 0 || budget == 0) return std::nullopt;
    if (n == 1) return call(arena, "Ei", muln(arena, {k, x}));
    auto r = int_exp_over_pow(arena, x, k, n - 1, budget - 1);
    if (!r) return std::nullopt;
    const Atom e = call(arena, "exp", muln(arena, {k, x}));
    const Atom q = recip_or_one(arena, n - 1);
    return addn(arena, {negate(arena, muln(arena, {e, powi_clean(arena, x, 1 - n), q})), muln(arena, {k, q, *r})});
}

std::optional<Atom> m_gauss(AtomArena& arena, Atom x, std::int64_t s, std::int64_t m, unsigned budget) {
    if ((s != 1 && s != -1) || m < 0 || budget == 0) return std::nullopt;
    const Atom g = call(arena, s == 1 ? "erfi" : "erf", x);
    const Atom sp = sqrt_of(arena, pi(arena));
    // G' = (2/√π)e^(s x^2), so ∫G e^(s x^2) = (√π/2)∫G G' = (√π/4)G^2.
    if (m == 0) return muln(arena, {recip(arena, 4), sp, powi_clean(arena, g, 2)});
    const Atom e = call(arena, "exp", muln(arena, {num(arena, s), powi_clean(arena, x, 2)}));
    const Atom inv2s = recip(arena, 2 * s);
    // Parts with v = e^(s x^2)/(2s) leaves -(1/(2s))(2/√π)∫e^(2s x^2); because s = ±1, the factor
    // equals s/√π, and only the k = ±2 base case of int_pow_exp_quad is needed.
    if (m == 1) {
        auto q = int_pow_exp_quad(arena, x, 0, 2 * s, budget - 1);
        if (!q) return std::nullopt;
        return addn(arena, {muln(arena, {g, e, inv2s}),
                            negate(arena, muln(arena, {num(arena, s), powi_clean(arena, sp, -1), *q}))});
    }
    // For m ≥ 2 the same parts step yields terms in m-2 and a pure Gaussian in x^(m-1). Each of
    // the two calls gets budget-1 on its own.
    auto r = m_gauss(arena, x, s, m - 2, budget - 1);
    if (!r) return std::nullopt;
    auto q = int_pow_exp_quad(arena, x, m - 1, 2 * s, budget - 1);
    if (!q) return std::nullopt;
    return muln(arena, {inv2s, addn(arena, {muln(arena, {powi_clean(arena, x, m - 1), g, e}),
                                            negate(arena, muln(arena, {num(arena, m - 1), *r})),
                                            negate(arena, muln(arena, {num(arena, 2), powi_clean(arena, sp, -1), *q}))})});
}

// Returns (∫x^m S cos, ∫x^m S sin), with hyperbolic counterparts, where S is Si/Ci or Shi/Chi. S'
// is sin/x or cos/x, so each parts step leaves ∫x^(m-1)·(product of two trig functions), rewritten
// via the double angle.
std::optional<std::pair<Atom, Atom>> ab_pair(AtomArena& arena, Atom x, Family family, int which, std::int64_t m,
                                             unsigned budget) {
    if (budget == 0 || m < 0) return std::nullopt;
    const bool circ = family == Family::Circular;
    const std::string_view cn = circ ? "cos" : "cosh", sn = circ ? "sin" : "sinh";
    const std::string_view s_name = circ ? (which == 0 ? "Si" : "Ci") : (which == 0 ? "Shi" : "Chi");
    const Atom sigma = num(arena, circ ? -1 : 1);
    const Atom h = recip(arena, 2);
    const Atom x2 = muln(arena, {num(arena, 2), x});
    const Atom S = call(arena, s_name, x);
    if (m == 0) {
        auto hm = [&](Atom t) { return muln(arena, {h, t}); };
        const Atom logx = call(arena, "log", x);
        const Atom C = call(arena, cn, x), Sn = call(arena, sn, x);
        // Example: ∫Si·cos = Si·sin - ∫sin^2/x = Si·sin - (1/2)log x + (1/2)Ci(2x).
        if (circ && which == 0) {
            return std::pair{addn(arena, {muln(arena, {S, Sn}), negate(arena, hm(logx)), hm(call(arena, "Ci", x2))}),
                             addn(arena, {negate(arena, muln(arena, {S, C})), hm(call(arena, "Si", x2))})};
        }
        if (circ) {
            return std::pair{addn(arena, {muln(arena, {S, Sn}), negate(arena, hm(call(arena, "Si", x2)))}),
                             addn(arena, {negate(arena, muln(arena, {S, C})), hm(logx), hm(call(arena, "Ci", x2))})};
        }
        if (which == 0) {
            return std::pair{addn(arena, {muln(arena, {S, Sn}), negate(arena, hm(call(arena, "Chi", x2))), hm(logx)}),
                             addn(arena, {muln(arena, {S, C}), negate(arena, hm(call(arena, "Shi", x2)))})};
        }
        return std::pair{addn(arena, {muln(arena, {S, Sn}), negate(arena, hm(call(arena, "Shi", x2)))}),
                         addn(arena, {muln(arena, {S, C}), negate(arena, hm(logx)), negate(arena, hm(call(arena, "Chi", x2)))})};
    }
    auto prev = ab_pair(arena, x, family, which, m - 1, budget - 1);
    if (!prev) return std::nullopt;
    const Atom C2 = call(arena, cn, x2), Sn2 = call(arena, sn, x2);
    // The loop keeps w = ∫x^t sin(2x) and a = ∫x^t cos(2x) (sinh/cosh for the hyperbolic family),
    // starting at t = 0. sigma supplies the sign difference between -cos(2x)/2 and cosh(2x)/2.
    Atom w = muln(arena, {sigma, h, C2});
    Atom a = muln(arena, {h, Sn2});
    for (std::int64_t t = 1; t <= m - 1; ++t) {
        const Atom xt = powi_clean(arena, x, t);
        // Both next values must be computed from the old pair before either is assigned.
        const Atom w_next = addn(arena, {muln(arena, {xt, sigma, h, C2}), negate(arena, muln(arena, {num(arena, t), sigma, h, a}))});
        const Atom a_next = addn(arena, {muln(arena, {xt, h, Sn2}), negate(arena, muln(arena, {num(arena, t), h, w}))});
        w = w_next;
        a = a_next;
    }
    // P = ∫x^(m-1) = x^m/m, with the 1/1 factor left out when m = 1.
    const Atom P = m == 1 ? x : muln(arena, {powi_clean(arena, x, m), recip(arena, m)});
    const Atom kcc = muln(arena, {h, addn(arena, {P, a})});
    // sin^2 = (1 - cos2x)/2 but sinh^2 = (cosh2x - 1)/2, so the two families subtract in opposite
    // order.
    const Atom kss = circ ? muln(arena, {h, addn(arena, {P, negate(arena, a)})})
                          : muln(arena, {h, addn(arena, {a, negate(arena, P)})});
    const Atom ksc = muln(arena, {h, w});
    const Atom xm = powi_clean(arena, x, m);
    const Atom mm = num(arena, m);
    // S' is sin/x for which = 0 and cos/x for which = 1, which selects the squared or mixed
    // integral for each slot.
    const Atom ka = which == 0 ? kss : ksc;
    const Atom kb = which == 0 ? ksc : kcc;
    const Atom A = addn(arena, {muln(arena, {xm, S, call(arena, sn, x)}), negate(arena, muln(arena, {mm, prev->second})),
                                negate(arena, ka)});
    const Atom B = muln(arena, {sigma, addn(arena, {muln(arena, {xm, S, call(arena, cn, x)}),
                                                    negate(arena, muln(arena, {mm, prev->first})), negate(arena, kb)})});
    return std::pair{A, B};
}

// Ei(p, u) obeys d/du Ei(p,u) = -Ei(p-1,u), so m = 0 gives -Ei(p+1, u)/a with u = a*x + b.
std::optional<Atom> j_ei(AtomArena& arena, const Linear& rec, std::int64_t m, std::int64_t p, unsigned budget) {
    if (budget == 0 || m < 0) return std::nullopt;
    if (p > (std::int64_t{1} << 40)) return std::nullopt;
    const Atom ainv = powi_clean(arena, rec.a, -1);
    if (m == 0) return negate(arena, muln(arena, {call2(arena, "Ei", num(arena, p + 1), rec.u), ainv}));
    // For m > 0, u·Ei(p,u) = e^(-u) - p·Ei(p+1,u) with u = a*x lets x^m Ei(p,ax) become
    // x^(m-1)(e^(-ax) - p Ei(p+1,ax))/a; a nonzero b declines.
    if (!rec.b_zero) return std::nullopt;
    auto r = int_pow_exp(arena, rec.x, negate(arena, rec.a), m - 1, kEiBudget);
    if (!r) return std::nullopt;
    // At p = 0, Ei(0,u) = e^(-u)/u and the recurrence term vanishes.
    if (p == 0) return muln(arena, {ainv, *r});
    auto j = j_ei(arena, rec, m - 1, p + 1, budget - 1);
    if (!j) return std::nullopt;
    return addn(arena, {muln(arena, {ainv, *r}), negate(arena, muln(arena, {num(arena, p), ainv, *j}))});
}

std::optional<Atom> d_order(AtomArena& arena, Atom u, std::int64_t n, std::int64_t p, unsigned budget) {
    if (n < 1 || budget == 0 || n > (std::int64_t{1} << 40)) return std::nullopt;
    const Atom m1 = num(arena, -1);
    // p = 0: u^-n·e^(-u)/u is integrated directly as e^(-u)/u^(n+1).
    if (p == 0) return int_exp_over_pow(arena, u, m1, n + 1, kEiBudget);
    // A negative p rises toward 0 through u^-n Ei(p,u) = u^(-n-1)e^(-u) - p·u^(-n-1)Ei(p+1,u).
    if (p < 0) {
        auto e = int_exp_over_pow(arena, u, m1, n + 1, kEiBudget);
        auto d = d_order(arena, u, n + 1, p + 1, budget - 1);
        if (!e || !d) return std::nullopt;
        return addn(arena, {*e, negate(arena, muln(arena, {num(arena, p), *d}))});
    }
    // Each positive step lowers n and p together. Requiring p < n makes the descent reach p = 0
    // while n ≥ 1, never the n = 1 step whose 1/(n-1) would divide by zero.
    if (p >= n) return std::nullopt;
    // Parts with v = -u^(1-n)/(n-1) and Ei' = -Ei(p-1) gives -Ei(p,u)u^(1-n)/(n-1) -
    // (1/(n-1))∫u^(1-n)Ei(p-1,u).
    auto d = d_order(arena, u, n - 1, p - 1, budget - 1);
    if (!d) return std::nullopt;
    const Atom q = recip_or_one(arena, n - 1);
    return addn(arena, {negate(arena, muln(arena, {call2(arena, "Ei", num(arena, p), u), powi_clean(arena, u, 1 - n), q})),
                        negate(arena, muln(arena, {q, *d}))});
}

}  // namespace zelk_calc::integral::special
