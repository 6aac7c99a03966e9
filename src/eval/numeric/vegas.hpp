#pragma once
// Vegas adaptive Monte-Carlo integration over the unit hypercube: one grid
// per axis, bin-uniform sampling, inverse-variance combination of iterations.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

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

    explicit GridAxis(std::size_t n_bins);
    std::size_t n_bins() const { return accumulator.size(); }
    // A point and its Jacobian factor n·(hi − lo).
    std::pair<double, double> sample(Rng& rng) const;
    // The bin holding x: the last i with edges[i] <= x, at most n − 1.
    std::size_t bin_of(double x) const;
    // Redraws the edges from the accumulator (damped by `learning_rate`) and clears it.
    void update(double learning_rate);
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
};

// What the integrand made of one sample.
enum class Outcome : std::uint8_t {
    Value,   // the value counts
    Failed,  // counts as NaN; the run goes on and reports it
    Stop,    // ends the run at once; the iteration under way is discarded
};
struct Sample {
    double value;
    Outcome outcome;
};

struct RunReport {
    Estimate result;
    bool failed = false;   // some sample failed
    bool stopped = false;  // the integrand ended the run
};

class Vegas {
public:
    Vegas(std::size_t n_dims, const VegasOptions& options);

    // Runs `iterations` iterations; f(std::span<const double>) -> Sample.
    // Grid, result and count carry over between runs; the random stream
    // restarts from the seed.
    template <class F>
    RunReport integrate(F&& f);

    std::size_t n_dims() const { return axes_.size(); }
    const std::vector<GridAxis>& axes() const { return axes_; }
    const VegasOptions& options() const { return options_; }
    Estimate result() const { return result_; }
    std::uint64_t completed() const { return completed_; }

private:
    void add(std::span<const double> x, double w, double v);
    void finish_iteration();
    void discard_iteration();

    std::vector<GridAxis> axes_;
    VegasOptions options_;
    // Running sums of the current iteration: N, Σ(w·f), Σ(w·f)².
    std::uint64_t count_ = 0;
    double sum_wf_ = 0.0;
    double sum_wf2_ = 0.0;
    Estimate result_;
    std::uint64_t completed_ = 0;
};

template <class F>
RunReport Vegas::integrate(F&& f) {
    Rng rng = Rng::from_u64(options_.seed);
    RunReport report{};
    std::vector<double> x(axes_.size());
    for (std::uint64_t it = 0; it < options_.iterations; ++it) {
        for (std::uint64_t s = 0; s < options_.n_samples; ++s) {
            double w = 1.0;
            for (std::size_t d = 0; d < axes_.size(); ++d) {
                auto [point, jacobian] = axes_[d].sample(rng);
                x[d] = point;
                w *= jacobian;
            }
            Sample out = f(std::span<const double>(x));
            if (out.outcome == Outcome::Stop) {
                discard_iteration();
                report.stopped = true;
                report.result = result_;
                return report;
            }
            if (out.outcome == Outcome::Failed) {
                report.failed = true;
                out.value = __builtin_nan("");
            }
            add(x, w, out.value);
        }
        finish_iteration();
    }
    report.result = result_;
    return report;
}

}  // namespace zelk_eval::numeric::vegas
