#pragma once
// Vegas adaptive Monte-Carlo integration over the unit hypercube: one grid
// per axis, bin-uniform sampling, inverse-variance combination of iterations
// with a chi-square check of their consistency.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "core/random.hpp"

namespace zelk_eval::numeric::vegas {

using Rng = zelk_core::random::Xoshiro256pp;

// A uniform double in [0, 1) from the top 53 bits of one draw.
double uniform(Rng& rng);
// A uniform index in [0, n) for 1 <= n < 2^32, by multiply-and-shift; a
// second, fresh draw settles the rare biased case.
std::uint64_t bounded(Rng& rng, std::uint64_t n);

struct GridAxis {
    std::vector<double> edges;        // n + 1, non-decreasing, 0.0 ... 1.0
    std::vector<double> accumulator;  // n: Σ(w·f)² of the current iteration per bin
    std::vector<std::uint64_t> hits;  // n: samples of the current iteration per bin

    explicit GridAxis(std::size_t n_bins);
    GridAxis() = default;
    // The uniform edges alone: the accumulator and hits come with ready(), so
    // an integrator that never samples holds only its edges.
    static GridAxis edges_only(std::size_t n_bins);
    void ready();
    std::size_t n_bins() const { return edges.size() - 1; }
    // A point and its Jacobian factor n·(hi − lo): a bin drawn uniformly,
    // then a uniform offset inside it.
    std::pair<double, double> sample(Rng& rng) const;
    // The same for y in [0, 1) in the grid's own coordinate: bin ⌊y·n⌋, the
    // fraction of y·n as the offset.
    std::pair<double, double> map(double y) const;
    // The bin holding x: the last i with edges[i] <= x, at most n − 1.
    std::size_t bin_of(double x) const;
    // Redraws the edges from the accumulator (damped by `learning_rate`) and clears it.
    // A bin's weight is its mean (w·f)², not the sum: bins are drawn at
    // random, so sums would teach the grid the noise of the counts (and move
    // it for a constant integrand).
    // Weights are damped logarithmically, so a bin that saw little keeps a
    // share of the grid: a power law alone lets a grid trained on a few
    // lucky samples collapse away from a peak and never find it again.
    // `empty_share` is the damped weight a bin with no weight keeps (the
    // zero side of a discontinuity), against at most 1 for a full bin.
    void update(double learning_rate, double empty_share = kEmptyShare);
    static constexpr double kEmptyShare = 0.1;
    // Forgets the current iteration's accumulator and hits.
    void clear();
};

struct VegasOptions {
    std::uint64_t n_bins = 64;
    std::uint64_t n_samples = 10000;
    std::uint64_t iterations = 10;
    double learning_rate = 1.5;
    std::uint64_t seed = 3141;
};

struct Estimate {
    double integral;
    double error;
    // Chi-square per degree of freedom of the iterations combined (0 for one).
    // Well above 1 the iterations disagree: the error is already inflated by
    // its square root, and the estimate deserves suspicion.
    double chi2_dof = 0.0;
};

// What the integrand made of one sample.
enum class Outcome : std::uint8_t {
    Value,   // the value counts
    Failed,  // ends the run at once; the integrator goes back to its state before the run
    Stop,    // ends the run at once; the iteration under way is discarded
};
struct Sample {
    double value;
    Outcome outcome;
};

// How a run ended. Every ending but Done and Stopped puts the integrator back
// where it was before the run, so a caller can fix the integrand and go on.
enum class Ending : std::uint8_t {
    Done,
    Stopped,    // the integrand asked to stop; completed iterations stay
    Failed,     // the integrand failed
    NotFinite,  // the integrand returned NaN or an infinity
    TooLarge,   // |w·f| above kMaxMagnitude: its square, the variance, would overflow
};

// The largest |w·f| a sample may have: squares and their sums stay finite.
inline constexpr double kMaxMagnitude = 1e150;

// The fewest samples an iteration can use: a stratum needs two for a
// variance, and with fewer no iteration completes (the result stays (0, inf)).
// Above it the grid and the strata shrink to fit: at most n_samples / 2 bins
// per axis and n_samples / 4 strata, so a bin averages two samples at least
// and every stratum gets two at least, whatever n_dims and n_bins are.
inline constexpr std::uint64_t kMinSamples = 2;

struct RunReport {
    Estimate result;
    Ending ending = Ending::Done;
};

namespace detail {
// Weighted mean of iteration estimates with its variance and chi-square,
// updated one estimate at a time. The weight of an estimate must not come
// from its own samples: an iteration that saw little of the integrand has a
// low estimate and a low spread, and weighting it by its own 1/σ² biases the
// mean low (the discontinuous and peaked integrands at a few hundred
// samples). The caller weights by a 1/σ² from earlier iterations, known
// before the samples are drawn, so the mean stays unbiased.
// Sums are long doubles, taken about the first estimate: weights span the
// whole double range (σ runs from 1e-150 to 1e150).
// The error is the spreads' account, Σ w²σ² / (Σw)². Iterations that
// disagree (chi2_dof above kConsistent, the flag) get the larger of it and the
// scatter of the estimates themselves, Σ w²(d − mean)² / (Σw)² · k/(k − 1),
// not their spreads scaled by the chi-square, which an iteration that saw
// only zeros (σ at the floor) would blow up to 1e147. Below the flag the
// scatter of a handful of estimates is mostly noise, and taking the larger of
// the two overstated the error (bench/numeric/vegas.py, every family).
inline constexpr double kConsistent = 3.0;
struct Combination {
    long double shift = 0, weight = 0, mean = 0, variance = 0;
    // Σ 1/σ², Σ d/σ², Σ d²/σ² with d the estimate less shift: the chi-square.
    long double a = 0, b = 0, c = 0;
    // Σ w², Σ w²d, Σ w²d²: the scatter.
    long double w2 = 0, w2d = 0, w2d2 = 0;
    std::uint64_t count = 0;
    // `prior_sigma`: the spread that sets the weight, 1/prior_sigma².
    void add(const Estimate& e, double prior_sigma);
    Estimate estimate() const;
};
}  // namespace detail

// The most slices per axis, s, with s^dims <= room (1 when room < 1): the
// stratification of the samples.
std::uint64_t strata_for(std::uint64_t room, std::size_t dims);

class Vegas {
public:
    // The grid gets at most n_samples / 2 bins (a power of two when it
    // shrinks): emptier bins only teach the grid noise.
    Vegas(std::size_t n_dims, const VegasOptions& options);

