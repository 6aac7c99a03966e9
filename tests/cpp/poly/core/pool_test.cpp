// The worker pool: order of results, nesting, exceptions, thread counts, fork.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::pool {
namespace {

std::vector<long> iota(std::size_t n) {
    std::vector<long> v(n);
    std::iota(v.begin(), v.end(), 0L);
    return v;
}

TEST(Pool, MapKeepsOrderAndForEachWritesItems) {
    for (std::size_t threads : {1, 2, 8}) {
        ScopedThreadCount tc(threads);
        EXPECT_EQ(thread_count(), threads);
        const auto v = iota(5000);
        const auto sq = parallel_map(std::span<const long>(v), [](long x) { return x * x; });
        ASSERT_EQ(sq.size(), v.size());
        for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(sq[i], v[i] * v[i]);
        auto w = iota(777);
        parallel_for_each(std::span<long>(w), [](long& x) { x = -x; });
        for (std::size_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], -static_cast<long>(i));
        EXPECT_TRUE(parallel_map(std::span<const long>(), [](long x) { return x; }).empty());
    }
}

TEST(Pool, NestedForkJoinFinishesOnOneWorker) {
    for (std::size_t threads : {1, 4}) {
        ScopedThreadCount tc(threads);
        const auto outer = iota(16);
        const auto sums = parallel_map(std::span<const long>(outer), [&](long k) {
            EXPECT_EQ(thread_count(), threads);
            const auto inner = iota(200);
            const auto part = parallel_map(std::span<const long>(inner), [k](long x) { return x + k; });
            return std::accumulate(part.begin(), part.end(), 0L);
        });
        for (long k = 0; k < 16; ++k) EXPECT_EQ(sums[static_cast<std::size_t>(k)], 199 * 100 + 200 * k);
    }
}

TEST(Pool, StagesUnderASerialScopeRunOnTheCallingThreadInOrder) {
    ScopedThreadCount tc(4);
    std::vector<std::size_t> order;
    std::vector<std::thread::id> where;
    {
        SerialScope alone;
        parallel_for_index(300, [&](std::size_t i) {  // unsynchronised: a second thread would race here
            order.push_back(i);
            where.push_back(std::this_thread::get_id());
        });
    }
    const auto ids = iota(300);
    EXPECT_EQ(order, std::vector<std::size_t>(ids.begin(), ids.end()));
    EXPECT_EQ(std::count(where.begin(), where.end(), std::this_thread::get_id()), 300);
}

TEST(Pool, ExceptionsReachTheCallerWithTheirType) {
    ScopedThreadCount tc(4);
    const auto v = iota(1000);
    try {
        parallel_map(std::span<const long>(v), [](long x) {
            if (x == 637) throw zelk_core::OverflowError("monomial exponent overflow");
            return x;
        });
        FAIL() << "no exception";
    } catch (const zelk_core::OverflowError& e) {
        EXPECT_STREQ(e.what(), "monomial exponent overflow");
    }
    // Thrown from a nested stage too.
    EXPECT_THROW(parallel_for_index(8, [](std::size_t i) {
                     parallel_for_index(8, [i](std::size_t j) {
                         if (i == 3 && j == 5) throw std::runtime_error("inner");
                     });
                 }),
                 std::runtime_error);
    // The pool still works.
    const auto r = parallel_map(std::span<const long>(v), [](long x) { return x + 1; });
    EXPECT_EQ(r.back(), 1000);
}

TEST(Pool, TasksBesideTheCallerRunAndPassOnTheirExceptions) {
    for (std::size_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ScopedThreadCount tc(threads);
        // With one thread no worker takes them: wait() runs them.
        std::vector<int> done(8, 0);
        {
            Beside beside;
            for (std::size_t k = 0; k < done.size(); ++k) beside.run([&done, k] { done[k] = 1; });
            beside.wait();
        }
        EXPECT_EQ(std::count(done.begin(), done.end(), 1), 8);
        // Stages a task starts join the pool; the end of the scope joins.
        std::atomic<long> sum{0};
        {
            Beside beside;
            beside.run([&sum] { parallel_for_index(100, [&sum](std::size_t i) { sum += static_cast<long>(i); }); });
        }
        EXPECT_EQ(sum.load(), 4950);
        Beside failing;
        failing.run([] { throw zelk_core::OverflowError("beside"); });
        EXPECT_THROW(failing.wait(), zelk_core::OverflowError);
    }
}

TEST(Pool, ForkedChildComputes) {
    const auto v = iota(4000);
    ASSERT_EQ(parallel_map(std::span<const long>(v), [](long x) { return 2 * x; })[10], 20);
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        const auto r = parallel_map(std::span<const long>(v), [](long x) { return 2 * x; });
        _exit(r.size() == v.size() && r[3999] == 7998 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // And the parent still computes.
    EXPECT_EQ(parallel_map(std::span<const long>(v), [](long x) { return x; })[3999], 3999);
}

}  // namespace
}  // namespace zelk_poly::pool
