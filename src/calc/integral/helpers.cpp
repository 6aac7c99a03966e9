/*
 * Shared helpers for the integration stages: reading f as a*x + c, counting and substituting
 * nodes, building exact rational atoms and powers, marking unevaluated integrals, and simplifying
 * products of square roots and of constant quotients. Most walks go through traverse::fold or
 * post_order with a memo, so a shared subterm is visited once. together_over_kernels feeds both
 * cancel_root_quotients and lowest_terms, and lowest_terms in turn serves
 * cancel_parameter_quotients. Results are built as raw arena atoms and normalised only where a
 * call does it explicitly.
 */
#include "calc/integral/helpers.hpp"

#include <cmath>
#include <algorithm>
#include <limits>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/base/expand.hpp"
#include "calc/integral/symbolic_rational.hpp"
#include "calc/terms/rat.hpp"
#include "calc/terms/rational.hpp"
#include "calc/tower/convert.hpp"

namespace zelk_calc::integral {

namespace traverse = zelk_atom::traverse;

using terms::fits_i64;
using terms::gcd_u64;
using terms::magnitude;

namespace {

// Saturation cap for node_count, so a huge shared tree reports the maximum instead of wrapping.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// Only x decides: any other symbol counts as a constant.
bool is_constant(Atom f, Symbol x) { return !contains_symbol(f, x); }

// Reads f as a*x + c without normalising: a and c are raw sums and products of the pieces found,
// e.g. 2*x + 3 gives a = 0 + 1*2 and c = 0 + 3.
std::optional<LinearForm> linear_form(AtomArena& arena, Atom f, Symbol x) {
    if (is_var_named(f, x)) return LinearForm{arena.num(1), arena.num(0)};
    // A product with x among its factors and every other factor free of x yields the product of
    // those other factors as the slope.
    auto product_form = [&](Atom p) -> std::optional<Atom> {
        Atom a = arena.num(1);
        bool seen = false;
        for (Atom factor : p.args()) {
            if (is_var_named(factor, x)) {
                seen = true;
            } else if (is_constant(factor, x)) {
                a = arena.mul({a, factor});
            } else {
                return std::nullopt;
            }
        }
        // A product without x is not a slope; in the sum branch below it then falls through to the
        // constant part.
        if (!seen) return std::nullopt;
        return a;
    };
    if (f.is_mul()) {
        auto a = product_form(f);
        if (!a) return std::nullopt;
        return LinearForm{*a, arena.num(0)};
    }
    // A lone constant, power or call is declined here rather than read as 0*x + c.
    if (!f.is_add()) return std::nullopt;
    // A raw sum of sums is read as its terms: no recursion, and the constant
    // parts of inner sums are kept.
    std::vector<Atom> terms;
    flatten_add(f.args(), terms);
    Atom a = arena.num(0);
    Atom c = arena.num(0);
    for (Atom t : terms) {
        std::optional<Atom> slope;
        if (is_var_named(t, x)) {
            slope = arena.num(1);
        } else if (t.is_mul()) {
            slope = product_form(t);
        }
        if (slope) {
            a = arena.add({a, *slope});
        } else if (is_constant(t, x)) {
            c = arena.add({c, t});
        } else {
            return std::nullopt;
        }
    }
    return LinearForm{a, c};
}

// Size measure used as a work limit by several helpers.
std::uint64_t node_count(Atom f) {
    // Shared subterms are counted once per occurrence but walked once.
    traverse::Memo<std::uint64_t> memo;
    return traverse::fold<std::uint64_t>(
        f,
        [](const traverse::Node<std::uint64_t>& n) {
            std::uint64_t s = 1;
            // Saturating add: once k would pass the remaining room, the sum sticks at kMaxU64.
            for (std::uint64_t k : n.kids) s = k > kMaxU64 - s ? kMaxU64 : s + k;
            return s;
        },
        &memo);
}

// Replaces each variable named s by r; numbers and other variables come back unchanged, every
// other node is rebuilt from its new children.
Atom replace_symbol(AtomArena& arena, Atom f, Symbol s, Atom r) {
    traverse::Memo<Atom> memo;
    return traverse::fold<Atom>(
        f,
        [&](const traverse::Node<Atom>& n) {
            if (is_var_named(n.atom, s)) return r;
            if (n.atom.is_num() || n.atom.is_var()) return n.atom;
            return traverse::rebuild(arena, n.atom, n.kids);
        },
        &memo);
}

// n/d reduced by the gcd of the magnitudes, with the sign on the numerator: rat_atom(4, -6) has g
// = 2, giving -2 * 3^-1. Working on unsigned magnitudes lets n = -2^63 through; a reduced part
// that does not fit int64 trips the assertion.
Atom rat_atom(AtomArena& arena, std::int64_t n, std::int64_t d) {
    ZELK_ASSERT(d != 0, "rat_atom: value out of range");
    if (n == 0) return arena.num(0);
    const std::uint64_t g = gcd_u64(magnitude(n), magnitude(d));
    const bool negative = (n < 0) != (d < 0);
    const std::uint64_t num = magnitude(n) / g, den = magnitude(d) / g;
    const __int128 signed_num = negative ? -static_cast<__int128>(num) : static_cast<__int128>(num);
    ZELK_ASSERT(fits_i64(signed_num) && fits_i64(den), "rat_atom: value out of range");
    Atom top = arena.num(static_cast<std::int64_t>(signed_num));
    if (den == 1) return top;
    return arena.mul({top, arena.pow(arena.num(static_cast<std::int64_t>(den)), arena.num(-1))});
}

// A number becomes an exact rational, e.g. -4 gives -1 * 4^-1; anything else becomes a -1 power.
Atom inv(AtomArena& arena, Atom f) {
    if (f.is_num(1)) return f;
    // -2^63 has no reciprocal in rat_atom's range: it stays a power.
    if (f.is_num() && f.num() != std::numeric_limits<std::int64_t>::min()) return rat_atom(arena, 1, f.num());
    return arena.pow(f, arena.num(-1));
}

// k = 0 gives 1 for every base, including 0.
Atom int_pow(AtomArena& arena, Atom b, std::int64_t k) {
    if (k == 0) return arena.num(1);
    if (k == 1) return b;
    return arena.pow(b, arena.num(k));
}

// k^e as an exact rational: (2, -3) gives 1 * 8^-1. k = 0, exponents beyond ±64 and results whose
// numerator or denominator overflow int64 are declined.
std::optional<Atom> num_pow_exact(AtomArena& arena, std::int64_t k, std::int64_t e) {
    if (k == 0 || e < -64 || e > 64) return std::nullopt;
    const std::optional<terms::Rat> p = terms::Rat(k).pow(e);
    if (!p) return std::nullopt;
    const std::optional<std::int64_t> n = terms::narrow_i64(p->num()), d = terms::narrow_i64(p->den());
    if (!n || !d) return std::nullopt;
    return rat_atom(arena, *n, *d);
}

// First of "t", "u" that is neither x nor a symbol in f.
std::optional<Symbol> pick_subst_symbol(Atom f, Symbol x) {
    for (const char* name : {"t", "u"}) {
        Symbol s = Symbol::intern(name);
        if (s != x && !contains_symbol(f, s)) return s;
    }
    return std::nullopt;
}

// One missing child makes the whole rebuild fail.
std::optional<Atom> rebuild_all(AtomArena& arena, Atom a, std::span<const std::optional<Atom>> kids) {
    std::vector<Atom> present;
    present.reserve(kids.size());
    for (const auto& k : kids) {
        if (!k) return std::nullopt;
        present.push_back(*k);
    }
    return traverse::rebuild(arena, a, present);
}

void flatten_add(std::span<const Atom> terms, std::vector<Atom>& out) { zelk_atom::normalize::collect_add(terms, out); }

// Square root read off the structure: b^2 gives b, a perfect-square non-negative integer gives its
// root, a product gives the product of its factors' roots, so 4*y^2 gives 2*y. Any other factor
// makes the whole answer empty.
std::optional<Atom> structural_sqrt(AtomArena& arena, Atom f) {
    // Only products are descended into; every other node is answered at once.
    struct Roots {
        AtomArena& arena;
        // Returning false for products makes the traversal descend into them; every other node is
        // settled here.
        bool known(Atom t, std::optional<Atom>& out) {
            if (t.is_mul()) return false;
            out = std::nullopt;
            if (t.is_pow() && t.exp().is_num(2)) {
                out = t.base();
            } else if (t.is_num() && t.num() >= 0) {
                const auto r = static_cast<std::int64_t>(std::sqrt(static_cast<double>(t.num())));
                // The double root is only a guess; the exact __int128 check makes a rounding error
                // decline instead of giving a wrong root.
                if (static_cast<__int128>(r) * r == t.num()) out = arena.num(r);
            }
            return true;
        }
        std::optional<Atom> leave(const traverse::Node<std::optional<Atom>>& n) {
            std::vector<Atom> roots;
            roots.reserve(n.kids.size());
            for (const auto& k : n.kids) {
                if (!k) return std::nullopt;
                roots.push_back(*k);
            }
            return arena.mul(roots);
        }
    } roots{arena};
    return traverse::post_order<std::optional<Atom>>(f, roots);
}

Atom fallback(AtomArena& arena, Atom f, Symbol x) { return arena.fun("Integral", {f, arena.var(x)}); }

bool is_fallback(Atom f) { return f.is_fun() && f.name().name() == "Integral"; }

bool contains_integral(Atom f) {
    return traverse::any_node(f, [](Atom t) { return is_fallback(t); });
}

bool has_function_head(Atom f) {
    return traverse::any_node(f, [](Atom t) { return t.is_fun(); });
}

bool contains_three_term_sum(Atom f) {
    return traverse::any_node(f, [](Atom t) { return t.is_add() && t.args().size() == 3; });
}

// Constants go to out; a variable reaching the second test is x itself, since any other symbol is
// already constant.
bool constant_or_x(Atom a, Symbol x, std::optional<Atom>& out) {
    if (is_constant(a, x)) {
        out = a;
        return true;
    }
    if (a.is_var()) {
        out = std::nullopt;
        return true;
    }
    return false;
}

// (b, n) such that the factor is b^(n/2): sqrt(b) gives (b, 1), sqrt(b)^3 gives (b, 3), b^(-3/2)
// gives (b, -3). Even powers of sqrt and |n| > 64 are declined.
std::optional<std::pair<Atom, std::int64_t>> root_factor(Atom f) {
    auto is_sqrt = [](Atom a) { return a.is_fun() && a.name().name() == "sqrt" && a.args().size() == 1; };
    if (is_sqrt(f)) return std::pair{f.args()[0], std::int64_t{1}};
    if (!f.is_pow()) return std::nullopt;
    if (is_sqrt(f.base()) && f.exp().is_num() && f.exp().num() % 2 != 0)
        return std::pair{f.base().args()[0], f.exp().num()};
    const std::optional<terms::Rat> e = terms::exponent_rat(f.exp());
    if (!e || e->den() != 2 || e->num() > 64 || e->num() < -64) return std::nullopt;
    return std::pair{f.base(), static_cast<std::int64_t>(e->num())};
}

// q over one denominator, its kernels being x, its other symbols, calls and
// powers to non-number exponents.
static std::optional<Atom> together_over_kernels(AtomArena& arena, Atom q, Symbol x) {
    // x is seeded first so it is always the leading kernel; the rest are added once each, compared
    // with same.
    std::vector<Atom> kernels{arena.var(x)};
    zelk_atom::traverse::any_node(q, [&](Atom a) {
        const bool kernel = a.is_var() || a.is_fun() || (a.is_pow() && !a.exp().is_num());
        if (kernel && std::none_of(kernels.begin(), kernels.end(), [&](Atom k) { return k.same(a); }))
            kernels.push_back(a);
        // Returning false keeps any_node walking the whole tree.
        return false;
    });
    return tower::convert::together(arena, q, kernels);
}

// Pairs a positive half power up^(n/2) with a negative one down^(m/2), writes up/down over one
// denominator and keeps the rewrite only when the reduced parts have a lower total degree bound.
// If together reduces (x^2 - 1)/(x - 1) to x + 1, sqrt(x^2 - 1)/sqrt(x - 1) becomes sqrt(x + 1): k
// = 1, both rests are powers 0, that is 1.
std::optional<Atom> cancel_root_quotients(AtomArena& arena, Atom f, Symbol x) {
    // Limits the work on large products.
    if (!f.is_mul() || f.args().size() < 2 || node_count(f) > 400) return std::nullopt;
    std::vector<Atom> fs(f.args().begin(), f.args().end());
    struct Root {
        std::size_t at;
        Atom base;
        std::int64_t n;
    };
    std::vector<Root> roots;
    for (std::size_t i = 0; i < fs.size(); ++i) {
        const auto rf = root_factor(fs[i]);
        // Roots of bases free of x are left alone.
        if (rf && !is_constant(rf->first, x)) roots.push_back({i, rf->first, rf->second});
    }
    bool changed = false;
    for (Root& up : roots) {
        for (Root& down : roots) {
            if (up.n <= 0 || down.n >= 0) continue;
            const std::int64_t k = std::min(up.n, -down.n);
            const Atom q = arena.mul({up.base, arena.pow(down.base, arena.num(-1))});
            const std::optional<Atom> r = together_over_kernels(arena, q, x);
            if (!r) continue;
            std::vector<Atom> num, den;
            for (Atom t : factors_of(*r)) {
                if (t.is_pow() && t.exp().is_num() && t.exp().num() < 0) {
                    den.push_back(int_pow(arena, t.base(), -t.exp().num()));
                } else {
                    num.push_back(t);
                }
            }
            // A negative number in front goes to the denominator's sum, so
            // that neither root shows sqrt(-1): -1/(x - 1) is 1/(1 - x).
            std::int64_t sign = 1;
            for (Atom& t : num) {
                // -2^63 is skipped because its negation overflows.
                if (t.is_num() && t.num() < 0 && t.num() != std::numeric_limits<std::int64_t>::min()) {
                    t = arena.num(-t.num());
                    sign = -sign;
                }
            }
            if (sign < 0) {
                const std::optional<Atom> e = expand::expand_bounded(arena, arena.mul({arena.num(-1), product_of(arena, den)}));
                if (!e) continue;
                den = {*e};
            }
            const Atom nn = zelk_atom::normalize::normalize(arena, product_of(arena, num));
            const Atom dd = zelk_atom::normalize::normalize(arena, product_of(arena, den));
            // Only a common factor counts: a sign moved between the parts
            // would trade sqrt(2 - x^2) for sqrt(x^2 - 2).
            using symbolic_rational::degree_bound;
            if (degree_bound(nn, x) + degree_bound(dd, x) >= degree_bound(up.base, x) + degree_bound(down.base, x))
                continue;
            // up^(m/2) = up^((m - k)/2) * up^(k/2); down likewise.
            auto half = [&](Atom b, std::int64_t m) -> Atom {
                return m == 1 ? arena.fun("sqrt", {b}) : arena.pow(arena.fun("sqrt", {b}), arena.num(m));
            };
            // Each n is odd, so k is odd and (up.n - k)/2 and (down.n + k)/2 are whole.
            const Atom up_rest = int_pow(arena, up.base, (up.n - k) / 2);
            const Atom down_rest = int_pow(arena, down.base, (down.n + k) / 2);
            std::vector<Atom> repl{up_rest, down_rest};
            if (!nn.is_num(1)) repl.push_back(half(nn, k));
            if (!dd.is_num(1)) repl.push_back(half(dd, -k));
            fs[up.at] = product_of(arena, repl);
            // The down factor becomes 1 and both counts drop to 0, so neither root pairs again;
            // break moves on to the next up.
            fs[down.at] = arena.num(1);
            up.n = 0;
            down.n = 0;
            changed = true;
            break;
        }
    }
    if (!changed) return std::nullopt;
    return arena.mul(fs);
}

// q in lowest terms over x and its other symbols, calls and powers to
// non-number exponents, when that is smaller: log(x + sqrt(x^2 + a^2))'
// is (1 + x/s)/(x + s), that is 1/s.
Atom lowest_terms(AtomArena& arena, Atom q, Symbol x) {
    // The recombined form is kept only when it has strictly fewer nodes.
    const std::optional<Atom> r = together_over_kernels(arena, q, x);
    if (!r) return q;
    const Atom n = zelk_atom::normalize::normalize(arena, *r);
    return node_count(n) < node_count(q) ? n : q;
}

// a with the factors that every term of a sum shares taken out in front:
// sec(x)*tan(x) + sec(x)^2 as sec(x)*(tan(x) + sec(x)), so that the sum can
// cancel against a like one.
Atom common_factors_out(AtomArena& arena, Atom a) {
    // For each sum, the multiset of non-numeric factors found in every term is pulled out. x^2*y +
    // x*y^2 spreads to [x, x, y] and [x, y, y], keeps [x, y] in common and gives x*y*(x + y).
    return map_nodes(arena, a, [&](Atom r) -> Atom {
        if (!r.is_add() || r.args().size() < 2) return r;
        auto factors = [](Atom t) {
            return t.is_mul() ? std::vector<Atom>(t.args().begin(), t.args().end()) : std::vector<Atom>{t};
        };
        // A square counts as its base twice.
        auto spread = [&](Atom t) {
            std::vector<Atom> out;
            for (Atom u : factors(t)) {
                // Only exponents 1 to 8 on non-numeric bases are spread into repeated factors.
                if (u.is_pow() && u.exp().is_num() && u.exp().num() >= 1 && u.exp().num() <= 8 && !u.base().is_num()) {
                    for (std::int64_t i = 0; i < u.exp().num(); ++i) out.push_back(u.base());
                } else {
                    out.push_back(u);
                }
            }
            return out;
        };
        std::vector<Atom> common = spread(r.args()[0]);
        std::erase_if(common, [](Atom u) { return u.is_num(); });
        for (Atom t : r.args()) {
            std::vector<Atom> fs = spread(t), keep;
            for (Atom c : common) {
                const auto it = std::find(fs.begin(), fs.end(), c);
                if (it != fs.end()) {
                    fs.erase(it);
                    keep.push_back(c);
                }
            }
            common = keep;
        }
        if (common.empty()) return r;
        std::vector<Atom> sum;
        for (Atom t : r.args()) {
            std::vector<Atom> fs = spread(t);
            // Each common factor survived the intersection with every term, so find cannot miss
            // here.
            for (Atom c : common) fs.erase(std::find(fs.begin(), fs.end(), c));
            sum.push_back(fs.empty() ? arena.num(1) : fs.size() == 1 ? fs[0] : arena.mul(fs));
        }
        common.push_back(arena.add(sum));
        return arena.mul(common);
    });
}

// In each product, the factors free of x are reduced with lowest_terms when they divide by a sum
// and also hold a sum or a symbol beside it, e.g. a parameter sum over a like one.
Atom cancel_parameter_quotients(AtomArena& arena, Atom r, Symbol x) {
    return map_nodes(arena, r, [&](Atom a) -> Atom {
        if (!a.is_mul()) return a;
        std::vector<Atom> fixed, rest;
        bool divided_sum = false, numerator = false;
        for (Atom f : a.args()) {
            if (!is_constant(f, x)) {
                rest.push_back(f);
                continue;
            }
            fixed.push_back(f);
            const bool power = f.is_pow() && f.exp().is_num();
            const Atom base = power ? f.base() : f;
            if (power && f.exp().num() < 0) {
                divided_sum = divided_sum || base.is_add();
            } else if (base.is_add() || base.is_var()) {
                numerator = true;
            }
        }
        // Nothing to cancel without a divided sum and a factor beside it.
        if (!divided_sum || !numerator) return a;
        const Atom part = arena.mul(fixed);
        // Caps the cost of the reduction on large constant parts.
        if (node_count(part) > kParameterQuotientNodes) return a;
        const Atom low = lowest_terms(arena, part, x);
        if (low.same(part)) return a;
        rest.push_back(low);
        // The x-dependent factors come first, then the reduced constant part.
        return rest.size() == 1 ? rest[0] : arena.mul(rest);
    });
}

}  // namespace zelk_calc::integral
