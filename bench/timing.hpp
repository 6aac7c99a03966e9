#pragma once
// Shared timing for the C++ benchmark programs: repeat a call until min_time
// seconds have passed (at least once) and return seconds per call.
#include <chrono>

namespace bench {

template <class F>
double per_call(F&& f, double min_time = 0.2) {
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    int n = 0;
    double t = 0;
    do {
        f();
        ++n;
        t = std::chrono::duration<double>(clock::now() - t0).count();
    } while (t < min_time);
    return t / n;
}

}  // namespace bench
