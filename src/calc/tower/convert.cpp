/*
 * Turns atoms into rational functions over Q by a memoised post-order walk, and writes rational
 * functions back as raw atoms. ToRational decides in known() which atoms are leaves (listed
 * variables) or failures (other symbols, functions, symbolic powers), and in leave() builds sums,
 * products and integer powers from its children's results. One work counter, starting at zero per
 * conversion, is charged by every product and power; passing kPowerWork or overflowing an exponent
 * makes the whole conversion give nothing. The way back sorts terms by before() and writes each as
 * a product of factors; together() runs both ways with a gcd in between.
 */
#include "calc/tower/convert.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "atom/traverse.hpp"
#include "calc/terms/parts.hpp"
#include "core/error.hpp"
#include "poly/multivariate_gcd/gcd.hpp"

namespace zelk_calc::tower::convert {

namespace traverse = zelk_atom::traverse;
using zelk_atom::Kind;
using zelk_domain::integer::Integer;

namespace {

using Result = std::optional<RationalPolynomial>;

// A product of two fractions as pow_u64 forms it; zero when a numerator is.
RationalPolynomial times(const RationalPolynomial& a, const RationalPolynomial& b) {
    // A zero factor returns zero at once rather than multiplying out the denominators.
    if (a.num.is_zero() || b.num.is_zero()) return RationalPolynomial::zero(a.n_vars());
    return RationalPolynomial::from_num_den(a.num * b.num, a.den * b.den);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t s = 0;
    // Clamping to the maximum keeps a sum above any limit once it would wrap, so a huge charge
    // never reads as small.
    return __builtin_add_overflow(a, b, &s) ? std::numeric_limits<std::uint64_t>::max() : s;
}

// The charge of one product: terms times terms, numerators and denominators.
std::uint64_t charge(const RationalPolynomial& a, const RationalPolynomial& b) {
    auto prod = [](std::uint64_t x, std::uint64_t y) {
        std::uint64_t p = 0;
        return __builtin_mul_overflow(x, y, &p) ? std::numeric_limits<std::uint64_t>::max() : p;
    };
    // Example: a with 3 numerator and 1 denominator terms, b with 2 and 1, charges 3*2 + 1*1 = 7.
    return saturating_add(prod(a.num.size(), b.num.size()), prod(a.den.size(), b.den.size()));
}

// Machine words of the widest coefficient of a fraction's parts.
std::uint64_t widest_words(const RationalPolynomial& a) {
    std::uint64_t bits = 0;
    for (const QPolynomial* p : {&a.num, &a.den})
        for (const auto& [e, c] : p->terms()) bits = std::max({bits, c.numer().bits(), c.denom().bits()});
    // Bits of the numerators and denominators of all coefficients: 0 to 63 bits give 1 word, a
    // 100-bit coefficient 2 words.
    return 1 + bits / 64;
}

// The charge of a product of factors of a product: word products, so that
// wide coefficients count (a polynomial substituted into itself doubles its
// degree and its coefficients' width each time).
std::uint64_t wide_charge(const RationalPolynomial& a, const RationalPolynomial& b) {
    std::uint64_t w = 0;
    // Each overflow saturates, so the caller's running sum passes kPowerWork.
    if (__builtin_mul_overflow(widest_words(a), widest_words(b), &w)) return std::numeric_limits<std::uint64_t>::max();
    std::uint64_t p = 0;
    return __builtin_mul_overflow(charge(a, b), w, &p) ? std::numeric_limits<std::uint64_t>::max() : p;
}

// pow_u64 with every product charged to `work`; nothing past the limit.
Result bounded_pow(const RationalPolynomial& b, std::uint64_t k, std::uint64_t& work) {
    RationalPolynomial result = RationalPolynomial::one(b.n_vars());
    RationalPolynomial p = b;
    auto spend = [&](const RationalPolynomial& x, const RationalPolynomial& y) {
        // Charged before each multiply, so a product that would pass the limit is refused
        // unformed; work is the caller's counter, shared with the other nodes of the walk.
        work = saturating_add(work, charge(x, y));
        return work <= kPowerWork;
    };
    while (k > 0) {
        if ((k & 1U) != 0) {
            if (!spend(result, p)) return std::nullopt;
            result = times(result, p);
        }
        k >>= 1U;
        // Example k = 5 (binary 101): result = b, p = b^2, then p = b^4, result = b^5; two
        // products and two squares are charged, and the square after the top bit is skipped.
        if (k == 0) break;  // the last square is never used
        if (!spend(p, p)) return std::nullopt;
        p = times(p, p);
    }
    return result;
}

struct ToRational {
    // vars[i] stands for variable i; n is the variable count of every result; work accumulates
    // over all nodes of one walk.
    std::span<const Atom> vars;
    std::uint64_t n;
    std::uint64_t work = 0;

