#include "eval/numeric/vegas.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace {

using namespace zelk_eval::numeric::vegas;

Sample value(double v) { return {v, Outcome::Value}; }

void expect_grid_sane(const GridAxis& axis) {
    EXPECT_EQ(axis.edges.front(), 0.0);
    EXPECT_EQ(axis.edges.back(), 1.0);
    for (std::size_t i = 1; i < axis.edges.size(); ++i) EXPECT_LE(axis.edges[i - 1], axis.edges[i]);
}

TEST(VegasRandom, SeedAndFirstDrawAreFixed) {
    Rng rng = Rng::from_u64(3141);
    EXPECT_EQ(rng.state()[0], 0xa23245e0a6e0ae7bULL);
    EXPECT_EQ(rng.state()[1], 0x8fa0fef989a5df14ULL);
    EXPECT_EQ(rng.state()[2], 0x80bcfb1be378e705ULL);
    EXPECT_EQ(rng.state()[3], 0xf68b89130c3ebc5dULL);
    EXPECT_EQ(rng.next(), 0x1c0bd596132d0d62ULL);
}

TEST(VegasRandom, BoundedIndexFollowsMultiplyShift) {
    // Replays the draws by hand: index = (x·n) >> 32 with x the top half; a
    // low part above 2^32 − n takes a second draw that may round it up.
    for (std::uint64_t n : {1ULL, 3ULL, 64ULL, 1000003ULL, 4294967295ULL}) {
        Rng a = Rng::from_u64(11), b = Rng::from_u64(11);
        for (int k = 0; k < 2000; ++k) {
            const std::uint64_t got = bounded(a, n);
            ASSERT_LT(got, n);
            const std::uint64_t m = (b.next() >> 32) * n;
            std::uint64_t want = m >> 32;
            if ((m & 0xffffffffULL) > (1ULL << 32) - n &&
                (m & 0xffffffffULL) + (((b.next() >> 32) * n) >> 32) >= (1ULL << 32))
                ++want;
            ASSERT_EQ(got, want) << "n=" << n << " k=" << k;
        }
    }
    Rng r = Rng::from_u64(5);
    EXPECT_THROW(bounded(r, 0), zelk_core::Panic);
}

TEST(VegasGrid, BinOfHandlesEndsAndRepeatedEdges) {
    GridAxis axis(4);
    axis.edges = {0.0, 0.25, 0.25, 0.5, 1.0};
    struct Case {
        double x;
        std::size_t bin;
    } cases[] = {{-1.0, 0}, {0.0, 0}, {0.1, 0}, {0.25, 2}, {0.3, 2}, {0.5, 3}, {1.0, 3}, {2.0, 3}};
    for (const Case& c : cases) EXPECT_EQ(axis.bin_of(c.x), c.bin) << c.x;
}

TEST(VegasGrid, UpdateInterpolatesInsideCurrentEdges) {
    // All weight in the second half, learning_rate 1: the new edges are
    // interpolated inside the current bins by the damped weights.
    GridAxis axis(4);
    axis.edges = {0.0, 0.1, 0.2, 0.6, 1.0};
    axis.accumulator = {0.0, 0.0, 0.0, 3.0};
    axis.update(1.0);
    expect_grid_sane(axis);
    // Smoothed weights (0, 0, 1, 3/2) are the shares (0, 0, 1/3, 1/2) of the
    // four bins, damped to (1 - r) / ln(1/r); the empty bins keep 0.1 each.
    const double w[] = {0.1, 0.1, (2.0 / 3.0) / std::log(3.0), 0.5 / std::log(2.0)};
    const double old[] = {0.0, 0.1, 0.2, 0.6, 1.0};
    const double total = w[0] + w[1] + w[2] + w[3];
    for (int m = 1; m < 4; ++m) {
        double target = m / 4.0 * total, below = 0.0;
        int k = 0;
        while (target > below + w[k]) below += w[k++];
        EXPECT_DOUBLE_EQ(axis.edges[m], old[k] + (target - below) / w[k] * (old[k + 1] - old[k])) << m;
    }
    EXPECT_GT(axis.edges[1], 0.2);  // the empty bins go into one new bin
    for (double d : axis.accumulator) EXPECT_EQ(d, 0.0);

    // The weight is the mean per sample: three hits of 1 weigh as one hit of 1.
    GridAxis counted(4), single(4);
    counted.accumulator = {1.0, 3.0, 1.0, 1.0};
    counted.hits = {1, 3, 1, 1};
    single.accumulator = {1.0, 1.0, 1.0, 1.0};
    single.hits = {1, 1, 1, 1};
    counted.update(1.5);
    single.update(1.5);
    EXPECT_EQ(counted.edges, single.edges);
    for (auto h : counted.hits) EXPECT_EQ(h, 0u);

    // Even weight keeps a uniform grid: the end bins are not starved.
    for (double rate : {1.0, 1.5}) {
        GridAxis even(8);
        std::fill(even.accumulator.begin(), even.accumulator.end(), 2.0);
        even.update(rate);
        for (std::size_t i = 0; i <= 8; ++i) EXPECT_DOUBLE_EQ(even.edges[i], i / 8.0) << rate;
    }

    GridAxis zero(8);
    const auto before = zero.edges;
    zero.update(1.5);
    EXPECT_EQ(zero.edges, before);

    GridAxis floored(4);
    floored.accumulator = {0.0, 0.0, 0.0, 1.0};
    floored.update(1.5);  // every bin keeps at least the floor's share
    expect_grid_sane(floored);
    EXPECT_GT(floored.edges[1], 0.0);
}

