// The worker pool: order of results, nesting, exceptions, thread counts, fork.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::pool {
namespace {

// Builds the vector 0, 1, …, n-1, which serves both as input to the stages and as the expected
// sequence of indices.
std::vector<long> iota(std::size_t n) {
    std::vector<long> v(n);
    std::iota(v.begin(), v.end(), 0L);
    return v;
}

TEST(Pool, MapKeepsOrderAndForEachWritesItems) {
    // Thread counts 1, 2 and 8 cover the serial path, a small pool and a pool larger than the
    // machine may have, and ScopedThreadCount must make thread_count() report the requested value
    // for its scope.
    for (std::size_t threads : {1, 2, 8}) {
        ScopedThreadCount tc(threads);
        EXPECT_EQ(thread_count(), threads);
        const auto v = iota(5000);
        const auto sq = parallel_map(std::span<const long>(v), [](long x) { return x * x; });
        ASSERT_EQ(sq.size(), v.size());
        // Results must line up with their inputs by position, whatever order the workers finished
        // in.
        for (std::size_t i = 0; i < v.size(); ++i) ASSERT_EQ(sq[i], v[i] * v[i]);
        auto w = iota(777);
        parallel_for_each(std::span<long>(w), [](long& x) { x = -x; });
        for (std::size_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], -static_cast<long>(i));
        // An empty span must give an empty result without calling the function.
        EXPECT_TRUE(parallel_map(std::span<const long>(), [](long x) { return x; }).empty());
    }
}

TEST(Pool, NestedForkJoinFinishesOnOneWorker) {
    for (std::size_t threads : {1, 4}) {
        ScopedThreadCount tc(threads);
        const auto outer = iota(16);
        // Each outer task starts a whole stage of its own, so with 4 threads a worker blocks on an
        // inner join while the outer stage is still running.
        const auto sums = parallel_map(std::span<const long>(outer), [&](long k) {
            EXPECT_EQ(thread_count(), threads);
            const auto inner = iota(200);
            const auto part = parallel_map(std::span<const long>(inner), [k](long x) { return x + k; });
            return std::accumulate(part.begin(), part.end(), 0L);
        });
        // Each inner sum is 0 + 1 + … + 199 plus 200 copies of k, so for k = 3 it is 19900 + 600 =
        // 20500.
        for (long k = 0; k < 16; ++k) EXPECT_EQ(sums[static_cast<std::size_t>(k)], 199 * 100 + 200 * k);
    }
}

