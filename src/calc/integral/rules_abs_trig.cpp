#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "atom/normalize.hpp"
#include "calc/base/complex_eval.hpp"
#include "calc/base/expand.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/halfpower.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rational.hpp"
#include "calc/integral/rules.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rational.hpp"
#include "calc/terms/tidy.hpp"

// |sin(u)|^n and |cos(u)|^n, n odd, times a polynomial or an exponential:
// the sign of the sine times the integral H of sin(u)^n*R, plus a constant
// per half period that makes the whole continuous, written with the
// staircase of atan(cot(u)) or atan(tan(u)).
namespace zelk_calc::integral::rules {

namespace {

using zelk_atom::normalize::normalize;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::dense::QPoly;

constexpr std::int64_t kMaxPower = 9;
constexpr std::ptrdiff_t kMaxDegree = 6;

// The coefficients (k^0, k^1, ...) of the sum over j = 1..k of j^l, for
// every l <= top: (k + 1)^(l + 1) - 1 is the sum over i <= l of
// C(l + 1, i) times the sum for i.
std::vector<std::vector<Rational>> power_sums(std::size_t top) {
    std::vector<std::vector<Rational>> out;
    for (std::size_t l = 0; l <= top; ++l) {
        std::vector<Rational> s(l + 2, Rational(0));
        Integer c(1);  // C(l + 1, i)
        for (std::size_t i = 0; i <= l + 1; ++i) {
            if (i > 0) c = c * Integer(static_cast<std::int64_t>(l + 2 - i)) / Integer(static_cast<std::int64_t>(i));
            s[i] = s[i] + Rational(c);  // (k + 1)^(l + 1), its k^i term
        }
        s[0] = s[0] - Rational(1);
        Integer b(1);
        for (std::size_t i = 0; i < l; ++i) {
            if (i > 0) b = b * Integer(static_cast<std::int64_t>(l + 2 - i)) / Integer(static_cast<std::int64_t>(i));
            for (std::size_t m = 0; m < out[i].size(); ++m) s[m] = s[m] - Rational(b) * out[i][m];
        }
        for (Rational& v : s) v = v / Rational(static_cast<std::int64_t>(l + 1));
        out.push_back(std::move(s));
    }
    return out;
}

// sin(m*phi) or cos(m*phi) for phi = 0 (sine zeros) or -pi/2 (cosine
// zeros), m an integer: 0 or +-1.
std::int64_t trig_at(bool sine, std::int64_t m, bool cosine_zeros) {
    if (!cosine_zeros) return sine ? 0 : 1;
    const std::int64_t r = ((m % 4) + 4) % 4;
    if (sine) return r == 1 ? -1 : r == 3 ? 1 : 0;  // sin(-m*pi/2)
    return r == 0 ? 1 : r == 2 ? -1 : 0;            // cos(m*pi/2)
}

// h with each sin(m*t), cos(m*t) (m an integer) at t = phi; nothing when
// another call holds t.
// s = +-1 stands for (-1)^k at the k-th zero: calls of an odd multiple m
// take it as a factor.
std::optional<Atom> trig_at_zero(AtomArena& arena, Atom h, Symbol t, bool cosine_zeros, std::int64_t s) {
    bool ok = true;
    const Atom r = map_nodes(arena, h, [&](Atom a) -> Atom {
        if (!a.is_fun() || is_constant(a, t)) return a;
        const std::string_view n = a.name().name();
        if (n == "exp") return a;
        if ((n != "sin" && n != "cos") || a.args().size() != 1) {
            ok = false;
            return a;
        }
        const std::optional<LinearForm> lf = linear_form(arena, a.args()[0], t);
        const Atom m = lf ? normalize(arena, lf->a) : arena.num(0);
        if (!lf || !normalize(arena, lf->c).is_num(0) || !m.is_num()) {
            ok = false;
            return a;
        }
        return arena.num(trig_at(n == "sin", m.num(), cosine_zeros) * (m.num() % 2 != 0 ? s : 1));
    });
    if (!ok) return std::nullopt;
    return normalize(arena, r);
}

// The coefficients of j^0 .. j^i in (j + f0)^i: C(i, l)*f0^(i - l).
std::vector<Rational> shifted_powers(std::size_t i, const Rational& f0) {
    std::vector<Rational> out;
    Integer c(1);
    for (std::size_t l = 0; l <= i; ++l) {
        if (l > 0) c = c * Integer(static_cast<std::int64_t>(i + 1 - l)) / Integer(static_cast<std::int64_t>(l));
        Rational w(c);
        for (std::size_t e = 0; e < i - l; ++e) w = w * f0;
        out.push_back(w);
    }
    return out;
}

// K = k on (z_k, z_k+1), t named x: (t + atan(cot(t)))/pi - 1/2 between
// sine zeros, (t - atan(tan(t)))/pi between cosine zeros.
Atom k_of(AtomArena& arena, Symbol x, bool cosine) {
    const Atom t = arena.var(x), pi = arena.var("pi");
    return cosine ? arena.mul({arena.add({t, arena.mul({arena.num(-1), arena.fun("atan", {arena.fun("tan", {t})})})}),
                               inv(arena, pi)})
                  : arena.add({arena.mul({arena.add({t, arena.fun("atan", {arena.fun("cot", {t})})}), inv(arena, pi)}),
                               rat_atom(arena, -1, 2)});
}

// For E(t) = sum eq_i t^i: e(j) = E(j*pi + f0*pi) by powers of j, then the
// polynomial A with A(k) + A(k - 1) = e(k), from the top power down (its
// k^m coefficient is 2*a_m plus the binomial terms of the higher a_i).
std::optional<std::vector<Atom>> alternating_antidifference(AtomArena& arena, const std::vector<Atom>& eq,
                                                            const Rational& f0) {
    const Atom pi = arena.var("pi");
    const std::size_t top = eq.empty() ? 0 : eq.size() - 1;
    std::vector<std::vector<Atom>> parts(top + 1);
    for (std::size_t i = 0; i < eq.size(); ++i) {
        if (eq[i].is_num(0)) continue;
        const std::vector<Rational> ws = shifted_powers(i, f0);
        for (std::size_t l = 0; l <= i; ++l) {
            const Rational& w = ws[l];
            if (w.sign() == 0) continue;
            const std::optional<Atom> wa = rational::number(arena, w);
            if (!wa) return std::nullopt;
            parts[l].push_back(arena.mul({*wa, eq[i], int_pow(arena, pi, static_cast<std::int64_t>(i))}));
        }
    }
    std::vector<Atom> a(top + 1, arena.num(0));
    for (std::size_t m = top + 1; m-- > 0;) {
        std::vector<Atom> rhs = parts[m];
        rhs.push_back(arena.num(0));
        Integer c(1);  // C(i, m) for i = m + 1, ...
        for (std::size_t i = m + 1; i <= top; ++i) {
            c = c * Integer(static_cast<std::int64_t>(i)) / Integer(static_cast<std::int64_t>(i - m));
            const std::optional<Atom> w = rational::number(arena, Rational((i - m) % 2 == 0 ? -c : c));
            if (!w) return std::nullopt;
            rhs.push_back(arena.mul({*w, a[i]}));
        }
        const Atom half = normalize(arena, arena.mul({rat_atom(arena, 1, 2), arena.add(rhs)}));
        a[m] = normalize(arena, terms::collect_terms(arena, half));
    }
    return a;
}

// The principal functions and abs.
std::vector<zelk_calc::complex_eval::FunctionEntry> functions_with_abs() {
    namespace ce = zelk_calc::complex_eval;
    const ce::FunctionTable base = ce::principal_functions();
    std::vector<ce::FunctionEntry> out(base.begin(), base.end());
    out.push_back({"abs", [](ce::Complex z) -> std::optional<ce::Complex> { return ce::Complex(std::abs(z), 0.0); }});
    return out;
}

// Whether F is continuous at the zeros z_j = j*pi + phi, |j| <= 2, of the
// trig factor in t = a*x + b.
bool continuous_at_zeros(Atom F, Symbol x, double a, double b, bool cosine_zeros) {
    namespace ce = zelk_calc::complex_eval;
    static const std::vector<ce::FunctionEntry> table = functions_with_abs();
    for (int j = -2; j <= 2; ++j) {
        const double z = (j * M_PI - (cosine_zeros ? M_PI / 2 : 0.0) - b) / a;
        const double e = 1e-7 * (1.0 + std::abs(z));
        std::optional<ce::Complex> v[2];
        for (int side = 0; side < 2; ++side) {
            const ce::Env env{{x, ce::Complex(side == 0 ? z - e : z + e, 0.0)},
                              {zelk_atom::Symbol::intern("pi"), ce::Complex(M_PI, 0.0)}};
            v[side] = ce::evaluate(F, env, table);
            if (!v[side] || !std::isfinite(v[side]->real())) return false;
        }
        if (std::abs(*v[0] - *v[1]) > 1e-4 * (1.0 + std::abs(*v[0]))) return false;
    }
    return true;
}

// The value of c when it is built of numbers and pi alone.
std::optional<double> pi_number(Atom c) {
    namespace ce = zelk_calc::complex_eval;
    const Symbol pi = Symbol::intern("pi");
    if (zelk_atom::traverse::any_node(c, [&](Atom n) { return n.is_var() && n.name() != pi; })) return std::nullopt;
    const std::optional<ce::Complex> v = ce::evaluate(c, ce::Env{{pi, ce::Complex(M_PI, 0.0)}}, ce::principal_functions());
    if (!v || !std::isfinite(v->real()) || v->imag() != 0.0) return std::nullopt;
    return v->real();
}

}  // namespace

std::optional<Atom> integrate_abs_trig(AtomArena& arena, Atom trig, std::int64_t n, const std::vector<Atom>& rest,
                                       Symbol x, unsigned rule_depth) {
    if (!trig.is_fun() || trig.args().size() != 1 || n < 1 || n > kMaxPower) return std::nullopt;
    const std::string_view head = trig.name().name();
    if (head != "sin" && head != "cos") return std::nullopt;
    const bool cosine = head == "cos";
    const std::optional<LinearForm> lf = linear_form(arena, trig.args()[0], x);
    if (!lf) return std::nullopt;
    const Atom slope = normalize(arena, lf->a), shift = normalize(arena, lf->c);
    const std::optional<Rational> a = terms::rational_of(slope);
    // the shift a number or a number plus a rational multiple of pi
    // (1 + sin(2*x) = 2*sin(x + pi/4)^2)
    const std::optional<double> b = pi_number(shift);
    if (!a || !b || a->sign() == 0) return std::nullopt;
    // x-free factors stay outside: R's polynomial is read over Q
    std::vector<Atom> whole, outside;
    for (Atom g : rest) (is_constant(g, x) ? outside : whole).push_back(g);
    const Atom scale = normalize(arena, arena.mul(outside));
    if (n % 2 == 0) {
        whole.push_back(int_pow(arena, trig, n));
        const Atom r = integrate_raw(arena, normalize(arena, arena.mul(whole)), x, IntegrateCall::rule(rule_depth + 1));
        if (contains_integral(r)) return std::nullopt;
        return r;
    }
    // In t = a*x + b (x names t): R((t - b)/a)*trig(t)^n/a.
    const Atom back_x = normalize(arena, arena.mul({arena.add({arena.var(x), arena.mul({arena.num(-1), shift})}),
                                                    inv(arena, slope)}));
    const auto expanded = [&](Atom e) {
        const std::optional<Atom> open = expand::expand_bounded(arena, e);
        return normalize(arena, terms::collect_terms(arena, open ? *open : e));
    };
    // exp(-(t - 1)/2) as exp(1/2 - t/2), cos(2*((t - 1)/2) + 1) as cos(t),
    // linear to the readers below
    const Atom r_t = normalize(
        arena, map_nodes(arena, replace_symbol(arena, normalize(arena, arena.mul(whole)), x, back_x), [&](Atom g) {
            if (!(g.is_fun() && g.args().size() == 1)) return g;
            const std::string_view name = g.name().name();
            if (name != "exp" && name != "sin" && name != "cos") return g;
            return arena.fun(std::string(name), {expanded(g.args()[0])});
        }));
    // R a polynomial (its coefficients numbers and pi), or a constant times exp(c*t + d)
    std::optional<std::vector<Atom>> poly = halfpower::poly_in_base(arena, expanded(r_t), arena.var(x), x, kMaxDegree);
    // or a polynomial times powers of sin(m*t), cos(m*t), m an integer:
    // H at the zeros then also holds a part even in k
    bool cofactor = false;
    if (!poly) {
        std::vector<Atom> plain;
        for (Atom g : factors_of(r_t)) {
            const bool power = g.is_pow() && g.exp().is_num() && g.exp().num() >= 1 && g.exp().num() <= kMaxPower;
            const Atom c = power ? g.base() : g;
            const std::optional<LinearForm> l =
                c.is_fun() && c.args().size() == 1 && (c.name().name() == "sin" || c.name().name() == "cos")
                    ? linear_form(arena, c.args()[0], x)
                    : std::nullopt;
            if (l && normalize(arena, l->c).is_num(0) && normalize(arena, l->a).is_num()) cofactor = true;
            else plain.push_back(g);
        }
        if (cofactor) {
            const Atom rest_t = expanded(normalize(arena, arena.mul(plain)));
            poly = halfpower::poly_in_base(arena, rest_t, arena.var(x), x, kMaxDegree);
            if (!poly) return std::nullopt;
        }
    }
    std::optional<Atom> exp_arg;
    if (!poly) {
        for (Atom g : factors_of(r_t)) {
            if (is_constant(g, x)) continue;
            if (exp_arg || !(g.is_fun() && g.name().name() == "exp" && g.args().size() == 1)) return std::nullopt;
            exp_arg = g.args()[0];
        }
        const std::optional<LinearForm> e = exp_arg ? linear_form(arena, *exp_arg, x) : std::nullopt;
        if (!e || !terms::rational_of(normalize(arena, e->a))) return std::nullopt;
    }
    const Atom t_trig = arena.fun(std::string(head), {arena.var(x)});
    const Atom g = normalize(arena, arena.mul({r_t, int_pow(arena, t_trig, n), inv(arena, slope)}));
    const Atom h = integrate_raw(arena, g, x, IntegrateCall::rule(rule_depth + 1));
    if (contains_integral(h)) return std::nullopt;
    // P(t) = (-1)^k H(t) at the zeros z_k = k*pi + phi; the constant on the
    // k-th half period is -2 times the sum over j = 1..k of P(z_j).
    std::optional<Atom> p = trig_at_zero(arena, h, x, cosine, 1);
    if (!p) return std::nullopt;
    const Atom pi = arena.var("pi");
    const Rational f0 = cosine ? Rational(-1, 2) : Rational(0);
    // H(z_k) = E(z_k) + (-1)^k O(z_k); E sums to (-1)^k A(k) with
    // A(k) + A(k - 1) = E(k*pi + f0*pi), so sign*(H - 2*A(K)) steps over E
    Atom even_steps = arena.num(0);
    if (cofactor) {
        const std::optional<Atom> p_minus = trig_at_zero(arena, h, x, cosine, -1);
        if (!p_minus) return std::nullopt;
        const Atom even = expanded(arena.mul({rat_atom(arena, 1, 2), arena.add({*p, *p_minus})}));
        if (!even.is_num(0)) {
            const std::optional<std::vector<Atom>> eq =
                halfpower::poly_in_base(arena, even, arena.var(x), x, 2 * kMaxDegree);
            if (!eq) return std::nullopt;
            const std::optional<std::vector<Atom>> anti = alternating_antidifference(arena, *eq, f0);
            if (!anti) return std::nullopt;
            std::vector<Atom> terms;
            for (std::size_t m = 0; m < anti->size(); ++m)
                if (!(*anti)[m].is_num(0))
                    terms.push_back(arena.mul({arena.num(2), (*anti)[m],
                                               int_pow(arena, k_of(arena, x, cosine), static_cast<std::int64_t>(m))}));
            if (!terms.empty()) even_steps = arena.add(terms);
            p = expanded(arena.mul({rat_atom(arena, 1, 2), arena.add({*p, arena.mul({arena.num(-1), *p_minus})})}));
        }
    }
    const Atom k = k_of(arena, x, cosine);
    Atom sum = arena.num(0);
    if (poly) {
        const std::optional<std::vector<Atom>> pq =
            halfpower::poly_in_base(arena, expanded(*p), arena.var(x), x, 2 * kMaxDegree);
        if (!pq) return std::nullopt;
        const std::size_t top = pq->empty() ? 0 : pq->size() - 1;
        const auto sums = power_sums(top);
        // P(j*pi + f0*pi) = sum_i p_i pi^i sum_l C(i, l) f0^(i - l) j^l, by powers of k
        std::vector<std::vector<Atom>> by_power(top + 2);
        for (std::size_t i = 0; i < pq->size(); ++i) {
            const Atom pi_c = (*pq)[i];
            if (pi_c.is_num(0)) continue;
            std::vector<Rational> q(i + 2, Rational(0));
            const std::vector<Rational> ws = shifted_powers(i, f0);
            for (std::size_t l = 0; l <= i; ++l) {
                const Rational& w = ws[l];
                if (w.sign() == 0) continue;
                for (std::size_t m = 0; m < sums[l].size(); ++m) q[m] = q[m] + w * sums[l][m];
            }
            for (std::size_t m = 0; m < q.size(); ++m) {
                if (q[m].sign() == 0) continue;
                const std::optional<Atom> qm = rational::number(arena, q[m]);
                if (!qm) return std::nullopt;
                by_power[m].push_back(arena.mul({*qm, pi_c, int_pow(arena, pi, static_cast<std::int64_t>(i))}));
            }
        }
        std::vector<Atom> terms;
        for (std::size_t m = 0; m < by_power.size(); ++m) {
            if (by_power[m].empty()) continue;
            const Atom coeff = normalize(arena, terms::collect_terms(arena, normalize(arena, arena.add(by_power[m]))));
            if (!coeff.is_num(0)) terms.push_back(arena.mul({coeff, int_pow(arena, k, static_cast<std::int64_t>(m))}));
        }
        if (!terms.empty()) sum = arena.add(terms);
    } else {
        // P = rho*exp(c*t + d): the sum is P(0)*exp(c*(pi + phi))*(exp(c*pi*k) - 1)/(exp(c*pi) - 1),
        // the -1 of the bracket a constant left out; continuity is checked below
        const std::optional<LinearForm> ef = linear_form(arena, *exp_arg, x);
        const Atom c = normalize(arena, ef->a);
        const Atom p0 = terms::tidy(arena, normalize(arena, replace_symbol(arena, *p, x, arena.num(0))));
        const Atom phi = cosine ? arena.mul({rat_atom(arena, -1, 2), pi}) : arena.num(0);
        const Atom arg = normalize(arena, arena.mul({c, arena.add({pi, phi, arena.mul({pi, k})})}));
        sum = arena.mul({p0, arena.fun("exp", {expanded(arg)}),
                         inv(arena, arena.add({arena.fun("exp", {arena.mul({c, pi})}), arena.num(-1)}))});
    }
    const Atom sign = arena.mul({arena.fun("abs", {t_trig}), inv(arena, t_trig)});
    const Atom f_t = arena.add({arena.mul({sign, arena.add({h, arena.mul({arena.num(-1), even_steps})})}),
                                arena.mul({arena.num(-2), sum})});
    const Atom answer = normalize(arena, replace_symbol(arena, f_t, x, trig.args()[0]));
    if (!continuous_at_zeros(answer, x, a->to_double(), *b, cosine)) return std::nullopt;
    return scale.is_num(1) ? answer : normalize(arena, arena.mul({scale, answer}));
}

std::optional<Atom> integrate_abs_periodic(AtomArena& arena, Atom call, std::int64_t n, const std::vector<Atom>& rest,
                                           Symbol x, unsigned rule_depth) {
    if (!call.is_fun() || call.args().size() != 1 || n % 2 == 0 || n < -kMaxPower || n > kMaxPower) return std::nullopt;
    const std::string_view head = call.name().name();
    const bool tan = head == "tan";
    if (!tan && !((head == "sin" || head == "cos") && n < 0)) return std::nullopt;
    // a factor of x beside it could vanish at a pole and leave a bounded step
    for (Atom g : rest)
        if (!is_constant(g, x)) return std::nullopt;
    const std::optional<LinearForm> lf = linear_form(arena, call.args()[0], x);
    if (!lf) return std::nullopt;
    const std::optional<Rational> a = terms::rational_of(normalize(arena, lf->a));
    const std::optional<double> b = pi_number(normalize(arena, lf->c));
    if (!a || !b || a->sign() == 0) return std::nullopt;
    const Atom g = normalize(arena, arena.mul({int_pow(arena, call, n), arena.mul(rest)}));
    const Atom h = integrate_raw(arena, g, x, IntegrateCall::rule(rule_depth + 1));
    if (contains_integral(h)) return std::nullopt;
    // log(w) as log(|w|): each piece is real where its integrand is; a
    // positive number plus even powers (1 + tan(u)^2) stays as it is
    const auto positive = [](Atom w) {
        if (!w.is_add()) return false;
        bool number = false;
        for (Atom t : w.args()) {
            if (const std::optional<Rational> c = terms::rational_of(t)) {
                if (c->sign() <= 0) return false;
                number = true;
            } else if (!(t.is_pow() && t.exp().is_num() && t.exp().num() % 2 == 0)) {
                return false;
            }
        }
        return number;
    };
    const Atom real = normalize(arena, map_nodes(arena, h, [&](Atom v) -> Atom {
        if (!(v.is_fun() && v.name().name() == "log" && v.args().size() == 1)) return v;
        const Atom w = v.args()[0];
        if ((w.is_fun() && w.name().name() == "abs") || positive(w)) return v;
        return arena.fun("log", {arena.fun("abs", {w})});
    }));
    const Atom sign = arena.mul({arena.fun("abs", {call}), inv(arena, call)});
    if (!tan) return normalize(arena, arena.mul({sign, real}));  // unbounded at every step of the sign
    // |tan(u)|^n is bounded where tan(u) = 0 (n > 0) or where it has a pole
    // (n < 0), and the sign steps there: H must tend to 0 there (no secular
    // term; H in tan(u) has its limit only at the pole)
    const Atom answer = normalize(arena, arena.mul({sign, real}));
    if (!continuous_at_zeros(answer, x, a->to_double(), *b, n < 0)) return std::nullopt;
    namespace ce = zelk_calc::complex_eval;
    static const std::vector<ce::FunctionEntry> table = functions_with_abs();
    const double u0 = n > 0 ? 0.0 : M_PI / 2, e = 1e-7;
    const std::optional<ce::Complex> v =
        ce::evaluate(real, ce::Env{{x, ce::Complex((u0 + e - *b) / a->to_double(), 0.0)},
                               {Symbol::intern("pi"), ce::Complex(M_PI, 0.0)}},
                     table);
    if (!v || !(std::abs(*v) < 1e-5)) return std::nullopt;
    return answer;
}

std::optional<Atom> integrate_half_angle_root(AtomArena& arena, Atom f, Symbol x, unsigned rule_depth) {
    std::optional<std::pair<Atom, std::int64_t>> root;
    std::vector<Atom> rest;
    bool varying = false;
    for (Atom g : factors_of(f)) {
        const auto r = is_constant(g, x) ? std::nullopt : root_factor(g);
        if (r && !root && r->second > 0 && r->first.is_add() && r->first.args().size() == 2) {
            root = r;
            continue;
        }
        varying = varying || !is_constant(g, x);
        rest.push_back(g);
    }
    if (!root || (!varying && root->second == 1)) return std::nullopt;  // the root alone is a table row
    // A + B*cos(u) with B = +-A, A a positive number
    std::optional<Rational> A, B;
    std::optional<Atom> call;
    for (Atom t : root->first.args()) {
        if (const auto c = terms::rational_of(t)) {
            A = c;
            continue;
        }
        std::optional<Rational> coeff = Rational(1);
        for (Atom u : factors_of(t)) {
            if (u.is_fun() && (u.name().name() == "cos" || u.name().name() == "sin") && u.args().size() == 1 && !call)
                call = u;
            else if (const auto c = terms::rational_of(u)) coeff = *coeff * *c;
            else return std::nullopt;
        }
        B = coeff;
    }
    if (!A || !B || !call || A->sign() <= 0 || !(*B == *A || *B == -*A)) return std::nullopt;
    // 1 + cos(u) = 2*cos(u/2)^2, 1 - cos(u) = 2*sin(u/2)^2;
    // 1 + sin(u) = 2*sin(u/2 + pi/4)^2, 1 - sin(u) = 2*cos(u/2 + pi/4)^2
    // (3*x - 1)/2 as 3/2*x - 1/2, linear to the reader
    const bool sine = call->name().name() == "sin";
    Atom halved = arena.mul({rat_atom(arena, 1, 2), call->args()[0]});
    if (sine) halved = arena.add({halved, arena.mul({rat_atom(arena, 1, 4), arena.var("pi")})});
    halved = normalize(arena, halved);
    const std::optional<Atom> open = expand::expand_bounded(arena, halved);
    const Atom half = normalize(arena, terms::collect_terms(arena, open ? *open : halved));
    const Atom trig = arena.fun((*B == *A) != sine ? "cos" : "sin", {half});
    const std::optional<Atom> twice_a = rational::number(arena, Rational(2) * *A);
    if (!twice_a) return std::nullopt;
    rest.push_back(arena.pow(*twice_a, rat_atom(arena, root->second, 2)));
    return integrate_abs_trig(arena, trig, root->second, rest, x, rule_depth);
}

}  // namespace zelk_calc::integral::rules
