// Timing half of bench/poly/multivariate_gcd.py (see there for how to build and run it).
// Reads cases from the file named by argv[1] (argv[3], when given: the pool's
// threads, 0 for one per processor; else the default; argv[4] "cpu": CPU
// time instead of wall time, for a loaded machine, "wall" or absent: wall
// time; argv[5]: the seconds of each of the three timing windows, 0.5 when
// absent):
//   case <name> <n_vars>
//   f <coeff> <e0> ... <e(n-1)> ; <coeff> <e0> ... ; ...
//   g (the same)
// and for each case prints "<name> <seconds per call>" on stdout and the
// integer gcd's terms, in the same form, to argv[2].
#include "timing.hpp"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "poly/multivariate_gcd/gcd.hpp"
#include "poly/core/pool.hpp"

using namespace zelk_poly::multivariate_gcd;
using zelk_domain::integer::Integer;
using zelk_poly::sparse::ExponentVector;

namespace {

ZPolynomial parse(const std::string& line, std::uint64_t n) {
    std::vector<std::pair<ExponentVector, Integer>> terms;
    std::istringstream in(line.substr(1));
    std::string term;
    while (std::getline(in, term, ';')) {
        std::istringstream t(term);
        std::string c;
        if (!(t >> c)) continue;
        ExponentVector e(n, 0);
        for (std::uint64_t& x : e) t >> x;
        terms.emplace_back(std::move(e), *Integer::from_decimal(c));
    }
    return ZPolynomial::from_terms(IntegerDomain{}, n, std::move(terms));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 6) {
        std::cerr << "usage: multivariate_gcd CASES RESULTS [THREADS [cpu|wall [WINDOW]]]\n";
        return 2;
    }
    if (argc >= 4) zelk_poly::pool::set_thread_count(std::stoul(argv[3]));
    const bool cpu = argc >= 5 && std::string(argv[4]) == "cpu";
    const double window = argc == 6 ? std::stod(argv[5]) : 0.5;
    std::ifstream in(argv[1]);
    std::ofstream out(argv[2]);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream head(line);
        std::string word, name;
        std::uint64_t n = 0;
        if (!(head >> word >> name >> n) || word != "case") continue;
        std::string lf, lg;
        std::getline(in, lf);
        std::getline(in, lg);
        const ZPolynomial f = parse(lf, n), g = parse(lg, n);
        std::optional<ZPolynomial> d;
        auto call = [&] { d = multivariate_gcd_z(f, g); };
        const double t = cpu ? bench::per_call<bench::cpu_clock>(call, window) : bench::per_call(call, window);
        std::cout << name << " " << t << std::endl;
        out << name;
        for (const auto& [e, c] : d->terms()) {
            out << " " << c.to_string();
            for (std::uint64_t x : e) out << " " << x;
            out << " ;";
        }
        out << "\n";
    }
}
