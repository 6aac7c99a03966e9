// The factor entry for sparse integer polynomials and the extended
// Zassenhaus factoriser on the same inputs, for bench/factor/factor_bivariate.py.
//
//   factor_bivariate CASES RESULTS [--once | --repeat N]
//
// CASES holds "case NAME NVARS" lines, each followed by its terms as
// "t COEFF E0 E1 ...". RESULTS gets one line per case: NAME, the factor
// entry's list (or "none"), "|", then the Zassenhaus list (or "none"); a list
// is MULT:COEFF/E0.E1..;COEFF/E0.E1.. items. Without --once stdout gets
// "NAME SECONDS_FACTOR SECONDS_EEZ" per case; asserts nothing about time.
// --repeat N runs only the factor entry N times per case and prints nothing,
// for counting instructions under a profiler on a loaded machine.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "poly/factor/eez/driver.hpp"
#include "poly/factor/sparse_factor.hpp"
#include "factor_cases.hpp"
#include "timing.hpp"


int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: factor_bivariate CASES RESULTS [--once | --repeat N]\n");
        return 2;
    }
    const bool once = argc > 3 && std::string(argv[3]) == "--once";
    const int repeat = argc > 4 && std::string(argv[3]) == "--repeat" ? std::stoi(argv[4]) : 0;
    std::ofstream results(argv[2]);
    for (const bench::FactorCase& c : bench::read_factor_cases(argv[1])) {
        if (repeat > 0) {
            for (int i = 0; i < repeat; ++i) (void)zelk_poly::sparse::factor(c.f);
            continue;
        }
        results << c.name << bench::show_factors(zelk_poly::sparse::factor(c.f)) << " |"
                << bench::show_factors(zelk_poly::factor::eez::multivariate_factor_z(c.f)) << "\n";
        if (!once) {
            const double t = bench::per_call([&] { (void)zelk_poly::sparse::factor(c.f); }, 0.1);
            const double te = bench::per_call([&] { (void)zelk_poly::factor::eez::multivariate_factor_z(c.f); }, 0.1);
            std::cout << c.name << " " << t << " " << te << std::endl;
        }
    }
    return 0;
}
