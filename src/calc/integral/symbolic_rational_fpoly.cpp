// Polynomials in x over Q(parameters) and the charged coefficient operations.
#include <algorithm>
#include <limits>

#include "atom/normalize.hpp"
#include "calc/integral/symbolic_rational.hpp"
#include "calc/tower/convert.hpp"
#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/multivariate_gcd/gcd.hpp"

namespace zelk_calc::integral::symbolic_rational {

namespace convert = zelk_calc::tower::convert;
using zelk_poly::sparse::ExponentVector;

namespace {

// Division steps and Euclid's operands stay below these.
constexpr std::uint64_t kStepSizeLimit = 100000;
// Sizes of r plus q plus divisor in div_rem, and of both Euclid operands, are kept at or below
// this.
constexpr std::uint64_t kSumSizeLimit = 20000;
constexpr std::uint64_t kEuclidSteps = 512;
// Quotients up to this many terms are not searched for a common factor.
constexpr std::uint64_t kSmallQuotient = 8;

// Never less than 1, so even a zero operand costs a unit; sizes 3 and 4 charge 12.
std::uint64_t mul_charge(const Coeff& a, const Coeff& b) { return std::max<std::uint64_t>(1, sat_mul(size(a), size(b))); }

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t s = 0;
    return __builtin_add_overflow(a, b, &s) ? std::numeric_limits<std::uint64_t>::max() : s;
}

// Only the numerator changes sign; the denominator is kept as it is.
Coeff negated(const Coeff& c) { return Coeff{c.num.neg(), c.den}; }

// A single term whose exponents are all zero: a nonzero constant. The zero polynomial has no terms
// and is not counted.
bool is_number(const QPolynomial& p) {
    return p.size() == 1 && std::all_of(p.terms().begin()->first.begin(), p.terms().begin()->first.end(),
                                        [](std::uint64_t e) { return e == 0; });
}

// With two or more parameters the quotient's normalisation cancels no
// polynomial gcd; without this, Euclid over such coefficients swells until
// the budget is spent ((x + a) comes back as x*(a - b)^4/(a - b)^4 + ...).
Coeff lowest_terms(Coeff c) {
    // Fewer than two variables, zero, or a constant numerator or denominator: there is no
    // polynomial factor to cancel here.
    if (c.n_vars() < 2 || c.is_zero() || is_number(c.den) || is_number(c.num)) return c;
    // Small quotients are left as they are: the gcd costs more than they swell.
    if (size(c) <= kSmallQuotient) return c;
    // When one side is a single term, any common factor is a monomial, so no general gcd is
    // needed.
    if (c.num.size() == 1 || c.den.size() == 1) {
        // The gcd is a monomial: the least exponents over all terms.
        const QPolynomial& single = c.num.size() == 1 ? c.num : c.den;
        // g starts from the single term and drops to the least exponent per variable over every
        // term of both sides; with exponents (a, b), a^2*b over a*b^3 + a^2 gives g = (1, 0).
        ExponentVector g = single.terms().begin()->first;
        for (const QPolynomial* p : {&c.num, &c.den}) {
            for (const auto& [e, coeff] : p->terms()) {
                for (std::size_t i = 0; i < g.size(); ++i) g[i] = std::min(g[i], e[i]);
            }
        }
        if (std::all_of(g.begin(), g.end(), [](std::uint64_t e) { return e == 0; })) return c;
        auto divided = [&g](const QPolynomial& p) {
            std::vector<std::pair<ExponentVector, Rational>> terms;
            terms.reserve(p.size());
            for (const auto& [e, coeff] : p.terms()) {
                ExponentVector q = e;
                // This cannot go below zero, since g holds the minimum over these same terms.
                for (std::size_t i = 0; i < g.size(); ++i) q[i] -= g[i];
                terms.emplace_back(std::move(q), coeff);
            }
            return QPolynomial::from_terms(p.n_vars(), std::move(terms));
        };
        return Coeff::from_num_den(divided(c.num), divided(c.den));
    }
    std::optional<QPolynomial> g = zelk_poly::multivariate_gcd::multivariate_gcd_field(c.num, c.den);
    // A failed gcd, or one that is only a number, leaves the coefficient unchanged.
    if (!g || g->is_zero() || is_number(*g)) return c;
    std::optional<QPolynomial> n = c.num.checked_div_exact(*g);
    std::optional<QPolynomial> d = c.den.checked_div_exact(*g);
    // If either side does not divide exactly, the coefficient is returned as it was.
    if (!n || !d) return c;
    return Coeff::from_num_den(std::move(*n), std::move(*d));
}

}  // namespace

