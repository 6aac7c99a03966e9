/*
 * Gives the special-function stage its terms: function heads looked up by position in one name
 * table, builders for products, sums, integer powers and negations that fold numeric zeros, ones
 * and small integer powers as they build, and readers for polynomials, powers of x and linear
 * arguments. poly_coeffs folds bottom-up over an expression and calls poly_mul for every product
 * and power. Both keep coefficient lists from degree 0 upwards, capped at kMaxCoeffs entries. The
 * readers share one convention: an empty optional or false means the shape is not there.
 */
#include "calc/integral/special.hpp"

#include <array>
#include <limits>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/special_util.hpp"

// The special-function stage's terms: heads, cleaning builders, polynomial
// coefficients and the shapes it reads (powers of x, linear arguments).
namespace zelk_calc::integral::special {

namespace traverse = zelk_atom::traverse;

namespace {

// A name's index in this table is its Code: from_name casts the index and name() reads the table
// by code, so the order here fixes what each Code means.
constexpr std::array<std::string_view, 8> kHeadNames = {"erf", "erfc", "erfi", "Si", "Ci", "Shi", "Chi", "Ei"};

// Per-node result of the poly_coeffs fold: free holds while no x occurs in the subtree, and then c
// holds the subtree itself as the only coefficient; ok turns false once the subtree is not a
// polynomial the fold can read, and stays false up to the root.
struct Walk {
    bool free = true;  // no x below
    bool ok = true;    // a polynomial of degree <= 8
    Coeffs c;
};

}  // namespace

// Exact, case-sensitive linear search; a name not in the table gives an empty result.
std::optional<Head> Head::from_name(std::string_view name) {
    for (std::size_t i = 0; i < kHeadNames.size(); ++i) {
        if (kHeadNames[i] == name) return Head{static_cast<Code>(i)};
    }
    return std::nullopt;
}

std::string_view Head::name() const { return kHeadNames[code]; }

// A numeric 0 among the factors makes the whole product 0 at once, and numeric 1s are dropped. No
// factors left gives 1, and one left is returned itself with no product node around it. Example:
// {2, 1, y} gives 2*y, {1, 1} gives 1.
Atom muln(AtomArena& arena, std::span<const Atom> factors) {
    std::vector<Atom> kept;
    for (Atom f : factors) {
        if (f.is_num(0)) return num(arena, 0);
        if (!f.is_num(1)) kept.push_back(f);
    }
    if (kept.empty()) return num(arena, 1);
    if (kept.size() == 1) return kept[0];
    return arena.mul(kept);
}
Atom muln(AtomArena& arena, std::initializer_list<Atom> factors) {
    return muln(arena, std::span<const Atom>(factors.begin(), factors.size()));
}

// Drops numeric zeros only; like terms are not merged. No terms left gives 0 and one left is
// returned alone, so {0, y, 0} gives y.
Atom addn(AtomArena& arena, std::span<const Atom> terms) {
    std::vector<Atom> kept;
    for (Atom t : terms) {
        if (!t.is_num(0)) kept.push_back(t);
    }
    if (kept.empty()) return num(arena, 0);
    if (kept.size() == 1) return kept[0];
    return arena.add(kept);
}
Atom addn(AtomArena& arena, std::initializer_list<Atom> terms) {
    return addn(arena, std::span<const Atom>(terms.begin(), terms.size()));
}

// x^0 is 1 for every base, 0^0 included. A numeric base folds when the exponent is positive, below
// 2^32 and the power fits in 64 bits, by square-and-multiply: for 3^5, bit 1 of e = 5 sets r to 3
// and b squares to 9, the zero bit squares b to 81, and the last bit gives r = 243. Overflow,
// negative exponents and symbolic bases keep a pow node.
Atom powi_clean(AtomArena& arena, Atom base, std::int64_t n) {
    if (n == 0) return num(arena, 1);
    if (base.is_num()) {
        const std::int64_t c = base.num();
        // ±1 to any power, negative ones included, is decided by parity alone, so these never
        // overflow.
        if (c == -1) return num(arena, n % 2 != 0 ? -1 : 1);
        if (c == 1) return num(arena, 1);
        // 0 to a negative power has no value and is kept as a pow node, not folded.
        if (c == 0) return n > 0 ? num(arena, 0) : arena.pow(base, num(arena, n));
        if (n > 0 && n < (std::int64_t{1} << 32)) {
            std::int64_t r = 1, b = c;
            std::uint64_t e = static_cast<std::uint64_t>(n);
            bool overflow = false;
            while (e != 0 && !overflow) {
                if ((e & 1U) != 0 && __builtin_mul_overflow(r, b, &r)) overflow = true;
                e >>= 1U;
                // The last squaring is skipped once no bits remain, so a square that is never used
                // cannot report a false overflow.
                if (e != 0 && __builtin_mul_overflow(b, b, &b)) overflow = true;
            }
            if (!overflow) return num(arena, r);
        }
    }
    // A first power returns the base as is instead of wrapping it.
    if (n == 1) return base;
    return arena.pow(base, num(arena, n));
}

// -INT64_MIN does not fit in 64 bits, so that number becomes an unsimplified -1 * t product, as
// does every non-numeric atom.
Atom negate(AtomArena& arena, Atom t) {
    if (t.is_num() && t.num() != std::numeric_limits<std::int64_t>::min()) return num(arena, -t.num());
    return arena.mul({num(arena, -1), t});
}

// An empty list stands for the zero polynomial, and an empty result means the product would pass
// kMaxCoeffs entries. Each output slot gathers the products p[i]*q[j] with i + j equal to its
// index, skipping numeric zero coefficients, and addn sums them, so a slot with none is 0.
// Example: {a, 1} times {b, 1} gives {a*b, a + b, 1}.
std::optional<Coeffs> poly_mul(AtomArena& arena, const Coeffs& p, const Coeffs& q) {
    if (p.empty() || q.empty()) return Coeffs{};
    if (p.size() + q.size() - 1 > kMaxCoeffs) return std::nullopt;
    std::vector<std::vector<Atom>> terms(p.size() + q.size() - 1);
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i].is_num(0)) continue;
        for (std::size_t j = 0; j < q.size(); ++j) {
            if (q[j].is_num(0)) continue;
            terms[i + j].push_back(muln(arena, {p[i], q[j]}));
        }
    }
    Coeffs out;
    for (const auto& t : terms) out.push_back(addn(arena, t));
    return out;
}

