// bench/groebner/groebner_dispatch.cpp: the C++ side of bench/groebner/groebner_dispatch.py
// (which writes the tasks on its stdin). Per task one line
//   <task> <argument>
// then a system as bench/groebner/groebner_systems.hpp reads it; for "contains" a
// second system follows holding the polynomials to test. Tasks:
//   basis <algorithm byte>   groebner_basis
//   eliminate <elim_vars>    eliminate, automatic choice
//   saturate <variable>      ideal_saturate by that variable
//   contains <algorithm>     ideal_contains of every test polynomial, one
//                            call each (each call computes its basis)
// Prints per task "<name> <task> <seconds per run> <result size>", where
// the size is the basis length, or for contains the number of members.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "groebner_systems.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/ideal/saturate.hpp"
#include "timing.hpp"

namespace {

using zelk_poly::groebner::GroebnerAlgorithm;
using zelk_poly::sparse::QPolynomial;

}  // namespace

int main() {
    std::string task;
    std::uint64_t arg = 0;
    bench::QSystem system, tests;
    while (std::cin >> task >> arg && bench::read_q_system(std::cin, system)) {
        const std::vector<QPolynomial>& polys = system.polys;
        std::size_t size = 0;
        double s = 0;
        if (task == "basis") {
            s = bench::per_call([&] {
                size = zelk_poly::groebner::groebner_basis(polys, static_cast<GroebnerAlgorithm>(arg)).polys.size();
            });
        } else if (task == "eliminate") {
            s = bench::per_call([&] { size = zelk_poly::groebner::eliminate(polys, arg).size(); });
        } else if (task == "saturate") {
            QPolynomial f(polys.front().n_vars());
            zelk_poly::sparse::ExponentVector e(f.n_vars(), 0);
            e[arg] = 1;
            f.append_monomial(f.domain().one(), e);
            s = bench::per_call([&] { size = zelk_poly::ideal::ideal_saturate(polys, f).size(); });
        } else if (task == "contains") {
            bench::read_q_system(std::cin, tests);
            s = bench::per_call([&] {
                size = 0;
                for (const QPolynomial& f : tests.polys) {
                    size += zelk_poly::ideal::ideal_contains(polys, f, static_cast<GroebnerAlgorithm>(arg)) ? 1 : 0;
                }
            });
        } else {
            std::fprintf(stderr, "unknown task %s\n", task.c_str());
            return 1;
        }
        std::printf("%s %s %.9g %zu\n", system.name.c_str(), task.c_str(), s, size);
        std::fflush(stdout);
    }
}
