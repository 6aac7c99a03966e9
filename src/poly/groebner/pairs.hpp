#pragma once
// Critical pairs and the one update through which an element joins the basis
// of F4 and of every F5 engine: Gebauer-Moeller pruning in a fixed form
// (chain pass with its exact witness rule, then the product pass, then the
// old-pair test), so that every engine selects from the same pair list.
//
// Written once for every polynomial kind; a kind plugs in by specialising
// PolyKind (leading monomial, variable count, deep copy).
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/groebner/signature.hpp"
#include "poly/core/pool.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner::f4 {

using zelk_poly::sparse::ExponentVector;

struct CriticalPair {
    ExponentVector lcm;     // lcm of the two leading monomials
    std::size_t i = 0;      // the earlier element
    std::size_t j = 0;      // the element whose addition made the pair; i < j
    std::uint64_t degree = 0;  // sum of lcm's entries; wraps, it only orders pairs

    friend bool operator==(const CriticalPair&, const CriticalPair&) = default;
};

// What update_pairs needs of a polynomial kind:
//   static const ExponentVector* leading_monomial(const P&)  (null for zero;
//       valid while the element is unchanged)
//   static std::uint64_t n_vars(const P&)
//   static P copy(const P&)
template <class P>
struct PolyKind;

template <class P>
concept PairKind = requires(const P& p) {
    { PolyKind<P>::leading_monomial(p) } -> std::same_as<const ExponentVector*>;
    { PolyKind<P>::n_vars(p) } -> std::convertible_to<std::uint64_t>;
    { PolyKind<P>::copy(p) } -> std::same_as<P>;
};

template <class D, class O>
struct PolyKind<zelk_poly::sparse::SparseMultivariatePolynomial<D, O>> {
    using P = zelk_poly::sparse::SparseMultivariatePolynomial<D, O>;
    static const ExponentVector* leading_monomial(const P& p) {
        auto t = p.leading_term();
        return t ? &t->first : nullptr;
    }
    static std::uint64_t n_vars(const P& p) { return p.n_vars(); }
    static P copy(const P& p) { return p; }
};

template <class D, class O>
struct PolyKind<zelk_poly::groebner::f5::LabeledPoly<D, O>> {
    using P = zelk_poly::groebner::f5::LabeledPoly<D, O>;
    static const ExponentVector* leading_monomial(const P& p) {
        return PolyKind<zelk_poly::sparse::SparseMultivariatePolynomial<D, O>>::leading_monomial(p.poly);
    }
    static std::uint64_t n_vars(const P& p) { return p.poly.n_vars(); }
    static P copy(const P& p) { return p; }
};

// One entry per nonzero basis element: (multiplier, product) pairs.
template <class P>
using StoredMultiples = std::vector<std::vector<std::pair<ExponentVector, P>>>;

namespace detail {

// No position below the shorter length nonzero in both.
inline bool coprime(const ExponentVector& a, const ExponentVector& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t k = 0; k < n; ++k) {
        if (a[k] != 0 && b[k] != 0) return false;
    }
    return true;
}

// lcm(a, b) == l, compared below the shortest of the three lengths.
inline bool lcm_equals(const ExponentVector& a, const ExponentVector& b, const ExponentVector& l) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    if (l.size() < n) n = l.size();
    for (std::size_t k = 0; k < n; ++k) {
        if ((a[k] < b[k] ? b[k] : a[k]) != l[k]) return false;
    }
    return true;
}

// A thermometer code of e's exponents, 64 / n bits a variable (at least
// one, over the first 64): when a divides b, code(a) is a subset of code(b),
// so one AND rules out most non-divisors.
inline std::uint64_t divisor_code(const ExponentVector& e) {
    const std::size_t per = e.empty() ? 63 : std::clamp<std::size_t>(64 / e.size(), 1, 63);
    std::uint64_t code = 0;
    for (std::size_t v = 0; v < e.size() && (v + 1) * per <= 64; ++v) {
        const std::size_t x = e[v] < per ? static_cast<std::size_t>(e[v]) : per;
        code |= ((std::uint64_t{1} << x) - 1) << (v * per);
    }
    return code;
}

inline std::uint64_t wrapping_degree(const ExponentVector& e) {
    std::uint64_t d = 0;
    for (std::uint64_t x : e) d += x;
    return d;
}

}  // namespace detail

