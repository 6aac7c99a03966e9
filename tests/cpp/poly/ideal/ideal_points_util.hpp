/*
 * random_points draws integer points for point_ideal, which needs their first coordinates to
 * differ so its Lagrange denominators stay nonzero; ideal_square then takes point_ideal's
 * generators and squares the ideal.
 */
#pragma once
// Vanishing ideals of random rational points for the radical and primary
// decomposition tests: distinct first coordinates, so the ideal is
// <p(x0), x1 - L1(x0), ...> with Lagrange interpolants L_i.
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "poly/core/dense.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::sparse::test {

using Point = std::vector<std::int64_t>;
using zelk_poly::dense::QPoly;

inline std::vector<Point> random_points(std::mt19937_64& rng, std::size_t count, std::uint64_t n) {
    std::uniform_int_distribution<std::int64_t> coord(-9, 9);
    std::set<std::int64_t> firsts;
    std::vector<Point> pts;
    while (pts.size() < count) {
        Point p(n);
        for (auto& c : p) c = coord(rng);
        // A repeated first coordinate is redrawn, and coordinates lie in [-9, 9], so count must be
        // at most 19 or the loop never ends.
        if (!firsts.insert(p[0]).second) continue;
        pts.push_back(p);
    }
    return pts;
}

// Coefficient k of p, lowest degree first, becomes the term coeff * x0^k in n variables.
inline QPolynomial embed_in_x0(const QPoly& p, std::uint64_t n) {
    QPolynomial r(n);
    for (std::size_t k = 0; k < p.coeffs.size(); ++k) {
        ExponentVector e(n, 0);
        e[0] = k;
        r.append_monomial(p.coeffs[k], e);
    }
    return r;
}

inline std::vector<QPolynomial> point_ideal(const std::vector<Point>& pts) {
    const std::uint64_t n = pts.front().size();
    const RationalDomain d;
    // lin(a) is x0 - a, its coefficients listed from the constant upward.
    auto lin = [&](std::int64_t a) { return QPoly::from_coeffs({Rational(-a), Rational(1)}, d); };
    QPoly prod = QPoly::one(d);
    for (const auto& p : pts) prod = prod.mul(lin(p[0]));
    std::vector<QPolynomial> gens = {embed_in_x0(prod, n)};
    for (std::uint64_t v = 1; v < n; ++v) {
        QPoly interp(d);
        for (std::size_t i = 0; i < pts.size(); ++i) {
            QPoly basis = QPoly::one(d);
            Rational denom(1);
            for (std::size_t j = 0; j < pts.size(); ++j) {
                if (j == i) continue;
                basis = basis.mul(lin(pts[j][0]));
                // With first coordinates 1 and 3, for i = 0 the basis is x0 - 3 and denom is -2,
                // so the basis is 1 at x0 = 1 and 0 at x0 = 3.
                denom *= Rational(pts[i][0] - pts[j][0]);
            }
            interp = interp.add(basis.mul_scalar(Rational(pts[i][v]) / denom));
        }
        ExponentVector e(n, 0);
        e[v] = 1;
        QPolynomial g(n);
        g.append_monomial(Rational(1), e);
        // Generator x_v - L_v(x0), which vanishes at every point.
        gens.push_back(g - embed_in_x0(interp, n));
    }
    return gens;
}

// Generators of I^2: all products of pairs of generators.
inline std::vector<QPolynomial> ideal_square(const std::vector<QPolynomial>& gens) {
    std::vector<QPolynomial> out;
    for (std::size_t i = 0; i < gens.size(); ++i) {
        // j starts at i, so each unordered pair, squares included, appears once: k generators give
        // k(k+1)/2 products.
        for (std::size_t j = i; j < gens.size(); ++j) out.push_back(gens[i] * gens[j]);
    }
    return out;
}

}  // namespace zelk_poly::sparse::test
