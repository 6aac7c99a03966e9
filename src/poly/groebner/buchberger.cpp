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

// Buchberger's chain criterion: the pair (i, j) with lcm l reduces to zero
// once some other element's leading monomial divides l and its pairs with i
// and with j are both gone from the set (treated or skipped). Most pairs of
// binomial ideals fall to it; each would otherwise cost a chain of products
// of large coefficients.
bool chained(const std::vector<ExponentVector>& lead, const std::vector<std::uint64_t>& sugar,
             const std::set<PairKey>& pairs, std::size_t i, std::size_t j, const ExponentVector& l) {
    for (std::size_t k = 0; k < lead.size(); ++k) {
        if (k == i || k == j || !zelk_poly::sparse::monomial_divides(lead[k], l)) continue;
        if (!pairs.contains(pair_key(lead, sugar, std::min(i, k), std::max(i, k))) &&
            !pairs.contains(pair_key(lead, sugar, std::min(j, k), std::max(j, k))))
            return true;
    }
    return false;
}

}  // namespace

GroebnerBasis<RationalDomain, Lex> buchberger(std::span<const QPolynomial> polys, const BuchbergerFinish& finish,
                                              std::size_t max_reductions) {
    using f4::Element;
    using f4::Matrix;
    // G as F4 holds it: primitive integer elements that rows refer to. Each
    // S-polynomial is reduced as one small matrix: the two products, then a
    // reducer for every monomial from the first element (in index order)
    // whose leading monomial divides it, the remainder up to a factor. Over
    // the rationals the reduction spent four fifths of its time in gcds.
    std::vector<Element> g;
    for (const QPolynomial& p : polys) {
        if (!p.is_zero()) g.push_back(f4::to_element(p));
    }
    // Leading monomials kept beside G: elements never change in the loop.
    std::vector<ExponentVector> lead;
    std::vector<std::uint64_t> sugar;  // per element: the generator's degree, else its pair's sugar
    f4::DivisorIndex index;
    for (const Element& e : g) {
        lead.push_back(e.monomials.front());
        std::uint64_t d = 0;
        for (const ExponentVector& m : e.monomials) d = std::max(d, degree(m));
        sugar.push_back(d);
        index.push(lead.back(), lead.size() - 1);
    }

    std::set<PairKey> pairs;
    for (std::size_t j = 1; j < g.size(); ++j) {
        for (std::size_t i = 0; i < j; ++i) pairs.insert(pair_key(lead, sugar, i, j));
    }

    Matrix m;
    std::vector<std::uint64_t> u;  // a multiplier
    std::size_t taken = 0;
    bool swollen = false;
    std::size_t reductions = 0;
    // Generators of at most two terms keep every S-polynomial and remainder
    // at two: the run stays cheap at any coefficient size, where the images
    // would need a prime per 31 bits of the answer's coefficients
    // (bench/groebner/groebner_q.py --binomial-type), so neither the
    // reduction cap nor the bit cap applies.
    const bool binomial = std::all_of(g.begin(), g.end(), [](const Element& e) { return e.coeffs.size() <= 2; });
    const std::size_t cap = std::min(max_reductions, kBuchbergerReductionCap);
    const std::size_t pair_cap = binomial ? kBinomialPairCap : kBuchbergerPairCap;
    while (!pairs.empty() && taken < pair_cap && !swollen) {
        zelk_core::interrupt::poll();
        const std::uint64_t s = std::get<0>(*pairs.begin());
        const std::size_t j = std::get<1>(*pairs.begin()), i = std::get<2>(*pairs.begin());
        ZELK_ASSERT(i < g.size() && j < g.size(), "Buchberger pair refers to no basis element");
        const ExponentVector l = zelk_poly::sparse::monomial_lcm(lead[i], lead[j]);
        const bool skip = f4::detail::coprime(lead[i], lead[j]) || chained(lead, sugar, pairs, i, j, l);
        // Past the reduction cap the pair stays in the set, for the finish.
        if (!skip && !binomial && reductions >= cap) break;
        pairs.erase(pairs.begin());
        ++taken;
        if (skip) continue;
        ++reductions;
        m.reset();
        for (std::size_t k : {i, j}) {
            u.resize(l.size());
            for (std::size_t q = 0; q < u.size(); ++q) u[q] = l[q] - lead[k][q];
            m.add_product_of(k, g[k], u);
        }
        // Every product comes from the element itself.
        const f4::StoredMultiples<Element> none(g.size());
        m.symbolic_preprocessing(g, none, index, Matrix::Reducer::Smallest);
        m.order();
        m.eliminate();
        // One remainder, or two when the lcm's own reducer is a third product.
        for (f4::IntRow& row : m.reduced) {
            Element h;
            h.n_vars = g.front().n_vars;
            for (std::size_t c : row.columns) h.monomials.emplace_back(m.monomial(c).begin(), m.monomial(c).end());
            h.coeffs = std::move(row.coeffs);
            for (const auto& c : h.coeffs) swollen = swollen || (!binomial && c.bits() > kBuchbergerCoefficientBits);
            const std::size_t t = g.size();
            lead.push_back(h.monomials.front());
            sugar.push_back(s);
            g.push_back(std::move(h));
            index.push(lead.back(), t);
            for (std::size_t k = 0; k < t; ++k) pairs.insert(pair_key(lead, sugar, k, t));
        }
    }
    if (!pairs.empty()) {
        // A capped run still spans the ideal, but its swollen elements cost
        // the multi-modular finish far more than the generators do (the
        // buchberger rows of bench/groebner/groebner_q).
        if (!finish) {
            std::vector<QPolynomial> b;
            for (const Element& e : g) b.push_back(f4::to_monic(e));
            return f4::f4(b);
        }
        GroebnerBasis<RationalDomain, Lex> done;
        done.polys = finish(polys);
        return done;
    }
    return f4::interreduce(f4::minimize(std::move(g)));
}

}  // namespace zelk_poly::groebner
