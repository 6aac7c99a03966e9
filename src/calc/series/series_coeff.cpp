/*
 * Coefficient arithmetic for series: a Coeff is a rational constant c_ plus a list of terms sorted
 * by exponent vector, each a rational times a monomial in up to kMaxGenerators generator atoms
 * with int16 exponents, which may be negative. Sums merge the sorted lists, products expand every
 * pair and renormalise through from_terms, and division works only by a constant or a single term.
 * A thread-local budget of term products, installed by CoeffBudget and restored when it is
 * destroyed, is charged by sums and products. Running it out, overflowing an exponent or dividing
 * unsupportedly throws NoSeries, and to_atom rebuilds number atoms or gives nothing.
 */
#include "calc/series/series_coeff.hpp"

#include <algorithm>
#include <limits>

namespace zelk_calc::series {

using zelk_atom::Atom;
using zelk_domain::rational::Rational;

namespace {

// Term products left to the current taylor call; unlimited outside one.
thread_local std::uint64_t budget = std::numeric_limits<std::uint64_t>::max();

// The check comes before the subtraction, so the budget never wraps: with 10 left, a charge of 12
// throws and leaves 10.
void charge(std::uint64_t products) {
    if (products > budget) throw NoSeries{};
    budget -= products;
}

bool exponents_zero(const Exponents& e) {
    return std::all_of(e.begin(), e.end(), [](std::int16_t v) { return v == 0; });
}

// Exponent sums stay far inside int16: a degree past this is no Taylor
// coefficient anyone reads.
constexpr int kMaxExponent = 4096;

// A sign of -1 subtracts b, as division does. Each generator's sum is bounded by ±4096 before it
// is narrowed to int16.
Exponents add_exponents(const Exponents& a, const Exponents& b, int sign = 1) {
    Exponents r{};
    for (std::size_t i = 0; i < kMaxGenerators; ++i) {
        const int v = a[i] + sign * b[i];
        if (v > kMaxExponent || v < -kMaxExponent) throw NoSeries{};
        r[i] = static_cast<std::int16_t>(v);
    }
    return r;
}

// num or num*den^-1 as number atoms; nothing past the 64-bit range.
std::optional<Atom> rational_atom(zelk_atom::AtomArena& arena, const Rational& q) {
    // Either part outside 64 bits fails the whole conversion. 3/4 becomes 3*4^-1, 1/4 just 4^-1
    // and 5/1 the number 5.
    auto n = q.numer().to_i64(), d = q.denom().to_i64();
    if (!n || !d) return std::nullopt;
    if (*d == 1) return arena.num(*n);
    Atom inv = arena.pow(arena.num(*d), arena.num(-1));
    return *n == 1 ? inv : arena.mul({arena.num(*n), inv});
}

}  // namespace

// The previous budget is saved, so nested budgets restore the outer one in order.
CoeffBudget::CoeffBudget(std::uint64_t products) : saved_(budget) { budget = products; }
CoeffBudget::~CoeffBudget() { budget = saved_; }

Coeff Coeff::generator(std::size_t index) {
    if (index >= kMaxGenerators) throw NoSeries{};
    Coeff g;
    Term t{Exponents{}, Rational(1)};
    t.e[index] = 1;
    g.t_.push_back(std::move(t));
    return g;
}

std::uint64_t Coeff::bits() const {
    std::uint64_t b = c_.bits();
    for (const Term& t : t_) b = std::max(b, t.q.bits());
    return b;
}

// Sorting puts equal monomials next to each other so one pass merges them. Zero-exponent terms
// fold into the constant, and cancelled terms are erased afterwards: g + (-g) leaves nothing.
Coeff Coeff::from_terms(std::vector<Term> terms) {
    std::sort(terms.begin(), terms.end(), [](const Term& a, const Term& b) { return a.e < b.e; });
    Coeff r;
    for (Term& t : terms) {
        if (exponents_zero(t.e)) {
            r.c_ += t.q;
        } else if (!r.t_.empty() && r.t_.back().e == t.e) {
            r.t_.back().q += t.q;
        } else {
            r.t_.push_back(std::move(t));
        }
    }
    std::erase_if(r.t_, [](const Term& t) { return t.q.is_zero(); });
    return r;
}

// Adding a Coeff to itself doubles it, because the merge moves elements out of t_ while it reads
// the other list. The merge needs both lists sorted and free of zero exponents, as from_terms
// leaves them.
Coeff& Coeff::operator+=(const Coeff& other) {
    if (&other == this) return *this *= Rational(2);
    const Coeff& b = other;
    c_ += b.c_;
    if (b.t_.empty()) return *this;
    charge(t_.size() + b.t_.size());
    std::vector<Term> merged;
    merged.reserve(t_.size() + b.t_.size());
    auto i = t_.begin();
    auto j = b.t_.begin();
    while (i != t_.end() || j != b.t_.end()) {
        if (j == b.t_.end() || (i != t_.end() && i->e < j->e)) {
            merged.push_back(std::move(*i++));
        } else if (i == t_.end() || j->e < i->e) {
            merged.push_back(*j++);
        } else {
            Rational q = i->q + j->q;
            if (!q.is_zero()) merged.push_back(Term{i->e, std::move(q)});
            ++i;
            ++j;
        }
    }
    t_ = std::move(merged);
    return *this;
}

Coeff& Coeff::operator*=(const Rational& q) {
    // Zero resets to the empty Coeff rather than keeping terms with zero coefficients.
    if (q.is_zero()) {
        *this = Coeff();
        return *this;
    }
    if (q.is_one() || is_zero()) return *this;
    c_ *= q;
    for (Term& t : t_) t.q *= q;
    return *this;
}

void Coeff::add_product(const Coeff& a, const Coeff& b) {
    // Two constants multiply directly, without a temporary Coeff or a charge.
    if (a.t_.empty() && b.t_.empty()) {
        c_ += a.c_ * b.c_;
        return;
    }
    *this += a * b;
}

// A constant side is a plain scaling. Otherwise constants join as zero-exponent terms so every
// cross product is formed: (1+g)*(1-g) gives 1, -g, g, -g^2, and from_terms cancels down to 1 -
// g^2.
Coeff operator*(const Coeff& a, const Coeff& b) {
    if (b.t_.empty()) {
        Coeff r = a;
        return r *= b.c_;
    }
    if (a.t_.empty()) {
        Coeff r = b;
        return r *= a.c_;
    }
    charge((a.t_.size() + 1) * (b.t_.size() + 1));
    std::vector<Coeff::Term> terms;
    terms.reserve((a.t_.size() + 1) * (b.t_.size() + 1));
    auto with_constant = [](const Coeff& s) {
        std::vector<Coeff::Term> all;
        if (!s.c_.is_zero()) all.push_back(Coeff::Term{Exponents{}, s.c_});
        all.insert(all.end(), s.t_.begin(), s.t_.end());
        return all;
    };
    const auto ta = with_constant(a), tb = with_constant(b);
    for (const auto& x : ta)
        for (const auto& y : tb) terms.push_back(Coeff::Term{add_exponents(x.e, y.e), x.q * y.q});
    return Coeff::from_terms(std::move(terms));
}

// Only a constant or a single term divides. Dividing a single term subtracts exponents, so
// (2+g)/(3g) becomes (2/3)g^-1 + 1/3.
Coeff operator/(const Coeff& a, const Coeff& b) {
    if (b.t_.empty()) {
        if (b.c_.is_zero()) throw NoSeries{};
        Coeff r = a;
        return r *= b.c_.inv();
    }
    if (!b.single_term()) throw NoSeries{};
    const Coeff::Term& d = b.t_[0];
    const Rational inv = d.q.inv();
    std::vector<Coeff::Term> terms;
    terms.reserve(a.t_.size() + 1);
    if (!a.c_.is_zero()) terms.push_back(Coeff::Term{add_exponents(Exponents{}, d.e, -1), a.c_ * inv});
    for (const auto& t : a.t_) terms.push_back(Coeff::Term{add_exponents(t.e, d.e, -1), t.q * inv});
    return Coeff::from_terms(std::move(terms));
}

// Binary exponentiation: e = 5 (binary 101) multiplies r by b, then by b^4. A negative exponent
// divides 1 by the positive power, so it succeeds only when that power is a single term.
Coeff Coeff::pow(std::int64_t e) const {
    if (t_.empty()) return Coeff(c_.pow(e));
    if (e < 0) return Coeff(1) / pow(-e);
    Coeff r(1), b = *this;
    for (; e > 0; e >>= 1) {
        if (e & 1) r = r * b;
        // The final squaring is skipped because no higher bit would use it.
        if (e > 1) b = b * b;
    }
    return r;
}

// gens[i] supplies the atom for generator i and must cover every index with a nonzero exponent.
// Exponent 1 uses the atom itself, and a lone term or factor is returned without an add or mul
// around it.
std::optional<Atom> Coeff::to_atom(zelk_atom::AtomArena& arena, std::span<const Atom> gens) const {
    if (t_.empty()) return rational_atom(arena, c_);
    std::vector<Atom> terms;
    if (!c_.is_zero() || t_.empty()) {
        auto c = rational_atom(arena, c_);
        if (!c) return std::nullopt;
        terms.push_back(*c);
    }
    for (const Term& t : t_) {
        std::vector<Atom> factors;
        if (!t.q.is_one()) {
            auto c = rational_atom(arena, t.q);
            if (!c) return std::nullopt;
            factors.push_back(*c);
        }
        for (std::size_t i = 0; i < kMaxGenerators; ++i) {
            if (t.e[i] == 0) continue;
            factors.push_back(t.e[i] == 1 ? gens[i] : arena.pow(gens[i], arena.num(t.e[i])));
        }
        terms.push_back(factors.size() == 1 ? factors[0] : arena.mul(factors));
    }
    return terms.size() == 1 ? terms[0] : arena.add(terms);
}

}  // namespace zelk_calc::series
