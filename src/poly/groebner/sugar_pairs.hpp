#pragma once
// The waiting pairs of a pair-at-a-time Buchberger run (over Q and modulo
// p), kept by the update F4 uses (Gebauer and Moeller's criteria as an
// element joins), taken by lowest sugar (the degree the S-polynomial would
// have if the generators were homogenised), the oldest first among equals.
// Taken in hash order instead, most pairs of even cyclic-4 add an element
// and the coefficients explode over Q, and by the plain lcm degree
// katsura-3 takes seven times as long; the order is free since every order
// that empties the set gives the same reduced basis. Pruned only when taken
// (the chain criterion against pairs already treated), far more pairs of
// binomial ideals reached a reduction, most of them to zero
// (bench/groebner/groebner_q.py --binomial-type).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "poly/groebner/pairs.hpp"

namespace zelk_poly::groebner {

template <f4::PairKind P>
class SugarPairs {
public:
    SugarPairs() = default;
    // by_lcm: pairs taken by smallest lcm in Lex instead (Buchberger's
    // normal strategy), then oldest; sugar is still kept.
    explicit SugarPairs(bool by_lcm) : by_lcm_(by_lcm) {}
    bool empty() const { return pairs_.empty(); }
    std::size_t size() const { return pairs_.size(); }
    // What one pair holds in n variables (exponents past four live apart).
    static std::size_t pair_bytes(std::uint64_t n) { return sizeof(f4::CriticalPair) + (n > 4 ? 8 * n : 0); }
    void clear() { pairs_ = {}; }

    // h (nonzero) joins g; sugar_h is its sugar.
    void join(std::vector<P>& g, P h, std::uint64_t sugar_h) {
        using K = f4::PolyKind<P>;
        sugar_.push_back(sugar_h);
        lead_degree_.push_back(f4::detail::wrapping_degree(*K::leading_monomial(h)));
        f4::add_with_pairs(g, pairs_, std::move(h), [&](std::size_t i) { return !redundant_[i]; });
        const zelk_poly::sparse::ExponentVector& lm = *K::leading_monomial(g.back());  // h, now in place
        // Pairs with an element whose leading monomial h's divides are left
        // to h's (its old pairs stay, as the update requires).
        for (std::size_t i = 0; i + 1 < g.size(); ++i) {
            if (!redundant_[i] && zelk_poly::sparse::monomial_divides(lm, *K::leading_monomial(g[i])))
                redundant_[i] = 1;
        }
        redundant_.push_back(0);
    }

    // The next pair, removed from the set.
    f4::CriticalPair take() {
        std::size_t best = 0;
        if (by_lcm_) {
            for (std::size_t q = 1; q < pairs_.size(); ++q) {
                const f4::CriticalPair &a = pairs_[q], &b = pairs_[best];
                const auto o = zelk_poly::sparse::Lex::compare(a.lcm, b.lcm);
                if (o < 0 || (o == 0 && std::pair(a.j, a.i) < std::pair(b.j, b.i))) best = q;
            }
        } else {
            Key key = key_of(pairs_[0]);
            for (std::size_t q = 1; q < pairs_.size(); ++q) {
                const Key k = key_of(pairs_[q]);
                if (k < key) key = k, best = q;
            }
        }
        f4::CriticalPair c = std::move(pairs_[best]);
        if (best + 1 != pairs_.size()) pairs_[best] = std::move(pairs_.back());
        pairs_.pop_back();
        return c;
    }

    std::uint64_t sugar(const f4::CriticalPair& c) const { return std::get<0>(key_of(c)); }
    // Whether a later element's leading monomial divides element i's.
    bool redundant(std::size_t i) const { return redundant_[i] != 0; }

private:
    using Key = std::tuple<std::uint64_t, std::size_t, std::size_t>;  // (sugar, j, i)
    Key key_of(const f4::CriticalPair& c) const {
        // Wrapping arithmetic: the key only orders pairs.
        return {std::max(sugar_[c.i] + c.degree - lead_degree_[c.i], sugar_[c.j] + c.degree - lead_degree_[c.j]), c.j,
                c.i};
    }
    bool by_lcm_ = false;
    std::vector<f4::CriticalPair> pairs_;
    std::vector<std::uint64_t> sugar_;        // per element: the generator's degree, else its pair's sugar
    std::vector<std::uint64_t> lead_degree_;  // per element
    std::vector<char> redundant_;             // per element: takes no new pairs
};

}  // namespace zelk_poly::groebner
