#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/base/complex_eval.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rational.hpp"
#include "calc/integral/rules.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rational.hpp"
#include "calc/terms/tidy.hpp"
#include "calc/tower/convert.hpp"
#include "poly/core/roots.hpp"
#include "poly/factor/hensel.hpp"

// The rule stage's two-sided forms past the table: an absolute value of a
// linear form times what the table does not pair it with, absolute values
// of polynomials whose real roots have closed forms (abs(x^2 - 1),
// abs(x)*abs(x - 1)), and roots whose radicand holds a square of x
// (sqrt(x^3 + x^2) as abs(x)*sqrt(x + 1)).
namespace zelk_calc::integral::rules {

namespace {

using zelk_atom::normalize::normalize;

// The degree in x of c*x^k with c free of x, or nothing.
std::optional<std::int64_t> monomial_degree(Atom t, Symbol x) {
    std::int64_t k = 0;
    for (Atom f : factors_of(t)) {
        if (is_var_named(f, x)) ++k;
        else if (f.is_pow() && is_var_named(f.base(), x) && f.exp().is_num() && f.exp().num() > 0 &&
                 f.exp().num() < 64)
            k += f.exp().num();
        else if (!is_constant(f, x)) return std::nullopt;
    }
    return k;
}

// |b|^k as an atom: an even k is b^k.
Atom abs_power(AtomArena& arena, Atom b, std::int64_t k) {
    return k % 2 == 0 ? int_pow(arena, b, k) : int_pow(arena, arena.fun("abs", {b}), k);
}

// The radicand q of a root with the even power of x or of a linear form
// it holds taken out, and that power's base and half exponent j (q =
// base^(2*j)*rest); nothing when there is none.
struct SquareOut {
    Atom rest;
    Atom base;
    std::int64_t j;
};

std::optional<SquareOut> square_out(AtomArena& arena, Atom q, Symbol x) {
    if (q.is_add()) {
        // every term c*x^k with k >= 2: x^(2*j) out of each
        std::int64_t low = INT64_MAX;
        for (Atom t : q.args()) {
            const std::optional<std::int64_t> k = monomial_degree(t, x);
            if (!k) return std::nullopt;
            low = std::min(low, *k);
        }
        const std::int64_t j = low / 2;
        if (j == 0) return std::nullopt;
        std::vector<Atom> rest;
        for (Atom t : q.args()) {
            // c*x^k as c*x^(k - 2*j)
            std::vector<Atom> kept;
            for (Atom u : factors_of(t))
                if (!is_constant(u, x)) kept.push_back(int_pow(arena, arena.var(x), *monomial_degree(t, x) - 2 * j));
                else kept.push_back(u);
            rest.push_back(arena.mul(kept));
        }
        return SquareOut{normalize(arena, arena.add(rest)), arena.var(x), j};
    }
    // a factor b^e, e >= 2 an integer and b linear in x: b^(2*j) out
    std::vector<Atom> kept;
    std::optional<SquareOut> out;
    for (Atom u : factors_of(q)) {
        if (!out && u.is_pow() && u.exp().is_num() && u.exp().num() >= 2 && u.exp().num() < 64 &&
            linear_form(arena, u.base(), x)) {
            const std::int64_t e = u.exp().num();
            out = SquareOut{arena.num(1), u.base(), e / 2};
            if (e % 2 != 0) kept.push_back(u.base());
            continue;
        }
        kept.push_back(u);
    }
    if (!out) return std::nullopt;
    out->rest = normalize(arena, arena.mul(kept));
    return out;
}

// f with each root whose radicand holds an even power of x or of a linear
// form b written as |b|^(j*n) times the root of the rest (b^(2*j) out of
// the radicand, n/2 the root's power): sqrt(b^2*Q) = |b|*sqrt(Q) wherever
// Q is real. Nothing when no root has such a square.
std::optional<Atom> squares_out_of_roots(AtomArena& arena, Atom f, Symbol x) {
    std::vector<Atom> out;
    bool changed = false;
    for (Atom g : factors_of(f)) {
        const auto root = root_factor(g);
        const std::optional<SquareOut> sq = root ? square_out(arena, root->first, x) : std::nullopt;
        if (!sq) {
            out.push_back(g);
            continue;
        }
        if (!sq->rest.is_num(1)) out.push_back(arena.pow(sq->rest, rat_atom(arena, root->second, 2)));
        out.push_back(abs_power(arena, sq->base, sq->j * root->second));
        changed = true;
    }
    if (!changed) return std::nullopt;
    return normalize(arena, arena.mul(out));
}

// Whether the raw value v has none: a power of 0 with an exponent that is
// not a positive constant, log, cot, csc, coth, csch, Ei, Ci or Chi of 0,
// or li(1) (0*log(0) too, whose normal form would be 0).
bool undefined_value(AtomArena& arena, Atom v) {
    auto zero = [&](Atom a) { return normalize(arena, terms::collect_terms(arena, normalize(arena, a))).is_num(0); };
    return zelk_atom::traverse::any_node(v, [&](Atom a) {
        if (a.is_pow()) {
            const std::optional<terms::Rat> e = terms::exponent_rat(a.exp());
            return !(e && e->num() > 0) && zero(a.base());
        }
        if (a.is_fun() && a.args().size() == 1) {
            const std::string_view n = a.name().name();
            if (n == "li") return zero(arena.add({a.args()[0], arena.num(-1)}));
            return (n == "log" || n == "cot" || n == "csc" || n == "coth" || n == "csch" || n == "Ei" || n == "Ci" ||
                    n == "Chi") &&
                   zero(a.args()[0]);
        }
        return false;
    });
}

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::dense::QPoly;
using zelk_poly::dense::ZPoly;

// An absolute value's argument past degree 12 is not factored.
constexpr std::ptrdiff_t kMaxAbsDegree = 12;

// p as a polynomial in x with integer coefficients (content kept out) and
// the sign of its leading coefficient; nothing for anything else or a
// degree outside 1..kMaxAbsDegree.
std::optional<std::pair<ZPoly, int>> integer_polynomial(AtomArena& arena, Atom p, Symbol x) {
    const std::optional<QPoly> num = rational::polynomial_in(p, arena.var(x));
    if (!num || num->degree() < 1 || num->degree() > kMaxAbsDegree) return std::nullopt;
    Integer scale(1);
    for (const Rational& c : num->coeffs) scale = Integer::lcm(scale, c.denom());
    std::vector<Integer> z;
    for (const Rational& c : num->coeffs) {
        const Rational v = c * Rational(scale);
        if (!v.numer().to_i64()) return std::nullopt;  // factoring stays small
        z.push_back(v.numer());
    }
    return std::pair{ZPoly::from_coeffs(std::move(z), zelk_poly::dense::IntegerDomain{}),
                     num->lcoeff().sign()};
}

// A real root where the product of the arguments changes sign.
struct SignChange {
    Atom root;
    double value;
};

// The real roots of the irreducible f (positive leading coefficient) as
// atoms: one for degree 1, two or none for degree 2, none for a higher
// degree without real roots; nothing for a higher degree with them (no
// closed form the answer could name).
std::optional<std::vector<SignChange>> real_roots(AtomArena& arena, const ZPoly& f) {
    const auto at = [&](std::size_t i) { return Rational(f.coeffs[i]); };
    if (f.degree() == 1) {
        const Rational r = -at(0) / at(1);
        const std::optional<Atom> a = rational::number(arena, r);
        if (!a) return std::nullopt;
        return std::vector<SignChange>{{*a, r.to_double()}};
    }
    if (f.degree() == 2) {
        const Rational disc = at(1) * at(1) - Rational(4) * at(2) * at(0);
        if (disc.sign() < 0) return std::vector<SignChange>{};
        // (-b +- sqrt(disc))/(2a), disc no square: f is irreducible
        const rational::SqrtResult s = rational::square_free_sqrt(arena, disc);
        if (!std::holds_alternative<Atom>(s)) return std::nullopt;
        const Rational mid = -at(1) / (Rational(2) * at(2)), half = Rational(1) / (Rational(2) * at(2));
        const std::optional<Atom> m = rational::number(arena, mid), h = rational::number(arena, half);
        if (!m || !h) return std::nullopt;
        const double spread = std::sqrt(disc.to_double()) * half.to_double();
        std::vector<SignChange> out;
        for (std::int64_t sign : {-1, 1}) {
            const Atom root = normalize(arena, arena.add({*m, arena.mul({arena.num(sign), *h, std::get<Atom>(s)})}));
            out.push_back({root, mid.to_double() + static_cast<double>(sign) * spread});
        }
        return out;
    }
    std::vector<Rational> q;
    for (const Integer& c : f.coeffs) q.emplace_back(c);
    const auto sturm = QPoly::from_coeffs(std::move(q), zelk_domain::domain::RationalDomain{}).sturm_sequence();
    if (zelk_poly::roots::count_sign_changes_at_infinity(sturm, true) !=
        zelk_poly::roots::count_sign_changes_at_infinity(sturm, false))
        return std::nullopt;
    return std::vector<SignChange>{};
}

// (H(x) - H(r))/(x - r) for the polynomial H: the sum over i >= 1 of
// h_i*x^m*r^(i - 1 - m), m < i.
Atom difference_quotient(AtomArena& arena, const QPoly& h, Atom r, Symbol x) {
    std::vector<Atom> terms{arena.num(0)};
    for (std::ptrdiff_t i = 1; i <= h.degree(); ++i) {
        const std::optional<Atom> c = rational::number(arena, h.coeffs[static_cast<std::size_t>(i)]);
        if (!c || h.coeffs[static_cast<std::size_t>(i)].sign() == 0) continue;
        for (std::ptrdiff_t m = 0; m < i; ++m)
            terms.push_back(arena.mul({*c, int_pow(arena, arena.var(x), m), int_pow(arena, r, i - 1 - m)}));
    }
    return terms::tidy(arena, normalize(arena, arena.add(terms)));
}

// A polynomial H's continuous piecewise form with a value at every root:
// sigma0*H plus, at each root r where the sign right of it is s,
// s*E*((x - r) + |x - r|), E = (H - H(r))/(x - r) (the change of the
// polynomial there is 2*s*(H - H(r)), and ((x - r) + |x - r|)/2 is that
// step times x - r). Nothing when H is no polynomial over Q or a
// coefficient leaves 64 bits.
std::optional<Atom> valued_at_roots(AtomArena& arena, Atom h, const std::vector<std::pair<Atom, std::int64_t>>& steps,
                                    std::int64_t sigma0, Symbol x) {
    const std::optional<QPoly> hq = rational::polynomial_in(h, arena.var(x));
    if (!hq) return std::nullopt;
    for (const Rational& c : hq->coeffs)
        if (!rational::number(arena, c)) return std::nullopt;
    std::vector<Atom> terms{arena.mul({arena.num(sigma0), h})};
    for (const auto& [r, s] : steps) {
        const Atom shift = normalize(arena, arena.add({arena.var(x), arena.mul({arena.num(-1), r})}));
        terms.push_back(arena.mul({arena.num(s), difference_quotient(arena, *hq, r, x),
                                   arena.add({shift, arena.fun("abs", {shift})})}));
    }
    return normalize(arena, arena.add(terms));
}

// The product of |p_i|^k_i (k_i from 1 to 9) times rest, rest free of
// abs: with Q the product of the p_i of odd k_i, sign(Q)*H + the sum over
// the real roots r where Q changes sign of c*sign(x - r), H the integral
// of rest times the p_i^k_i and c = -H(r) times the sign of Q just right
// of r, so each jump of sign(Q)*H is cancelled. Nothing when a root has no
// closed form or H no value at one.
std::optional<Atom> integrate_abs_polynomials(AtomArena& arena,
                                              const std::vector<std::pair<Atom, std::int64_t>>& absolutes,
                                              const std::vector<Atom>& rest, Symbol x, unsigned rule_depth) {
    std::vector<Atom> integrand = rest, sign_factors;
    std::vector<std::pair<ZPoly, std::size_t>> factors;  // of Q, merged across the p_i
    int leading = 1;
    for (const auto& [p, k] : absolutes) {
        if (k < 1 || k > 9) return std::nullopt;
        integrand.push_back(int_pow(arena, p, k));
        if (k % 2 == 0) continue;
        const auto z = integer_polynomial(arena, p, x);
        if (!z) return std::nullopt;
        leading *= z->second;
        sign_factors.push_back(arena.mul({arena.fun("abs", {p}), inv(arena, p)}));
        for (auto& [f, m] : zelk_poly::factor::hensel::factor_primitive(z->first)) {
            auto same = std::find_if(factors.begin(), factors.end(), [&](const auto& e) { return e.first == f; });
            if (same == factors.end()) factors.emplace_back(std::move(f), m);
            else same->second += m;
        }
    }
    std::vector<SignChange> changes;
    for (const auto& [f, m] : factors) {
        if (m % 2 == 0) continue;  // Q keeps its sign across an even root
        const auto roots = real_roots(arena, f);
        if (!roots) return std::nullopt;
        changes.insert(changes.end(), roots->begin(), roots->end());
    }
    if (changes.size() > 8) return std::nullopt;
    std::sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
    for (std::size_t i = 1; i < changes.size(); ++i)
        if (!(changes[i].value - changes[i - 1].value > 1e-9 * (1 + std::abs(changes[i].value))))
            return std::nullopt;  // too close for doubles to order
    const Atom g = normalize(arena, arena.mul(integrand));
    const Atom h = integrate_raw(arena, g, x, IntegrateCall::rule(rule_depth + 1));
    if (contains_integral(h)) return std::nullopt;
    if (changes.empty()) return normalize(arena, arena.mul({arena.num(leading), h}));
    // Whether g is real just left and right of r: else r bounds or lies
    // outside the interval where the integrand is real, and no step is
    // owed there (abs(x^2 - 1)*log(x) at r = -1 would add the complex
    // constant log(-1) on x > 0). Unknown values count as real.
    const auto real_around = [&](double r) {
        namespace ce = zelk_calc::complex_eval;
        const double e = 1e-6 * (1.0 + std::abs(r));
        for (double at : {r - e, r + e}) {
            const ce::Env env{{x, ce::Complex(at, 0.0)}};
            const auto v = ce::evaluate(g, env, ce::principal_functions());
            if (v && std::isfinite(v->real()) && std::isfinite(v->imag()) &&
                std::abs(v->imag()) > 1e-9 * (1.0 + std::abs(*v)))
                return false;
        }
        return true;
    };
    {
        std::vector<std::pair<Atom, std::int64_t>> steps;
        for (std::size_t j = 0; j < changes.size(); ++j)
            steps.emplace_back(changes[j].root, (changes.size() - 1 - j) % 2 == 0 ? leading : -leading);
        if (auto r = valued_at_roots(arena, h, steps, -steps[0].second, x)) return r;
    }
    std::vector<Atom> terms{arena.mul({arena.mul(sign_factors), h})};
    for (std::size_t j = 0; j < changes.size(); ++j) {
        if (!real_around(changes[j].value)) continue;
        const Atom raw = replace_symbol(arena, h, x, changes[j].root);
        if (undefined_value(arena, raw)) return std::nullopt;
        // the sign of Q right of r_j: the leading sign, flipped once per root above
        const std::int64_t right = (changes.size() - 1 - j) % 2 == 0 ? leading : -leading;
        const Atom shift = normalize(arena, arena.add({arena.var(x), arena.mul({arena.num(-1), changes[j].root})}));
        const Atom step = arena.mul({arena.fun("abs", {shift}), inv(arena, shift)});
        terms.push_back(arena.mul({arena.num(-right), terms::tidy(arena, raw), step}));
    }
    return normalize(arena, arena.add(terms));
}

}  // namespace

std::optional<Atom> integrate_abs_linear(AtomArena& arena, Atom f, Symbol x, unsigned rule_depth) {
    if (rule_depth > 62) return std::nullopt;
    if (const std::optional<Atom> opened = squares_out_of_roots(arena, f, x)) {
        const Atom r = integrate_raw(arena, *opened, x, IntegrateCall::rule(rule_depth + 1));
        if (contains_integral(r)) return std::nullopt;
        return r;
    }
    // the factors abs(p)^k of f, k an integer, and the rest
    std::vector<std::pair<Atom, std::int64_t>> absolutes;
    std::vector<Atom> rest;
    for (Atom g : factors_of(f)) {
        const bool is_abs_call = g.is_fun() && g.name().name() == "abs" && g.args().size() == 1;
        const bool is_abs_pow = g.is_pow() && g.base().is_fun() && g.base().name().name() == "abs" &&
                                g.base().args().size() == 1 && g.exp().is_num();
        if (!is_abs_call && !is_abs_pow) {
            if (zelk_atom::traverse::any_node(g, [](Atom a) { return a.is_fun() && a.name().name() == "abs"; }))
                return std::nullopt;
            rest.push_back(g);
            continue;
        }
        absolutes.emplace_back(is_abs_call ? g.args()[0] : g.base().args()[0], is_abs_call ? 1 : g.exp().num());
    }
    if (absolutes.empty()) return std::nullopt;
    if (absolutes.size() == 1 && absolutes[0].first.is_fun()) {
        const std::string_view h = absolutes[0].first.name().name();
        if ((h == "sin" || h == "cos") && absolutes[0].second > 0)
            return integrate_abs_trig(arena, absolutes[0].first, absolutes[0].second, rest, x, rule_depth);
        if (h == "sin" || h == "cos" || h == "tan")
            return integrate_abs_periodic(arena, absolutes[0].first, absolutes[0].second, rest, x, rule_depth);
    }
    // abs(L)^s, s odd, the one absolute value of f, L = a*x + c
    const bool one_odd = absolutes.size() == 1 && absolutes[0].second % 2 != 0;
    const std::optional<LinearForm> form = one_odd ? linear_form(arena, absolutes[0].first, x) : std::nullopt;
    if (!form || normalize(arena, form->a).is_num(0))
        return integrate_abs_polynomials(arena, absolutes, rest, x, rule_depth);
    const Atom* const linear = &absolutes[0].first;
    const std::int64_t s = absolutes[0].second;
    if (s < -9 || s > 9) return std::nullopt;
    // |L|^s = sign(L)*L^s for odd s: sign(L)*(H - H(r)) with H the
    // integral of L^s*rest, continuous across the root r of L whenever H
    // has a value there. With s < 0 rest may cancel the pole (x/|x|*exp(x)
    // is bounded, and unshifted would jump at 0): shift when L^s*rest has
    // a value at r; otherwise it has a pole there and each side keeps its
    // own constant.
    rest.push_back(int_pow(arena, *linear, s));
    const Atom integrand = normalize(arena, arena.mul(rest));
    const Atom h = integrate_raw(arena, integrand, x, IntegrateCall::rule(rule_depth + 1));
    if (contains_integral(h)) return std::nullopt;
    Atom shifted = h;
    const Atom root = normalize(arena, arena.mul({arena.num(-1), form->c, inv(arena, form->a)}));
    // L^s merged with the powers of L in rest first, so x^3*x^-1 is x^2
    const bool bounded =
        s > 0 || !undefined_value(arena, replace_symbol(arena, terms::fold_term(arena, integrand), x, root));
    const Atom raw = replace_symbol(arena, h, x, root);
    if (bounded && !undefined_value(arena, raw)) {
        const Atom at_root = terms::tidy(arena, raw);
        shifted = arena.add({h, arena.mul({arena.num(-1), at_root})});
    } else if (s > 0) {
        return std::nullopt;
    }
    // s > 0 with numbers a, c: |L|*E/a, E = (H - H(r))/(x - r), has a value at r too
    const Atom slope = normalize(arena, form->a);
    if (s > 0 && terms::rational_of(slope) && terms::rational_of(normalize(arena, form->c))) {
        const std::optional<QPoly> hq = rational::polynomial_in(h, arena.var(x));
        if (hq && std::all_of(hq->coeffs.begin(), hq->coeffs.end(),
                              [&](const Rational& c) { return rational::number(arena, c).has_value(); }))
            return normalize(arena, arena.mul({arena.fun("abs", {*linear}), inv(arena, slope),
                                               difference_quotient(arena, *hq, root, x)}));
    }
    const Atom sign = arena.mul({arena.fun("abs", {*linear}), inv(arena, *linear)});
    return normalize(arena, arena.mul({sign, shifted}));
}

}  // namespace zelk_calc::integral::rules
