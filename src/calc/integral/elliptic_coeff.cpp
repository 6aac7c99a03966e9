/*
 * Exact coefficient and polynomial arithmetic for the elliptic stage. A Coeff is a sum of Terms,
 * each a rational Q times factors that are atoms to integer powers; a term's key is the sorted
 * text of its factors, and terms stay sorted by key so addition is a merge in which equal keys
 * combine. Poly is a vector of Coeffs indexed by degree, trimmed of trailing zeros after most
 * operations, and Rat is a pair of Polys read as a quotient without cancelling. coeff_of turns an
 * atom into a Coeff by a budgeted walk, while coeff_to_atom and poly_to_atom turn results back.
 * Operations give nothing on overflow or past a size cap.
 */
#include "calc/integral/elliptic_coeff.hpp"

#include <algorithm>
#include <limits>

#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "calc/terms/parts.hpp"

namespace zelk_calc::integral::elliptic {

namespace traverse = zelk_atom::traverse;

namespace {

// Sorts the factors by text (ties keep their order) and rebuilds the key.
void finish_term(Term& t) {
    std::stable_sort(t.factors.begin(), t.factors.end(),
                     [](const Factor& p, const Factor& q) { return p.text < q.text; });
    t.key = factor_key(t.factors);
}

// An atom kept whole as a single factor with coefficient 1; its printed text feeds the key.
Term opaque_term(Atom a, std::int64_t exp) {
    Term t{Q(1), {}, {Factor{a, exp, zelk_atom::to_string(a)}}};
    t.key = factor_key(t.factors);
    return t;
}

Coeff opaque(Atom a, std::int64_t exp = 1) { return Coeff{{opaque_term(a, exp)}}; }

// The product of two terms; a zero coefficient gives an empty factor list
// and c = 0, which the caller skips.
std::optional<Term> mul_terms(const Term& s, const Term& t) {
    // Factors merge by atom equality and exponents add with an overflow check; a factor whose
    // exponents cancel is dropped, e.g. a^2 * a^-2 leaves no factor, and the key is rebuilt.
    auto c = s.c * t.c;
    if (!c) return std::nullopt;
    Term r{*c, {}, s.factors};
    if (c->is_zero()) return r;
    for (const Factor& f : t.factors) {
        auto it = std::find_if(r.factors.begin(), r.factors.end(), [&](const Factor& g) { return g.atom == f.atom; });
        if (it == r.factors.end()) {
            r.factors.push_back(f);
            continue;
        }
        auto e = terms::add_i64(it->exp, f.exp);
        if (!e) return std::nullopt;
        it->exp = *e;
    }
    std::erase_if(r.factors, [](const Factor& f) { return f.exp == 0; });
    finish_term(r);
    return r;
}

std::optional<Atom> int_atom(AtomArena& arena, zelk_calc::terms::i128 v) {
    auto n = zelk_calc::terms::narrow_i64(v);
    if (!n) return std::nullopt;
    return arena.num(*n);
}

std::optional<Atom> term_atom(AtomArena& arena, const Term& t) {
    std::vector<Atom> items;
    // The numerator is written unless it is 1 before factors, and the denominator as d^-1: 3/2*a^2
    // becomes 3 * 2^-1 * a^2, and 1 with no factors becomes the number 1. Parts wider than int64
    // give nothing.
    if (t.c.num() != 1 || t.factors.empty()) {
        auto n = int_atom(arena, t.c.num());
        if (!n) return std::nullopt;
        items.push_back(*n);
    }
    if (t.c.den() != 1) {
        auto d = int_atom(arena, t.c.den());
        if (!d) return std::nullopt;
        items.push_back(arena.pow(*d, arena.num(-1)));
    }
    for (const Factor& f : t.factors) items.push_back(f.exp == 1 ? f.atom : arena.pow(f.atom, arena.num(f.exp)));
    if (items.size() == 1) return items[0];
    return arena.mul(items);
}

// coeff_of's walk: one budget unit per node the conversion looks at, taken
// in the order of a depth-first descent; a power's exponent is read, not
// converted, and leaves of the conversion (names, calls, other powers)
// are not descended into.
class CoeffOf {
public:
    // An exhausted budget does not fail the walk: each node reached after it becomes an opaque
    // factor.
    explicit CoeffOf(unsigned budget) : budget_(budget) {}

