#include "calc/integral/trig.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/base/expand.hpp"
#include "calc/integral/budgets.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/integral/risch.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rational.hpp"
#include "calc/tower/build.hpp"
#include "calc/tower/convert.hpp"

namespace zelk_calc::integral::trig {

namespace traverse = zelk_atom::traverse;
namespace convert = zelk_calc::tower::convert;
using zelk_atom::Kind;
using zelk_domain::rational::Rational;
using zelk_poly::sparse::ExponentVector;

namespace {

bool is_i(Atom a) { return a.is_var() && a.name().name() == "I"; }

bool is_call(Atom a, std::string_view head) { return a.is_fun() && a.args().size() == 1 && a.name().name() == head; }

using terms::flat_factors;

// 2*I*k*atan(q/p) (sign plus) or -2*I*k*atan(q/p), with every pair of
// factors I in the coefficient folded to -1.
Atom arctan_term(AtomArena& arena, Atom k, const ComplexLinear& form) {
    std::vector<Atom> rest;
    std::size_t units = 1;  // the new I
    if (!k.is_num(1)) {
        for (Atom f : flat_factors(k)) {
            if (is_i(f)) {
                ++units;
            } else {
                rest.push_back(f);
            }
        }
    }
    std::int64_t c = form.plus ? 2 : -2;
    if ((units / 2) % 2 == 1) c = -c;
    std::vector<Atom> product{arena.num(c)};
    if (units % 2 == 1) product.push_back(arena.var("I"));
    product.insert(product.end(), rest.begin(), rest.end());
    product.push_back(arena.fun("atan", {arena.mul({form.q, arena.pow(form.p, arena.num(-1))})}));
    return arena.mul(product);
}

// The first pair of conjugate logarithms merged; nothing when none pairs.
std::optional<Atom> merge_logs(AtomArena& arena, std::span<const Atom> terms) {
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const auto a = as_scaled_log(arena, terms[i]);
        if (!a) continue;
        const auto fa = as_complex_linear(a->v);
        if (!fa) continue;
        for (std::size_t j = i + 1; j < terms.size(); ++j) {
            const auto b = as_scaled_log(arena, terms[j]);
            if (!b) continue;
            const auto fb = as_complex_linear(b->v);
            if (!fb || !(fa->p == fb->p) || !(fa->q == fb->q) || fa->plus == fb->plus) continue;
            std::optional<Atom> merged;
            if (a->k == b->k) {
                const Atom sq = arena.add({arena.pow(fa->p, arena.num(2)), arena.pow(fa->q, arena.num(2))});
                const Atom lg = arena.fun("log", {sq});
                merged = a->k.is_num(1) ? lg : arena.mul({a->k, lg});
            } else if (b->k == arena.mul({arena.num(-1), a->k})) {
                merged = arctan_term(arena, a->k, *fa);
            }
            if (!merged) continue;
            std::vector<Atom> out;
            for (std::size_t m = 0; m < terms.size(); ++m) {
                if (m != i && m != j) out.push_back(terms[m]);
            }
            if (out.empty()) return *merged;
            out.push_back(*merged);
            return arena.add(out);
        }
    }
    return std::nullopt;
}

// The first two factors exp(w) with I in w made one; nothing when fewer.
std::optional<Atom> merge_exps(AtomArena& arena, std::span<const Atom> factors) {
    std::size_t found[2];
    std::size_t n = 0;
    for (std::size_t i = 0; i < factors.size() && n < 2; ++i) {
        if (is_call(factors[i], "exp") && contains_i(factors[i].args()[0])) found[n++] = i;
    }
    if (n < 2) return std::nullopt;
    std::vector<Atom> out;
    for (std::size_t i = 0; i < factors.size(); ++i) {
        if (i != found[0] && i != found[1]) out.push_back(factors[i]);
    }
    const Atom w = arena.add({factors[found[0]].args()[0], factors[found[1]].args()[0]});
    const Atom e = arena.fun("exp", {w});
    if (out.empty()) return e;
    out.push_back(e);
    return arena.mul(out);
}

}  // namespace

bool contains_i(Atom a) { return tower::build::contains_var(a); }