TEST(Pool, StagesUnderASerialScopeRunOnTheCallingThreadInOrder) {
    ScopedThreadCount tc(4);
    std::vector<std::size_t> order;
    std::vector<std::thread::id> where;
    {
        // The pool is set to 4 threads, yet inside SerialScope the stage must run each index on
        // the calling thread, from 0 to 299 in turn.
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

// A TeamScope caps the stages the thread starts, nested scopes keep the
// smaller team and an exception leaves the cap as it was. The cap reaches
// the stages started inside a capped stage's tasks on whatever worker runs
// them (a worker's thread_count() read the whole pool there), and no more
// than the team run at once.
TEST(Pool, TeamScopeCapsItsStagesAndWhatTheyStart) {
    ScopedThreadCount tc(8);
    {
        TeamScope three(3);
        EXPECT_EQ(thread_count(), 3u);
        {
            TeamScope five(5);
            EXPECT_EQ(thread_count(), 3u);
            TeamScope two(2);
            EXPECT_EQ(thread_count(), 2u);
        }
        EXPECT_EQ(thread_count(), 3u);
        std::atomic<std::size_t> most_seen{0}, at_once{0}, most_at_once{0};
        auto note = [](std::atomic<std::size_t>& most, std::size_t v) {
            // Raises most to v with a compare-and-swap loop: a failed compare_exchange_weak
            // reloads m, and the loop ends once the store succeeds or m already holds v or more.
            for (std::size_t m = most.load(); v > m && !most.compare_exchange_weak(m, v);) {
            }
        };
        // Stage sizes 2, 3 and 64 fall below, at and above the team of 3.
        for (std::size_t n : {2, 3, 64}) {
            parallel_for_index(n, [&](std::size_t) {
                // fetch_add returns the count before this task entered, so adding 1 gives the
                // number running now, this task included.
                note(most_at_once, at_once.fetch_add(1) + 1);
                note(most_seen, thread_count());
                // The nested stage may run on any worker, and its thread_count() must still report
                // the cap of 3, not the pool's 8.
                parallel_for_index(16, [&](std::size_t) { note(most_seen, thread_count()); });
                // The sleep keeps tasks overlapping, so a cap that did not hold would show in
                // most_at_once.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                at_once.fetch_sub(1);
            });
        }
        EXPECT_EQ(most_seen.load(), 3u);
        EXPECT_LE(most_at_once.load(), 3u);
        EXPECT_THROW(
            {
                TeamScope one(1);
                EXPECT_EQ(thread_count(), 1u);
                parallel_for_index(10, [](std::size_t i) {
                    if (i == 4) throw std::runtime_error("stop");
                });
            },
            std::runtime_error);
        // The scope that was unwound by the exception must have put the cap of 3 back.
        EXPECT_EQ(thread_count(), 3u);
        EXPECT_THROW(parallel_for_index(100, [](std::size_t i) {
                         if (i == 50) throw std::runtime_error("stop");
                     }),
                     std::runtime_error);
        EXPECT_EQ(thread_count(), 3u);
    }
    EXPECT_EQ(thread_count(), 8u);
    // Workers that ran capped tasks answer for the whole pool again.
    std::atomic<std::size_t> least{8};
    parallel_for_index(64, [&](std::size_t) {
        // The same compare-and-swap loop as note, but it keeps the least value seen, so any worker
        // still reporting a cap would pull least below 8.
        for (std::size_t m = least.load(), v = thread_count(); v < m && !least.compare_exchange_weak(m, v);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_EQ(least.load(), 8u);
    // A capped stage inside a stage that failed stops taking indices, as an
    // uncapped one stops splitting.
    std::atomic<bool> started{false};
    std::atomic<std::size_t> ran{0};
    EXPECT_THROW(parallel_for_index(2,
                                    [&](std::size_t k) {
                                        if (k == 0) {
                                            // Index 0 waits, at most about 2 seconds, until the
                                            // sibling's inner stage has started, and only then
                                            // throws.
                                            for (int w = 0; w < 2000 && !started.load(); ++w)
                                                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                            throw std::runtime_error("sibling");
                                        }
                                        TeamScope two(2);
                                        parallel_for_index(1000, [&](std::size_t) {
                                            started.store(true);
                                            ran.fetch_add(1);
                                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                        });
                                    }),
                 std::runtime_error);
    // Each inner index sleeps 1 ms on a team of 2, so finishing all 1000 would take about 500 ms;
    // fewer than 500 runs shows the inner stage stopped after the sibling failed.
    EXPECT_LT(ran.load(), 500u);
}

TEST(Pool, ExceptionsReachTheCallerWithTheirType) {
    ScopedThreadCount tc(4);
    const auto v = iota(1000);
    try {
        parallel_map(std::span<const long>(v), [](long x) {
            if (x == 637) throw zelk_core::OverflowError("monomial exponent overflow");
            return x;
        });
        // Reached only when parallel_map returned normally, which would mean the exception thrown
        // at index 637 was lost.
        FAIL() << "no exception";
    } catch (const zelk_core::OverflowError& e) {
        // The message must arrive unchanged along with the derived type.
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
    // The last input is 999, so after adding 1 the result is 1000, showing the failed stages left
    // no stuck state behind.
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
            // The Beside has no wait() call here; its destructor at the end of the block must join
            // the task, otherwise sum could still be short of 0 + … + 99 = 4950.
            beside.run([&sum] { parallel_for_index(100, [&sum](std::size_t i) { sum += static_cast<long>(i); }); });
        }
        EXPECT_EQ(sum.load(), 4950);
        Beside failing;
        failing.run([] { throw zelk_core::OverflowError("beside"); });
        // wait() must rethrow the task's exception with its own type, not a generic one.
        EXPECT_THROW(failing.wait(), zelk_core::OverflowError);
    }
}

TEST(Pool, ForkedChildComputes) {
    const auto v = iota(4000);
    // The pool runs in the parent before the fork, so the child starts from a pool that was
    // already used.
    ASSERT_EQ(parallel_map(std::span<const long>(v), [](long x) { return 2 * x; })[10], 20);
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        const auto r = parallel_map(std::span<const long>(v), [](long x) { return 2 * x; });
        // _exit skips the atexit handlers and static destructors the child shares with the parent,
        // and the exit status alone carries the result: 0 if the map came back whole, with 2 ×
        // 3999 = 7998 at the end.
        _exit(r.size() == v.size() && r[3999] == 7998 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child that crashed or hung on the pool would not show a normal exit here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // And the parent still computes.
    EXPECT_EQ(parallel_map(std::span<const long>(v), [](long x) { return x; })[3999], 3999);
}

}  // namespace
}  // namespace zelk_poly::pool