// Reads f as a polynomial in x, coefficients from x^0 up. An x-free subtree is one constant
// coefficient, x is {0, 1}, sums add entry by entry, and products and literal powers multiply
// through poly_mul. Anything else containing x (a function of x, a negative or symbolic exponent,
// an over-long list) empties the result. Example: x^2*y + 3 gives {3, 0, y}.
std::optional<Coeffs> poly_coeffs(AtomArena& arena, Atom f, Symbol x) {
    Walk w = traverse::fold<Walk>(f, [&](const traverse::Node<Walk>& n) {
        Walk r;
        const Atom a = n.atom;
        for (const Walk& k : n.kids) {
            if (!k.free) r.free = false;
            if (!k.ok) r.ok = false;
        }
        // x itself marks its node as not free, and through the loop above every ancestor too.
        if (is_var_named(a, x)) r.free = false;
        if (r.free) {
            r.c = {a};
            return r;
        }
        if (!r.ok) return r;
        // A variable reaching this point is x, since any other variable is free and was returned
        // above.
        if (a.is_var()) {
            r.c = {num(arena, 0), num(arena, 1)};
        } else if (a.is_add()) {
            // One sum per entry: a long sum stays flat, not a chain as deep as it is long.
            std::vector<std::vector<Atom>> terms(1);
            for (const Walk& k : n.kids) {
                // A child list longer than kMaxCoeffs ends the walk as not a polynomial.
                if (k.c.size() > kMaxCoeffs) return Walk{false, false, {}};
                if (k.c.size() > terms.size()) terms.resize(k.c.size());
                for (std::size_t i = 0; i < k.c.size(); ++i) terms[i].push_back(k.c[i]);
            }
            for (const auto& t : terms) r.c.push_back(addn(arena, t));
        } else if (a.is_mul()) {
            // The x-free factors go in one product, for the same reason.
            std::vector<Atom> scale;
            // Starts from the constant 1 and multiplies in each x-dependent factor; free factors
            // wait in scale and join as one product at the end.
            r.c = {num(arena, 1)};
            for (const Walk& k : n.kids) {
                if (k.free) {
                    scale.push_back(k.c[0]);
                    continue;
                }
                auto m = poly_mul(arena, r.c, k.c);
                if (!m) return Walk{false, false, {}};
                r.c = std::move(*m);
            }
            if (!scale.empty()) {
                auto m = poly_mul(arena, {muln(arena, scale)}, r.c);
                if (!m) return Walk{false, false, {}};
                r.c = std::move(*m);
            }
        } else if (a.is_pow() && a.exp().is_num() && a.exp().num() >= 0 && a.exp().num() <= 8) {
            // x^k with a literal exponent from 0 to 8 multiplies the base's coefficients in k
            // times, starting from {1}, so x^0 gives {1}; other exponents go to the else branch.
            r.c = {num(arena, 1)};
            for (std::int64_t i = 0; i < a.exp().num(); ++i) {
                auto m = poly_mul(arena, r.c, n.kids[0].c);
                if (!m) return Walk{false, false, {}};
                r.c = std::move(*m);
            }
        } else {
            r.ok = false;
        }
        return r;
    });
    if (!w.ok) return std::nullopt;
    return std::move(w.c);
}

