// bench/groebner_fp.cpp: the C++ side of bench/groebner_fp.py (which runs it
// and writes the systems to its standard input). Input: the number of cases,
// then per case "<name> <n_vars> <n_polys>" and per polynomial its term count
// followed by one line "<coefficient> <exponents...>" per term. Output, one
// line per case and thread count: "<name> <threads> <seconds> <basis size>".
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "domain/finite_field.hpp"
#include "poly/groebner/f5_fp.hpp"
#include "poly/pool.hpp"
#include "poly/sparse.hpp"
#include "groebner_systems.hpp"
#include "timing.hpp"

using zelk_domain::integer::Integer;
using zelk_poly::groebner::f4::FpSparse;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::FiniteField;

int main() {
    const std::int64_t p = 2147483629;
    const FiniteField field{Integer(p)};
    std::size_t n_cases = 0;
    std::cin >> n_cases;
    const std::size_t all = std::thread::hardware_concurrency();
    for (std::size_t c = 0; c < n_cases; ++c) {
        std::string name;
        std::vector<FpSparse> polys = bench::read_fp_system(std::cin, field, name);
        for (std::size_t threads : {std::size_t{1}, all}) {
            zelk_poly::pool::set_thread_count(threads);
            std::size_t size = 0;
            const double s = bench::per_call([&] { size = zelk_poly::groebner::f5::f5_fp(polys, p).size(); }, 0.5);
            std::printf("%s %zu %.9g %zu\n", name.c_str(), threads, s, size);
            std::fflush(stdout);
        }
    }
}