TEST(VegasIntegrate, EmptyRunsLeaveTheState) {
    VegasOptions none;
    none.iterations = 0;
    Vegas v(2, none);
    int calls = 0;
    auto f = [&](std::span<const double>) { ++calls; return value(1.0); };
    auto r = v.integrate(f);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(r.result.integral, 0.0);
    EXPECT_EQ(r.result.error, std::numeric_limits<double>::infinity());

    for (std::uint64_t n : {0ULL, 1ULL}) {  // fewer than two samples: no estimate, no grid change
        VegasOptions few;
        few.n_samples = n;
        few.iterations = 3;
        Vegas w(1, few);
        const auto edges = w.axes()[0].edges;
        auto rr = w.integrate([](std::span<const double> x) { return value(x[0] * 5); });
        EXPECT_EQ(w.completed(), 0u);
        EXPECT_EQ(rr.result.error, std::numeric_limits<double>::infinity());
        EXPECT_EQ(w.axes()[0].edges, edges);
    }
}

TEST(VegasIntegrate, FromTheMinimumTheGridShrinksToFit) {
    // At kMinSamples and above every iteration completes: the grid keeps at
    // most n_samples / 2 bins (a power of two when it shrinks), whatever
    // n_bins asks for.
    struct Case {
        std::size_t dims;
        std::uint64_t n_samples, n_bins, bins;
    } cases[] = {
        {1, kMinSamples, 64, 1}, {3, 3, 64, 1}, {2, 7, 64, 2},    {8, 50, 64, 16},
        {1, 127, 64, 32},        {1, 128, 64, 64}, {2, 9, 3, 3},  {4, 1000, 1u << 20, 256},
    };
    for (const Case& c : cases) {
        VegasOptions o;
        o.n_samples = c.n_samples;
        o.n_bins = c.n_bins;
        o.iterations = 3;
        Vegas v(c.dims, o);
        std::uint64_t calls = 0;
        const auto r = v.integrate([&](std::span<const double> x) {
            ++calls;
            return value(x[0] + 1.0);
        });
        EXPECT_EQ(v.axes()[0].n_bins(), c.bins) << c.dims << " " << c.n_samples;
        EXPECT_EQ(calls, 3 * c.n_samples) << c.dims << " " << c.n_samples;
        EXPECT_EQ(v.completed(), 3u) << c.dims << " " << c.n_samples;
        EXPECT_TRUE(r.result.error > 0.0 && std::isfinite(r.result.error)) << c.dims << " " << c.n_samples;
    }
}

TEST(VegasIntegrate, ZeroAndConstantIntegrands) {
    VegasOptions o;
    o.n_samples = 500;
    o.iterations = 4;
    Vegas zero(3, o);
    auto r = zero.integrate([](std::span<const double>) { return value(0.0); });
    EXPECT_EQ(r.result.integral, 0.0);
    EXPECT_EQ(zero.axes()[1].edges, GridAxis(64).edges);
    // Error floor 1e-150 per iteration, combined over the last two of four
    // iterations (the first two train the grid).
    EXPECT_DOUBLE_EQ(r.result.error, 1e-150 / std::sqrt(2.0));

    Vegas c(2, o);
    auto rc = c.integrate([](std::span<const double>) { return value(2.5); });
    EXPECT_NEAR(rc.result.integral, 2.5, 1e-12);
    EXPECT_LT(rc.result.error, 1e-12);
    // A zero spread is floored at rounding, never taken as certainty.
    EXPECT_GE(rc.result.error, 2.5 * 1e-16);
}

