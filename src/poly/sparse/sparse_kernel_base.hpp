#pragma once
// What the packed product and quotient kernels share (poly/sparse/sparse_packed.cpp
// only): word types, sizes, the pieces of parallel products, the memory
// account, and the coefficient rings the kernels are templated on.
#include <oneapi/tbb/parallel_for.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "domain/integer.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/sparse/packed_monomial.hpp"

namespace zelk_poly::sparse_packed::kernel {

using zelk_domain::integer::Integer;

using u64 = std::uint64_t;
using u32 = std::uint32_t;
using i64 = std::int64_t;
__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

// Products at least this large are split over the pool.
constexpr std::size_t kParallelProducts = std::size_t{1} << 21;
// Heap products at least this large are cut into intervals over the pool.
constexpr std::size_t kParallelHeapProducts = std::size_t{1} << 18;
// Products an interval of a parallel heap product has at most, on average
// (a fraction of a second), and the intervals it is cut into at most.
constexpr std::size_t kPieceProducts = std::size_t{1} << 24;
constexpr std::size_t kMaxPieces = 1024;
// From this many products a heap product's output buffers are reserved at
// the product count at once: growing them by doubling copies every term
// again and holds old and new buffers together (up to twice the result).
constexpr std::size_t kReservedOutput = std::size_t{1} << 16;
// Output terms each interval of a parallel heap product reserves at least
// (up to its product count) before it grows as usual.
constexpr std::size_t kMaxReserved = std::size_t{1} << 24;
// Cells of one dense chunk: 4096 accumulators of 16 bytes stay in L1/L2.
constexpr u64 kChunkCells = 4096;
// Monomials a heap product or quotient makes between two polls of the interrupt point.
constexpr u32 kPollBatch = 256;
// Pairs of chunks a dense product or quotient may list (16 bytes each).
constexpr std::size_t kMaxGroupPairs = std::size_t{1} << 22;

// Bytes from which an interval's piece is mapped afresh (see PieceAllocator).
constexpr std::size_t kMappedPiece = std::size_t{1} << 16;

// The buffers of a parallel heap product's pieces: large ones mapped from
// the system and unmapped when the join frees them, so that the join's copy
// reuses their pages. (malloc would keep them: its threshold for mapping
// rises with every large block freed, and the next ones then come from, and
// stay in, its arenas, which doubled a product's peak.)
template <class T>
struct PieceAllocator {
    using value_type = T;
    PieceAllocator() = default;
    template <class U>
    PieceAllocator(const PieceAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMappedPiece) return static_cast<T*>(::operator new(bytes, std::align_val_t(alignof(T))));
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kMappedPiece) {
            ::operator delete(p, std::align_val_t(alignof(T)));
        } else {
            munmap(p, bytes);
        }
    }
    friend bool operator==(const PieceAllocator&, const PieceAllocator&) { return true; }
};
template <class T>
using Piece = std::vector<T, PieceAllocator<T>>;

// A product's or a division's result against the budget: every task adds
// the terms it has made (at its polls), each counted at term_bytes; past the
// budget, the error names the operation (`what`: "product", "division").
class Account {
public:
    Account(u64 budget, u64 term_bytes, const char* what)
        : budget_(budget), term_bytes_(term_bytes), what_(what) {}
    // The most terms a result within the budget holds.
    std::size_t most_terms() const { return std::size_t(std::min<u64>(budget_ / term_bytes_ + 1, u64(1) << 40)); }
    void add(u64 terms) {
        const u64 now = terms_.fetch_add(terms, std::memory_order_relaxed) + terms;
        if (u128(now) * term_bytes_ > budget_) {
            throw zelk_core::MemoryBudgetError(std::string("sparse polynomial ") + what_ +
                                               " needs more than its memory budget of " + std::to_string(budget_) +
                                               " bytes");
        }
    }

private:
    u64 budget_, term_bytes_;
    const char* what_;
    std::atomic<u64> terms_{0};
};

// The words of a result as its term list keeps them: one u64 a term, or a
// u128 as two (low, high). Kernels write them here once, in order.
template <class W>
struct ResultWords {
    static constexpr std::size_t kPer = sizeof(W) / sizeof(u64);
    std::vector<u64> v;
    std::size_t size() const { return v.size() / kPer; }
    std::size_t capacity() const { return v.capacity() / kPer; }
    void reserve(std::size_t n) { v.reserve(n * kPer); }
    void push_back(W w) {
        v.push_back(u64(w));
        if constexpr (kPer == 2) v.push_back(u64(w >> 64));
    }
    void shrink_to_fit() { v.shrink_to_fit(); }
};

