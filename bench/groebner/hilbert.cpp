// Timing half of bench/groebner/hilbert.py (see there for how to build and run it).
// Reads cases from the file named by argv[1]:
//   case <name> <n_vars>   the Hilbert series of the monomials that follow
//   subsets <name> <n_vars> the same by subset enumeration, run once
//   m <e0> <e1> ...        one generator
// and for each case prints "<name> <seconds per call>" on stdout and
// "<name> <dimension> <degree> <numerator entries>" to argv[2].
#include "timing.hpp"
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "poly/groebner/hilbert.hpp"

using namespace zelk_poly::groebner::hilbert;

namespace {

struct Case {
    std::string kind, name;
    std::uint64_t n_vars = 0;
    std::vector<ExponentVector> gens;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: hilbert <cases> <results>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::ofstream out(argv[2]);
    std::vector<Case> cases;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "m") {
            ExponentVector e;
            for (std::uint64_t x; words >> x;) e.push_back(x);
            cases.back().gens.push_back(e);
        } else if (!tag.empty()) {
            Case c;
            c.kind = tag;
            words >> c.name >> c.n_vars;
            cases.push_back(std::move(c));
        }
    }
    for (const Case& c : cases) {
        HilbertSeries hs;
        double t;
        if (c.kind == "subsets") {
            t = bench::per_call([&] { hs = hilbert_series_by_subsets(c.gens, c.n_vars); }, 0.0);
        } else {
            t = bench::per_call([&] { hs = hilbert_series(c.gens, c.n_vars); });
        }
        std::cout << c.name << " " << t << std::endl;
        out << c.name << " " << dimension(hs) << " " << degree(hs).to_string();
        for (const auto& x : hs.numerator()) out << " " << x.to_string();
        out << "\n";
    }
}