    // Only powers with a nonzero integer exponent within kMaxCoeffPow either way are taken apart;
    // every other power stays opaque.
    static bool power_descends(Atom a) {
        if (!a.is_pow() || !a.exp().is_num()) return false;
        const std::int64_t c = a.exp().num();
        return c != 0 && c >= -kMaxCoeffPow && c <= kMaxCoeffPow;
    }

    void between(Atom parent, std::size_t i) { skip_ = parent.is_pow() && i == 1; }

    bool known(Atom a, Coeff& out) {
        if (skip_) {
            skip_ = false;
            return true;
        }
        if (budget_ == 0) {
            out = opaque(a);
            return true;
        }
        --budget_;
        if (a.is_num()) {
            // A zero number leaves out as the empty Coeff, which is zero.
            if (a.num() != 0) out = Coeff::of(Q(a.num()));
            return true;
        }
        if (a.is_add() || a.is_mul() || power_descends(a)) return false;
        out = opaque(a);
        return true;
    }

    // An overflowing sum or product keeps the whole node as one opaque factor rather than failing.
    Coeff leave(const traverse::Node<Coeff>& n) {
        const Atom a = n.atom;
        if (a.is_add()) {
            Coeff sum;
            for (const Coeff& k : n.kids) {
                auto s = Coeff::add(sum, k);
                if (!s) return opaque(a);
                sum = std::move(*s);
            }
            return sum;
        }
        if (a.is_mul()) {
            Coeff prod = Coeff::one();
            for (const Coeff& k : n.kids) {
                auto p = Coeff::mul(prod, k);
                if (!p) return opaque(a);
                prod = std::move(*p);
            }
            return prod;
        }
        // A power with a small nonzero integer exponent.
        const Coeff& b = n.kids[0];
        const std::int64_t c = a.exp().num();
        // Positive powers expand by repeated multiplication, and a single term inverts directly. A
        // negative power of a sum keeps the sum as one factor with that exponent, e.g. (a + b)^-2
        // becomes the factor a + b to the -2.
        if (c > 0 || b.terms.size() == 1) {
            auto p = b.pow(c);
            if (!p) return opaque(a);
            return std::move(*p);
        }
        if (b.terms.size() >= 2) return opaque(a.base(), c);
        return opaque(a);  // zero to a negative power: no value to take apart
    }

private:
    unsigned budget_;
    bool skip_ = false;
};

}  // namespace

// Joins text^exp strings in sorted order with '*', so the key does not depend on factor order:
// factors b^-1 and a^2 give a^2*b^-1.
std::string factor_key(const std::vector<Factor>& factors) {
    std::vector<std::string> parts;
    parts.reserve(factors.size());
    for (const Factor& f : factors) parts.push_back(f.text + "^" + std::to_string(f.exp));
    std::sort(parts.begin(), parts.end());
    std::string key;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) key += '*';
        key += parts[i];
    }
    return key;
}

Coeff Coeff::one() { return of(Q(1)); }

Coeff Coeff::of(Q c) {
    Coeff r;
    if (!c.is_zero()) r.terms.push_back(Term{c, {}, {}});
    return r;
}

bool Coeff::is_one() const { return terms.size() == 1 && terms[0].factors.empty() && terms[0].c == Q(1); }

Coeff Coeff::neg() const {
    Coeff r = *this;
    // A reduced part is never -2^127, so the negation fits.
    for (Term& t : r.terms) t.c = *Q::make(-t.c.num(), t.c.den());
    return r;
}

// Merges two term lists sorted by key with unique keys, keeping the result sorted; equal keys add
// their rationals and drop the term when the sum is zero. Rational overflow gives nothing.
std::optional<Coeff> Coeff::add(const Coeff& a, const Coeff& b) {
    Coeff r;
    r.terms.reserve(a.terms.size() + b.terms.size());
    std::size_t i = 0, j = 0;
    while (i < a.terms.size() || j < b.terms.size()) {
        if (j == b.terms.size() || (i < a.terms.size() && a.terms[i].key < b.terms[j].key)) {
            r.terms.push_back(a.terms[i++]);
        } else if (i == a.terms.size() || b.terms[j].key < a.terms[i].key) {
            r.terms.push_back(b.terms[j++]);
        } else {
            auto c = a.terms[i].c + b.terms[j].c;
            if (!c) return std::nullopt;
            if (!c->is_zero()) {
                r.terms.push_back(a.terms[i]);
                r.terms.back().c = *c;
            }
            ++i;
            ++j;
        }
    }
    return r;
}