void charge(std::uint64_t units) { WORK_UNITS = sat_add(WORK_UNITS, units); }

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t p = 0;
    return __builtin_mul_overflow(a, b, &p) ? std::numeric_limits<std::uint64_t>::max() : p;
}

std::uint64_t size(const Coeff& c) { return c.num.size() + c.den.size(); }

// For k = 0 the numerator stays the empty polynomial in n variables, which is zero; the
// denominator is always one.
Coeff rat_const(std::int64_t k, std::uint64_t n) {
    QPolynomial num(n);
    if (k != 0) num = QPolynomial::from_terms(n, {{ExponentVector(n, 0), Rational(k)}});
    return Coeff{std::move(num), QPolynomial(n).one()};
}

Coeff fmul(const Coeff& a, const Coeff& b) {
    charge(mul_charge(a, b));
    return a.mul(b);
}

// The charge is made before dividing, so it counts even when the division gives nothing.
std::optional<Coeff> fdiv(const Coeff& a, const Coeff& b) {
    charge(mul_charge(a, b));
    return a.div(b);
}

Coeff fadd(const Coeff& a, const Coeff& b) {
    charge(sat_add(size(a), size(b)));
    return a.add(b);
}

// For a monomial over a monomial, each shared exponent is cancelled: a^3*b/(a*b^2) becomes a^2/b.
// Any other shape goes to lowest_terms.
Coeff mono_reduce(const Coeff& c) {
    if (c.num.size() != 1 || c.den.size() != 1) return lowest_terms(c);
    const auto& [en, cn] = *c.num.terms().begin();
    const auto& [ed, cd] = *c.den.terms().begin();
    // Monomials over different variable counts are left alone.
    if (en.size() != ed.size()) return c;
    ExponentVector g(en.size(), 0);
    bool common = false;
    for (std::size_t i = 0; i < en.size(); ++i) {
        g[i] = std::min(en[i], ed[i]);
        common = common || g[i] > 0;
    }
    if (!common) return c;
    ExponentVector a = en, b = ed;
    for (std::size_t i = 0; i < g.size(); ++i) {
        a[i] -= g[i];
        b[i] -= g[i];
    }
    const std::uint64_t n = c.num.n_vars();
    return Coeff{QPolynomial::from_terms(n, {{std::move(a), cn}}), QPolynomial::from_terms(n, {{std::move(b), cd}})};
}

namespace {

// Terms sorted by exponent, those of one exponent summed in the order
// they came (each sum reduced when `reduce`): a sort, not a search per term,
// since a dense polynomial of high degree has many.
std::vector<std::pair<std::uint64_t, Coeff>> collect(std::vector<std::pair<std::uint64_t, Coeff>> terms, bool reduce) {
    // The stable sort keeps arrival order within one exponent, so the sums are made in input order
    // and the result does not depend on anything else.
    std::stable_sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::uint64_t, Coeff>> out;
    out.reserve(terms.size());
    for (auto& t : terms) {
        zelk_core::interrupt::poll();
        if (!out.empty() && out.back().first == t.first) {
            Coeff sum = fadd(out.back().second, t.second);
            // Only mul asks for reduction; add and from_sparse sum without it.
            out.back().second = reduce ? mono_reduce(sum) : std::move(sum);
        } else {
            out.push_back(std::move(t));
        }
    }
    return out;
}

}  // namespace

// ---- FPoly ----

FPoly FPoly::zero(std::uint64_t k) { return monomial(0, Coeff::zero(k)); }

// The coefficient is stored as given, even zero, and nothing is trimmed.
FPoly FPoly::monomial(std::uint64_t e, Coeff c) {
    FPoly p;
    p.terms.emplace_back(e, std::move(c));
    return p;
}

std::uint64_t FPoly::n_params() const {
    ZELK_ASSERT(!terms.empty(), "symbolic_rational: index out of range: the term list is empty");
    return terms.front().second.n_vars();
}

std::optional<std::uint64_t> FPoly::degree() const {
    // The scan runs from the back, skipping zero coefficients, so the zero polynomial (0, 0) has
    // no degree.
    for (auto it = terms.rbegin(); it != terms.rend(); ++it) {
        if (!it->second.is_zero()) return it->first;
    }
    return std::nullopt;
}

// The zero polynomial is not constant, since it has no degree.
bool FPoly::is_constant() const { return degree() == std::optional<std::uint64_t>(0); }

std::uint64_t FPoly::size() const {
    std::uint64_t s = 0;
    for (const auto& t : terms) s = sat_add(s, symbolic_rational::size(t.second));
    return s;
}

