// Timing half of bench/poly/poly_dense.py (see there for how to build and run it).
// Reads cases from the file named by argv[1]:
//   case <name> <op> <domain> [<p>]      op: mul | gcd | roots; domain: Z | Q | GF | W (word field)
//   a <coeff> <coeff> ...                 ascending; rationals as n/d
//   b <coeff> <coeff> ...                 (mul and gcd only)
// and for each case prints "<name> <seconds per call>" on stdout and the result
// (product or gcd coefficients, or root intervals "lo hi") to argv[2]. Products
// over Q are timed twice: on QPoly, and as "<name>_nd" on NumDenPoly (the
// inputs converted before the clock starts, the product converted back after).
#include "timing.hpp"
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "domain/modular/word_field.hpp"
#include "poly/core/dense.hpp"
#include "poly/core/dense_q.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/roots.hpp"

using namespace zelk_poly::dense;

namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

template <class D, class Conv>
DenseUnivariatePolynomial<D> poly(const D& d, const std::vector<std::string>& w, Conv conv) {
    std::vector<typename D::Element> c;
    for (std::size_t i = 1; i < w.size(); ++i) c.push_back(conv(w[i]));
    return DenseUnivariatePolynomial<D>::from_coeffs(std::move(c), d);
}

template <class P, class Show>
void run(const std::string& name, const std::string& op, const P& a, const P& b, std::ostream& out, Show show) {
    P result = a;
    double t = 0;
    if (op == "mul") t = bench::per_call([&] { result = a * b; });
    else t = bench::per_call([&] { result = a.gcd(b); });
    std::cout << name << " " << t << std::endl;
    out << name;
    for (const auto& c : result.coeffs) out << " " << show(c);
    out << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: poly_dense CASES RESULTS\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::ofstream out(argv[2]);
    out.precision(17);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> head = words(line);
        if (head.empty() || head[0] != "case") continue;
        const std::string name = head[1], op = head[2], dom = head[3];
        std::string la, lb;
        std::getline(in, la);
        if (op != "roots") std::getline(in, lb);
        auto integer = [](const std::string& s) { return *zelk_domain::integer::Integer::from_decimal(s); };
        auto rational = [](const std::string& s) { return *zelk_domain::rational::Rational::from_string(s); };
        if (dom == "Z") {
            IntegerDomain d;
            run(name, op, poly(d, words(la), integer), poly(d, words(lb), integer), out,
                [](const auto& c) { return c.to_string(); });
        } else if (dom == "GF") {
            FiniteField f(integer(head[4]));
            auto conv = [&](const std::string& s) { return f.element(integer(s)); };
            run(name, op, poly(f, words(la), conv), poly(f, words(lb), conv), out,
                [](const auto& c) { return c.value.to_string(); });
        } else if (dom == "W") {
            zelk_domain::modular::WordField f(*integer(head[4]).to_u64());
            auto conv = [&](const std::string& s) { return f.cast_u64(*integer(s).to_u64()); };
            run(name, op, poly(f, words(la), conv), poly(f, words(lb), conv), out,
                [](const auto& c) { return std::to_string(c); });
        } else if (op == "roots") {
            RationalDomain d;
            auto p = poly(d, words(la), rational);
            std::vector<zelk_poly::roots::RootInterval> roots;
            std::cout << name << " " << bench::per_call([&] { roots = p.isolate_real_roots(); }) << std::endl;
            out << name;
            for (const auto& r : roots) out << " " << r.lo << ":" << r.hi;
            out << "\n";
        } else {
            RationalDomain d;
            const QPoly a = poly(d, words(la), rational), b = poly(d, words(lb), rational);
            auto show = [](const auto& c) { return c.to_string(); };
            run(name, op, a, b, out, show);
            if (op == "mul") {
                const NumDenPoly na(a), nb(b);
                NumDenPoly r;
                std::cout << name << "_nd " << bench::per_call([&] { r = na * nb; }) << std::endl;
                out << name << "_nd";
                for (const auto& c : r.to_qpoly().coeffs) out << " " << show(c);
                out << "\n";
            }
        }
    }
}
