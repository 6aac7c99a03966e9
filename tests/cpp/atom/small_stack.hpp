#pragma once
// Runs a test body on a thread with a small stack: walks over atoms must not
// need a C stack frame per level.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>

namespace zelk_test {

// Runs `body` on a thread with a stack of `bytes` (instrumented builds get
// eight times as much, their frames being larger). An exception escaping
// `body` fails the test instead of ending the process.
inline void on_stack(std::size_t bytes, const std::function<void()>& body) {
#if defined(__SANITIZE_ADDRESS__)
    bytes *= 8;
#endif
    struct Job {
        const std::function<void()>& body;
        std::exception_ptr error;
    } job{body, nullptr};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t t;
    auto run = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
            j->body();
        } catch (...) {
            j->error = std::current_exception();
        }
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &attr, run, &job), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    if (job.error) std::rethrow_exception(job.error);
}

// The stack every deep-input test runs on.
inline constexpr std::size_t kSmallStack = 256 * 1024;

}  // namespace zelk_test
