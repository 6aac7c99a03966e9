#include "calc/ode/first_order.hpp"


#include <algorithm>
#include <string>
#include <span>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/entry.hpp"
#include "calc/ode/classify.hpp"
#include "calc/ode/solution_check.hpp"
#include "calc/series/series.hpp"
#include "calc/terms/tidy.hpp"
#include "calc/tower/convert.hpp"
#include "core/interrupt.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::ode::first_order {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
namespace traverse = zelk_atom::traverse;

bool contains_str(Atom a, std::string_view text) {
    return traverse::any_node(a, [&](Atom t) { return util::prints_as(t, text); });
}

bool contains_fun_named(Atom a, std::string_view name) {
    return traverse::any_node(a, [&](Atom t) { return t.is_fun() && t.name().name() == name; });
}

namespace {


// The parts' sum, like terms collected (terms' sum_of leaves it raw).
Atom collected_sum(AtomArena& arena, const std::vector<Atom>& parts) {
    if (parts.empty()) return arena.num(0);
    return util::collect_bounded(arena, parts.size() == 1 ? parts[0] : arena.add(parts));
}

Atom integrate(AtomArena& arena, Atom f, std::string_view var) {
    // Factors free of the variable are taken out first: the integrator
    // leaves Integral(exp(y), x) unevaluated, which the exact method meets
    // whenever M holds the plain y.
    Atom g = zelk_atom::normalize::normalize(arena, f);
    std::vector<Atom> constant, rest;
    for (Atom c : g.is_mul() ? g.children() : std::span<const Atom>(&g, 1))
        (contains_x(c, var) ? rest : constant).push_back(c);
    if (constant.empty()) return zelk_calc::integral::integrate_with_options(arena, g, var, true);
    Atom inner = rest.empty()      ? arena.var(var)
                 : rest.size() == 1 ? zelk_calc::integral::integrate_with_options(arena, rest[0], var, true)
                                    : zelk_calc::integral::integrate_with_options(arena, arena.mul(rest), var, true);
    constant.push_back(inner);
    return zelk_atom::normalize::normalize(arena, arena.mul(constant));
}

}  // namespace

namespace {

// Each (a*b^-1)^e, e a negative fraction, as (b*a^-1)^-e.
Atom quotient_powers_flipped(AtomArena& arena, Atom a) {
    return zelk_atom::traverse::fold<Atom>(a, [&](const traverse::Node<Atom>& n) {
        Atom t = traverse::rebuild_if_changed(arena, n.atom, n.kids);
        if (!t.is_pow() || !t.base().is_mul()) return t;
        const auto e = util::exponent_rat(t.exp());
        if (!e || e->den() == 1 || e->num() >= 0) return t;
        const bool quotient = std::ranges::any_of(t.base().children(), [](Atom f) {
            return f.is_pow() && f.exp().is_num() && f.exp().num() < 0;
        });
        if (!quotient) return t;
        return arena.pow(util::collect_bounded(arena, recip(arena, t.base())), arena.mul({arena.num(-1), t.exp()}));
    });
}

}  // namespace

Atom plain_y(const MethodInput& in) { return in.arena.var(in.dep.func().name()); }

std::optional<std::pair<Atom, Atom>> plain_mn(const MethodInput& in) {
    if (!in.dep.func().is_fun()) return std::nullopt;
    auto mn = classify::split_mn(in.arena, in.equation, in.dep.func(), in.dep.var());
    // y*(x - x) left uncollected: no derivative, no differential equation
    if (!mn || solution_check::vanishes_at_samples(mn->second)) return std::nullopt;
    Atom y = plain_y(in);
    return std::pair{classify::replace_atom(in.arena, mn->first, in.dep.func(), y),
                     classify::replace_atom(in.arena, mn->second, in.dep.func(), y)};
}

namespace {

// The trigonometric function f with 1 + g(u)^2 = f(u)^2, for a sum that
// is 1 + tan(u)^2 or 1 + cot(u)^2.
std::optional<Atom> pythagorean_root(AtomArena& arena, Atom sum) {
    if (!sum.is_add() || sum.children().size() != 2 || !sum.children()[0].is_num(1)) return std::nullopt;
    Atom sq = sum.children()[1];
    if (!sq.is_pow() || !sq.exp().is_num(2) || !sq.base().is_fun() || sq.base().args().size() != 1)
        return std::nullopt;
    const std::string_view g = sq.base().name().name();
    if (g != "tan" && g != "cot") return std::nullopt;
    return arena.fun(g == "tan" ? "sec" : "csc", {sq.base().args()[0]});
}

}  // namespace

// An integrating factor with (1 + tan(u)^2)^(k/2) written sec(u)^k. That
// is |sec(u)|^k up to its sign, which is constant wherever the factor is
// defined, and any constant multiple of an integrating factor is one too.
Atom integrating_factor(AtomArena& arena, Atom mu) {
    return zelk_atom::traverse::fold<Atom>(mu, [&](const traverse::Node<Atom>& n) {
        Atom t = traverse::rebuild_if_changed(arena, n.atom, n.kids);
        if (!t.is_pow()) return t;
        auto root = pythagorean_root(arena, t.base());
        auto e = util::exponent_rat(t.exp());
        if (!root || !e) return t;
        auto twice = *e * util::Rat(2);
        if (!twice || twice->den() != 1 || twice->num() > INT32_MAX || twice->num() < INT32_MIN) return t;
        return zelk_atom::normalize::normalize(arena, arena.pow(*root, arena.num(static_cast<std::int64_t>(twice->num()))));
    });
}

LinearParts linear_parts(AtomArena& arena, Atom p, Atom q, std::string_view var) {
    Atom i = integrate(arena, p, var);
    // exp(I) as a power when I is a multiple of a logarithm: the integrand
    // then often collects to a polynomial, which a raw exp(c*log(x)) hides
    // from the integrator.
    // tan(x)*sec(x)^-1, from the integral of cot(x) as log(tan(x)) less
    // half log(1 + tan(x)^2), merged to sin(x)
    Atom mu = util::trig_quotients_merged(arena, integrating_factor(arena, util::exp_simplify(arena, i)));
    // exp(-a*x)*exp(b*x) as one exponential, which the integrator knows
    Atom r = integrate(arena, zelk_calc::terms::tidy(arena, util::collect_bounded(arena, arena.mul({mu, q}))), var);
    // -I with its sum distributed, so that a sum of logs reads as one power
    Atom decay = util::trig_quotients_merged(
        arena, integrating_factor(arena, util::exp_simplify(arena, util::collect_bounded(arena, neg(arena, i)))));
    // (a/b)^(-1/2) as (b/a)^(1/2), which the integrator closes (y' - y/(x^2 - 1)
    // = 1): a constant multiple of mu on each interval, so it is a factor
    // too, with 1/mu as its decay (not the old decay: they differ in sign
    // where a/b < 0)
    if (contains_fun_named(r, "Integral")) {
        const Atom flipped = quotient_powers_flipped(arena, mu);
        if (!flipped.same(mu)) {
            Atom r2 = integrate(arena, zelk_calc::terms::tidy(arena, util::collect_bounded(arena, arena.mul({flipped, q}))), var);
            if (!contains_fun_named(r2, "Integral"))
                return {flipped, zelk_atom::normalize::normalize(arena, recip(arena, flipped)), r2};
        }
    }
    return {mu, decay, r};
}

