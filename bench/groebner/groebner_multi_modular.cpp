// bench/groebner/groebner_multi_modular.cpp: the C++ side of bench/groebner/groebner_multi_modular.py
// (which runs it and writes the systems on its stdin). Input, per system:
//   <name> <n_vars> <n_polys>, then per polynomial <n_terms> and one line
//   "<integer coefficient> <e_0> ... <e_{n-1}>" per term, then the thread
//   counts to run at, comma-separated ("1,2,8").
// Prints per thread count one line
//   <name> <threads> <seconds per run> <primes> <restarts> <lifting 0/1> <over Q 0/1> <check primes>
// and then, once per system, the basis: "basis <n_polys>", and per
// polynomial "<n_terms>" and one line "<num>/<den> <e_0> ... <e_{n-1}>" per term.
// With an argument F (a number), the budget is F times the most one image
// held at one thread, and each line is instead
//   <name> <threads> <wall s> <cpu s> <images redone> <peak bytes> <budget bytes>
// (least of three single runs; "declined" for the times when the budget ends it).
// With "bytes=B" the budget is B bytes and each thread count runs once, in the
// same line form (for peak memory measured from outside the process, one
// thread count per process); "peak" prints the most one image holds at one
// thread; "base" reads the system and wakes the pool's threads, nothing more
// (the process's fixed part of such a measurement).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "poly/groebner/f4_fp.hpp"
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

// One image's peak at one thread: under budgets doubling from 1 MiB (its
// charges go in 256ths of the budget, so a small one sees them finely).
std::uint64_t one_image_bytes(const std::vector<QPolynomial>& polys) {
    zelk_poly::pool::set_thread_count(1);
    for (std::uint64_t budget = std::uint64_t{1} << 20;; budget *= 2) {
        zelk_poly::groebner::f4::set_f4_memory_budget(budget);
        try {
            mm::Course c;
            mm::groebner_basis_multi_modular(polys, &c);
            return c.image_bytes;
        } catch (const zelk_core::MemoryBudgetError&) {
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool fixed = mode.starts_with("bytes=");
    const double factor = fixed || mode == "peak" || mode == "base" ? 0 : argc > 1 ? std::atof(argv[1]) : 0;
    bench::QSystem system;
    while (bench::read_q_system(std::cin, system)) {
        const std::string& name = system.name;
        const std::vector<QPolynomial>& polys = system.polys;
        std::string threads_text;
        std::cin >> threads_text;
        std::stringstream threads_in(threads_text);
        mm::QBasis basis;
        if (mode == "peak") {
            std::printf("%llu\n", static_cast<unsigned long long>(one_image_bytes(polys)));
            continue;
        }
        if (mode == "base") {
            for (std::string t; std::getline(threads_in, t, ',');) {
                zelk_poly::pool::set_thread_count(std::stoul(t));
                zelk_poly::pool::parallel_for_index(std::stoul(t), [](std::size_t) {});
            }
            continue;
        }
        if (factor > 0 || fixed) {
            const std::uint64_t budget = fixed ? std::stoull(mode.substr(6))
                                               : static_cast<std::uint64_t>(factor * one_image_bytes(polys));
            zelk_poly::groebner::f4::set_f4_memory_budget(budget);
            for (std::string t; std::getline(threads_in, t, ',');) {
                const std::size_t threads = std::stoul(t);
                zelk_poly::pool::set_thread_count(threads);
                double wall = 0, cpu = 0;
                mm::Course c;
                try {
                    for (int r = 0; r < (fixed ? 1 : 3); ++r) {
                        c = mm::Course{};
                        const auto w0 = std::chrono::steady_clock::now();
                        const auto c0 = bench::cpu_clock::now();
                        basis = mm::groebner_basis_multi_modular(polys, &c);
                        const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
                        const double u = std::chrono::duration<double>(bench::cpu_clock::now() - c0).count();
                        wall = r == 0 ? w : std::min(wall, w);
                        cpu = r == 0 ? u : std::min(cpu, u);
                    }
                    std::printf("%s %zu %.4f %.4f %zu %llu %llu\n", name.c_str(), threads, wall, cpu, c.images_redone,
                                static_cast<unsigned long long>(c.image_bytes), static_cast<unsigned long long>(budget));
                } catch (const zelk_core::MemoryBudgetError&) {
                    std::printf("%s %zu declined\n", name.c_str(), threads);
                }
                std::fflush(stdout);
            }
            zelk_poly::groebner::f4::set_f4_memory_budget(0);
            print_basis(basis);
            std::fflush(stdout);
            continue;
        }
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
