#pragma once
// The kernels of the multifactor Hensel lift: word residues modulo n < 2^62
// (word_lift.cpp), limb arrays modulo larger n (limb_lift.cpp), the split
// tree and the lifting chains; lift.cpp drives them.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "domain/integer.hpp"
#include "domain/modular/word_modulus.hpp"
#include "poly/factor/finite_field.hpp"
#include "poly/factor/hensel.hpp"

namespace zelk_poly::factor::hensel::kernels {

// Every coefficient by floor remainder into [0, n), trimmed.
ZPoly reduce_floor(ZPoly a, const Integer& n);
// The exponents 1 = e_0 < e_1 < ... < e_j = k with e_(i+1) <= 2 e_i, halving from k.
std::vector<std::uint64_t> exponent_chain(std::uint64_t k);

// ---- Machine-word kernels: residues modulo n < 2^62, trimmed vectors ----

using zelk_domain::modular::WordModulus;
using zelk_poly::factor::finite_field::words::Words;

constexpr std::uint64_t kWordLiftLimit = std::uint64_t{1} << 62;

using zelk_poly::factor::finite_field::words::make_monic;
using zelk_poly::factor::finite_field::words::mul_into;
using zelk_poly::factor::finite_field::words::trim;

// The split of factors[lo, hi) at its middle modulo p: (g, h, s, t) with g
// the first half's product times lc, h the second's, s g + t h = 1.
struct Split {
    Words g, h, s, t;
};

// Buffers one lift reuses from step to step.
struct LiftScratch {
    Words f, e, u, v, w, q;
};

// The split tree of a multifactor lift: a node's cost grows with its degree
// and every factor is lifted once per tree level above it, so the factors
// are merged by Huffman's rule on their degrees (least total degree times
// depth). The leaves are laid out so that every node is a range [lo, hi) of
// `order`, split at mid(lo, hi). Splitting ranges of the given order in
// halves left nodes of very unequal degree: a random product of degree 396
// with 26 modular factors split 397 into 54 and 344.
class LiftTree {
public:
    explicit LiftTree(const std::vector<Words>& factors) {
        const std::size_t r = factors.size();
        // nodes: (lo child, hi child) for merged nodes, leaves first
        std::vector<std::pair<std::size_t, std::size_t>> kids(r, {SIZE_MAX, SIZE_MAX});
        using Entry = std::pair<std::size_t, std::size_t>;  // (degree, node); ties by node
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
        for (std::size_t i = 0; i < r; ++i) queue.emplace(factors[i].size() - 1, i);
        while (queue.size() > 1) {
            const Entry a = queue.top();
            queue.pop();
            const Entry b = queue.top();
            queue.pop();
            kids.emplace_back(a.second, b.second);
            queue.emplace(a.first + b.first, kids.size() - 1);
        }
        place(kids, kids.size() - 1);
    }
    // The factors' indices in leaf order.
    const std::vector<std::size_t>& order() const { return order_; }
    std::size_t mid(std::size_t lo, std::size_t hi) const { return mid_.at({lo, hi}); }

private:
    void place(const std::vector<std::pair<std::size_t, std::size_t>>& kids, std::size_t node) {
        if (kids[node].first == SIZE_MAX) {
            order_.push_back(node);
            return;
        }
        const std::size_t lo = order_.size();
        place(kids, kids[node].first);
        const std::size_t mid = order_.size();
        place(kids, kids[node].second);
        mid_[{lo, order_.size()}] = mid;
    }