Atom linear_solution(AtomArena& arena, Atom p, Atom q, std::string_view var) {
    const LinearParts l = linear_parts(arena, p, q, var);
    return arena.add({arena.mul({l.decay, l.r}), arena.mul({arena.var("C1"), l.decay})});
}

namespace {

// The exponent of y(x)^p or sqrt(y(x)).
std::optional<util::Rat> power_of_y(Atom c, const util::DependentFunction& dep) {
    if (c.is_pow() && dep.is_func(c.base())) return util::exponent_rat(c.exp());
    if (c.is_fun() && c.name().name() == "sqrt" && c.args().size() == 1 && dep.is_func(c.args()[0]))
        return util::Rat::make(1, 2);
    return std::nullopt;
}

std::optional<LinearReading> read_linear_terms(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    enum class Kind { Free, Derivative, Function, Power };
    std::vector<Atom> a1, a0, b, f;
    std::optional<util::Rat> n;
    for (Atom t : terms_of(e)) {
        std::span<const Atom> factors = t.is_mul() ? t.children() : std::span<const Atom>(&t, 1);
        Kind kind = Kind::Free;
        std::vector<Atom> coeff;
        for (Atom c : factors) {
            Kind k = Kind::Free;
            if (dep.derivative_order(c) == 1) {
                k = Kind::Derivative;
            } else if (dep.is_func(c)) {
                k = Kind::Function;
            } else if (auto p = power_of_y(c, dep)) {
                if (p->is_zero() || *p == util::Rat(1) || (n && *n != *p)) return std::nullopt;
                n = p;
                k = Kind::Power;
            } else if (contains_str(c, dep.func_text())) {
                return std::nullopt;  // y inside something else, or a higher derivative
            }
            if (k == Kind::Free) {
                coeff.push_back(c);
                continue;
            }
            if (kind != Kind::Free) return std::nullopt;  // y*y', y'^2 as a product, ...
            kind = k;
        }
        if (kind == Kind::Free) {
            f.push_back(t);
            continue;
        }
        Atom c = coeff.empty() ? arena.num(1) : coeff.size() == 1 ? coeff[0] : arena.mul(coeff);
        (kind == Kind::Derivative ? a1 : kind == Kind::Function ? a0 : b).push_back(c);
    }
    LinearReading r{collected_sum(arena, a1), collected_sum(arena, a0), collected_sum(arena, b), collected_sum(arena, f),
                    n};
    if (r.a1.is_num(0)) return std::nullopt;
    return r;
}

}  // namespace

std::optional<LinearReading> read_linear(AtomArena& arena, Atom e, const util::DependentFunction& dep) {
    if (auto r = read_linear_terms(arena, e, dep)) return r;
    // y*(1 + x*y) - x*y' hides its y^2 in a product over a sum
    const Atom collected = util::collect_bounded(arena, e);
    if (collected == e) return std::nullopt;
    return read_linear_terms(arena, collected, dep);
}

Atom derivative(const MethodInput& in, Atom a, std::string_view var) {
    Atom raw = zelk_calc::derivative::diff_raw(in.arena, a, var);
    return zelk_atom::normalize::normalize(in.arena,
                                           zelk_rewrite::simplify::simplify(in.arena, raw, in.calculus_rules, 20));
}

bool partials_equal(const MethodInput& in, Atom m, Atom n, std::string_view y, std::string_view x) {
    AtomArena& arena = in.arena;
    Atom my = derivative(in, m, y);
    Atom nx = derivative(in, n, x);
    if (zelk_atom::to_string(my) == zelk_atom::to_string(nx)) return true;
    return util::collect_terms(arena, arena.add({my, neg(arena, nx)})).is_num(0);
}

