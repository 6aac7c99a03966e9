#pragma once
// Reads the Groebner systems that the Python side of a benchmark writes on
// stdin: "<name> <n_vars> <n_polys>", then per polynomial "<n_terms>" and
// one line "<integer coefficient> <e_0> ... <e_{n-1}>" per term, then one
// word choosing the engines.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "poly/sparse/sparse.hpp"

namespace bench {

struct GroebnerCase {
    std::string name;
    std::uint64_t n_vars = 0;
    // Terms of each polynomial with their integer coefficients in decimal.
    std::vector<std::vector<std::pair<std::string, zelk_poly::sparse::ExponentVector>>> polys;
    std::string engines;
};

// The next case, false at the end of the input.
inline bool read_groebner_case(std::istream& in, GroebnerCase& c) {
    std::uint64_t n_polys = 0;
    if (!(in >> c.name >> c.n_vars >> n_polys)) return false;
    c.polys.assign(n_polys, {});
    for (auto& p : c.polys) {
        std::uint64_t n_terms = 0;
        in >> n_terms;
        for (std::uint64_t t = 0; t < n_terms; ++t) {
            std::string coeff;
            in >> coeff;
            zelk_poly::sparse::ExponentVector e(c.n_vars, 0);
            for (auto& x : e) in >> x;
            p.emplace_back(std::move(coeff), std::move(e));
        }
    }
    in >> c.engines;
    return static_cast<bool>(in);
}

// The case's polynomials over d, each coefficient mapped by d.from_integer.
template <class D>
std::vector<zelk_poly::sparse::SparseMultivariatePolynomial<D, zelk_poly::sparse::Lex>> groebner_polys(
    const GroebnerCase& c, const D& d) {
    std::vector<zelk_poly::sparse::SparseMultivariatePolynomial<D, zelk_poly::sparse::Lex>> out;
    for (const auto& terms : c.polys) {
        zelk_poly::sparse::SparseMultivariatePolynomial<D, zelk_poly::sparse::Lex> p(d, c.n_vars);
        for (const auto& [coeff, e] : terms)
            p.append_monomial(d.from_integer(*zelk_domain::integer::Integer::from_decimal(coeff)), e);
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace bench
