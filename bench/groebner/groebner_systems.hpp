#pragma once
// Systems over Q as the Groebner benchmark scripts write them on stdin:
//   <name> <n_vars> <n_polys>, then per polynomial <n_terms> and one line
//   "<integer coefficient> <e_0> ... <e_{n-1}>" per term.
#include <cstdint>
#include <cstdio>
#include <istream>
#include <string>
#include <vector>

#include "poly/sparse/sparse.hpp"

namespace bench {

struct QSystem {
    std::string name;
    std::vector<zelk_poly::sparse::QPolynomial> polys;
};

// The next system; false at the end of the input.
inline bool read_q_system(std::istream& in, QSystem& s) {
    using zelk_domain::integer::Integer;
    using zelk_domain::rational::Rational;
    std::uint64_t n_vars = 0, n_polys = 0;
    if (!(in >> s.name >> n_vars >> n_polys)) return false;
    s.polys.clear();
    for (std::uint64_t k = 0; k < n_polys; ++k) {
        std::uint64_t n_terms = 0;
        in >> n_terms;
        zelk_poly::sparse::QPolynomial p(n_vars);
        for (std::uint64_t t = 0; t < n_terms; ++t) {
            std::string c;
            in >> c;
            zelk_poly::sparse::ExponentVector e(n_vars, 0);
            for (auto& x : e) in >> x;
            p.append_monomial(Rational(*Integer::from_decimal(c)), e);
        }
        s.polys.push_back(std::move(p));
    }
    return true;
}

// The next system with integer coefficients read into GF(p); its name goes
// to `name`.
inline std::vector<zelk_poly::sparse::FPolynomial> read_fp_system(std::istream& in,
                                                                   const zelk_poly::sparse::FiniteField& field,
                                                                   std::string& name) {
    std::size_t n_vars = 0, n_polys = 0;
    in >> name >> n_vars >> n_polys;
    std::vector<zelk_poly::sparse::FPolynomial> polys;
    for (std::size_t k = 0; k < n_polys; ++k) {
        std::size_t n_terms = 0;
        in >> n_terms;
        zelk_poly::sparse::FPolynomial f(field, n_vars);
        for (std::size_t t = 0; t < n_terms; ++t) {
            std::int64_t coeff = 0;
            in >> coeff;
            zelk_poly::sparse::ExponentVector e(n_vars, 0);
            for (auto& x : e) in >> x;
            f.append_monomial(field.element_i64(coeff), e);
        }
        polys.push_back(std::move(f));
    }
    return polys;
}

// Prints a list of polynomials for the drivers to compare: its length, then
// per polynomial its term count and one line "<coefficient> <e_0> ..." per
// term.
inline void print_polys(const std::vector<zelk_poly::sparse::QPolynomial>& polys) {
    std::printf("%zu\n", polys.size());
    for (const auto& p : polys) {
        std::printf("%zu\n", p.size());
        for (const auto& [e, c] : p.sorted_terms()) {
            std::string line = c.to_string();
            for (std::uint64_t x : e) line += " " + std::to_string(x);
            std::printf("%s\n", line.c_str());
        }
    }
}

}  // namespace bench
