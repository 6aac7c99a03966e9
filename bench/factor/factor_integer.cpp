// Timing half of bench/factor/factor_integer.py (see there for how to build and run
// it); tests/python/test_factor_integer_oracle.py runs it with --once.
// Reads cases from the file named by argv[1]:
//   case <name>
//   a <coeff> <coeff> ...        ascending integer coefficients
// and for each case prints "<name> <seconds per call>" on stdout and the
// factor list of factor_primitive to argv[2] as
//   <name> <multiplicity>:<c0>,<c1>,... <multiplicity>:...
// --once calls every case once (a correctness run, no timing loop).
#include "timing.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "poly/factor/hensel.hpp"

using zelk_poly::factor::hensel::ZPoly;
using zelk_poly::factor::hensel::Integer;
using zelk_poly::dense::IntegerDomain;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: factor_integer CASES RESULTS [--once]\n";
        return 2;
    }
    const bool once = argc > 3 && std::strcmp(argv[3], "--once") == 0;
    std::ifstream in(argv[1]);
    std::ofstream out(argv[2]);
    std::string line, name;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "case") {
            words >> name;
            continue;
        }
        std::vector<Integer> c;
        for (std::string w; words >> w;) c.push_back(*Integer::from_decimal(w));
        const ZPoly f = ZPoly::from_coeffs(std::move(c), IntegerDomain{});
        std::vector<std::pair<ZPoly, std::size_t>> result;
        // The best of three windows: the machine is shared.
        double t = 0.0;
        for (int w = 0; w < 3 && !once; ++w) {
            const double tw = bench::per_call([&] { result = zelk_poly::factor::hensel::factor_primitive(f); }, 0.1);
            t = w == 0 ? tw : std::min(t, tw);
        }
        if (once) result = zelk_poly::factor::hensel::factor_primitive(f);
        std::cout << name << " " << t << std::endl;
        out << name;
        for (const auto& [g, m] : result) {
            out << " " << m << ":";
            for (std::size_t i = 0; i < g.coeffs.size(); ++i) out << (i ? "," : "") << g.coeffs[i].to_string();
        }
        out << "\n";
    }
    return 0;
}
