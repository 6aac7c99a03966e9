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
#include "domain/integer.hpp"
#include "domain/rational.hpp"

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
// Ci, Chi and Ei have no value at 0 and stay.
constexpr std::array<SpecialValue, 22> kSpecialValues{{
    {"exp", 0, 1},   {"log", 1, 0},   {"sin", 0, 0},   {"cos", 0, 1},      {"tan", 0, 0},
    {"sinh", 0, 0},  {"cosh", 0, 1},  {"tanh", 0, 0},  {"asin", 0, 0},     {"acos", 1, 0},
    {"atan", 0, 0},  {"asinh", 0, 0}, {"atanh", 0, 0}, {"erf", 0, 0},      {"sqrt", 0, 0},
    {"sec", 0, 1},   {"erfi", 0, 0},  {"Si", 0, 0},    {"Shi", 0, 0},      {"li", 0, 0},
    {"fresnels", 0, 0}, {"fresnelc", 0, 0},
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

// c*sqrt(d) with d in {1, 2, 3}.
struct Surd {
    Rat c;
    std::int64_t d;
};

// sin(m*pi/12) for m a multiple of 2 or 3 (sixths and quarters).
Surd sin_twelfths(std::int64_t m) {
    m = ((m % 24) + 24) % 24;
    if (m >= 12) {
        const Surd v = sin_twelfths(m - 12);
        return {*(v.c * Rat(-1)), v.d};
    }
    if (m > 6) m = 12 - m;
    const Rat half = *Rat::make(1, 2);
    switch (m) {
        case 0: return {Rat(0), 1};
        case 2: return {half, 1};
        case 3: return {half, 2};
        case 4: return {half, 3};
        default: return {Rat(1), 1};
    }
}

// a/b; nothing when b is 0 (a pole).
std::optional<Surd> surd_quotient(const Surd& a, const Surd& b) {
    if (b.c.is_zero()) return std::nullopt;
    // (ca*sqrt(da))/(cb*sqrt(db)) = ca/(cb*db)*sqrt(da*db)
    std::int64_t d = a.d * b.d;
    std::optional<Rat> c = Rat::make(a.c.num() * b.c.den(), a.c.den() * b.c.num() * b.d);
    for (std::int64_t k : {2, 3})
        if (c && d % (k * k) == 0) {
            d /= k * k;
            c = *c * Rat(k);
        }
    if (!c) return std::nullopt;
    return Surd{*c, d};
}

constexpr std::array<std::string_view, 6> kTrig{"sin", "cos", "tan", "cot", "sec", "csc"};

bool is_trig_name(std::string_view name) { return std::find(kTrig.begin(), kTrig.end(), name) != kTrig.end(); }

// m with q = m/12 reduced into [0, 24), or nothing when 12*q is no integer.
std::optional<std::int64_t> twelfths(const zelk_domain::rational::Rational& q) {
    const zelk_domain::rational::Rational t = q * zelk_domain::rational::Rational(12);
    if (!t.is_integer()) return std::nullopt;
    const std::optional<std::int64_t> m = (t.numer() % zelk_domain::integer::Integer(24)).to_i64();
    if (!m) return std::nullopt;
    return (*m % 24 + 24) % 24;
}

// name(m*pi/12) for m a multiple of 2 or 3; nothing at a pole.
std::optional<Surd> trig_surd(std::string_view name, std::int64_t m) {
    const Surd s = sin_twelfths(m), c = sin_twelfths(m + 6), one{Rat(1), 1};
    if (name == "sin") return s;
    if (name == "cos") return c;
    if (name == "tan") return surd_quotient(s, c);
    if (name == "cot") return surd_quotient(c, s);
    if (name == "sec") return surd_quotient(one, c);
    return surd_quotient(one, s);
}

// sign*(p*sqrt(d) + r*sqrt(e)) with d, e >= 1 as an atom.
std::optional<Atom> two_surds(AtomArena& arena, std::int64_t sign, Rat p, std::int64_t d, Rat r, std::int64_t e) {
    auto term = [&](Rat c, std::int64_t n) -> std::optional<Atom> {
        const std::optional<Atom> k = rat_to_atom(arena, c.num() * sign, c.den());
        if (!k || n == 1) return k;
        return arena.mul({*k, arena.pow(arena.num(n), arena.pow(arena.num(2), arena.num(-1)))});
    };
    const std::optional<Atom> a = term(p, d), b = term(r, e);
    if (!a || !b) return std::nullopt;
    return zelk_atom::normalize::normalize(arena, arena.add({*a, *b}));
}

// name(m*pi/12) for odd m: sin and cos are +-(sqrt(6) +- sqrt(2))/4, tan
// and cot +-(2 +- sqrt(3)), sec and csc +-(sqrt(6) +- sqrt(2)).
std::optional<Atom> odd_twelfth(AtomArena& arena, std::string_view name, std::int64_t m) {
    // sin(m*pi/12) as a sign and whether it is the larger root (m = 5, 7 around pi/2)
    auto sine = [](std::int64_t k) {
        k = (k % 24 + 24) % 24;
        const std::int64_t r = k % 12;
        return std::pair<std::int64_t, bool>{k < 12 ? 1 : -1, r == 5 || r == 7};
    };
    const auto [ss, s_big] = sine(m);
    const auto [cs, c_big] = sine(m + 6);
    const Rat quarter = *Rat::make(1, 4), one(1), two(2);
    const Rat minus = Rat(-1);
    // (sqrt(6) + sqrt(2))/4 when big, (sqrt(6) - sqrt(2))/4 otherwise
    auto root = [&](std::int64_t sign, bool big) { return two_surds(arena, sign, quarter, 6, big ? quarter : *(quarter * minus), 2); };
    // its reciprocal: sqrt(6) - sqrt(2) when big, sqrt(6) + sqrt(2) otherwise
    auto inverse = [&](std::int64_t sign, bool big) { return two_surds(arena, sign, one, 6, big ? minus : one, 2); };
    // big/small = 2 + sqrt(3), small/big = 2 - sqrt(3)
    auto ratio = [&](std::int64_t sign, bool big_over_small) {
        return two_surds(arena, sign, two, 1, big_over_small ? one : minus, 3);
    };
    if (name == "sin") return root(ss, s_big);
    if (name == "cos") return root(cs, c_big);
    if (name == "tan") return ratio(ss * cs, s_big);
    if (name == "cot") return ratio(ss * cs, c_big);
    if (name == "sec") return inverse(cs, c_big);
    return inverse(ss, s_big);
}

// A trigonometric call at a rational multiple of pi whose denominator
// divides 12, as a number times a square root (sixths and quarters) or,
// at odd twelfths, as a sum of two where that prints no longer than the
// call (tan(5*pi/12) as 2 + sqrt(3); cos(pi/12) stays); nothing elsewhere
// or at a pole.
std::optional<Atom> trig_at_pi_multiple(AtomArena& arena, Atom f) {
    if (!f.is_fun() || f.args().size() != 1) return std::nullopt;
    const std::string_view name = f.name().name();
    if (!is_trig_name(name)) return std::nullopt;
    const std::optional<zelk_domain::rational::Rational> q = pi_multiple(f.args()[0]);
    if (!q) return std::nullopt;
    const std::optional<std::int64_t> m = twelfths(*q);
    if (!m) return std::nullopt;
    if (*m % 2 != 0 && *m % 3 != 0) {
        const std::optional<Atom> v = odd_twelfth(arena, name, *m);
        if (!v || zelk_atom::to_string(*v).size() > zelk_atom::to_string(f).size()) return std::nullopt;
        return v;
    }
    const std::optional<Surd> v = trig_surd(name, *m);
    if (!v) return std::nullopt;
    const std::optional<Atom> coeff = rat_to_atom(arena, v->c.num(), v->c.den());
    if (!coeff || v->d == 1) return coeff;
    const Atom root = arena.pow(arena.num(v->d), arena.pow(arena.num(2), arena.num(-1)));
    return zelk_atom::normalize::normalize(arena, arena.mul({*coeff, root}));
}

// n^k for a negative integer n and an integer k as one rational: the
// printed -5^-2 reads as -(5^-2) to readers with the usual precedence.
std::optional<Atom> negative_number_power(AtomArena& arena, Atom p) {
    if (!p.is_pow() || !p.base().is_num() || p.base().num() >= 0 || !p.exp().is_num()) return std::nullopt;
    const std::optional<Rat> v = numeric_pow_rat(p.base(), p.exp());
    if (!v) return std::nullopt;
    return rat_to_atom(arena, v->num(), v->den());
}

}  // namespace

std::optional<zelk_domain::rational::Rational> pi_multiple(Atom u) {
    using zelk_domain::rational::Rational;
    if (u.is_num(0)) return Rational(0);
    if (u.is_var() && u.name().name() == "pi") return Rational(1);
    if (!u.is_mul()) return std::nullopt;
    Rational q(1);
    bool pi = false;
    for (Atom f : u.children()) {
        if (f.is_var() && f.name().name() == "pi" && !pi) {
            pi = true;
            continue;
        }
        const std::optional<Rational> r = rational_of(f);
        if (!r) return std::nullopt;
        q *= *r;
    }
    if (!pi) return std::nullopt;
    return q;
}

std::optional<zelk_domain::rational::Rational> rational_trig_at_pi_multiple(std::string_view name,
                                                                            const zelk_domain::rational::Rational& q) {
    if (!is_trig_name(name)) return std::nullopt;
    const std::optional<std::int64_t> m = twelfths(q);
    if (!m || (*m % 2 != 0 && *m % 3 != 0)) return std::nullopt;
    const std::optional<Surd> v = trig_surd(name, *m);
    if (!v || v->d != 1) return std::nullopt;
    return to_rational(v->c);
}

Atom tidy(AtomArena& arena, Atom a) { return tidy_walk(arena, a, true); }

Atom fold_constant_calls(AtomArena& arena, Atom a) {
    bool folded_numbers = false;
    Atom r = zelk_atom::traverse::fold<Atom>(zelk_atom::normalize::normalize(arena, a), [&](const auto& n) {
        Atom t = zelk_atom::traverse::rebuild_if_changed(arena, n.atom, n.kids);
        // sqrt(u)^(2k) = u^k for every u
        if (t.is_pow() && is_call(t.base(), "sqrt") && t.exp().is_num() && t.exp().num() % 2 == 0)
            return zelk_atom::normalize::normalize(arena, arena.pow(t.base().args()[0], arena.num(t.exp().num() / 2)));
        std::optional<Atom> number = negative_number_power(arena, t);
        if (!number && t.is_fun()) {
            t = fold_call(arena, t);
            number = trig_at_pi_multiple(arena, t);
        }
        if (!number) return t;
        folded_numbers = true;
        return *number;
    });
    // the numbers those folds leave in a product made one fraction
    if (folded_numbers)
        r = zelk_atom::traverse::fold<Atom>(zelk_atom::normalize::normalize(arena, r), [&](const auto& n) {
            const Atom t = zelk_atom::traverse::rebuild_if_changed(arena, n.atom, n.kids);
            return t.is_mul() ? fold_term(arena, zelk_atom::normalize::normalize(arena, t)) : t;
        });
    // twice: a power of a power that folding leaves is merged one step short
    return zelk_atom::normalize::normalize(arena, zelk_atom::normalize::normalize(arena, r));
}

}  // namespace zelk_calc::terms
