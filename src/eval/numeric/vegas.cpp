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

GridAxis::GridAxis(std::size_t n_bins) : GridAxis(edges_only(n_bins)) { ready(); }

GridAxis GridAxis::edges_only(std::size_t n_bins) {
    GridAxis axis;
    axis.edges.resize(n_bins + 1);
    for (std::size_t i = 0; i < n_bins; ++i) axis.edges[i] = static_cast<double>(i) / static_cast<double>(n_bins);
    axis.edges[n_bins] = 1.0;
    return axis;
}

void GridAxis::ready() {
    accumulator.resize(n_bins(), 0.0);
    hits.resize(n_bins(), 0);
}

std::pair<double, double> GridAxis::sample(Rng& rng) const {
    const std::size_t n = n_bins();
    ZELK_ASSERT(n > 0, "grid axis without bins");
    const std::size_t i = bounded(rng, n);
    const double u = uniform(rng);
    const double lo = edges[i], hi = edges[i + 1];
    return {u * (hi - lo) + lo, static_cast<double>(n) * (hi - lo)};
}

std::pair<double, double> GridAxis::map(double y) const {
    const std::size_t n = n_bins();
    const double t = y * static_cast<double>(n);
    const std::size_t i = std::min(static_cast<std::size_t>(t), n - 1);
    const double lo = edges[i], hi = edges[i + 1];
    return {(t - static_cast<double>(i)) * (hi - lo) + lo, static_cast<double>(n) * (hi - lo)};
}

std::size_t GridAxis::bin_of(double x) const {
    const auto past = std::upper_bound(edges.begin(), edges.end(), x);
    const std::size_t i = past == edges.begin() ? 0 : static_cast<std::size_t>(past - edges.begin()) - 1;
    return std::min(i, n_bins() - 1);
}

void GridAxis::clear() {
    std::fill(accumulator.begin(), accumulator.end(), 0.0);
    std::fill(hits.begin(), hits.end(), 0);
}