std::optional<Coeff> Coeff::mul(const Coeff& a, const Coeff& b) {
    // Builds the product one term at a time through add so the sorted-key order holds, and gives
    // up once the running sum passes kMaxTerms terms.
    Coeff r;
    for (const Term& s : a.terms) {
        for (const Term& t : b.terms) {
            auto p = mul_terms(s, t);
            if (!p) return std::nullopt;
            if (p->c.is_zero()) continue;
            auto sum = add(r, Coeff{{std::move(*p)}});
            if (!sum) return std::nullopt;
            r = std::move(*sum);
            if (r.terms.size() > kMaxTerms) return std::nullopt;
        }
    }
    return r;
}

std::optional<Coeff> Coeff::inv() const {
    // Only a single term inverts: the rational flips and each exponent is negated, the most
    // negative int64 being refused since its negation overflows; the key is rebuilt for the new
    // exponents.
    if (terms.size() != 1) return std::nullopt;
    const Term& t = terms[0];
    auto c = Q::make(t.c.den(), t.c.num());
    if (!c) return std::nullopt;
    Term r{*c, {}, t.factors};
    for (Factor& f : r.factors) {
        if (f.exp == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        f.exp = -f.exp;
    }
    finish_term(r);
    return Coeff{{std::move(r)}};
}

std::optional<Coeff> Coeff::pow(std::int64_t n) const {
    // n = 0 is refused rather than giving one. A negative n multiplies |n| times, then inverts, so
    // only a product that stays a single term has a negative power.
    if (n == 0 || n > kMaxCoeffPow || n < -kMaxCoeffPow || terms.size() > kMaxTerms) return std::nullopt;
    Coeff r = one();
    for (std::int64_t i = 0; i < (n < 0 ? -n : n); ++i) {
        auto p = mul(r, *this);
        if (!p) return std::nullopt;
        r = std::move(*p);
    }
    if (n < 0) return r.inv();
    return r;
}

std::optional<Coeff> coeff_recip(AtomArena& arena, const Coeff& c) {
    // Zero has no reciprocal. A sum of several terms becomes one opaque factor with exponent -1,
    // so 1/(a + b) is the factor a + b to the -1.
    if (c.is_zero()) return std::nullopt;
    if (c.terms.size() == 1) return c.inv();
    auto a = coeff_to_atom(arena, c);
    if (!a) return std::nullopt;
    return opaque(*a, -1);
}

Coeff coeff_of(Atom a, unsigned budget) { return traverse::post_order<Coeff>(a, CoeffOf(budget)); }

std::optional<Atom> coeff_to_atom(AtomArena& arena, const Coeff& c) {
    if (c.is_zero()) return arena.num(0);
    std::vector<Atom> terms;
    for (const Term& t : c.terms) {
        auto a = term_atom(arena, t);
        if (!a) return std::nullopt;
        terms.push_back(*a);
    }
    if (terms.size() == 1) return terms[0];
    return arena.add(terms);
}

Poly poly_trim(Poly p) {
    while (!p.empty() && p.back().is_zero()) p.pop_back();
    return p;
}

std::optional<Poly> poly_add(const Poly& a, const Poly& b) {
    // The shorter operand reads as padded with zeros; the sum is trimmed, so cancelling top terms
    // lower the degree.
    Poly r(std::max(a.size(), b.size()));
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (i >= a.size()) {
            r[i] = b[i];
        } else if (i >= b.size()) {
            r[i] = a[i];
        } else {
            auto s = Coeff::add(a[i], b[i]);
            if (!s) return std::nullopt;
            r[i] = std::move(*s);
        }
    }
    return poly_trim(std::move(r));
}

std::optional<Poly> poly_mul(const Poly& a, const Poly& b) {
    // An empty polynomial is zero and absorbs the product.
    if (a.empty() || b.empty()) return Poly{};
    Poly r(a.size() + b.size() - 1);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j) {
            auto p = Coeff::mul(a[i], b[j]);
            if (!p) return std::nullopt;
            auto s = Coeff::add(r[i + j], *p);
            if (!s) return std::nullopt;
            r[i + j] = std::move(*s);
        }
    }
    return poly_trim(std::move(r));
}

