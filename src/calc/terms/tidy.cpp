#include "calc/terms/tidy.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "calc/base/expand.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rational.hpp"

namespace zelk_calc::terms {

using zelk_atom::Atom;
using zelk_atom::AtomArena;

namespace {

struct SpecialValue {
    std::string_view name;
    std::int64_t at;
    std::int64_t value;
};

// f(at) = value, exactly.
constexpr std::array<SpecialValue, 16> kSpecialValues{{
    {"exp", 0, 1},   {"log", 1, 0},   {"sin", 0, 0},   {"cos", 0, 1},   {"tan", 0, 0},
    {"sinh", 0, 0},  {"cosh", 0, 1},  {"tanh", 0, 0},  {"asin", 0, 0},  {"acos", 1, 0},
    {"atan", 0, 0},  {"asinh", 0, 0}, {"atanh", 0, 0}, {"erf", 0, 0},   {"sqrt", 0, 0},
    {"sec", 0, 1},
}};

bool is_call(Atom a, std::string_view name) {
    return a.is_fun() && a.args().size() == 1 && a.name().name() == name;
}

// A call at a point where its value is a number, or an inverse applied to
// its function; the call itself otherwise.
Atom fold_call(AtomArena& arena, Atom f) {
    if (f.args().size() != 1) return f;
    const Atom u = f.args()[0];
    const std::string_view name = f.name().name();
    if (u.is_num())
        for (const SpecialValue& s : kSpecialValues)
            if (s.name == name && s.at == u.num()) return arena.num(s.value);
    if (name == "sqrt" && u.is_num() && u.num() > 0) {
        // sqrt(4) is 2; sqrt(2) stays
        Atom r = fold_term(arena, arena.pow(u, arena.pow(arena.num(2), arena.num(-1))));
        if (r.is_num()) return r;
    }
    // log(exp(u)) = u for real u; exp(log(u)) = u wherever log(u) is defined
    if (name == "log" && is_call(u, "exp")) return u.args()[0];
    if (name == "exp" && is_call(u, "log")) return u.args()[0];
    return f;
}

// sec(u)^-k as cos(u)^k and csc(u)^-k as sin(u)^k.
std::optional<Atom> reciprocal_call(AtomArena& arena, Atom p) {
    if (!p.exp().is_num() || p.exp().num() >= 0 || p.exp().num() == INT64_MIN) return std::nullopt;
    const bool sec = is_call(p.base(), "sec");
    if (!sec && !is_call(p.base(), "csc")) return std::nullopt;
    Atom f = arena.fun(sec ? "cos" : "sin", {p.base().args()[0]});
    return zelk_atom::normalize::normalize(arena, arena.pow(f, arena.num(-p.exp().num())));
}

// The argument q*u of a factor exp(u)^q with a constant q, or nothing.
std::optional<Atom> exp_argument(AtomArena& arena, Atom f) {
    if (is_call(f, "exp")) return f.args()[0];
    if (f.is_pow() && is_call(f.base(), "exp") && exponent_rat(f.exp()))
        return zelk_atom::normalize::normalize(arena, arena.mul({f.exp(), f.base().args()[0]}));
    return std::nullopt;
}

// exp(sum of the arguments), 1 when they cancel.
Atom merged_exp(AtomArena& arena, std::vector<Atom> arguments) {
    Atom sum = arguments.size() == 1 ? arguments[0] : arena.add(arguments);
    sum = combine_like_terms(arena, zelk_atom::normalize::normalize(arena, sum));
    if (sum.is_num(0)) return arena.num(1);
    return arena.fun("exp", {sum});
}

// A product with its exponentials merged, its numbers and like factors
// folded.
Atom fold_product(AtomArena& arena, Atom p) {
    std::vector<Atom> rest, arguments;
    for (Atom f : p.children()) {
        if (auto u = exp_argument(arena, f)) arguments.push_back(*u);
        else rest.push_back(f);
    }
    if (arguments.size() >= 2) {
        rest.push_back(merged_exp(arena, std::move(arguments)));
        p = zelk_atom::normalize::normalize(arena, arena.mul(rest));
        if (!p.is_mul()) return p;
    }
    return fold_term(arena, p);
}

bool is_square_of(Atom f, std::string_view name) { return f.is_pow() && f.exp().is_num(2) && is_call(f.base(), name); }

// c*cos(u)^2 + c*sin(u)^2 as c, for every pair of terms that differ only
// in those factors.
Atom merge_pythagorean(AtomArena& arena, Atom sum) {
    if (!sum.is_add()) return sum;
    std::vector<Atom> terms(sum.children().begin(), sum.children().end());
    std::vector<std::string> texts;
    std::vector<bool> gone(terms.size(), false);
    bool changed = false;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const Atom t = terms[i];
        std::span<const Atom> factors = t.is_mul() ? t.children() : std::span<const Atom>(&terms[i], 1);
        auto at = std::find_if(factors.begin(), factors.end(), [](Atom f) { return is_square_of(f, "cos"); });
        if (at == factors.end()) continue;
        if (texts.empty())
            for (Atom u : terms) texts.push_back(zelk_atom::to_string(u));
        std::vector<Atom> rest(factors.begin(), factors.end()), partner = rest;
        const auto k = static_cast<std::size_t>(at - factors.begin());
        partner[k] = arena.pow(arena.fun("sin", {at->base().args()[0]}), arena.num(2));
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(k));
        const std::string want = zelk_atom::to_string(zelk_atom::normalize::normalize(arena, arena.mul(partner)));
        for (std::size_t j = 0; j < terms.size(); ++j) {
            if (j == i || gone[j] || texts[j] != want) continue;
            gone[j] = true;
            terms[i] = zelk_atom::normalize::normalize(arena, arena.mul(rest));
            texts[i] = zelk_atom::to_string(terms[i]);
            changed = true;
            break;
        }
    }
    if (!changed) return sum;
    std::vector<Atom> kept;
    for (std::size_t i = 0; i < terms.size(); ++i)
        if (!gone[i]) kept.push_back(terms[i]);
    return combine_like_terms(arena, zelk_atom::normalize::normalize(arena, arena.add(kept)));
}