// A result reserved for up to `terms` terms, as address space: its pages are
// touched only as terms come, so a generous bound costs no memory, and no
// term is copied by regrowth below it. Less where the system refuses.
template <class VE, class VC>
void reserve_output(VE& re, VC& rc, std::size_t terms) {
    for (; terms > 0; terms /= 2) {
        try {
            re.reserve(terms);
            rc.reserve(terms);
            return;
        } catch (const std::bad_alloc&) {
        }
    }
}

// A reservation of up to 2^20 terms may come from malloc's reused (resident)
// memory: it is trimmed unless three quarters are used, a small copy. A
// larger one is mapped afresh, its untouched rest costing no memory: it is
// trimmed only when less than an eighth is used (a copy small against the
// address space it returns).
template <class VE, class VC>
void trim_output(VE& re, VC& rc) {
    const bool small = re.capacity() <= (std::size_t{1} << 20);
    if (small ? 4 * re.size() < 3 * re.capacity() : 8 * re.size() < re.capacity()) {
        re.shrink_to_fit();
        rc.shrink_to_fit();
    }
}

// ---- coefficient rings: add(acc, a, b) does acc += a b; take(acc, out) moves
// a nonzero sum out (false for zero) and leaves acc zero. Rings that divide
// also load a dividend coefficient into acc (false: too large for them),
// negate a divisor coefficient, prepare the divisor's leading coefficient
// once and divide a sum by it into a quotient coefficient.

enum class Step { kZero, kOk, kInexact, kDeclined };

inline Integer integer_of(i128 v) {
    if (v >= std::numeric_limits<i64>::min() && v <= std::numeric_limits<i64>::max()) return Integer(i64(v));
    const bool neg = v < 0;
    const u128 m = neg ? u128(0) - u128(v) : u128(v);
    const u64 w[2] = {u64(m), u64(m >> 64)};
    return Integer::from_words(std::span<const u64>(w), neg);
}

// take() of the rings whose accumulator is a machine word (i64 or i128).
template <class W>
[[gnu::always_inline]] inline bool take_word(W& acc, Integer& out) {
    if (acc == 0) return false;
    out = integer_of(acc);
    acc = 0;
    return true;
}

// Integers whose sums of products fit 63 bits.
struct SmallZ64 {
    using In = i64;
    using Acc = i64;
    using Out = Integer;
    static void add(Acc& acc, In a, In b) { acc += a * b; }
    static bool take(Acc& acc, Out& out) { return take_word(acc, out); }
};

// Products that fit 63 bits, their sums 127 bits: one-word products.
struct SmallZ128Narrow {
    using In = i64;
    using Acc = i128;
    using Out = Integer;
    static void add(Acc& acc, In a, In b) { acc += a * b; }
    static bool take(Acc& acc, Out& out) { return take_word(acc, out); }
};

// Integers of at most 63 bits; sums of products fit 127 bits. Dividing, it
// takes dividends of up to 126 bits and declines quotient coefficients of
// more than q_bits bits, which keeps every sum inside 127 bits.
struct SmallZ128 {
    using In = i64;
    using Num = Integer;
    using Acc = i128;
    using Out = Integer;
    unsigned q_bits = 63;
    static void add(Acc& acc, In a, In b) { acc += i128(a) * b; }
    static bool take(Acc& acc, Out& out) { return take_word(acc, out); }
    // Read in place, once: a vector per dividend term, or a second look at
    // a big coefficient (a cache miss each), cost more than the division.
    static bool load(Acc& acc, const Integer& c) {
        u64 small = 0;
        const std::span<const u64> m = c.magnitude_view(&small);
        if (m.size() > 2 || (m.size() == 2 && (m[1] >> 62) != 0)) return false;  // past 126 bits
        const u128 w = m.empty() ? 0 : (u128(m.size() > 1 ? m[1] : 0) << 64) | m[0];
        acc = c.is_negative() ? -i128(w) : i128(w);
        return true;
    }
    static In negate(In b) { return -b; }
    static i64 prepare(In lc) { return lc; }
    Step divide(Acc& acc, i64 lc, In& q) const {
        if (acc == 0) return Step::kZero;
        if (acc % lc != 0) return Step::kInexact;
        const i128 v = acc / lc;
        acc = 0;
        const u128 mag = v < 0 ? u128(0) - u128(v) : u128(v);
        if (mag >> q_bits) return Step::kDeclined;
        q = i64(v);
        return Step::kOk;
    }
    static Integer out_of(In q) { return Integer(q); }
};

