// Timing half of bench/factor/factor_finite_field.py (see there for how to build and run it).
// Reads cases from the file named by argv[1]:
//   case <name> <p>
//   a <coeff> <coeff> ...      ascending, residues in [0, p)
// and for each case prints "<name> <seconds per call>" on stdout and the
// factor list "<name> <m>:<c0>,<c1>,... ..." to argv[2].
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "poly/factor/finite_field.hpp"
#include "timing.hpp"

using zelk_domain::finite_field::FiniteField;
using zelk_domain::integer::Integer;
namespace ff = zelk_poly::factor::finite_field;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: factor_finite_field CASES RESULTS\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::ofstream out(argv[2]);
    std::string line, name;
    std::optional<FiniteField> field;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "case") {
            std::string p;
            words >> name >> p;
            field.emplace(*Integer::from_decimal(p));
            continue;
        }
        std::vector<FiniteField::Element> c;
        for (std::string w; words >> w;) c.push_back(field->element(*Integer::from_decimal(w)));
        const ff::GFPoly f = ff::GFPoly::from_coeffs(std::move(c), *field);
        ff::FactorList<ff::GFPoly> result;
        // CPU time, least of three windows: the machine is shared.
        const double t = bench::per_call<bench::cpu_clock>([&] { result = ff::factor_over_finite_field(f); }, 0.1);
        std::cout << name << " " << t << std::endl;
        out << name;
        for (const auto& [g, m] : result) {
            out << " " << m << ":";
            for (std::size_t i = 0; i < g.coeffs.size(); ++i) out << (i ? "," : "") << g.coeffs[i].value;
        }
        out << "\n";
    }
    return 0;
}
