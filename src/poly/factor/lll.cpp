#include "poly/factor/lll.hpp"

#include <cmath>
#include <optional>
#include <cstdint>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace zelk_poly::factor::lll {

namespace {

using Real = double;

Real to_real(const Integer& x) { return x.to_double(); }

// The nearest integer to x, exact when x has at most 53 significant bits.
Integer nearest(Real x) {
    int e = 0;
    const Real fr = std::frexp(std::round(x), &e);  // |fr| in [0.5, 1)
    return Integer::from_double_2exp(static_cast<double>(std::ldexp(fr, 53)), static_cast<std::int64_t>(e) - 53);
}

}  // namespace

std::optional<std::vector<Real>> reduce(std::vector<Row>& b, Real delta) {
    const std::size_t d = b.size();
    if (d == 0) return std::vector<Real>{};
    const std::size_t n = b[0].size();
    std::vector<std::vector<Real>> bf(d, std::vector<Real>(n));
    std::vector<Real> norm(d);  // squared norms of the rows, from bf
    auto refresh = [&](std::size_t k) {
        Real s = 0;
        for (std::size_t i = 0; i < n; ++i) {
            bf[k][i] = to_real(b[k][i]);
            s += bf[k][i] * bf[k][i];
        }
        norm[k] = s;
    };
    for (std::size_t k = 0; k < d; ++k) refresh(k);
    // <b_k, b_j>, exactly when the floating sum has cancelled to below
    // 2^-32 of the norms' product.
    auto dot = [&](std::size_t k, std::size_t j) {
        Real s = 0;
        for (std::size_t i = 0; i < n; ++i) s += bf[k][i] * bf[j][i];
        if (s * s >= std::ldexp(norm[k] * norm[j], -64)) return s;
        Integer e;
        for (std::size_t i = 0; i < n; ++i) e.add_mul(b[k][i], b[j][i]);
        return to_real(e);
    };
    std::vector<std::vector<Real>> mu(d, std::vector<Real>(d)), r(d, std::vector<Real>(d));
    std::vector<Real> c(d);
    c[0] = norm[0];
    const Real eta = 0.51;
    std::size_t k = 1;
    while (k < d) {
        zelk_core::interrupt::poll();
        // Size reduction; large multipliers lose precision, so the row's
        // Gram-Schmidt data is recomputed until nothing is left to reduce.
        for (int round = 0;; ++round) {
            for (std::size_t j = 0; j < k; ++j) {
                Real s = dot(k, j);
                for (std::size_t i = 0; i < j; ++i) s -= mu[j][i] * r[k][i];
                r[k][j] = s;
                mu[k][j] = s / c[j];
            }
            bool changed = false;
            for (std::size_t j = k; j-- > 0;) {
                if (!std::isfinite(mu[k][j])) return std::nullopt;
                if (std::fabs(mu[k][j]) <= eta) continue;
                const Integer x = nearest(mu[k][j]);
                const Real xr = to_real(x);
                for (std::size_t i = 0; i < n; ++i) {
                    if (!b[j][i].is_zero()) b[k][i].sub_mul(x, b[j][i]);
                }
                for (std::size_t i = 0; i < j; ++i) mu[k][i] -= xr * mu[j][i];
                mu[k][j] -= xr;
                changed = true;
            }
            if (!changed) break;
            refresh(k);
            // A row that keeps changing means the floating Gram-Schmidt data
            // is too coarse for this basis.
            if (round >= 1000) return std::nullopt;
        }
        Real ck = norm[k];
        for (std::size_t j = 0; j < k; ++j) ck -= mu[k][j] * r[k][j];
        c[k] = ck;
        if (ck < (delta - mu[k][k - 1] * mu[k][k - 1]) * c[k - 1]) {
            std::swap(b[k], b[k - 1]);
            std::swap(bf[k], bf[k - 1]);
            std::swap(norm[k], norm[k - 1]);
            if (k == 1) {
                c[0] = norm[0];
            } else {
                --k;
            }
        } else {
            ++k;
        }
    }
    return c;
}

}  // namespace zelk_poly::factor::lll
