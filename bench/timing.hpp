#pragma once
// Shared timing for the C++ benchmark programs: the least seconds per call
// over three windows, each repeating the call until min_time seconds have
// passed (at least once).
#include <algorithm>
#include <chrono>

namespace bench {

template <class F>
double per_call(F&& f, double min_time = 0.2, int repeat = 3) {
    using clock = std::chrono::steady_clock;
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
