/*
 * Implements arithmetic on tower elements, on polynomials in one tower variable over them, and on
 * fractions of those. Every polynomial product goes through times(), which charges its term-pair
 * count to the thread-local TOWER_WORK through charge_work, so any operation may throw
 * TowerWorkExceeded once the running total would pass kTowerWorkLimit; div_rem charges extra for
 * coefficients wider than a word. KElem arithmetic forms cross products and simplifies them only
 * through reduced. KPoly::gcd first tries a multivariate gcd of numerators and falls back to
 * Euclid by div_rem, and KRat::make uses both to bring fractions to lowest terms with a monic
 * denominator.
 */
#include "calc/tower/elem.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/multivariate_gcd/gcd.hpp"

namespace zelk_calc::tower::elem {

namespace {

QPolynomial constant_poly(const Rational& c, std::uint64_t n) {
    // Zero is the empty polynomial, never a term with coefficient zero.
    if (c.is_zero()) return QPolynomial(n);
    return QPolynomial::from_terms(n, {{ExponentVector(n, 0), c}});
}

// a*b as an element; zero when either numerator is.
KElem product(const KElem& a, const KElem& b) {
    // The shortcut gives zero over one without charging any product.
    if (a.is_zero() || b.is_zero()) return KElem::zero(a.nvars());
    return KElem::reduced(times(a.num, b.num), times(a.den, b.den));
}

// The inverse of a nonzero leading coefficient, its two polynomials exchanged.
KElem inverse_of(const KElem& l, const char* what) {
    ZELK_ASSERT(!l.is_zero(), what);
    // The swap is valid because l's numerator is nonzero, so the new denominator keeps the
    // element's invariant.
    return KElem{l.den, l.num};
}

// Machine words of the numbers of e past the first of each: the cost of
// arithmetic with it that the term counts of `times` miss once its numbers
// grow (a remainder sequence over Q of two degree-40 polynomials), zero
// while they fit a word.
std::uint64_t big_words(const KElem& e) {
    std::uint64_t w = 0;
    for (const QPolynomial* p : {&e.num, &e.den})
        for (const auto& [m, c] : p->terms()) w += c.bits() / 64;
    return w;
}

std::uint64_t terms_of(const KElem& e) { return e.num.size() + e.den.size(); }

}  // namespace

void charge_work(std::uint64_t work) {
    // The first test keeps kTowerWorkLimit - work from wrapping; on a throw TOWER_WORK is left
    // unchanged. Example: at 499990 a charge of 20 throws, since 499990 > 499980.
    if (work > kTowerWorkLimit || TOWER_WORK > kTowerWorkLimit - work) throw TowerWorkExceeded();
    TOWER_WORK += work;
}

QPolynomial times(const QPolynomial& a, const QPolynomial& b) {
    // Example: a 3-term by a 4-term polynomial charges 12 before the product is formed; the sizes
    // are widened to 64 bits first.
    charge_work(static_cast<std::uint64_t>(a.size()) * b.size());
    return a * b;
}

// ---- Elements ----

KElem KElem::zero(std::uint64_t nvars) { return KElem{QPolynomial(nvars), QPolynomial(nvars).one()}; }

KElem KElem::one(std::uint64_t nvars) {
    QPolynomial one = QPolynomial(nvars).one();
    return KElem{one, one};
}

KElem KElem::var(std::size_t i, std::uint64_t nvars) {
    ZELK_ASSERT(i < nvars, "KElem::var: variable index out of range");
    ExponentVector e(nvars, 0);
    e[i] = 1;
    return KElem{QPolynomial::from_terms(nvars, {{std::move(e), Rational(1)}}), QPolynomial(nvars).one()};
}

KElem KElem::from_rational(const Rational& c, std::uint64_t nvars) {
    return KElem{constant_poly(c, nvars), QPolynomial(nvars).one()};
}

std::optional<Rational> ratio_constant(const QPolynomial& num, const QPolynomial& den) {
    // A zero numerator is ratio 0 over any denominator.
    if (num.is_zero()) return Rational(0);
    // Equal term counts, and every numerator exponent found in den with one common ratio, prove
    // num = q*den: (2x + 4)/(x + 2) gives 2, (2x + 4)/(x + 3) nothing.
    if (num.size() != den.size()) return std::nullopt;
    std::optional<Rational> q;
    for (const auto& [e, c] : num.terms()) {
        auto it = den.terms().find(e);
        if (it == den.terms().end()) return std::nullopt;
        Rational r = c / it->second;
        if (!q) {
            q = std::move(r);
        } else if (*q != r) {
            return std::nullopt;
        }
    }
    return q;
}

KElem KElem::reduced(QPolynomial num, QPolynomial den) {
    const std::uint64_t n = den.n_vars();
    // A constant ratio collapses to that constant over one.
    if (auto q = ratio_constant(num, den)) return from_rational(*q, n);
    // A one-term denominator is divided out when it divides every numerator term: (x^2*y +
    // 3x)/(2x) becomes (x*y/2 + 3/2)/1; one term with too small an exponent keeps num/den as
    // given.
    if (den.size() == 1) {
        const auto& [m, cd] = *den.terms().begin();
        std::vector<std::pair<ExponentVector, Rational>> terms;
        terms.reserve(num.size());
        bool divides = true;
        for (const auto& [e, c] : num.terms()) {
            ExponentVector d = e;
            for (std::size_t i = 0; i < d.size() && i < m.size(); ++i) {
                if (d[i] < m[i]) {
                    divides = false;
                    break;
                }
                d[i] -= m[i];
            }
            if (!divides) break;
            terms.emplace_back(std::move(d), c / cd);
        }
        if (divides) return KElem{QPolynomial::from_terms(n, std::move(terms)), QPolynomial(n).one()};
    }
    return KElem{std::move(num), std::move(den)};
}

KElem KElem::add(const KElem& b) const {
    // A zero operand returns the other unchanged, with no product charged.
    if (is_zero()) return b;
    if (b.is_zero()) return *this;
    // Equal denominators add numerators with no product; otherwise the cross sum costs three
    // charged products.
    if (den == b.den) return reduced(num + b.num, den);
    return reduced(times(num, b.den) + times(b.num, den), times(den, b.den));
}

KElem KElem::sub(const KElem& b) const { return add(b.neg()); }

KElem KElem::mul(const KElem& b) const { return product(*this, b); }

std::optional<KElem> KElem::div(const KElem& b) const {
    // A zero divisor gives nothing; a zero dividend gives zero without any product.
    if (b.is_zero()) return std::nullopt;
    if (is_zero()) return zero(nvars());
    return reduced(times(num, b.den), times(den, b.num));
}

// Cross products, so equal values over different denominators compare equal; two products are
// charged.
bool KElem::eq_cross(const KElem& b) const { return times(num, b.den) == times(b.num, den); }

QPolynomial sparse_partial_deriv(const QPolynomial& p, std::size_t i) {
    std::vector<std::pair<ExponentVector, Rational>> terms;
    for (const auto& [e, c] : p.terms()) {
        ZELK_ASSERT(i < e.size(), "sparse_partial_deriv: variable index out of range");
        // Terms free of x_i vanish; the rest follow the power rule, e.g. 3*x^2*y by x gives 6*x*y.
        if (e[i] == 0) continue;
        ExponentVector d = e;
        --d[i];
        terms.emplace_back(std::move(d), c * Rational(static_cast<std::int64_t>(e[i])));
    }
    return QPolynomial::from_terms(p.n_vars(), std::move(terms));
}

KElem KElem::partial_deriv(std::size_t i) const {
    const QPolynomial dn = sparse_partial_deriv(num, i);
    const QPolynomial dd = sparse_partial_deriv(den, i);
    // (dn*den - num*dd)/den^2, three charged products, nothing reduced.
    return KElem{times(dn, den) + (-times(num, dd)), times(den, den)};
}

// ---- Polynomials over the tower ----

void KPoly::trim() {
    while (!coeffs.empty() && coeffs.back().is_zero()) coeffs.pop_back();
}

KPoly KPoly::from_sparse(const QPolynomial& p, std::size_t v) {
    const std::uint64_t n = p.n_vars();
    std::size_t d = 0;
    for (const auto& [e, c] : p.terms()) {
        ZELK_ASSERT(v < e.size(), "KPoly::from_sparse: variable index out of range");
        d = std::max<std::size_t>(d, e[v]);
    }
    // Terms are grouped by their power of variable v, with that power zeroed: 3*x*t^2 + t + 5
    // gives [5, 1, 3*x]; a missing power gives a zero coefficient, and a zero p gives no groups,
    // so the empty polynomial.
    std::vector<std::vector<std::pair<ExponentVector, Rational>>> lists(p.is_zero() ? 0 : d + 1);
    for (const auto& [e, c] : p.terms()) {
        ExponentVector f = e;
        f[v] = 0;
        lists[e[v]].emplace_back(std::move(f), c);
    }
    KPoly r{{}, v, n};
    r.coeffs.reserve(lists.size());
    for (auto& l : lists) r.coeffs.push_back(KElem{QPolynomial::from_terms(n, std::move(l)), QPolynomial(n).one()});
    r.trim();
    return r;
}

KPoly KPoly::constant(KElem c, std::size_t v) {
    const std::uint64_t n = c.nvars();
    KPoly r{{}, v, n};
    if (!c.is_zero()) r.coeffs.push_back(std::move(c));
    return r;
}

KElem KPoly::kelem() const {
    KElem acc = KElem::zero(nvars);
    KElem power = KElem::one(nvars);
    const KElem t = KElem::var(var, nvars);
    for (const KElem& c : coeffs) {
        // Sums c_i*t^i with a running power of t; each step goes through charged products.
        acc = acc.add(c.mul(power));
        power = power.mul(t);
    }
    return acc;
}

KElem KPoly::coeff_at(std::size_t i) const { return i < coeffs.size() ? coeffs[i] : KElem::zero(nvars); }

KPoly KPoly::add(const KPoly& q) const {
    KPoly r{{}, var, nvars};
    const std::size_t len = std::max(coeffs.size(), q.coeffs.size());
    r.coeffs.reserve(len);
    for (std::size_t i = 0; i < len; ++i) {
        // Past the shorter operand the longer one's coefficient is copied; trim drops top
        // coefficients that cancel.
        if (i >= coeffs.size()) {
            r.coeffs.push_back(q.coeffs[i]);
        } else if (i >= q.coeffs.size()) {
            r.coeffs.push_back(coeffs[i]);
        } else {
            r.coeffs.push_back(coeffs[i].add(q.coeffs[i]));
        }
    }
    r.trim();
    return r;
}

KPoly KPoly::neg() const {
    KPoly r{{}, var, nvars};
    r.coeffs.reserve(coeffs.size());
    // Negation keeps each nonzero coefficient nonzero, so the top stays nonzero and no trim is
    // needed.
    for (const KElem& c : coeffs) r.coeffs.push_back(c.neg());
    return r;
}

KPoly KPoly::sub(const KPoly& q) const { return add(q.neg()); }

KPoly KPoly::mul(const KPoly& q) const {
    KPoly r{{}, var, nvars};
    if (is_zero() || q.is_zero()) return r;
    // Lengths la and lb give la + lb - 1 coefficients, filled by convolution.
    r.coeffs.assign(coeffs.size() + q.coeffs.size() - 1, KElem::zero(nvars));
    for (std::size_t i = 0; i < coeffs.size(); ++i) {
        for (std::size_t j = 0; j < q.coeffs.size(); ++j) {
            r.coeffs[i + j] = r.coeffs[i + j].add(product(coeffs[i], q.coeffs[j]));
        }
    }
    r.trim();
    return r;
}

KPoly KPoly::mul_kelem(const KElem& c) const {
    KPoly r{{}, var, nvars};
    if (c.is_zero()) return r;
    r.coeffs.reserve(coeffs.size());
    for (const KElem& a : coeffs) r.coeffs.push_back(product(a, c));
    r.trim();
    return r;
}

KPoly KPoly::derivative_dt() const {
    KPoly r{{}, var, nvars};
    // Constants differentiate to zero; otherwise coefficient i is scaled by i and moved to i - 1,
    // e.g. [5, 1, 3x] gives [1, 6x].
    if (coeffs.size() < 2) return r;
    r.coeffs.reserve(coeffs.size() - 1);
    for (std::size_t i = 1; i < coeffs.size(); ++i) {
        r.coeffs.push_back(coeffs[i].scaled(Rational(static_cast<std::int64_t>(i))));
    }
    return r;
}

std::pair<KPoly, KPoly> KPoly::div_rem(const KPoly& b) const {
    ZELK_ASSERT(!b.is_zero(), "KPoly::div_rem: division by zero");
    KPoly r = *this;
    KPoly q{{}, var, nvars};
    const KElem& lb = b.lc();
    // Over the numbers alone (a rational function of x at the bottom of the
    // tower) the remainder sequence swells in its numbers, not its terms.
    bool numbers = true;
    std::uint64_t b_terms = 0, b_big = 0;
    for (const KElem& bi : b.coeffs) {
        // numbers stays true only when every coefficient of b is a constant; b_terms and b_big
        // total b's terms and wide words, counted once.
        numbers = numbers && (bi.is_zero() || ratio_constant(bi.num, bi.den).has_value());
        b_terms += terms_of(bi);
        b_big += big_words(bi);
    }
    while (!r.is_zero() && r.len() >= b.len()) {
        // c = lc(r)/lc(b) is the quotient coefficient for the degree gap k = len(r) - len(b).
        std::optional<KElem> c = r.lc().div(lb);
        ZELK_ASSERT(c.has_value(), "field division");
        // Each step multiplies b by c: charged for their numbers past a word.
        const std::uint64_t c_big = numbers ? big_words(*c) : 0, c_terms = terms_of(*c);
        if (!numbers) b_big = 0;
        // Over constants, c's wide words are charged against b's terms and words and c's terms
        // against b's words; otherwise both wide counts are zero and only the products inside
        // count. long double keeps the sum from wrapping, and a value past the limit is charged as
        // limit + 1 so that it throws.
        const long double work = static_cast<long double>(c_big) * (b_terms + b_big) +
                                 static_cast<long double>(c_terms) * b_big;
        charge_work(work > kTowerWorkLimit ? kTowerWorkLimit + 1 : static_cast<std::uint64_t>(work));
        const std::size_t k = r.len() - b.len();
        // The quotient grows to hold index k, new slots zero.
        if (q.coeffs.size() < k + 1) q.coeffs.resize(k + 1, KElem::zero(nvars));
        q.coeffs[k] = q.coeffs[k].add(*c);
        KPoly s{{}, b.var, b.nvars};
        if (!c->is_zero()) {
            // Polled by product: a long divisor of large numbers takes seconds per quotient term.
            const auto steps = static_cast<std::uint32_t>(std::min<std::uint64_t>(1 + c_terms + c_big, 1U << 16));
            // s = c*b*t^k: k leading zero coefficients shift b's products up.
            s.coeffs.assign(k, KElem::zero(b.nvars));
            for (const KElem& bi : b.coeffs) {
                zelk_core::interrupt::poll(steps);
                s.coeffs.push_back(product(bi, *c));
            }
        }
        const std::size_t before = r.len();
        r = r.sub(s);
        // The leading terms cancel exactly; a value that did not would loop.
        ZELK_ASSERT(r.len() < before, "KPoly::div_rem: leading term did not cancel");
    }
    q.trim();
    return {std::move(q), std::move(r)};
}

KPoly KPoly::monic() const {
    if (is_zero()) return *this;
    return mul_kelem(inverse_of(lc(), "non-zero leading coefficient"));
}

namespace {

// The monic gcd through Q[x, t1, ..., tk]: the numerators of a and b as
// polynomials in every variable (their denominators hold no t, so they are
// units), their multivariate gcd read in t. Euclid over K lets the
// remainders' coefficients swell past the tower's work limit (the
// derivative of u/log(v), -2*x*asinh(x)/((x^2 + 1)*log(x^2 + 1)^2)).
std::optional<KPoly> gcd_through_polynomials(const KPoly& a, const KPoly& b) {
    // Both operands become single elements of Q(x, t1, ...); the route is refused when either
    // denominator holds t, since only t-free denominators are units in K[t].
    const KElem ea = a.kelem(), eb = b.kelem();
    for (const QPolynomial* d : {&ea.den, &eb.den})
        for (const auto& [e, c] : d->terms())
            if (a.var < e.size() && e[a.var] != 0) return std::nullopt;
    const auto g = zelk_poly::multivariate_gcd::multivariate_gcd_field(ea.num, eb.num);
    // No gcd, or a zero one, falls back to Euclid in gcd().
    if (!g || g->is_zero()) return std::nullopt;
    return KPoly::from_sparse(*g, a.var).monic();
}

}  // namespace

KPoly KPoly::gcd(KPoly a, KPoly b) {
    // The polynomial route needs two nonzero operands and at least one variable besides x.
    if (!a.is_zero() && !b.is_zero() && a.nvars >= 2)
        if (std::optional<KPoly> g = gcd_through_polynomials(a, b)) return std::move(*g);
    while (!b.is_zero()) {
        // Euclid over K: each remainder lowers the degree until b is zero; a then holds a gcd,
        // made monic below.
        KPoly r = a.div_rem(b).second;
        a = std::move(b);
        b = std::move(r);
    }
    return a.is_zero() ? a : a.monic();
}

std::tuple<KPoly, KPoly, KPoly> KPoly::eea(const KPoly& a, const KPoly& b) {
    // Invariant each round: s0*a + t0*b = r0 and s1*a + t1*b = r1, starting from (a, 1, 0) and (b,
    // 0, 1).
    const KPoly one = constant(KElem::one(a.nvars), a.var);
    const KPoly zero{{}, a.var, a.nvars};
    KPoly r0 = a, s0 = one, t0 = zero;
    KPoly r1 = b, s1 = zero, t1 = one;
    while (!r1.is_zero()) {
        auto [q, r] = r0.div_rem(r1);
        r0 = std::exchange(r1, std::move(r));
        KPoly s2 = s0.sub(q.mul(s1));
        s0 = std::exchange(s1, std::move(s2));
        KPoly t2 = t0.sub(q.mul(t1));
        t0 = std::exchange(t1, std::move(t2));
    }
    if (!r0.is_zero()) {
        // Scaling all three by 1/lc(r0) keeps the invariant while making g monic.
        const KElem inv = inverse_of(r0.lc(), "non-zero leading coefficient");
        r0 = r0.mul_kelem(inv);
        s0 = s0.mul_kelem(inv);
        t0 = t0.mul_kelem(inv);
    }
    return {std::move(r0), std::move(s0), std::move(t0)};
}

// ---- Fractions ----

KRat KRat::make(KPoly num, KPoly den) {
    ZELK_ASSERT(!den.is_zero(), "KRat: zero denominator");
    // A zero numerator becomes [] over [1], whatever den was.
    if (num.is_zero()) {
        KPoly one = KPoly::constant(KElem::one(den.nvars), den.var);
        return KRat{std::move(num), std::move(one)};
    }
    const KPoly g = KPoly::gcd(num, den);
    // The gcd divides both exactly, so only the quotients are kept.
    KPoly p = num.div_rem(g).first;
    KPoly q = den.div_rem(g).first;
    // Both parts are scaled by 1/lc(q), making the denominator monic with the value unchanged.
    const KElem inv = inverse_of(q.lc(), "non-zero denominator lc");
    return KRat{p.mul_kelem(inv), q.mul_kelem(inv)};
}

KElem KRat::kelem() const {
    // Both parts are evaluated as elements and divided; the division fails only for a zero
    // denominator, which make() refuses.
    std::optional<KElem> v = num.kelem().div(den.kelem());
    ZELK_ASSERT(v.has_value(), "non-zero denominator");
    return *v;
}

}  // namespace zelk_calc::tower::elem
