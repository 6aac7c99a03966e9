// bench/groebner_q.cpp: the C++ side of bench/groebner_q.py (which runs it
// and writes the systems on its stdin; see there). Input, per system:
//   <name> <n_vars> <n_polys>, then per polynomial <n_terms> and one line
//   "<integer coefficient> <e_0> ... <e_{n-1}>" per term.
// Prints one line per engine and system:
//   <name> <engine> <seconds per run> <checksum>
// where the checksum counts the basis elements and their terms, so the two
// engines must print the same one.
// After each system a word chooses the engines: "f4", "buchberger" or "both".
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "poly/groebner/buchberger.hpp"
#include "poly/groebner/f4.hpp"
#include "poly/sparse.hpp"
#include "groebner_systems.hpp"
#include "timing.hpp"

namespace {

using zelk_poly::sparse::QPolynomial;

std::uint64_t checksum(const zelk_poly::groebner::GroebnerBasis<zelk_poly::sparse::RationalDomain,
                                                               zelk_poly::sparse::Lex>& b) {
    std::uint64_t c = b.polys.size();
    for (const QPolynomial& p : b.polys) c = c * 1000003 + p.size();
    return c;
}

}  // namespace

int main() {
    bench::QSystem system;
    while (bench::read_q_system(std::cin, system)) {
        const std::string& name = system.name;
        const std::vector<QPolynomial>& polys = system.polys;
        std::string engines;
        std::cin >> engines;  // "f4", "buchberger" or "both"
        if (engines != "buchberger") {
            std::uint64_t c = 0;
            const double t = bench::per_call([&] { c = checksum(zelk_poly::groebner::f4::f4(polys)); }, 0.5);
            std::printf("%s f4 %.9g %llu\n", name.c_str(), t, static_cast<unsigned long long>(c));
            std::fflush(stdout);
        }
        if (engines != "f4") {
            std::uint64_t c = 0;
            const double t = bench::per_call([&] { c = checksum(zelk_poly::groebner::buchberger(polys)); }, 0.5);
            std::printf("%s buchberger %.9g %llu\n", name.c_str(), t, static_cast<unsigned long long>(c));
            std::fflush(stdout);
        }
    }
}
