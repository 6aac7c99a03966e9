// bench/groebner/groebner_q.cpp: the C++ side of bench/groebner/groebner_q.py (which runs it
// and writes the systems on its stdin; see there). Input, per system:
//   <name> <n_vars> <n_polys>, then per polynomial <n_terms> and one line
//   "<integer coefficient> <e_0> ... <e_{n-1}>" per term,
// then "<engine> <threads> <runs>": engine auto, f4, f5, buchberger or mm;
// threads 0 for one per processor. Prints per system
//   <name> <engine> <threads> <least seconds of the runs> <least process CPU seconds>
// per call (calls under 0.2 s are timed in batches that take that long)
// and the basis of the last run: its length, then per polynomial its term
// count and one line "<coefficient> <e_0> ... <e_{n-1}>" per term, so that
// the driver compares the bases themselves.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "groebner_systems.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/core/pool.hpp"
#include "poly/sparse/sparse.hpp"

namespace {

using zelk_poly::groebner::GroebnerAlgorithm;
using zelk_poly::sparse::QPolynomial;

GroebnerAlgorithm algorithm(const std::string& name) {
    if (name == "f4") return GroebnerAlgorithm::F4;
    if (name == "f5") return GroebnerAlgorithm::F5;
    if (name == "buchberger") return GroebnerAlgorithm::Buchberger;
    if (name == "mm") return GroebnerAlgorithm::MultiModular;
    return GroebnerAlgorithm::Auto;
}

}  // namespace

int main() {
    bench::QSystem system;
    while (bench::read_q_system(std::cin, system)) {
        std::string engine;
        std::size_t threads = 0, runs = 3;
        std::cin >> engine >> threads >> runs;
        zelk_poly::pool::ScopedThreadCount pool(threads);
        std::vector<QPolynomial> basis;
        // A batch of `reps` calls: (wall, CPU) seconds per call.
        auto batch = [&](std::size_t reps) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::clock_t c0 = std::clock();
            for (std::size_t k = 0; k < reps; ++k)
                basis = zelk_poly::groebner::groebner_basis(system.polys, algorithm(engine)).polys;
            const double cpu = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            return std::pair{wall / static_cast<double>(reps), cpu / static_cast<double>(reps)};
        };
        // Warm batches, as the driver times Singular with --cpu: the count
        // doubles from one until a batch takes 0.2 s, then the least batch.
        // A first call past 0.2 s is the first run.
        std::size_t reps = 1, done = 0;
        auto [best, best_cpu] = batch(reps);
        if (best >= 0.2) {
            done = 1;
        } else {
            for (double wall = best; wall * static_cast<double>(reps) < 0.2;) wall = batch(reps *= 2).first;
            best = best_cpu = 1e300;
        }
        for (std::size_t r = done; r < std::max<std::size_t>(runs, 1); ++r) {
            const auto [wall, cpu] = batch(reps);
            best = std::min(best, wall);
            best_cpu = std::min(best_cpu, cpu);
        }
        std::printf("%s %s %zu %.9g %.9g\n", system.name.c_str(), engine.c_str(), threads, best, best_cpu);
        bench::print_polys(basis);
        std::fflush(stdout);
    }
}
