#include "poly/multivariate_gcd/bivariate.hpp"

#include <vector>
#include "core/interrupt.hpp"
#include "poly/factor/eez/images.hpp"
#include "poly/gcd.hpp"
#include "poly/multivariate_gcd/gcd.hpp"
#include "poly/multivariate_gcd/primitive.hpp"

namespace zelk_poly::multivariate_gcd {

using zelk_poly::sparse::ExponentVector;

std::uint64_t poly_degree_in(const BZPoly& p, std::size_t v) { return p.degree_in(v); }

bool zmpoly_constant_in_y(const BZPoly& p) { return p.n_vars() < 2 || p.degree_in(1) == 0; }

BZDense eval_univariate_x(const BZPoly& p, const Integer& y0) {
    const BZPoly img = p.n_vars() >= 2 ? p.eval(1, y0) : p;
    return mpoly_to_dense_x(img);
}

namespace {

// The integer leading coefficient in x, or nothing when it involves y.
std::optional<Integer> integer_lc_in_x(const BZPoly& p) {
    const BZPoly lc = p.leading_coeff_in();
    if (p.n_vars() >= 2 && lc.degree_in(1) != 0) return std::nullopt;
    const Integer* c = lc.leading_coeff();
    if (c == nullptr) return std::nullopt;
    return *c;
}

}  // namespace

std::optional<BZPoly> bivariate_gcd(const BZPoly& f, const BZPoly& g) {
    if (f.n_vars() != g.n_vars() || f.n_vars() > 2) return std::nullopt;
    if (f.is_zero()) return g.is_zero() ? g : g.primitive_part();
    if (g.is_zero()) return f.primitive_part();
    const auto lf = integer_lc_in_x(f);
    const auto lg = integer_lc_in_x(g);
    if (!lf || !lg) return std::nullopt;
    const std::uint64_t n = f.n_vars();
    BZPoly one(n);
    one.set_term(ExponentVector(n, 0), Integer(1));
    if (f.degree_in(0) == 0 || g.degree_in(0) == 0) {
        // an integer leading coefficient in x makes a polynomial free of x a constant
        return one;
    }
    if (n == 1) {
        const BZDense d = mpoly_to_dense_x(f).gcd(mpoly_to_dense_x(g));
        return zelk_poly::factor::eez::dense_to_mpoly(d, 1).primitive_part();
    }
    const Integer gamma = bigint_gcd(*lf, *lg);
    const std::size_t needed = std::min(f.degree_in(1), g.degree_in(1)) + 1;
    const std::size_t max_tries = needed + 40;
    std::vector<GcdImage> images;
    std::ptrdiff_t best = -1;
    // a candidate that fails to divide came from unlucky points only: every
    // later image must then have a smaller degree
    std::ptrdiff_t ceiling = f.degree_in(0);
    for (std::size_t t = 0; t < max_tries; ++t) {
        zelk_core::interrupt::poll();
        const std::int64_t y0 = (t % 2 == 1) ? static_cast<std::int64_t>(t / 2 + 1) : -static_cast<std::int64_t>(t / 2);
        BZDense img = eval_univariate_x(f, Integer(y0)).gcd(eval_univariate_x(g, Integer(y0))).primitive_part();
        if (img.is_zero()) continue;
        if (img.degree() == 0) return one;
        if (img.degree() > ceiling || (best >= 0 && img.degree() > best)) continue;  // unlucky point
        if (best < 0 || img.degree() < best) {
            images.clear();
            best = img.degree();
        }
        const Integer lc = img.lcoeff().abs();
        if (!gamma.divisible_by(lc)) continue;
        const Integer scale = Integer::divexact(gamma, img.lcoeff());
        images.emplace_back(Rational(Integer(y0)),
                            zmpoly_to_qmpoly(zelk_poly::factor::eez::dense_to_mpoly(img.mul_scalar(scale), 1)));
        if (images.size() < needed) continue;
        const auto interp = interpolate_gcd_images(images, 2);
        if (!interp || interp->is_zero()) return std::nullopt;
        BZPoly cand = qmpoly_to_primitive_zmpoly(*interp);
        if (f.checked_div_exact(cand) && g.checked_div_exact(cand)) return cand;
        ceiling = best - 1;
        best = -1;
        images.clear();
    }
    return std::nullopt;
}

}  // namespace zelk_poly::multivariate_gcd