namespace {

// laurent_degree with each sine or cosine counting weight(call).
template <class Weight>
std::optional<std::uint64_t> weighted_degree(Atom f, Weight&& weight) {
    constexpr std::uint64_t kNone = UINT64_MAX;  // not a polynomial in sines and cosines
    struct Degree {
        Weight& weight;
        bool known(Atom a, std::uint64_t& out) {
            if (!a.is_fun() || a.args().size() != 1) return false;
            const std::string_view head = a.name().name();
            if (head == "sin" || head == "cos") {
                out = weight(a);
                return true;
            }
            if (head == "tan" || head == "cot" || head == "sec" || head == "csc") {
                out = kNone;
                return true;
            }
            return false;
        }
        std::uint64_t leave(const traverse::Node<std::uint64_t>& n) {
            const Atom a = n.atom;
            std::uint64_t out = 0;
            for (std::uint64_t k : n.kids) {
                if (k == kNone) return kNone;
            }
            if (a.is_mul()) {
                for (std::uint64_t k : n.kids) out = sat_add(out, k);
            } else if (a.is_pow()) {
                const std::uint64_t base = n.kids.empty() ? 0 : n.kids[0];
                if (base == 0) return 0;
                // A sine in a denominator or under a root leaves the Laurent levels.
                if (!a.exp().is_num() || a.exp().num() < 0) return kNone;
                out = sat_mul(base, static_cast<std::uint64_t>(a.exp().num()));
            } else if (a.is_fun()) {
                // exp(sin(x)), log(cos(x)): not a power of exp(I*u).
                for (std::uint64_t k : n.kids) {
                    if (k != 0) return kNone;
                }
            } else {
                for (std::uint64_t k : n.kids) out = std::max(out, k);
            }
            return out;
        }
        static std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
            std::uint64_t s = 0;
            return __builtin_add_overflow(a, b, &s) || s == kNone ? kNone - 1 : s;
        }
        static std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
            std::uint64_t s = 0;
            return __builtin_mul_overflow(a, b, &s) || s == kNone ? kNone - 1 : s;
        }
    };
    const std::uint64_t d = traverse::post_order<std::uint64_t>(f, Degree{weight});
    if (d == kNone) return std::nullopt;
    return d;
}

}  // namespace

std::optional<std::uint64_t> laurent_degree(Atom f) {
    return weighted_degree(f, [](Atom) { return std::uint64_t{1}; });
}

bool has_exp(Atom a) {
    return traverse::any_node(a, [](Atom t) { return is_call(t, "exp"); });
}

bool trig_args_numeric(AtomArena& arena, Atom f, Symbol x) {
    struct Gate {
        AtomArena& arena;
        Symbol x;
        // Calls of one argument are decided without walking the argument.
        bool known(Atom a, bool& out) {
            if (!a.is_fun() || a.args().size() != 1) return false;
            const std::string_view head = a.name().name();
            if (head == "sin" || head == "cos") {
                const auto lf = linear_form(arena, a.args()[0], x);
                // The slope as the normal form writes it: 2*x gives the raw 1*2.
                out = lf && tower::build::is_rational_constant(zelk_atom::normalize::normalize(arena, lf->a));
            } else {
                out = true;
            }
            return true;
        }
        bool leave(const traverse::Node<bool>& n) {
            for (bool k : n.kids) {
                if (!k) return false;
            }
            return true;
        }
    };
    return traverse::post_order<bool>(f, Gate{arena, x});
}

