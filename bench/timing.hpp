#pragma once
// Shared timing for the C++ benchmark programs: the least seconds per call
// over three windows, each repeating the call until min_time seconds have
// passed (at least once). With ZELK_BENCH_CALLS=N in the environment each
// call runs exactly N times instead, so that instruction counts (callgrind)
// compare across builds call for call.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace bench {

// The process's CPU time as a chrono clock, for rows whose peer times
// itself by CPU time (PARI's getabstime).
struct cpu_clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<cpu_clock>;
    static constexpr bool is_steady = true;
    static time_point now() {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};

template <class Clock = std::chrono::steady_clock, class F>
double per_call(F&& f, double min_time = 0.2, int repeat = 3) {
    using clock = Clock;
    if (const char* fixed = std::getenv("ZELK_BENCH_CALLS")) {
        const int n = std::max(1, std::atoi(fixed));
        const auto t0 = clock::now();
        for (int i = 0; i < n; ++i) f();
        return std::chrono::duration<double>(clock::now() - t0).count() / n;
    }
    double best = 0;
    for (int r = 0; r < repeat; ++r) {
        const auto t0 = clock::now();
        int n = 0;
        double t = 0;
        do {
            f();
            ++n;
            t = std::chrono::duration<double>(clock::now() - t0).count();
        } while (t < min_time);
        best = r == 0 ? t / n : std::min(best, t / n);
    }
    return best;
}

}  // namespace bench
