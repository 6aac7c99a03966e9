#pragma once
// Homogenising by one more variable, for the engines that run on the
// homogenised ideal (the signature engines, the Hilbert-driven Lex F4).
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner {

// A high top degree gives the homogenising variable high powers, and the
// Lex basis of the homogenised ideal a step per degree up to there
// (x^32727 + y^2 never finished); past this degree inputs run as they are.
inline constexpr std::uint64_t kMaxHomogenizedDegree = 32;

// polys made homogeneous by one more variable, last and so Lex-smallest:
// every term times h^(top - its degree); nothing when they are homogeneous
// already or some top degree passes kMaxHomogenizedDegree. A Lex basis of
// the homogenised ideal gives, at h = 1, a Lex basis of the ideal (a
// homogeneous element's Lex-leading term is the one with the Lex-largest
// x part), and on homogeneous input the pairs of one degree are those of
// one signature degree, the order the signature criteria work best in.
template <class R, class O>
std::optional<std::vector<zelk_poly::sparse::SparseMultivariatePolynomial<R, O>>> homogenized(
    const std::vector<zelk_poly::sparse::SparseMultivariatePolynomial<R, O>>& polys) {
    using P = zelk_poly::sparse::SparseMultivariatePolynomial<R, O>;
    bool homogeneous = true;
    std::vector<std::uint64_t> tops;
    for (const P& f : polys) {
        std::uint64_t top = 0, low = std::numeric_limits<std::uint64_t>::max();
        for (const auto& [e, c] : f.terms()) {
            std::uint64_t d = 0;
            for (std::uint64_t x : e) d = zelk_poly::sparse::add_exponents(d, x);
            top = std::max(top, d);
            low = std::min(low, d);
        }
        homogeneous = homogeneous && (f.is_zero() || top == low);
        tops.push_back(top);
    }
    if (homogeneous || *std::max_element(tops.begin(), tops.end()) > kMaxHomogenizedDegree) return std::nullopt;
    std::vector<P> out;
    for (std::size_t k = 0; k < polys.size(); ++k) {
        const P& f = polys[k];
        P g(f.domain(), f.n_vars() + 1);
        for (const auto& [e, c] : f.terms()) {
            zelk_poly::sparse::ExponentVector x(e.begin(), e.end());
            x.resize(f.n_vars(), 0);
            std::uint64_t d = 0;
            for (std::uint64_t v : x) d += v;
            x.push_back(tops[k] - d);
            g.append_monomial(c, x);
        }
        out.push_back(std::move(g));
    }
    return out;
}

// polys by ascending total degree, ties in their order: the order the
// generic signature engine adds generators in (katsura-4 modulo 2^31 + 11,
// whose linear generator comes last, is far slower in its own order;
// bench/groebner/groebner_f5.py, rows katsura-4 and eco-6). The word-size
// engines keep the given order: it changed nothing on katsura (linear
// generator first) and made eco-6 slower (bench/groebner/groebner_f5_packed.py,
// rows katsura4 and eco6). The reduced basis does not depend on it.
template <class R, class O>
std::vector<zelk_poly::sparse::SparseMultivariatePolynomial<R, O>> by_degree(
    std::vector<zelk_poly::sparse::SparseMultivariatePolynomial<R, O>> polys) {
    using P = zelk_poly::sparse::SparseMultivariatePolynomial<R, O>;
    std::stable_sort(polys.begin(), polys.end(),
                     [](const P& a, const P& b) { return a.total_degree() < b.total_degree(); });
    return polys;
}

}  // namespace zelk_poly::groebner