namespace {

// c with c*b = a for a c free of `var`, or nothing.
std::optional<Atom> constant_ratio(AtomArena& arena, Atom a, Atom b, std::string_view var) {
    if (util::collect_terms(arena, arena.add({a, neg(arena, b)})).is_num(0)) return arena.num(1);
    if (util::collect_terms(arena, arena.add({a, b})).is_num(0)) return arena.num(-1);
    Atom r = util::collect_terms(arena, arena.mul({a, recip(arena, b)}));
    if (!contains_x(r, var)) return r;
    // (4 + x)/(-8 - 2*x): the collector keeps the common factor; the value
    // at a point, if it holds everywhere, is the ratio
    for (std::int64_t k : {2, 3, 5}) {
        Atom at = util::collect_terms(arena, zelk_calc::series::substitute(arena, r, var, arena.num(k)));
        if (contains_x(at, var) || !zelk_calc::terms::rational_of(at)) continue;
        if (solution_check::vanishes_at_samples(arena.add({a, neg(arena, arena.mul({at, b}))}))) return at;
    }
    return std::nullopt;
}

// exp(u(x) + v(y)) as (exp(u(x)), exp(v(y))); nothing for another atom or
// a term of the sum in both.
std::optional<std::pair<Atom, Atom>> separate_exp(AtomArena& arena, Atom c, std::string_view x, std::string_view y) {
    if (!c.is_fun() || c.name().name() != "exp" || c.args().size() != 1 || !c.args()[0].is_add()) return std::nullopt;
    std::vector<Atom> in_x, in_y;
    for (Atom t : c.args()[0].children()) {
        const bool has_y = contains_x(t, y);
        if (has_y && contains_x(t, x)) return std::nullopt;
        (has_y ? in_y : in_x).push_back(t);
    }
    auto exp_of = [&](const std::vector<Atom>& v) {
        return v.empty() ? arena.num(1) : arena.fun("exp", {v.size() == 1 ? v[0] : arena.add(v)});
    };
    return std::pair{exp_of(in_x), exp_of(in_y)};
}

// A sum in x and y written f(x)*g(y), found by grouping its expanded terms
// by their part in `by` (y or x): the groups' cofactors must be constant
// multiples of one another. x*y^2 + x is x*(y^2 + 1) and x*y + x + y + 1 is
// (x + 1)*(y + 1); the pair comes back as (part free of `by`, part in `by`).
std::optional<std::pair<Atom, Atom>> separate_sum_by(AtomArena& arena, Atom sum, std::string_view other,
                                                     std::string_view by) {
    std::vector<std::pair<std::string, Atom>> keys;  // printed part in `by`, the part
    std::vector<std::vector<Atom>> cofactors;
    const Atom expanded = util::collect_bounded(arena, sum);
    for (Atom t : terms_of(expanded)) {
        std::vector<Atom> in_by, rest;
        for (Atom c : t.is_mul() ? t.children() : std::span<const Atom>(&t, 1)) {
            const bool has_by = contains_x(c, by);
            if (has_by && contains_x(c, other)) {
                // exp(-y) + exp(-2*x - y): the exponential of a sum apart
                auto parts = separate_exp(arena, c, other, by);
                if (!parts) return std::nullopt;
                rest.push_back(parts->first);
                in_by.push_back(parts->second);
                continue;
            }
            (has_by ? in_by : rest).push_back(c);
        }
        Atom part = zelk_atom::normalize::normalize(arena, product_of(arena, in_by));
        std::string key = zelk_atom::to_string(part);
        auto at = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.first == key; });
        if (at == keys.end()) {
            keys.emplace_back(std::move(key), part);
            cofactors.push_back({});
            at = keys.end() - 1;
        }
        cofactors[static_cast<std::size_t>(at - keys.begin())].push_back(product_of(arena, rest));
    }
    if (keys.size() < 2) return std::nullopt;
    Atom first = collected_sum(arena, cofactors[0]);
    std::vector<Atom> parts;
    for (std::size_t j = 0; j < keys.size(); ++j) {
        auto r = constant_ratio(arena, collected_sum(arena, cofactors[j]), first, other);
        if (!r) return std::nullopt;
        parts.push_back(arena.mul({*r, keys[j].second}));
    }
    return std::pair{first, collected_sum(arena, parts)};
}

// A factor in both variables as (part in x, part in y): a sum that
// separates, an integer power of one, or the exponential of a sum.
std::optional<std::pair<Atom, Atom>> separate_factor(AtomArena& arena, Atom c, std::string_view x,
                                                     std::string_view y) {
    if (c.is_pow() && c.exp().is_num()) {
        auto inner = separate_factor(arena, c.base(), x, y);
        if (!inner) return std::nullopt;
        return std::pair{arena.pow(inner->first, c.exp()), arena.pow(inner->second, c.exp())};
    }
    if (auto parts = separate_exp(arena, c, x, y)) return parts;
    if (!c.is_add()) return std::nullopt;
    if (auto by_y = separate_sum_by(arena, c, x, y)) return by_y;
    if (auto by_x = separate_sum_by(arena, c, y, x)) return std::pair{by_x->second, by_x->first};
    return std::nullopt;
}

}  // namespace

// The factors of m, with an integer power of a product taken apart:
// ((1 + x^3)*y^2)^-1 is (1 + x^3)^-1*y^-2 (a fractional power is not, off
// the positive reals).
std::vector<Atom> integer_power_factors(AtomArena& arena, Atom m) {
    std::vector<Atom> out;
    auto add = [&](auto& self, Atom c, std::optional<Atom> power) -> void {
        if (c.is_mul()) {
            for (Atom f : c.children()) self(self, f, power);
        } else if (c.is_pow() && c.base().is_mul() && c.exp().is_num() && !power) {
            self(self, c.base(), c.exp());
        } else {
            out.push_back(power ? arena.pow(c, *power) : c);
        }
    };
    add(add, m, std::nullopt);
    return out;
}