// x gives (true, 1) and x^k with literal k >= 1 gives (true, k); every other shape, x^0, x^-1 and
// symbolic exponents included, gives (false, 0).
std::pair<bool, std::int64_t> x_power(Atom f, Symbol x) {
    if (is_var_named(f, x)) return {true, 1};
    if (f.is_pow() && is_var_named(f.base(), x) && f.exp().is_num() && f.exp().num() >= 1) {
        return {true, f.exp().num()};
    }
    return {false, 0};
}

// Reads f as c * (x^e)^(-k) and returns c with the order e*k. A lone such power has c = 1; a
// product may hold any x-constant factors, which muln joins into c, and exactly one such power. A
// second x-dependent factor, an exponent that is not a negative literal, INT64_MIN (whose negation
// overflows) or an order mul_i64 does not produce declines. Example: 3*x^-2 gives (3, 2), and
// (x^2)^-3 gives (1, 6).
std::optional<std::pair<Atom, std::int64_t>> neg_power_monomial(AtomArena& arena, Atom f, Symbol x) {
    auto order = [&](Atom p) -> std::optional<std::int64_t> {
        if (!p.is_pow() || !p.exp().is_num() || p.exp().num() >= 0) return std::nullopt;
        auto [is, e] = x_power(p.base(), x);
        if (!is || p.exp().num() == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        auto n = mul_i64(e, -p.exp().num());
        if (!n || *n <= 0) return std::nullopt;
        return n;
    };
    if (auto n = order(f)) return std::pair{num(arena, 1), *n};
    if (!f.is_mul()) return std::nullopt;
    std::optional<std::int64_t> found;
    std::vector<Atom> rest;
    for (Atom c : f.args()) {
        if (is_constant(c, x)) {
            rest.push_back(c);
            continue;
        }
        auto n = order(c);
        if (!n || found) return std::nullopt;
        found = n;
    }
    if (!found) return std::nullopt;
    return std::pair{muln(arena, rest), *found};
}

// True for x^2 and for a squared product of one x with any number of -1 factors, such as (-1*x)^2;
// other bases, including a product without x, give false.
bool is_x_squared(Atom w, Atom x) {
    if (!w.is_pow() || !w.exp().is_num(2)) return false;
    const Atom b = w.base();
    if (is_var_named(b, x.name())) return true;
    if (!b.is_mul()) return false;
    int xs = 0;
    for (Atom c : b.args()) {
        if (is_var_named(c, x.name())) {
            ++xs;
        } else if (!c.is_num(-1)) {
            return false;
        }
    }
    // (x*x)^2 is x^4: exactly one x.
    return xs == 1;
}

// Splits u through linear_form; both returned parts must be free of x, and the part named a must
// not normalize to 0. The Linear then carries u, the normalized c part, the normalized a part, x
// as an atom and whether the c part is zero, in that order.
std::optional<Linear> lin_of(AtomArena& arena, Atom u, Symbol x) {
    auto lf = linear_form(arena, u, x);
    if (!lf) return std::nullopt;
    if (!is_constant(lf->a, x) || !is_constant(lf->c, x)) return std::nullopt;
    const Atom a = zelk_atom::normalize::normalize(arena, lf->a);
    const Atom b = zelk_atom::normalize::normalize(arena, lf->c);
    if (a.is_num(0)) return std::nullopt;
    return Linear{u, b, a, arena.var(x), b.is_num(0)};
}

}  // namespace zelk_calc::integral::special
