// bench/groebner/groebner_multi_modular.cpp: the C++ side of bench/groebner/groebner_multi_modular.py
// (which runs it and writes the systems on its stdin). Input, per system:
//   <name> <n_vars> <n_polys>, then per polynomial <n_terms> and one line
//   "<integer coefficient> <e_0> ... <e_{n-1}>" per term, then the thread
//   counts to run at, comma-separated ("1,2,8").
// Prints per thread count one line
//   <name> <threads> <seconds per run> <primes> <restarts> <lifting 0/1> <over Q 0/1> <check primes>
// and then, once per system, the basis: "basis <n_polys>", and per
// polynomial "<n_terms>" and one line "<num>/<den> <e_0> ... <e_{n-1}>" per term.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "poly/groebner/multi_modular/driver.hpp"
#include "poly/core/pool.hpp"
#include "poly/sparse/sparse.hpp"
#include "groebner_systems.hpp"
#include "timing.hpp"

namespace {

using zelk_poly::sparse::QPolynomial;
namespace mm = zelk_poly::groebner::multi_modular;

void print_basis(const mm::QBasis& g) {
    std::printf("basis %zu\n", g.polys.size());
    for (const QPolynomial& f : g.polys) {
        std::printf("%zu\n", f.size());
        for (const auto& [e, c] : f.sorted_terms()) {
            std::string line = c.numer().to_string() + "/" + c.denom().to_string();
            for (std::uint64_t k : e) line += " " + std::to_string(k);
            std::printf("%s\n", line.c_str());
        }
    }
}

}  // namespace

int main() {
    bench::QSystem system;
    while (bench::read_q_system(std::cin, system)) {
        const std::string& name = system.name;
        const std::vector<QPolynomial>& polys = system.polys;
        std::string threads_text;
        std::cin >> threads_text;
        std::stringstream threads_in(threads_text);
        mm::QBasis basis;
        for (std::string t; std::getline(threads_in, t, ',');) {
            const std::size_t threads = std::stoul(t);
            zelk_poly::pool::set_thread_count(threads);
            mm::Course c;
            const double s = bench::per_call([&] { basis = mm::groebner_basis_multi_modular(polys, &c); }, 0.3);
            std::printf("%s %zu %.9g %zu %zu %d %d %zu\n", name.c_str(), threads, s, c.primes, c.restarts,
                        c.lifting_tried ? 1 : 0, c.end == mm::Course::End::Fallback ? 1 : 0, c.check_primes);
            std::fflush(stdout);
        }
        print_basis(basis);
        std::fflush(stdout);
    }
}
