// Timing side of bench/poly/matrix.py (see the build line there). Reads cases from
// stdin, one header line each, then the rows:
//   det Z n            n rows of n integers
//   solve Q n          n rows of n "num/den" entries, then the right-hand side row
//   solve GF p n       n rows of n residues, then the right-hand side row
//   inverse Q n        n rows of n "num/den" entries
// Prints one line per case: seconds per call, then the result's entries.
#include "timing.hpp"
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "domain/domain.hpp"
#include "domain/finite_field.hpp"
#include "poly/core/matrix.hpp"

using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::matrix::Matrix;

namespace {

std::string word() {
    std::string s;
    std::cin >> s;
    return s;
}

Integer read_integer() { return *Integer::from_decimal(word()); }
Rational read_rational() { return *Rational::from_string(word()); }

std::string text(const Integer& a) { return a.to_string(); }
std::string text(const Rational& a) { return a.to_string(); }
std::string text(const zelk_domain::finite_field::FiniteFieldElement& a) { return a.value.to_string(); }

template <class E>
void report(double seconds, const std::vector<E>& xs) {
    std::cout << seconds;
    for (const E& x : xs) std::cout << ' ' << text(x);
    std::cout << std::endl;
}

template <class D, class Read>
Matrix<D> read_matrix(std::size_t n, const D& d, Read read) {
    std::vector<typename D::Element> data;
    for (std::size_t k = 0; k < n * n; ++k) data.push_back(read());
    return Matrix<D>(n, n, std::move(data), d);
}

template <class E, class Read>
std::vector<E> read_vector(std::size_t n, Read read) {
    std::vector<E> v;
    for (std::size_t k = 0; k < n; ++k) v.push_back(read());
    return v;
}

}  // namespace

int main() {
    std::string op;
    while (std::cin >> op) {
        std::string dom = word();
        if (op == "det" && dom == "Z") {
            std::size_t n = std::stoul(word());
            auto a = read_matrix(n, IntegerDomain{}, read_integer);
            Integer det;
            double t = bench::per_call([&] { det = a.determinant().value(); });
            report(t, std::vector<Integer>{det});
        } else if (op == "solve" && dom == "Q") {
            std::size_t n = std::stoul(word());
            auto a = read_matrix(n, RationalDomain{}, read_rational);
            auto b = read_vector<Rational>(n, read_rational);
            std::vector<Rational> x;
            double t = bench::per_call([&] { x = a.solve(b).value(); });
            report(t, x);
        } else if (op == "solve" && dom == "GF") {
            FiniteField f(read_integer());
            std::size_t n = std::stoul(word());
            auto read = [&] { return f.element(read_integer()); };
            auto a = read_matrix(n, f, read);
            auto b = read_vector<zelk_domain::finite_field::FiniteFieldElement>(n, read);
            std::vector<zelk_domain::finite_field::FiniteFieldElement> x;
            double t = bench::per_call([&] { x = a.solve(b).value(); });
            report(t, x);
        } else if (op == "inverse" && dom == "Q") {
            std::size_t n = std::stoul(word());
            auto a = read_matrix(n, RationalDomain{}, read_rational);
            std::vector<Rational> entries;
            double t = bench::per_call([&] {
                auto inv = a.inverse().value();
                entries.assign(inv.data().begin(), inv.data().end());
            });
            report(t, entries);
        } else {
            std::cerr << "unknown case: " << op << ' ' << dom << '\n';
            return 1;
        }
    }
}
