// bench/ideal_radical.cpp: the C++ side of bench/ideal_radical.py (which
// writes the tasks on its stdin). Per task one line "<task> 0", then a
// system as bench/groebner_systems.hpp reads it. Tasks:
//   radical   ideal_radical
//   primdec   primary_decomposition
//   minass    its minimal primes (no prime of another component inside)
//   basis     groebner_basis alone (the share every task starts with)
// Prints per task "<name> <task> <seconds per run> <result size>": the
// radical's basis length, or the number of components (primes).
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "groebner_systems.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/ideal/primary.hpp"
#include "poly/ideal/radical.hpp"
#include "poly/ideal/radical_pos_dim.hpp"
#include "timing.hpp"

int main() {
    std::string task;
    std::uint64_t arg = 0;
    bench::QSystem system;
    while (std::cin >> task >> arg && bench::read_q_system(std::cin, system)) {
        std::size_t size = 0;
        double s = 0;
        if (task == "radical") {
            s = bench::per_call([&] { size = zelk_poly::ideal::ideal_radical(system.polys).size(); });
        } else if (task == "basis") {
            s = bench::per_call([&] { size = zelk_poly::groebner::groebner_basis(system.polys).polys.size(); });
        } else if (task == "primdec") {
            s = bench::per_call([&] { size = zelk_poly::ideal::primary_decomposition(system.polys).size(); });
        } else if (task == "minass") {
            s = bench::per_call([&] {
                const auto comps = zelk_poly::ideal::primary_decomposition(system.polys);
                size = 0;
                for (const auto& c : comps) {
                    bool minimal = true;
                    for (const auto& d : comps) {
                        if (d.prime != c.prime && zelk_poly::ideal::contains_all(c.prime, d.prime)) minimal = false;
                    }
                    size += minimal ? 1 : 0;
                }
            });
        } else {
            std::fprintf(stderr, "unknown task %s\n", task.c_str());
            return 1;
        }
        std::printf("%s %s %.6f %zu\n", system.name.c_str(), task.c_str(), s, size);
        std::fflush(stdout);
    }
    return 0;
}
