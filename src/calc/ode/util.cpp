/*
 * Helpers for the first-order and higher-order ODE solvers, all working on atoms in one arena.
 * They read polynomial coefficients in a variable, recognise derivative terms of the dependent
 * function and grade expressions as linear or first-degree in them. They rewrite exponentials and
 * trigonometric quotients into forms that later integration or collection can use. They bound
 * collection by an estimate of how many terms expansion would produce. substitute_inner and
 * replace_dependent put a candidate and its derivatives in place of y and its derivative terms,
 * and the checks in solution_check rely on that.
 */
#include "calc/ode/util.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <span>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "calc/terms/collect.hpp"
#include "calc/derivative/derivative.hpp"

namespace zelk_calc::ode::util {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
namespace traverse = zelk_atom::traverse;


namespace {

// Whether `a` has at most `limit` nodes; looks at no more than that many.
bool at_most_nodes(Atom a, std::size_t limit) {
    // Each visited node costs one unit of `left`. The first node met after the budget is spent
    // sets `over`, and from then on every node is reported as known, so nothing below it is
    // entered. With limit 3, an atom of 4 nodes trips `over` on its fourth node.
    struct Counter {
        std::size_t left;
        bool over = false;
        bool known(Atom, traverse::Unit&) {
            if (over) return true;
            if (left == 0) {
                over = true;
                return true;
            }
            --left;
            return false;
        }
        traverse::Unit leave(const traverse::Node<traverse::Unit>&) { return {}; }
    } counter{limit};
    traverse::post_order<traverse::Unit>(a, counter);
    return !counter.over;
}

}  // namespace

// Every collected term is split into powers of v and a remaining product, and the remainders are
// summed per degree. For example, 3*x^2 + x*y + 5 in x with max_degree 2 gives [5, y, 3]. Any
// other factor holding v, such as x^-1, x^3 past the limit or sin(x), makes the whole read fail.
std::optional<std::vector<Atom>> polynomial_coefficients(AtomArena& arena, Atom a, std::string_view v,
                                                         std::int64_t max_degree) {
    std::vector<std::vector<Atom>> parts;
    const Atom collected = collect_terms(arena, a);
    for (Atom term : terms_of(collected)) {
        std::int64_t k = 0;
        std::vector<Atom> rest;
        for (Atom f : factors_of(term)) {
            if (is_var_named(f, v)) {
                ++k;
            } else if (f.is_pow() && is_var_named(f.base(), v) && f.exp().is_num() && f.exp().num() >= 0 &&
                       f.exp().num() <= max_degree) {
                k += f.exp().num();
            } else if (contains_x(f, v)) {
                return std::nullopt;
            } else {
                rest.push_back(f);
            }
        }
        // Each factor can fit on its own while the term as a whole is too high: x*x^2 with
        // max_degree 2 fails here.
        if (k > max_degree) return std::nullopt;
        if (parts.size() <= static_cast<std::size_t>(k)) parts.resize(static_cast<std::size_t>(k) + 1);
        parts[static_cast<std::size_t>(k)].push_back(product_of(arena, rest));
    }
    std::vector<Atom> out;
    // Terms of the same degree are collected together. Trailing zero coefficients are then
    // dropped, so a lower degree gives a shorter vector and the polynomial 0 gives an empty one;
    // callers read a missing entry as 0.
    for (const auto& p : parts) out.push_back(p.empty() ? arena.num(0) : collect_terms(arena, sum_of(arena, p)));
    while (!out.empty() && out.back().is_num(0)) out.pop_back();
    return out;
}

// Fails when the numerator or denominator does not fit in 64 bits, or when rat_to_atom refuses the
// pair.
std::optional<Atom> rational_atom(AtomArena& arena, const zelk_domain::rational::Rational& q) {
    auto n = q.numer().to_i64(), d = q.denom().to_i64();
    if (!n || !d) return std::nullopt;
    return rat_to_atom(arena, *n, *d);
}

// Reads the index of a constant named C1 to C9999. "C12" gives 12, while "C", "C0", "C01", "C12a"
// and "C12345" give 0, which therefore means "not a constant".
unsigned constant_index(std::string_view s) {
    if (s.size() < 2 || s.size() > 5 || s[0] != 'C' || s[1] == '0') return 0;
    unsigned k = 0;
    for (char c : s.substr(1)) {
        if (c < '0' || c > '9') return 0;
        k = 10 * k + static_cast<unsigned>(c - '0');
    }
    return k;
}

bool prints_as(Atom a, std::string_view text) {
    // A name is compared without building its text. Every node prints at
    // least one byte, so an atom with more nodes than the text has bytes is
    // never printed: walks that ask this of every subterm stay linear.
    if (a.is_var()) return a.name().name() == text;
    // Depth and argument count are cheap bounds checked before the node count, which is itself
    // capped at text.size() visits.
    if (a.depth() > text.size() || a.args().size() > text.size() || !at_most_nodes(a, text.size())) return false;
    return zelk_atom::to_string(a) == text;
}

DependentFunction::DependentFunction(Atom func, std::string_view var)
    : func_(func), var_(var), func_text_(zelk_atom::to_string(func)) {}

// The order is the number of arguments after the function, so Derivative(y(x), x, x) gives 2. A
// result of 0 marks anything that is not a derivative term of this function in this variable.
unsigned DependentFunction::derivative_order(Atom a) const {
    if (!a.is_fun() || a.args().size() < 2 || a.name().name() != "Derivative") return 0;
    if (!is_func(a.args()[0]) || !prints_as(a.args()[1], var_)) return 0;
    return static_cast<unsigned>(a.args().size() - 1);
}

// Matches a Derivative call of any function, unlike derivative_order, which requires this
// dependent function.
bool is_derivative_call(Atom a) {
    return a.is_fun() && a.args().size() >= 2 && a.name().name() == "Derivative";
}

namespace {

// What the linearity predicates need of a node, bottom up.
struct Shape {
    // contains is true when a derivative term of the function occurs below the node. first_degree
    // holds when the node is at most first degree in those terms, and linear holds when the node
    // is linear in them.
    bool contains = false;      // a derivative term occurs
    bool first_degree = true;
    bool linear = true;
};

// With `strict`, y itself is a term too (y*y' is then a product of two
// terms, not a coefficient times y') and no call of a term is linear.
Shape shape_of(Atom root, const DependentFunction& dep, bool strict = false) {
    struct Visitor {
        const DependentFunction& dep;
        bool strict;
        // Numbers and variables give the empty shape. A derivative term gives a first-degree
        // shape, while a Derivative call of something else is neither a term nor first degree. In
        // both cases the call's arguments are not entered.
        bool known(Atom a, Shape& out) {
            if (strict && (a.is_var() || a.is_fun()) && !is_derivative_call(a) && dep.is_func(a)) {
                out = Shape{true, true, true};
                return true;
            }
            if (a.is_num() || a.is_var()) {
                out = {};
                return true;
            }
            if (!is_derivative_call(a)) return false;
            const bool term = dep.derivative_order(a) != 0;
            out = Shape{term, term, true};
            return true;
        }
        Shape leave(const traverse::Node<Shape>& n) {
            Shape s;
            for (const Shape& k : n.kids) s.contains |= k.contains;
            // A call is never first degree. It is linear only where every argument holding a term
            // is first degree, and under `strict` no call holding a term is linear.
            switch (n.atom.kind()) {
                case zelk_atom::Kind::Fun:
                    s.first_degree = false;
                    for (const Shape& k : n.kids) s.linear &= !k.contains || (!strict && k.first_degree);
                    break;
                case zelk_atom::Kind::Add:
                    for (const Shape& k : n.kids) {
                        s.first_degree &= k.first_degree;
                        s.linear &= k.linear;
                    }
                    break;
                // A product may hold a term in at most one factor: x*y' stays linear, while y'*y''
                // has two such factors and is neither linear nor first degree.
                case zelk_atom::Kind::Mul: {
                    int with = 0;
                    for (const Shape& k : n.kids) {
                        with += k.contains ? 1 : 0;
                        s.linear &= !k.contains || k.first_degree;
                    }
                    s.first_degree = with < 2;
                    s.linear &= with <= 1;
                    break;
                }
                // A power of a term is linear only with exponent exactly 1, so (y')^2 fails. With
                // a term-free base, only the exponent matters: 2^(y') is not first degree, yet
                // outside strict mode it counts as linear.
                case zelk_atom::Kind::Pow: {
                    const Shape& base = n.kids[0];
                    const Shape& exp = n.kids[1];
                    if (base.contains) {
                        s.first_degree = s.linear = n.atom.exp().is_num(1);
                    } else {
                        s.first_degree = !exp.contains;
                        s.linear = !exp.contains || (!strict && exp.first_degree);
                    }
                    break;
                }
                default: break;
            }
            return s;
        }
    } visitor{dep, strict};
    return traverse::post_order<Shape>(root, visitor);
}

}  // namespace

bool contains_func_inner(Atom a, Atom func, std::string_view var) {
    return shape_of(a, DependentFunction(func, var)).contains;
}

bool is_func_first_degree(Atom a, Atom func, std::string_view var) {
    return shape_of(a, DependentFunction(func, var)).first_degree;
}

bool is_linear_inner(Atom a, Atom func, std::string_view var) {
    return shape_of(a, DependentFunction(func, var)).linear;
}

// The strict reading also counts y itself, so y*y' is refused here although is_linear_inner
// accepts it.
bool is_linear(Atom a, Atom func, std::string_view var) {
    return shape_of(a, DependentFunction(func, var), true).linear;
}

// Gives the highest order among the derivative terms of func, e.g. 2 for x*y'' + y'. Derivative
// calls of other functions count 0 and are not searched inside.
unsigned ode_order_inner(Atom a, Atom func, std::string_view var) {
    const DependentFunction dep(func, var);
    struct Visitor {
        const DependentFunction& dep;
        bool known(Atom t, unsigned& out) {
            if (t.is_num() || t.is_var()) {
                out = 0;
                return true;
            }
            if (!is_derivative_call(t)) return false;
            out = dep.derivative_order(t);
            return true;
        }
        unsigned leave(const traverse::Node<unsigned>& n) {
            unsigned m = 0;
            for (unsigned k : n.kids) m = std::max(m, k);
            return m;
        }
    } visitor{dep};
    return traverse::post_order<unsigned>(a, visitor);
}

namespace {

// a^c for a term c*log(a) (numbers in a dropped: the factor is wanted up
// to a constant); nothing for any other term.
std::optional<Atom> log_term_power(AtomArena& arena, Atom w) {
    auto t = decompose_term(w);
    if (!t) return std::nullopt;
    // c*k*log(a) with k a product of numbers' powers (sqrt(5)*log(x))
    std::optional<Atom> log_arg;
    std::vector<Atom> surds;
    for (const Factor& f : t->factors) {
        if (f.base.is_fun() && f.base.name().name() == "log" && f.base.args().size() == 1 && f.exp == Rat(1) &&
            !log_arg) {
            log_arg = f.base.args()[0];
        } else if (f.base.is_num()) {
            auto e = rat_to_atom(arena, f.exp.num(), f.exp.den());
            if (!e) return std::nullopt;
            surds.push_back(arena.pow(f.base, *e));
        } else {
            return std::nullopt;
        }
    }
    if (!log_arg) return std::nullopt;
    Atom a = *log_arg;
    // Numeric factors of the log's argument are removed here, since the result is wanted only up
    // to a constant factor.
    if (a.is_mul()) {
        std::vector<Atom> kept;
        for (Atom c : a.children())
            if (!c.is_num()) kept.push_back(c);
        if (kept.size() == 1) a = kept[0];
        else if (kept.size() > 1) a = arena.mul(kept);
    }
    // A coefficient beyond a number atom's range keeps the exponential.
    auto c = rat_to_atom(arena, t->coeff.num(), t->coeff.den());
    if (!c) return std::nullopt;
    if (surds.empty()) return arena.pow(a, *c);
    surds.push_back(*c);
    return arena.pow(a, zelk_atom::normalize::normalize(arena, arena.mul(surds)));
}

}  // namespace

// Euclid's algorithm on absolute values: gcd(-4, 6) is 2, and gcd(0, 0) is 0.
i128 gcd(i128 a, i128 b) {
    if (a < 0) a = -a;
    if (b < 0) b = -b;
    while (b != 0) {
        const i128 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// The split is purely syntactic: factors with a negative numeric exponent go below the line, with
// the sign flipped, so x*y^-2 gives (x, y^2). A side with no factors is 1, and an atom that is not
// a product counts as a single factor.
std::pair<Atom, Atom> numerator_denominator(AtomArena& arena, Atom q) {
    std::vector<Atom> top, bottom;
    for (Atom f : q.is_mul() ? q.children() : std::span<const Atom>(&q, 1)) {
        if (f.is_pow() && f.exp().is_num() && f.exp().num() < 0) {
            bottom.push_back(f.exp().is_num(-1) ? f.base() : arena.pow(f.base(), arena.num(-f.exp().num())));
        } else {
            top.push_back(f);
        }
    }
    auto product = [&](const std::vector<Atom>& fs) {
        return fs.empty() ? arena.num(1) : fs.size() == 1 ? fs[0] : arena.mul(fs);
    };
    return {product(top), product(bottom)};
}

// Tries denominators 1 to 6 and returns the first that fits. For example, 0.25 fails for d = 1, 2
// and 3 and gives (1, 4). The tolerance grows with 1 + |n|, and values above 1e6 in size are
// refused.
std::optional<std::pair<std::int64_t, std::int64_t>> small_fraction(double v, double tolerance) {
    if (!std::isfinite(v) || std::abs(v) > 1e6) return std::nullopt;
    for (std::int64_t d = 1; d <= 6; ++d) {
        const double n = std::round(v * static_cast<double>(d));
        if (std::abs(v * static_cast<double>(d) - n) <= tolerance * (1 + std::abs(n)))
            return std::pair{static_cast<std::int64_t>(n), d};
    }
    return std::nullopt;
}

// Rewrites tan, cot, sec and csc of any argument, bottom up, as quotients of sin and cos. It
// returns nothing when none occur, so callers can tell that nothing changed.
std::optional<Atom> sin_cos_form(AtomArena& arena, Atom a) {
    bool replaced = false;
    Atom r = zelk_atom::traverse::fold<Atom>(a, [&](const zelk_atom::traverse::Node<Atom>& n) -> Atom {
        const Atom t = n.atom;
        if (t.is_num() || t.is_var()) return t;
        if (t.is_fun() && n.kids.size() == 1) {
            const std::string_view h = t.name().name();
            const Atom u = n.kids[0];
            auto sin = [&] { return arena.fun("sin", {u}); };
            auto cos = [&] { return arena.fun("cos", {u}); };
            const bool hit = h == "tan" || h == "cot" || h == "sec" || h == "csc";
            replaced |= hit;
            if (h == "tan") return arena.mul({sin(), zelk_calc::terms::recip(arena, cos())});
            if (h == "cot") return arena.mul({cos(), zelk_calc::terms::recip(arena, sin())});
            if (h == "sec") return zelk_calc::terms::recip(arena, cos());
            if (h == "csc") return zelk_calc::terms::recip(arena, sin());
        }
        return zelk_atom::traverse::rebuild_if_changed(arena, t, n.kids);
    });
    if (!replaced) return std::nullopt;
    return collect_terms(arena, zelk_atom::normalize::normalize(arena, r));
}

// Works term by term on a sum. A product is rewritten only when it holds at least two distinct
// names among sin, cos, tan, cot, sec and csc, at least one of them a quotient. Then tan(u)*cos(u)
// becomes sin(u)*cos(u)^-1*cos(u), and fold_term can cancel it to sin(u).
Atom trig_quotients_merged(AtomArena& arena, Atom a) {
    // the quotient's numerator and denominator for each name
    auto quotient = [](std::string_view n) -> std::optional<std::pair<const char*, const char*>> {
        if (n == "tan") return std::pair{"sin", "cos"};
        if (n == "cot") return std::pair{"cos", "sin"};
        if (n == "sec") return std::pair{static_cast<const char*>(nullptr), "cos"};
        if (n == "csc") return std::pair{static_cast<const char*>(nullptr), "sin"};
        return std::nullopt;
    };
    // A power with a non-numeric exponent is kept whole. Since it is then not a call, it never
    // takes part in the rewrite.
    auto base_of = [](Atom f) { return f.is_pow() && f.exp().is_num() ? f.base() : f; };
    auto one_arg = [](Atom b) { return b.is_fun() && b.args().size() == 1; };
    auto term = [&](Atom t) {
        if (!t.is_mul()) return t;
        std::vector<std::string_view> names;
        bool other = false;
        for (Atom f : t.children()) {
            const Atom b = base_of(f);
            if (!one_arg(b)) continue;
            const std::string_view n = b.name().name();
            if (n != "sin" && n != "cos" && !quotient(n)) continue;
            other = other || quotient(n);
            if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
        }
        if (names.size() < 2 || !other) return t;
        std::vector<Atom> fs;
        for (Atom f : t.children()) {
            const Atom b = base_of(f);
            const auto q = one_arg(b) ? quotient(b.name().name()) : std::nullopt;
            if (!q) {
                fs.push_back(f);
                continue;
            }
            // The numeric exponent is carried to both parts, so sec(u)^2 becomes cos(u)^-2 and
            // tan(u)^3 becomes sin(u)^3*cos(u)^-3.
            const Atom k = f.is_pow() ? f.exp() : arena.num(1);
            const Atom u = b.args()[0];
            if (q->first) fs.push_back(arena.pow(arena.fun(q->first, {u}), k));
            fs.push_back(arena.pow(arena.fun(q->second, {u}), arena.mul({arena.num(-1), k})));
        }
        return zelk_calc::terms::fold_term(arena, zelk_atom::normalize::normalize(arena, arena.mul(fs)));
    };
    std::vector<Atom> ts;
    for (Atom t : a.is_add() ? a.children() : std::span<const Atom>(&a, 1)) ts.push_back(term(t));
    return zelk_atom::normalize::normalize(arena, ts.size() == 1 ? ts[0] : arena.add(ts));
}

// Turns log terms of the exponent into powers: exp(3*log(x)) gives x^3, and exp(2*y - log(y))
// gives y^-1*exp(2*y). Terms that are not log terms stay together in one exp.
Atom exp_simplify(AtomArena& arena, Atom u) {
    Atom w = zelk_atom::normalize::normalize(arena, u);
    if (w.is_num(0)) return arena.num(1);  // an integrand exp(0) is no integrand the integrator knows
    if (auto p = log_term_power(arena, w)) return *p;
    if (w.is_add()) {
        // exp(2*y - log(y)) is exp(2*y)*y^-1: the next integral closes
        std::vector<Atom> powers, rest;
        for (Atom term : w.children()) {
            if (auto p = log_term_power(arena, term)) powers.push_back(*p);
            else rest.push_back(term);
        }
        if (!powers.empty()) {
            if (!rest.empty())
                powers.push_back(arena.fun("exp", {rest.size() == 1 ? rest[0] : arena.add(rest)}));
            return zelk_atom::normalize::normalize(arena, powers.size() == 1 ? powers[0] : arena.mul(powers));
        }
    }
    return arena.fun("exp", {w});
}

// Checks run in this order: numbers, then the function itself, then other variables, then
// derivative terms of order k. That order lets a function that is a plain variable be caught
// before the variable case. Any other node is searched inside and rebuilt only where something
// changed.
Atom replace_dependent(AtomArena& arena, Atom a, const DependentFunction& dep,
                       const std::function<Atom(unsigned)>& derivative) {
    struct Visitor {
        AtomArena& arena;
        const DependentFunction& dep;
        const std::function<Atom(unsigned)>& derivative;
        bool known(Atom t, Atom& out) {
            if (t.is_num()) {
                out = t;
                return true;
            }
            if (dep.is_func(t)) {
                out = derivative(0);
                return true;
            }
            if (t.is_var()) {
                out = t;
                return true;
            }
            if (unsigned k = dep.derivative_order(t)) {
                out = derivative(k);
                return true;
            }
            return false;
        }
        Atom leave(const traverse::Node<Atom>& n) {
            return traverse::rebuild_if_changed(arena, n.atom, n.kids);
        }
    } visitor{arena, dep, derivative};
    return traverse::post_order<Atom>(a, visitor);
}

// Estimates how many terms full expansion would give: a sum adds the counts of its parts, a
// product multiplies them, and a sum raised to an integer power from 2 to 8 is multiplied out that
// many times. For example, (a+b)^3*(c+d+e) gives 8*3 = 24. Counts are held in 128 bits and capped
// at cap + 1 after each product, so they cannot overflow.
std::uint64_t expanded_terms(Atom a, std::uint64_t cap) {
    const std::uint64_t kPast = cap + 1;
    auto capped = [kPast](unsigned __int128 n) { return n > kPast ? kPast : static_cast<std::uint64_t>(n); };
    return traverse::fold<std::uint64_t>(a, [&](const traverse::Node<std::uint64_t>& n) -> std::uint64_t {
        const Atom t = n.atom;
        if (t.is_add()) {
            unsigned __int128 sum = 0;
            for (std::uint64_t k : n.kids) sum += k;
            return capped(sum);
        }
        if (t.is_mul()) {
            unsigned __int128 product = 1;
            for (std::uint64_t k : n.kids) product = capped(product * k);
            return capped(product);
        }
        if (t.is_pow() && t.base().is_add() && t.exp().is_num() && t.exp().num() >= 2 && t.exp().num() <= 8) {
            unsigned __int128 power = 1;
            for (std::int64_t i = 0; i < t.exp().num(); ++i) power = capped(power * n.kids[0]);
            return capped(power);
        }
        return 1;  // calls and other powers are not multiplied out
    });
}

bool collectable(Atom a) { return expanded_terms(a) <= kMaxCollectedTerms; }

// Past the bound, the atom is only normalized and may stay uncollected, so callers cannot count on
// a collected form.
Atom collect_bounded(AtomArena& arena, Atom a) {
    if (expanded_terms(a) > kMaxCollectedTerms) return zelk_atom::normalize::normalize(arena, a);
    return collect_terms(arena, a);
}

// Derivatives of r are built on demand and kept: asking first for order 2 builds r' and then r'',
// and a later request for order 1 reuses r'.
Atom substitute_inner(AtomArena& arena, Atom a, Atom func, Atom r, std::string_view var) {
    const DependentFunction dep(func, var);
    std::vector<Atom> derivatives{r};  // by order, made when first needed
    return replace_dependent(arena, a, dep, [&](unsigned k) {
        while (derivatives.size() <= k)
            derivatives.push_back(zelk_calc::derivative::diff(arena, derivatives.back(), var));
        return derivatives[k];
    });
}

}  // namespace zelk_calc::ode::util
