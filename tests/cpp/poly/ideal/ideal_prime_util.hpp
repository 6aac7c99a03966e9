#pragma once
// Random prime ideals over Q for the radical and primary decomposition
// tests: c variables solved for as random polynomials in the others, so the
// quotient is a polynomial ring and the ideal is prime; and the ideals the
// tests build from them.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "poly/groebner/dispatch.hpp"
#include "poly/ideal/radical_pos_dim.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::sparse::test {

// x_{v_i} - f_i(free variables) for i < codim, in a random choice of solved
// variables; f_i of degree at most max_degree with coefficients in -3..3.
inline std::vector<QPolynomial> random_prime(std::mt19937_64& rng, std::uint64_t n, std::size_t codim,
                                             std::uint64_t max_degree = 2) {
    std::vector<std::size_t> vars(n);
    std::iota(vars.begin(), vars.end(), 0);
    std::shuffle(vars.begin(), vars.end(), rng);
    std::uniform_int_distribution<int> coeff(-3, 3);
    std::uniform_int_distribution<std::uint64_t> deg(0, max_degree);
    std::vector<QPolynomial> gens;
    for (std::size_t i = 0; i < codim; ++i) {
        ExponentVector lead(n, 0);
        lead[vars[i]] = 1;
        QPolynomial g = QPolynomial::from_terms(n, {{lead, Rational(1)}});
        for (int t = 0; t < 3; ++t) {
            ExponentVector e(n, 0);
            std::uint64_t left = deg(rng);
            for (std::size_t k = codim; k < n && left > 0; ++k) {
                const std::uint64_t take = std::uniform_int_distribution<std::uint64_t>(0, left)(rng);
                e[vars[k]] = take;
                left -= take;
            }
            g = g - QPolynomial::from_terms(n, {{e, Rational(coeff(rng))}});
        }
        gens.push_back(g);
    }
    return zelk_poly::groebner::groebner_basis(gens).polys;
}

// Generators of the product of two ideals.
inline std::vector<QPolynomial> ideal_product(const std::vector<QPolynomial>& a, const std::vector<QPolynomial>& b) {
    std::vector<QPolynomial> out;
    for (const auto& f : a) {
        for (const auto& g : b) out.push_back(f * g);
    }
    return out;
}

inline std::vector<QPolynomial> intersect_all(const std::vector<std::vector<QPolynomial>>& ideals) {
    std::vector<QPolynomial> acc = zelk_poly::groebner::groebner_basis(ideals.front()).polys;
    for (std::size_t k = 1; k < ideals.size(); ++k) acc = zelk_poly::ideal::ideal_intersect(acc, ideals[k]);
    return acc;
}

// Ideals in 4 variables whose decompositions walk down several levels, the
// later ones redundant or not: 2x2 minors times a quadric, and two planes
// squared.
inline std::vector<std::pair<const char*, std::vector<QPolynomial>>> descent_cases() {
    auto v = [](std::size_t i) {
        ExponentVector e(4, 0);
        e[i] = 1;
        return QPolynomial::from_terms(4, {{e, zelk_domain::rational::Rational(1)}});
    };
    const QPolynomial q = v(0) * v(0) + v(1) * v(3) - v(2);
    const QPolynomial a = v(0) - v(1);
    const QPolynomial b = v(2) + v(3);
    return {
        {"minors times a quadric", {(v(0) * v(2) - v(1) * v(3)) * q, (v(0) * v(3) - v(1) * v(2)) * q}},
        {"two planes squared", {a * a, a * b, b * b * v(0), b * b * v(1) * v(3)}},
    };
}

}  // namespace zelk_poly::sparse::test