// Each term of p splits into x^e[0] and a coefficient over the remaining k variables with
// denominator one; collect merges equal powers of x, so 3*x^2*a + x^2*b becomes the term (2, 3a +
// b).
FPoly FPoly::from_sparse(const QPolynomial& p) {
    const std::uint64_t n = p.n_vars();
    ZELK_ASSERT(n >= 1, "symbolic_rational: a polynomial without the variable x");
    const std::uint64_t k = n - 1;
    FPoly out = zero(k);
    const QPolynomial one = QPolynomial(k).one();
    // zero(k) is built only to be emptied; if p yields no terms, zero(k) is returned again.
    out.terms.clear();
    for (const auto& [e, r] : p.terms()) {
        ZELK_ASSERT(!e.empty(), "symbolic_rational: an exponent vector without the variable x");
        ExponentVector rest(e.begin() + 1, e.end());
        out.terms.emplace_back(e[0], Coeff{QPolynomial::from_terms(k, {{std::move(rest), r}}), one});
    }
    out.terms = collect(std::move(out.terms), false);
    if (out.terms.empty()) return zero(k);
    out.trim();
    return out;
}

FPoly FPoly::add(const FPoly& b) const {
    FPoly out = *this;
    // Both term lists are concatenated; collect merges equal powers, and trim removes terms that
    // cancelled.
    out.terms.insert(out.terms.end(), b.terms.begin(), b.terms.end());
    out.terms = collect(std::move(out.terms), false);
    out.trim();
    return out;
}

FPoly FPoly::sub(const FPoly& b) const {
    FPoly neg = b;
    for (auto& t : neg.terms) t.second = negated(t.second);
    return add(neg);
}

FPoly FPoly::mul(const FPoly& b) const {
    FPoly out = zero(n_params());
    out.terms.clear();
    out.terms.reserve(terms.size() * b.terms.size());
    for (const auto& [ea, ca] : terms) {
        // The poll weight grows with the inner loop's length, capped at 65536.
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::size_t>(b.terms.size() + 1, 1U << 16)));
        for (const auto& [eb, cb] : b.terms) {
            // Every pair of terms is multiplied, and each product is reduced before terms of one
            // power are summed.
            out.terms.emplace_back(zelk_poly::sparse::add_exponents(ea, eb), mono_reduce(fmul(ca, cb)));
        }
    }
    out.terms = collect(std::move(out.terms), true);
    if (out.terms.empty()) return zero(n_params());
    out.trim();
    return out;
}

void FPoly::trim() {
    // The parameter count is read before erasing, because the list may become empty.
    const std::uint64_t k = n_params();
    std::erase_if(terms, [](const auto& t) { return t.second.is_zero(); });
    std::stable_sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (terms.empty()) terms.emplace_back(0, Coeff::zero(k));
}

std::optional<Coeff> FPoly::leading_coeff() const {
    for (auto it = terms.rbegin(); it != terms.rend(); ++it) {
        if (!it->second.is_zero()) return it->second;
    }
    return std::nullopt;
}

FPoly FPoly::scale(const Coeff& s) const {
    FPoly out = *this;
    for (auto& t : out.terms) t.second = mono_reduce(fmul(t.second, s));
    return out;
}

// The term u*x^e becomes e*u*x^(e - 1) and the constant term is dropped: 3a*x^2 gives 6a*x.
// Ascending order carries over.
FPoly FPoly::derivative() const {
    const std::uint64_t k = n_params();
    FPoly out;
    for (const auto& [e, u] : terms) {
        if (e == 0) continue;
        ZELK_ASSERT(e <= std::uint64_t(std::numeric_limits<std::int64_t>::max()), "symbolic_rational: exponent out of range");
        out.terms.emplace_back(e - 1, mono_reduce(fmul(u, rat_const(static_cast<std::int64_t>(e), k))));
    }
    if (out.terms.empty()) return zero(k);
    return out;
}

// Horner's rule from the top term down: acc is multiplied by v once per step in exponent, then the
// coefficient is added. Terms (1, c1), (3, c3) give c3, then c3*v^2 + c1, then a final
// multiplication by v^1.
std::optional<Coeff> FPoly::eval(const Coeff& v) const {
    Coeff acc = Coeff::zero(n_params());
    auto times_v = [&](std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i) acc = fmul(acc, v);
    };
    for (std::size_t i = terms.size(); i-- > 0;) {
        if (spent()) return std::nullopt;
        if (i + 1 < terms.size()) {
            ZELK_ASSERT(terms[i].first <= terms[i + 1].first, "symbolic_rational: eval needs ascending terms");
            times_v(terms[i + 1].first - terms[i].first);
        }
        acc = fadd(acc, terms[i].second);
    }
    times_v(terms.front().first);
    return acc;
}

