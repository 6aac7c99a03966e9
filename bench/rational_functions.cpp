// Timing half of bench/rational_functions.py (see there for how to build and run it).
// Reads cases from the file named by argv[1]:
//   rr <name>            rational reconstruction of every residue modulo m
//   m <decimal>
//   a <decimal>          (one line per residue)
// and for each case prints "<name> <seconds per residue>" on stdout and the
// answers ("n/d" or "none", one per residue) to argv[2].
#include "timing.hpp"
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "poly/rational_reconstruction.hpp"

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

namespace {

struct ReconstructionCase {
    std::string name;
    Integer m;
    std::vector<Integer> residues;
};

void run(const ReconstructionCase& c, std::ostream& out) {
    std::vector<std::optional<Rational>> answers(c.residues.size());
    const double t = bench::per_call([&] {
        for (std::size_t i = 0; i < c.residues.size(); ++i)
            answers[i] = zelk_poly::rational_reconstruction(c.residues[i], c.m);
    });
    std::cout << c.name << " " << t / static_cast<double>(c.residues.size()) << std::endl;
    out << c.name;
    for (const auto& a : answers) out << " " << (a ? a->to_string() : std::string("none"));
    out << "\n";
}

Integer decimal(const std::string& s) {
    auto v = Integer::from_decimal(s);
    if (!v) throw std::runtime_error("bad integer " + s);
    return *v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: rational_functions <cases> <results>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::ofstream out(argv[2]);
    std::optional<ReconstructionCase> pending;
    auto flush = [&] {
        if (pending) run(*pending, out);
        pending.reset();
    };
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string tag, value;
        words >> tag >> value;
        if (tag == "rr") {
            flush();
            pending = ReconstructionCase{value, Integer(), {}};
        } else if (tag == "m") {
            pending->m = decimal(value);
        } else if (tag == "a") {
            pending->residues.push_back(decimal(value));
        }
    }
    flush();
    return 0;
}