    // Runs `iterations` iterations; f(std::span<const double>) -> Sample.
    // Grid, result, count and the random stream (seeded once, here) carry
    // over between runs: a run never reuses the points of an earlier one.
    template <class F>
    RunReport integrate(F&& f);

    std::size_t n_dims() const { return axes_.size(); }
    const std::vector<GridAxis>& axes() const { return axes_; }
    const VegasOptions& options() const { return options_; }
    Estimate result() const { return result_; }
    std::uint64_t completed() const { return completed_; }

private:
    // Iteration estimates (mean, sigma): the first kEarly kept whole, since the
    // first completed/2 of them (at most kTraining) train the grid and stay
    // out of the average; later_ combines every estimate past kTraining.
    static constexpr std::size_t kTraining = 2, kEarly = 2 * kTraining;

    // What a run that goes wrong must give back.
    struct Saved {
        std::vector<std::vector<double>> edges;
        std::vector<double> spread;
        Estimate result;
        std::uint64_t completed;
        std::array<Estimate, kEarly> early;
        detail::Combination later;
        double prior_variance;
        Rng rng;
    };
    Saved save() const;
    void restore(Saved&& saved);
    void add(std::span<const double> x, double wf);
    // A cube's values enter as differences from its first, `shift`: a
    // constant integrand then has a spread of exactly zero, not the
    // cancellation of Σf²/n − (Σf/n)².
    void add_cube(std::uint64_t c, double shift, double sum, double sum2, std::uint64_t m);
    void plan_samples();
    std::uint64_t samples_in(std::uint64_t c) const {
        if (!plan_.empty()) return plan_[c];
        return options_.n_samples / cubes_ + (c < options_.n_samples % cubes_ ? 1 : 0);
    }
    // False when the sums overflowed; the iteration is then discarded.
    bool finish_iteration();
    void discard_iteration();
    void combine();

