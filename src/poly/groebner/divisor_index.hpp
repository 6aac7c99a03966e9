#pragma once
// Which filed basis elements may have a leading monomial dividing m: elements
// are filed by the support mask of their leading monomial (bit k for a
// nonzero exponent of variable k < 64), and a divisor's mask is a sub-mask of
// the query's. The mask is a necessary condition only; the find_* queries
// confirm divisibility on full exponent vectors through the caller's basis.
//
// The literal candidate walk visits every sub-mask of the query's mask, 2^w
// of them for w nonzero exponents, which never ends for a query in 40
// variables. The queries therefore walk only while 2^w is at most the number
// of filed masks, and otherwise scan the filed masks themselves; both ways
// give the same answer (the walk order is reproduced by ranking).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <span>

#include "core/small_vector.hpp"
#include <boost/unordered/unordered_flat_map.hpp>

#include "core/hashing.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner::f4 {

using zelk_poly::sparse::ExponentVector;

class DivisorIndex {
public:
    using List = boost::container::small_vector<std::size_t, 2>;

    // How a query finds its candidates; Auto picks the cheaper of the two.
    enum class Strategy { Auto, Walk, Scan };

    DivisorIndex() = default;
    static DivisorIndex new_() { return DivisorIndex(); }

    // Bit k set exactly when k < 64 and e[k] != 0.
    static std::uint64_t support_mask(std::span<const std::uint64_t> e) {
        std::uint64_t s = 0;
        const std::size_t n = e.size() < 64 ? e.size() : 64;
        for (std::size_t k = 0; k < n; ++k) s |= std::uint64_t{e[k] != 0} << k;
        return s;
    }

    // Files basis_index under the mask of its leading monomial.
    void push(std::span<const std::uint64_t> exponents, std::size_t basis_index) {
        map_[support_mask(exponents)].push_back(basis_index);
    }

    bool empty() const { return map_.empty(); }
    // The list filed under mask t, or null.
    const List* list(std::uint64_t t) const {
        auto it = map_.find(t);
        return it == map_.end() ? nullptr : &it->second;
    }

    // The literal walk over the sub-masks of s: s first, then (t - 1) & s
    // down to 0; visit(index) for every filed index, list order inside a mask.
    template <class Visit>
    void walk(std::uint64_t s, Visit&& visit) const {
        walk_lists(s, [&](std::uint64_t, const List& l) {
            for (std::size_t i : l) visit(i);
        });
    }

    // Files basis_index under a mask computed by the caller (packed monomials).
    void push_mask(std::uint64_t mask, std::size_t basis_index) { map_[mask].push_back(basis_index); }

    // visit(index) for every index filed under a sub-mask of s, by the
    // cheaper of the walk and the scan (so in no order the caller may use).
    template <class Visit>
    void for_each_candidate(std::uint64_t s, Visit&& visit) const {
        auto consider = [&](std::uint64_t, std::size_t i, std::size_t) { visit(i); };
        candidates_of_mask(s, Strategy::Auto, consider);
    }

    // Whether pred(index) holds for some index filed under a sub-mask of s;
    // stops at the first that does (the signature criteria's test).
    template <class Pred>
    bool any_candidate(std::uint64_t s, Pred&& pred) const {
        bool hit = false;
        auto lists = [&](std::uint64_t, const List& l) {
            for (std::size_t i : l) {
                if (pred(i)) {
                    hit = true;
                    return false;
                }
            }
            return true;
        };
        if (walks(s)) {
            walk_lists(s, lists);
        } else {
            for (const auto& [t, l] : map_)
                if ((t & ~s) == 0 && !lists(t, l)) break;
        }
        return hit;
    }

    // The smallest filed index whose leading monomial divides m (the F5
    // users' rule, which does not depend on the visiting order).
    // lead(i) gives a pointer to element i's leading monomial, null for a zero element.
    template <class Lead>
    std::optional<std::size_t> find_smallest(std::span<const std::uint64_t> m, Lead&& lead,
                                             Strategy how = Strategy::Auto) const {
        std::optional<std::size_t> best;
        auto consider = [&](std::uint64_t, std::size_t i, std::size_t) {
            if (best && *best <= i) return;
            if (divides(lead(i), m)) best = i;
        };
        candidates(m, how, consider);
        return best;
    }

    // F4's rule: of the divisors in walk order, the first one with the fewest
    // terms (size(i) gives element i's term count). Without the walk the same
    // choice is the divisor ranked first by (fewest terms, larger mask,
    // earlier push under that mask).
    template <class Lead, class Size>
    std::optional<std::size_t> find_fewest_terms(std::span<const std::uint64_t> m, Lead&& lead, Size&& size,
                                                 Strategy how = Strategy::Auto) const {
        std::optional<std::size_t> best;
        std::size_t best_size = 0;
        std::uint64_t best_mask = 0;
        std::size_t best_pos = 0;
        auto consider = [&](std::uint64_t t, std::size_t i, std::size_t pos) {
            // The rank first: it is cheaper than the divisibility test.
            const std::size_t n = size(i);
            if (best && !(n < best_size || (n == best_size && (t > best_mask || (t == best_mask && pos < best_pos)))))
                return;
            if (!divides(lead(i), m)) return;
            best = i;
            best_size = n;
            best_mask = t;
            best_pos = pos;
        };
        candidates(m, how, consider);
        return best;
    }

private:
    // f(t, list) for every sub-mask t of s that has a list, decreasing; an
    // f that returns bool stops the walk by false.
    template <class F>
    void walk_lists(std::uint64_t s, F&& f) const {
        std::uint64_t t = s;
        for (;;) {
            if (const List* l = list(t)) {
                if constexpr (std::is_same_v<decltype(f(t, *l)), bool>) {
                    if (!f(t, *l)) break;
                } else {
                    f(t, *l);
                }
            }
            if (t == 0) break;
            t = (t - 1) & s;
        }
    }

    // Whether walking the sub-masks of s costs less than scanning the filed masks.
    bool walks(std::uint64_t s) const {
        const int w = std::popcount(s);
        return w < 63 && (std::uint64_t{1} << w) <= map_.size();
    }

    static bool divides(const ExponentVector* l, std::span<const std::uint64_t> m) {
        if (l == nullptr) return false;
        const std::size_t n = l->size() < m.size() ? l->size() : m.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (m[i] < (*l)[i]) return false;
        }
        return true;
    }

    // consider(mask, index, position in the mask's list) for every candidate.
    template <class Consider>
    void candidates(std::span<const std::uint64_t> m, Strategy how, Consider& consider) const {
        candidates_of_mask(support_mask(m), how, consider);
    }
    template <class Consider>
    void candidates_of_mask(std::uint64_t s, Strategy how, Consider& consider) const {
        if (map_.empty()) return;
        if (how == Strategy::Auto) how = walks(s) ? Strategy::Walk : Strategy::Scan;
        if (how == Strategy::Walk) {
            walk_lists(s, [&](std::uint64_t t, const List& l) {
                for (std::size_t pos = 0; pos < l.size(); ++pos) consider(t, l[pos], pos);
            });
            return;
        }
        for (const auto& [t, l] : map_) {
            if ((t & ~s) != 0) continue;
            for (std::size_t pos = 0; pos < l.size(); ++pos) consider(t, l[pos], pos);
        }
    }

    boost::unordered_flat_map<std::uint64_t, List, zelk_core::hashing::SeededHash<std::uint64_t>> map_;
};

}  // namespace zelk_poly::groebner::f4