// Whether multiplying out `a` could let terms meet: a product with a sum
// among its factors, at the top or as a term.
bool has_distributable_product(Atom a) {
    auto product_over_sum = [](Atom t) {
        return t.is_mul() && std::any_of(t.children().begin(), t.children().end(), [](Atom f) { return f.is_add(); });
    };
    if (a.is_add()) return std::any_of(a.children().begin(), a.children().end(), product_over_sum);
    return product_over_sum(a);
}

// Multiplied out, the sums of long answers are seldom shorter.
constexpr std::size_t kLongestExpanded = 4000;

Atom tidy_walk(AtomArena& arena, Atom a, bool expand_sums);

Atom tidy_node(AtomArena& arena, Atom a, bool expand_sums) {
    a = zelk_atom::normalize::normalize(arena, a);
    if (expand_sums && has_distributable_product(a)) {
        const std::string text = zelk_atom::to_string(a);
        if (text.size() < kLongestExpanded) {
            Atom folded = tidy_node(arena, a, false);
            // a product of many sums would multiply out to exponentially many terms
            auto expanded = zelk_calc::expand::expand_bounded(arena, a);
            if (!expanded) return folded;
            Atom spread = tidy_walk(arena, *expanded, false);
            return zelk_atom::to_string(spread).size() < zelk_atom::to_string(folded).size() ? spread : folded;
        }
    }
    a = zelk_atom::normalize::normalize(arena, a);
    switch (a.kind()) {
        case zelk_atom::Kind::Fun: return fold_call(arena, a);
        case zelk_atom::Kind::Pow:
            if (is_call(a.base(), "exp") && exponent_rat(a.exp())) return merged_exp(arena, {*exp_argument(arena, a)});
            if (auto r = reciprocal_call(arena, a)) return *r;
            return fold_term(arena, a);
        case zelk_atom::Kind::Mul: return fold_product(arena, a);
        case zelk_atom::Kind::Add: return merge_pythagorean(arena, combine_like_terms(arena, a));
        default: return a;
    }
}

Atom tidy_walk(AtomArena& arena, Atom a, bool expand_sums) {
    Atom r = zelk_atom::traverse::fold<Atom>(zelk_atom::normalize::normalize(arena, a), [&](const auto& n) {
        return tidy_node(arena, zelk_atom::traverse::rebuild_if_changed(arena, n.atom, n.kids), expand_sums);
    });
    return zelk_atom::normalize::normalize(arena, r);
}

}  // namespace

Atom tidy(AtomArena& arena, Atom a) { return tidy_walk(arena, a, true); }

Atom fold_constant_calls(AtomArena& arena, Atom a) {
    Atom r = zelk_atom::traverse::fold<Atom>(zelk_atom::normalize::normalize(arena, a), [&](const auto& n) {
        Atom t = zelk_atom::traverse::rebuild_if_changed(arena, n.atom, n.kids);
        // sqrt(u)^(2k) = u^k for every u
        if (t.is_pow() && is_call(t.base(), "sqrt") && t.exp().is_num() && t.exp().num() % 2 == 0)
            return zelk_atom::normalize::normalize(arena, arena.pow(t.base().args()[0], arena.num(t.exp().num() / 2)));
        return t.is_fun() ? fold_call(arena, t) : t;
    });
    // twice: a power of a power that folding leaves is merged one step short
    return zelk_atom::normalize::normalize(arena, zelk_atom::normalize::normalize(arena, r));
}

}  // namespace zelk_calc::terms