// Adds c to the coefficient of degree k, growing p with zeros as needed; it does not trim, so
// callers trim afterwards.
bool poly_add_term_dummy(Poly& p, std::size_t k, const Coeff& c) {
    if (c.is_zero()) return true;
    if (p.size() <= k) p.resize(k + 1);
    auto s = Coeff::add(p[k], c);
    if (!s) return false;
    p[k] = std::move(*s);
    return true;
}

std::optional<std::pair<Poly, Poly>> poly_divmod(AtomArena& arena, const Poly& a, const Poly& b) {
    // Schoolbook division by the leading coefficient's reciprocal, found once on the first step. A
    // zero divisor, more than kDivSteps steps or an arithmetic failure gives nothing.
    Poly d = poly_trim(b);
    if (d.empty()) return std::nullopt;
    Poly r = poly_trim(a);
    Poly q;
    const std::size_t db = d.size() - 1;
    std::optional<Coeff> lead_inv;
    unsigned steps = 0;
    while (!r.empty() && r.size() - 1 >= db) {
        if (++steps > kDivSteps) return std::nullopt;
        if (!lead_inv) {
            lead_inv = coeff_recip(arena, d.back());
            if (!lead_inv) return std::nullopt;
        }
        auto t = Coeff::mul(r.back(), *lead_inv);
        if (!t) return std::nullopt;
        const std::size_t k = r.size() - 1 - db;
        if (!poly_add_term_dummy(q, k, *t)) return std::nullopt;
        // The top coefficient is popped instead of subtracted, so the degree falls each step even
        // when the reciprocal is an opaque factor whose product with that coefficient would not
        // simplify.
        r.pop_back();
        for (std::size_t j = 0; j < db; ++j) {
            auto p = Coeff::mul(*t, d[j]);
            if (!p) return std::nullopt;
            if (!poly_add_term_dummy(r, k + j, p->neg())) return std::nullopt;
        }
        r = poly_trim(std::move(r));
    }
    return std::pair{poly_trim(std::move(q)), std::move(r)};
}

std::optional<Atom> poly_to_atom(AtomArena& arena, const Poly& p, Symbol x) {
    std::vector<Atom> terms;
    const Atom xv = arena.var(x);
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i].is_zero()) continue;
        auto c = coeff_to_atom(arena, p[i]);
        if (!c) return std::nullopt;
        if (i == 0) {
            terms.push_back(*c);
        } else if (i == 1) {
            terms.push_back(arena.mul({*c, xv}));
        } else {
            terms.push_back(arena.mul({*c, arena.pow(xv, arena.num(static_cast<std::int64_t>(i)))}));
        }
    }
    return terms::sum_of(arena, terms);
}

Rat Rat::one() { return Rat{{Coeff::one()}, {Coeff::one()}}; }

std::optional<Rat> Rat::powi(const Rat& r, std::int64_t n) {
    // Multiplies num and den |n| times without cancelling; a negative n swaps them afterwards.
    if (n > kMaxRatPow || n < -kMaxRatPow) return std::nullopt;
    Rat p = one();
    for (std::int64_t i = 0; i < (n < 0 ? -n : n); ++i) {
        auto num = poly_mul(p.num, r.num);
        auto den = poly_mul(p.den, r.den);
        if (!num || !den) return std::nullopt;
        p.num = std::move(*num);
        p.den = std::move(*den);
    }
    if (n < 0) std::swap(p.num, p.den);
    return p;
}

std::optional<Rat> rat_reduce(AtomArena& arena, const Poly& n, const Poly& d) {
    // An exact division collapses n/d to the quotient over 1; otherwise n/d is kept as given with
    // no common factor removed. A zero denominator or a failed division gives nothing.
    if (poly_trim(d).empty()) return std::nullopt;
    auto qr = poly_divmod(arena, n, d);
    if (!qr) return std::nullopt;
    if (qr->second.empty()) return Rat{std::move(qr->first), {Coeff::one()}};
    return Rat{n, d};
}

// The exponent -1/2, built as -1 * 2^-1.
Atom half_exp(AtomArena& arena) { return arena.mul({arena.num(-1), arena.pow(arena.num(2), arena.num(-1))}); }

}  // namespace zelk_calc::integral::elliptic