// The pair update alone (update_pairs without multiples), pairing h only
// with the earlier elements i for which pairs_with(i) holds (F4 leaves out
// the elements whose leading monomial a later one divides; their old pairs
// stay, as in Gebauer and Moeller's update).
//
// With any_proper_divisor, a new pair also falls to any other new pair
// whose lcm properly divides its own, later ones included (Gebauer and
// Moeller's criterion M in full; the fixed form keeps such a pair unless
// another witness removes it). On cyclic-8 in grevlex that halves the time.
template <PairKind P, class PairsWith>
void add_with_pairs(std::vector<P>& basis, std::vector<CriticalPair>& pairs, P h, PairsWith&& pairs_with,
                    bool any_proper_divisor = false) {
    using K = PolyKind<P>;
    if (K::leading_monomial(h) == nullptr) {
        basis.push_back(std::move(h));
        return;
    }
    const std::size_t t = basis.size();
    basis.push_back(std::move(h));
    // Leading monomials looked up once for the whole call; the elements do
    // not change while it runs (the new one is already in place).
    std::vector<const ExponentVector*> lead(t + 1);
    for (std::size_t i = 0; i <= t; ++i) lead[i] = K::leading_monomial(basis[i]);
    const ExponentVector& lm_h = *lead[t];

    // Steps over the pairs on the pool once there are `least` of them (each
    // pair's values depend on it alone): those reading every other pair from
    // kParallelPairs, those reading one pair from kParallelScan (below, the
    // workers cost more than they save: bench/groebner/groebner_fp.py
    // --phases, row cyclic8).
    constexpr std::size_t kParallelPairs = 256, kParallelScan = 4096, kBlock = 32;
    // The count is asked only of a step that is large enough: a small
    // ideal's joins are many and short (bench/groebner/groebner_q.py
    // --binomial-type).
    auto in_blocks = [&](std::size_t n, std::size_t least, auto&& body) {
        if (n >= least && zelk_poly::pool::thread_count() >= 2) {
            zelk_poly::pool::parallel_for_index((n + kBlock - 1) / kBlock, [&](std::size_t b) {
                body(b * kBlock, std::min(n, (b + 1) * kBlock));
            });
        } else {
            body(0, n);
        }
    };
    std::vector<std::size_t> with;
    with.reserve(t);
    for (std::size_t i = 0; i < t; ++i)
        if (lead[i] != nullptr && pairs_with(i)) with.push_back(i);
    std::vector<CriticalPair> fresh(with.size());
    std::vector<char> flag(with.size());  // coprimality first, then the chain pass's verdict
    in_blocks(with.size(), kParallelScan, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) {
            const std::size_t i = with[k];
            ExponentVector l = zelk_poly::sparse::monomial_lcm(*lead[i], lm_h);
            const std::uint64_t degree = detail::wrapping_degree(l);
            fresh[k] = CriticalPair{std::move(l), i, t, degree};
            flag[k] = detail::coprime(*lead[i], lm_h);
        }
    });

    // Codes of lcms of one length only (divisibility reads the shorter length).
    std::vector<std::uint64_t> code(fresh.size(), 0);
    if (std::all_of(fresh.begin(), fresh.end(), [&](const CriticalPair& c) { return c.lcm.size() == lm_h.size(); })) {
        in_blocks(fresh.size(), kParallelScan, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t k = lo; k < hi; ++k) code[k] = detail::divisor_code(fresh[k].lcm);
        });
    }
    // Chain pass: pair k falls to an earlier pair this pass kept or to a
    // later coprime pair whose lcm divides its own; a coprime pair stays here.
    if (any_proper_divisor) {
        // A proper divisor removes a pair whatever the verdicts, so those
        // are found for all pairs at once, on the pool when there are many
        // (cyclic-8 in grevlex); only equal lcms then depend on the order.
        std::vector<char> proper(fresh.size(), 0);
        // Each pair reads every other: a step per 1024 of them.
        const auto steps = static_cast<std::uint32_t>(fresh.size() >> 10) + 1;
        auto find = [&](std::size_t lo, std::size_t hi) {
            for (std::size_t k = lo; k < hi; ++k) {
                zelk_core::interrupt::poll(steps);
                if (flag[k]) continue;
                for (std::size_t l = 0; l < fresh.size(); ++l) {
                    if (l == k || (code[l] & ~code[k]) != 0 ||
                        !zelk_poly::sparse::monomial_divides(fresh[l].lcm, fresh[k].lcm) || fresh[l].lcm == fresh[k].lcm)
                        continue;
                    proper[k] = 1;
                    break;
                }
            }
        };
        in_blocks(fresh.size(), kParallelPairs, find);
        for (std::size_t k = 0; k < fresh.size(); ++k) {
            zelk_core::interrupt::poll(steps);
            if (flag[k]) continue;  // coprime
            bool covered = proper[k] != 0;
            for (std::size_t l = 0; l < fresh.size() && !covered; ++l)
                covered = l != k && flag[l] && code[l] == code[k] && fresh[l].lcm == fresh[k].lcm;
            flag[k] = !covered;
        }
    }
    for (std::size_t k = 0; k < fresh.size() && !any_proper_divisor; ++k) {
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(fresh.size() >> 10) + 1);
        const bool is_coprime = detail::coprime(*lead[fresh[k].i], lm_h);
        flag[k] = 0;
        if (is_coprime) {
            flag[k] = 1;
            continue;
        }
        bool covered = false;
        for (std::size_t l = 0; l < fresh.size() && !covered; ++l) {
            if (l == k || (!flag[l] && !any_proper_divisor) || (code[l] & ~code[k]) != 0 ||
                !zelk_poly::sparse::monomial_divides(fresh[l].lcm, fresh[k].lcm))
                continue;
            covered = flag[l] || (any_proper_divisor && fresh[l].lcm != fresh[k].lcm);
        }
        flag[k] = !covered;
    }

    // Old pairs made redundant by h; the others keep their order.
    std::vector<char> drop(pairs.size(), 0);
    in_blocks(pairs.size(), kParallelScan, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t q = lo; q < hi; ++q) {
            zelk_core::interrupt::poll();
            const CriticalPair& p = pairs[q];
            if (!zelk_poly::sparse::monomial_divides(lm_h, p.lcm)) continue;
            ZELK_ASSERT(p.i < t && p.j < t && lead[p.i] != nullptr && lead[p.j] != nullptr,
                        "critical pair refers to no basis element");
            drop[q] = !detail::lcm_equals(*lead[p.i], lm_h, p.lcm) && !detail::lcm_equals(*lead[p.j], lm_h, p.lcm);
        }
    });
    std::size_t kept = 0;
    for (std::size_t q = 0; q < pairs.size(); ++q) {
        CriticalPair& p = pairs[q];
        if (drop[q]) continue;
        if (kept != q) pairs[kept] = std::move(p);
        ++kept;
    }
    pairs.resize(kept);

    // Product pass: the kept pairs that are not coprime, in ascending i.
    for (std::size_t k = 0; k < fresh.size(); ++k) {
        if (flag[k] && !detail::coprime(*lead[fresh[k].i], lm_h)) pairs.push_back(std::move(fresh[k]));
    }
}

