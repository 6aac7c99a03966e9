#include "calc/integral/risch.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "atom/normalize.hpp"
#include "atom/walk.hpp"
#include "calc/integral/budgets.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rational.hpp"
#include "calc/integral/rde.hpp"
#include "calc/integral/trace.hpp"
#include "calc/terms/collect.hpp"
#include "calc/tower/convert.hpp"
#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/multivariate_gcd/gcd.hpp"

namespace zelk_calc::integral::risch {

namespace build = zelk_calc::tower::build;
namespace convert = zelk_calc::tower::convert;
using build::is_rational_constant;
using build::strip_const_factor;
using zelk_calc::tower::elem::ratio_constant;
using zelk_domain::domain::RationalDomain;
using zelk_poly::rational::RationalPolynomial;
using zelk_poly::sparse::ExponentVector;

namespace {

// Raises RISCH_DEPTH for the life of one call.
class DepthGuard {
public:
    // risch_integrate compares RISCH_DEPTH with kMaxRischDepth before building a guard, so every
    // nested call counts toward the limit for as long as its guard lives.
    DepthGuard() { ++RISCH_DEPTH; }
    ~DepthGuard() {
        // The check keeps the counter from wrapping below zero if it was already zero.
        if (RISCH_DEPTH > 0) --RISCH_DEPTH;
    }
    // Copies are deleted so that each increment is undone exactly once.
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// Called only from integrate_level, when exp_poly_part or log_poly_part gives up on a nonzero
// polynomial part.
void report_failed_poly_part(std::size_t level) {
    // A library must not write on a user's standard error unasked: the
    // line belongs to the trace.
    if (!trace_enabled()) return;
    // Inside a top-level integration the line is written once; a direct
    // call of the level integrator always writes it.
    if (TOP_LEVEL > 0) {
        // Once RISCH_LINE_WRITTEN is set, later failures inside the same top-level integration
        // stay silent.
        if (RISCH_LINE_WRITTEN) return;
        RISCH_LINE_WRITTEN = true;
    }
    std::fprintf(stderr, "DEBUG risch: integrate_kpoly(level=%zu) returned None\n", level);
}

// The zero polynomial in generator var, with no coefficients at all.
KPoly empty_poly(std::size_t var, std::uint64_t nvars) { return KPoly{{}, var, nvars}; }

// Exactly the constant 1: a constant such as 2, or a longer polynomial, is not one.
bool is_one(const KPoly& p) { return p.len() == 1 && p.coeffs[0].eq_cross(KElem::one(p.nvars)); }

// Coefficient i becomes the term c_i x^i in variable 0 over the denominator one, and zero
// coefficients are skipped: [1, 0, 3] gives 1 + 3x^2.
KElem dense_to_kelem(const QPoly& v, std::uint64_t nvars) {
    std::vector<std::pair<ExponentVector, Rational>> terms;
    for (std::size_t i = 0; i < v.coeffs.size(); ++i) {
        if (v.coeffs[i].is_zero()) continue;
        ExponentVector e(nvars, 0);
        e[0] = i;
        terms.emplace_back(std::move(e), v.coeffs[i]);
    }
    return KElem{QPolynomial::from_terms(nvars, std::move(terms)), QPolynomial(nvars).one()};
}

// In lowest terms: the tower's elements are never reduced, and an answer
// would carry their common factors ((x^6 + x^7)/((x^6 + x^7)*(1 + x*exp(x))^2)).
std::optional<Atom> kelem_atom(AtomArena& arena, const KElem& k, std::span<const Atom> vars) {
    // Reduction is tried only for a nonzero numerator over a denominator of more than one term. A
    // gcd of total degree 0 is a constant and is skipped, and if either exact division fails the
    // unreduced fraction is converted instead.
    if (k.den.size() > 1 && !k.num.is_zero())
        if (const auto g = zelk_poly::multivariate_gcd::multivariate_gcd_field(k.num, k.den);
            g && !g->is_zero() && g->total_degree() != 0) {
            auto n = k.num.checked_div_exact(*g), d = k.den.checked_div_exact(*g);
            if (n && d) return convert::rational_to_atom(arena, RationalPolynomial::from_num_den(*n, *d), vars);
        }
    return convert::rational_to_atom(arena, RationalPolynomial::from_num_den(k.num, k.den), vars);
}

// The residual Integral(num * den^-1, x).
std::optional<Atom> residual(AtomArena& arena, const Tower& tower, const KElem& num, const KElem& den) {
    const std::optional<Atom> a = kelem_atom(arena, num, tower.vars);
    const std::optional<Atom> d = kelem_atom(arena, den, tower.vars);
    if (!a || !d) return std::nullopt;
    // The quotient is written as num * den^-1, inside Integral with respect to the tower's x.
    const Atom ratio = arena.mul({*a, arena.pow(*d, arena.num(-1))});
    return arena.fun("Integral", {ratio, tower.x});
}

// Logs and residuals are moved onto the end of r, in their order.
void append(LevelResult& r, std::vector<std::pair<Rational, KElem>>&& logs, std::vector<Atom>&& res) {
    for (auto& l : logs) r.logs.push_back(std::move(l));
    for (Atom a : res) r.residuals.push_back(a);
}

// Polynomial part over t = exp(u): each power by the Risch differential
// equation, the constant coefficient one level down.
bool exp_poly_part(AtomArena& arena, const Tower& tower, std::size_t l, const KPoly& q, LevelResult& out) {
    // For t = exp(u), (y t^k)' = (y' + k u' y) t^k, so each coefficient q_k with k >= 1 needs its
    // own equation y' + k*eta*y = q_k one level down. q_0 is integrated one level down and lands
    // in elem, logs and residuals, and poly keeps y_k for k >= 1 with y_0 zero. out is left
    // untouched on any failure.
    const std::uint64_t n = tower.nvars();
    const GenInfo& g = tower.gens[l - 1];
    // build_tower sets an exponential's derivative to Du * t, so dividing by t gives eta = Du.
    const std::optional<KElem> eta = g.deriv.div(KElem::var(l, n));
    if (!eta) return false;
    std::vector<KElem> y(q.len(), KElem::zero(n));
    // k runs from len - 1 down to 1, and each power is solved independently of the others.
    for (std::size_t k = q.len(); k-- > 1;) {
        std::optional<KElem> yk =
            rde::rde_solve(tower.gens, l - 1, eta->scaled(Rational(static_cast<std::int64_t>(k))), q.coeffs[k]);
        if (!yk) return false;
        y[k] = std::move(*yk);
    }
    KElem e = KElem::zero(n);
    if (!q.coeffs[0].is_zero()) {
        std::optional<LevelResult> low = integrate_kelem_or_fallback(arena, tower, l - 1, q.coeffs[0]);
        if (!low) return false;
        SplitResult s = split_result(*low);
        e = std::move(s.elem);
        append(out, std::move(s.logs), std::move(s.residuals));
    }
    out.poly = KPoly{std::move(y), l, n};
    out.poly.trim();
    out.elem = std::move(e);
    return true;
}

// Polynomial part over t = log(u), from the top coefficient down: the
// result has one degree more than q.
bool log_poly_part(AtomArena& arena, const Tower& tower, std::size_t l, const KPoly& q, LevelResult& out) {
    // For t = log(u) with D t = g.deriv = u'/u, the result y has e + 1 coefficients for q of
    // length e. The top one is b/e, where b*log(u) is the part of the integral of q_{e-1} that is
    // a multiple of t. Each lower y_k comes from integrating q_k - (k+1) y_{k+1} t'. Example:
    // log(x) gives q = [0, 1] and e = 2. The integral of 1 is x, so y_2 = 0 and y_1 = x. Then r_0
    // = -x*(1/x) = -1, so y_0 = -x and the result is x t - x.
    const std::uint64_t n = tower.nvars();
    const GenInfo& g = tower.gens[l - 1];
    const std::span<const Atom> below(tower.vars.data(), l);
    const std::optional<RationalPolynomial> ur = convert::atom_to_rational_extended(g.arg, below, n);
    if (!ur) return false;
    const KElem u = KElem::from_rational_function(*ur);
    const std::size_t e = q.len();
    std::vector<KElem> y(e + 1, KElem::zero(n));

    // The integral of the top coefficient q_{e-1} at the level below.
    std::optional<LevelResult> l1 = integrate_kelem_or_fallback(arena, tower, l - 1, q.coeffs[e - 1]);
    if (!l1) return false;
    // Integrating t' one level down must give exactly 1*log(u) and nothing more. A logarithm in a
    // later result can then be read as t only when its argument matches u.
    std::optional<LevelResult> l2 = integrate_kelem_or_fallback(arena, tower, l - 1, g.deriv);
    if (!l2) return false;
    const SplitResult s2 = split_result(*l2);
    if (!s2.elem.is_zero() || !s2.residuals.empty() || s2.logs.size() != 1 || !s2.logs[0].first.is_one() ||
        !s2.logs[0].second.eq_cross(u)) {
        return false;
    }
    SplitResult s1 = split_result(*l1);
    // For e > 1, y_{e-1} feeds the lower equations, and a residual cannot be part of it. Residuals
    // are kept only when the top coefficient is also the constant one.
    if (e > 1 && !s1.residuals.empty()) return false;
    std::optional<Rational> b;
    std::vector<std::pair<Rational, KElem>> logs;
    // A second log(u) is refused. Any other logarithm is allowed only when e == 1, where it is a
    // finished term rather than part of y_{e-1}.
    for (auto& [c, v] : s1.logs) {
        if (v.eq_cross(u)) {
            if (b) return false;
            b = c / Rational(static_cast<std::int64_t>(e));
        } else {
            if (e > 1) return false;
            logs.emplace_back(c, v);
        }
    }
    // y_e is the rational constant b/e, zero when no log(u) appeared.
    y[e] = KElem::from_rational(b.value_or(Rational(0)), n);
    y[e - 1] = s1.elem;
    std::vector<Atom> res0;
    // The loop runs k = e - 2 down to 0, each step using y_{k+1} found just before.
    for (std::size_t k = e - 1; k-- > 0;) {
        const KElem next = y[k + 1].scaled(Rational(static_cast<std::int64_t>(k + 1)));
        const KElem rk = q.coeff_at(k).sub(next.mul(g.deriv));
        std::optional<LevelResult> lk = integrate_kelem_or_fallback(arena, tower, l - 1, rk);
        if (!lk) return false;
        SplitResult sk = split_result(*lk);
        // Coefficients of positive powers must integrate to elements alone. At k = 0, logarithms
        // other than log(u) and residuals become finished terms, while a log(u) there is refused.
        if (k >= 1) {
            if (!sk.logs.empty() || !sk.residuals.empty()) return false;
        } else {
            for (auto& [c, v] : sk.logs) {
                if (v.eq_cross(u)) return false;
                logs.emplace_back(c, v);
            }
            res0 = std::move(sk.residuals);
        }
        y[k] = std::move(sk.elem);
    }
    out.poly = KPoly{std::move(y), l, n};
    out.poly.trim();
    append(out, std::move(logs), std::move(s1.residuals));
    for (Atom a : res0) out.residuals.push_back(a);
    return true;
}

// Works only when numerator and denominator are dense polynomials in x alone (sparse_to_dpoly
// declines other variables and degrees past kMaxDenseDegree). The declined guard is marked closed
// only after a successful integration.
std::optional<LevelResult> integrate_level0(AtomArena& arena, const Tower& tower, const KRat& f) {
    const std::uint64_t n = tower.nvars();
    const KElem h = f.kelem();
    std::optional<QPoly> num = sparse_to_dpoly(h.num);
    std::optional<QPoly> den = sparse_to_dpoly(h.den);
    if (!num || !den || den->is_zero()) return std::nullopt;
    rational::DeclineCharge declined;
    // Elements are never reduced by a gcd; the logarithmic part needs coprime terms.
    if (!num->is_zero() && den->degree() >= 1) rational::cancel_common_factor(*num, *den);
    std::optional<rational::DPolyIntegral> p = rational::integrate_dpoly_structured(arena, *num, *den, tower.x);
    if (!p) return std::nullopt;
    LevelResult r = LevelResult::empty(0, n);
    // Each structured piece is mapped onto the level-0 result: the polynomial part, the rational
    // part as a numerator and denominator, the log terms (c, v) with v a polynomial in x, and the
    // extra atoms as residuals.
    r.poly = dpoly_to_kpoly(p->poly_part, n);
    if (p->rational_part) {
        r.rational = KRat::make(dpoly_to_kpoly(p->rational_part->first.coeffs, n),
                                dpoly_to_kpoly(p->rational_part->second.coeffs, n));
    }
    for (const auto& [c, v] : p->log_terms) r.logs.emplace_back(c, dense_to_kelem(v, n));
    r.residuals = std::move(p->extra_atoms);
    declined.closed = true;
    return r;
}

// Equal atoms, or both present and equal.
bool same(const std::optional<Atom>& a, Atom b) { return a && *a == b; }

// True only for base^k with an integer k of 2, 3, -2 or -3, so x^4 against x does not match.
bool is_small_power_of(Atom p, Atom base) {
    if (!p.is_pow() || !(p.base() == base) || !p.exp().is_num()) return false;
    const std::int64_t k = p.exp().num();
    return k == 2 || k == 3 || k == -2 || k == -3;
}

bool is_neg_of(Atom p, Atom a) {
    // Matches only the product (-1)*a with -1 as the first of exactly two factors.
    return p.is_mul() && p.args().size() == 2 && p.args()[0].is_num(-1) && p.args()[1] == a;
}

// A later log(v) refused beside an earlier log(u): the two differ by a
// constant or a small power, so they are not independent.
bool logs_clash(Atom v, Atom u) {
    // Examples: log(2x) against log(x) clashes through the constant factor, log(x) against
    // log(1/x) clashes through the base of the -1 power, and log(x^2) against log(x) clashes as a
    // small power.
    if (v == u || same(strip_const_factor(v), u)) return true;
    if (const auto su = strip_const_factor(u); same(su, v)) return true;
    if (u.is_pow() && u.exp().is_num(-1)) {
        const Atom b = u.base();
        if (v == b || same(strip_const_factor(v), b) || same(strip_const_factor(b), v)) return true;
    }
    return is_small_power_of(v, u) || is_small_power_of(u, v);
}

// A later exp(v) refused beside an earlier exp(u): v = u + c, -u, -u + c.
bool exps_clash(Atom v, Atom u) {
    // Examples: exp(x + 1), exp(1 + x), exp(-x + 2) and exp(-x) all clash with exp(x), but exp(2x)
    // does not.
    if (v.is_add() && v.args().size() == 2) {
        const Atom a = v.args()[0], b = v.args()[1];
        if (a == u && is_rational_constant(b)) return true;
        if (b == u && is_rational_constant(a)) return true;
        if (is_neg_of(a, u) && is_rational_constant(b)) return true;
    }
    return is_neg_of(v, u) || is_neg_of(u, v);
}

// risch_integrate past its depth guard.
std::optional<Atom> integrate_in_tower(AtomArena& arena, Atom f, std::string_view name, bool unit);

}  // namespace

// Rational part 0/1 in the level's generator, zero polynomial part, no logs or residuals, and a
// zero elem, in the aggregate's field order.
LevelResult LevelResult::empty(std::size_t level, std::uint64_t nvars) {
    return LevelResult{KRat::make(empty_poly(level, nvars), KPoly::constant(KElem::one(nvars), level)),
                       empty_poly(level, nvars),
                       {},
                       {},
                       KElem::zero(nvars)};
}

// Binary exponentiation: n = 0 gives the constant 1. For n = 5 (binary 101), result becomes p,
// base goes to p^2 and then p^4, and result becomes p^5. The base is squared only while bits
// remain.
KPoly kpoly_pow(const KPoly& p, std::uint64_t n) {
    KPoly result = KPoly::constant(KElem::one(p.nvars), p.var);
    KPoly base = p;
    while (true) {
        if ((n & 1U) != 0) result = result.mul(base);
        if (n < 2) break;
        base = base.mul(base);
        n >>= 1U;
    }
    return result;
}

// Declines any term that uses a variable other than x or has a degree above kMaxDenseDegree. Zero
// gives the empty dense polynomial.
std::optional<QPoly> sparse_to_dpoly(const QPolynomial& p) {
    for (const auto& [e, c] : p.terms()) {
        for (std::size_t i = 1; i < e.size(); ++i) {
            if (e[i] != 0) return std::nullopt;
        }
        // A dense list of that length is not built.
        if (e[0] > rational::kMaxDenseDegree) return std::nullopt;
    }
    if (p.is_zero()) return QPoly(RationalDomain{});
    return rational::sparse_to_dense(p);
}

// Coefficient i becomes a rational constant at power i of variable 0, with zeros trimmed from the
// top.
KPoly dpoly_to_kpoly(std::span<const Rational> c, std::uint64_t nvars) {
    KPoly r{{}, 0, nvars};
    r.coeffs.reserve(c.size());
    for (const Rational& v : c) r.coeffs.push_back(KElem::from_rational(v, nvars));
    r.trim();
    return r;
}

// The rational part, the polynomial part and elem collapse into one element, while logs and
// residuals are copied as they are.
SplitResult split_result(const LevelResult& r) {
    KElem e = r.rational.kelem().add(r.poly.kelem()).add(r.elem);
    return SplitResult{std::move(e), r.logs, r.residuals};
}

// One Hermite step per call, then a recursion on the reduced fraction. A monic d is split into
// square-free factors by Yun's method, and v is the last factor of the highest multiplicity m.
// With u = d/v^m, solving B*u*Dv + C*v = a gives a/d = D(-b/((m-1)v^(m-1))) + (c +
// u*D(b/(m-1)))/(u v^(m-1)). The step stops when no factor is repeated. The result is the rational
// part found, plus a remaining a and d whose denominator has no repeated factor.
std::optional<HermiteTower> hermite_tower(const Tower& tower, std::size_t l, const KPoly& a, const KPoly& d) {
    const std::uint64_t n = tower.nvars();
    HermiteTower base{KRat::make(empty_poly(l, n), KPoly::constant(KElem::one(n), l)), a, d};
    if (d.is_zero()) return base;
    const KPoly m = d.monic();
    // The gcd uses the formal derivative in t, which finds repeated factors in t, while the
    // reduction itself uses the tower derivation.
    KPoly g = KPoly::gcd(m, m.derivative_dt());
    if (g.is_zero()) return base;
    // Square-free factors by Yun's method.
    std::vector<std::pair<KPoly, std::size_t>> factors;
    KPoly w = m.div_rem(g).first;
    for (std::size_t i = 1; !w.is_zero() && !is_one(w); ++i) {
        KPoly y = KPoly::gcd(w, g);
        KPoly z = w.div_rem(y).first;
        if (!z.is_zero() && !is_one(z)) factors.emplace_back(std::move(z), i);
        g = g.div_rem(y).first;
        w = std::move(y);
    }
    std::size_t mult = 0;
    for (const auto& [f, k] : factors) mult = std::max(mult, k);
    // With no repeated factor nothing is reduced: the rational part is zero and a and d come back
    // unchanged.
    if (factors.empty() || mult < 2) return base;
    const KPoly* v = nullptr;
    for (const auto& [f, k] : factors) {
        if (k == mult) v = &f;
    }
    ZELK_ASSERT(v != nullptr, "max multiplicity factor exists");
    const GenInfo& gen = tower.gens[l - 1];
    const KPoly u = d.div_rem(kpoly_pow(*v, mult)).first;
    const KPoly w2 = u.mul(build::tower_diff_kpoly(*v, tower.gens, l - 1, gen.deriv));
    // s*w2 + t2*v = g2, and s yields b = a*s mod v with a - b*w2 divisible by v.
    auto [g2, s, t2] = KPoly::eea(w2, *v);
    // v shares a factor with its derivative (t over an exponential): the
    // reduction's identity A = B*w + C*v would not hold.
    if (!is_one(g2)) return std::nullopt;
    const KPoly b = a.mul(s).div_rem(*v).second;
    const KPoly c = a.sub(b.mul(w2)).div_rem(*v).first;
    const KPoly bs = b.mul_kelem(KElem::from_rational(Rational(1) / Rational(static_cast<std::int64_t>(mult - 1)), n));
    const KPoly vm1 = kpoly_pow(*v, mult - 1);
    const KPoly a2 = c.add(u.mul(build::tower_diff_kpoly(bs, tower.gens, l - 1, gen.deriv)));
    const KPoly d2 = u.mul(vm1);
    std::optional<HermiteTower> inner = hermite_tower(tower, l, a2, d2);
    if (!inner) return std::nullopt;
    // k1 is this step's term -b/((m-1) v^(m-1)), added below to the rational part of the deeper
    // steps.
    KRat k1 = KRat::make(bs.neg(), vm1);
    KRat rational = k1;
    if (k1.num.is_zero()) {
        rational = inner->rational;
    } else if (!inner->rational.num.is_zero()) {
        const KRat& r2 = inner->rational;
        rational = KRat::make(k1.num.mul(r2.den).add(r2.num.mul(k1.den)), k1.den.mul(r2.den));
    }
    return HermiteTower{std::move(rational), std::move(inner->a), std::move(inner->d)};
}

// The level of the imaginary unit I (I^2 = -1, a constant): f = a + I*b
// with a, b one level down, each integrated there; I times b's logarithms
// and residuals become finished terms.
std::optional<LevelResult> unit_level(AtomArena& arena, const Tower& tower, std::size_t l, const KRat& f) {
    // f = a + I*b with a and b free of I, each integrated one level down. The result is a
    // polynomial in I: coefficient 0 holds a's element and coefficient 1 holds b's. LevelResult
    // logs carry rational coefficients only, so each of b's logarithms becomes the finished atom
    // I*c*log(v). Each of b's residuals is multiplied by I.
    const std::uint64_t n = tower.nvars();
    const auto parts = rde::split_unit(f.kelem(), l);
    if (!parts) return std::nullopt;
    std::optional<LevelResult> la = integrate_kelem_or_fallback(arena, tower, l - 1, parts->first);
    std::optional<LevelResult> lb = integrate_kelem_or_fallback(arena, tower, l - 1, parts->second);
    if (!la || !lb) return std::nullopt;
    SplitResult a = split_result(*la), b = split_result(*lb);
    LevelResult out = LevelResult::empty(l, n);
    out.poly = KPoly{{a.elem, b.elem}, l, n};
    out.poly.trim();
    out.logs = std::move(a.logs);
    out.residuals = std::move(a.residuals);
    // vars starts with x, then one atom per generator, so vars[l] is the atom of generator l.
    const Atom i = tower.vars[l];
    for (const auto& [c, v] : b.logs) {
        const std::optional<Atom> va = kelem_atom(arena, v, tower.vars);
        const std::optional<Atom> ca = convert::term_to_atom(arena, ExponentVector{}, c, {});
        if (!va || !ca) return std::nullopt;
        out.residuals.push_back(arena.mul({i, *ca, arena.fun("log", {*va})}));
    }
    for (Atom r : b.residuals) out.residuals.push_back(arena.mul({i, r}));
    return out;
}

// Over t = exp(u) with a denominator c*t^m: a Laurent polynomial, each power
// j != 0 by the Risch differential equation y' + j*u'*y = q_j, the constant
// one level down (negative powers come from exp(-u) = 1/t).
std::optional<LevelResult> laurent_level(AtomArena& arena, const Tower& tower, std::size_t l, const KRat& f) {
    // The caller has checked that the denominator is c*t^m. Numerator coefficient k, divided by c,
    // is the coefficient of t^(k - m). pos holds powers 0 and up, with index 0 left zero because
    // the constant goes into elem. neg[i] holds power i - m for i < m.
    const std::uint64_t n = tower.nvars();
    const GenInfo& g = tower.gens[l - 1];
    if (f.num.len() > kMaxLaurentTerms) return std::nullopt;
    const std::size_t m = f.den.len() - 1;
    const std::optional<KElem> eta = g.deriv.div(KElem::var(l, n));
    if (!eta) return std::nullopt;
    std::vector<KElem> pos(1, KElem::zero(n)), neg(m, KElem::zero(n));
    KElem e = KElem::zero(n);
    LevelResult out = LevelResult::empty(l, n);
    for (std::size_t k = 0; k < f.num.len(); ++k) {
        const std::optional<KElem> qk = f.num.coeffs[k].div(f.den.lc());
        if (!qk) return std::nullopt;
        if (qk->is_zero()) continue;
        zelk_core::interrupt::poll();
        // Each nonzero term charges 1 + len against the shared budget, and an exhausted budget
        // gives no answer.
        if (!rational::charge(1 + f.num.len())) return std::nullopt;
        const std::int64_t j = static_cast<std::int64_t>(k) - static_cast<std::int64_t>(m);
        if (j == 0) {
            std::optional<LevelResult> low = integrate_kelem_or_fallback(arena, tower, l - 1, *qk);
            if (!low) return std::nullopt;
            SplitResult sr = split_result(*low);
            e = std::move(sr.elem);
            append(out, std::move(sr.logs), std::move(sr.residuals));
            continue;
        }
        // For t = exp(u), (y t^j)' = (y' + j u' y) t^j, for negative j as well.
        std::optional<KElem> y = rde::rde_solve(tower.gens, l - 1, eta->scaled(Rational(j)), *qk);
        if (!y) return std::nullopt;
        if (j > 0) {
            pos.resize(std::max<std::size_t>(pos.size(), static_cast<std::size_t>(j) + 1), KElem::zero(n));
            pos[static_cast<std::size_t>(j)] = std::move(*y);
        } else {
            neg[static_cast<std::size_t>(j + static_cast<std::int64_t>(m))] = std::move(*y);
        }
    }
    out.poly = KPoly{std::move(pos), l, n};
    out.poly.trim();
    // sum neg[i]*t^(i - m) in lowest terms: t^v off both sides for the
    // lowest power v present. KRat::make would find the same gcd by
    // Euclid's algorithm over unreduced coefficients, which swell.
    std::size_t v = 0;
    while (v < neg.size() && neg[v].is_zero()) ++v;
    if (v < neg.size()) {
        KPoly num{std::vector<KElem>(neg.begin() + static_cast<std::ptrdiff_t>(v), neg.end()), l, n};
        num.trim();
        KPoly den = KPoly{std::vector<KElem>(m - v + 1, KElem::zero(n)), l, n};
        den.coeffs[m - v] = KElem::one(n);
        out.rational = KRat{std::move(num), std::move(den)};
    }
    out.elem = std::move(e);
    return out;
}

// True for c*t^m with m >= 1 only: every coefficient below the top is zero, and a constant
// denominator does not count.
bool is_monomial(const KPoly& d) {
    if (d.len() < 2) return false;
    for (std::size_t i = 0; i + 1 < d.len(); ++i)
        if (!d.coeffs[i].is_zero()) return false;
    return true;
}

std::optional<LevelResult> integrate_level(AtomArena& arena, const Tower& tower, std::size_t l, const KRat& f) {
    if (l == 0) return integrate_level0(arena, tower, f);
    ZELK_ASSERT(l <= tower.gens.size(), "integrate_level: level beyond the tower");
    const GenInfo& g = tower.gens[l - 1];
    if (tower.unit && g.kind == build::kConstantI) return unit_level(arena, tower, l, f);
    // Laurent polynomials arise from exp(-I*u) = 1/t; other towers keep
    // Hermite reduction and its declines.
    if (tower.unit && g.kind == build::kExp && is_monomial(f.den)) return laurent_level(arena, tower, l, f);
    auto [q, r] = f.num.div_rem(f.den);
    std::optional<HermiteTower> h = hermite_tower(tower, l, r, f.den);
    if (!h) return std::nullopt;
    LevelResult out = LevelResult::empty(l, tower.nvars());
    out.rational = std::move(h->rational);
    const KPoly& a = h->a;
    const KPoly& d1 = h->d;
    if (!a.is_zero()) {
        const KPoly dd = build::tower_diff_kpoly(d1, tower.gens, l - 1, g.deriv);
        std::optional<Rational> rho;
        // rho comes from the ratio of the leading coefficients and must be a rational constant.
        // Every coefficient of a must then equal rho times that of D d1. For example, a = 2*D d1
        // gives rho = 2.
        if (a.len() == dd.len()) {
            if (std::optional<KElem> c = a.lc().div(dd.lc())) {
                rho = ratio_constant(c->num, c->den);
                for (std::size_t i = 0; rho && i < a.len(); ++i) {
                    if (!a.coeffs[i].eq_cross(dd.coeffs[i].scaled(*rho))) rho.reset();
                }
            }
        }
        if (rho) {
            out.logs.emplace_back(*rho, d1.kelem());
        } else {
            std::optional<Atom> res = residual(arena, tower, a.kelem(), d1.kelem());
            if (!res) return std::nullopt;
            out.residuals.push_back(*res);
        }
    }
    if (!q.is_zero()) {
        const bool ok = g.kind == build::kExp ? exp_poly_part(arena, tower, l, q, out)
                                              : log_poly_part(arena, tower, l, q, out);
        if (!ok) {
            report_failed_poly_part(l);
            return std::nullopt;
        }
    }
    return out;
}

// A failed level becomes the residual Integral(h, x) instead of a failure, so callers fail only
// when h itself cannot be written as an atom.
std::optional<LevelResult> integrate_kelem_or_fallback(AtomArena& arena, const Tower& tower, std::size_t l,
                                                       const KElem& h) {
    const std::uint64_t n = tower.nvars();
    // h is split by powers of the level's generator: taken whole as the
    // coefficient of t^0, a t inside it would pass for a constant.
    const KRat f = h.is_zero() ? KRat::make(KPoly::constant(h, l), KPoly::constant(KElem::one(n), l))
                               : KRat::make(KPoly::from_sparse(h.num, l), KPoly::from_sparse(h.den, l));
    if (std::optional<LevelResult> r = integrate_level(arena, tower, l, f)) return r;
    LevelResult out = LevelResult::empty(l, n);
    const std::optional<Atom> ha = kelem_atom(arena, h, tower.vars);
    if (!ha) return std::nullopt;
    out.residuals.push_back(arena.fun("Integral", {*ha, tower.x}));
    return out;
}

// Generators enter in the order collect_funs_into returns the calls, and generator k becomes
// variable k + 1 after x. A call other than a one-argument exp or log refuses the tower. So does
// an argument that is a rational constant, one equal to an existing generator's atom, and one that
// clashes with an earlier log or exp.
std::optional<Tower> build_tower(AtomArena& arena, Atom f, Atom x, bool unit) {
    Tower tower{x, {}, {}};
    if (build::contains_var(f)) {
        const Atom i = arena.var("I");
        // Each generator's derivative is set in the second loop, once the variable count is known.
        tower.gens.push_back(GenInfo{i, i, KElem::zero(1), build::kConstantI});
    }
    std::vector<std::pair<zelk_atom::Symbol, Atom>> funs;
    zelk_atom::walk::collect_funs_into(f, funs);
    for (const auto& [name, phi] : funs) {
        const bool is_log = name.name() == "log";
        if ((!is_log && name.name() != "exp") || phi.args().size() != 1) return std::nullopt;
        const Atom v = phi.args()[0];
        if (is_rational_constant(v)) return std::nullopt;
        for (const GenInfo& g : tower.gens) {
            if (v == g.atom) return std::nullopt;
            if (is_log && g.kind == build::kLog && logs_clash(v, g.arg)) return std::nullopt;
            if (!is_log && g.kind == build::kExp && exps_clash(v, g.arg)) return std::nullopt;
        }
        tower.gens.push_back(GenInfo{phi, v, KElem::zero(1), is_log ? build::kLog : build::kExp});
    }
    const std::uint64_t n = tower.nvars();
    tower.vars.push_back(x);
    for (const GenInfo& g : tower.gens) tower.vars.push_back(g.atom);
    for (std::size_t k = 0; k < tower.gens.size(); ++k) {
        GenInfo& g = tower.gens[k];
        // I as a constant: nothing to convert, D I = 0. Otherwise its
        // conversion fails and so does the tower, as before.
        if (unit && g.kind == build::kConstantI) {
            tower.unit = true;
            g.deriv = KElem::zero(n);
            continue;
        }
        // An argument is converted over x and the earlier generators only, so it cannot refer to
        // its own generator or later ones.
        const std::span<const Atom> below(tower.vars.data(), k + 1);
        const std::optional<RationalPolynomial> w = convert::atom_to_rational_extended(g.arg, below, n);
        if (!w) return std::nullopt;
        const KElem we = KElem::from_rational_function(*w);
        const KElem dw = build::tower_diff(we, tower.gens, k);
        if (g.kind == build::kConstantI) {
            g.deriv = KElem::zero(n);
        } else if (g.kind == build::kLog) {
            // For t = log(w), D t = Dw/w, which must divide exactly in the element arithmetic.
            std::optional<KElem> d = dw.div(we);
            if (!d) return std::nullopt;
            g.deriv = std::move(*d);
        } else {
            // For t = exp(w), D t = Dw * t, with t the variable k + 1.
            g.deriv = dw.mul(KElem::var(k + 1, n));
        }
    }
    return tower;
}

std::optional<Atom> risch_integrate(AtomArena& arena, Atom f, std::string_view name) {
    // The flag is read and cleared on every call, even one refused by depth, so it applies to a
    // single call.
    const bool unit = std::exchange(UNIT_CONSTANT_NEXT, false);
    if (RISCH_DEPTH >= kMaxRischDepth) return std::nullopt;
    // The shared work counter restarts only at the outermost call, so nested calls spend from one
    // budget.
    if (RISCH_DEPTH == 0) zelk_calc::tower::elem::TOWER_WORK = 0;
    const DepthGuard guard;
    try {
        return integrate_in_tower(arena, f, name, unit);
    } catch (const zelk_calc::tower::elem::TowerWorkExceeded&) {
        return std::nullopt;
    } catch (const zelk_core::OverflowError&) {
        // An exponent or a number past its range deep in the tower (a huge
        // power of x): no answer here, the later stages may still give one.
        return std::nullopt;
    } catch (const zelk_core::UserError&) {
        // The domain's arithmetic refusals (a power past 2^32 bits).
        return std::nullopt;
    }
}

namespace {

// Pre-checks decline inputs the rational stage already settled. The integrand is then converted
// over the tower and integrated at the top level. The terms are assembled in a fixed order:
// rational part, polynomial part in the top generator, elem, logarithms, residuals.
std::optional<Atom> integrate_in_tower(AtomArena& arena, Atom f, std::string_view name, bool unit) {
    const Atom x = arena.var(name);
    // The rational stage has answered these or declined them on their numbers.
    if (const auto lp = rational::match_linear_powers(arena, f, zelk_atom::Symbol::intern(name))) {
        if (lp->m + lp->n >= rational::kLinearPowersFrom) return std::nullopt;
    }
    if (rational::declined_on_numbers(arena, f, name)) return std::nullopt;
    if (!build::only_integer_powers(f)) return std::nullopt;
    const std::optional<Tower> tower = build_tower(arena, f, x, unit);
    if (!tower) return std::nullopt;
    const std::uint64_t n = tower->nvars();
    const std::optional<RationalPolynomial> fr = convert::atom_to_rational_extended(f, tower->vars, n);
    if (!fr) return std::nullopt;
    const std::size_t top = tower->gens.size();
    // A polynomial in x alone: the rational stage integrated it term by term,
    // or declined it on its numbers, which this road would meet again.
    if (top == 0 && n == 1 && fr->den.degree_in(0) == 0) return std::nullopt;
    // Numerator and denominator are split into powers of the top generator, with the lower ones in
    // the coefficients.
    const KRat frac = KRat::make(KPoly::from_sparse(fr->num, top), KPoly::from_sparse(fr->den, top));
    const std::optional<LevelResult> r = integrate_level(arena, *tower, top, frac);
    if (!r) return std::nullopt;

    const std::span<const Atom> vars = tower->vars;
    // The top generator's atom, or x itself when the tower has none.
    const Atom t = vars.back();
    std::vector<Atom> terms;
    if (!r->rational.num.is_zero()) {
        const std::optional<Atom> a = kelem_atom(arena, r->rational.kelem(), vars);
        if (!a) return std::nullopt;
        terms.push_back(*a);
    }
    std::vector<Atom> poly;
    for (std::size_t k = 0; k < r->poly.len(); ++k) {
        const KElem& c = r->poly.coeffs[k];
        if (c.is_zero()) continue;
        const std::optional<Atom> ca = kelem_atom(arena, c, vars);
        if (!ca) return std::nullopt;
        if (k == 0) {
            poly.push_back(*ca);
        } else {
            // Power 1 is written as t itself and higher powers as t^k.
            const Atom tk = k == 1 ? t : arena.pow(t, arena.num(static_cast<std::int64_t>(k)));
            poly.push_back(arena.mul({*ca, tk}));
        }
    }
    if (poly.size() == 1) terms.push_back(poly[0]);
    if (poly.size() > 1) terms.push_back(arena.add(poly));
    if (!r->elem.is_zero()) {
        const std::optional<Atom> a = kelem_atom(arena, r->elem, vars);
        if (!a) return std::nullopt;
        terms.push_back(*a);
    }
    for (const auto& [c, v] : r->logs) {
        const std::optional<Atom> va = kelem_atom(arena, v, vars);
        if (!va) return std::nullopt;
        const Atom lg = arena.fun("log", {*va});
        // A coefficient of one is left off the logarithm.
        if (c.is_one()) {
            terms.push_back(lg);
        } else {
            const std::optional<Atom> ca = convert::term_to_atom(arena, ExponentVector{}, c, {});
            if (!ca) return std::nullopt;
            terms.push_back(arena.mul({*ca, lg}));
        }
    }
    // Residuals from two levels can be one integrand with both signs (the
    // derivative of x*exp(x)/(x*exp(x) + 1)^2): they cancel.
    std::vector<Atom> integrands;
    for (Atom a : r->residuals)
        if (zelk_calc::integral::is_fallback(a) && a.args().size() == 2) integrands.push_back(a.args()[0]);
    // The residuals are dropped only when at least two exist, all of them are two-argument
    // fallback Integrals, and their integrands sum to zero after normalizing and collecting.
    const bool cancel = integrands.size() >= 2 && integrands.size() == r->residuals.size() &&
                        zelk_atom::normalize::normalize(
                            arena, terms::collect_terms(arena, zelk_atom::normalize::normalize(arena, arena.add(integrands))))
                            .is_num(0);
    if (!cancel)
        for (Atom a : r->residuals) terms.push_back(a);
    // An empty sum is 0, and a single term stands alone.
    const Atom sum = terms.empty() ? arena.num(0) : terms.size() == 1 ? terms[0] : arena.add(terms);
    return tidy(arena, sum);
}

}  // namespace

}  // namespace zelk_calc::integral::risch