    std::vector<GridAxis> axes_;
    VegasOptions options_;
    // Samples are stratified in the grid's own coordinates: strata_ slices per
    // axis, cubes_ = strata_^d hypercubes with at least two samples each, so
    // the variance is the sum of the cubes' variances, not the spread of the
    // whole integrand (far smaller for smooth integrands in few dimensions).
    std::uint64_t strata_ = 1, cubes_ = 1;
    double empty_share_ = GridAxis::kEmptyShare;
    // Up to kMaxPlannedCubes cubes, the samples beyond two a cube go where the
    // last iteration saw the spread of w·f (its power 3/4, which keeps some
    // for the quiet cubes): spread_ of the last iteration, next_spread_ of
    // this one, plan_ the counts. More cubes than that are sampled evenly.
    static constexpr std::uint64_t kMaxPlannedCubes = std::uint64_t{1} << 20;
    std::vector<double> spread_, next_spread_;
    std::vector<std::uint64_t> plan_;
    // The current iteration: samples, Σ over cubes of their mean / cubes and
    // of their mean's variance / cubes². The estimate is summed with Neumaier's compensation: a constant
    // integrand must come out at its value, not a few hundred ulps off.
    std::uint64_t count_ = 0;
    double estimate_ = 0.0, estimate_low_ = 0.0;
    double variance_ = 0.0;
    Estimate result_;
    std::uint64_t completed_ = 0;
    std::array<Estimate, kEarly> early_ = {};
    detail::Combination later_;
    double prior_variance_ = 1.0;  // sets the weight of the next iteration
    Rng rng_;
};

namespace detail {
// s += v with Neumaier's compensation kept in `low`.
inline void add_compensated(double& s, double& low, double v) {
    const double t = s + v;
    low += std::abs(s) >= std::abs(v) ? (s - t) + v : (v - t) + s;
    s = t;
}
}  // namespace detail

template <class F>
RunReport Vegas::integrate(F&& f) {
    RunReport report{};
    if (options_.iterations == 0) {
        report.result = result_;
        return report;
    }
    Saved before = save();
    const auto fail = [&](Ending ending) {
        discard_iteration();
        restore(std::move(before));
        report.ending = ending;
        report.result = result_;
        return report;
    };
    const std::size_t dims = axes_.size();
    std::vector<double> x(dims);
    std::vector<std::uint64_t> cube(dims);
    for (GridAxis& axis : axes_) axis.ready();
    for (std::uint64_t it = 0; it < options_.iterations; ++it) {
        // A stop or Ctrl-C discards the iteration under way, random draws
        // included, so the object is exactly as after the iterations it finished.
        const Rng at_start = rng_;
        std::fill(cube.begin(), cube.end(), 0);
        plan_samples();
        for (std::uint64_t c = 0; c < cubes_; ++c) {
            const std::uint64_t m = samples_in(c);
            double shift = 0.0, sum = 0.0, low = 0.0, sum2 = 0.0;
            for (std::uint64_t s = 0; s < m; ++s) {
                // An integrand in C (math.sin) never lets the host see Ctrl-C.
                try {
                    zelk_core::interrupt::poll();
                } catch (const zelk_core::interrupt::Interrupted&) {
                    discard_iteration();
                    rng_ = at_start;
                    throw;
                }
                double w = 1.0;
                for (std::size_t d = 0; d < dims; ++d) {
                    auto [point, jacobian] =
                        strata_ == 1 ? axes_[d].sample(rng_)
                                     : axes_[d].map((static_cast<double>(cube[d]) + uniform(rng_)) / static_cast<double>(strata_));
                    x[d] = point;
                    w *= jacobian;
                }
                const Sample out = f(std::span<const double>(x));
                if (out.outcome == Outcome::Stop) {
                    discard_iteration();
                    rng_ = at_start;
                    report.ending = Ending::Stopped;
                    report.result = result_;
                    return report;
                }
                if (out.outcome == Outcome::Failed) return fail(Ending::Failed);
                if (!std::isfinite(out.value)) return fail(Ending::NotFinite);
                const double wf = w * out.value;
                if (!(std::abs(wf) <= kMaxMagnitude)) return fail(Ending::TooLarge);
                if (s == 0) shift = wf;
                detail::add_compensated(sum, low, wf - shift);
                sum2 += (wf - shift) * (wf - shift);
                add(x, wf);
            }
            add_cube(c, shift, sum + low, sum2, m);
            for (std::size_t d = 0; d < dims && ++cube[d] == strata_; ++d) cube[d] = 0;
        }
        if (!finish_iteration()) return fail(Ending::TooLarge);
    }
    report.result = result_;
    return report;
}

}  // namespace zelk_eval::numeric::vegas
