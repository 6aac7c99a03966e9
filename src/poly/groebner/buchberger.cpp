#include "poly/groebner/buchberger.hpp"

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/hashing.hpp"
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

// (i, j) packed as i * 2^32 + j.
std::uint64_t pair_key(std::size_t i, std::size_t j) {
    ZELK_ASSERT(j < (std::size_t{1} << 32), "Buchberger basis beyond 2^32 elements");
    return (static_cast<std::uint64_t>(i) << 32) | j;
}

}  // namespace

GroebnerBasis<RationalDomain, Lex> buchberger(std::span<const QPolynomial> polys) {
    std::vector<QPolynomial> g;
    for (const QPolynomial& p : polys) {
        if (!p.is_zero()) g.push_back(p);
    }
    // Leading monomials kept beside G: elements never change in the loop.
    std::vector<ExponentVector> lead;
    for (const QPolynomial& p : g) lead.push_back(p.leading_term()->first);

    // Node-based, so taking the first element stays cheap as the set drains.
    std::unordered_set<std::uint64_t, zelk_core::hashing::SeededHash<std::uint64_t>> pairs;
    for (std::size_t j = 1; j < g.size(); ++j) {
        for (std::size_t i = 0; i < j; ++i) pairs.insert(pair_key(i, j));
    }

    std::size_t taken = 0;
    while (!pairs.empty() && taken < kBuchbergerPairCap) {
        zelk_core::interrupt::poll();
        const std::uint64_t key = *pairs.begin();
        pairs.erase(pairs.begin());
        ++taken;
        const std::size_t i = key >> 32, j = key & 0xffffffffu;
        ZELK_ASSERT(i < g.size() && j < g.size(), "Buchberger pair refers to no basis element");
        if (coprime(lead[i], lead[j])) continue;
        QPolynomial r = g[i].spoly(g[j]).reduce(g);
        if (r.is_zero()) continue;
        const std::size_t t = g.size();
        lead.push_back(r.leading_term()->first);
        g.push_back(std::move(r));
        for (std::size_t k = 0; k < t; ++k) pairs.insert(pair_key(k, t));
    }
    // A capped run still spans the ideal; F4 finishes it.
    if (!pairs.empty()) return f4::f4(g);
    return auto_reduce(minimize(GroebnerBasis<RationalDomain, Lex>{std::move(g)}));
}

}  // namespace zelk_poly::groebner
