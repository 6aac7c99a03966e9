// Timing half of bench/poly/rational_functions.py (see there for how to build and run it).
// Reads cases from the file named by argv[1]:
//   rr <name>            rational reconstruction of every residue modulo m
//   m <decimal>
//   a <decimal>          (one line per residue)
//   usum <name> <n>      the sum of 1/(x + i) for i = 1 .. n
//   sum <name> <n_vars>  the sum of the fractions that follow, in order
//   f <terms> / <terms>  numerator / denominator, terms "e0,e1,...:c", c as n or n/d
// and for each case prints "<name> <seconds>" on stdout (per residue for rr,
// per whole sum otherwise), and to argv[2] the answers ("n/d" or "none", one
// per residue) or the sum as "<name> <terms> / <terms>".
#include "timing.hpp"
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "poly/sparse/rational.hpp"
#include "poly/core/rational_reconstruction.hpp"

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::rational::QPolynomial;
using zelk_poly::rational::RationalPolynomial;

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

struct SumCase {
    std::string name;
    std::uint64_t n_vars = 1;
    std::vector<RationalPolynomial> fractions;
};

// "e0,e1:c" terms up to "/" or the end of the line.
QPolynomial read_poly(std::istringstream& words, std::uint64_t n_vars) {
    QPolynomial p(n_vars);
    for (std::string w; words >> w && w != "/";) {
        const auto colon = w.find(':');
        zelk_poly::sparse::ExponentVector e;
        std::istringstream exps(w.substr(0, colon));
        for (std::string x; std::getline(exps, x, ',');) e.push_back(std::stoull(x));
        p.append_monomial(*Rational::from_string(w.substr(colon + 1)), e);
    }
    return p;
}

void write_poly(std::ostream& out, const QPolynomial& p) {
    for (const auto& [e, c] : p.sorted_terms()) {
        out << " ";
        for (std::size_t i = 0; i < e.size(); ++i) out << (i ? "," : "") << e[i];
        out << ":" << c.to_string();
    }
}

void run(const SumCase& c, std::ostream& out) {
    RationalPolynomial sum = RationalPolynomial::zero(c.n_vars);
    // CPU time, as the Python side times its peers' sums.
    const double t = bench::per_call<bench::cpu_clock>([&] {
        sum = RationalPolynomial::zero(c.n_vars);
        for (const RationalPolynomial& f : c.fractions) sum = sum + f;
    });
    std::cout << c.name << " " << t << std::endl;
    out << c.name;
    write_poly(out, sum.num);
    out << " /";
    write_poly(out, sum.den);
    out << "\n";
}

SumCase harmonic(const std::string& name, int n) {
    SumCase c{name, 1, {}};
    const QPolynomial one = QPolynomial(1).one();
    for (int i = 1; i <= n; ++i) {
        QPolynomial den = QPolynomial::from_terms(1, {{{1}, Rational(1)}, {{0}, Rational(i)}});
        c.fractions.push_back(RationalPolynomial::from_num_den(one, std::move(den)));
    }
    return c;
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
    std::optional<SumCase> pending_sum;
    auto flush = [&] {
        if (pending) run(*pending, out);
        if (pending_sum) run(*pending_sum, out);
        pending.reset();
        pending_sum.reset();
    };
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string tag, value;
        words >> tag;
        if (tag == "f") {
            QPolynomial num = read_poly(words, pending_sum->n_vars);
            QPolynomial den = read_poly(words, pending_sum->n_vars);
            pending_sum->fractions.push_back(RationalPolynomial::from_num_den(std::move(num), std::move(den)));
            continue;
        }
        words >> value;
        if (tag == "rr") {
            flush();
            pending = ReconstructionCase{value, Integer(), {}};
        } else if (tag == "m") {
            pending->m = decimal(value);
        } else if (tag == "a") {
            pending->residues.push_back(decimal(value));
        } else if (tag == "usum" || tag == "sum") {
            flush();
            int n = 0;
            words >> n;
            pending_sum = tag == "usum" ? harmonic(value, n) : SumCase{value, static_cast<std::uint64_t>(n), {}};
        }
    }
    flush();
    return 0;
}