Atom rewrite(AtomArena& arena, Atom f, bool& changed) {
    traverse::Memo<Atom> memo;
    return traverse::fold<Atom>(
        f,
        [&](const traverse::Node<Atom>& n) -> Atom {
            const Atom a = n.atom;
            if (a.is_num() || a.is_var()) return a;
            const Atom b = traverse::rebuild(arena, a, n.kids);
            if (!b.is_fun() || b.args().size() != 1) return b;
            const std::string_view head = b.name().name();
            static constexpr std::array<std::string_view, 6> kHeads = {"sin", "cos", "tan", "cot", "sec", "csc"};
            bool known = false;
            for (std::string_view h : kHeads) known = known || h == head;
            if (!known) return b;
            changed = true;
            const Atom i = arena.var("I");
            const Atom e = arena.fun("exp", {arena.mul({i, b.args()[0]})});
            const Atom m1 = arena.num(-1);
            const Atom einv = arena.pow(e, m1);
            const Atom diff = arena.add({e, arena.mul({m1, einv})});
            const Atom sum = arena.add({e, einv});
            const Atom two_i = arena.mul({arena.num(2), i});
            if (head == "sin") return arena.mul({diff, arena.pow(two_i, m1)});
            if (head == "cos") return arena.mul({sum, arena.pow(arena.num(2), m1)});
            if (head == "tan") return arena.mul({diff, arena.pow(arena.mul({i, sum}), m1)});
            if (head == "cot") return arena.mul({arena.mul({i, sum}), arena.pow(diff, m1)});
            if (head == "sec") return arena.mul({arena.num(2), arena.pow(sum, m1)});
            return arena.mul({two_i, arena.pow(diff, m1)});  // csc
        },
        &memo);
}

std::optional<ScaledLog> as_scaled_log(AtomArena& arena, Atom t) {
    if (is_call(t, "log")) return ScaledLog{arena.num(1), t.args()[0]};
    if (t.is_mul() && t.args().size() == 2 && is_call(t.args()[1], "log")) {
        return ScaledLog{t.args()[0], t.args()[1].args()[0]};
    }
    return std::nullopt;
}

std::optional<ComplexLinear> as_complex_linear(Atom v) {
    if (!v.is_add() || v.args().size() != 2) return std::nullopt;
    for (std::size_t at = 0; at < 2; ++at) {
        const Atom term = v.args()[at];
        const Atom other = v.args()[1 - at];
        if (!term.is_mul()) continue;
        std::vector<Atom> rest;
        bool has_i = false;
        for (Atom f : term.args()) {
            if (is_i(f)) {
                has_i = true;
            } else {
                rest.push_back(f);
            }
        }
        if (!has_i) continue;
        if (rest.size() == 1) return ComplexLinear{other, rest[0], true};
        if (rest.size() == 2 && rest[0].is_num(-1)) return ComplexLinear{other, rest[1], false};
    }
    return std::nullopt;
}

Atom realify(AtomArena& arena, Atom r) {
    traverse::Memo<Atom> memo;
    return traverse::fold<Atom>(
        r,
        [&](const traverse::Node<Atom>& n) -> Atom {
            const Atom a = n.atom;
            if (a.is_num() || a.is_var()) return a;
            if (a.is_add()) {
                if (auto m = merge_logs(arena, n.kids)) return *m;
            } else if (a.is_mul()) {
                if (auto m = merge_exps(arena, n.kids)) return *m;
            }
            return traverse::rebuild(arena, a, n.kids);
        },
        &memo);
}

std::optional<Atom> rewrite_for_stage(AtomArena& arena, Atom f, Symbol x) {
    if (contains_i(f)) return std::nullopt;
    if (!trig_args_numeric(arena, f, x)) return std::nullopt;
    bool changed = false;
    const Atom g = rewrite(arena, f, changed);
    if (!changed) return std::nullopt;
    return g;
}

