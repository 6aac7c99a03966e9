#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <optional>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_subst.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/integral/rational.hpp"
#include "calc/terms/rational.hpp"
#include "calc/tower/convert.hpp"
#include "domain/rational_sqrt.hpp"
#include "poly/core/dense_q.hpp"
#include "poly/core/evaluate.hpp"

// The substitution u = x + c/x for integrands R(x)*sqrt(P)^m, m odd, P
// with P/x^(2*e) a Laurent polynomial Q(u) of degree 1 or 2 (c from P's
// outer coefficients): sqrt(P) = x^e*sqrt(Q(u)) and du = (x^2 - c)/x^2 dx,
// so R*sqrt(P)^m dx = S(u)/sqrt(Q(u)) du when R*P^((m+1)/2)*x^(2-e)/(x^2 - c)
// is a rational function S of u ((x^2 - 1)/((x^2 + 1)*sqrt(x^4 + 1)) is
// 1/(u*sqrt(u^2 - 2)) at u = x + 1/x; (x - 1)/((x + 1)*sqrt(x^3 + x^2 + x))
// is 1/((u + 2)*sqrt(u + 1))). The root goes back as sqrt(P)/x^e, the same
// algebraic function (|x|^e would hold for x > 0 only).
namespace zelk_calc::integral::kernel_subst {

namespace {

using zelk_atom::normalize::normalize;
using zelk_domain::rational::Rational;
using zelk_poly::dense::QPoly;
using zelk_poly::evaluate::compose;

// The largest |m| of sqrt(P)^m read, and the largest degree of P.
constexpr std::int64_t kMaxRootPower = 7;
constexpr std::ptrdiff_t kMaxRadicandDegree = 8;

// The Laurent polynomial n/x^a (a the middle of n's lowest and highest
// exponents) as a polynomial A in u = x + c/x: the top term c_m*x^m is
// taken off as c_m*u^m until only a constant is left. Nothing when n is
// not symmetric that way; `a` is set.
std::optional<QPoly> in_u(const QPoly& n, const Rational& c, std::int64_t& a) {
    std::int64_t low = 0;
    while (low <= n.degree() && n.coeffs[static_cast<std::size_t>(low)].sign() == 0) ++low;
    const std::int64_t high = n.degree();
    if (low > high || (low + high) % 2 != 0) return std::nullopt;
    a = (low + high) / 2;
    const std::int64_t m = high - a;
    // w[j + m] is the coefficient of x^j
    std::vector<Rational> w(static_cast<std::size_t>(2 * m + 1), Rational(0));
    for (std::int64_t j = -m; j <= m; ++j) w[static_cast<std::size_t>(j + m)] = n.coeffs[static_cast<std::size_t>(j + a)];
    std::vector<Rational> out(static_cast<std::size_t>(m + 1), Rational(0));
    for (std::int64_t j = m; j >= 1; --j) {
        const Rational top = w[static_cast<std::size_t>(j + m)];
        if (top.sign() == 0) continue;
        out[static_cast<std::size_t>(j)] = top;
        // (x + c/x)^j = sum of C(j, i)*c^i*x^(j - 2i)
        Rational binom(1), ci(1);
        for (std::int64_t i = 0; i <= j; ++i) {
            w[static_cast<std::size_t>(j - 2 * i + m)] = w[static_cast<std::size_t>(j - 2 * i + m)] - top * binom * ci;
            binom = binom * Rational(j - i) / Rational(i + 1);
            ci = ci * c;
        }
    }
    for (std::int64_t j = -m; j < 0; ++j)
        if (w[static_cast<std::size_t>(j + m)].sign() != 0) return std::nullopt;
    out[0] = w[static_cast<std::size_t>(m)];
    return QPoly::from_coeffs(std::move(out), n.domain);
}


std::optional<Atom> poly_atom(AtomArena& arena, const QPoly& p, Atom v) {
    const Atom vars[] = {v};
    return zelk_calc::tower::convert::poly_to_atom(arena, zelk_poly::rational::dense_to_sparse_uni(p), vars);
}

// r with every root of lambda*Q(t), lambda > 0 rational, written
// sqrt(lambda)*sqrt(P)/x^e (root_x); nothing for a root of anything else in t.
std::optional<Atom> roots_back(AtomArena& arena, Atom r, Atom t, Symbol ts, const QPoly& quad, Atom root_x) {
    bool failed = false;
    const Atom out = map_nodes(arena, r, [&](Atom a) -> Atom {
        const auto h = root_factor(a);
        if (!h || is_constant(h->first, ts)) return a;
        const std::optional<QPoly> b = rational::polynomial_in(h->first, t);
        if (!b || b->degree() != quad.degree()) {
            failed = true;
            return a;
        }
        const Rational lambda = b->lcoeff() / quad.lcoeff();
        bool proportional = lambda.sign() > 0;
        for (std::ptrdiff_t i = 0; i <= quad.degree() && proportional; ++i)
            proportional = b->coeffs[static_cast<std::size_t>(i)] == lambda * quad.coeffs[static_cast<std::size_t>(i)];
        if (!proportional) {
            failed = true;
            return a;
        }
        const rational::SqrtResult s = rational::sqrt_positive_rational(arena, lambda);
        std::optional<Atom> sl;
        if (const Rational* q = std::get_if<Rational>(&s)) sl = rational::number(arena, *q);
        else if (const Atom* surd = std::get_if<Atom>(&s)) sl = *surd;
        if (!sl) {
            failed = true;
            return a;
        }
        return int_pow(arena, arena.mul({*sl, root_x}), h->second);
    });
    if (failed) return std::nullopt;
    return out;
}


// The even polynomial e as a polynomial in u^2; nothing when a coefficient
// of an odd power is not zero.
std::optional<QPoly> in_square(const QPoly& e) {
    std::vector<Rational> out;
    for (std::ptrdiff_t i = 0; i <= e.degree(); ++i) {
        if (i % 2 != 0) {
            if (e.coeffs[static_cast<std::size_t>(i)].sign() != 0) return std::nullopt;
            continue;
        }
        out.push_back(e.coeffs[static_cast<std::size_t>(i)]);
    }
    return QPoly::from_coeffs(std::move(out), e.domain);
}

// S(u)/(p4*u) as a rational function of v, v^2 = p4*(u^2 + q), when it is
// even in u (S odd): then S(u)/sqrt(p4*(u^2 + q)) du is that function dv,
// and the answer goes back through v = sqrt(P)/x alone.
std::optional<std::pair<QPoly, QPoly>> odd_in_u(const QPoly& a, const QPoly& b, const Rational& p4, const Rational& q) {
    const QPoly u = QPoly::from_coeffs({Rational(0), Rational(1)}, a.domain);
    // a/(u*b) with both sides even
    std::optional<QPoly> n = in_square(a * QPoly::from_coeffs({Rational(0), Rational(1)}, a.domain)),
                         d = in_square(b * u * u * QPoly::from_coeffs({p4}, a.domain));
    if (!n || !d) {
        n = in_square(a);
        d = in_square(b * u * QPoly::from_coeffs({p4}, a.domain));
    }
    if (!n || !d) return std::nullopt;
    // u^2 = v^2/p4 - q
    const QPoly w = QPoly::from_coeffs({-q, Rational(0), Rational(1) / p4}, a.domain);
    return std::pair{compose(*n, w), compose(*d, w)};
}

// Whether r takes the same value just left and right of 0.
bool continuous_at_zero(Atom r, Symbol x) {
    constexpr double eps = 1e-7;
    Environment env{{std::string(x.name()), -eps}};
    const std::optional<double> left = eval_real(r, env);
    env[0].second = eps;
    const std::optional<double> right = eval_real(r, env);
    if (!left || !right || !std::isfinite(*left) || !std::isfinite(*right)) return false;
    return std::abs(*right - *left) <= 1e-5 * std::max(1.0, std::abs(*right));
}

// r with each atan(w) whose argument has no finite value at x = 0 written
// -atan(1/w): the same up to a constant on each side of 0, where w runs
// through infinity (atan(sqrt(x^4 + 1)/x) as -atan(x/sqrt(x^4 + 1))).
Atom atans_through_zero(AtomArena& arena, Atom r, Symbol x) {
    Environment env{{std::string(x.name()), 0.0}};
    return normalize(arena, map_nodes(arena, r, [&](Atom a) -> Atom {
        if (!(a.is_fun() && a.name().name() == "atan" && a.args().size() == 1)) return a;
        const std::optional<double> w = eval_real(a.args()[0], env);
        if (w && std::isfinite(*w)) return a;
        // 1/w factor by factor, so that normalising merges the powers
        std::vector<Atom> flipped;
        for (Atom g : factors_of(a.args()[0])) flipped.push_back(inv(arena, g));
        return arena.mul({arena.num(-1), arena.fun("atan", {normalize(arena, arena.mul(flipped))})});
    }));
}

// Each call argument of r as one fraction over x, the root and the surds
// of numbers it holds (log((2*sqrt(P)/x - 2*sqrt(2))/(2*sqrt(P)/x +
// 2*sqrt(2))) as log((sqrt(P) - sqrt(2)*x)/(sqrt(P) + sqrt(2)*x))).
Atom together_args(AtomArena& arena, Atom r, Atom xv, Atom root) {
    return normalize(arena, map_nodes(arena, r, [&](Atom a) -> Atom {
        if (!a.is_fun() || a.args().size() != 1 || a.name().name() == "sqrt") return a;
        const Atom arg = normalize(arena, a.args()[0]);
        std::vector<Atom> vars{xv, root};
        zelk_atom::traverse::any_node(arg, [&](Atom n) {
            const bool surd = (n.is_pow() && n.base().is_num() && !n.exp().is_num()) ||
                              (n.is_fun() && n.name().name() == "sqrt" && n.args().size() == 1 && n.args()[0].is_num());
            if (surd && std::none_of(vars.begin(), vars.end(), [&](Atom v) { return v.same(n); })) vars.push_back(n);
            return vars.size() > 4;
        });
        if (vars.size() > 4) return a;
        const std::optional<Atom> one = zelk_calc::tower::convert::together(arena, arg, vars);
        if (!one) return a;
        return arena.fun(a.name().name(), {normalize(arena, *one)});
    }));
}

}  // namespace

std::optional<Atom> integrate_reciprocal_kernel(AtomArena& arena, Atom f, Symbol x) {
    if (is_constant(f, x) || node_count(f) > kKernelNodes || !f.is_mul()) return std::nullopt;
    std::optional<std::pair<Atom, std::int64_t>> root;
    std::vector<Atom> rest, opened;
    // (sqrt(P)*D)^-1 opened into sqrt(P)^-1*D^-1
    for (Atom g : factors_of(f)) {
        if (g.is_pow() && g.base().is_mul() && g.exp().is_num())
            for (Atom b : g.base().args()) opened.push_back(normalize(arena, arena.pow(b, g.exp())));
        else opened.push_back(g);
    }
    for (Atom g : opened) {
        const auto h = is_constant(g, x) ? std::nullopt : root_factor(g);
        if (!h) {
            rest.push_back(g);
            continue;
        }
        if (root) return std::nullopt;
        root = h;
    }
    if (!root || root->second > kMaxRootPower || root->second < -kMaxRootPower) return std::nullopt;
    const Atom xv = arena.var(x);
    const std::optional<QPoly> p = rational::polynomial_in(root->first, xv);
    if (!p || p->degree() < 2 || p->degree() > kMaxRadicandDegree) return std::nullopt;
    // P/x^(2*e) a Laurent polynomial of spread m around x^0
    std::int64_t low = 0;
    while (p->coeffs[static_cast<std::size_t>(low)].sign() == 0) ++low;
    if ((low + p->degree()) % 4 != 0) return std::nullopt;
    const std::int64_t e = (low + p->degree()) / 4, spread = p->degree() - 2 * e;
    const Rational ratio = p->coeffs[static_cast<std::size_t>(low)] / p->lcoeff();
    std::vector<Rational> cs;
    if (spread == 1) cs.push_back(ratio);
    if (spread == 2)
        if (const std::optional<Rational> k = zelk_domain::rational::exact_sqrt(ratio)) cs = {*k, -*k};
    if (cs.empty()) return std::nullopt;
    const Atom vars[] = {xv};
    const auto r0 = zelk_calc::tower::convert::atom_to_rational_extended(normalize(arena, arena.mul(rest)), vars, 1);
    if (!r0) return std::nullopt;
    QPoly num = zelk_poly::rational::sparse_to_dense_uni(r0->num), den = zelk_poly::rational::sparse_to_dense_uni(r0->den);
    // times P^((m + 1)/2): over sqrt(P) alone
    for (std::int64_t k = (root->second + 1) / 2; k != 0; k += k > 0 ? -1 : 1) (k > 0 ? num : den) = (k > 0 ? num : den) * *p;
    const std::optional<Symbol> ts = pick_subst_symbol(f, x);
    if (!ts) return std::nullopt;
    const Atom t = arena.var(*ts);
    const auto one = Rational(1), zero = Rational(0);
    const QPoly x_poly = QPoly::from_coeffs({zero, one}, num.domain);
    const Atom sqrt_p = normalize(arena, arena.pow(root->first, rat_atom(arena, 1, 2)));
    const Atom root_x = arena.mul({sqrt_p, int_pow(arena, xv, -e)});
    for (const Rational& c : cs) {
        // sqrt(P)/x^e squared: Q(u)
        std::int64_t centre = 0;
        const std::optional<QPoly> quad = in_u(*p, c, centre);
        if (!quad || centre != 2 * e) continue;
        // R*x^(2 - e)/(x^2 - c), R over sqrt(P)
        QPoly n = num, d = den * QPoly::from_coeffs({-c, zero, one}, num.domain);
        for (std::int64_t i = e; i < 2; ++i) n = n * x_poly;
        for (std::int64_t i = 2; i < e; ++i) d = d * x_poly;
        const QPoly g = zelk_poly::dense::monic_gcd(n, d);
        const auto nq = n.div_rem(g), dq = d.div_rem(g);
        if (!nq || !dq) continue;
        n = nq->first;
        d = dq->first;
        std::int64_t an = 0, ad = 0;
        const std::optional<QPoly> a = in_u(n, c, an), b = in_u(d, c, ad);
        if (!a || !b || an != ad) continue;
        const std::optional<Atom> at = poly_atom(arena, *a, t), bt = poly_atom(arena, *b, t), qt = poly_atom(arena, *quad, t);
        if (!at || !bt || !qt) return std::nullopt;
        // rational in v = sqrt(P)/x^e when Q is linear, or even and S odd
        std::optional<std::pair<QPoly, QPoly>> in_v;
        if (quad->degree() == 1) {
            // u = (v^2 - q0)/q1, du = 2*v/q1 dv
            const QPoly w = QPoly::from_coeffs({-quad->coeffs[0] / quad->coeffs[1], zero, one / quad->coeffs[1]}, num.domain);
            in_v = std::pair{compose(*a, w) * QPoly::from_coeffs({Rational(2) / quad->coeffs[1]}, num.domain), compose(*b, w)};
        } else if (quad->degree() == 2 && quad->coeffs[1].sign() == 0) {
            in_v = odd_in_u(*a, *b, quad->coeffs[2], quad->coeffs[0] / quad->coeffs[2]);
        }
        Atom back;
        if (in_v) {
            const std::optional<Atom> nv = poly_atom(arena, in_v->first, t), dv = poly_atom(arena, in_v->second, t);
            if (!nv || !dv) return std::nullopt;
            const Atom r = integrate_raw(arena, normalize(arena, arena.mul({*nv, inv(arena, *dv)})), *ts,
                                         IntegrateCall::rewritten());
            if (contains_integral(r)) continue;
            back = normalize(arena, replace_symbol(arena, r, *ts, root_x));
        } else {
            const Atom h = normalize(arena, arena.mul({*at, inv(arena, *bt), arena.pow(*qt, rat_atom(arena, -1, 2))}));
            const Atom r = integrate_raw(arena, h, *ts, IntegrateCall::rewritten());
            if (contains_integral(r)) continue;
            const std::optional<Atom> back_roots = roots_back(arena, r, t, *ts, *quad, root_x);
            if (!back_roots) continue;
            const std::optional<Atom> cx = rational::number(arena, c);
            if (!cx) continue;
            const Atom u = arena.add({xv, arena.mul({*cx, inv(arena, xv)})});
            back = normalize(arena, replace_symbol(arena, *back_roots, *ts, u));
        }
        // u and v run through infinity at x = 0: where f is finite there,
        // so must the answer be
        Environment at0{{std::string(x.name()), 0.0}};
        const std::optional<double> f0 = eval_real(f, at0);
        if (f0 && std::isfinite(*f0) && !continuous_at_zero(back, x)) {
            back = atans_through_zero(arena, back, x);
            if (!continuous_at_zero(back, x)) continue;
        }
        back = together_args(arena, back, xv, sqrt_p);
        if (!verify_derivative(f, back, x.name(), kKernelSamples)) continue;
        return back;
    }
    return std::nullopt;
}

}  // namespace zelk_calc::integral::kernel_subst