void GridAxis::update(double learning_rate, double empty_share) {
    const std::size_t n = n_bins();
    if (n == 0 || accumulator.size() != n) return;
    for (std::size_t i = 0; i < hits.size(); ++i)
        if (hits[i] > 1) accumulator[i] /= static_cast<double>(hits[i]);
    std::fill(hits.begin(), hits.end(), 0);
    double sum = 0.0;
    for (double d : accumulator) sum += d;
    if (!(sum > 0.0)) return;  // a run with a non-finite value never gets here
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
    // r = s / n is the bin's share of the weight; (1 − r) / ln(1/r) keeps
    // shares near 1 nearly as they are and lifts small ones towards 1/ln(1/r).
    for (double& v : s) {
        const double r = v / static_cast<double>(n);
        if (r > 0.0 && r < 1.0) v = (1.0 - r) / -std::log(r);
        else if (r >= 1.0) v = 1.0;
        else if (r == 0.0) v = empty_share;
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

namespace {

// The relative rounding an estimate carries: the grid's edges are rounded, so
// its Jacobians are off by a few ulps, and so are the sums.
constexpr double kRounding = 8 * std::numeric_limits<double>::epsilon();

// Every cube gets this fraction of the mean share on top of its own: a cube
// whose few samples all missed the integrand's support saw no spread, and
// without it would keep its two samples, and its blind spot, for good.
constexpr double kShareFloor = 0.25;

// Bins the samples of one iteration can fill, two to a bin at least; a
// shrunk grid has a power of two bins, so its uniform start is exact.
std::size_t bins_for(const VegasOptions& o) {
    if (o.n_samples < kMinSamples || o.n_bins <= o.n_samples / 2) return static_cast<std::size_t>(o.n_bins);
    std::size_t bins = 1;
    while (2 * bins <= o.n_samples / 2) bins *= 2;
    return bins;
}

}  // namespace

namespace detail {

void Combination::add(const Estimate& e, double prior_sigma) {
    if (count == 0) shift = e.integral;
    const long double d = static_cast<long double>(e.integral) - shift;
    const long double w = 1.0L / (static_cast<long double>(prior_sigma) * prior_sigma);
    const long double s = 1.0L / (static_cast<long double>(e.error) * e.error);
    weight += w;
    mean += w / weight * (d - mean);
    variance += w * w / s;
    a += s;
    b += s * d;
    c += s * d * d;
    w2 += w * w;
    w2d += w * w * d;
    w2d2 += w * w * d * d;
    ++count;
}

Estimate Combination::estimate() const {
    const long double chi2 = std::max(c - 2 * mean * b + mean * mean * a, 0.0L);
    const long double k = static_cast<long double>(count);
    const double q = count > 1 ? static_cast<double>(chi2 / (k - 1)) : 0.0;
    long double var = variance / (weight * weight);
    if (count > 1 && q > kConsistent) {
        const long double scatter = std::max(w2d2 - 2 * mean * w2d + mean * mean * w2, 0.0L);
        var = std::max(var, scatter / (weight * weight) * k / (k - 1));
    }
    return {static_cast<double>(shift + mean), static_cast<double>(std::sqrt(var)), q};
}

}  // namespace detail

std::uint64_t strata_for(std::uint64_t room, std::size_t dims) {
    if (room < 2) return 1;
    // s^dims <= room, counted with early exit so nothing overflows.
    const auto fits = [&](std::uint64_t s) {
        std::uint64_t p = 1;
        for (std::size_t d = 0; d < dims; ++d) {
            if (p > room / s) return false;
            p *= s;
        }
        return true;
    };
    if (dims == 1) return room;
    // With two or more axes s < 2^32: bisect for the largest that fits.
    std::uint64_t lo = 1, hi = std::uint64_t{1} << 32;  // fits(lo), !fits(hi)
    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    return lo;
}

Vegas::Vegas(std::size_t n_dims, const VegasOptions& options)
    : options_(options), result_{0.0, std::numeric_limits<double>::infinity()}, rng_(Rng::from_u64(options.seed)) {
    ZELK_ASSERT(n_dims >= 1, "Vegas needs at least one dimension");
    ZELK_ASSERT(options.n_bins >= 1 && options.n_bins < (std::uint64_t{1} << 32), "Vegas bin count out of range");
    ZELK_ASSERT(options.learning_rate > 0.0, "Vegas learning rate must be positive");
    axes_.reserve(n_dims);
    const std::size_t bins = bins_for(options);
    for (std::size_t d = 0; d < n_dims; ++d) axes_.push_back(GridAxis::edges_only(bins));
    // With nothing on the zero side of a discontinuity it shrank to one bin
    // that also reached into the support, sampled so thinly that most
    // iterations missed that part: a box in a corner came out 9% low at 200
    // samples, 8 errors off with a chi2_dof of 0.24. Empty bins keep a share,
    // less of it when every bin sees many samples an iteration and the thin
    // part is found anyway. At 10,000 samples a floor of 0.01 in place of
    // 0.02 cut the 2-D error fourfold and brought its pulls back near 1,
    // while 0.06 in place of 0.1 at 1,000 samples, where the grid is still
    // searching, made them worse (bench/numeric/vegas.py, discontinuous rows).
    const double per_bin = static_cast<double>(options.n_samples) / static_cast<double>(bins);
    empty_share_ = std::clamp(1.5 / per_bin, 0.01, GridAxis::kEmptyShare);
    // The most slices per axis that leave two samples to every cube.
    strata_ = strata_for(options.n_samples / 4, n_dims);
    cubes_ = 1;
    for (std::size_t d = 0; d < n_dims && strata_ > 1; ++d) cubes_ *= strata_;
}

Vegas::Saved Vegas::save() const {
    Saved saved{{}, spread_, result_, completed_, early_, later_, prior_variance_, rng_};
    saved.edges.reserve(axes_.size());
    for (const GridAxis& axis : axes_) saved.edges.push_back(axis.edges);
    return saved;
}

void Vegas::restore(Saved&& saved) {
    for (std::size_t d = 0; d < axes_.size(); ++d) axes_[d].edges = std::move(saved.edges[d]);
    spread_ = std::move(saved.spread);
    result_ = saved.result;
    completed_ = saved.completed;
    early_ = saved.early;
    later_ = saved.later;
    prior_variance_ = saved.prior_variance;
    rng_ = saved.rng;
}

void Vegas::add(std::span<const double> x, double wf) {
    for (GridAxis& axis : axes_) {
        const std::size_t bin = axis.bin_of(x[&axis - axes_.data()]);
        axis.accumulator[bin] += wf * wf;
        ++axis.hits[bin];
    }
}

void Vegas::add_cube(std::uint64_t c, double shift, double sum, double sum2, std::uint64_t m) {
    if (m == 0) return;
    const double n = static_cast<double>(m), cubes = static_cast<double>(cubes_);
    const double mean = sum / n;
    count_ += m;
    detail::add_compensated(estimate_, estimate_low_, shift / cubes);
    detail::add_compensated(estimate_, estimate_low_, mean / cubes);
    if (m < 2) return;
    const double var = (sum2 / n - mean * mean) / (n - 1.0);  // of the cube's mean
    variance_ += var / (cubes * cubes);
    if (c < next_spread_.size()) next_spread_[c] = std::sqrt(std::max(var, 0.0) * n);
}

void Vegas::plan_samples() {
    plan_.clear();
    const std::uint64_t n = options_.n_samples;
    if (cubes_ < 2 || cubes_ > kMaxPlannedCubes) return;
    next_spread_.assign(cubes_, 0.0);
    if (spread_.size() != cubes_) return;
    std::vector<double> share(cubes_);
    double total = 0.0;
    for (std::uint64_t c = 0; c < cubes_; ++c) total += share[c] = std::pow(spread_[c], 0.75);
    if (!(total > 0.0) || !std::isfinite(total)) return;
    const double lift = kShareFloor * total / static_cast<double>(cubes_);
    for (double& v : share) v += lift;
    total *= 1.0 + kShareFloor;
    const std::uint64_t free = n - 2 * cubes_;
    plan_.resize(cubes_);
    std::uint64_t given = 0;
    for (std::uint64_t c = 0; c < cubes_; ++c) {
        plan_[c] = 2 + static_cast<std::uint64_t>(static_cast<double>(free) * (share[c] / total));
        given += plan_[c];
    }
    // Rounding down leaves fewer than cubes_ samples over (more only through
    // rounding noise): one more to each cube in order until none are left.
    for (std::uint64_t c = 0; given < n; c = (c + 1) % cubes_, ++given) ++plan_[c];
    for (std::uint64_t c = cubes_; given > n; ) {  // never below two a cube
        c = (c == 0 ? cubes_ : c) - 1;
        if (plan_[c] > 2) --plan_[c], --given;
    }
}

bool Vegas::finish_iteration() {
    const double mean = estimate_ + estimate_low_, var = variance_;
    // A single sample of 1e150 is fine, but many of them overflow the sums.
    bool finite = std::isfinite(mean) && std::isfinite(var);
    for (const GridAxis& axis : axes_)
        for (double a : axis.accumulator) finite = finite && std::isfinite(a);
    if (!finite) {
        discard_iteration();
        return false;
    }
    // Fewer than two samples give no variance: the iteration changes nothing.
    if (count_ >= 2) {
        // A zero spread is rounding, not certainty: floor it at a few ulps.
        const double floor = std::max(kRounding * std::abs(mean), 1e-150);
        const double sigma = std::max(std::sqrt(std::max(var, 0.0)), floor);
        const Estimate e{mean, sigma};
        if (completed_ < kEarly) early_[completed_] = e;
        if (completed_ >= kTraining) later_.add(e, std::sqrt(prior_variance_));
        // The weight of the next iteration: the spreads seen so far, the
        // recent ones counting most. An average of σ², not of 1/σ², so one
        // iteration that saw nothing of the integrand (σ near 0) cannot
        // hand the next one all the weight.
        prior_variance_ = completed_ == 0 ? sigma * sigma : (prior_variance_ + sigma * sigma) / 2;
        ++completed_;
        combine();
        spread_.swap(next_spread_);
        for (GridAxis& axis : axes_) axis.update(options_.learning_rate, empty_share_);
    } else {
        for (GridAxis& axis : axes_) axis.clear();
    }
    count_ = 0;
    estimate_ = estimate_low_ = 0.0;
    variance_ = 0.0;
    return true;
}

void Vegas::combine() {
    if (completed_ >= kEarly) {
        result_ = later_.estimate();
    } else {
        detail::Combination c;
        for (std::uint64_t i = completed_ / 2; i < completed_; ++i) c.add(early_[i], i > 0 ? early_[i - 1].error : 1.0);
        result_ = c.estimate();
    }
    // Iterations agreeing to the last bit still carry the rounding of every
    // one of them: the combined error never drops below one iteration's.
    result_.error = std::max(result_.error, kRounding * std::abs(result_.integral));
}

void Vegas::discard_iteration() {
    count_ = 0;
    estimate_ = estimate_low_ = 0.0;
    variance_ = 0.0;
    for (GridAxis& axis : axes_) axis.clear();
}

}  // namespace zelk_eval::numeric::vegas
