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
#include <span>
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
inline std::uint64_t divisor_code(std::span<const std::uint64_t> e) {
    const std::size_t per = e.empty() ? 63 : std::clamp<std::size_t>(64 / e.size(), 1, 63);
    std::uint64_t code = 0;
    for (std::size_t v = 0; v < e.size() && (v + 1) * per <= 64; ++v) {
        const std::size_t x = e[v] < per ? static_cast<std::size_t>(e[v]) : per;
        code |= ((std::uint64_t{1} << x) - 1) << (v * per);
    }
    return code;
}
inline std::uint64_t divisor_code(const ExponentVector& e) {
    return divisor_code(std::span<const std::uint64_t>(e.data(), e.size()));
}

inline std::uint64_t wrapping_degree(const ExponentVector& e) {
    std::uint64_t d = 0;
    for (std::uint64_t x : e) d += x;
    return d;
}

}  // namespace detail

namespace detail {

// Steps over the pairs on the pool once there are `least` of them (each
// pair's values depend on it alone): those reading every other pair from
// kParallelPairs, those reading one pair from kParallelScan (below, the
// workers cost more than they save: bench/groebner/groebner_fp.py
// --phases, row cyclic8).
constexpr std::size_t kParallelPairs = 256, kParallelScan = 4096, kPairBlock = 32;

// body(lo, hi) over [0, n) in blocks, on the pool when `parallel` and n is
// at least `least`. The count is asked only of a step that is large
// enough: a small ideal's joins are many and short
// (bench/groebner/groebner_q.py --binomial-type).
template <class Body>
void in_blocks(std::size_t n, std::size_t least, bool parallel, Body&& body) {
    if (parallel && n >= least && zelk_poly::pool::thread_count() >= 2) {
        zelk_poly::pool::parallel_for_index((n + kPairBlock - 1) / kPairBlock, [&](std::size_t b) {
            body(b * kPairBlock, std::min(n, (b + 1) * kPairBlock));
        });
    } else {
        body(0, n);
    }
}

// Whether an element with leading monomial lm_h makes the old pair p of
// elements with leading monomials lm_i and lm_j redundant: lm_h divides
// its lcm and the lcm differs from both of lcm(lm_i, lm_h), lcm(lm_j, lm_h).
inline bool drops(const ExponentVector& lm_h, const ExponentVector& lm_i, const ExponentVector& lm_j,
                  const CriticalPair& p) {
    return zelk_poly::sparse::monomial_divides(lm_h, p.lcm) && !lcm_equals(lm_i, lm_h, p.lcm) &&
           !lcm_equals(lm_j, lm_h, p.lcm);
}

// The new pairs (i, t) of the element at t with the elements `with`
// (ascending, all before t, leading monomials lead[i]) that the chain pass
// keeps and that are not coprime, in ascending i (see add_with_pairs);
// their steps on the pool when `parallel`.
template <class Lead>
std::vector<CriticalPair> kept_new_pairs(const std::vector<std::size_t>& with, const Lead& lead, std::size_t t,
                                         bool any_proper_divisor, bool parallel) {
    const ExponentVector& lm_h = *lead[t];
    // The lcms side by side, one row of lm_h's length each (lcm k has the
    // shorter of the two lengths): an exponent vector is built only for a
    // pair that stays, since past four variables each one is an allocation
    // and most new pairs fall (bench/groebner/groebner_q.py --binomial-type).
    const std::size_t w = lm_h.size();
    std::vector<std::uint64_t> lcms(with.size() * w);
    std::vector<std::size_t> width(with.size());
    auto lcm = [&](std::size_t k) { return std::span<const std::uint64_t>(lcms.data() + k * w, width[k]); };
    auto divides = [](std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t q = 0; q < n; ++q)
            if (b[q] < a[q]) return false;
        return true;
    };
    auto equal = [](std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    };
    std::vector<char> flag(with.size());  // coprimality first, then the chain pass's verdict
    in_blocks(with.size(), kParallelScan, parallel, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) {
            const ExponentVector& lm_i = *lead[with[k]];
            width[k] = std::min(lm_i.size(), w);
            for (std::size_t q = 0; q < width[k]; ++q) lcms[k * w + q] = std::max(lm_i[q], lm_h[q]);
            flag[k] = coprime(lm_i, lm_h);
        }
    });

    // Codes of lcms of one length only (divisibility reads the shorter length).
    std::vector<std::uint64_t> code(with.size(), 0);
    if (std::all_of(width.begin(), width.end(), [&](std::size_t x) { return x == w; })) {
        in_blocks(with.size(), kParallelScan, parallel, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t k = lo; k < hi; ++k) code[k] = divisor_code(lcm(k));
        });
    }
    // Chain pass: pair k falls to an earlier pair this pass kept or to a
    // later coprime pair whose lcm divides its own; a coprime pair stays here.
    if (any_proper_divisor) {
        // A proper divisor removes a pair whatever the verdicts, so those
        // are found for all pairs at once, on the pool when there are many
        // (cyclic-8 in grevlex); only equal lcms then depend on the order.
        std::vector<char> proper(with.size(), 0);
        // Each pair reads every other: a step per 1024 of them.
        const auto steps = static_cast<std::uint32_t>(with.size() >> 10) + 1;
        auto find = [&](std::size_t lo, std::size_t hi) {
            for (std::size_t k = lo; k < hi; ++k) {
                zelk_core::interrupt::poll(steps);
                if (flag[k]) continue;
                for (std::size_t l = 0; l < with.size(); ++l) {
                    if (l == k || (code[l] & ~code[k]) != 0 || !divides(lcm(l), lcm(k)) || equal(lcm(l), lcm(k)))
                        continue;
                    proper[k] = 1;
                    break;
                }
            }
        };
        in_blocks(with.size(), kParallelPairs, parallel, find);
        for (std::size_t k = 0; k < with.size(); ++k) {
            zelk_core::interrupt::poll(steps);
            if (flag[k]) continue;  // coprime
            bool covered = proper[k] != 0;
            for (std::size_t l = 0; l < with.size() && !covered; ++l)
                covered = l != k && flag[l] && code[l] == code[k] && equal(lcm(l), lcm(k));
            flag[k] = !covered;
        }
    }
    for (std::size_t k = 0; k < with.size() && !any_proper_divisor; ++k) {
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(with.size() >> 10) + 1);
        const bool is_coprime = coprime(*lead[with[k]], lm_h);
        flag[k] = 0;
        if (is_coprime) {
            flag[k] = 1;
            continue;
        }
        bool covered = false;
        for (std::size_t l = 0; l < with.size() && !covered; ++l) {
            if (l == k || !flag[l] || (code[l] & ~code[k]) != 0 || !divides(lcm(l), lcm(k))) continue;
            covered = true;
        }
        flag[k] = !covered;
    }

    // Product pass: the kept pairs that are not coprime, in ascending i.
    std::vector<CriticalPair> fresh;
    fresh.reserve(static_cast<std::size_t>(std::count(flag.begin(), flag.end(), 1)));
    for (std::size_t k = 0; k < with.size(); ++k) {
        const std::size_t i = with[k];
        if (!flag[k] || coprime(*lead[i], lm_h)) continue;
        ExponentVector l(lcm(k).begin(), lcm(k).end());
        const std::uint64_t degree = wrapping_degree(l);
        fresh.push_back(CriticalPair{std::move(l), i, t, degree});
    }
    return fresh;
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
    std::vector<std::size_t> with;
    with.reserve(t);
    for (std::size_t i = 0; i < t; ++i)
        if (lead[i] != nullptr && pairs_with(i)) with.push_back(i);
    std::vector<CriticalPair> fresh = detail::kept_new_pairs(with, lead, t, any_proper_divisor, true);

    // Old pairs made redundant by h; the others keep their order.
    std::vector<char> drop(pairs.size(), 0);
    detail::in_blocks(pairs.size(), detail::kParallelScan, true, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t q = lo; q < hi; ++q) {
            zelk_core::interrupt::poll();
            const CriticalPair& p = pairs[q];
            if (!zelk_poly::sparse::monomial_divides(lm_h, p.lcm)) continue;
            ZELK_ASSERT(p.i < t && p.j < t && lead[p.i] != nullptr && lead[p.j] != nullptr,
                        "critical pair refers to no basis element");
            drop[q] = detail::drops(lm_h, *lead[p.i], *lead[p.j], p);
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
    for (CriticalPair& c : fresh) pairs.push_back(std::move(c));
}

