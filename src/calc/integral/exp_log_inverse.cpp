// Exponentials of inverse functions, and the numeric check of their
// antiderivatives.
#include <algorithm>
#include <cmath>
#include <complex>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/base/complex_eval.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/integral/exp_log.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/real_eval.hpp"
#include "calc/integral/rules.hpp"

namespace zelk_calc::integral::exp_log {

namespace {

namespace traverse = zelk_atom::traverse;
namespace ce = zelk_calc::complex_eval;
using zelk_atom::Kind;
using zelk_atom::normalize::normalize;

// Cap on exp rewrites per call of rewrite_inverse_exps; once the shared counter passes it, the
// whole rewrite yields nothing.
constexpr std::uint32_t kMaxRewrites = 16;
// Four sample points for the derivative check, two of them negative; with positive_x their
// absolute values 1.7, 0.37, 0.83 and 2.41 are used instead.
constexpr double kSamples[] = {-1.7, -0.37, 0.83, 2.41};
// Values given to the free symbols in sorted order, one each, so at most six distinct symbols can
// be checked.
constexpr double kValues[] = {0.7, 1.5, 0.5, 1.3, 2.0, 1.1};
// The allowed gap is relative to max(|g|, 1): for |g| = 50 it is 5e-5, for |g| = 0.2 it stays
// 1e-6.
constexpr double kTolerance = 1e-6;
// At least two of the four points must evaluate; a check with fewer usable points fails.
constexpr std::size_t kMinUsable = 2;

// Interned once on first use and then shared by every caller.
const Symbol& imaginary() {
    static const Symbol i = Symbol::intern("i");
    return i;
}

bool is_inverse(std::string_view name) {
    return name == "atan" || name == "atanh" || name == "acoth" || name == "asinh" || name == "acosh";
}

// A rational number n/d (rat_of) with |n| <= max_n and 1 <= d <= max_d, n != 0.
std::optional<rules::RatPair> small_rational(Atom c, std::int64_t max_n, std::int64_t max_d) {
    // INT64_MIN is rejected before std::abs, whose result for it would overflow.
    auto q = rules::rat_of(c);
    if (!q || q->first == 0 || q->first == INT64_MIN || std::abs(q->first) > max_n || q->second < 1 ||
        q->second > max_d)
        return std::nullopt;
    return q;
}

// c/2 for the hyperbolic rewrites; nothing for a rational c out of range.
std::optional<Atom> half_of(AtomArena& arena, Atom c) {
    // A rational n/d becomes n/(2d): c = 3/4 gives 3/8. A non-rational c is multiplied by 1/2 and
    // normalized.
    if (auto q = rules::rat_of(c)) {
        if (q->first == INT64_MIN || std::abs(q->first) > 16 || q->second < 1 || q->second > 8) return std::nullopt;
        return rat_atom(arena, q->first, 2 * q->second);
    }
    return normalize(arena, arena.mul({c, rat_atom(arena, 1, 2)}));
}

// exp(A) written algebraically, or nothing when A is not c*F(u).
std::optional<Atom> rewrite_one(AtomArena& arena, Atom A, Symbol x) {
    // A must be a product of exactly one inverse call whose argument depends on x and factors that
    // are all constant in x, for example 2*i*atan(3*x + 1). A second such call, or any other
    // factor depending on x, refuses.
    std::optional<Atom> call;
    std::vector<Atom> constants;
    for (Atom factor : factors_of(A)) {
        if (factor.is_fun() && factor.args().size() == 1 && is_inverse(factor.name().name()) &&
            !is_constant(factor.args()[0], x)) {
            if (call) return std::nullopt;
            call = factor;
        } else if (is_constant(factor, x)) {
            constants.push_back(factor);
        } else {
            return std::nullopt;
        }
    }
    if (!call) return std::nullopt;
    const Atom u = call->args()[0];
    // The argument must be linear in x with a nonzero slope.
    auto lf = linear_form(arena, u, x);
    if (!lf) return std::nullopt;
    const Atom k = normalize(arena, lf->a);
    if (k.is_num(0)) return std::nullopt;
    // c is the product of the constant factors, or 1 when there are none.
    const Atom c = constants.empty() ? arena.num(1)
                                     : normalize(arena, constants.size() == 1 ? constants[0] : arena.mul(constants));
    const Atom one = arena.num(1), m1 = arena.num(-1);
    const std::string_view F = call->name().name();
    if (F == "atan") {
        // exp(i*q*atan(u)) = ((1 + i*u)/(1 - i*u))^(q/2)
        std::vector<Atom> rest;
        int units = 0;
        // The atan form needs exactly one factor i in c. The remaining q must be n/d with |n| <= 8
        // and d <= 4.
        for (Atom factor : factors_of(c)) {
            if (factor.is_var() && factor.name() == imaginary()) {
                ++units;
            } else {
                rest.push_back(factor);
            }
        }
        if (units != 1) return std::nullopt;
        const Atom q = rest.empty() ? one : normalize(arena, rest.size() == 1 ? rest[0] : arena.mul(rest));
        auto dn = small_rational(q, 8, 4);
        if (!dn) return std::nullopt;
        const Atom iu = normalize(arena, arena.mul({arena.var(imaginary()), u}));
        const Atom plus = normalize(arena, arena.add({one, iu}));
        const Atom minus = normalize(arena, arena.add({one, arena.mul({m1, iu})}));
        // Exponents n/(2d) and -n/(2d). With c = i (q = 1) this is (1 + i*u)^(1/2) * (1 -
        // i*u)^(-1/2).
        return arena.mul({arena.pow(plus, rat_atom(arena, dn->first, 2 * dn->second)),
                          arena.pow(minus, rat_atom(arena, -dn->first, 2 * dn->second))});
    }
    if (F == "atanh" || F == "acoth") {
        // exp(c*atanh(u)) = (1 + u)^(c/2) (1 - u)^(-c/2); acoth: (u - 1) for (1 - u)
        if (mentions_imaginary(c)) return std::nullopt;
        auto h = half_of(arena, c);
        if (!h) return std::nullopt;
        const Atom plus = normalize(arena, arena.add({one, u}));
        const Atom second = normalize(arena, F == "atanh" ? arena.add({one, arena.mul({m1, u})}) : arena.add({u, m1}));
        // The second factor's exponent is -c/2, normalized.
        return arena.mul({arena.pow(plus, *h), arena.pow(second, normalize(arena, arena.mul({m1, *h})))});
    }
    // Only asinh and acosh reach this point. Here c must be n/d with |n| <= 8 and d <= 4, and w is
    // 1 for asinh and -1 for acosh.
    if (!small_rational(c, 8, 4)) return std::nullopt;
    return root_algebraic(arena, u, k, normalize(arena, lf->c), x, c, F == "asinh" ? 1 : -1);
}

// Passed to eval_real_with so that an infinite or NaN value counts as no value.
std::optional<double> finite(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// The complex counterparts of the real table: principal branches throughout.
ce::FunctionTable complex_table() {
    // Built once: the principal-branch entries whose names appear in kNames, kept in the order
    // principal_functions gives them.
    static const std::vector<ce::FunctionEntry> table = [] {
        static constexpr std::string_view kNames[] = {"sin",  "cos",   "tan",  "exp",  "atan",  "sinh",  "cosh",
                                                      "tanh", "asinh", "cot",  "sec",  "csc",   "coth",  "log",
                                                      "sqrt", "asin",  "acos", "acosh", "atanh", "acoth"};
        std::vector<ce::FunctionEntry> t;
        for (const ce::FunctionEntry& e : ce::principal_functions())
            if (std::find(std::begin(kNames), std::end(kNames), e.name) != std::end(kNames)) t.push_back(e);
        return t;
    }();
    return table;
}

}  // namespace

// Rewrites bottom-up. known replaces each exp(A) that rewrite_one accepts, and the shared count
// grows by one per rewrite. Past kMaxRewrites the rewrite is a null atom; leave passes it up to
// the root, so the result is nothing.
std::optional<Atom> rewrite_inverse_exps(AtomArena& arena, Atom a, Symbol x, std::uint32_t& count) {
    struct Walk {
        AtomArena& arena;
        Symbol x;
        std::uint32_t& count;
        bool known(Atom e, Atom& out) {
            if (!e.is_fun() || e.args().size() != 1 || e.name().name() != "exp") return false;
            auto r = rewrite_one(arena, e.args()[0], x);
            if (!r) return false;
            // The increment happens before the comparison, so the 17th rewrite is the first that
            // yields null.
            out = ++count > kMaxRewrites ? Atom() : normalize(arena, *r);
            return true;
        }
        // A node is rebuilt from its possibly rewritten children. Any null child makes the node
        // null too.
        Atom leave(const traverse::Node<Atom>& n) {
            for (Atom k : n.kids)
                if (k.is_null()) return Atom();
            if (n.atom.is_num() || n.atom.is_var()) return n.atom;
            return traverse::rebuild(arena, n.atom, n.kids);
        }
    };
    const Atom r = traverse::post_order<Atom>(a, Walk{arena, x, count});
    if (r.is_null()) return std::nullopt;
    return r;
}

std::optional<Atom> root_algebraic(AtomArena& arena, Atom u, Atom k, Atom b, Symbol x, Atom c, int w) {
    auto pn = small_rational(c, 8, 4);
    if (!pn) return std::nullopt;
    const Atom xv = arena.var(x), two = arena.num(2);
    // The radicand is u^2 + w expanded from k and b: w + k^2 x^2 + 2 k b x + b^2. For u = 2x + 1
    // and w = -1 it is -1 + 4x^2 + 4x + 1. The b terms are left out when b normalizes to 0.
    std::vector<Atom> radicand = {arena.num(w), arena.mul({arena.pow(k, two), arena.pow(xv, two)})};
    if (!normalize(arena, b).is_num(0)) {
        radicand.push_back(arena.mul({two, k, b, xv}));
        radicand.push_back(arena.pow(b, two));
    }
    const Atom root = arena.fun("sqrt", {arena.add(radicand)});
    // The power is left unnormalized, with exponent n/d taken from c.
    return arena.pow(arena.add({u, root}), rat_atom(arena, pn->first, pn->second));
}

bool mentions_imaginary(Atom a) { return contains_symbol(a, imaginary()); }

// Every node is visited, so a repeated variable is appended each time; numerically_verified
// removes the duplicates afterwards.
void collect_free_symbols(Atom a, Symbol x, std::vector<Symbol>& out) {
    traverse::fold<traverse::Unit>(a, [&](const traverse::Node<traverse::Unit>& n) {
        if (n.atom.is_var() && n.atom.name() != x && n.atom.name() != imaginary()) out.push_back(n.atom.name());
        return traverse::Unit{};
    });
}

std::optional<double> eval_real(Atom a, const Env& env) {
    // A negative base with a non-integer exponent has no real value, for example (-2)^(1/2).
    auto power = [](double b, double e) -> std::optional<double> {
        if (b < 0.0 && e != std::trunc(e)) return std::nullopt;
        return std::pow(b, e);
    };
    // Only the first argument is used; a call with none, or with an unevaluable first argument,
    // has no value.
    auto call = [](Atom at, std::span<const std::optional<double>> args) -> std::optional<double> {
        if (args.empty() || !args[0]) return std::nullopt;
        const double v = *args[0];
        const std::string_view f = at.name().name();
        if (f == "asinh") return std::asinh(v);
        if (f == "cot") return 1.0 / std::tan(v);
        if (f == "sec") return 1.0 / std::cos(v);
        if (f == "csc") return 1.0 / std::sin(v);
        if (f == "sqrt" && v >= 0.0) return std::sqrt(v);
        if (f == "asin" && std::fabs(v) <= 1.0) return std::asin(v);
        if (f == "acos" && std::fabs(v) <= 1.0) return std::acos(v);
        if (f == "acosh" && v >= 1.0) return std::acosh(v);
        // 0.5*log1p(2v/(1 - v)) equals 0.5*log((1 + v)/(1 - v)). For v = 0.5 this is 0.5*log1p(2)
        // = 0.5*log 3.
        if (f == "atanh" && std::fabs(v) < 1.0) return 0.5 * std::log1p(2.0 * v / (1.0 - v));
        if (f == "acoth" && std::fabs(v) > 1.0) return 0.5 * std::log(std::fabs((1.0 + v) / (v - 1.0)));
        // A domain-limited name outside its domain gets nothing here and never reaches
        // common_call.
        if (f == "sqrt" || f == "asin" || f == "acos" || f == "acosh" || f == "atanh" || f == "acoth") return std::nullopt;
        return common_call(f, v);
    };
    return eval_real_with(a, env, power, call, finite);
}

bool numerically_verified(AtomArena& arena, Atom g, Atom R, Symbol x, bool positive_x) {
    // R is checked by comparing its derivative D against g. The free symbols come from g and D,
    // then are sorted and deduplicated.
    const Atom D = derivative::diff(arena, R, x);
    std::vector<Symbol> names;
    collect_free_symbols(g, x, names);
    collect_free_symbols(D, x, names);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (names.size() > std::size(kValues)) return false;

    // In complex doubles when i occurs: its real evaluation never has a value.
    const bool complex = mentions_imaginary(g) || mentions_imaginary(R);
    // Both environments get the same values. x is appended last so that back() is x, and its 0.0
    // is overwritten at each sample.
    Env env;
    ce::Env cenv;
    for (std::size_t j = 0; j < names.size(); ++j) {
        env.emplace_back(names[j], kValues[j]);
        cenv.push_back({names[j], kValues[j]});
    }
    env.emplace_back(x, 0.0);
    cenv.push_back({x, 0.0});

    std::size_t usable = 0;
    for (double sample : kSamples) {
        // With positive_x, the sample -1.7 becomes 1.7.
        const double at = positive_x ? std::fabs(sample) : sample;
        double gap, scale;
        if (complex) {
            cenv.back().value = at;
            const auto gv = ce::evaluate(g, cenv, complex_table());
            const auto dv = ce::evaluate(D, cenv, complex_table());
            // Points where either side fails or is not finite are skipped and not counted.
            if (!gv || !dv || !std::isfinite(std::abs(*gv)) || !std::isfinite(std::abs(*dv))) continue;
            gap = std::abs(*dv - *gv);
            scale = std::abs(*gv);
        } else {
            env.back().second = at;
            const auto gv = eval_real(g, env);
            const auto dv = eval_real(D, env);
            if (!gv || !dv) continue;
            gap = std::fabs(*dv - *gv);
            scale = std::fabs(*gv);
        }
        ++usable;
        // A single point beyond tolerance fails the check at once.
        if (gap > std::max(scale, 1.0) * kTolerance) return false;
    }
    return usable >= kMinUsable;
}

}  // namespace zelk_calc::integral::exp_log