    RationalPolynomial variable(std::size_t i) const {
        ZELK_ASSERT(i < n, "atom_to_rational_extended: variable position beyond the variable count");
        ExponentVector e(n, 0);
        e[i] = 1;
        QPolynomial m = QPolynomial::from_terms(n, {{std::move(e), Rational(1)}});
        return RationalPolynomial{std::move(m), QPolynomial(n).one()};
    }

    // Listed atoms are leaves; other symbols, functions and powers with a
    // non-number exponent are not rational functions: no descent.
    bool known(Atom a, Result& out) {
        for (std::size_t i = 0; i < vars.size(); ++i) {
            if (vars[i] == a) {
                out = variable(i);
                return true;
            }
        }
        switch (a.kind()) {
            case Kind::Var:
            case Kind::Fun: out = std::nullopt; return true;
            case Kind::Pow:
                // Only a Num exponent gives an integer power that leave() can build.
                if (a.args()[1].kind() != Kind::Num) {
                    out = std::nullopt;
                    return true;
                }
                return false;
            default: return false;
        }
    }

    Result leave(const traverse::Node<Result>& node) {
        const Atom a = node.atom;
        switch (a.kind()) {
            case Kind::Num: {
                // Zero is kept as the empty polynomial rather than a constant term of zero.
                if (a.num() == 0) return RationalPolynomial::zero(n);
                QPolynomial c = QPolynomial::from_terms(n, {{ExponentVector(n, 0), Rational(a.num())}});
                return RationalPolynomial{std::move(c), QPolynomial(n).one()};
            }
            case Kind::Add: {
                RationalPolynomial acc = RationalPolynomial::zero(n);
                for (const Result& k : node.kids) {
                    // Any child that is no rational function makes the whole sum nothing.
                    if (!k) return std::nullopt;
                    acc = acc.add(*k);
                }
                return acc;
            }
            case Kind::Mul: {
                RationalPolynomial acc = RationalPolynomial::one(n);
                bool failed = false;
                for (const Result& k : node.kids) {
                    // After a failing factor the rest are neither charged nor multiplied; the
                    // product fails at the end.
                    if (!k) {
                        failed = true;
                        continue;
                    }
                    if (failed) continue;
                    // Charged by wide_charge so that growing coefficients count, and checked
                    // before the product is formed.
                    work = saturating_add(work, wide_charge(acc, *k));
                    if (work > kPowerWork) return std::nullopt;
                    acc = times(acc, *k);
                }
                if (failed) return std::nullopt;
                return acc;
            }
            case Kind::Pow: {
                const Result& base = node.kids[0];
                if (!base) return std::nullopt;
                const std::int64_t k = a.args()[1].num();
                // -2^63 has no positive counterpart; large powers are refused.
                if (k == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
                const std::uint64_t mag = k < 0 ? static_cast<std::uint64_t>(-k) : static_cast<std::uint64_t>(k);
                // Example: x^-3 gives mag 3, builds x^3, then 1/x^3; an exponent of 100001 is
                // refused before any work.
                if (mag > kMaxExponent) return std::nullopt;
                Result p = bounded_pow(*base, mag, work);
                if (!p) return std::nullopt;
                if (k >= 0) return p;
                return RationalPolynomial::one(n).div(*p);
            }
            default: return std::nullopt;  // unlisted symbols and functions stop in known()
        }
    }
};

// The term order of poly_to_atom: the last variable most significant, larger first.
bool before(const ExponentVector& a, const ExponentVector& b) {
    // Missing positions count as zero. For (x, t): t^2 = (0, 2) against x*t = (1, 1) differs first
    // at t, 2 > 1, so t^2 comes first; x*t against t = (0, 1) ties at t and wins at x.
    const std::size_t len = std::max(a.size(), b.size());
    for (std::size_t i = len; i-- > 0;) {
        const std::uint64_t x = i < a.size() ? a[i] : 0;
        const std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

}  // namespace

std::optional<RationalPolynomial> atom_to_rational_extended(Atom a, std::span<const Atom> vars, std::uint64_t n) {
    // A fresh visitor and memo per call: work starts at zero, and a shared subterm is converted
    // once.
    ToRational v{vars, n};
    traverse::Memo<Result> memo;
    try {
        return traverse::post_order<Result>(a, v, &memo);
    } catch (const zelk_core::OverflowError&) {
        return std::nullopt;  // an exponent sum past 64 bits
    }
}

std::optional<Atom> together(AtomArena& arena, Atom a, std::span<const Atom> vars) {
    auto q = atom_to_rational_extended(a, vars, vars.size());
    if (!q) return std::nullopt;
    // With one variable the gcd step is skipped; the fraction still passes through from_num_den
    // below.
    if (vars.size() > 1)
        if (const auto g = zelk_poly::multivariate_gcd::multivariate_gcd_field(q->num, q->den); g && !g->is_zero()) {
            // If either exact division fails, the undivided fraction is kept.
            auto n = q->num.checked_div_exact(*g), d = q->den.checked_div_exact(*g);
            if (n && d) *q = RationalPolynomial{std::move(*n), std::move(*d)};
        }
    return rational_to_atom(arena, RationalPolynomial::from_num_den(q->num, q->den), vars);
}

RationalPolynomial pow_u64(const RationalPolynomial& b, std::uint64_t k) {
    RationalPolynomial result = RationalPolynomial::one(b.n_vars());
    RationalPolynomial p = b;
    // Unlike bounded_pow, no work is charged and no exponent refused.
    while (k > 0) {
        if ((k & 1U) != 0) result = times(result, p);
        p = times(p, p);
        k >>= 1U;
    }
    return result;
}

bool is_const_one(const QPolynomial& p) {
    // One term, all exponents zero, coefficient one; the zero polynomial has no term and fails.
    if (p.size() != 1) return false;
    const auto& [e, c] = *p.terms().begin();
    return std::all_of(e.begin(), e.end(), [](std::uint64_t x) { return x == 0; }) && c.is_one();
}

std::optional<Atom> term_to_atom(AtomArena& arena, const ExponentVector& e, const Rational& c,
                                 std::span<const Atom> vars) {
    const std::optional<std::int64_t> num = c.numer().to_i64();
    const std::optional<std::int64_t> den = c.denom().to_i64();
    // A numerator or denominator outside 64 bits gives nothing, and with it the whole written
    // polynomial.
    if (!num || !den) return std::nullopt;
    const bool has_var = std::any_of(e.begin(), e.end(), [](std::uint64_t x) { return x != 0; });
    std::vector<Atom> factors;
    // Example 3/4*x^2 gives the factors 3, 4^-1, x^2; x alone gives just x, while a constant 1
    // keeps its factor, so the list is never empty.
    if (*den == 1) {
        if (*num != 1 || !has_var) factors.push_back(arena.num(*num));
    } else {
        if (*num != 1) factors.push_back(arena.num(*num));
        factors.push_back(arena.pow(arena.num(*den), arena.num(-1)));
    }
    for (std::size_t j = 0; j < e.size(); ++j) {
        if (e[j] == 0) continue;
        ZELK_ASSERT(j < vars.size(), "term_to_atom: exponent at a position beyond the variable list");
        if (e[j] == 1) {
            factors.push_back(vars[j]);
        } else {
            // Exponents are written as int64 numbers, so larger ones give nothing.
            if (e[j] > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            factors.push_back(arena.pow(vars[j], arena.num(static_cast<std::int64_t>(e[j]))));
        }
    }
    return terms::product_of(arena, factors);
}

std::optional<Atom> poly_to_atom(AtomArena& arena, const QPolynomial& p, std::span<const Atom> vars) {
    std::vector<const std::pair<const ExponentVector, Rational>*> terms;
    terms.reserve(p.size());
    for (const auto& t : p.terms()) terms.push_back(&t);
    // Pointers are sorted, leaving p untouched, so terms come out in before() order whatever p's
    // storage order.
    std::sort(terms.begin(), terms.end(), [](auto* a, auto* b) { return before(a->first, b->first); });
    std::vector<Atom> atoms;
    atoms.reserve(terms.size());
    for (const auto* t : terms) {
        std::optional<Atom> a = term_to_atom(arena, t->first, t->second, vars);
        if (!a) return std::nullopt;
        atoms.push_back(*a);
    }
    // The zero polynomial writes as 0; a single term is not wrapped in a sum.
    if (atoms.empty()) return arena.num(0);
    if (atoms.size() == 1) return atoms[0];
    return arena.add(atoms);
}

std::optional<Atom> rational_to_atom(AtomArena& arena, const RationalPolynomial& r, std::span<const Atom> vars) {
    const std::optional<Atom> num = poly_to_atom(arena, r.num, vars);
    if (!num) return std::nullopt;
    // A denominator of one writes the numerator alone; a numerator of one writes only den^-1, as
    // in 1/(x + 1) = (x + 1)^-1.
    if (is_const_one(r.den)) return num;
    const bool unit = is_const_one(r.num);
    const std::optional<Atom> den = poly_to_atom(arena, r.den, vars);
    if (!den) return std::nullopt;
    const Atom recip = arena.pow(*den, arena.num(-1));
    if (unit) return recip;
    return arena.mul({*num, recip});
}

}  // namespace zelk_calc::tower::convert