// The elements hs appended to basis in order, with the pairs and marks of
// adding them one at a time: each by add_with_pairs with the elements not
// marked in redundant (which grows with the basis), then marking every
// earlier element whose leading monomial its own divides (F4's rule).
// Each new element's pairs depend only on the elements before it and on
// which of them the new ones before it marked, and whether a pair falls to
// a later element only on the two: so they are found for all the new
// elements at once, on the pool when there are many (one join at a time,
// the workers woke for every element and each step of the update cost
// more wall time at four threads than at one:
// bench/groebner/groebner_fp.py --phases, row cyclic8).
template <PairKind P>
void add_all_with_pairs(std::vector<P>& basis, std::vector<CriticalPair>& pairs, std::vector<P> hs,
                        std::vector<char>& redundant, bool any_proper_divisor) {
    using K = PolyKind<P>;
    const std::size_t t0 = basis.size(), n = hs.size();
    ZELK_ASSERT(redundant.size() == t0, "one redundancy mark per basis element");
    if (n == 0) return;
    for (P& h : hs) basis.push_back(std::move(h));
    std::vector<const ExponentVector*> lead(t0 + n);
    for (std::size_t i = 0; i < t0 + n; ++i) lead[i] = K::leading_monomial(basis[i]);
    const bool many = n >= 2 && (t0 + n) * n >= detail::kParallelScan;
    // marked[i]: the first new element that marks element i (n: none).
    std::vector<std::size_t> marked(t0 + n, n);
    detail::in_blocks(t0 + n, 1, many, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(n >> 6) + 1);
            if (lead[i] == nullptr || (i < t0 && redundant[i])) continue;
            for (std::size_t j = i < t0 ? 0 : i - t0 + 1; j < n; ++j) {
                if (lead[t0 + j] != nullptr && zelk_poly::sparse::monomial_divides(*lead[t0 + j], *lead[i])) {
                    marked[i] = j;
                    break;
                }
            }
        }
    });
    std::vector<std::vector<CriticalPair>> fresh(n);
    auto pairs_of = [&](std::size_t j, bool parallel) {
        if (lead[t0 + j] == nullptr) return;
        std::vector<std::size_t> with;
        with.reserve(t0 + j);
        for (std::size_t i = 0; i < t0 + j; ++i)
            if (lead[i] != nullptr && !(i < t0 && redundant[i]) && marked[i] >= j) with.push_back(i);
        fresh[j] = detail::kept_new_pairs(with, lead, t0 + j, any_proper_divisor, parallel);
    };
    if (many && n >= 4 && zelk_poly::pool::thread_count() >= 2) {
        zelk_poly::pool::parallel_for_index(n, [&](std::size_t j) { pairs_of(j, false); });
    } else {
        for (std::size_t j = 0; j < n; ++j) pairs_of(j, true);
    }

    // A pair made before new element `from` (the old ones: 0) falls to the
    // first new element from there on that makes it redundant.
    auto falls = [&](const CriticalPair& p, std::size_t from) {
        for (std::size_t j = from; j < n; ++j) {
            const ExponentVector* h = lead[t0 + j];
            if (h != nullptr && detail::drops(*h, *lead[p.i], *lead[p.j], p)) return true;
        }
        return false;
    };
    std::vector<char> drop(pairs.size(), 0);
    detail::in_blocks(pairs.size(), std::max<std::size_t>(1, detail::kParallelScan / n), true,
                      [&](std::size_t lo, std::size_t hi) {
        for (std::size_t q = lo; q < hi; ++q) {
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(n >> 6) + 1);
            const CriticalPair& p = pairs[q];
            ZELK_ASSERT(p.i < t0 && p.j < t0 && lead[p.i] != nullptr && lead[p.j] != nullptr,
                        "critical pair refers to no basis element");
            drop[q] = falls(p, 0);
        }
    });
    std::size_t made = 0;
    for (const auto& f : fresh) made += f.size();
    std::vector<std::size_t> offset(n + 1, 0);
    for (std::size_t j = 0; j < n; ++j) offset[j + 1] = offset[j] + fresh[j].size();
    std::vector<char> drop_fresh(made, 0);
    detail::in_blocks(made, std::max<std::size_t>(1, detail::kParallelScan / n), true,
                      [&](std::size_t lo, std::size_t hi) {
        std::size_t j = static_cast<std::size_t>(std::upper_bound(offset.begin(), offset.end(), lo) - offset.begin()) - 1;
        for (std::size_t q = lo; q < hi; ++q) {
            zelk_core::interrupt::poll(static_cast<std::uint32_t>(n >> 6) + 1);
            while (q >= offset[j + 1]) ++j;
            drop_fresh[q] = falls(fresh[j][q - offset[j]], j + 1);
        }
    });

    std::size_t kept = 0;
    for (std::size_t q = 0; q < pairs.size(); ++q) {
        if (drop[q]) continue;
        if (kept != q) pairs[kept] = std::move(pairs[q]);
        ++kept;
    }
    pairs.resize(kept);
    pairs.reserve(kept + made);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t q = 0; q < fresh[j].size(); ++q)
            if (!drop_fresh[offset[j] + q]) pairs.push_back(std::move(fresh[j][q]));
    }
    redundant.resize(t0 + n, 0);
    for (std::size_t i = 0; i < t0 + n; ++i)
        if (marked[i] < n) redundant[i] = 1;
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
