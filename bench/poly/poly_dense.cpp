// Timing half of bench/poly/poly_dense.py (see there for how to build and run it).
// Reads cases from the file named by argv[1]:
//   case <name> <op> <domain> [<p>]      op: mul | gcd | roots, and over Q div | exact;
//                                         domain: Z | Q | GF | W (word field)
//   a <coeff> <coeff> ...                 ascending; rationals as n/d
//   b <coeff> <coeff> ...                 (mul and gcd only)
// and for each case prints "<name> <seconds per call>" on stdout and the result
// (product or gcd coefficients, or root intervals "lo hi") to argv[2]. Products
// over Q are timed twice: on QPoly, and as "<name>_nd" on NumDenPoly (the
// inputs converted before the clock starts, the product converted back after).
// div is QPoly::div_rem (results "<name>_q" and "<name>_r"), exact
// exact_division::divide_exact. With a third argument --cpu each call is
// timed by CPU time in windows of 0.05 s (the Q sweep), else by the wall
// clock in windows of 0.2 s.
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
#include "poly/core/exact_division.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/roots.hpp"

using namespace zelk_poly::dense;

namespace {

bool cpu = false;

template <class F>
double timed(F&& f) {
    return cpu ? bench::per_call<bench::cpu_clock>(f, 0.05) : bench::per_call(f);
}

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
    if (op == "mul") t = timed([&] { result = a * b; });
    else t = timed([&] { result = a.gcd(b); });
    std::cout << name << " " << t << std::endl;
    out << name;
    for (const auto& c : result.coeffs) out << " " << show(c);
    out << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "--cpu")) {
        std::cerr << "usage: poly_dense CASES RESULTS [--cpu]\n";
        return 2;
    }
    cpu = argc == 4;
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
            std::cout << name << " " << timed([&] { roots = p.isolate_real_roots(); }) << std::endl;
            out << name;
            for (const auto& r : roots) out << " " << r.lo << ":" << r.hi;
            out << "\n";
        } else {
            RationalDomain d;
            const QPoly a = poly(d, words(la), rational), b = poly(d, words(lb), rational);
            auto show = [](const auto& c) { return c.to_string(); };
            auto write = [&](const std::string& key, const QPoly& p) {
                out << key;
                for (const auto& c : p.coeffs) out << " " << show(c);
                out << "\n";
            };
            if (op == "div") {
                std::pair<QPoly, QPoly> qr;
                std::cout << name << " " << timed([&] { qr = *a.div_rem(b); }) << std::endl;
                write(name + "_q", qr.first);
                write(name + "_r", qr.second);
                continue;
            }
            if (op == "exact") {
                std::optional<QPoly> q;
                std::cout << name << " " << timed([&] { q = zelk_poly::exact_division::divide_exact(a, b); }) << std::endl;
                if (q) write(name, *q);
                else out << name << " none\n";
                continue;
            }
            run(name, op, a, b, out, show);
            if (op == "mul") {
                const NumDenPoly na(a), nb(b);
                NumDenPoly r;
                std::cout << name << "_nd " << timed([&] { r = na * nb; }) << std::endl;
                out << name << "_nd";
                for (const auto& c : r.to_qpoly().coeffs) out << " " << show(c);
                out << "\n";
            }
        }
    }
}