namespace {

// s and a for u = c*(sqrt(a + y^2) + s*y), s = +-1, a a positive integer
// and c a positive number (the integral of 1/sqrt(a + y^2) inside a log),
// or nothing.
std::optional<std::pair<std::int64_t, std::int64_t>> sqrt_sum_sign(AtomArena& arena, Atom u, std::string_view y) {
    if (!u.is_add() || u.children().size() != 2) return std::nullopt;
    const Atom yv = arena.var(y);
    std::optional<Atom> root;
    std::int64_t a = 0;
    zelk_atom::traverse::any_node(u, [&](Atom t) {
        if (root || !t.is_fun() || t.name().name() != "sqrt" || t.args().size() != 1) return false;
        const auto cs = util::polynomial_coefficients(arena, t.args()[0], y, 2);
        if (!cs || cs->size() != 3 || !(*cs)[1].is_num(0) || !(*cs)[2].is_num(1) || !(*cs)[0].is_num() ||
            (*cs)[0].num() <= 0)
            return false;
        root = t;
        a = (*cs)[0].num();
        return true;
    });
    if (!root) return std::nullopt;
    auto factor = [&](Atom t, Atom by) {
        return terms::rational_of(util::collect_bounded(arena, arena.mul({t, recip(arena, by)})));
    };
    for (int first = 0; first < 2; ++first) {
        const auto c = factor(u.children()[first], *root);
        const auto d = c ? factor(u.children()[1 - first], yv) : std::nullopt;
        if (!d || c->sign() <= 0) continue;
        if (*c == *d) return std::pair<std::int64_t, std::int64_t>{1, a};
        if (*c == -*d) return std::pair<std::int64_t, std::int64_t>{-1, a};
    }
    return std::nullopt;
}

// y from u(y) = value when u peels down to y: a*w + b (one term holding
// y, one factor of it), log(w), atan(w), asinh(w) or 1/w, each inverse applied to
// the value (tan for atan, which takes every real value; `through_atan`
// tells, as atan(tan(v)) = v only for |v| < pi/2). Not exp:
// log(C1 - 4*exp(x)) is real only where C1 > 4*exp(x), the implicit
// answer everywhere. Nothing for another u.
std::optional<Atom> inverted(AtomArena& arena, Atom u, Atom value, std::string_view y, bool& through_atan) {
    for (int depth = 0; depth < 8; ++depth) {
        if (u.is_var() && u.name().name() == y) return zelk_atom::normalize::normalize(arena, value);
        const bool call = u.is_fun() && u.args().size() == 1;
        const std::string_view f = call ? u.name().name() : std::string_view{};
        if (call && (f == "log" || f == "atan" || f == "asinh")) {
            through_atan = through_atan || f == "atan";
            value = arena.fun(f == "log" ? "exp" : f == "atan" ? "tan" : "sinh", {value});
            u = u.args()[0];
            continue;
        }
        if (u.is_pow() && u.exp().is_num(-1)) {
            value = recip(arena, value);
            u = u.base();
            continue;
        }
        // w/sqrt(1 + s*w^2), s = +-1, keeps the sign of w: w is
        // v/sqrt(1 - s*v^2) (y' = (1 + y^2)^(3/2), the curvature equation's slope)
        if (u.is_mul() && u.children().size() == 2) {
            const Atom a = u.children()[0], b = u.children()[1];
            const Atom w = contains_x(a, y) && b.is_pow() ? a : b;
            const Atom root = w.same(a) ? b : a;
            if (root.is_pow() && root.exp().is_num(-1) && root.base().is_fun() && root.base().name().name() == "sqrt") {
                const Atom inside = root.base().args()[0];
                const Atom w2 = arena.pow(w, arena.num(2));
                for (std::int64_t sign : {1, -1}) {
                    const Atom want = zelk_atom::normalize::normalize(arena, arena.add({arena.num(1), arena.mul({arena.num(sign), w2})}));
                    if (!want.same(zelk_atom::normalize::normalize(arena, inside))) continue;
                    const Atom other = arena.add({arena.num(1), arena.mul({arena.num(-sign), arena.pow(value, arena.num(2))})});
                    value = arena.mul({value, recip(arena, arena.fun("sqrt", {other}))});
                    u = w;
                    break;
                }
                if (u.same(w)) continue;
            }
        }
        if (!u.is_add() && !u.is_mul()) return std::nullopt;
        // value = a*w + b: w = (value - b)/a
        u = util::collect_bounded(arena, u);
        std::vector<Atom> rest, coeff, inner;
        for (Atom t : u.is_add() ? u.children() : std::span<const Atom>(&u, 1)) {
            if (!contains_x(t, y)) {
                rest.push_back(t);
                continue;
            }
            if (!inner.empty()) return std::nullopt;
            for (Atom c : t.is_mul() ? t.children() : std::span<const Atom>(&t, 1))
                (contains_x(c, y) ? inner : coeff).push_back(c);
            if (inner.size() != 1) return std::nullopt;
        }
        if (inner.empty() || inner[0].same(u)) return std::nullopt;
        value = arena.mul({arena.add({value, arena.mul({arena.num(-1), collected_sum(arena, rest)})}),
                           recip(arena, product_of(arena, coeff))});
        u = inner[0];
    }
    return std::nullopt;
}

// y from g(y) + h(x) = C where g is c*u(y) for `inverted`'s u. An outer
// log is taken with the constant: log(u) = (C - h)/c makes
// u = C1*exp(-h/c), C1 = exp(C/c) taking either sign (and 0 for the
// solution u = 0).
std::optional<Atom> solved_for_y(AtomArena& arena, Atom g, Atom h, std::string_view y, bool& through_atan) {
    g = util::collect_bounded(arena, g);
    std::vector<Atom> c, rest;
    for (Atom f : g.is_mul() ? g.children() : std::span<const Atom>(&g, 1))
        (contains_x(f, y) ? rest : c).push_back(f);
    // two factors in y: y/sqrt(1 + y^2), which `inverted` takes whole
    if (rest.empty() || rest.size() > 2) return std::nullopt;
    const Atom minus_h = arena.mul({arena.num(-1), h, recip(arena, product_of(arena, c))});
    const Atom c1 = arena.var("C1");
    const Atom core = rest.size() == 1 ? rest[0] : arena.mul(rest);
    // log(c*(sqrt(a + y^2) + s*y)) = v - log(c) is asinh(s*y/sqrt(a)): y = s*sqrt(a)*sinh(C1 - h),
    // each log(w) in h as log|w| (same derivative), so that y is real and
    // right on both sides of w = 0 (x*y' = sqrt(1 + y^2): sinh(C1 + log|x|))
    if (core.is_fun() && core.args().size() == 1 && core.name().name() == "log" && c.empty())
        if (const auto s = sqrt_sum_sign(arena, util::collect_bounded(arena, core.args()[0]), y)) {
            const Atom half = arena.pow(arena.num(2), arena.num(-1));
            const Atom h_abs = zelk_atom::traverse::fold<Atom>(minus_h, [&](const zelk_atom::traverse::Node<Atom>& n) {
                const Atom t = zelk_atom::traverse::rebuild_if_changed(arena, n.atom, n.kids);
                if (!t.is_fun() || t.name().name() != "log" || t.args().size() != 1) return t;
                return arena.fun("log", {arena.pow(arena.pow(t.args()[0], arena.num(2)), half)});
            });
            // sqrt(a + y^2) + s*y = t: s*y = (t - a/t)/2, sqrt(a)*sinh for t = sqrt(a)*exp(w)
            const Atom scale = s->second == 1 ? arena.num(1) : arena.fun("sqrt", {arena.num(s->second)});
            return zelk_calc::terms::fold_constant_calls(
                arena, zelk_atom::normalize::normalize(
                           arena, arena.mul({arena.num(s->first), scale, arena.fun("sinh", {arena.add({c1, h_abs})})})));
        }
    if (core.is_fun() && core.args().size() == 1 && core.name().name() == "log")
        return inverted(arena, core.args()[0], arena.mul({c1, util::exp_simplify(arena, minus_h)}), y, through_atan);
    // C/c taken as C1 only for a number c: 1/sqrt(a) is imaginary for a < 0,
    // and y' = a + y^2 would get sqrt(a)*tan(C1 + sqrt(a)*x), real for
    // C1 = 0 alone, where sqrt(a)*tan(sqrt(a)*(C1 + x)) is real for every C1
    const Atom cs = product_of(arena, c);
    const bool symbolic = zelk_atom::traverse::any_node(cs, [](Atom a) { return a.is_var(); });
    if (symbolic)
        return inverted(arena, core, arena.mul({arena.add({c1, arena.mul({arena.num(-1), h})}), recip(arena, cs)}), y,
                        through_atan);
    return inverted(arena, core, arena.add({c1, minus_h}), y, through_atan);
}

}  // namespace

