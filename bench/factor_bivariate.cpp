// The factor entry for sparse integer polynomials and the extended
// Zassenhaus factoriser on the same inputs, for bench/factor_bivariate.py.
//
//   factor_bivariate CASES RESULTS [--once]
//
// CASES holds "case NAME NVARS" lines, each followed by its terms as
// "t COEFF E0 E1 ...". RESULTS gets one line per case: NAME, the factor
// entry's list (or "none"), "|", then the Zassenhaus list (or "none"); a list
// is MULT:COEFF/E0.E1..;COEFF/E0.E1.. items. Without --once stdout gets
// "NAME SECONDS_FACTOR SECONDS_EEZ" per case; asserts nothing about time.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "poly/factor/eez/driver.hpp"
#include "poly/sparse_factor.hpp"
#include "timing.hpp"

using zelk_domain::domain::IntegerDomain;
using zelk_domain::integer::Integer;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::ZPolynomial;

namespace {

struct Case {
    std::string name;
    ZPolynomial f;
};

std::vector<Case> read_cases(const char* path) {
    std::ifstream in(path);
    std::vector<Case> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "case") {
            std::string name;
            std::uint64_t n = 0;
            words >> name >> n;
            out.push_back({name, ZPolynomial(IntegerDomain{}, n)});
        } else if (tag == "t") {
            std::string c;
            words >> c;
            ExponentVector e(out.back().f.n_vars(), 0);
            for (auto& x : e) words >> x;
            out.back().f.set_term(e, *Integer::from_decimal(c));
        }
    }
    return out;
}

template <class List>
std::string show(const std::optional<List>& fl) {
    if (!fl) return " none";
    std::string s;
    for (const auto& [g, m] : *fl) {
        s += " " + std::to_string(m) + ":";
        bool first = true;
        for (const auto& [e, c] : g.sorted_terms()) {
            s += (first ? "" : ";") + c.to_string() + "/";
            for (std::size_t i = 0; i < e.size(); ++i) s += (i ? "." : "") + std::to_string(e[i]);
            first = false;
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: factor_bivariate CASES RESULTS [--once]\n");
        return 2;
    }
    const bool once = argc > 3 && std::string(argv[3]) == "--once";
    std::ofstream results(argv[2]);
    for (const Case& c : read_cases(argv[1])) {
        results << c.name << show(zelk_poly::sparse::factor(c.f)) << " |"
                << show(zelk_poly::factor::eez::multivariate_factor_z(c.f)) << "\n";
        if (!once) {
            const double t = bench::per_call([&] { (void)zelk_poly::sparse::factor(c.f); }, 0.1);
            const double te = bench::per_call([&] { (void)zelk_poly::factor::eez::multivariate_factor_z(c.f); }, 0.1);
            std::cout << c.name << " " << t << " " << te << std::endl;
        }
    }
    return 0;
}
