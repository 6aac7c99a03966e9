// bench/groebner/groebner_q.cpp: the C++ side of bench/groebner/groebner_q.py (which runs it
// and writes the systems on its stdin; see there). Input, per system:
//   <name> <n_vars> <n_polys>, then per polynomial <n_terms> and one line
//   "<integer coefficient> <e_0> ... <e_{n-1}>" per term,
// then "<engine> <threads> <runs>": engine auto, f4, f5, buchberger or mm;
// threads 0 for one per processor. Prints per system
//   <name> <engine> <threads> <least seconds of the runs> <least process CPU seconds>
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
        double best = 1e300, best_cpu = 1e300;
        for (std::size_t r = 0; r < std::max<std::size_t>(runs, 1); ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::clock_t c0 = std::clock();
            basis = zelk_poly::groebner::groebner_basis(system.polys, algorithm(engine)).polys;
            best_cpu = std::min(best_cpu, static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::printf("%s %s %zu %.9g %.9g\n", system.name.c_str(), engine.c_str(), threads, best, best_cpu);
        bench::print_polys(basis);
        std::fflush(stdout);
    }
}
