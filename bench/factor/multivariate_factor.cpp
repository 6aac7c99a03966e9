// Multivariate factorisation over the integers by the C++ core, for
// bench/factor/multivariate_factor.py (timings) and the SymPy oracle test (results).
//
//   multivariate_factor CASES RESULTS [--once | --cpu]
//
// CASES holds "case NAME NVARS" lines, each followed by its terms as
// "t COEFF E0 E1 ...". RESULTS gets one line per case: NAME and either
// "none" or its factors as MULT:COEFF/E0.E1..;COEFF/E0.E1.. items. Without
// --once stdout gets "NAME SECONDS" per case (seconds per call); asserts
// nothing about time. --cpu: seconds of the process's CPU time, not wall
// time (for comparing two builds on a busy machine).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "poly/factor/eez/driver.hpp"
#include "factor_cases.hpp"
#include "timing.hpp"

using namespace zelk_poly::factor::eez;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: multivariate_factor CASES RESULTS [--once | --cpu]\n");
        return 2;
    }
    const bool once = argc > 3 && std::string(argv[3]) == "--once";
    const bool cpu = argc > 3 && std::string(argv[3]) == "--cpu";
    std::ofstream results(argv[2]);
    for (const bench::FactorCase& c : bench::read_factor_cases(argv[1])) {
        results << c.name << bench::show_factors(multivariate_factor_z(c.f)) << "\n";
        if (!once) {
            auto call = [&] { (void)multivariate_factor_z(c.f); };
            const double t = cpu ? bench::per_call<bench::cpu_clock>(call, 0.1) : bench::per_call(call, 0.1);
            std::cout << c.name << " " << t << std::endl;
        }
    }
    return 0;
}
