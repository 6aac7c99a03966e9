// bench/groebner/ideal_radical.cpp: the C++ side of bench/groebner/ideal_radical.py (which
// writes the tasks on its stdin). Per task one line "<task> <threads>"
// (threads 0 for one per processor), then a system as
// bench/groebner/groebner_systems.hpp reads it. Tasks:
//   radical   ideal_radical
//   primdec   primary_decomposition
//   minass    the minimal primes: the components of the radical (no prime
//             of another component inside)
//   basis     groebner_basis alone (the share every task starts with)
// Prints per task "<name> <task> <threads> <least seconds of 3 runs> <k>", then k
// ideals: the radical, the minimal primes, or the primes of the components
// (basis lengths) in the order found; "basis" prints the basis itself. Each
// ideal is its length and per polynomial its term count and one line
// "<coefficient> <e_0> ... <e_{n-1}>" per term, for the driver to compare.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "groebner_systems.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/ideal/primary.hpp"
#include "poly/ideal/radical.hpp"
#include "poly/ideal/radical_pos_dim.hpp"
#include "poly/core/pool.hpp"

namespace {

using zelk_poly::sparse::QPolynomial;
using Ideal = std::vector<QPolynomial>;

std::vector<Ideal> run(const std::string& task, const std::vector<QPolynomial>& polys) {
    if (task == "radical") return {zelk_poly::ideal::ideal_radical(polys)};
    if (task == "basis") return {zelk_poly::groebner::groebner_basis(polys).polys};
    // The minimal primes are the components of the radical, which has no
    // embedded ones: decomposing it spares the primary parts.
    const auto comps = zelk_poly::ideal::primary_decomposition(
        task == "minass" ? zelk_poly::ideal::ideal_radical(polys) : polys);
    std::vector<Ideal> out;
    for (const auto& c : comps) {
        bool minimal = true;
        for (const auto& d : comps) {
            if (d.prime != c.prime && zelk_poly::ideal::contains_all(c.prime, d.prime)) minimal = false;
        }
        if (task == "primdec" || minimal) out.push_back(c.prime);
    }
    return out;
}

}  // namespace

int main() {
    std::string task;
    std::size_t threads = 0;
    bench::QSystem system;
    while (std::cin >> task >> threads && bench::read_q_system(std::cin, system)) {
        if (task != "radical" && task != "basis" && task != "primdec" && task != "minass") {
            std::fprintf(stderr, "unknown task %s\n", task.c_str());
            return 1;
        }
        zelk_poly::pool::ScopedThreadCount pool(threads);
        std::vector<Ideal> result;
        double best = 1e300;
        for (int r = 0; r < 3; ++r) {
            const auto t0 = std::chrono::steady_clock::now();
            result = run(task, system.polys);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::printf("%s %s %zu %.6f %zu\n", system.name.c_str(), task.c_str(), threads, best, result.size());
        for (const Ideal& ideal : result) bench::print_polys(ideal);
        std::fflush(stdout);
    }
    return 0;
}