    std::vector<std::size_t> order_;
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> mid_;
};

// a += b or a -= b mod n, in place.
void accumulate(Words& a, const Words& b, const WordModulus& M, bool subtract = false);
Split split_words(const std::vector<Words>& factors, std::size_t lo, std::size_t mid, std::size_t hi,
                  std::uint64_t lc, const WordModulus& P);
Words to_words(const GFPoly& a);
// hensel_step on words: the whole step modulo n < 2^62, residues below n.
void hensel_step_words(const Words& f, Words& g, Words& h, Words& s, Words& t, std::uint64_t n,
                       bool update_cofactors, LiftScratch& x);
// The lifts of factors[lo, hi) down the tree from f modulo the last of
// `powers`, in leaf order into out.
void lift_range_words(const Words& f, const std::vector<Words>& factors, const LiftTree& tree, std::size_t lo,
                      std::size_t hi, const std::vector<std::uint64_t>& powers, const WordModulus& P,
                      std::vector<Words>& out, LiftScratch& x);

// ---- Orders of true factors (order.cpp) ----

using zelk_poly::dense::WPoly;
// distinct-degree pieces: (product of the factors of degree d, d)
using Pieces = std::vector<std::pair<WPoly, std::uint64_t>>;

// The true factors of f in the order the subset search over the modular
// factors L modulo p (monic, in their order) accepts them: by the number of
// those factors each true factor reduces to, then by the first of them.
std::vector<ZPoly> in_search_order(std::vector<ZPoly> factors, const std::vector<Words>& L, std::uint64_t p);
// The same order from f's distinct-degree pieces modulo p (the list the
// factors L would be split from), splitting only the pieces where two
// factors tie. modular_degrees[k], when given and nonzero, is the degree of
// every modular factor of factors[k] (which saves its gcds with the pieces).
std::vector<ZPoly> in_piece_order(std::vector<ZPoly> factors, std::uint64_t p, const Pieces& pieces,
                                  const std::vector<std::uint64_t>& modular_degrees = {});
// The same order for the factors of an f square-free modulo p whose modular
// factors all have the degree modular_degrees[k] (f's pieces are then known).
std::vector<ZPoly> in_degree_order(std::vector<ZPoly> factors, std::uint64_t p,
                                   const std::vector<std::uint64_t>& modular_degrees);

// ---- Multi-limb kernels: residues modulo n >= 2^62 as fixed limb arrays ----
//
// Above a word the lift runs on coefficients of `stride` limbs each: products
// by one Kronecker-packed limb product, remainders by limb division, no
// Integer per coefficient.

namespace limbs = zelk_domain::integer::limbs;
using Limb = std::uint64_t;

inline std::size_t used_limbs(const Limb* x, std::size_t n) {
    while (n > 0 && x[n - 1] == 0) --n;
    return n;
}

// Nonnegative coefficients of `stride` limbs each, lowest first, trimmed by
// the operations below (no zero top coefficient).
struct LimbPoly {
    std::size_t len = 0, stride = 1;
    std::vector<Limb> c;
    LimbPoly() = default;
    LimbPoly(std::size_t l, std::size_t s) : len(l), stride(s), c(l * s, 0) {}
    Limb* at(std::size_t i) { return c.data() + i * stride; }
    const Limb* at(std::size_t i) const { return c.data() + i * stride; }
    bool is_zero_at(std::size_t i) const { return used_limbs(at(i), stride) == 0; }
    void trim() {
        while (len > 0 && is_zero_at(len - 1)) --len;
        c.resize(len * stride);
    }
    std::uint64_t max_bits() const {
        std::uint64_t b = 0;
        for (std::size_t i = 0; i < len; ++i) {
            const std::size_t u = used_limbs(at(i), stride);
            if (u) b = std::max<std::uint64_t>(b, 64 * (u - 1) + static_cast<std::uint64_t>(std::bit_width(at(i)[u - 1])));
        }
        return b;
    }
};

// The modulus N; remainders by GMP's schoolbook division, which at the few
// limbs met here takes half the time of Barrett's two full products.
class LimbModulus {
public:
    explicit LimbModulus(Integer n) : value_(std::move(n)) {
        value_.limbs_into(n_);
        ZELK_ASSERT(!n_.empty() && value_ > Integer(1), "limb modulus above 1");
        const std::optional<std::uint64_t> w = value_.to_u64();
        word_ = w && *w < kWordLiftLimit ? *w : 0;
    }
    // N when it is below 2^62, else 0.
    std::uint64_t word() const { return word_; }
    std::size_t size() const { return n_.size(); }
    const Integer& value() const { return value_; }
    const Limb* limbs() const { return n_.data(); }

    // r = x mod N (size() limbs) and, when q is given, q = floor(x / N)
    // (qn limbs, enough to hold it) for x of xl limbs.
    void divrem(const Limb* x, std::size_t xl, Limb* r, Limb* q = nullptr, std::size_t qn = 0) const {
        const std::size_t n = n_.size();
        xl = used_limbs(x, xl);
        if (q) std::fill(q, q + qn, Limb{0});
        if (xl < n || (xl == n && limbs::cmp(x, n_.data(), n) < 0)) {
            std::copy(x, x + xl, r);
            std::fill(r + xl, r + n, Limb{0});
            return;
        }
        if (t1_.size() < xl - n + 1) t1_.resize(xl - n + 1);
        limbs::divrem(t1_.data(), r, x, xl, n_.data(), n);
        if (q) {
            const std::size_t qu = used_limbs(t1_.data(), xl - n + 1);
            ZELK_ASSERT(qu <= qn, "quotient fits its limbs");
            std::copy(t1_.data(), t1_.data() + qu, q);
        }
    }

private:
    Integer value_;
    std::vector<Limb> n_;
    std::uint64_t word_ = 0;
    mutable std::vector<Limb> t1_;  // the quotient
};

// The moduli of one lifting chain: n_i, and n_i / n_(i-1) for i >= 1.
struct LimbChain {
    std::vector<LimbModulus> power, step;
    // carries[i]: n_i / n_(i-1) divides the square of the step before, so one
    // p-adic Newton step takes an inverse from that step's modulus to this one's.
    std::vector<bool> carries;
};

// The moduli of a linear lift in base P = p^a < 2^62: P^j for j = 1 .. K, and
// the word powers of p that lift a split from p to P.
struct LinearChain {
    std::uint64_t P = 0;
    std::vector<std::uint64_t> word_powers;
    std::vector<LimbModulus> power;  // power[j - 1] = P^j
    std::size_t digits() const { return power.size(); }
};

LimbPoly limb_poly(const Words& w);
LimbPoly limb_poly(const ZPoly& f, std::size_t stride);
ZPoly to_zpoly(const LimbPoly& a);

// One split (f = g h modulo the top of the chain, s g + t h = 1 modulo p on
// words) lifted quadratically to the top.
void lift_split_quadratic(const LimbPoly& f, Split& sp, const LimbChain& chain, LimbPoly& g, LimbPoly& h);
// One split (f = g h modulo P^K, s g + t h = 1 modulo p, residues on words)
// lifted to P^K digit by digit.
void lift_split_linear(const LimbPoly& f, Split& sp, const LinearChain& chain, LimbPoly& G, LimbPoly& H);

}  // namespace zelk_poly::factor::hensel::kernels

namespace zelk_poly::factor::hensel::detail {

// lift_factors with the modular factors as residue vectors modulo p < 2^62.
std::vector<ZPoly> lift_word_factors(const ZPoly& f, const std::vector<kernels::Words>& factors, std::uint64_t p,
                                     const Integer& m);

}  // namespace zelk_poly::factor::hensel::detail