namespace {

// A sum whose every term holds var^k, k > 0, as var^m times the rest (m the
// least k): C1*y + y*log(y) is y*(C1 + log(y)), whose reciprocal the
// integrator takes as a log of a log.
Atom common_power_out(AtomArena& arena, Atom sum, std::string_view var) {
    if (!sum.is_add()) return sum;
    std::optional<util::Rat> least;
    for (Atom t : sum.children()) {
        const auto term = zelk_calc::terms::decompose_term(t);
        if (!term) return sum;
        std::optional<util::Rat> k;
        for (const auto& f : term->factors)
            if (is_var_named(f.base, var)) k = f.exp;
        if (!k || k->num() <= 0) return sum;
        if (!least || k->num() * least->den() < least->num() * k->den()) least = k;
    }
    const auto m = zelk_calc::terms::rat_to_atom(arena, least->num(), least->den());
    if (!m) return sum;
    const Atom power = arena.pow(arena.var(var), *m);
    const Atom rest = util::collect_bounded(arena, arena.mul({sum, recip(arena, power)}));
    return arena.mul({power, rest});
}

}  // namespace

std::optional<ODESolution> separable(const MethodInput& in) {
    auto mn = plain_mn(in);
    if (!mn) return std::nullopt;
    AtomArena& arena = in.arena;
    const std::string_view x = in.dep.var(), y = in.dep.func().name().name();
    // m = m1(x)*m2(y); a factor with both declines.
    auto split = [&](Atom m) -> std::optional<std::pair<Atom, Atom>> {
        std::vector<Atom> in_x, in_y;
        for (Atom c : integer_power_factors(arena, m)) {
            const bool has_y = contains_x(c, y);
            if (has_y && contains_x(c, x)) {
                auto parts = separate_factor(arena, c, x, y);
                if (!parts) return std::nullopt;
                in_x.push_back(parts->first);
                in_y.push_back(parts->second);
                continue;
            }
            (has_y ? in_y : in_x).push_back(c);
        }
        return std::pair{product_of(arena, in_x), product_of(arena, in_y)};
    };
    auto m = split(mn->first), n = split(mn->second);
    if (!m || !n) return std::nullopt;
    Atom g = integrate(
        arena, util::collect_bounded(arena, arena.mul({n->second, recip(arena, common_power_out(arena, m->second, y))})),
        y);
    Atom h = integrate(arena, util::collect_bounded(arena, arena.mul({m->first, recip(arena, n->first)})), x);
    // explicit where g inverts and the answer still checks (a constant
    // inside the log that h holds stays implicit otherwise). Through atan
    // only when the equation holds none: y' = -(1 + y^2)*atan(y)^2 would
    // get tan(1/(C1 - x)), a solution only where |1/(C1 - x)| < pi/2.
    bool through_atan = false;
    if (!contains_fun_named(g, "Integral") && !contains_fun_named(h, "Integral"))
        if (auto f = solved_for_y(arena, g, h, y, through_atan);
            f && !(through_atan && contains_fun_named(in.equation, "atan")) &&
            solution_check::check_explicit(arena, in.equation, in.dep, *f))
            return ODESolution::explicit_solution(*f);
    return ODESolution::implicit_solution(arena.add({g, h}));
}

std::optional<ODESolution> linear_first(const MethodInput& in) {
    if (!in.dep.func().is_fun()) return std::nullopt;
    AtomArena& arena = in.arena;
    auto r = read_linear(arena, in.equation, in.dep);
    if (!r || r->n) return std::nullopt;
    Atom p = util::collect_bounded(arena, arena.mul({r->a0, recip(arena, r->a1)}));
    Atom q = util::collect_bounded(arena, arena.mul({arena.num(-1), r->f, recip(arena, r->a1)}));
    return ODESolution::explicit_solution(linear_solution(arena, p, q, in.dep.var()));
}

std::optional<ODESolution> bernoulli(const MethodInput& in) {
    if (!in.dep.func().is_fun()) return std::nullopt;
    AtomArena& arena = in.arena;
    auto r = read_linear(arena, in.equation, in.dep);
    if (r && r->n && !r->f.is_num(0) && *r->n == util::Rat(2)) return riccati(in, *r);
    if (!r || !r->n || !r->f.is_num(0)) return std::nullopt;
    const auto minus_n = *r->n * util::Rat(-1);
    const auto k = minus_n ? util::Rat(1) + *minus_n : std::nullopt;
    if (!k || k->is_zero()) return std::nullopt;
    auto ka_atom = util::rat_to_atom(arena, k->num(), k->den());
    const auto k_inv = util::Rat::make(k->den(), k->num());
    auto inverse = k_inv ? util::rat_to_atom(arena, k_inv->num(), k_inv->den()) : std::nullopt;
    if (!ka_atom || !inverse) return std::nullopt;
    // v = y^k turns y' + p*y = q*y^n into v' + k*p*v = k*q.
    Atom ka = *ka_atom;
    Atom p = util::collect_bounded(arena, arena.mul({ka, r->a0, recip(arena, r->a1)}));
    Atom q = util::collect_bounded(arena, arena.mul({arena.num(-1), ka, r->b, recip(arena, r->a1)}));
    if (!k->is_integer() || (k->num() != 1 && k->num() != -1)) {
        // y = v^(1/k) would hold only where v >= 0 (sqrt(v^2) is |v|): for
        // even k it gives one sign of y (y' = y^3 has y = +-(C1 - 2*x)^(-1/2)),
        // for odd k the principal root is not real where v < 0. mu*y^k - R = C
        // holds wherever y^k is defined, for either sign
        const LinearParts l = linear_parts(arena, p, q, in.dep.var());
        const Atom yk = arena.pow(in.dep.func(), ka);
        return ODESolution::implicit_solution(arena.add({arena.mul({l.mu, yk}), neg(arena, l.r)}));
    }
    Atom v = linear_solution(arena, p, q, in.dep.var());
    return ODESolution::explicit_solution(arena.pow(v, *inverse));
}

namespace {

// (M, N) with y(x) as the plain y, and how they become exact: as they are,
// or by the rate mu'/mu of an integrating factor in x alone (r1) or in y
// alone (r2).
struct ExactReading {
    Atom m, n;
    Atom my, nx;  // set when not exact
    bool exact = false;
    std::optional<Atom> r1, r2;
};

}  // namespace

