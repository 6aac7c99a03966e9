// Timing half of bench/factor/factor_algebraic.py (see there for how to build and run it).
// Reads cases from the file named by argv[1]:
//   case <name> <op>        op: factor | gcd
//   m <r> <r> ...           the minimal polynomial, ascending; rationals as n/d
//   f <e> <e> ...           coefficients of x^0, x^1, ...; each element a,b,c (ascending in alpha)
//   g <e> <e> ...           (gcd only)
// and for each case prints "<name> <seconds per call>" on stdout and the
// result to argv[2]: "<name> <factor>:<multiplicity> ..." with every factor
// written as its coefficients joined by ';', or "<name> <gcd>".
//
// factor is factor_anf, the whole road of a polynomial over Q(alpha).
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "poly/factor/algebraic.hpp"
#include "timing.hpp"

using namespace zelk_poly::factor::algebraic;

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep)) out.push_back(cur);
    return out;
}

std::vector<Rational> rationals(const std::string& s) {
    std::vector<Rational> out;
    for (const std::string& w : split(s, ',')) out.push_back(*Rational::from_string(w));
    return out;
}

AnfPoly read_poly(const NumberField& k, const std::vector<std::string>& w) {
    std::vector<NumberField::Element> c;
    for (std::size_t i = 1; i < w.size(); ++i) c.push_back(k.element(rationals(w[i])));
    return AnfPoly::from_coeffs(std::move(c), k);
}

std::string show(const AnfPoly& p) {
    std::string out;
    for (std::size_t i = 0; i < p.coeffs.size(); ++i) {
        if (i) out += ';';
        for (std::size_t j = 0; j < p.coeffs[i].coeffs.size(); ++j) {
            if (j) out += ',';
            out += p.coeffs[i].coeffs[j].to_string();
        }
    }
    return out;
}

using Factors = std::vector<std::pair<AnfPoly, std::uint64_t>>;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: factor_algebraic CASES RESULTS\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::ofstream out(argv[2]);
    std::string line, name, op;
    MinPoly m;
    std::vector<std::string> fw;
    auto finish = [&](const std::vector<std::string>& gw) {
        NumberField k(m);
        AnfPoly f = read_poly(k, fw);
        out << name;
        if (op == "gcd") {
            AnfPoly g = read_poly(k, gw), r(k);
            double t = bench::per_call<bench::cpu_clock>([&] { r = gcd_anf(m, f, g); });
            std::cout << name << " " << t << std::endl;
            out << " " << show(r) << "\n";
        } else {
            Factors r;
            double t = bench::per_call<bench::cpu_clock>([&] { r = factor_anf(m, f); });
            std::cout << name << " " << t << std::endl;
            for (const auto& [h, e] : r) out << " " << show(h) << ":" << e;
            out << "\n";
        }
    };
    while (std::getline(in, line)) {
        std::vector<std::string> w = split(line, ' ');
        if (w.empty()) continue;
        if (w[0] == "case") {
            name = w[1];
            op = w[2];
        } else if (w[0] == "m") {
            m.clear();
            for (std::size_t i = 1; i < w.size(); ++i) m.push_back(*Rational::from_string(w[i]));
        } else if (w[0] == "f") {
            fw = w;
            if (op == "factor") finish({});
        } else if (w[0] == "g") {
            finish(w);
        }
    }
}
