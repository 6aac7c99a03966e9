#pragma once
// Elements of a differential tower Q(x, t1, ..., tn) as quotients of sparse
// polynomials, polynomials in one tower variable over them, and fractions
// of those. Variable 0 is x, variable k the k-th generator; every value of
// one tower carries the same variable count.
//
// Elements are not canonical: no gcd is ever taken, and `reduced` (a
// constant ratio, or a monomial denominator divided out) is the only
// normalisation. Zero is an empty numerator over any denominator; equality
// of values is `eq_cross`.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "poly/sparse/rational.hpp"

namespace zelk_calc::tower::elem {

using zelk_domain::rational::Rational;
using zelk_poly::rational::QPolynomial;
using zelk_poly::rational::RationalPolynomial;
using zelk_poly::sparse::ExponentVector;

// Work of one Risch integration in term pairs of polynomial products: the
// elements are never reduced by a gcd, so remainder sequences can swell
// without bound. Past the limit an operation throws TowerWorkExceeded,
// which makes the integration decline.
inline constexpr std::uint64_t kTowerWorkLimit = 500000;
inline thread_local std::uint64_t TOWER_WORK = 0;
class TowerWorkExceeded : public std::runtime_error {
public:
    TowerWorkExceeded() : std::runtime_error("tower work limit") {}
};
// Adds `work` to TOWER_WORK; throws TowerWorkExceeded past the limit.
void charge_work(std::uint64_t work);
// a*b, charged to TOWER_WORK.
QPolynomial times(const QPolynomial& a, const QPolynomial& b);

struct KElem {
    QPolynomial num;
    QPolynomial den;  // never the zero polynomial

    static KElem zero(std::uint64_t nvars);
    static KElem one(std::uint64_t nvars);
    // x_i / 1; i must be below nvars.
    static KElem var(std::size_t i, std::uint64_t nvars);
    static KElem from_rational(const Rational& c, std::uint64_t nvars);
    // num/den, simplified only when the ratio is a constant or den is one term.
    static KElem reduced(QPolynomial num, QPolynomial den);
    static KElem from_rational_function(const RationalPolynomial& r) { return KElem{r.num, r.den}; }

    std::uint64_t nvars() const { return den.n_vars(); }
    bool is_zero() const { return num.is_zero(); }

    KElem add(const KElem& b) const;
    KElem sub(const KElem& b) const;
    KElem mul(const KElem& b) const;
    KElem neg() const { return KElem{num.neg(), den}; }
    // The numerator scaled by c, nothing reduced.
    KElem scaled(const Rational& c) const { return KElem{num.mul_scalar(c), den}; }
    // Nothing for a zero divisor.
    std::optional<KElem> div(const KElem& b) const;
    bool eq_cross(const KElem& b) const;
    // The quotient rule, unreduced: denominator den^2.
    KElem partial_deriv(std::size_t i) const;
};

// q with num = q*den, term by term; 0 for a zero num.
std::optional<Rational> ratio_constant(const QPolynomial& num, const QPolynomial& den);
QPolynomial sparse_partial_deriv(const QPolynomial& p, std::size_t i);

// Sum of coeffs[i] * t^i with t the tower variable `var`; trailing zero
// coefficients are trimmed by every operation but derivative_dt.
struct KPoly {
    std::vector<KElem> coeffs;
    std::size_t var = 0;
    std::uint64_t nvars = 1;

    static KPoly from_sparse(const QPolynomial& p, std::size_t v);
    static KPoly constant(KElem c, std::size_t v);  // [c], empty for zero

    bool is_zero() const { return coeffs.empty(); }
    std::size_t len() const { return coeffs.size(); }
    const KElem& lc() const { return coeffs.back(); }

    KElem kelem() const;
    KElem coeff_at(std::size_t i) const;
    KPoly add(const KPoly& q) const;
    KPoly sub(const KPoly& q) const;
    KPoly neg() const;
    KPoly mul(const KPoly& q) const;
    KPoly mul_kelem(const KElem& c) const;
    KPoly derivative_dt() const;
    std::pair<KPoly, KPoly> div_rem(const KPoly& b) const;
    KPoly monic() const;
    // Monic gcd; gcd(0, 0) = 0.
    static KPoly gcd(KPoly a, KPoly b);
    // (g, s, t) with s*a + t*b = g, g monic; (0, 1, 0) for two zeros.
    static std::tuple<KPoly, KPoly, KPoly> eea(const KPoly& a, const KPoly& b);

    void trim();
};

// num/den in lowest terms, den monic; zero is [] over [1].
struct KRat {
    KPoly num;
    KPoly den;

    // (The constructor the algorithms call `new`.)
    static KRat make(KPoly num, KPoly den);
    KElem kelem() const;
};

}  // namespace zelk_calc::tower::elem
