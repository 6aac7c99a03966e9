#include "poly/multivariate_gcd/bivariate.hpp"

#include <array>
#include <vector>
#include "core/interrupt.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/sparse/sparse_images.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/gcd_modular.hpp"
#include "poly/multivariate_gcd/gcd.hpp"
#include "poly/multivariate_gcd/primitive.hpp"
#include "poly/core/newton.hpp"
#include "poly/sparse/word_image.hpp"

namespace zelk_poly::multivariate_gcd {

using zelk_poly::sparse::ExponentVector;

std::uint64_t poly_degree_in(const ZPolynomial& p, std::size_t v) { return p.degree_in(v); }

bool zmpoly_constant_in_y(const ZPolynomial& p) { return p.n_vars() < 2 || p.degree_in(1) == 0; }

ZPoly eval_univariate_x(const ZPolynomial& p, const Integer& y0) {
    if (p.n_vars() < 2) return mpoly_to_dense_x(p);
    // straight into the dense coefficients, with the powers of y0 computed once
    std::vector<Integer> coeffs(p.degree_in(0) + 1);
    std::vector<Integer> powers{Integer(1)};
    for (const auto& [e, c] : p.terms()) {
        while (powers.size() <= e[1]) powers.push_back(powers.back() * y0);
        coeffs[e[0]] += c * powers[e[1]];
    }
    return ZPoly::from_coeffs(std::move(coeffs), IntegerDomain{});
}

namespace {

using zelk_domain::rational::Rational;

// The primitive gcd of two integer polynomials in x, up to sign (the caller
// scales it to a fixed leading coefficient): modular images, without the
// subresultant sequence that would settle the sign.
ZPoly image_gcd(const ZPoly& a, const ZPoly& b) {
    if (a.is_zero() || b.is_zero()) return a.gcd(b).primitive_part();
    auto norm = [](const ZPoly& p) {
        ZPoly q = zelk_poly::gcd::without_content(p);
        return q.lcoeff().is_negative() ? q.neg() : q;
    };
    const ZPoly pa = norm(a), pb = norm(b);
    if (pa.degree() == 0 || pb.degree() == 0) return ZPoly::one(IntegerDomain{});
    return zelk_poly::gcd::modular_gcd(pa, pb);
}

// Newton interpolation in y of dense images in x of one length.
using RationalNewton = zelk_poly::newton::NewtonInterpolator<zelk_domain::domain::RationalDomain>;

// The interpolant as a polynomial in x and y.
QPolynomial to_rational_poly(const RationalNewton& newton) {
    std::vector<std::pair<ExponentVector, Rational>> terms;
    for (std::size_t i = 0; i < newton.width(); ++i) {
        const std::vector<Rational> a = newton.monomial(i);
        for (std::size_t j = 0; j < a.size(); ++j) {
            if (!a[j].is_zero()) terms.emplace_back(ExponentVector{i, j}, a[j]);
        }
    }
    return QPolynomial::from_terms(zelk_domain::domain::RationalDomain{}, 2, std::move(terms));
}

// q with integer coefficients, nothing when one is not an integer.
std::optional<ZPolynomial> to_integer_poly(const QPolynomial& q) {
    std::vector<std::pair<ExponentVector, Integer>> terms;
    for (const auto& [e, r] : q.terms()) {
        if (!r.is_integer()) return std::nullopt;
        terms.emplace_back(e, r.numer());
    }
    return ZPolynomial::from_terms(IntegerDomain{}, 2, std::move(terms));
}

// The integer leading coefficient in x, or nothing when it involves y.
std::optional<Integer> integer_lc_in_x(const ZPolynomial& p) {
    const ZPolynomial lc = p.leading_coeff_in();
    if (p.n_vars() >= 2 && lc.degree_in(1) != 0) return std::nullopt;
    const Integer* c = lc.leading_coeff();
    if (c == nullptr) return std::nullopt;
    return *c;
}

// cand with the quotients, when it divides both exactly.
std::optional<GcdCofactors> divides_both(ZPolynomial cand, const ZPolynomial& f, const ZPolynomial& g) {
    auto qf = f.checked_div_exact(cand);
    if (!qf) return std::nullopt;
    auto qg = g.checked_div_exact(cand);
    if (!qg) return std::nullopt;
    return GcdCofactors{std::move(cand), std::move(*qf), std::move(*qg)};
}

using WField = zelk_domain::modular::WordField;
using Word = WField::Element;
using zelk_poly::dense::WPoly;


using WordNewton = zelk_poly::newton::NewtonInterpolator<WField>;

// The interpolant in symmetric residues, primitive with a positive
// Lex-leading coefficient.
ZPolynomial to_primitive_poly(const WField& F, const WordNewton& newton) {
    ZPolynomial::TermMap terms;
    for (std::size_t i = 0; i < newton.width(); ++i) {
        const std::vector<Word> a = newton.monomial(i);
        for (std::size_t j = 0; j < a.size(); ++j) {
            if (a[j] != 0) terms.emplace(ExponentVector{i, j}, Integer(F.to_symmetric(a[j])));
        }
    }
    return ZPolynomial::from_map({}, 2, std::move(terms)).primitive_part();
}

// The points y = 0, 1, -1, 2, -2, ... in turn.
std::int64_t nth_point(std::size_t t) {
    return (t % 2 == 1) ? static_cast<std::int64_t>(t / 2 + 1) : -static_cast<std::int64_t>(t / 2);
}

// The degrees in x of the image gcds. One above the least seen, or above the
// ceiling a failed candidate left, came from an unlucky point; one below
// starts the interpolation afresh.
class ImageDegrees {
public:
    explicit ImageDegrees(std::ptrdiff_t ceiling) : ceiling_(ceiling) {}
    bool unlucky(std::ptrdiff_t d) const { return d > ceiling_ || (best_ >= 0 && d > best_); }
    // Whether d (not unlucky) is a new least degree.
    bool lower(std::ptrdiff_t d) {
        if (best_ >= 0 && d >= best_) return false;
        best_ = d;
        return true;
    }
    // A candidate from the full count of images failed: every later image
    // must have a smaller degree.
    void failed() {
        ceiling_ = best_ - 1;
        best_ = -1;
    }

private:
    std::ptrdiff_t best_ = -1;
    std::ptrdiff_t ceiling_;
};

// The gcd from images modulo one word prime, read back in symmetric residues
// and kept only when it divides both (then it is the gcd: its degree in x is
// that of the smallest image, which no proper divisor of the gcd reaches).
// Nothing when the prime divides a leading coefficient, the images run out
// or candidates at the full count of points fail thrice; the images over the
// integers then decide.
std::optional<GcdCofactors> gcd_by_word_images(const ZPolynomial& f, const ZPolynomial& g, const Integer& lf, const Integer& lg,
                                               const Integer& gamma, std::size_t needed, const ZPolynomial& one) {
    const WField F(zelk_domain::modular::kLargestPrimeBelow2Pow62);
    const Word gm = F.from_integer(gamma);
    if (gm == 0 || F.from_integer(lf) == 0 || F.from_integer(lg) == 0) return std::nullopt;
    const zelk_poly::word_image::WordImages tf(f, F), tg(g, F);
    WordNewton newton(F);
    // as over the integers, a full candidate that fails came from unlucky
    // points (or the prime is too small: a few such failures end the search)
    ImageDegrees degrees(f.degree_in(0));
    int failures = 0;
    for (std::size_t t = 0; t < needed + 40; ++t) {
        zelk_core::interrupt::poll();
        const std::array<Word, 2> point{0, F.from_i64(nth_point(t))};
        WPoly img = tf.image(0, point).gcd(tg.image(0, point));
        if (img.is_zero()) continue;
        // full-degree images coprime modulo p: so are f and g
        if (img.degree() == 0) return GcdCofactors{one, f, g};
        if (degrees.unlucky(img.degree())) continue;
        if (degrees.lower(img.degree())) newton.clear();
        img = img.mul_scalar(F.mul(gm, *F.inv(img.lcoeff())));
        const bool same = newton.add(point[1], img.coeffs);
        if (!same && newton.size() < needed) continue;
        if (auto found = divides_both(to_primitive_poly(F, newton), f, g)) return found;
        if (newton.size() < needed) continue;
        if (++failures == 3) return std::nullopt;
        degrees.failed();
        newton.clear();
    }
    return std::nullopt;
}

}  // namespace

std::optional<GcdCofactors> bivariate_gcd_cofactors(const ZPolynomial& f, const ZPolynomial& g) {
    if (f.n_vars() != g.n_vars() || f.n_vars() > 2) return std::nullopt;
    if (f.is_zero() || g.is_zero()) {
        if (f.is_zero() && g.is_zero()) return GcdCofactors{g, f, g};
        return divides_both(f.is_zero() ? g.primitive_part() : f.primitive_part(), f, g);
    }
    const auto lf = integer_lc_in_x(f);
    const auto lg = integer_lc_in_x(g);
    if (!lf || !lg) return std::nullopt;
    const std::uint64_t n = f.n_vars();
    ZPolynomial one(n);
    one.set_term(ExponentVector(n, 0), Integer(1));
    if (f.degree_in(0) == 0 || g.degree_in(0) == 0) {
        // an integer leading coefficient in x makes a polynomial free of x a constant
        return GcdCofactors{one, f, g};
    }
    if (n == 1) {
        const ZPoly d = mpoly_to_dense_x(f).gcd(mpoly_to_dense_x(g));
        return divides_both(zelk_poly::factor::eez::dense_to_mpoly(d, 1).primitive_part(), f, g);
    }
    const Integer gamma = bigint_gcd(*lf, *lg);
    const std::size_t needed = std::min(f.degree_in(1), g.degree_in(1)) + 1;
    if (auto fast = gcd_by_word_images(f, g, *lf, *lg, gamma, needed, one)) return fast;
    const std::size_t max_tries = needed + 40;
    // the gcd often has a far lower degree in y than the operands: once an
    // image lies on the interpolant of the earlier ones, that interpolant is
    // tried (it counts only when it divides both, like the full one)
    RationalNewton newton(zelk_domain::domain::RationalDomain{});
    // a candidate that fails to divide came from unlucky points only
    ImageDegrees degrees(f.degree_in(0));
    for (std::size_t t = 0; t < max_tries; ++t) {
        zelk_core::interrupt::poll();
        const std::int64_t y0 = nth_point(t);
        ZPoly img = image_gcd(eval_univariate_x(f, Integer(y0)), eval_univariate_x(g, Integer(y0)));
        if (img.is_zero()) continue;
        if (img.degree() == 0) return GcdCofactors{one, f, g};
        if (degrees.unlucky(img.degree())) continue;
        if (degrees.lower(img.degree())) newton.clear();
        const Integer lc = img.lcoeff().abs();
        if (!gamma.divisible_by(lc)) continue;
        const Integer scale = Integer::divexact(gamma, img.lcoeff());
        const ZPoly scaled = img.mul_scalar(scale);
        const std::vector<Rational> values(scaled.coeffs.begin(), scaled.coeffs.end());
        const bool same = newton.add(Rational(Integer(y0)), values);
        if (newton.size() < needed) {
            if (same) {
                if (auto early = to_integer_poly(to_rational_poly(newton))) {
                    if (auto found = divides_both(early->primitive_part(), f, g)) return found;
                }
            }
            continue;
        }
        const QPolynomial interp = to_rational_poly(newton);
        if (interp.is_zero()) return std::nullopt;
        if (auto found = divides_both(qmpoly_to_primitive_zmpoly(interp), f, g)) return found;
        degrees.failed();
        newton.clear();
    }
    return std::nullopt;
}

std::optional<ZPolynomial> bivariate_gcd(const ZPolynomial& f, const ZPolynomial& g) {
    auto r = bivariate_gcd_cofactors(f, g);
    if (!r) return std::nullopt;
    return std::move(r->gcd);
}

}  // namespace zelk_poly::multivariate_gcd
