#include "poly/factor/multivariate.hpp"

#include <algorithm>
#include <tuple>
#include <utility>
#include "core/interrupt.hpp"
#include "poly/factor/eez/images.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/factor/mod.hpp"
#include "poly/gcd.hpp"
#include "poly/gcd_modular.hpp"
#include "poly/multivariate_gcd/bivariate.hpp"
#include "poly/multivariate_gcd/gcd.hpp"
#include "poly/multivariate_gcd/primitive.hpp"

namespace zelk_poly::factor::multivariate {

using zelk_domain::rational::Rational;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::QPolynomial;

bool is_one_mpoly(const ZPolynomial& p) {
    return p == zelk_poly::factor::eez::one_mpoly(IntegerDomain{}, p.n_vars());
}

ZDense eval_to_univariate(const ZPolynomial& p, const Integer& y0) {
    return zelk_poly::multivariate_gcd::eval_univariate_x(p, y0);
}

std::vector<ZDense> taylor_coeffs_in_y(const ZPolynomial& p, const Integer& y0) {
    std::vector<ZDense> out;
    for (const ZPolynomial& c : p.taylor_coefficients(1, y0)) out.push_back(zelk_poly::multivariate_gcd::mpoly_to_dense_x(c));
    return out;
}

std::tuple<QDense, QDense, QDense> extended_gcd_qpoly(const QDense& a, const QDense& b) { return a.extended_gcd_poly(b); }

QDense zpoly_to_qpoly(const ZDense& p) {
    QDense::Coeffs c;
    for (const Integer& a : p.coeffs) c.push_back(Rational(a));
    return QDense::from_coeffs(std::move(c), RationalDomain{});
}

ZPolynomial derivative_in_var(const ZPolynomial& p, std::size_t v) {
    ZPolynomial out(p.n_vars());
    for (const auto& [e, c] : p.terms()) {
        if (v >= e.size() || e[v] == 0) continue;
        ExponentVector d = e;
        --d[v];
        out.set_term(std::move(d), c * Integer(e[v]));
    }
    return out;
}

namespace {

using Series = std::vector<QDense>;  // coefficients of (y - y0)^k, k = 0 .. d

QDense zero_q() { return QDense(RationalDomain{}); }

Series series_mul(const Series& a, const Series& b, std::size_t d) {
    Series out(d + 1, zero_q());
    for (std::size_t i = 0; i < a.size() && i <= d; ++i) {
        if (a[i].is_zero()) continue;
        for (std::size_t j = 0; j < b.size() && i + j <= d; ++j) {
            if (!b[j].is_zero()) out[i + j] = out[i + j].add(a[i].mul(b[j]));
        }
    }
    return out;
}

// s = A * B to order d from A_0 = a0, B_0 = b0 coprime and monic.
std::optional<std::pair<Series, Series>> lift_pair(const Series& s, const QDense& a0, const QDense& b0, std::size_t d) {
    auto [g, sa, tb] = extended_gcd_qpoly(a0, b0);
    if (g.degree() != 0) return std::nullopt;
    Series a(d + 1, zero_q()), b(d + 1, zero_q());
    a[0] = a0;
    b[0] = b0;
    for (std::size_t k = 1; k <= d; ++k) {
        zelk_core::interrupt::poll();
        QDense e = k < s.size() ? s[k] : zero_q();
        for (std::size_t i = 1; i < k; ++i) e = e.sub(a[i].mul(b[k - i]));
        if (e.is_zero()) continue;
        auto ak = e.mul(tb).div_rem(a0);
        if (!ak) return std::nullopt;
        auto bk = e.sub(ak->second.mul(b0)).div_rem(a0);
        if (!bk || !bk->second.is_zero()) return std::nullopt;
        a[k] = std::move(ak->second);
        b[k] = std::move(bk->first);
    }
    return std::pair{std::move(a), std::move(b)};
}

QDense monic(const QDense& p) { return p.mul_scalar(*RationalDomain{}.inv(p.lcoeff())); }

std::vector<ZPolynomial> from_dense(const std::vector<std::pair<ZDense, std::size_t>>& fs, std::uint64_t n) {
    std::vector<ZPolynomial> out;
    for (const auto& [p, m] : fs) out.insert(out.end(), m, zelk_poly::factor::eez::dense_to_mpoly(p, n));
    return out;
}

}  // namespace

std::optional<std::vector<ZPolynomial>> bivariate_factor_square_free_monic(const ZPolynomial& f) {
    using zelk_poly::factor::hensel::factor_primitive;
    const std::uint64_t n = f.n_vars();
    if (f.is_zero() || n == 0 || n > 2 || f.degree_in(0) == 0) return std::nullopt;
    if (n == 1 || f.degree_in(1) == 0) {
        return from_dense(factor_primitive(zelk_poly::multivariate_gcd::mpoly_to_dense_x(f)), n);
    }
    const ZPolynomial lc_poly = f.leading_coeff_in();
    if (lc_poly.degree_in(1) != 0) return std::nullopt;
    const Integer c = *lc_poly.leading_coeff();
    const std::uint64_t deg_x = f.degree_in(0);
    const std::size_t d = f.degree_in(1);

    std::optional<int> best_y0;
    std::vector<ZDense> best;
    std::size_t good = 0;
    for (int y0 : kSamples) {
        if (good == kGoodSamples) break;
        const ZDense img = eval_to_univariate(f, Integer(y0));
        if (img.degree() != static_cast<std::ptrdiff_t>(deg_x)) continue;
        if (!zelk_poly::factor::is_square_free(img)) continue;
        // a square-free image is its own square-free part: what factor_primitive
        // would list, without its gcds over the integers
        ZDense part = zelk_poly::gcd::without_content(img);
        if (part.lcoeff().is_negative()) part = part.neg();
        auto fs = zelk_poly::factor::hensel::factor_square_free(part);
        ++good;
        if (fs.size() == 1) return std::vector<ZPolynomial>{f.primitive_part()};
        if (!best_y0 || fs.size() < best.size()) {
            best_y0 = y0;
            best = std::move(fs);
        }
    }
    if (!best_y0) return std::nullopt;
    const Integer y0(*best_y0);

    // f(x, y) / c = prod L_i in Q[x][[y - y0]], each L_i monic
    const Rational inv_c = *RationalDomain{}.inv(Rational(c));
    Series rest;
    for (const ZDense& t : taylor_coeffs_in_y(f, y0)) rest.push_back(zpoly_to_qpoly(t).mul_scalar(inv_c));
    rest.resize(d + 1, zero_q());
    std::vector<QDense> h;
    for (const ZDense& p : best) h.push_back(monic(zpoly_to_qpoly(p)));
    std::vector<Series> lifted;
    for (std::size_t i = 0; i + 1 < h.size(); ++i) {
        QDense others = QDense::one(RationalDomain{});
        for (std::size_t j = i + 1; j < h.size(); ++j) others = others.mul(h[j]);
        auto ab = lift_pair(rest, h[i], others, d);
        if (!ab) return std::nullopt;
        lifted.push_back(std::move(ab->first));
        rest = std::move(ab->second);
    }
    lifted.push_back(std::move(rest));

    // subset products that divide what is left
    std::vector<ZPolynomial> out;
    ZPolynomial left = f.primitive_part();
    std::vector<std::size_t> alive(lifted.size());
    for (std::size_t i = 0; i < alive.size(); ++i) alive[i] = i;
    std::vector<QPolynomial> powers;
    for (std::size_t k = 0; k <= d; ++k) {
        powers.push_back(zelk_poly::factor::eez::x_minus_a_pow(RationalDomain{}, 2, 1, Rational(y0), k));
    }
    for (std::size_t size = 1; 2 * size <= alive.size();) {
        std::vector<std::vector<std::size_t>> subsets;
        std::vector<std::size_t> current;
        zelk_poly::factor::hensel::combos(0, alive.size(), size, current, subsets);
        bool found = false;
        for (const auto& subset : subsets) {
            zelk_core::interrupt::poll();
            Series p = lifted[alive[subset[0]]];
            for (std::size_t j = 1; j < subset.size(); ++j) p = series_mul(p, lifted[alive[subset[j]]], d);
            QPolynomial cand(RationalDomain{}, 2);
            for (std::size_t k = 0; k <= d && k < p.size(); ++k) {
                for (std::size_t i = 0; i < p[k].coeffs.size(); ++i) {
                    if (p[k].coeffs[i].is_zero()) continue;
                    ExponentVector e{static_cast<std::uint64_t>(i), 0};
                    cand = cand.add(powers[k].mul_monomial(e).mul_scalar(p[k].coeffs[i]));
                }
            }
            const ZPolynomial z = zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly(cand);
            auto q = left.checked_div_exact(z);
            if (!q) continue;
            out.push_back(z);
            left = std::move(*q);
            std::vector<std::size_t> keep;
            for (std::size_t i = 0; i < alive.size(); ++i) {
                if (std::find(subset.begin(), subset.end(), i) == subset.end()) keep.push_back(alive[i]);
            }
            alive = std::move(keep);
            found = true;
            break;
        }
        if (!found) ++size;
    }
    if (left.degree_in(0) > 0) out.push_back(left.primitive_part());
    ZPolynomial prod = zelk_poly::factor::eez::one_mpoly(IntegerDomain{}, 2);
    for (const ZPolynomial& z : out) prod = prod * z;
    if (prod != f.primitive_part()) return std::nullopt;
    return out;
}

}  // namespace zelk_poly::factor::multivariate