TEST(VegasIntegrate, ReplaysWithTheSeedAndCombinesRuns) {
    VegasOptions o;
    o.n_samples = 2000;
    o.iterations = 5;
    o.seed = 7;
    auto f = [](std::span<const double> x) { return value(x[0] * x[0] + std::sin(x[1])); };
    Vegas a(2, o), b(2, o);
    auto ra = a.integrate(f);
    auto rb = b.integrate(f);
    EXPECT_EQ(ra.result.integral, rb.result.integral);
    EXPECT_EQ(ra.result.error, rb.result.error);
    auto again = a.integrate(f);
    EXPECT_EQ(a.completed(), 10u);
    // The stream goes on: two runs of five are one run of ten.
    VegasOptions ten = o;
    ten.iterations = 10;
    Vegas c(2, ten);
    EXPECT_EQ(c.integrate(f).result.integral, again.result.integral);
    EXPECT_NE(again.result.integral, ra.result.integral);
    EXPECT_LT(again.result.error, ra.result.error);
    const double exact = 1.0 / 3.0 + (1.0 - std::cos(1.0));
    EXPECT_NEAR(again.result.integral, exact, 5 * again.result.error);
}

TEST(VegasIntegrate, ReportedErrorIsTheStandardError) {
    // The spread of the estimates over seeds matches the reported error.
    VegasOptions o;
    o.n_samples = 1000;
    o.iterations = 1;
    auto f = [](std::span<const double> x) { return value(std::exp(x[0])); };
    const double exact = std::numbers::e - 1.0;
    double sq = 0.0, reported = 0.0;
    const int seeds = 200;
    for (int s = 0; s < seeds; ++s) {
        o.seed = 1000 + s;
        Vegas v(1, o);
        auto r = v.integrate(f);
        sq += (r.result.integral - exact) * (r.result.integral - exact);
        reported += r.result.error;
    }
    const double spread = std::sqrt(sq / seeds), mean_reported = reported / seeds;
    EXPECT_GT(spread / mean_reported, 0.7);
    EXPECT_LT(spread / mean_reported, 1.4);
}

TEST(VegasIntegrate, GridBeatsUniformSamplingOnAPeak) {
    // exp(−100·Σ(x − ½)²) in 4-D: uniform sampling has a standard error near
    // 5e-5 at 10^5 evaluations; the adapted grid must do ten times better.
    auto f = [](std::span<const double> x) {
        double r2 = 0.0;
        for (double xi : x) r2 += (xi - 0.5) * (xi - 0.5);
        return value(std::exp(-100.0 * r2));
    };
    const double exact = std::pow(std::sqrt(std::numbers::pi / 100.0) * std::erf(5.0), 4);
    Vegas v(4, VegasOptions{});
    auto r = v.integrate(f);
    const double uniform_sd = std::sqrt((std::pow(std::numbers::pi / 200.0 * std::erf(std::sqrt(50.0)), 2) * 1.0 -
                                         exact * exact) /
                                        1e5);
    EXPECT_LT(std::abs(r.result.integral - exact), 4 * r.result.error);
    EXPECT_LT(r.result.error * 10, uniform_sd);
    for (const GridAxis& axis : v.axes()) expect_grid_sane(axis);
}

void expect_same_state(const Vegas& a, const Vegas& b) {
    EXPECT_EQ(a.completed(), b.completed());
    EXPECT_EQ(a.result().integral, b.result().integral);
    EXPECT_EQ(a.result().error, b.result().error);
    for (std::size_t d = 0; d < a.n_dims(); ++d) EXPECT_EQ(a.axes()[d].edges, b.axes()[d].edges);
}

TEST(VegasIntegrate, RunsThatGoWrongLeaveTheObjectAsBefore) {
    // One good run, then a run that ends badly in its second iteration: the
    // object must be as after the good run, random stream included, so its
    // next run matches that of an object that never saw the bad one.
    VegasOptions o;
    o.n_samples = 100;
    o.iterations = 3;
    auto good = [](std::span<const double> x) { return value(x[0] * x[0]); };
    Vegas reference(1, o);
    reference.integrate(good);
    struct Case {
        Sample bad;
        Ending ending;
    } cases[] = {
        {{0.0, Outcome::Failed}, Ending::Failed},
        {{std::nan(""), Outcome::Value}, Ending::NotFinite},
        {{-std::numeric_limits<double>::infinity(), Outcome::Value}, Ending::NotFinite},
        {{1e200, Outcome::Value}, Ending::TooLarge},
    };
    for (const Case& c : cases) {
        Vegas v(1, o);
        v.integrate(good);
        int calls = 0;
        auto r = v.integrate([&](std::span<const double> x) { return ++calls == 150 ? c.bad : good(x); });
        EXPECT_EQ(r.ending, c.ending);
        EXPECT_EQ(calls, 150);  // ends at once: the run is thrown away anyway
        expect_same_state(v, reference);
        Vegas w = reference;
        EXPECT_EQ(v.integrate(good).result.integral, w.integrate(good).result.integral);
    }

    // A stop in the third iteration keeps exactly the state of two iterations.
    Vegas stopped(1, o);
    int calls = 0;
    auto rs = stopped.integrate([&](std::span<const double> x) {
        return ++calls == 250 ? Sample{0.0, Outcome::Stop} : good(x);
    });
    EXPECT_EQ(rs.ending, Ending::Stopped);
    VegasOptions two = o;
    two.iterations = 2;
    Vegas after_two(1, two);
    after_two.integrate(good);
    expect_same_state(stopped, after_two);
    for (double d : stopped.axes()[0].accumulator) EXPECT_EQ(d, 0.0);
}