namespace {

constexpr double kCheckPoints[] = {-1.7, -0.9, -0.37, 0.31, 0.77, 1.23, 1.91, 2.53};

// exp(w) with w = a + I*b (each term of w holding I once, as a factor):
// exp(a)*(cos(b) + I*sin(b)); nothing for another place of I.
std::optional<Atom> euler(AtomArena& arena, Atom w) {
    std::vector<Atom> re, im;
    for (Atom t : w.is_add() ? w.args() : std::span<const Atom>(&w, 1)) {
        if (!contains_i(t)) {
            re.push_back(t);
            continue;
        }
        if (is_i(t)) {
            im.push_back(arena.num(1));
            continue;
        }
        if (!t.is_mul()) return std::nullopt;
        std::vector<Atom> rest;
        int found = 0;
        for (Atom f : t.args()) {
            if (is_i(f)) {
                ++found;
            } else if (contains_i(f)) {
                return std::nullopt;
            } else {
                rest.push_back(f);
            }
        }
        if (found != 1) return std::nullopt;
        im.push_back(rest.empty() ? arena.num(1) : rest.size() == 1 ? rest[0] : arena.mul(rest));
    }
    using zelk_atom::normalize::normalize;
    Atom b = terms::collect_terms(arena, normalize(arena, im.size() == 1 ? im[0] : arena.add(im)));
    // cos(-u) = cos(u), sin(-u) = -sin(u): a leading negative number moves out.
    // A sum goes by its first term, so u and -u (1 + 3*x, -1 - 3*x) meet.
    auto negative_term = [](Atom t) {
        return (t.is_num() && t.num() < 0) ||
               (t.is_mul() && !t.args().empty() && t.args()[0].is_num() && t.args()[0].num() < 0);
    };
    const bool negative = negative_term(b.is_add() && !b.args().empty() ? b.args()[0] : b);
    if (negative) b = terms::collect_terms(arena, normalize(arena, arena.mul({arena.num(-1), b})));
    const Atom sin_part = arena.mul({arena.num(negative ? -1 : 1), arena.var("I"), arena.fun("sin", {b})});
    const Atom rot = arena.add({arena.fun("cos", {b}), sin_part});
    if (re.empty()) return rot;
    return arena.mul({arena.fun("exp", {re.size() == 1 ? re[0] : arena.add(re)}), rot});
}

// In each term of the expanded r, every factor exp(w)^k with I in w made
// one exp(sum of k*w), like terms collected: exp(2*I*x)*exp(I*x)^-3 must
// become exp(-I*x) before Euler's formula, or the imaginary parts of the
// two rotations would not cancel term by term.
Atom merge_unit_exps(AtomArena& arena, Atom r) {
    using zelk_atom::normalize::normalize;
    const std::optional<Atom> ex = expand::expand_bounded(arena, r);
    const Atom all = normalize(arena, ex ? *ex : r);
    std::vector<Atom> terms;
    for (Atom t : all.is_add() ? all.args() : std::span<const Atom>(&all, 1)) {
        std::vector<Atom> rest, args;
        // (factor, exponent) pairs; powers of products are opened.
        std::vector<std::pair<Atom, Atom>> stack;
        for (Atom f : flat_factors(t)) stack.emplace_back(f, arena.num(1));
        while (!stack.empty()) {
            auto [f, k] = stack.back();
            stack.pop_back();
            if (f.is_pow() && f.exp().is_num() && (f.base().is_mul() || is_call(f.base(), "exp"))) {
                const Atom kk = normalize(arena, arena.mul({k, f.exp()}));
                for (Atom b : flat_factors(f.base())) stack.emplace_back(b, kk);
            } else if (is_call(f, "exp") && contains_i(f.args()[0])) {
                args.push_back(k.is_num(1) ? f.args()[0] : arena.mul({k, f.args()[0]}));
            } else {
                rest.push_back(k.is_num(1) ? f : arena.pow(f, k));
            }
        }
        if (!args.empty()) {
            const Atom w = terms::collect_terms(arena, normalize(arena, arena.add(args)));
            if (!w.is_num(0)) rest.push_back(arena.fun("exp", {w}));
            t = rest.empty() ? arena.num(1) : rest.size() == 1 ? rest[0] : arena.mul(rest);
        }
        terms.push_back(t);
    }
    return normalize(arena, terms.size() == 1 ? terms[0] : arena.add(terms));
}

}  // namespace

