/*
 * Reads a linear ODE E = 0 into coefficients a[0..n] of y, ..., y^(n) and a right side g, then
 * hands it to solve as p(D) y = g, with p a polynomial with rational coefficients. For constant
 * coefficients, possibly after scaling x by a monomial in the parameters, p comes straight from
 * a[k]. For Cauchy-Euler equations in L = d*x + m, p comes in theta as a sum of falling
 * factorials. The order is read_linear, then cleared (multiplying out L^-k in the coefficients),
 * then euler_shape. Euler forcing that forcing_terms cannot read goes to dsolve as a plain Euler
 * equation in a fresh variable and is mapped back.
 */
#include "calc/ode/polynomial_operator.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "calc/ode/classify.hpp"
#include "calc/ode/operator_parts.hpp"

namespace zelk_calc::ode::polynomial_operator {

using zelk_atom::Atom;
using zelk_atom::AtomArena;

namespace {

// The reading times L^e when the coefficients hold powers L^-k of one
// linear L (y'' + y'/(x + 1) - y/(x + 1)^2): the Euler shape is then read
// from polynomials. The reading itself when they hold none; nothing when
// they hold two different such bases.
std::optional<Reading> cleared(AtomArena& arena, const Reading& r, std::string_view v) {
    std::optional<Atom> base;
    std::int64_t e = 0;
    for (Atom a : r.a)
        for (Atom t : terms_of(a))
            for (Atom f : factors_of(t)) {
                // Only factors L^-k with a numeric negative exponent and a base depending on v
                // count, so (x + 1)^2 or x^-1 free of v leave base unset.
                if (!f.is_pow() || !f.exp().is_num() || f.exp().num() >= 0 || !contains_x(f.base(), v)) continue;
                auto p = rational_polynomial(arena, f.base(), v);
                // L must be linear in v, meaning two polynomial coefficients: (x^2 + 1)^-1
                // declines the whole reading rather than being skipped.
                if (!p || p->size() != 2) return std::nullopt;
                // Bases are compared by printed text, so equal bases built as distinct atoms still
                // match.
                if (base && zelk_atom::to_string(*base) != zelk_atom::to_string(f.base())) return std::nullopt;
                base = f.base();
                // e is the deepest power seen: with 1/(x + 1) and -1/(x + 1)^2, e = 2, and every
                // coefficient and g are multiplied by (x + 1)^2.
                e = std::max(e, -f.exp().num());
            }
    if (!base) return r;
    if (e > static_cast<std::int64_t>(kMaxOrder)) return std::nullopt;
    // term by term, exponents of L added before collecting: the collector
    // would expand L^e and keep L^-k beside it
    const std::string text = zelk_atom::to_string(*base);
    auto times = [&](Atom a) {
        std::vector<Atom> sum;
        for (Atom t : terms_of(a)) {
            // k is the exponent of L this term ends with, starting from e. For -1/(x + 1)^2, k = 2
            // - 2 = 0 and the factor drops; for a term with no L, k = 2.
            std::int64_t k = e;
            std::vector<Atom> fs;
            for (Atom f : factors_of(t)) {
                // Matching by printed text finds L both as a bare factor and raised to a number.
                if (util::prints_as(f, text)) {
                    ++k;
                } else if (f.is_pow() && f.exp().is_num() && util::prints_as(f.base(), text)) {
                    k += f.exp().num();
                } else {
                    fs.push_back(f);
                }
            }
            if (k != 0) fs.push_back(arena.pow(*base, arena.num(k)));
            // An empty factor list means the term was exactly L^-e, so it becomes 1.
            sum.push_back(fs.empty() ? arena.num(1) : fs.size() == 1 ? fs[0] : arena.mul(fs));
        }
        return collect_terms(arena, sum.size() == 1 ? sum[0] : arena.add(sum));
    };
    Reading out;
    for (Atom a : r.a) out.a.push_back(times(a));
    // g is scaled too, since both sides of a*y... = g are multiplied by L^e.
    out.g = times(r.g);
    return out;
}

}  // namespace


std::optional<Reading> read_linear(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    std::vector<std::vector<Atom>> parts;
    std::vector<Atom> forcing;
    // The function itself is order 0; a zero from derivative_order is read as not a derivative and
    // gives -1.
    auto order_of = [&](Atom c) -> int {
        if (dep.is_func(c)) return 0;
        const unsigned k = dep.derivative_order(c);
        return k == 0 ? -1 : static_cast<int>(k);
    };
    // parts[k] collects the coefficients of y^(k) and grows as higher orders appear; orders never
    // seen stay empty and become 0 below.
    auto put = [&](int k, Atom c) {
        if (parts.size() <= static_cast<std::size_t>(k)) parts.resize(static_cast<std::size_t>(k) + 1);
        parts[static_cast<std::size_t>(k)].push_back(c);
    };
    for (Atom t : terms_of(e)) {
        // A term free of the function's text moves to the right side negated: y'' + y - sin(x)
        // gives g = sin(x).
        if (!first_order::contains_str(t, dep.func_text())) {
            forcing.push_back(neg(arena, t));
            continue;
        }
        const int direct = order_of(t);
        if (direct >= 0) {
            put(direct, arena.num(1));
            continue;
        }
        // Any other term holding y must be a product, so y^2 or sin(y) alone decline.
        if (!t.is_mul()) return std::nullopt;
        int k = -1;
        std::vector<Atom> rest;
        for (Atom c : t.children()) {
            const int o = order_of(c);
            // Exactly one factor may be y or a derivative. A second one (y*y') or a factor holding
            // y otherwise (sin(y)) declines, which keeps the reading linear.
            if (o >= 0 && k < 0) {
                k = o;
            } else if (o >= 0 || first_order::contains_str(c, dep.func_text())) {
                return std::nullopt;
            } else {
                rest.push_back(c);
            }
        }
        if (k < 0) return std::nullopt;
        put(k, rest.size() == 1 ? rest[0] : arena.mul(rest));
    }
    // The order must be between 1 and kMaxOrder.
    if (parts.size() < 2 || parts.size() > kMaxOrder + 1) return std::nullopt;
    Reading r;
    for (const auto& ps : parts)
        r.a.push_back(ps.empty()       ? arena.num(0)
                      : ps.size() == 1 ? collect_terms(arena, ps[0])
                                       : collect_terms(arena, arena.add(ps)));
    // A leading coefficient that collects to 0 means the order is lower than parts shows, so the
    // reading declines.
    if (r.a.back().is_num(0)) return std::nullopt;
    r.g = forcing.empty() ? arena.num(0) : forcing.size() == 1 ? forcing[0] : arena.add(forcing);
    return r;
}

std::optional<EulerShape> euler_shape(AtomArena& arena, const Reading& r, std::string_view v) {
    const std::size_t n = r.a.size() - 1;
    std::vector<std::vector<Rational>> ps;
    for (Atom a : r.a) {
        auto p = rational_polynomial(arena, a, v);
        if (!p) return std::nullopt;
        ps.push_back(std::move(*p));
    }
    // a[n] must have degree exactly n, as c[n]*(x + s)^n with c[n] nonzero does.
    if (ps[n].size() != n + 1) return std::nullopt;
    EulerShape out;
    // The x^(n-1) coefficient of c*(x + s)^n is c*n*s. For a[2] = x^2 + 2*x + 1, s = 2/(2*1) = 1.
    out.s = ps[n][n - 1] / (Rational(static_cast<std::int64_t>(n)) * ps[n][n]);
    for (std::size_t k = 0; k <= n; ++k) {
        const std::vector<Rational>& p = ps[k];
        if (p.size() > k + 1) return std::nullopt;
        // A degree below k is accepted only as c = 0, which then requires every coefficient of
        // a[k] to be zero.
        const Rational c = p.size() == k + 1 ? p[k] : Rational(0);
        // c*(x + s)^k, coefficient by coefficient
        Rational binom(1), s_power(1);
        for (std::size_t j = k + 1; j-- > 0;) {
            const Rational want = c * binom * s_power;
            const Rational have = j < p.size() ? p[j] : Rational(0);
            if (!(want - have).is_zero()) return std::nullopt;
            binom = binom * Rational(static_cast<std::int64_t>(j)) / Rational(static_cast<std::int64_t>(k - j + 1));
            s_power = s_power * out.s;
        }
        out.c.push_back(c);
    }
    return out;
}

// Runs the same reading, clearing and shape test as euler, without solving.
bool shifted_euler(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    auto r = read_linear(arena, e, dep);
    if (r) r = cleared(arena, *r, dep.var());
    return r && euler_shape(arena, *r, dep.var());
}

namespace {

// a[j] = p[j]*m^(n - j) for rational p[j] and one monomial m in the
// parameters with integer exponents (y^(4) - k^4*y: m = k): then p(D) y = 0
// in t = m*x. Nothing when the coefficients have no such form.
std::optional<std::pair<std::vector<Rational>, Atom>> parameter_scaled(AtomArena& arena, const std::vector<Atom>& a,
                                                                       std::string_view v) {
    const std::size_t n = a.size() - 1;
    // The leading coefficient must be a nonzero rational; it is p[n] itself, since m^0 = 1.
    auto lead = terms::rational_of(a[n]);
    if (!lead || lead->is_zero()) return std::nullopt;
    std::vector<Rational> p(n + 1, Rational(0));
    p[n] = *lead;
    std::vector<std::pair<Atom, std::int64_t>> m;  // base, exponent
    bool first = true;
    for (std::size_t j = 0; j < n; ++j) {
        if (a[j].is_num(0)) continue;
        auto t = util::decompose_term(a[j]);
        // A bare rational a[j] has no factors to give m, so it declines.
        if (!t || t->factors.empty()) return std::nullopt;
        const auto d = static_cast<util::i128>(n - j);
        std::vector<std::pair<Atom, std::int64_t>> here;
        for (const util::Factor& f : t->factors) {
            // Each exponent must be an integer divisible by n - j. For y^(4) - k^4*y, j = 0, d = 4
            // and k^4 gives w = 1.
            if (f.exp.den() != 1 || f.exp.num() % d != 0 || contains_x(f.base, v)) return std::nullopt;
            const util::i128 w = f.exp.num() / d;
            if (w < -64 || w > 64) return std::nullopt;
            here.emplace_back(f.base, static_cast<std::int64_t>(w));
        }
        // The first nonzero coefficient fixes m; each later one must list the same bases, in the
        // same order, with the same w.
        if (first) {
            m = here;
            first = false;
        } else if (here.size() != m.size()) {
            return std::nullopt;
        } else {
            for (std::size_t i = 0; i < m.size(); ++i)
                if (!here[i].first.same(m[i].first) || here[i].second != m[i].second) return std::nullopt;
        }
        const util::i128 num = t->coeff.num(), den = t->coeff.den();
        // The 128-bit coefficient must fit int64 before it becomes a Rational.
        if (num < INT64_MIN || num > INT64_MAX || den > INT64_MAX) return std::nullopt;
        p[j] = Rational(static_cast<std::int64_t>(num), static_cast<std::int64_t>(den));
    }
    // With all lower coefficients zero there is no m, so it declines.
    if (first) return std::nullopt;
    std::vector<Atom> fs;
    for (const auto& [base, w] : m) fs.push_back(arena.pow(base, arena.num(w)));
    return std::pair{p, collect_terms(arena, fs.size() == 1 ? fs[0] : arena.mul(fs))};
}

}  // namespace

std::optional<ODESolution> constant_coefficients(const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    auto r = read_linear(arena, in.equation, in.dep);
    // a forcing that multiplies out past the bound is left to the methods
    // that keep it a product
    if (!r || !util::collectable(r->g)) return std::nullopt;
    const Atom x = arena.var(in.dep.var());
    std::vector<Rational> p;
    for (Atom a : r->a) {
        auto c = terms::rational_of(a);
        // A single non-rational coefficient moves the whole equation to the parameter-scaled
        // reading.
        if (!c) {
            // a parameter scale: homogeneous equations only, the forcing
            // would need rates in t = m*x
            auto scaled = parameter_scaled(arena, r->a, in.dep.var());
            if (!scaled || !collect_terms(arena, r->g).is_num(0)) return std::nullopt;
            // t = m*x is the variable p(D) acts in; x also goes into the Frame.
            const Atom t = collect_terms(arena, arena.mul({scaled->second, x}));
            return solve(in, scaled->first, r->g, std::nullopt, Frame{t, std::nullopt, x}, r->a.back());
        }
        p.push_back(*c);
    }
    auto fs = forcing_terms(arena, r->g, x, false);
    return solve(in, p, r->g, fs, Frame{x, std::nullopt}, r->a.back());
}

std::optional<ODESolution> euler(const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    auto r = read_linear(arena, in.equation, in.dep);
    // Clearing first lets y'' + y'/(x + 1) - y/(x + 1)^2 read as (x + 1)^2*y'' + (x + 1)*y' - y.
    if (r) r = cleared(arena, *r, in.dep.var());
    if (!r || !util::collectable(r->g)) return std::nullopt;
    const std::string_view v = in.dep.var();
    auto shape = euler_shape(arena, *r, v);
    if (!shape) return std::nullopt;
    // L^k y^(k) = theta (theta - 1) ... (theta - k + 1) y with theta = d/dt
    const std::size_t n = shape->c.size() - 1;
    std::vector<Rational> p(n + 1, Rational(0));
    std::vector<Rational> falling{Rational(1)};
    // p accumulates c[k] times falling = theta*(theta - 1)...(theta - k + 1). With c = {-1, 1, 1}:
    // k = 0 gives p = -1 and falling = theta; k = 1 gives p = theta - 1 and falling = theta^2 -
    // theta; k = 2 gives p = theta^2 - 1.
    for (std::size_t k = 0; k <= n; ++k) {
        for (std::size_t i = 0; i < falling.size(); ++i) p[i] = p[i] + shape->c[k] * falling[i];
        // times (theta - k)
        std::vector<Rational> next(falling.size() + 1, Rational(0));
        for (std::size_t i = 0; i < falling.size(); ++i) {
            next[i + 1] = next[i + 1] + falling[i];
            // Multiplying by (theta - k) shifts each coefficient up one degree and subtracts k
            // times it at its own degree.
            next[i] = next[i] - Rational(static_cast<std::int64_t>(k)) * falling[i];
        }
        falling = std::move(next);
    }
    if (p[n].is_zero()) return std::nullopt;
    // L = d*x + m with s = m/d; the forcing is read in a fresh variable T = L
    Builder b{arena};
    const Atom x = arena.var(v);
    // s = m/d in lowest terms, so L = d*x + m = d*(x + s).
    const Atom d = b.num(Rational(shape->s.denom())), m = b.num(Rational(shape->s.numer()));
    if (!b.ok) return std::nullopt;
    const Atom base = collect_terms(arena, arena.add({arena.mul({d, x}), m}));
    static constexpr std::string_view kFresh = "zelk_euler_T";
    // T must not already occur in g, or the substitution would merge with it.
    if (contains_x(r->g, kFresh)) return std::nullopt;
    const Atom T = arena.var(kFresh);
    // x = (T - m)/d inverts T = d*x + m.
    Atom gt = classify::replace_atom(arena, r->g, x, arena.mul({arena.add({T, neg(arena, m)}), recip(arena, d)}));
    // arguments and bases collected too, so that log((T - 1) + 1) is log(T)
    // and (2*((T - 3)/2) + 3)^-1 is T^-1
    // A positive number c leaves a base or a log, (c*T)^e = c^e*T^e and
    // log(c*T) = log(c) + log(T) on every branch: sqrt(3*x + 3) is sqrt(3)*T^(1/2)
    // with T = x + 1.
    auto scale_out = [&](Atom u) -> std::optional<std::pair<Atom, Atom>> {
        if (!u.is_mul()) return std::nullopt;
        Rational c(1);
        std::vector<Atom> rest;
        for (Atom f : u.children()) {
            if (auto q = terms::rational_of(f)) c = c * *q;
            else rest.push_back(f);
        }
        // Only a positive factor other than 1, with something left over, is split off.
        if (c.sign() <= 0 || c == Rational(1) || rest.empty()) return std::nullopt;
        Builder nb{arena};
        const Atom ca = nb.num(c);
        if (!nb.ok) return std::nullopt;
        return std::pair{ca, product_of(arena, rest)};
    };
    auto power = [&](Atom u, Atom e) {
        u = collect_terms(arena, u);
        if (auto cs = scale_out(u)) return arena.mul({arena.pow(cs->first, e), arena.pow(cs->second, e)});
        return arena.pow(u, e);
    };
    // Children arrive already folded, so inner bases and arguments are rewritten before their
    // parent.
    gt = zelk_atom::traverse::fold<Atom>(gt, [&](const zelk_atom::traverse::Node<Atom>& nd) -> Atom {
        const Atom t = zelk_atom::traverse::rebuild_if_changed(arena, nd.atom, nd.kids);
        if (t.is_pow()) return power(t.base(), t.exp());
        if (!t.is_fun()) return t;
        // sqrt(T) read as the power T^(1/2) the forcing reader knows
        if (t.name().name() == "sqrt" && t.args().size() == 1)
            return power(t.args()[0], arena.pow(arena.num(2), arena.num(-1)));
        if (t.name().name() == "log" && t.args().size() == 1)
            if (auto cs = scale_out(collect_terms(arena, t.args()[0])))
                return arena.add({arena.fun("log", {cs->first}), arena.fun("log", {cs->second})});
        std::vector<Atom> args;
        for (Atom a : t.args()) args.push_back(collect_terms(arena, a));
        return arena.fun(t.name().name(), args);
    });
    const auto fs = forcing_terms(arena, gt, T, true);
    // Forcing that was read, or an unshifted equation, goes to solve with L as the base; only
    // other forcing with s nonzero continues below.
    if (fs || shape->s.is_zero()) return solve(in, p, r->g, fs, Frame{x, base}, r->a.back());
    // Other forcing of a shifted equation: the plain Euler equation
    // sum c[k] T^k y^(k)(T) = g in T = L, solved by the whole driver
    // (variation of parameters with the basis T^r), then T = L.
    const Atom func = in.dep.func();
    if (!func.is_fun()) return std::nullopt;
    const Atom yt = arena.fun(func.name().name(), {T});
    std::vector<Atom> terms{neg(arena, gt)};
    // Since dy/dx = d*dy/dT, (x + s)^k*y^(k)(x) = (T/d)^k*d^k*y^(k)(T) = T^k*y^(k)(T), so each
    // c[k] carries over unchanged.
    for (std::size_t k = 0; k <= n; ++k) {
        if (shape->c[k].is_zero()) continue;
        std::vector<Atom> args{yt};
        for (std::size_t i = 0; i < k; ++i) args.push_back(T);
        // Derivative(y(T), T, ..., T) with T repeated k times.
        const Atom dk = k == 0 ? yt : arena.fun("Derivative", args);
        terms.push_back(arena.mul({b.num(shape->c[k]), b.power(T, static_cast<std::int64_t>(k)), dk}));
    }
    if (!b.ok) return std::nullopt;
    const Atom plain = zelk_atom::normalize::normalize(arena, arena.add(terms));
    const ODESolution u = dsolve(arena, ODEInput{plain, yt, std::string(kFresh)}, kNoHint, in.calculus_rules);
    // Only an explicit solution is mapped back; any other result declines.
    if (u.tag != ODESolution::Tag::Explicit) return std::nullopt;
    // an open Integral(h(T), T) becomes Integral(h(L)*d, x), dT = d*dx
    bool foreign = false;
    const Atom back = zelk_atom::traverse::fold<Atom>(u.atoms[0], [&](const zelk_atom::traverse::Node<Atom>& nd) -> Atom {
        const Atom t = zelk_atom::traverse::rebuild_if_changed(arena, nd.atom, nd.kids);
        if (!t.is_fun() || t.name().name() != "Integral") return t;
        // An Integral in another variable, or with another argument count, cannot be moved by this
        // rule, so the whole result declines.
        if (t.args().size() != 2 || !t.args()[1].same(T)) {
            foreign = true;
            return t;
        }
        return arena.fun("Integral", {arena.mul({t.args()[0], d}), x});
    });
    if (foreign) return std::nullopt;
    // T becomes L only now, after the open integrals have moved to x.
    return ODESolution::explicit_solution(simplify20(in, classify::replace_atom(arena, back, T, base)));
}

}  // namespace zelk_calc::ode::polynomial_operator
