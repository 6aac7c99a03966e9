#include "core/interrupt.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using zelk_core::interrupt::Interrupted;
using zelk_core::interrupt::Scope;

int polls_until_stop = 0;
bool stop_after_a_while() { return --polls_until_stop <= 0; }

TEST(Interrupt, LoopStopsWhenTheHostSaysSo) {
    polls_until_stop = 3;
    Scope scope(stop_after_a_while);
    long iterations = 0;
    EXPECT_THROW(
        for (;;) {
            ++iterations;
            zelk_core::interrupt::poll();
        },
        Interrupted);
    // The check is consulted only every few thousand polls.
    EXPECT_GT(iterations, 3 * 1000);
    EXPECT_LT(iterations, 10'000'000);
}

TEST(Interrupt, PollNowAsksAtOnce) {
    polls_until_stop = 2;
    Scope scope(stop_after_a_while);
    zelk_core::interrupt::poll_now();  // the host says go on
    EXPECT_THROW(zelk_core::interrupt::poll_now(), Interrupted);
}

TEST(Interrupt, NoCheckNoStopAndScopeRestores) {
    for (int i = 0; i < 100000; ++i) zelk_core::interrupt::poll();
    {
        polls_until_stop = 1;
        Scope scope(stop_after_a_while);
    }
    // The scope is gone: polling again is harmless.
    for (int i = 0; i < 100000; ++i) zelk_core::interrupt::poll();
}

bool flag_set(const void* flag) { return *static_cast<const bool*>(flag); }

// A check with its own state (a batch's stop flag) replaces the host's for
// its scope, and the host's comes back after it.
TEST(Interrupt, ContextCheckReplacesTheHostsForItsScope) {
    polls_until_stop = 1000;  // the host would not stop soon
    Scope host(stop_after_a_while);
    EXPECT_TRUE(zelk_core::interrupt::checked());
    bool stop = false;
    {
        Scope batch(flag_set, &stop);
        EXPECT_NO_THROW(zelk_core::interrupt::poll_now());
        stop = true;
        EXPECT_THROW(zelk_core::interrupt::poll_now(), Interrupted);
        polls_until_stop = 0;  // the host's check is not asked inside
        stop = false;
        EXPECT_NO_THROW(zelk_core::interrupt::poll_now());
    }
    EXPECT_THROW(zelk_core::interrupt::poll_now(), Interrupted);
}

TEST(Interrupt, OtherThreadsDoNotSeeTheCheck) {
    polls_until_stop = 1;
    Scope scope(stop_after_a_while);
    bool thrown = false;
    std::thread worker([&] {
        try {
            for (int i = 0; i < 100000; ++i) zelk_core::interrupt::poll();
        } catch (const Interrupted&) {
            thrown = true;
        }
    });
    worker.join();
    EXPECT_FALSE(thrown);
}

}  // namespace