std::optional<Atom> real_form(AtomArena& arena, Atom r) {
    using zelk_atom::normalize::normalize;
    bool failed = false;
    // exp(w)^n -> exp(n*w), then Euler's formula.
    traverse::Memo<Atom> memo;
    const Atom rotated = traverse::fold<Atom>(
        merge_unit_exps(arena, normalize(arena, r)),
        [&](const traverse::Node<Atom>& n) -> Atom {
            const Atom a = n.atom;
            if (a.is_num() || a.is_var()) return a;
            // Read on the original node: its base is rotated already.
            Atom b = traverse::rebuild(arena, a, n.kids);
            if (a.is_pow() && a.exp().is_num() && is_call(a.base(), "exp") && contains_i(a.base().args()[0]))
                b = arena.fun("exp", {normalize(arena, arena.mul({a.exp(), a.base().args()[0]}))});
            if (!is_call(b, "exp") || !contains_i(b.args()[0])) return b;
            const std::optional<Atom> e = euler(arena, normalize(arena, b.args()[0]));
            if (!e) {
                failed = true;
                return b;
            }
            return *e;
        },
        &memo);
    if (failed) return std::nullopt;
    const Atom flat = normalize(arena, rotated);
    const std::optional<Atom> ex = expand::expand_bounded(arena, flat);
    const Atom all = terms::collect_terms(arena, ex ? *ex : flat);
    std::vector<Atom> re, im;
    for (Atom t : all.is_add() ? all.args() : std::span<const Atom>(&all, 1)) {
        std::int64_t k = 0;
        std::vector<Atom> rest;
        for (Atom f : t.is_mul() ? t.args() : std::span<const Atom>(&t, 1)) {
            if (is_i(f)) {
                ++k;
            } else if (f.is_pow() && is_i(f.base()) && f.exp().is_num()) {
                k += f.exp().num();
            } else if (contains_i(f)) {
                return std::nullopt;
            } else {
                rest.push_back(f);
            }
        }
        const std::int64_t q = ((k % 4) + 4) % 4;
        Atom term = rest.empty() ? arena.num(1) : rest.size() == 1 ? rest[0] : arena.mul(rest);
        if (q >= 2) term = arena.mul({arena.num(-1), term});
        (q % 2 == 0 ? re : im).push_back(term);
    }
    if (!im.empty()) {
        const Atom imag = normalize(arena, terms::collect_terms(arena, normalize(arena, arena.add(im))));
        if (!imag.is_num(0)) return std::nullopt;
    }
    if (re.empty()) return arena.num(0);
    return normalize(arena, terms::collect_terms(arena, normalize(arena, arena.add(re))));
}

namespace {

// Every sine and cosine argument of f as an integer multiple n*u of one
// argument u (sin(2*x + 2), cos(x + 1): u = x + 1; the slopes' rational
// gcd): then one Laurent level holds them all, where one level per
// frequency would make Laurent polynomials over each other, whose
// coefficients swell.
struct CommonArgument {
    Atom u;
    std::vector<std::pair<Atom, std::int64_t>> multiples;  // argument, n

    std::int64_t of(Atom arg) const {
        for (const auto& [a, n] : multiples) {
            if (a == arg) return n;
        }
        return 0;
    }
};

std::optional<CommonArgument> common_argument(AtomArena& arena, Atom f, Symbol x) {
    using zelk_atom::normalize::normalize;
    std::vector<Atom> args;
    traverse::any_node(f, [&](Atom t) {
        if ((is_call(t, "sin") || is_call(t, "cos")) && std::find(args.begin(), args.end(), t.args()[0]) == args.end())
            args.push_back(t.args()[0]);
        return false;
    });
    if (args.size() < 2) return std::nullopt;
    std::vector<Rational> slopes;
    std::vector<Atom> phases;
    for (Atom a : args) {
        const std::optional<LinearForm> lf = linear_form(arena, a, x);
        if (!lf) return std::nullopt;
        const auto s = terms::exponent_rat(normalize(arena, lf->a));
        if (!s || s->is_zero()) return std::nullopt;
        slopes.push_back(terms::to_rational(*s));
        phases.push_back(normalize(arena, lf->c));
    }
    Rational g = slopes[0].abs();
    for (const Rational& s : slopes) {
        const Rational r = s / g;
        if (!r.is_integer()) g = g / Rational(r.denom());
    }
    CommonArgument out{arena.var(x), {}};
    Atom c0 = arena.num(0);
    for (std::size_t k = 0; k < args.size(); ++k) {
        const Rational n = slopes[k] / g;
        if (n.abs() > Rational(static_cast<std::int64_t>(risch::kMaxLaurentTerms))) return std::nullopt;
        const std::int64_t nk = std::stoll(n.to_string());
        if (k == 0) c0 = normalize(arena, arena.mul({phases[0], rat_atom(arena, 1, nk)}));
        const Atom rest = normalize(arena, arena.add({phases[k], arena.mul({arena.num(-nk), c0})}));
        if (!terms::collect_terms(arena, rest).is_num(0)) return std::nullopt;
        out.multiples.emplace_back(args[k], nk);
    }
    const std::optional<Atom> ga = convert::term_to_atom(arena, ExponentVector{}, g, {});
    if (!ga) return std::nullopt;
    out.u = normalize(arena, arena.add({arena.mul({*ga, arena.var(x)}), c0}));
    return out;
}

// f with sin(n*u) = (T^n - T^-n)/(2*I) and cos(n*u) = (T^n + T^-n)/2 for
// T = exp(I*u).
Atom rewrite_multiples(AtomArena& arena, Atom f, const CommonArgument& c) {
    const Atom i = arena.var("I");
    const Atom t = arena.fun("exp", {arena.mul({i, c.u})});
    traverse::Memo<Atom> memo;
    return traverse::fold<Atom>(
        f,
        [&](const traverse::Node<Atom>& n) -> Atom {
            const Atom a = n.atom;
            if (a.is_num() || a.is_var()) return a;
            const bool sine = is_call(a, "sin");
            if (!sine && !is_call(a, "cos")) return traverse::rebuild(arena, a, n.kids);
            const std::int64_t k = c.of(a.args()[0]);
            const Atom up = arena.pow(t, arena.num(k)), down = arena.pow(t, arena.num(-k));
            if (sine) return arena.mul({arena.add({up, arena.mul({arena.num(-1), down})}),
                                        arena.pow(arena.mul({arena.num(2), i}), arena.num(-1))});
            return arena.mul({arena.add({up, down}), arena.pow(arena.num(2), arena.num(-1))});
        },
        &memo);
}

}  // namespace

