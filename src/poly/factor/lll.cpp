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

// sum x_i y_i in four interleaved sums: one running sum waits on each
// addition, and these loops are most of the reduction's time.
Real dot4(const Real* x, const Real* y, std::size_t n) {
    Real s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += x[i] * y[i];
        s1 += x[i + 1] * y[i + 1];
        s2 += x[i + 2] * y[i + 2];
        s3 += x[i + 3] * y[i + 3];
    }
    for (; i < n; ++i) s0 += x[i] * y[i];
    return (s0 + s1) + (s2 + s3);
}

}  // namespace

// Long by choice: size reduction, the Lovasz test and the swaps share the
// floating Gram-Schmidt state, the word mirror of the rows and its stale
// flags; split apart, each piece would take all of them as arguments.
std::optional<std::vector<Real>> reduce(std::vector<Row>& b, Real delta) {
    const std::size_t d = b.size();
    if (d == 0) return std::vector<Real>{};
    const std::size_t n = b[0].size();
    std::vector<std::vector<Real>> bf(d, std::vector<Real>(n));
    // The rows as words too while their entries stay below 2^62: the exact
    // dot products that cancellation asks for are then sums of 128-bit
    // products rather than Integer ones.
    std::vector<std::vector<std::int64_t>> bw(d, std::vector<std::int64_t>(n));
    std::vector<Real> norm(d);   // squared norms of the rows, from bf
    std::vector<Real> top(d);    // the largest |entry| of each row, from bf
    const Real word_limit = std::ldexp(1.0, 62);  // entries below 2^62 + 2^9
    // stale[k]: row k changed on words only, bw[k] holds it and b[k] not yet
    // (size reduction on words skips an Integer operation per entry).
    std::vector<char> stale(d, 0);
    auto sync = [&](std::size_t k) {
        if (!stale[k]) return;
        for (std::size_t i = 0; i < n; ++i) b[k][i] = Integer(bw[k][i]);
        stale[k] = 0;
    };
    auto sync_all = [&] {
        for (std::size_t k = 0; k < d; ++k) sync(k);
    };
    auto refresh = [&](std::size_t k) {
        Real s = 0, t = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // both round to nearest
            bf[k][i] = stale[k] ? static_cast<Real>(bw[k][i]) : to_real(b[k][i]);
            s += bf[k][i] * bf[k][i];
            t = std::fmax(t, std::fabs(bf[k][i]));
        }
        norm[k] = s;
        // to_real rounds to nearest, so t < 2^62 leaves every entry in a word
        top[k] = t;
        if (t < word_limit && !stale[k]) {
            for (std::size_t i = 0; i < n; ++i) bw[k][i] = *b[k][i].to_i64();
        }
    };
    for (std::size_t k = 0; k < d; ++k) refresh(k);
    // <b_k, b_j>, exactly when the floating sum has cancelled to below
    // 2^-32 of the norms' product.
    auto dot = [&](std::size_t k, std::size_t j) {
        const Real s = dot4(bf[k].data(), bf[j].data(), n);
        // (times 2^-64: exact for norms of nonzero integer rows, no libm call)
        if (s * s >= norm[k] * norm[j] * 0x1p-64) return s;
        // Entries this small make every product and partial sum exact.
        const Real bound = top[k] * top[j] * static_cast<Real>(n);
        if (bound < 0x1p53) return s;
        if (top[k] < word_limit && top[j] < word_limit && bound < 0x1p125) {
            __int128 e = 0;
            const std::int64_t *x = bw[k].data(), *y = bw[j].data();
            for (std::size_t i = 0; i < n; ++i) e += static_cast<__int128>(x[i]) * y[i];
            return static_cast<Real>(e);
        }
        sync(k);
        sync(j);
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
                const Real s = dot(k, j) - dot4(mu[j].data(), r[k].data(), j);
                r[k][j] = s;
                mu[k][j] = s / c[j];
            }
            bool changed = false;
            // bw[k] holds row k until an Integer step changes it
            bool k_on_words = top[k] < word_limit;
            for (std::size_t j = k; j-- > 0;) {
                if (!std::isfinite(mu[k][j])) {
                    sync_all();
                    return std::nullopt;
                }
                if (std::fabs(mu[k][j]) <= eta) continue;
                const Real xr = std::round(mu[k][j]);
                // b_k -= x b_j on words when both rows and the result stay there
                bool on_words = false;
                if (k_on_words && top[j] < word_limit && std::fabs(xr) < word_limit) {
                    const auto xi = static_cast<std::int64_t>(xr);
                    const std::int64_t *y = bw[j].data(), *z = bw[k].data();
                    constexpr __int128 kLimit = __int128{1} << 62;
                    on_words = true;
                    for (std::size_t i = 0; i < n && on_words; ++i) {
                        const __int128 v = static_cast<__int128>(z[i]) - static_cast<__int128>(xi) * y[i];
                        on_words = v < kLimit && v > -kLimit;
                    }
                    if (on_words) {
                        for (std::size_t i = 0; i < n; ++i) bw[k][i] -= xi * y[i];
                        stale[k] = 1;
                    }
                }
                if (!on_words) {
                    sync(k);
                    sync(j);
                    k_on_words = false;
                    const Integer x = nearest(mu[k][j]);
                    for (std::size_t i = 0; i < n; ++i) {
                        if (!b[j][i].is_zero()) b[k][i].sub_mul(x, b[j][i]);
                    }
                }
                for (std::size_t i = 0; i < j; ++i) mu[k][i] -= xr * mu[j][i];
                mu[k][j] -= xr;
                changed = true;
            }
            if (!changed) break;
            refresh(k);
            // A row that keeps changing means the floating Gram-Schmidt data
            // is too coarse for this basis.
            if (round >= 1000) {
                sync_all();
                return std::nullopt;
            }
        }
        const Real ck = norm[k] - dot4(mu[k].data(), r[k].data(), k);
        c[k] = ck;
        if (ck < (delta - mu[k][k - 1] * mu[k][k - 1]) * c[k - 1]) {
            std::swap(b[k], b[k - 1]);
            std::swap(bf[k], bf[k - 1]);
            std::swap(bw[k], bw[k - 1]);
            std::swap(stale[k], stale[k - 1]);
            std::swap(norm[k], norm[k - 1]);
            std::swap(top[k], top[k - 1]);
            if (k == 1) {
                c[0] = norm[0];
            } else {
                --k;
            }
        } else {
            ++k;
        }
    }
    sync_all();
    return c;
}

}  // namespace zelk_poly::factor::lll