std::optional<std::pair<FPoly, FPoly>> FPoly::div_rem(const FPoly& b) const {
    const std::uint64_t k = n_params();
    FPoly q = zero(k);
    FPoly r = *this;
    const std::optional<Coeff> lc_b = b.leading_coeff();
    if (!lc_b) return std::nullopt;
    const std::uint64_t d = *b.degree();
    const std::uint64_t s = b.size();
    const std::optional<std::uint64_t> deg_a = degree();
    // A constant divisor divides every coefficient by it in one pass, with a zero remainder.
    if (d == 0) {
        // By a constant: one pass over the terms, not a quotient term at a time.
        charge(sat_add(size(), 1));
        if (spent() || sat_mul(size(), symbolic_rational::size(*lc_b)) > kStepSizeLimit) return std::nullopt;
        FPoly quotient = *this;
        for (auto& t : quotient.terms) {
            zelk_core::interrupt::poll();
            std::optional<Coeff> c = fdiv(t.second, *lc_b);
            if (!c) return std::nullopt;
            t.second = mono_reduce(*c);
        }
        quotient.trim();
        return std::make_pair(std::move(quotient), zero(k));
    }
    // At most deg a - d + 1 quotient terms are possible; deg a 5 over d 2 allows 4. A zero
    // dividend allows none, but the loop returns before checking.
    std::uint64_t steps = deg_a ? (*deg_a > d ? *deg_a - d : 0) + 1 : 0;
    for (;;) {
        const std::optional<std::uint64_t> deg_r = r.degree();
        if (!deg_r || *deg_r < d) return std::make_pair(std::move(q), std::move(r));
        const Coeff lc_r = *r.leading_coeff();
        const std::uint64_t w = r.size();
        // Steps run out while r still reaches degree d: the leading terms did not cancel, so the
        // division declines.
        if (steps == 0) return std::nullopt;
        --steps;
        if (spent() || sat_mul(w, sat_add(symbolic_rational::size(lc_r), symbolic_rational::size(*lc_b))) > kStepSizeLimit) {
            return std::nullopt;
        }
        charge(sat_add(sat_add(w, s), 1));
        if (spent()) return std::nullopt;
        // Each step touches every term of r and b.
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::uint64_t>(sat_add(w, s), 1U << 16)));
        std::optional<Coeff> c = fdiv(lc_r, *lc_b);
        if (!c) return std::nullopt;
        // The next quotient term is lc_r/lc_b times x^(deg r - d); subtracting b times it removes
        // r's leading term.
        const FPoly t = monomial(*deg_r - d, mono_reduce(*c));
        q = q.add(t);
        r = r.sub(b.mul(t));
        if (sat_add(sat_add(s, r.size()), q.size()) > kSumSizeLimit) return std::nullopt;
    }
}

std::optional<FPoly> fpoly_gcd(const FPoly& a, const FPoly& b) {
    // A zero operand returns the other one as it is, not made monic.
    if (a.is_zero()) return b;
    if (b.is_zero()) return a;
    if (sat_mul(a.size(), b.size()) > kStepSizeLimit) return std::nullopt;
    charge(sat_add(sat_add(a.size(), b.size()), 1));
    if (spent()) return std::nullopt;
    FPoly r0 = a, r1 = b;
    std::uint64_t steps = 0;
    while (!r1.is_zero()) {
        if (steps >= kEuclidSteps || spent() || sat_add(r0.size(), r1.size()) > kSumSizeLimit) return std::nullopt;
        zelk_core::interrupt::poll();
        auto qr = r0.div_rem(r1);
        if (!qr) return std::nullopt;
        r0 = std::move(r1);
        r1 = std::move(qr->second);
        ++steps;
    }
    // Scaling by the leading coefficient with numerator and denominator swapped makes r0 monic; a
    // leading 2a/3 is scaled by 3/(2a).
    if (std::optional<Coeff> lc = r0.leading_coeff()) r0 = r0.scale(Coeff{lc->den, lc->num});
    r0.trim();
    return r0;
}

std::optional<Atom> FPoly::to_atom(AtomArena& arena, std::span<const Atom> vars) const {
    ZELK_ASSERT(!vars.empty(), "symbolic_rational: no variable atoms");
    if (terms.empty()) return arena.num(0);
    const Atom x = vars[0];
    std::vector<Atom> parts;
    parts.reserve(terms.size());
    for (const auto& [e, u] : terms) {
        std::optional<Atom> c = convert::rational_to_atom(arena, u, vars.subspan(1));
        // A coefficient that does not convert, or an exponent beyond int64, declines the whole
        // conversion.
        if (!c || e > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        const Atom power = e == 0 ? arena.num(1) : arena.pow(x, arena.num(static_cast<std::int64_t>(e)));
        parts.push_back(arena.mul({*c, power}));
    }
    return zelk_atom::normalize::normalize(arena, arena.add(parts));
}

}  // namespace zelk_calc::integral::symbolic_rational