// Appends h to basis. A zero h changes nothing else. Otherwise: opens h's
// entry in multiples (the unit multiplier and a copy of h), removes the old
// pairs that h makes redundant (h's leading monomial divides their lcm and
// differs in lcm from both of their elements), and appends h's surviving
// pairs (i, t) in ascending i, where t is h's position.
template <PairKind P>
void update_pairs(std::vector<P>& basis, std::vector<CriticalPair>& pairs, StoredMultiples<P>& multiples, P h) {
    using K = PolyKind<P>;
    if (K::leading_monomial(h) != nullptr) {
        multiples.emplace_back();
        multiples.back().emplace_back(ExponentVector(K::n_vars(h), std::uint64_t{0}), K::copy(h));
    }
    add_with_pairs(basis, pairs, std::move(h), [](std::size_t) { return true; });
}

// Moves every pair of the smallest key(pair) out of pairs, both parts
// keeping their order.
template <class Pair, class Key>
std::vector<Pair> take_lowest(std::vector<Pair>& pairs, Key&& key) {
    std::vector<Pair> selected;
    if (pairs.empty()) return selected;
    std::uint64_t d = key(pairs.front());
    for (const Pair& c : pairs) d = std::min<std::uint64_t>(d, key(c));
    std::size_t kept = 0;
    for (std::size_t q = 0; q < pairs.size(); ++q) {
        if (key(pairs[q]) == d) {
            selected.push_back(std::move(pairs[q]));
        } else {
            if (kept != q) pairs[kept] = std::move(pairs[q]);
            ++kept;
        }
    }
    pairs.resize(kept);
    return selected;
}

// Moves every pair of the smallest degree out of pairs, both parts keeping
// their order.
inline std::vector<CriticalPair> take_lowest_degree(std::vector<CriticalPair>& pairs) {
    return take_lowest(pairs, [](const CriticalPair& c) { return c.degree; });
}

}  // namespace zelk_poly::groebner::f4