std::optional<Atom> integrate_rewritten(AtomArena& arena, Atom g, Symbol x, std::optional<Atom> f) {
    const Atom gn = zelk_atom::normalize::normalize(arena, g);
    const std::optional<Atom> r = risch::risch_integrate(arena, gn, x.name());
    if (r) {
        const Atom out = zelk_atom::normalize::normalize(arena, realify(arena, *r));
        if (!contains_i(out)) return out;
    }
    if (!f) return std::nullopt;
    return integrate_unit(arena, gn, x, *f);
}

std::optional<Atom> integrate_unit(AtomArena& arena, Atom g, Symbol x, Atom f) {
    // Only Laurent levels: a sine in a denominator would take Hermite
    // reduction over Q(I), whose unreduced coefficients swell. And
    // sin(x)^1000 would be expanded into the tower before its level could
    // refuse the 2001 powers.
    const std::optional<CommonArgument> common = common_argument(arena, f, x);
    const std::optional<std::uint64_t> degree =
        common ? weighted_degree(f,
                                 [&](Atom call) {
                                     const std::int64_t n = common->of(call.args()[0]);
                                     return static_cast<std::uint64_t>(n < 0 ? -n : n);
                                 })
               : laurent_degree(f);
    if (!degree || *degree > (risch::kMaxLaurentTerms - 1) / 2) return std::nullopt;
    // Paid before the integrand enters the tower, from the budget of the
    // whole top-level call: a chain of reductions (sin(x)^300, sin(x)^298,
    // ...) stops converting one large power after another once it is spent.
    const std::uint64_t n = 2 * *degree + 1;
    if (LAURENT_WORK > kLaurentBudget || n * (n + 1) > kLaurentBudget - LAURENT_WORK) {
        if (n * (n + 1) <= kLaurentBudget) ++BUDGET_REFUSALS;
        return std::nullopt;
    }
    LAURENT_WORK += n * (n + 1);
    const Atom gn = zelk_atom::normalize::normalize(arena, common ? rewrite_multiples(arena, f, *common) : g);
    risch::UNIT_CONSTANT_NEXT = true;
    const std::optional<Atom> u = risch::risch_integrate(arena, gn, x.name());
    risch::UNIT_CONSTANT_NEXT = false;
    if (!u) return std::nullopt;
    const Atom out = zelk_atom::normalize::normalize(arena, realify(arena, *u));
    const std::optional<Atom> real = contains_i(out) ? real_form(arena, out) : out;
    if (!real || contains_i(*real) || contains_integral(*real)) return std::nullopt;
    if (!kernel_subst::verify_derivative(f, *real, x.name(), kCheckPoints)) return std::nullopt;
    return real;
}

}  // namespace zelk_calc::integral::trig