TEST(VegasCombination, WeightsComeFromThePriorNotTheEstimate) {
    // Equal prior spreads weigh the estimates equally whatever their own
    // spreads; the variance is Σ w²σ² / (Σw)² (here above the scatter) and
    // the chi-square uses the estimates' own spreads.
    detail::Combination c;
    c.add({1.0, 0.1}, 2.0);
    c.add({3.0, 10.0}, 2.0);
    const Estimate e = c.estimate();
    EXPECT_DOUBLE_EQ(e.integral, 2.0);
    const double chi2 = 1.0 / 0.01 + 1.0 / 100.0;  // (1 − 2)²/0.1² + (3 − 2)²/10²
    EXPECT_NEAR(e.chi2_dof, chi2, 1e-9);
    EXPECT_NEAR(e.error, std::sqrt((0.01 + 100.0) / 4.0), 1e-9);
    // Estimates consistent with their spreads (chi2_dof 1.125): the spreads
    // alone, though the scatter of two, 0.75, happens to lie above them.
    detail::Combination consistent;
    consistent.add({1.0, 1.0}, 1.0);
    consistent.add({2.5, 1.0}, 1.0);
    EXPECT_NEAR(consistent.estimate().chi2_dof, 1.125, 1e-12);
    EXPECT_NEAR(consistent.estimate().error, std::sqrt(0.5), 1e-12);
    // Spreads that claim too much: the error is the estimates' own scatter,
    // Σ w²(d − mean)² / (Σw)² · k/(k − 1) = 1, not 1e-150 times √chi2.
    detail::Combination zeros;
    zeros.add({1.0, 1e-150}, 2.0);
    zeros.add({3.0, 1e-150}, 2.0);
    EXPECT_NEAR(zeros.estimate().error, 1.0, 1e-12);
    EXPECT_GT(zeros.estimate().chi2_dof, 1e290);
    // Spreads from 1e-150 to 1e150 stay finite.
    detail::Combination wide;
    wide.add({1.0, 1e-150}, 1e-150);
    wide.add({1.0, 1e150}, 1e150);
    EXPECT_EQ(wide.estimate().integral, 1.0);
    EXPECT_TRUE(std::isfinite(wide.estimate().error));
}

TEST(VegasIntegrate, StrataAreCountedDirectly) {
    struct Case {
        std::uint64_t room;
        std::size_t dims;
        std::uint64_t strata;
    } cases[] = {
        {0, 1, 1},          {1, 3, 1},         {2500, 1, 2500},       {2500, 2, 50},
        {2499, 2, 49},      {2500, 6, 3},      {728, 6, 2},           {729, 6, 3},
        {255, 8, 1},        {256, 8, 2},       {~0ULL, 1, ~0ULL},     {~0ULL, 2, 4294967295ULL},
        {~0ULL, 64, 1},     {~0ULL, 63, 2},    {1ULL << 62, 100000000, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(strata_for(c.room, c.dims), c.strata) << c.room << " " << c.dims;
    VegasOptions huge;
    huge.n_samples = ~0ULL;
    Vegas v(1, huge);  // used to count its strata one at a time
    EXPECT_EQ(v.completed(), 0u);
}

TEST(VegasIntegrate, BrokenOptionsAreRefused) {
    VegasOptions o;
    o.n_bins = 0;
    EXPECT_THROW(Vegas(1, o), zelk_core::Panic);
    o.n_bins = 4;
    o.learning_rate = 0.0;
    EXPECT_THROW(Vegas(1, o), zelk_core::Panic);
    EXPECT_THROW(Vegas(0, VegasOptions{}), zelk_core::Panic);
}

}  // namespace
