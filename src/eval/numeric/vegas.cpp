#include "eval/numeric/vegas.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/error.hpp"

namespace zelk_eval::numeric::vegas {

double uniform(Rng& rng) { return static_cast<double>(rng.next() >> 11) * 0x1p-53; }

std::uint64_t bounded(Rng& rng, std::uint64_t n) {
    ZELK_ASSERT(n >= 1 && n < (std::uint64_t{1} << 32), "bin count out of range");
    const std::uint64_t m = (rng.next() >> 32) * n;
    std::uint64_t index = m >> 32;
    const std::uint64_t low = m & 0xffffffffULL;
    if (low > (std::uint64_t{1} << 32) - n) {
        const std::uint64_t y = rng.next() >> 32;
        if (low + ((y * n) >> 32) >= (std::uint64_t{1} << 32)) ++index;
    }
    return index;
}

GridAxis::GridAxis(std::size_t n_bins) : edges(n_bins + 1), accumulator(n_bins, 0.0) {
    for (std::size_t i = 0; i < n_bins; ++i) edges[i] = static_cast<double>(i) / static_cast<double>(n_bins);
    edges[n_bins] = 1.0;
}

std::pair<double, double> GridAxis::sample(Rng& rng) const {
    const std::size_t n = n_bins();
    ZELK_ASSERT(n > 0, "grid axis without bins");
    const std::size_t i = bounded(rng, n);
    const double u = uniform(rng);
    const double lo = edges[i], hi = edges[i + 1];
    return {u * (hi - lo) + lo, static_cast<double>(n) * (hi - lo)};
}

std::size_t GridAxis::bin_of(double x) const {
    const auto past = std::upper_bound(edges.begin(), edges.end(), x);
    const std::size_t i = past == edges.begin() ? 0 : static_cast<std::size_t>(past - edges.begin()) - 1;
    return std::min(i, n_bins() - 1);
}

void GridAxis::update(double learning_rate) {
    const std::size_t n = n_bins();
    if (n == 0) return;
    double sum = 0.0;
    for (double d : accumulator) sum += d;
    if (sum <= 0.0) return;  // NaN goes on: a failed sample reaches the grid
    const double mean = sum / static_cast<double>(n);
    // Each bin is averaged with the neighbours it has. Counting a missing
    // neighbour as zero would cost the end bins a third of their weight at
    // every update, so they would keep widening and the error would grow
    // from one iteration to the next.
    std::vector<double> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        double sum_i = accumulator[i], count = 1.0;
        if (i > 0) sum_i = accumulator[i - 1] + sum_i, count += 1.0;
        if (i + 1 < n) sum_i += accumulator[i + 1], count += 1.0;
        s[i] = sum_i / count / mean;
    }
    if (std::abs(learning_rate - 1.0) > 1e-12)
        for (double& v : s) v = std::pow(std::max(v, 1e-30), 1.0 / learning_rate);
    std::vector<double> c(n + 1);
    c[0] = 0.0;
    for (std::size_t i = 0; i < n; ++i) c[i + 1] = c[i] + s[i];
    const double total = c[n];
    if (total <= 0.0) return;
    // Each new bin gets an equal share of the smoothed weight; the edge is
    // interpolated inside the current bin it falls in.
    std::vector<double> e(n + 1);
    e[0] = 0.0;
    e[n] = 1.0;
    std::size_t k = 0;
    for (std::size_t m = 1; m < n; ++m) {
        const double r = static_cast<double>(m) / static_cast<double>(n) * total;
        while (k + 1 < n && r > c[k + 1]) ++k;
        const double f = c[k + 1] > c[k] ? (r - c[k]) / (c[k + 1] - c[k]) : 0.0;
        e[m] = edges[k] + f * (edges[k + 1] - edges[k]);
    }
    for (std::size_t l = 1; l <= n; ++l)
        if (e[l - 1] > e[l]) e[l] = e[l - 1];
    e[n] = 1.0;
    edges = std::move(e);
    std::fill(accumulator.begin(), accumulator.end(), 0.0);
}

Vegas::Vegas(std::size_t n_dims, const VegasOptions& options)
    : options_(options), result_{0.0, std::numeric_limits<double>::infinity()} {
    ZELK_ASSERT(n_dims >= 1, "Vegas needs at least one dimension");
    ZELK_ASSERT(options.n_bins >= 1 && options.n_bins < (std::uint64_t{1} << 32), "Vegas bin count out of range");
    ZELK_ASSERT(options.learning_rate > 0.0, "Vegas learning rate must be positive");
    axes_.reserve(n_dims);
    for (std::size_t d = 0; d < n_dims; ++d) axes_.emplace_back(static_cast<std::size_t>(options.n_bins));
}

void Vegas::add(std::span<const double> x, double w, double v) {
    const double wf = w * v;
    ++count_;
    sum_wf_ += wf;
    sum_wf2_ += wf * wf;
    for (std::size_t d = 0; d < axes_.size(); ++d) axes_[d].accumulator[axes_[d].bin_of(x[d])] += wf * wf;
}

void Vegas::finish_iteration() {
    // Fewer than two samples give no variance: the iteration changes nothing.
    if (count_ >= 2) {
        const double n = static_cast<double>(count_);
        const double mean = sum_wf_ / n;
        const double var = (sum_wf2_ / n - mean * mean) / (n - 1.0);
        const double sigma = std::max(std::sqrt(std::isnan(var) ? 0.0 : std::max(var, 0.0)), 1e-150);
        if (completed_ == 0) {
            result_ = {mean, sigma};
        } else {
            const double w_old = 1.0 / (result_.error * result_.error);
            const double w_new = 1.0 / (sigma * sigma);
            const double k = w_new + w_old;
            result_ = {(mean * w_new + result_.integral * w_old) / k, 1.0 / std::sqrt(k)};
        }
        ++completed_;
        for (GridAxis& axis : axes_) axis.update(options_.learning_rate);
    } else {
        for (GridAxis& axis : axes_) std::fill(axis.accumulator.begin(), axis.accumulator.end(), 0.0);
    }
    count_ = 0;
    sum_wf_ = 0.0;
    sum_wf2_ = 0.0;
}

void Vegas::discard_iteration() {
    count_ = 0;
    sum_wf_ = 0.0;
    sum_wf2_ = 0.0;
    for (GridAxis& axis : axes_) std::fill(axis.accumulator.begin(), axis.accumulator.end(), 0.0);
}

}  // namespace zelk_eval::numeric::vegas
