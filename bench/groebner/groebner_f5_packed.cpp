// bench/groebner/groebner_f5_packed.cpp: the C++ side of bench/groebner/groebner_f5_packed.py,
// which writes the systems to its standard input in the format of
// bench/groebner/groebner_fp.cpp. Arguments: the engines to time ("packed", "word",
// their signature forms "packed-sig", "word-sig", and "route", the road a
// caller of lex_basis_fp takes; default the first two),
// "--once" to time a single call at one thread, "--p=N" for another
// prime. Output, one line per case, engine and thread count:
// "<name> <engine> <threads> <seconds> <basis size>", or "<name> <engine>
// <threads> declined: <message>" when an engine passes its memory budget.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "domain/finite_field.hpp"
#include "poly/groebner/f4_fp.hpp"
#include "poly/groebner/f5_fp.hpp"
#include "poly/groebner/f5_packed.hpp"
#include "poly/core/pool.hpp"
#include "poly/sparse/sparse.hpp"
#include "groebner_systems.hpp"
#include "timing.hpp"

using zelk_domain::integer::Integer;
using zelk_poly::groebner::f4::FpSparse;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::FiniteField;

int main(int argc, char** argv) {
    std::vector<std::string> engines;
    bool once = false;
    std::int64_t p = 2147483629;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--once")
            once = true;
        else if (a.rfind("--p=", 0) == 0)
            p = std::stoll(a.substr(4));
        else
            engines.push_back(a);
    }
    if (engines.empty()) engines = {"packed", "word"};
    const FiniteField field{Integer(p)};
    std::size_t n_cases = 0;
    std::cin >> n_cases;
    const std::size_t all = std::thread::hardware_concurrency();
    for (std::size_t c = 0; c < n_cases; ++c) {
        std::string name;
        std::vector<FpSparse> polys = bench::read_fp_system(std::cin, field, name);
        for (const std::string& engine : engines) {
            for (std::size_t threads : {std::size_t{1}, all}) {
                if (once && threads != 1) continue;
                zelk_poly::pool::set_thread_count(threads);
                std::size_t size = 0;
                double s = 0;
                try {
                    s = bench::per_call(
                        [&] {
                            namespace f5 = zelk_poly::groebner::f5;
                            size = (engine == "route"        ? zelk_poly::groebner::f4::lex_basis_fp(polys, p)
                                    : engine == "word"       ? f5::f5_fp(polys, p)
                                    : engine == "word-sig"   ? f5::f5_fp_signature(polys, p)
                                    : engine == "packed-sig" ? f5::f5_fp_packed_signature(polys, p)
                                                             : f5::f5_fp_packed(polys, p))
                                       .size();
                        },
                        once ? 0.0 : 0.5, once ? 1 : 3);
                } catch (const zelk_core::MemoryBudgetError& e) {
                    // The signature engines decline past their budget.
                    std::printf("%s %s %zu declined: %s\n", name.c_str(), engine.c_str(), threads, e.what());
                    std::fflush(stdout);
                    continue;
                }
                std::printf("%s %s %zu %.9g %zu\n", name.c_str(), engine.c_str(), threads, s, size);
                std::fflush(stdout);
            }
        }
    }
}
