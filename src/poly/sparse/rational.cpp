#include "poly/sparse/rational.hpp"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "domain/clear_denominators.hpp"
#include "poly/core/gcd_modular.hpp"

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
    // A common scale out first keeps the numbers of the gcd step small.
    const Rational g = RationalDomain{}.gcd(num.content(), den.content());
    if (!g.is_one()) {
        num = num.div_scalar(g);
        den = den.div_scalar(g);
    }
    if (num.n_vars() == 1) cancel_gcd(num, den);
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
    return from_num_den(num * b.den + b.num * den, den * b.den);
}

RationalPolynomial RationalPolynomial::sub(const RationalPolynomial& b) const {
    return add(RationalPolynomial{b.num.neg(), b.den});
}

RationalPolynomial RationalPolynomial::mul(const RationalPolynomial& b) const {
    if (is_zero() || b.is_zero()) return zero(n_vars());
    return from_num_den(num * b.num, den * b.den);
}

std::optional<RationalPolynomial> RationalPolynomial::div(const RationalPolynomial& b) const {
    if (b.is_zero()) return std::nullopt;
    if (is_zero()) return zero(n_vars());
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