// Integers of at most 63 bits; sums of products in three words.
struct SmallZ192 {
    using In = i64;
    using Num = Integer;
    struct Acc {
        u64 w0 = 0, w1 = 0, w2 = 0;
    };
    using Out = Integer;
    static void add(Acc& acc, In a, In b) {
        const u128 p = u128(i128(a) * b);
        const u64 hi = u64(p >> 64);
        u128 s = u128(acc.w0) + u64(p);
        acc.w0 = u64(s);
        s = u128(acc.w1) + hi + u64(s >> 64);
        acc.w1 = u64(s);
        acc.w2 += u64(i64(hi) >> 63) + u64(s >> 64);
    }
    static bool take(Acc& acc, Out& out) {
        if ((acc.w0 | acc.w1 | acc.w2) == 0) return false;
        const bool neg = i64(acc.w2) < 0;
        u64 w[3] = {acc.w0, acc.w1, acc.w2};
        if (neg) {  // two's complement negation
            u64 carry = 1;
            for (u64& x : w) {
                x = ~x + carry;
                carry = carry && x == 0;
            }
        }
        if (w[2] == 0 && w[1] == 0 && w[0] <= u64(std::numeric_limits<i64>::max())) {
            out = Integer(neg ? -i64(w[0]) : i64(w[0]));
        } else {
            out = Integer::from_words(std::span<const u64>(w), neg);
        }
        acc = Acc{};
        return true;
    }
    // Dividends of up to 189 bits: a sum of them and 2^64 products of 126 bits fits.
    static bool load(Acc& acc, const Integer& c) {
        u64 small = 0;
        const std::span<const u64> m = c.magnitude_view(&small);
        if (m.size() > 3 || (m.size() == 3 && (m[2] >> 61) != 0)) return false;  // past 189 bits
        u64 w[3] = {0, 0, 0};
        std::copy(m.begin(), m.end(), w);
        if (c.is_negative()) {
            u64 carry = 1;
            for (u64& x : w) {
                x = ~x + carry;
                carry = carry && x == 0;
            }
        }
        acc = {w[0], w[1], w[2]};
        return true;
    }
    static In negate(In b) { return -b; }
    static Integer prepare(In lc) { return Integer(lc); }
    // An inexact sum stays in acc (a remainder takes it as it is).
    static Step divide(Acc& acc, const Integer& lc, In& q) {
        Integer r;
        const Acc sum = acc;
        if (!take(acc, r)) return Step::kZero;
        if (!r.divisible_by(lc)) {
            acc = sum;
            return Step::kInexact;
        }
        const auto v = Integer::divexact(r, lc).to_i64();
        if (!v || *v == std::numeric_limits<i64>::min()) return Step::kDeclined;  // past the words
        q = *v;
        return Step::kOk;
    }
    static Integer out_of(In q) { return Integer(q); }
};

// Integers of at most 64 L bits (a product's sole use): sums of products in
// 2L + 1 words, two's complement, so that no big integer is touched until a
// sum is taken out (the bits=128 and bits=256 rows of
// bench/poly/sparse_poly_sweep.py, where Integer accumulators stalled on
// every cell's big-integer struct).
template <std::size_t L>
struct LimbsZ {
    struct In {
        u64 m[L];
        bool neg;
    };
    struct Acc {
        u64 w[2 * L + 1] = {};
    };
    using Out = Integer;
    static In in_of(const Integer& x) {
        In r{{}, x.is_negative()};
        u64 small = 0;
        const std::span<const u64> m = x.magnitude_view(&small);
        std::copy(m.begin(), m.end(), r.m);
        return r;
    }
    static void add(Acc& acc, const In& a, const In& b) {
        u64 p[2 * L] = {};
        for (std::size_t i = 0; i < L; ++i) {
            u64 carry = 0;
            for (std::size_t j = 0; j < L; ++j) {
                const u128 t = u128(a.m[i]) * b.m[j] + p[i + j] + carry;
                p[i + j] = u64(t);
                carry = u64(t >> 64);
            }
            p[i + L] = carry;
        }
        if (a.neg == b.neg) {
            u64 carry = 0;
            for (std::size_t k = 0; k < 2 * L; ++k) {
                const u128 t = u128(acc.w[k]) + p[k] + carry;
                acc.w[k] = u64(t);
                carry = u64(t >> 64);
            }
            acc.w[2 * L] += carry;
        } else {
            u64 borrow = 0;
            for (std::size_t k = 0; k < 2 * L; ++k) {
                const u128 t = u128(acc.w[k]) - p[k] - borrow;
                acc.w[k] = u64(t);
                borrow = u64(t >> 64) & 1;
            }
            acc.w[2 * L] -= borrow;
        }
    }
    static bool take(Acc& acc, Out& out) {
        u64 any = 0;
        for (u64 x : acc.w) any |= x;
        if (any == 0) return false;
        const bool neg = i64(acc.w[2 * L]) < 0;
        if (neg) {  // two's complement negation
            u64 carry = 1;
            for (u64& x : acc.w) {
                x = ~x + carry;
                carry = carry && x == 0;
            }
        }
        out = Integer::from_words(std::span<const u64>(acc.w), neg);
        acc = Acc{};
        return true;
    }
};

