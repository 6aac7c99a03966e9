#include "poly/sparse/rational.hpp"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/clear_denominators.hpp"
#include "poly/core/dense_q.hpp"
#include "poly/core/gcd_modular.hpp"
#include "poly/sparse/sparse_packed.hpp"

namespace zelk_poly::rational {

namespace {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::dense::ZPoly;

// p = scale * z with z primitive, its leading coefficient positive; p nonzero.
std::pair<ZPoly, Rational> integer_image(const QPoly& p) {
    auto cleared = zelk_domain::rational::clear_denominators(p.coeffs);
    ZPoly z = ZPoly::from_coeffs(std::move(cleared.numerators), IntegerDomain{});
    ZPoly primitive = zelk_poly::gcd::without_content(z);
    if (primitive.coeffs.back().is_negative()) primitive = primitive.neg();
    Rational scale(z.coeffs.back() / primitive.coeffs.back(), cleared.denominator);
    return {std::move(primitive), std::move(scale)};
}

QPoly rational_image(const ZPoly& z, const Rational& scale) {
    std::vector<Rational> c;
    c.reserve(z.coeffs.size());
    for (const Integer& v : z.coeffs) c.push_back(Rational(v) * scale);
    return QPoly::from_coeffs(std::move(c), RationalDomain{});
}

// One variable: num and den divided by their gcd. The gcd is taken over Z,
// where it has fast paths that the sequence over Q lacks; any associate does,
// as the caller scales the denominator afterwards.
void cancel_gcd(QPolynomial& num, QPolynomial& den) {
    auto [a, sa] = integer_image(sparse_to_dense_uni(num));
    auto [b, sb] = integer_image(sparse_to_dense_uni(den));
    if (a.degree() < 1 || b.degree() < 1) return;
    const ZPoly g = zelk_poly::gcd::modular_gcd(a, b);
    if (g.degree() < 1) return;
    // g is primitive, so it divides both over Z (Gauss's lemma).
    std::optional<ZPoly> qa = zelk_poly::gcd::exact_quotient(a, g);
    std::optional<ZPoly> qb = zelk_poly::gcd::exact_quotient(b, g);
    ZELK_ASSERT(qa && qb, "RationalPolynomial::from_num_den: the gcd divides both");
    num = dense_to_sparse_uni(rational_image(*qa, sa));
    den = dense_to_sparse_uni(rational_image(*qb, sb));
}

using IntegerTerms = zelk_poly::sparse_packed::TermList<Integer>;

// p as integers over one positive denominator: p = list / den.
struct Cleared {
    IntegerTerms list;
    Integer den;
};

Cleared cleared(const QPolynomial& p) {
    QPolynomial::TermList scratch;
    const QPolynomial::TermList& t = p.term_list(scratch);
    auto [nums, den] = zelk_domain::rational::clear_denominators(t.coeffs);
    return {t.with(std::move(nums)), std::move(den)};
}

// k a b by the integer kernel, k on the shorter factor; nothing where the
// kernel does not apply (the caller takes the usual path).
std::optional<IntegerTerms> scaled_product(const IntegerTerms& a, const IntegerTerms& b, const Integer& k) {
    if (k.is_one()) return zelk_poly::sparse_packed::mul(a, b);
    IntegerTerms s = a.size() <= b.size() ? a : b;
    for (Integer& c : s.coeffs) c *= k;
    return zelk_poly::sparse_packed::mul(s, a.size() <= b.size() ? b : a);
}

// The quotient (x / bottom) / p of kernel products in two or more variables
// as from_num_den normalises it: both over lc(p), which makes the
// denominator's leading coefficient 1. One reduced fraction a coefficient,
// where products over Q followed by from_num_den reduce each several times;
// each is built in place from the consumed integer, a gcd with each scale
// (bottom > 0).
RationalPolynomial over_leading(IntegerTerms&& x, const Integer& bottom, IntegerTerms&& p) {
    const bool negative = p.coeffs[0].is_negative();
    const Integer lc = negative ? -p.coeffs[0] : p.coeffs[0];
    const Integer one(1);
    zelk_domain::rational::ScaleScratch scratch;
    auto fractions = [&](IntegerTerms&& t, const Integer& r) {
        std::vector<Rational> c;
        c.reserve(t.size());
        for (std::size_t k = 0; k < t.size(); ++k) {
            if ((k & 1023) == 0) zelk_core::interrupt::poll();
            if (negative) t.coeffs[k] = -t.coeffs[k];
            c.push_back(zelk_domain::rational::over_scales(std::move(t.coeffs[k]), r, lc, scratch));
        }
        return QPolynomial::from_term_list(RationalDomain{}, std::move(t).with(std::move(c)));
    };
    QPolynomial num = fractions(std::move(x), bottom);
    return RationalPolynomial{std::move(num), fractions(std::move(p), one)};
}

// a + b in two or more variables, or nothing (a zero sum keeps its
// unnormalised denominator, and the kernels may decline): with a = N / D,
// b = M / E over their cleared denominators n, d, m, e,
// a + b = (N E d/n + M D e/m) / (D E) after scaling both by d e.
std::optional<RationalPolynomial> add_by_integers(const RationalPolynomial& a, const RationalPolynomial& b) {
    const Cleared n = cleared(a.num), d = cleared(a.den), m = cleared(b.num), e = cleared(b.den);
    const Rational s(d.den, n.den), t(e.den, m.den);
    const Integer sd = s.denom(), td = t.denom();
    const Integer g = Integer::gcd(sd, td);
    const Integer sk = s.numer() * Integer::divexact(td, g), tk = t.numer() * Integer::divexact(sd, g);
    auto x = scaled_product(n.list, e.list, sk);
    auto y = x ? scaled_product(m.list, d.list, tk) : std::nullopt;
    auto p = y ? zelk_poly::sparse_packed::mul(d.list, e.list) : std::nullopt;
    if (!p) return std::nullopt;
    auto sum = zelk_poly::sparse_packed::add_terms<false>(IntegerDomain{}, *x, *y);
    if (!sum || sum->size() == 0) return std::nullopt;
    return over_leading(std::move(*sum), Integer::divexact(sd, g) * td, std::move(*p));
}

// (an bn) / (ad bd) in two or more variables, or nothing:
// (N M / (n m)) / (D E / (d e)).
std::optional<RationalPolynomial> mul_by_integers(const QPolynomial& an, const QPolynomial& ad, const QPolynomial& bn,
                                                  const QPolynomial& bd) {
    const Cleared n = cleared(an), d = cleared(ad), m = cleared(bn), e = cleared(bd);
    const Rational s(d.den * e.den, n.den * m.den);
    auto x = scaled_product(n.list, m.list, s.numer());
    auto p = x ? zelk_poly::sparse_packed::mul(d.list, e.list) : std::nullopt;
    if (!p) return std::nullopt;
    return over_leading(std::move(*x), s.denom(), std::move(*p));
}

// p over one positive integer: p = z / d.
std::pair<ZPoly, Integer> integer_over(const QPolynomial& p) {
    auto cleared = zelk_domain::rational::clear_denominators(sparse_to_dense_uni(p).coeffs);
    return {ZPoly::from_coeffs(std::move(cleared.numerators), IntegerDomain{}), std::move(cleared.denominator)};
}

// p divided by its content taken with the sign of its leading coefficient
// (p nonzero), and that content.
std::pair<ZPoly, Integer> primitive_signed(ZPoly p) {
    Integer c = zelk_poly::dense::content_gcd(p.coeffs, p.coeffs.back().abs());
    if (p.coeffs.back().is_negative()) c = -c;
    if (!c.is_one()) {
        for (Integer& x : p.coeffs) x = Integer::divexact(x, c);
    }
    return {std::move(p), std::move(c)};
}

// a + b in one variable over Z: integer numerators and denominators, one
// gcd over Z, one conversion back. It is what from_num_den makes of the
// sum over Q (numerator and denominator coprime, the denominator monic:
// one pair per value), without products over Q. Nothing for a zero sum,
// which keeps its unnormalised denominator.
std::optional<RationalPolynomial> add_univariate(const RationalPolynomial& a, const RationalPolynomial& b) {
    auto [an, dan] = integer_over(a.num);
    auto [ad, dad] = integer_over(a.den);
    auto [bn, dbn] = integer_over(b.num);
    auto [bd, dbd] = integer_over(b.den);
    // a + b = (an bd dad dbn + bn ad dbd dan) / (ad bd dan dbn); the two
    // scales over their gcd g, which moves to the scalar.
    Integer s = dad * dbn, t = dbd * dan;
    const Integer g = Integer::gcd(s, t);
    s = Integer::divexact(s, g);
    t = Integer::divexact(t, g);
    ZPoly sum = (an.len() <= bd.len() ? an.mul_scalar(s).mul(bd) : an.mul(bd.mul_scalar(s)))
                        .add(bn.len() <= ad.len() ? bn.mul_scalar(t).mul(ad) : bn.mul(ad.mul_scalar(t)));
    if (sum.is_zero()) return std::nullopt;
    auto [n, cn] = primitive_signed(std::move(sum));
    auto [d, cd] = primitive_signed(ad.mul(bd));
    if (n.degree() >= 1 && d.degree() >= 1) {
        const ZPoly h = zelk_poly::gcd::modular_gcd(n, d);
        if (h.degree() >= 1) {
            // h is primitive, so it divides both over Z (Gauss's lemma).
            std::optional<ZPoly> qn = zelk_poly::gcd::exact_quotient(n, h);
            std::optional<ZPoly> qd = zelk_poly::gcd::exact_quotient(d, h);
            ZELK_ASSERT(qn && qd, "RationalPolynomial::add: the gcd divides both");
            n = std::move(*qn);
            d = std::move(*qd);
        }
    }
    // The value n (cn g) / (d cd dan dbn), over lc(d) > 0 for a monic denominator.
    const Integer lc = d.coeffs.back();
    const Rational k(cn * g, cd * dan * dbn * lc);
    std::vector<Rational> nc, dc;
    nc.reserve(n.coeffs.size());
    dc.reserve(d.coeffs.size());
    for (const Integer& x : n.coeffs) nc.push_back(Rational(x) * k);
    for (const Integer& x : d.coeffs) dc.push_back(Rational(x, lc));
    return RationalPolynomial{dense_to_sparse_uni(QPoly::from_coeffs(std::move(nc), RationalDomain{})),
                              dense_to_sparse_uni(QPoly::from_coeffs(std::move(dc), RationalDomain{}))};
}

// Small fractions stay on the path over Q: below the kernels' own threshold
// of term products their set-up costs more than the reductions they save
// (bench/calculus/integrate_symbolic_rational.py, row 1/(x^2 + a x + b);
// bench/poly/rational_functions.py, row bivariate_30 keeps its late, large
// sums on the kernels).
bool worth_integers(std::size_t pairs) { return pairs >= zelk_poly::sparse_packed::kMinProducts; }

}  // namespace

RationalPolynomial RationalPolynomial::zero(std::uint64_t n_vars) {
    QPolynomial z(n_vars);
    return RationalPolynomial{z, z.one()};
}

RationalPolynomial RationalPolynomial::one(std::uint64_t n_vars) {
    QPolynomial one = QPolynomial(n_vars).one();
    return RationalPolynomial{one, one};
}

RationalPolynomial RationalPolynomial::from_num_den(QPolynomial num, QPolynomial den) {
    ZELK_ASSERT(!den.is_zero(), "RationalPolynomial::from_num_den: denominator is zero");
    if (num.is_zero()) return RationalPolynomial{std::move(num), std::move(den)};
    if (num.n_vars() == 1) {
        // A common scale out first keeps the numbers of the gcd step small
        // (without a gcd step the scaling by lc(den) below covers it).
        const Rational g = RationalDomain{}.gcd(num.content(), den.content());
        if (!g.is_one()) {
            num = num.div_scalar(g);
            den = den.div_scalar(g);
        }
        cancel_gcd(num, den);
    }
    const Rational lc = *den.leading_coeff();
    if (!lc.is_one()) {
        const Rational inv = lc.inv();
        num = num.mul_scalar(inv);
        den = den.mul_scalar(inv);
    }
    return RationalPolynomial{std::move(num), std::move(den)};
}

RationalPolynomial RationalPolynomial::add(const RationalPolynomial& b) const {
    if (is_zero()) return b;
    if (b.is_zero()) return *this;
    if (den == b.den) return from_num_den(num + b.num, den);
    if (n_vars() == 1) {
        if (auto r = add_univariate(*this, b)) return std::move(*r);
    }
    const std::size_t pairs = num.size() * b.den.size() + b.num.size() * den.size() + den.size() * b.den.size();
    if (n_vars() > 1 && worth_integers(pairs)) {
        if (auto r = add_by_integers(*this, b)) return std::move(*r);
    }
    return from_num_den(num * b.den + b.num * den, den * b.den);
}

RationalPolynomial RationalPolynomial::sub(const RationalPolynomial& b) const {
    return add(RationalPolynomial{b.num.neg(), b.den});
}

RationalPolynomial RationalPolynomial::mul(const RationalPolynomial& b) const {
    if (is_zero() || b.is_zero()) return zero(n_vars());
    if (n_vars() > 1 && worth_integers(num.size() * b.num.size() + den.size() * b.den.size())) {
        if (auto r = mul_by_integers(num, den, b.num, b.den)) return std::move(*r);
    }
    return from_num_den(num * b.num, den * b.den);
}

std::optional<RationalPolynomial> RationalPolynomial::div(const RationalPolynomial& b) const {
    if (b.is_zero()) return std::nullopt;
    if (is_zero()) return zero(n_vars());
    if (n_vars() > 1 && worth_integers(num.size() * b.den.size() + den.size() * b.num.size())) {
        if (auto r = mul_by_integers(num, den, b.den, b.num)) return std::move(*r);
    }
    return from_num_den(num * b.den, den * b.num);
}

std::optional<RationalPolynomial> RationalPolynomial::inv() const {
    if (is_zero()) return std::nullopt;
    return RationalPolynomial{den, num};
}

QPoly sparse_to_dense_uni(const QPolynomial& p) {
    std::uint64_t len = 1;
    for (const auto& [e, c] : p.terms()) {
        ZELK_ASSERT(!e.empty(), "sparse_to_dense_uni: the polynomial has no variables");
        len = std::max(len, e[0] + 1);
    }
    std::vector<Rational> coeffs(len);
    for (const auto& [e, c] : p.terms()) coeffs[e[0]] = c;
    return QPoly::from_coeffs(std::move(coeffs), RationalDomain{});
}

QPolynomial dense_to_sparse_uni(const QPoly& d) {
    std::vector<std::pair<zelk_poly::sparse::ExponentVector, Rational>> terms;
    terms.reserve(d.coeffs.size());
    for (std::size_t i = 0; i < d.coeffs.size(); ++i) {
        if (!d.coeffs[i].is_zero()) {
            terms.emplace_back(std::piecewise_construct, std::forward_as_tuple(1, i), std::forward_as_tuple(d.coeffs[i]));
        }
    }
    return QPolynomial::from_terms(1, std::move(terms));
}

}  // namespace zelk_poly::rational