std::vector<Atom> rational_kernels(Atom q, Atom keep) {
    std::vector<Atom> out{keep};
    auto walk = [&](auto& self, Atom a) -> void {
        if (a.is_var() || a.is_fun() || (a.is_pow() && !a.exp().is_num())) {
            if (std::none_of(out.begin(), out.end(), [&](Atom k) { return k.same(a); })) out.push_back(a);
            return;
        }
        if (a.is_add() || a.is_mul() || a.is_pow())
            for (Atom c : a.args()) self(self, c);
    };
    walk(walk, q);
    return out;
}

Atom lowest_terms(AtomArena& arena, Atom q, zelk_atom::Symbol keep) {
    const std::vector<Atom> v = rational_kernels(q, arena.var(keep));
    return util::collect_bounded(arena, zelk_calc::tower::convert::together(arena, q, v).value_or(q));
}

namespace {

// q written without `drop` when it does not depend on it: (y - x)/(x*(x - y))
// is -1/x once y is a number and the quotient is reduced.
std::optional<Atom> free_of(AtomArena& arena, Atom q, zelk_atom::Symbol drop, zelk_atom::Symbol keep) {
    for (std::int64_t k : {2, 3, 5}) {
        Atom at = zelk_calc::series::substitute(arena, q, drop, arena.num(k));
        if (!solution_check::vanishes_at_samples(arena.add({q, neg(arena, at)}))) continue;
        return lowest_terms(arena, at, keep);
    }
    return std::nullopt;
}

// M + N*y' = 0 written P + Q*y' = 0 with M/N = P/Q in lowest terms over
// the kernels of M and N: y' = -(5*x + 4*y)/(4*x - 8*y^3) is the exact
// 5*x + 4*y + (4*x - 8*y^3)*y' = 0. Nothing when N is already that
// denominator or M/N is no rational function of its kernels.
std::optional<std::pair<Atom, Atom>> cleared_mn(AtomArena& arena, Atom m, Atom n, std::string_view x) {
    const Atom q = arena.mul({m, recip(arena, n)});
    const auto t = zelk_calc::tower::convert::together(arena, q, rational_kernels(q, arena.var(x)));
    if (!t) return std::nullopt;
    const auto [top, bottom] = util::numerator_denominator(arena, *t);
    if (bottom.is_num(1)) return std::nullopt;
    const Atom p = util::collect_bounded(arena, top);
    const Atom d = util::collect_bounded(arena, bottom);
    if (util::collect_terms(arena, arena.add({d, neg(arena, n)})).is_num(0)) return std::nullopt;
    return std::pair{p, d};
}

std::optional<ExactReading> exact_reading(const MethodInput& in, std::pair<Atom, Atom> mn) {
    AtomArena& arena = in.arena;
    const std::string_view x = in.dep.var(), y = in.dep.func().name().name();
    ExactReading r{mn.first, mn.second, {}, {}, false, std::nullopt, std::nullopt};
    if (partials_equal(in, r.m, r.n, y, x)) {
        r.exact = true;
        return r;
    }
    auto simplify = [&](Atom a) { return zelk_rewrite::simplify::simplify(arena, a, in.default_rules, 20); };
    Atom my = derivative(in, r.m, y);
    Atom nx = derivative(in, r.n, x);
    r.my = my;
    r.nx = nx;
    // A factor in x alone: (My - Nx)/N free of y.
    Atom r1 = util::collect_terms(
        arena, simplify(arena.mul({simplify(arena.add({my, neg(arena, nx)})), recip(arena, r.n)})));
    if (zelk_atom::to_string(r1).find(y) == std::string::npos && !contains_fun_named(r1, y))
        r.r1 = lowest_terms(arena, r1, zelk_atom::Symbol::intern(x));
    else r.r1 = free_of(arena, r1, zelk_atom::Symbol::intern(y), zelk_atom::Symbol::intern(x));
    // A factor in y alone: (Nx - My)/M free of x.
    Atom r2 = util::collect_terms(
        arena, simplify(arena.mul({simplify(arena.add({nx, neg(arena, my)})), recip(arena, r.m)})));
    if (!contains_x(r2, x)) r.r2 = lowest_terms(arena, r2, zelk_atom::Symbol::intern(y));
    else r.r2 = free_of(arena, r2, zelk_atom::Symbol::intern(x), zelk_atom::Symbol::intern(y));
    return r;
}

// An exact M + N*y' = 0 equivalent to the reading's, through an
// integrating factor where needed.
std::optional<std::pair<Atom, Atom>> exact_form_of(const MethodInput& in, std::pair<Atom, Atom> mn) {
    auto r = exact_reading(in, mn);
    if (!r) return std::nullopt;
    if (r->exact) return std::pair{r->m, r->n};
    AtomArena& arena = in.arena;
    const std::string_view x = in.dep.var(), y = in.dep.func().name().name();
    // tidied: exp(x*y)*exp(-x*y) merged (the integrator does not see it is
    // 1), and cos(x)*(x*cos(x))^-1 taken apart so that the factor cancels
    auto times = [&](Atom mu, Atom a) {
        const Atom t = util::trig_quotients_merged(
            arena, zelk_calc::terms::tidy(arena, util::collect_bounded(arena, arena.mul({mu, a}))));
        return lowest_terms(arena, t, zelk_atom::Symbol::intern(x));
    };
    for (auto [rate, var] : {std::pair{r->r1, x}, std::pair{r->r2, y}}) {
        if (!rate) continue;
        Atom mu = integrating_factor(arena, util::exp_simplify(arena, integrate(arena, *rate, var)));
        Atom m2 = times(mu, r->m), n2 = times(mu, r->n);
        if (partials_equal(in, m2, n2, y, x)) return std::pair{m2, n2};
    }
    for (Atom mu : special_integrating_factors(arena, {r->m, r->n, r->my, r->nx}, x, y)) {
        Atom m2 = times(mu, r->m), n2 = times(mu, r->n);
        if (partials_equal(in, m2, n2, y, x)) return std::pair{m2, n2};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::pair<Atom, Atom>> exact_form(const MethodInput& in) {
    auto mn = plain_mn(in);
    if (!mn) return std::nullopt;
    if (auto form = exact_form_of(in, *mn)) return form;
    // y' = -M/N written over one denominator: the exact pair may be its
    // numerator and denominator
    zelk_core::interrupt::poll_now();
    if (auto cleared = cleared_mn(in.arena, mn->first, mn->second, in.dep.var())) {
        if (auto form = exact_form_of(in, *cleared)) return form;
        mn = cleared;
    }
    // y' = (q(x) - p(x)*f(y))/f'(y) with 1/f'(y) a factor of the slope:
    // divided by it, f'(y)*y' + p*f(y) - q takes a factor in x alone
    // (y' = (x^2 - exp(y))*exp(-y)/x: exp(y)*y' + exp(y)/x - x, factor x)
    AtomArena& arena = in.arena;
    const std::string_view x = in.dep.var(), y = in.dep.func().name().name();
    // the candidates: each factor in y alone of a term of M or N
    std::vector<Atom> in_y;
    for (Atom side : {mn->first, mn->second})
        for (Atom t : terms_of(side))
            for (Atom f : t.is_mul() ? t.children() : std::span<const Atom>(&t, 1))
                if (contains_x(f, y) && !contains_x(f, x) && !(f.is_var() || (f.is_pow() && f.base().is_var())) &&
                    std::none_of(in_y.begin(), in_y.end(), [&](Atom g) { return g.same(f); }))
                    in_y.push_back(f);
    // y^k needs no such step: x^a*y^b is among the special factors
    // 1/cos(u)^2 is sec(u)^2, the derivative of tan(u), where tan(u) is in
    // the equation (1/sin(u)^2 is csc(u)^2 beside cot(u)): the terms that
    // hold the factor lose it, the others take that form, so that the
    // partials match: y' = (x^2 - tan(y))*cos(y)^2/x is
    // x*sec(y)^2*y' + tan(y) - x^2
    auto reciprocal = [&](Atom f) {
        if (f.is_pow() && f.exp().is_num(2) && f.base().is_fun() && f.base().args().size() == 1) {
            const std::string_view name = f.base().name().name();
            const char* quotient = name == "cos" ? "tan" : name == "sin" ? "cot" : nullptr;
            if (quotient) {
                const Atom q = arena.fun(quotient, {f.base().args()[0]});
                const bool present = zelk_atom::traverse::any_node(
                    arena.add({mn->first, mn->second}), [&](Atom t) { return t.same(q); });
                if (present) return arena.pow(arena.fun(name == "cos" ? "sec" : "csc", {f.base().args()[0]}), arena.num(2));
            }
        }
        return recip(arena, f);
    };
    for (std::size_t k = 0; k < in_y.size() && k < 3; ++k) {
        const Atom f = in_y[k], by = reciprocal(f);
        auto divided = [&](Atom a) {
            std::vector<Atom> out;
            for (Atom t : terms_of(a)) {
                std::vector<Atom> rest;
                bool found = false;
                for (Atom g : t.is_mul() ? t.children() : std::span<const Atom>(&t, 1)) {
                    if (!found && g.same(f)) found = true;
                    else rest.push_back(g);
                }
                out.push_back(!found ? arena.mul({t, by})
                              : rest.empty() ? arena.num(1) : rest.size() == 1 ? rest[0] : arena.mul(rest));
            }
            const Atom sum = out.size() == 1 ? out[0] : arena.add(out);
            return util::trig_quotients_merged(arena, util::collect_bounded(arena, sum));
        };
        zelk_core::interrupt::poll_now();
        if (auto form = exact_form_of(in, {divided(mn->first), divided(mn->second)})) return form;
    }
    return std::nullopt;
}

std::optional<ODESolution> exact(const MethodInput& in) {
    auto form = exact_form(in);
    if (!form) return std::nullopt;
    AtomArena& arena = in.arena;
    const std::string_view x = in.dep.var(), y = in.dep.func().name().name();
    auto [m, n] = *form;
    Atom f = integrate(arena, m, x);
    // tidied: exp(2*y)*exp(-2*y) from the integrating factor cancels
    Atom g = zelk_calc::terms::tidy(arena, util::collect_terms(arena, arena.add({n, neg(arena, derivative(in, f, y))})));
    if (contains_x(g, x)) return std::nullopt;
    Atom gy = integrate(arena, g, y);
    return ODESolution::implicit_solution(classify::replace_atom(arena, arena.add({f, gy}), plain_y(in), in.dep.func()));
}

bool homogeneous_form(const MethodInput& in) {
    auto mn = plain_mn(in);
    if (!mn) return false;
    AtomArena& arena = in.arena;
    const std::string_view x = in.dep.var();
    const zelk_atom::Symbol y = in.dep.func().name();
    // M(t*x, t*y)*N(x, y) - M(x, y)*N(t*x, t*y) vanishes for every t.
    const Atom t = arena.var(zelk_atom::Symbol::intern("\x01" "scale"));
    auto scaled = [&](Atom a) {
        Atom b = zelk_calc::series::substitute(arena, a, x, arena.mul({t, arena.var(x)}));
        return zelk_calc::series::substitute(arena, b, y, arena.mul({t, arena.var(y)}));
    };
    Atom r = arena.add({arena.mul({scaled(mn->first), mn->second}),
                        arena.mul({arena.num(-1), mn->first, scaled(mn->second)})});
    return solution_check::vanishes_at_samples(r);
}

namespace {

// a with every integer power of `sign` reduced by sign^2 = 1.
Atom reduce_sign(AtomArena& arena, Atom a, Atom sign) {
    Atom c = util::collect_bounded(arena, a);
    auto reduced = [&](Atom t) {
        if (t.is_pow() && t.base() == sign && t.exp().is_num()) return t.exp().num() % 2 == 0 ? arena.num(1) : sign;
        return t;
    };
    Atom r = zelk_atom::traverse::fold<Atom>(c, [&](const zelk_atom::traverse::Node<Atom>& n) -> Atom {
        Atom t = zelk_atom::traverse::rebuild_if_changed(arena, n.atom, n.kids);
        if (t.is_pow() && t.exp().is_num() && t.base().is_mul()) {
            // (s*v)^2 is s^2*v^2 for an integer power
            std::vector<Atom> factors;
            for (Atom f : t.base().children()) factors.push_back(reduced(arena.pow(f, t.exp())));
            return arena.mul(factors);
        }
        return reduced(t);
    });
    return util::collect_bounded(arena, r);
}

// 1/(A + B*sqrt(c)) as (A - B*sqrt(c))/(A^2 - B^2*c), the denominator
// tidied by `tidy`: 1/(v - s*sqrt(1 + v^2)) with s^2 = 1 is
// -(v + s*sqrt(1 + v^2)), which the integrator takes and the quotient not.
template <class Tidy>
std::optional<Atom> conjugate_recip(AtomArena& arena, Atom a, Tidy&& tidy) {
    Atom q;
    traverse::any_node(a, [&](Atom t) {
        const bool half = (t.is_pow() && t.exp().is_pow() && t.exp().base().is_num(2) && t.exp().exp().is_num(-1)) ||
                          (t.is_fun() && t.name().name() == "sqrt" && t.args().size() == 1);
        if (half) q = t;
        return half;
    });
    if (q.is_null()) return std::nullopt;
    const zelk_atom::Symbol w = zelk_atom::Symbol::intern("\x01" "conj");
    Atom in_w = classify::replace_atom(arena, a, q, arena.var(w));
    Atom lo = util::collect_bounded(arena, zelk_calc::series::substitute(arena, in_w, w.name(), arena.num(0)));
    Atom hi = util::collect_bounded(
        arena, arena.add({zelk_calc::series::substitute(arena, in_w, w.name(), arena.num(1)), neg(arena, lo)}));
    // linear in sqrt(c) only, with no other copy of it left
    Atom back = util::collect_bounded(arena, arena.add({lo, arena.mul({hi, arena.var(w)}), neg(arena, in_w)}));
    if (!solution_check::vanishes_at_samples(back) || contains_x(lo, w.name()) || contains_x(hi, w.name()))
        return std::nullopt;
    Atom den = tidy(arena.add({arena.pow(lo, arena.num(2)), neg(arena, arena.mul({arena.pow(hi, arena.num(2)), q.is_pow() ? q.base() : q.args()[0]}))}));
    if (solution_check::vanishes_at_samples(den)) return std::nullopt;
    return tidy(arena.mul({arena.add({lo, neg(arena, arena.mul({hi, q}))}), recip(arena, den)}));
}

// The homogeneous method when M and N change sign differently under
// (x, y) -> (-x, -y): with x = s*|x| and s = x/sqrt(x^2), M(x, v*x)/N(x, v*x)
// is R(s, v) = M(s, s*v)/N(s, s*v), and log|x| + G(s, y/x) = C holds on
// both sides of 0 (sqrt(x^2 + y^2) is |x|*sqrt(1 + v^2), not x*sqrt(1 + v^2)).
std::optional<ODESolution> signed_homogeneous(const MethodInput& in, Atom m, Atom n) {
    AtomArena& arena = in.arena;
    const std::string_view x = in.dep.var();
    const zelk_atom::Symbol y = in.dep.func().name();
    const Atom v = arena.var("v"), xa = arena.var(x);
    const Atom sign = arena.var(zelk_atom::Symbol::intern("\x01" "sign"));
    auto at_sign = [&](Atom a) {
        Atom b = zelk_calc::series::substitute(arena, a, x, sign);
        return reduce_sign(arena, zelk_calc::series::substitute(arena, b, y, arena.mul({sign, v})), sign);
    };
    Atom r = reduce_sign(arena, arena.mul({at_sign(m), recip(arena, at_sign(n))}), sign);
    Atom s = reduce_sign(arena, arena.add({r, v}), sign);
    if (s.is_num(0)) return std::nullopt;
    Atom g = reduce_sign(arena, integrate(arena, recip(arena, s), "v"), sign);
    if (contains_fun_named(g, "Integral"))
        if (auto c = conjugate_recip(arena, s, [&](Atom a) { return reduce_sign(arena, a, sign); }))
            g = reduce_sign(arena, integrate(arena, *c, "v"), sign);
    const Atom x_sq = arena.pow(xa, arena.num(2));
    const Atom abs_x = arena.pow(x_sq, arena.pow(arena.num(2), arena.num(-1)));
    const Atom sign_x = arena.mul({xa, arena.pow(abs_x, arena.num(-1))});
    Atom ratio = arena.mul({plain_y(in), recip(arena, xa)});
    Atom in_x = zelk_calc::series::substitute(arena, zelk_calc::series::substitute(arena, g, "v", ratio), sign.name(), sign_x);
    return ODESolution::implicit_solution(arena.add({arena.fun("log", {abs_x}), in_x}));
}

}  // namespace

std::optional<ODESolution> homogeneous(const MethodInput& in) {
    auto mn = plain_mn(in);
    if (!mn) return std::nullopt;
    AtomArena& arena = in.arena;
    const std::string_view x = in.dep.var();
    const zelk_atom::Symbol y = in.dep.func().name();
    const Atom v = arena.var("v"), xa = arena.var(x);
    // R(v) = M(1, v)/N(1, v); x first, so a variable named v is not caught.
    auto at_one = [&](Atom a) {
        return zelk_calc::series::substitute(arena, zelk_calc::series::substitute(arena, a, x, arena.num(1)), y, v);
    };
    // M(x, v*x)/N(x, v*x) is M(1, v)/N(1, v) for x > 0 only, unless
    // M(-x, -y)*N(x, y) = M(x, y)*N(-x, -y): sqrt(x^2 + y^2)/x is
    // sqrt(1 + v^2) on one side and -sqrt(1 + v^2) on the other, and an
    // answer built on one side is wrong on the other.
    auto mirrored = [&](Atom a) {
        Atom b = zelk_calc::series::substitute(arena, a, x, arena.mul({arena.num(-1), xa}));
        return zelk_calc::series::substitute(arena, b, y, arena.mul({arena.num(-1), arena.var(y)}));
    };
    Atom odd = arena.add({arena.mul({mirrored(mn->first), mn->second}),
                          arena.mul({arena.num(-1), mn->first, mirrored(mn->second)})});
    if (!solution_check::vanishes_at_samples(odd)) return signed_homogeneous(in, mn->first, mn->second);
    Atom r = arena.mul({at_one(mn->first), recip(arena, at_one(mn->second))});
    // log(1) from log(x) at x = 1 folded before integrating, and
    // v*exp(v)*exp(-v) - v cancelled (y' = (x + y*exp(y/x))*exp(-y/x)/x)
    Atom s = util::collect_bounded(
        arena, zelk_rewrite::simplify::simplify(arena, arena.add({r, v}), in.calculus_rules, 20));
    if (contains_fun_named(s, "exp")) s = util::collect_bounded(arena, zelk_calc::terms::tidy(arena, s));
    Atom ratio = arena.mul({plain_y(in), recip(arena, xa)});
    // y = v*x, y' = v + x*v' turn the equation into x*v' = -(R(v) + v).
    if (s.is_num(0)) return ODESolution::implicit_solution(ratio);
    Atom g = integrate(arena, recip(arena, s), "v");
    return ODESolution::implicit_solution(
        arena.add({arena.fun("log", {xa}), zelk_calc::series::substitute(arena, g, "v", ratio)}));
}

}  // namespace zelk_calc::ode::first_order