// Integers of any size.
struct BigZ {
    using In = Integer;
    using Num = Integer;
    using Acc = Integer;
    using Out = Integer;
    static void add(Acc& acc, const In& a, const In& b) { acc.add_mul(a, b); }
    static bool take(Acc& acc, Out& out) {
        if (acc.is_zero()) return false;
        out = Integer(std::move(acc));  // leaves acc zero
        return true;
    }
    static bool load(Acc& acc, const Integer& c) {
        acc = c;
        return true;
    }
    static In negate(const In& b) { return -b; }
    static const Integer& prepare(const In& lc) { return lc; }
    static Step divide(Acc& acc, const Integer& lc, In& q) {
        if (acc.is_zero()) return Step::kZero;
        if (!acc.divisible_by(lc)) return Step::kInexact;
        q = Integer::divexact(acc, lc);
        acc = Integer();
        return Step::kOk;
    }
    static const Integer& out_of(const In& q) { return q; }
};

// Residues modulo p < 2^63: products below 2^126 added unreduced; a sum that
// wraps past 2^128 takes 2^128 mod p back in (it stays below 2^127 then).
struct WordZp {
    using In = u64;
    using Num = u64;
    using Acc = u128;
    using Out = u64;
    const zelk_domain::modular::WordModulus* m;
    u128 r128;
    void add(Acc& acc, In a, In b) const {
        const u128 p = u128(a) * b;
        acc += p;
        if (acc < p) [[unlikely]] acc += r128;
    }
    bool take(Acc& acc, Out& out) const {
        out = m->reduce_wide(acc);
        acc = 0;
        return out != 0;
    }
    static bool load(Acc& acc, u64 c) {
        acc = c;
        return true;
    }
    In negate(In b) const { return m->neg(b); }
    u64 prepare(In lc) const { return *m->inv(lc); }
    Step divide(Acc& acc, u64 lc_inverse, In& q) const {
        if (acc == 0) return Step::kZero;
        Out r;
        if (!take(acc, r)) return Step::kZero;
        q = m->mul(r, lc_inverse);
        return Step::kOk;
    }
    static u64 out_of(In q) { return q; }
};

// Whether an accumulator is zero, where that is one comparison (false
// otherwise: take() then tells).
template <class A>
constexpr bool kPlainZero = std::is_same_v<A, i64> || std::is_same_v<A, i128> || std::is_same_v<A, u128>;
template <class A>
[[gnu::always_inline]] inline bool acc_zero(const A& a) {
    if constexpr (kPlainZero<A>) {
        return a == 0;
    } else {
        return false;
    }
}

// A sum that fits an i64 waits as that word until the result is assembled,
// where its Integer is made inline; wider sums go out through take().
template <class R>
constexpr bool kWordSum = std::is_same_v<typename R::Acc, i64>;
// What a kernel holds per term until the result is assembled.
template <class R>
using Held = std::conditional_t<kWordSum<R>, i64, typename R::Out>;

// Exponent vectors as one word W (u64 or u128) of the shared packing, the
// fields as narrow as the degree bounds allow. guard: one spare bit atop
// every field, always 0 in a monomial, that a field-wise subtraction borrows
// from when it goes below zero.
using zelk_poly::packed::Packing;


}  // namespace zelk_poly::sparse_packed::kernel
