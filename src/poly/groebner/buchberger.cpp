#include "poly/groebner/buchberger.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/groebner/f4.hpp"

namespace zelk_poly::groebner {

using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::QPolynomial;

namespace {

bool coprime(const ExponentVector& a, const ExponentVector& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (a[k] != 0 && b[k] != 0) return false;
    }
    return true;
}

std::uint64_t degree(const ExponentVector& e) {
    std::uint64_t d = 0;
    for (std::uint64_t x : e) d += x;
    return d;
}

// (sugar, j, i): pairs of low sugar first (the degree the S-polynomial would
// have if the generators were homogenised), the oldest first among equals.
// Taken in hash order instead, most pairs of even cyclic-4 add an element
// and the coefficients explode, and by the plain lcm degree katsura-3 takes
// seven times as long; the order is free since every order that empties the
// set gives the same reduced basis.
using PairKey = std::tuple<std::uint64_t, std::size_t, std::size_t>;

PairKey pair_key(const std::vector<ExponentVector>& lead, const std::vector<std::uint64_t>& sugar, std::size_t i,
                 std::size_t j) {
    std::uint64_t d = 0;
    for (std::size_t k = 0; k < lead[i].size() && k < lead[j].size(); ++k) d += std::max(lead[i][k], lead[j][k]);
    // Wrapping arithmetic: the key only orders pairs.
    return {std::max(sugar[i] + d - degree(lead[i]), sugar[j] + d - degree(lead[j])), j, i};
}

}  // namespace

GroebnerBasis<RationalDomain, Lex> buchberger(std::span<const QPolynomial> polys) {
    std::vector<QPolynomial> g;
    for (const QPolynomial& p : polys) {
        if (!p.is_zero()) g.push_back(p);
    }
    // Leading monomials kept beside G: elements never change in the loop.
    std::vector<ExponentVector> lead;
    std::vector<std::uint64_t> sugar;  // per element: the generator's degree, else its pair's sugar
    for (const QPolynomial& p : g) {
        lead.push_back(p.leading_term()->first);
        sugar.push_back(*p.total_degree());
    }

    std::set<PairKey> pairs;
    for (std::size_t j = 1; j < g.size(); ++j) {
        for (std::size_t i = 0; i < j; ++i) pairs.insert(pair_key(lead, sugar, i, j));
    }

    std::size_t taken = 0;
    while (!pairs.empty() && taken < kBuchbergerPairCap) {
        zelk_core::interrupt::poll();
        const std::uint64_t s = std::get<0>(*pairs.begin());
        const std::size_t j = std::get<1>(*pairs.begin()), i = std::get<2>(*pairs.begin());
        pairs.erase(pairs.begin());
        ++taken;
        ZELK_ASSERT(i < g.size() && j < g.size(), "Buchberger pair refers to no basis element");
        if (coprime(lead[i], lead[j])) continue;
        QPolynomial r = g[i].spoly(g[j]).reduce(g);
        if (r.is_zero()) continue;
        const std::size_t t = g.size();
        lead.push_back(r.leading_term()->first);
        sugar.push_back(s);
        g.push_back(std::move(r));
        for (std::size_t k = 0; k < t; ++k) pairs.insert(pair_key(lead, sugar, k, t));
    }
    // A capped run still spans the ideal; F4 finishes it.
    if (!pairs.empty()) return f4::f4(g);
    return auto_reduce(minimize(GroebnerBasis<RationalDomain, Lex>{std::move(g)}));
}

}  // namespace zelk_poly::groebner
