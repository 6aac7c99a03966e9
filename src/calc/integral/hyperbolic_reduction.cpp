/*
 * Integrates constant multiples of 1/(a + b*sinh(u)) and 1/(a + b*cosh(u)) with u linear in x in
 * closed form. integrate_hyperbolic_reduction gathers the hyperbolic call sites with
 * collect_sites_into, ranks their heads, and hands them one at a time to try_head. For each head,
 * all its calls must share u, the single x-dependent factor must be a reciprocal whose base
 * split_denom_base reads as a + b*head(u), and j_recur builds the logarithm. Each candidate must
 * pass verify, a numeric derivative check evaluated by eval_f64, and the even-power rewrite of
 * tanh and coth is the last fallback.
 */
#include "calc/integral/hyperbolic_reduction.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/integral/real_eval.hpp"
#include "calc/integral/symbolic_rational.hpp"
#include "domain/double_float.hpp"

namespace zelk_calc::integral::hyperbolic_reduction {

namespace {

namespace traverse = zelk_atom::traverse;
using zelk_atom::Kind;
using zelk_atom::normalize::normalize;

// from_name casts the index in this array to Hyper::Code, so its order must match the enum's.
constexpr std::array<std::string_view, 6> kHeads = {"sinh", "cosh", "tanh", "coth", "sech", "csch"};
constexpr std::uint64_t kMaxNodes = 220;
constexpr double kSamples[] = {0.3, 0.7, 1.1};
// verify needs at least two of the three points finite and allows a difference of 1e-6 times
// max(|f|, 1).
constexpr double kTolerance = 1e-6;
constexpr std::size_t kMinUsable = 2;

// Fixed values of the usual parameter names.
struct Fixed {
    const char* name;
    double value;
};
// Symbols of these names take these values in verify; other free symbols get
// kernel_subst::kParameterValues in name order.
constexpr Fixed kFixed[] = {{"a", 2.0}, {"b", 0.7}, {"c", 1.3}, {"d", 1.7}, {"e", 0.6}, {"f", 1.1},
                            {"m", 1.9}, {"n", 0.8}, {"A", 1.4}, {"B", 0.9}, {"p", 1.6}, {"q", 0.5}};

bool is_fixed(Symbol s) {
    return std::any_of(std::begin(kFixed), std::end(kFixed), [&](const Fixed& e) { return s.name() == e.name; });
}

Atom normal_sum(AtomArena& arena, std::span<const Atom> terms) {
    // An empty group sums to 0, which is how split_denom_base tells an absent head or companion.
    if (terms.empty()) return arena.num(0);
    return normalize(arena, terms.size() == 1 ? terms[0] : arena.add(terms));
}

void debug_reject(double at, double d, double v, Atom F) {
    if (std::getenv("ZELK_HYP_DEBUG") == nullptr) return;
    namespace df = zelk_domain::double_float;
    const std::string line = "[hyp] verify REJECT at x=" + df::shortest_text(at) + ": diff=" + df::shortest_text(d) +
                             " integrand=" + df::shortest_text(v) + " cand=" + F.to_string() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The candidate for one head, or nothing to try the next head.
std::optional<Atom> try_head(AtomArena& arena, Atom f, Symbol x, Symbol head) {
    std::vector<Site> sites;
    collect_sites_into(f, 1, sites);
    std::optional<Atom> u;
    // Every call of this head must have the same normalized argument, so 1/(1 + sinh(x))*sinh(2*x)
    // is declined.
    for (const Site& s : sites) {
        if (s.head != head) continue;
        if (!u) {
            u = s.arg;
        } else if (!(normalize(arena, s.arg) == normalize(arena, *u))) {
            return std::nullopt;
        }
    }
    if (!u) return std::nullopt;
    auto lf = linear_form(arena, *u, x);
    if (!lf) return std::nullopt;
    // k is the slope of u = k*x + d; j_recur divides by it.
    const Atom k = normalize(arena, lf->a);
    if (k.is_num(0)) return std::nullopt;
    if (!pick_subst_symbol(f, x)) return std::nullopt;
    const std::string_view name = head.name();
    // Sites of the other four heads get this far and are declined here.
    if (name != "sinh" && name != "cosh") return std::nullopt;
    const Symbol companion = Symbol::intern(name == "sinh" ? "cosh" : "sinh");

    std::vector<Atom> constants;
    std::optional<DenomSplit> split;
    std::int64_t denom_exp = 0;
    for (Atom factor : factors_of(f)) {
        if (is_constant(factor, x)) {
            constants.push_back(factor);
            continue;
        }
        // Every x-dependent factor must be a negative numeric power, and a second one is declined
        // because split is already set.
        if (!factor.is_pow() || !factor.exp().is_num() || factor.exp().num() >= 0 || split) return std::nullopt;
        split = split_denom_base(arena, factor.base(), x, *u, head, companion);
        if (!split) return std::nullopt;
        denom_exp = -factor.exp().num();
    }
    // Only exponent -1 without a companion term is handled: 2/(3 + sinh(x)) gives a = 3, b = 1, c
    // = 0 and the constant 2.
    if (!split || denom_exp != 1 || !split->c.is_num(0)) return std::nullopt;
    const Atom b2 = sq(arena, split->b);
    // D is a^2 + b^2 for sinh and a^2 - b^2 for cosh; 1/(1 + cosh(x)) gives D = 0 and is declined,
    // since j_recur divides by its root.
    const Atom D = normalize(arena, arena.add({sq(arena, split->a), name == "sinh" ? b2 : arena.mul({arena.num(-1), b2})}));
    if (D.is_num(0)) return std::nullopt;
    constants.push_back(j_recur(arena, head, split->a, split->b, k, *u, D));
    const Atom F = normalize(arena, product_of(arena, constants));
    if (!verify(arena, f, F, x)) return std::nullopt;
    return F;
}

}  // namespace

std::optional<Hyper> Hyper::from_name(std::string_view name) {
    for (std::size_t i = 0; i < kHeads.size(); ++i)
        if (kHeads[i] == name) return Hyper{static_cast<Code>(i)};
    return std::nullopt;
}

void collect_sites_into(Atom f, std::int64_t exponent, std::vector<Site>& out) {
    // The exponent a node inherits is kept beside it on a stack of the entered nodes.
    struct Walk {
        std::vector<Site>& out;
        std::int64_t pending;
        std::vector<std::int64_t> inherited;
        bool known(Atom a, traverse::Unit&) {
            // A matched call is recorded and reported as known, so its argument is not walked.
            if (!a.is_fun() || a.args().size() != 1 || !Hyper::from_name(a.name().name())) return false;
            out.push_back({a.name(), a.args()[0], pending});
            return true;
        }
        void enter(Atom, Atom) { inherited.push_back(pending); }
        // Before each child the pending exponent is reset from the parent's, and only a power's
        // base takes the power's numeric exponent: in cosh(x)^-1*sinh(x) the sites get -1 and 1,
        // and in (sinh(x)^2)^3 the inner 2 replaces the 3 rather than multiplying it.
        void between(Atom parent, std::size_t i) {
            pending = inherited.back();
            if (parent.is_pow() && i == 0 && parent.exp().is_num()) pending = parent.exp().num();
        }
        traverse::Unit leave(const traverse::Node<traverse::Unit>&) {
            inherited.pop_back();
            return {};
        }
    };
    traverse::post_order<traverse::Unit>(f, Walk{out, exponent, {}});
}

std::optional<DenomSplit> split_denom_base(AtomArena& arena, Atom base, Symbol x, Atom u, Symbol head,
                                           Symbol companion) {
    if (!base.is_add()) return std::nullopt;
    const Atom nu = normalize(arena, u);
    std::vector<Atom> rest, heads, companions;
    // Terms free of x go to a; each other term must be x-free factors times one unary call of head
    // or companion on u, and its coefficient joins b or c, so 2 + 3*sinh(x) + sinh(x) gives a = 2
    // and b the normalized sum of 3 and 1.
    for (Atom term : base.args()) {
        if (is_constant(term, x)) {
            rest.push_back(term);
            continue;
        }
        std::vector<Atom> coefficient;
        std::optional<Atom> call;
        for (Atom factor : factors_of(term)) {
            if (is_constant(factor, x)) {
                coefficient.push_back(factor);
            } else if (call) {
                // A second x-dependent factor, as in sinh(x)*cosh(x), declines the split.
                return std::nullopt;
            } else {
                call = factor;
            }
        }
        if (!call || !call->is_fun() || call->args().size() != 1) return std::nullopt;
        const Symbol name = call->name();
        if (name != head && name != companion) return std::nullopt;
        if (!(normalize(arena, call->args()[0]) == nu)) return std::nullopt;
        (name == head ? heads : companions).push_back(product_of(arena, coefficient));
    }
    DenomSplit s{normal_sum(arena, rest), normal_sum(arena, heads), normal_sum(arena, companions)};
    if (s.b.is_num(0) && s.c.is_num(0)) return std::nullopt;
    return s;
}

Atom root(AtomArena& arena, Atom X) {
    if (X.is_num() && X.num() >= 0) {
        const auto r = static_cast<std::int64_t>(std::llround(std::sqrt(static_cast<double>(X.num()))));
        // The rounded double root is squared back in 128-bit arithmetic, so 49 gives 7, while 50
        // and any non-number fall through to X^(1/2).
        if (static_cast<__int128>(r) * r == X.num()) return arena.num(r);
    }
    return arena.pow(X, rat_atom(arena, 1, 2));
}

Atom sq(AtomArena& arena, Atom X) { return arena.pow(X, arena.num(2)); }

Atom j_recur(AtomArena& arena, Symbol head, Atom a, Atom b, Atom k, Atom u, Atom D) {
    const Atom m1 = arena.num(-1);
    auto recip = [&](Atom e) { return arena.pow(e, m1); };
    const Atom sinh_u = arena.fun("sinh", {u});
    const Atom cosh_u = arena.fun("cosh", {u});
    // T is sinh(u)/(1 + cosh(u)), the tangent of u/2, kept in sinh and cosh of u.
    const Atom T = arena.mul({sinh_u, recip(arena.add({arena.num(1), cosh_u}))});
    const Atom r = root(arena, D);
    Atom W;
    if (head.name() == "sinh") {
        W = arena.mul({arena.add({arena.mul({a, T}), arena.mul({m1, b})}), recip(r)});
    } else {
        // q = r/(a - b), not sqrt((a + b)/(a - b)): the same square, and
        // the sign that makes (a - b)*q = r for every sign of a - b and a + b
        // (1/(1 + b*cosh(x)) at b = 7/3 differentiated back to minus itself)
        W = arena.mul({r, recip(arena.add({a, arena.mul({m1, b})})), recip(T)});
    }
    const Atom quotient = arena.mul({arena.add({W, arena.num(1)}), recip(arena.add({W, m1}))});
    // The result is log((W + 1)/(W - 1))/(k*r); the 1/k is the chain rule for u = k*x + d.
    return normalize(arena, arena.mul({recip(k), recip(r), arena.fun("log", {quotient})}));
}

std::optional<double> eval_f64(Atom a, const Env& env) {
    // A negative base with a fractional exponent makes std::pow return NaN, which verify skips as
    // not finite.
    auto power = [](double b, double e) -> std::optional<double> { return std::pow(b, e); };
    auto call = [](Atom at, std::span<const std::optional<double>> args) -> std::optional<double> {
        // Only the first argument counts.
        if (args.empty() || !args[0]) return std::nullopt;
        const double v = *args[0];
        const std::string_view f = at.name().name();
        if (f == "sech") return 1.0 / std::cosh(v);
        if (f == "csch") return 1.0 / std::sinh(v);
        if (f == "sqrt") return std::sqrt(v);  // NaN below 0
        // log1p(2v/(1 - v)) equals log((1 + v)/(1 - v)); acoth reads an argument with |v| < 1 as
        // 1/v before taking the log.
        if (f == "atanh") return 0.5 * std::log1p(2.0 * v / (1.0 - v));
        if (f == "acoth") {
            const double w = std::fabs(v) >= 1.0 ? v : 1.0 / v;
            return 0.5 * std::log(std::fabs((1.0 + w) / (w - 1.0)));
        }
        return common_call(f, v);
    };
    return eval_real_with(a, env, power, call, [](double v) -> std::optional<double> { return v; });
}

bool verify(AtomArena& arena, Atom f, Atom F, Symbol x) {
    if (contains_integral(F)) return false;
    const Atom d = derivative::diff(arena, F, x);
    // The variable first, so that it shadows a fixed name; every other name
    // without a fixed value gets one of the parameter values, in name order.
    Env env;
    env.emplace_back(x, 0.0);
    for (const Fixed& e : kFixed) env.emplace_back(Symbol::intern(e.name), e.value);
    std::vector<Symbol> names;
    // Names of f and of the derivative are pooled, fixed names dropped, then sorted and
    // deduplicated so each gets the value of its rank; more names than values decline.
    symbolic_rational::collect_symbols(f, x.name(), names);
    symbolic_rational::collect_symbols(d, x.name(), names);
    std::erase_if(names, is_fixed);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // The parameter values of the kernel-substitution check.
    using kernel_subst::kParameterValues;
    if (names.size() > std::size(kParameterValues)) return false;
    for (std::size_t i = 0; i < names.size(); ++i) env.emplace_back(names[i], kParameterValues[i]);

    std::size_t usable = 0;
    for (double at : kSamples) {
        env[0].second = at;
        const auto dv = eval_f64(d, env);
        const auto v = eval_f64(f, env);
        // A point where either side fails or is not finite is skipped rather than counted.
        if (!dv || !v || !std::isfinite(*dv) || !std::isfinite(*v)) continue;
        ++usable;
        // At f = 0.5 the bound is 1e-6 and at f = 100 it is 1e-4.
        if (std::fabs(*dv - *v) > kTolerance * std::max(std::fabs(*v), 1.0)) {
            debug_reject(at, *dv, *v, F);
            return false;
        }
    }
    return usable >= kMinUsable;
}

std::optional<Atom> integrate_hyperbolic_reduction(AtomArena& arena, Atom f, Symbol x) {
    if (is_constant(f, x) || node_count(f) > kMaxNodes) return std::nullopt;
    std::vector<Site> sites;
    collect_sites_into(f, 1, sites);
    if (sites.empty()) return std::nullopt;
    // Heads by their largest power, ties in order of first appearance.
    std::vector<std::pair<Symbol, std::int64_t>> heads;
    for (const Site& s : sites) {
        auto it = std::find_if(heads.begin(), heads.end(), [&](const auto& h) { return h.first == s.head; });
        // std::abs(INT64_MIN) would overflow, so that exponent ranks as INT64_MAX;
        // sinh(x)^2/cosh(x) tries sinh, key 2, before cosh, key 1.
        const std::int64_t e = s.exponent == INT64_MIN ? INT64_MAX : std::abs(s.exponent);
        if (it == heads.end()) {
            heads.emplace_back(s.head, e);
        } else {
            it->second = std::max(it->second, e);
        }
    }
    std::stable_sort(heads.begin(), heads.end(), [](const auto& p, const auto& q) { return p.second > q.second; });
    for (const auto& [head, key] : heads)
        if (auto F = try_head(arena, f, x, head)) return F;
    // No head gave a verified candidate, so the even power of tanh or coth is tried last.
    return integrate_times_even_power(arena, f, x);
}

}  // namespace zelk_calc::integral::hyperbolic_reduction
