// Two kernels behind each entry. A product or quotient whose terms fill
// enough of their degree box is worked in dense arrays, one chunk per value
// of a prefix of the variables, the chunk small enough to stay in cache.
// Anything sparser goes through Johnson's heap on packed words, with products
// of equal monomial chained on one heap entry.
#include "poly/sparse_packed.hpp"

#include "core/error.hpp"
#include "core/interrupt.hpp"

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <map>
#include <new>
#include <type_traits>

namespace zelk_poly::sparse_packed {
namespace {

std::atomic<std::uint64_t> g_product_budget{kDefaultProductBudget};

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
// the product count at once: malloc maps buffers this large afresh anyway,
// so growing them by doubling only adds copies and page faults.
constexpr std::size_t kReservedOutput = std::size_t{1} << 22;
// Output terms a heap product reserves at most, over all its intervals:
// colliding products would otherwise ask for far more than the result
// needs. Past it the buffers grow as usual.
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

// A product's result against the budget: every task adds the terms it has
// made (at its polls), each counted at term_bytes.
class Account {
public:
    explicit Account(u64 term_bytes) : budget_(g_product_budget.load(std::memory_order_relaxed)), term_bytes_(term_bytes) {}
    void add(u64 terms) {
        const u64 now = terms_.fetch_add(terms, std::memory_order_relaxed) + terms;
        if (u128(now) * term_bytes_ > budget_) {
            throw zelk_core::MemoryBudgetError("sparse polynomial product needs more than its memory budget of " +
                                               std::to_string(budget_) + " bytes");
        }
    }

private:
    u64 budget_, term_bytes_;
    std::atomic<u64> terms_{0};
};

// ---- coefficient rings: add(acc, a, b) does acc += a b; take(acc, out) moves
// a nonzero sum out (false for zero) and leaves acc zero. Rings that divide
// also load a dividend coefficient into acc (false: too large for them),
// negate a divisor coefficient, prepare the divisor's leading coefficient
// once and divide a sum by it into a quotient coefficient.

enum class Step { kZero, kOk, kInexact, kDeclined };

Integer integer_of(i128 v) {
    if (v >= std::numeric_limits<i64>::min() && v <= std::numeric_limits<i64>::max()) return Integer(i64(v));
    const bool neg = v < 0;
    const u128 m = neg ? u128(0) - u128(v) : u128(v);
    const u64 w[2] = {u64(m), u64(m >> 64)};
    return Integer::from_words(std::span<const u64>(w), neg);
}

// take() of the rings whose accumulator is a machine word (i64 or i128).
template <class W>
bool take_word(W& acc, Integer& out) {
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
    static bool load(Acc& acc, const Integer& c) {
        if (auto v = c.to_i64()) {
            acc = *v;
            return true;
        }
        if (c.bits() > 126) return false;
        const std::vector<u64> m = c.magnitude_words();
        const u128 w = (u128(m.size() > 1 ? m[1] : 0) << 64) | m[0];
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
        if (auto v = c.to_i64()) {
            acc = {u64(*v), u64(*v >> 63), u64(*v >> 63)};
            return true;
        }
        if (c.bits() > 189) return false;
        u64 w[3] = {0, 0, 0};
        const std::vector<u64> m = c.magnitude_words();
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
    static Step divide(Acc& acc, const Integer& lc, In& q) {
        Integer r;
        if (!take(acc, r)) return Step::kZero;
        if (!r.divisible_by(lc)) return Step::kInexact;
        const auto v = Integer::divexact(r, lc).to_i64();
        if (!v || *v == std::numeric_limits<i64>::min()) return Step::kDeclined;  // past the words
        q = *v;
        return Step::kOk;
    }
    static Integer out_of(In q) { return Integer(q); }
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

// ---- degrees and layouts

// The largest exponent of each of the n variables in e (unpacked), 0 if none.
std::vector<u64> degrees(std::size_t n, const std::vector<u64>& e) {
    std::vector<u64> d(n, 0);
    for (std::size_t k = 0; k < e.size(); k += n) {
        for (std::size_t i = 0; i < n; ++i) d[i] = std::max(d[i], e[k + i]);
    }
    return d;
}

// Largest exponent of each variable of the product; nothing on overflow.
std::optional<std::vector<u64>> product_bounds(std::size_t n, const std::vector<u64>& ea, const std::vector<u64>& eb) {
    const std::vector<u64> da = degrees(n, ea), db = degrees(n, eb);
    std::vector<u64> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (__builtin_add_overflow(da[i], db[i], &out[i])) return std::nullopt;
    }
    return out;
}

// One operand in a dense layout: terms sorted by (prefix, offset) descending,
// grouped by prefix.
struct DenseSide {
    std::vector<u64> prefix;  // per group
    std::vector<u32> begin;   // group g is [begin[g], begin[g + 1])
    std::vector<u32> off;     // per sorted term: offset inside the chunk
    std::vector<u32> order;   // per sorted term: its index in the input
};

struct DensePair {
    u64 out;  // output prefix
    u32 ga, gb;
};

struct DenseLayout {
    std::size_t c = 0;        // variables [0, c) form the prefix
    std::vector<u64> stride;  // per variable, inside its part (prefix or chunk)
    std::vector<u64> size;    // per variable: bound + 1
    u64 cells = 1;            // of one chunk
    DenseSide a, b;
    std::vector<DensePair> pairs;  // by output prefix, descending
    std::vector<u32> chunk;        // chunk k is pairs [chunk[k], chunk[k + 1])
};

DenseSide dense_side(const DenseLayout& l, std::size_t n, std::size_t terms, const std::vector<u64>& e) {
    // prefix * cells + offset (below the box's 2^40 cells), and the term's index
    std::vector<std::pair<u64, u32>> key(terms);
    for (std::size_t t = 0; t < terms; ++t) {
        u64 p = 0, o = 0;
        for (std::size_t i = 0; i < n; ++i) (i < l.c ? p : o) += e[t * n + i] * l.stride[i];
        key[t] = {p * l.cells + o, u32(t)};
    }
    std::sort(key.begin(), key.end(), std::greater<>());
    DenseSide s;
    s.order.resize(terms);
    s.off.resize(terms);
    for (std::size_t k = 0; k < terms; ++k) {
        const u64 p = key[k].first / l.cells, o = key[k].first % l.cells;
        s.order[k] = key[k].second;
        s.off[k] = u32(o);
        if (k == 0 || p != s.prefix.back()) {
            s.prefix.push_back(p);
            s.begin.push_back(u32(k));
        }
    }
    s.begin.push_back(u32(terms));
    return s;
}

// The box of exponents up to bound, cut into chunks of at most max_cells
// cells over a prefix of the variables; nothing past 2^40 cells. `total`
// receives the box's cell count.
std::optional<DenseLayout> dense_box(std::size_t n, const std::vector<u64>& bound, u64& total,
                                     u64 max_cells = kChunkCells) {
    DenseLayout l;
    l.size.resize(n);
    total = 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (bound[i] >= (u64{1} << 40) || __builtin_mul_overflow(total, bound[i] + 1, &total) || total > (u64{1} << 40)) {
            return std::nullopt;
        }
        l.size[i] = bound[i] + 1;
    }
    // The shortest prefix whose chunk fits the cell budget.
    l.c = n;
    l.cells = 1;
    while (l.c > 0 && l.cells * l.size[l.c - 1] <= max_cells) l.cells *= l.size[--l.c];
    l.stride.resize(n);
    for (std::size_t i = n, sp = 1, sc = 1; i-- > 0;) {
        if (i < l.c) {
            l.stride[i] = sp;
            sp *= l.size[i];
        } else {
            l.stride[i] = sc;
            sc *= l.size[i];
        }
    }
    return l;
}

// What a product costs, in units of one product added into an accumulator
// held in L1, fitted on the rows of bench/poly/sparse_poly_sweep (axes
// terms, degree, variables and density; a dense product wins from about
// 3000 terms per factor in 5 variables of degree 10 up): a heap product
// pays kHeapStep per product; a dense one kDenseStep per product, more once
// its chunk outgrows L1, kPairStep per pair of chunks and kScanStep per
// cell scanned.
constexpr double kHeapStep = 12;
constexpr double kDenseStep = 1.0;
constexpr double kWideDenseStep = 3;  // a chunk past L1, within L2
constexpr double kPairStep = 10;
constexpr double kScanStep = 0.3;
// Bytes of accumulators a wide chunk may hold (within a core's L2).
constexpr u64 kWideChunkBytes = u64{1} << 20;

// A dense layout when the product costs less in one than on the heap;
// nothing otherwise. Chunks of 4096 cells (in L1) and of up to
// kWideChunkBytes of accumulators of acc_bytes each are weighed: wide ones
// have more products per pair of chunks when the factors are sparse in
// their own boxes.
std::optional<DenseLayout> dense_layout(std::size_t n, const std::vector<u64>& bound, std::size_t na,
                                        const std::vector<u64>& ea, std::size_t nb, const std::vector<u64>& eb,
                                        std::size_t acc_bytes) {
    const std::size_t products = na * nb;
    std::optional<DenseLayout> box;
    double best = kHeapStep * double(products);
    for (const u64 budget : {kChunkCells, std::max<u64>(kChunkCells, kWideChunkBytes / acc_bytes)}) {
        u64 total = 0;
        auto l = dense_box(n, bound, total, budget);
        if (!l) return std::nullopt;
        if (box && l->cells == box->cells) continue;
        l->a = dense_side(*l, n, na, ea);
        l->b = dense_side(*l, n, nb, eb);
        const std::size_t groups = l->a.prefix.size() * l->b.prefix.size();
        if (groups > kMaxGroupPairs) continue;
        // Output chunks are at most the prefixes and at most the pairs.
        const double scanned = double(std::min<u64>(total, u64(groups) * l->cells));
        const double step = l->cells <= kChunkCells ? kDenseStep : kWideDenseStep;
        const double cost = step * double(products) + kPairStep * double(groups) + kScanStep * scanned;
        if (cost < best) {
            best = cost;
            box = std::move(l);
        }
    }
    if (!box) return std::nullopt;
    DenseLayout& l = *box;
    const std::size_t groups = l.a.prefix.size() * l.b.prefix.size();
    const u64 prefixes = [&] {
        u64 p = 1;
        for (std::size_t i = 0; i < l.c; ++i) p *= l.size[i];
        return p;
    }();
    l.pairs.reserve(groups);
    for (u32 x = 0; x < l.a.prefix.size(); ++x) {
        for (u32 y = 0; y < l.b.prefix.size(); ++y) l.pairs.push_back({l.a.prefix[x] + l.b.prefix[y], x, y});
    }
    // By output prefix descending, stable: counted when the prefixes are few.
    if (prefixes <= 4 * groups + 1024) {
        std::vector<u32> at(prefixes + 1, 0);
        for (const DensePair& p : l.pairs) ++at[prefixes - p.out];
        for (std::size_t k = 1; k <= prefixes; ++k) at[k] += at[k - 1];
        std::vector<DensePair> sorted(l.pairs.size());
        for (const DensePair& p : l.pairs) sorted[at[prefixes - 1 - p.out]++] = p;
        l.pairs = std::move(sorted);
    } else {
        std::stable_sort(l.pairs.begin(), l.pairs.end(),
                         [](const DensePair& p, const DensePair& q) { return p.out > q.out; });
    }
    for (u32 k = 0; k < l.pairs.size(); ++k) {
        if (k == 0 || l.pairs[k].out != l.pairs[k - 1].out) l.chunk.push_back(k);
    }
    l.chunk.push_back(u32(l.pairs.size()));
    return box;
}

// An empty list for `terms` terms of the box of l, exponents sized: packed
// into a word when the box's degrees fit one.
template <class C>
TermList<C> box_terms(const DenseLayout& l, std::size_t n, std::size_t terms) {
    TermList<C> r;
    r.n_vars = n;
    std::vector<u64> bound(n);
    for (std::size_t i = 0; i < n; ++i) bound[i] = l.size[i] - 1;
    Packing p = Packing::for_bounds(bound);
    if (n > 0 && p.fits_word<u64>()) r.packing = std::move(p);
    r.exps.resize(r.packed() ? terms : terms * n);
    r.coeffs.reserve(terms);
    return r;
}

// Writes the exponents of box cells in a list's form. Packed, a cell's word is
// its prefix's word (once per chunk) joined with its offset's from a table
// of the chunk's cells, built without a division.
class BoxExps {
public:
    // Exponents for a list of n variables, packed by p (empty: unpacked).
    BoxExps(const DenseLayout& l, std::size_t n, const Packing& p) : l_(l), n_(n), p_(p) {
        if (p.empty()) return;
        table_.resize(l.cells);
        std::vector<u64> digit(n, 0);  // of the offset's variables, the last one fastest
        for (u64 o = 0; o < l.cells; ++o) {
            u64 w = 0;
            for (std::size_t i = l.c; i < n; ++i) w |= p.place<u64>(i, digit[i]);
            table_[o] = w;
            for (std::size_t i = n; i-- > l.c;) {
                if (++digit[i] < l.size[i]) break;
                digit[i] = 0;
            }
        }
    }
    // Cells from here on have this prefix.
    void chunk(u64 prefix) {
        prefix_ = prefix;
        if (p_.empty()) return;
        word_ = 0;
        for (std::size_t i = 0; i < l_.c; ++i) word_ |= p_.place<u64>(i, part(i, prefix));
    }
    // The cell's exponents appended to e.
    void append(u64 offset, std::vector<u64>& e) const {
        if (!p_.empty()) {
            e.push_back(word_ | table_[offset]);
            return;
        }
        for (std::size_t i = 0; i < n_; ++i) e.push_back(part(i, i < l_.c ? prefix_ : offset));
    }
    void put(u64 offset, u64*& e) const {
        if (!p_.empty()) {
            *e++ = word_ | table_[offset];
            return;
        }
        for (std::size_t i = 0; i < n_; ++i) *e++ = part(i, i < l_.c ? prefix_ : offset);
    }

private:
    u64 part(std::size_t i, u64 x) const { return (x / l_.stride[i]) % l_.size[i]; }
    const DenseLayout& l_;
    std::size_t n_;
    const Packing& p_;
    std::vector<u64> table_;
    u64 prefix_ = 0, word_ = 0;
};

template <class R>
TermList<typename R::Out> dense_mul(const R& ring, std::size_t n, const DenseLayout& l,
                                    const std::vector<typename R::In>& ca, const std::vector<typename R::In>& cb,
                                    std::size_t products, Account& account) {
    using In = typename R::In;
    using Acc = typename R::Acc;
    using Out = typename R::Out;
    std::vector<In> sa, sb;  // coefficients in layout order
    sa.reserve(ca.size());
    sb.reserve(cb.size());
    for (u32 k : l.a.order) sa.push_back(ca[k]);
    for (u32 k : l.b.order) sb.push_back(cb[k]);
    const std::size_t chunks = l.chunk.size() - 1;
    const bool parallel =
        products >= kParallelProducts && chunks > 1 && tbb::this_task_arena::max_concurrency() > 1;
    // One thread writes each term once, straight into the result, reserved
    // at the cells its chunks span (pages are touched only as terms come,
    // and the unused rest is left, not copied away). Tasks on the pool keep
    // their chunks' terms (offset, coefficient) in mapped pieces, by the
    // task's first chunk, each freed as soon as the result has taken it:
    // count[k] of them in chunk k, owner[k] its task's first chunk.
    TermList<Out> r = box_terms<Out>(l, n, 0);
    BoxExps box(l, n, r.packing);
    if (!parallel) {
        const std::size_t most = std::min<u64>({products, u64(chunks) * l.cells, kMaxReserved});
        r.exps.reserve(r.packed() ? most : most * n);
        r.coeffs.reserve(most);
    }
    std::vector<Piece<std::pair<u32, Held<R>>>> found(parallel ? chunks : 0);
    std::vector<u32> count(chunks), owner(chunks);
    auto run = [&](std::size_t lo, std::size_t hi) {
        std::vector<Acc> acc(l.cells);
        // Address space for every cell of the task's chunks: no regrowth.
        if (parallel) found[lo].reserve((hi - lo) * l.cells);
        for (std::size_t k = lo; k < hi; ++k) {
            owner[k] = u32(lo);
            for (u32 q = l.chunk[k]; q < l.chunk[k + 1]; ++q) {
                zelk_core::interrupt::poll();
                const DensePair& p = l.pairs[q];
                const u32 b0 = l.b.begin[p.gb], b1 = l.b.begin[p.gb + 1];
                const u32* boff = l.b.off.data();
                const In* bc = sb.data();
                const u32 a1 = l.a.begin[p.ga + 1];
                u32 x = l.a.begin[p.ga];
                // Four rows, then two, at a time: each b term is loaded once for all.
                for (; x + 3 < a1; x += 4) {
                    Acc* row0 = acc.data() + l.a.off[x];
                    Acc* row1 = acc.data() + l.a.off[x + 1];
                    Acc* row2 = acc.data() + l.a.off[x + 2];
                    Acc* row3 = acc.data() + l.a.off[x + 3];
                    const In c0 = sa[x], c1 = sa[x + 1], c2 = sa[x + 2], c3 = sa[x + 3];
                    for (u32 y = b0; y < b1; ++y) {
                        const u32 o = boff[y];
                        // A word ring copies (no reload after the stores); an
                        // Integer is read in place, never copied per step.
                        const std::conditional_t<std::is_trivially_copyable_v<In>, const In, const In&> c = bc[y];
                        ring.add(row0[o], c0, c);
                        ring.add(row1[o], c1, c);
                        ring.add(row2[o], c2, c);
                        ring.add(row3[o], c3, c);
                    }
                }
                for (; x + 1 < a1; x += 2) {
                    Acc* row0 = acc.data() + l.a.off[x];
                    Acc* row1 = acc.data() + l.a.off[x + 1];
                    const In c0 = sa[x];  // copies: the rows' stores cannot change them
                    const In c1 = sa[x + 1];
                    for (u32 y = b0; y < b1; ++y) {
                        ring.add(row0[boff[y]], c0, bc[y]);
                        ring.add(row1[boff[y]], c1, bc[y]);
                    }
                }
                if (x < a1) {
                    Acc* row = acc.data() + l.a.off[x];
                    for (u32 y = b0; y < b1; ++y) ring.add(row[boff[y]], sa[x], bc[y]);
                }
            }
            // The chunk's nonzero cells, from the largest offset down.
            auto scan = [&](auto&& emit) {
                if constexpr (kWordSum<R>) {
                    for (u64 o = l.cells; o-- > 0;) {
                        if (acc[o] != 0) {
                            emit(o, acc[o]);
                            acc[o] = 0;
                        }
                    }
                } else {
                    Out out{};
                    for (u64 o = l.cells; o-- > 0;) {
                        if (ring.take(acc[o], out)) emit(o, std::move(out));
                    }
                }
            };
            if (!parallel) {
                const std::size_t before = r.coeffs.size();
                box.chunk(l.pairs[l.chunk[k]].out);
                scan([&](u64 o, auto&& c) {
                    box.append(o, r.exps);
                    r.coeffs.emplace_back(std::forward<decltype(c)>(c));
                });
                account.add(r.coeffs.size() - before);
                continue;
            }
            auto& mine = found[lo];
            const std::size_t before = mine.size();
            scan([&](u64 o, auto&& c) { mine.emplace_back(u32(o), std::forward<decltype(c)>(c)); });
            count[k] = u32(mine.size() - before);
            account.add(count[k]);
        }
    };
    if (!parallel) {
        run(0, chunks);
        return r;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1),
                      [&](const tbb::blocked_range<std::size_t>& range) { run(range.begin(), range.end()); });
    std::size_t total = 0;
    for (const auto& f : found) total += f.size();
    // Reserved, not filled: the result's pages come as the pieces go.
    r.exps.reserve(r.packed() ? total : total * n);
    r.coeffs.reserve(total);
    std::size_t at = 0;
    for (std::size_t k = 0; k < chunks; ++k) {
        if (owner[k] == k) at = 0;
        auto& f = found[owner[k]];
        box.chunk(l.pairs[l.chunk[k]].out);
        for (const std::size_t end = at + count[k]; at < end; ++at) {
            box.append(f[at].first, r.exps);
            if constexpr (kWordSum<R>) {
                r.coeffs.emplace_back(f[at].second);
            } else {
                r.coeffs.push_back(std::move(f[at].second));
            }
        }
        // A task's piece goes back to the system once taken whole.
        if (k + 1 == chunks || owner[k + 1] != owner[k]) Piece<std::pair<u32, Held<R>>>().swap(f);
    }
    return r;
}

// A max-heap of monomials, each entry the head of a chain of nodes (rows)
// whose current product has that monomial. An insert chains onto an equal
// entry found on its path to the root; others meet when popped. Monomials
// and chain heads sit in two arrays: the comparisons read only the first,
// half the cache lines of pairs.
template <class W>
struct ChainedHeap {
    static constexpr u32 kNone = ~u32{0};
    std::vector<W> key{W{}};      // 1-based
    std::vector<u32> head{kNone};  // per entry: the first node of its chain
    std::vector<u32> next;         // per node: the next node of its chain
    std::size_t size = 0;

    void reserve(std::size_t n) {
        key.resize(n + 1);
        head.resize(n + 1);
    }
    bool empty() const { return size == 0; }
    const W& top() const { return key[1]; }
    void insert(W exp, u32 node) {
        if (node >= next.size()) next.resize(2 * node + 2, kNone);
        next[node] = kNone;
        for (std::size_t j = (size + 1) / 2; j >= 1; j /= 2) {
            if (key[j] == exp) {
                next[node] = head[j];
                head[j] = node;
                return;
            }
            if (key[j] > exp) break;
        }
        if (++size >= key.size()) reserve(2 * size);
        std::size_t i = size;
        while (i > 1 && key[i / 2] < exp) {
            key[i] = key[i / 2];
            head[i] = head[i / 2];
            i /= 2;
        }
        key[i] = exp;
        head[i] = node;
    }
    // Removes the top entry and returns the head of its chain.
    u32 pop() {
        const u32 node = head[1];
        const W last = key[size];
        const u32 last_head = head[size];
        --size;
        sift_root(last, last_head);
        return node;
    }
    // Calls f(node) for every node of every entry with the top monomial and
    // removes them all but the last, which stays at the root, spent: the
    // caller puts a successor there by replace_top, or pops it.
    template <class F>
    void take_top(F&& f) {
        const W exp = top();
        for (;;) {
            for (u32 x = head[1]; x != kNone; x = next[x]) f(x);
            const bool more = (size >= 2 && key[2] == exp) || (size >= 3 && key[3] == exp);
            if (!more) return;
            pop();
        }
    }
    // Puts exp (below the spent top) in the spent top's place and sifts it
    // down: one pass where a pop and an insert take two.
    [[gnu::always_inline]] void replace_top(W exp, u32 node) {
        if (node >= next.size()) next.resize(2 * node + 2, kNone);
        next[node] = kNone;
        sift_root(exp, node);
    }
    // Puts a successor after take_top: into the spent root's place while it
    // is still there (spent), otherwise as a new entry.
    [[gnu::always_inline]] void put_after_take(W exp, u32 node, bool& spent) {
        if (spent) {
            replace_top(exp, node);
            spent = false;
        } else {
            insert(exp, node);
        }
    }
    // Sifts exp down from the root, whose entry it replaces.
    [[gnu::always_inline]] void sift_root(W exp, u32 node) {
        std::size_t i = 1, c = 2;
        // The larger child chosen without a branch: which one is a coin toss.
        for (; c < size; c = 2 * i) {
            c += key[c + 1] > key[c];
            if (key[c] <= exp) break;
            key[i] = key[c];
            head[i] = head[c];
            i = c;
        }
        if (c == size && key[c] > exp) {
            key[i] = key[c];
            head[i] = head[c];
            i = c;
        }
        key[i] = exp;
        head[i] = node;
    }
};

// A term of a heap product's operand, its word and coefficient in one
// record: a step touches one cache line per operand where parallel arrays
// cost two. Built once per product and read by every interval.
template <class W, class In>
struct HeapTerm {
    W e;
    In c;
};

template <class W, class In>
std::vector<HeapTerm<W, In>> heap_terms(const std::vector<W>& e, const std::vector<In>& c) {
    std::vector<HeapTerm<W, In>> t;
    t.reserve(e.size());
    for (std::size_t k = 0; k < e.size(); ++k) t.push_back({e[k], c[k]});
    return t;
}

// Johnson's product over the rows of a (row x is a[x] times all of b), a and
// b sorted descending; row x sits in the heap at b's index col[x]. Only the
// products whose monomial lies in (lo, hi] (a null bound: no bound) are
// formed, so that intervals can run on any threads. With no upper bound every
// row starts at column 0 and row x + 1 enters when row x's first product
// leaves; otherwise each row enters at once at its first column at or below
// hi (a row's products fall along b), and re and rc are reserved at the
// interval's product count, at most `most` terms.
// The sums go to rc as the ring's outputs, or, for word sums, as words
// (an interval's pieces, joined into Integers later).
template <class R, class W, class VE, class VC>
void heap_mul_between(const R& ring, std::span<const HeapTerm<W, typename R::In>> a,
                      std::span<const HeapTerm<W, typename R::In>> b, const W* lo, const W* hi, std::size_t most,
                      Account& account, VE& re, VC& rc) {
    const std::size_t na = a.size(), nb = b.size();
    if (na == 0 || nb == 0) return;
    ChainedHeap<W> h;
    h.reserve(na);
    h.next.resize(na);
    std::vector<u32> col(na, 0), done;
    auto inside = [&](W w) { return !lo || w > *lo; };
    if (!hi) {
        if (inside(a[0].e + b[0].e)) h.insert(a[0].e + b[0].e, 0);
    } else {
        // The first column whose product is at most w.
        auto first_at_most = [&](std::size_t x, W w) {
            std::size_t l = 0, r = nb;
            while (l < r) {
                const std::size_t m = (l + r) / 2;
                if (a[x].e + b[m].e > w) l = m + 1;
                else r = m;
            }
            return l;
        };
        // The interval's products, counted row by row: its terms are at most as many.
        std::size_t products = 0;
        for (std::size_t x = 0; x < na; ++x) {
            const std::size_t l = first_at_most(x, *hi);
            col[x] = u32(l);
            products += (lo ? first_at_most(x, *lo) : nb) - l;
            if (l < nb && inside(a[x].e + b[l].e)) h.insert(a[x].e + b[l].e, u32(x));
        }
        re.reserve(std::min(products, most));
        rc.reserve(std::min(products, most));
    }
    typename R::Acc acc{};
    typename R::Out out{};
    // Polls once per kPollBatch monomials: the thread-local countdown costs
    // a visible share of a step.
    u32 steps = 0;
    std::size_t counted = re.size();
    while (!h.empty()) {
        if (++steps == kPollBatch) {
            zelk_core::interrupt::poll(steps);
            steps = 0;
            account.add(re.size() - counted);
            counted = re.size();
        }
        const W exp = h.top();
        done.clear();
        h.take_top([&](u32 x) {
            ring.add(acc, a[x].c, b[col[x]].c);
            done.push_back(x);
        });
        // The first successor takes the spent root's place.
        bool spent = true;
        for (u32 x : done) {
            if (!hi && col[x] == 0 && x + 1 < na && inside(a[x + 1].e + b[0].e)) {
                h.put_after_take(a[x + 1].e + b[0].e, x + 1, spent);
            }
            if (++col[x] < nb && inside(a[x].e + b[col[x]].e)) h.put_after_take(a[x].e + b[col[x]].e, x, spent);
        }
        if (spent) h.pop();
        if constexpr (kWordSum<R>) {
            // A word sum goes out as it is: an Integer made from it directly,
            // or the word itself for an interval's piece.
            if (acc != 0) {
                re.push_back(exp);
                rc.emplace_back(acc);
                acc = 0;
            }
        } else if (ring.take(acc, out)) {
            re.push_back(exp);
            rc.push_back(std::move(out));
        }
    }
    account.add(re.size() - counted);
}

template <class R, class W>
std::pair<std::vector<W>, std::vector<typename R::Out>> heap_mul(const R& ring,
                                                                 std::span<const HeapTerm<W, typename R::In>> a,
                                                                 std::span<const HeapTerm<W, typename R::In>> b,
                                                                 Account& account) {
    std::vector<W> re;
    std::vector<typename R::Out> rc;
    const std::size_t products = a.size() * b.size();
    const bool reserved = products >= kReservedOutput;
    if (reserved) {
        re.reserve(std::min(products, kMaxReserved));
        rc.reserve(std::min(products, kMaxReserved));
    }
    heap_mul_between<R, W>(ring, a, b, nullptr, nullptr, 0, account, re, rc);
    if (reserved && 4 * re.size() < 3 * re.capacity()) {
        re.shrink_to_fit();
        rc.shrink_to_fit();
    }
    return {std::move(re), std::move(rc)};
}

// heap_mul over the pool: the monomials cut into intervals at quantiles of a
// grid of sampled products, each interval a task, the pieces joined in order.
// The terms are those of heap_mul whatever the cuts or the thread count.
template <class R, class W>
std::pair<std::vector<W>, std::vector<typename R::Out>> heap_mul_parallel(
    const R& ring, std::span<const HeapTerm<W, typename R::In>> a, std::span<const HeapTerm<W, typename R::In>> b,
    std::size_t pieces, Account& account) {
    constexpr std::size_t kGrid = 64;
    std::vector<W> sample;
    for (std::size_t r = 0; r < kGrid; ++r) {
        for (std::size_t c = 0; c < kGrid; ++c) sample.push_back(a[r * a.size() / kGrid].e + b[c * b.size() / kGrid].e);
    }
    std::sort(sample.begin(), sample.end(), std::greater<W>());
    std::vector<W> cuts;  // descending, distinct
    for (std::size_t k = 1; k < pieces; ++k) {
        const W w = sample[k * sample.size() / pieces];
        if (cuts.empty() || w < cuts.back()) cuts.push_back(w);
    }
    const std::size_t n = cuts.size() + 1;
    std::vector<Piece<W>> re(n);
    // Word sums wait as words: the join makes each Integer once.
    std::vector<Piece<Held<R>>> rc(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k < r.end(); ++k) {
            const W* hi = k == 0 ? nullptr : &cuts[k - 1];
            const W* lo = k + 1 == n ? nullptr : &cuts[k];
            heap_mul_between<R, W>(ring, a, b, lo, hi, kMaxReserved / n, account, re[k], rc[k]);
        }
    });
    std::size_t total = 0;
    for (const auto& v : re) total += v.size();
    std::pair<std::vector<W>, std::vector<typename R::Out>> out;
    out.first.reserve(total);
    out.second.reserve(total);
    for (std::size_t k = 0; k < n; ++k) {
        out.first.insert(out.first.end(), re[k].begin(), re[k].end());
        Piece<W>().swap(re[k]);
        for (auto& c : rc[k]) out.second.emplace_back(std::move(c));
        Piece<Held<R>>().swap(rc[k]);
    }
    return out;
}

// Words sorted descending and where each came from: order[k] is the index
// of the k-th word before sorting (empty when they were in order already,
// as a kernel's result is). Pairs are sorted, not indices: no indirection;
// one-word keys of many terms by radix, 11 bits a pass over the bits in use.
template <class W>
std::vector<u32> sort_descending(std::vector<W>& w) {
    if (std::is_sorted(w.begin(), w.end(), std::greater<W>())) return {};
    const std::size_t size = w.size();
    std::vector<std::pair<W, u32>> key(size);
    for (std::size_t k = 0; k < size; ++k) key[k] = {w[k], u32(k)};
    bool done = false;
    if constexpr (std::is_same_v<W, u64>) {
        if (size >= 1024) {
            constexpr unsigned kDigit = 11;
            constexpr std::size_t kBuckets = std::size_t{1} << kDigit;
            const u64 top = u64(*std::max_element(w.begin(), w.end()));
            std::vector<std::pair<W, u32>> other(size);
            std::vector<u32> at(kBuckets);
            for (unsigned shift = 0; shift < unsigned(std::bit_width(top)); shift += kDigit) {
                std::fill(at.begin(), at.end(), 0);
                for (const auto& x : key) ++at[(u64(x.first) >> shift) & (kBuckets - 1)];
                // Buckets from the largest digit down; each keeps the order it had.
                u32 pos = 0;
                for (std::size_t d = kBuckets; d-- > 0;) {
                    const u32 c = at[d];
                    at[d] = pos;
                    pos += c;
                }
                for (const auto& x : key) other[at[(u64(x.first) >> shift) & (kBuckets - 1)]++] = x;
                key.swap(other);
            }
            done = true;
        }
    }
    if (!done) std::sort(key.begin(), key.end(), std::greater<>());
    std::vector<u32> order(size);
    for (std::size_t k = 0; k < size; ++k) {
        w[k] = key[k].first;
        order[k] = key[k].second;
    }
    return order;
}

// Terms packed into words and sorted descending, coefficients alongside.
template <class W, class C>
std::pair<std::vector<W>, std::vector<C>> sorted_words(const Packing& p, const std::vector<u64>& e,
                                                       const std::vector<C>& c) {
    std::pair<std::vector<W>, std::vector<C>> s{p.pack_all<W>(e, c.size()), {}};
    const std::vector<u32> order = sort_descending(s.first);
    if (order.empty()) {
        s.second = c;
    } else {
        s.second.reserve(c.size());
        for (u32 k : order) s.second.push_back(c[k]);
    }
    return s;
}

// The words of t's terms in p, which admits them, repacked straight from
// t's own packing when it has one.
template <class W, class C>
std::vector<W> words(const Packing& p, const TermList<C>& t) {
    if (!t.packed()) return p.pack_all<W>(t.exps, t.size());
    if constexpr (std::is_same_v<W, u64>) {
        if (t.packing == p) return t.exps;
    }
    std::vector<W> w(t.size());
    for (std::size_t k = 0; k < t.size(); ++k) {
        W m = 0;
        for (std::size_t i = 0; i < t.n_vars; ++i) m |= p.place<W>(i, t.packing.field(t.exps[k], i));
        w[k] = m;
    }
    return w;
}

// The largest exponent of each variable over t's terms, either form.
template <class C>
std::vector<u64> degrees(const TermList<C>& t) {
    if (!t.packed()) return degrees(t.n_vars, t.exps);
    std::vector<u64> d(t.n_vars, 0);
    for (u64 w : t.exps) {
        for (std::size_t i = 0; i < t.n_vars; ++i) d[i] = std::max(d[i], t.packing.field(w, i));
    }
    return d;
}

// The terms as a list: packed as they are in one word, unpacked from two.
template <class W, class C>
TermList<C> unpacked(const Packing& p, std::size_t n, std::vector<W>&& w, std::vector<C> c) {
    TermList<C> r;
    r.n_vars = n;
    if constexpr (std::is_same_v<W, u64>) {
        if (n > 0) {
            r.exps = std::move(w);
            r.packing = p;
            r.coeffs = std::move(c);
            return r;
        }
    }
    r.exps = p.unpack_all(std::span<const W>(w));
    r.coeffs = std::move(c);
    return r;
}

template <class R, class W>
TermList<typename R::Out> heap_product(const R& ring, std::size_t n, const Packing& p, const std::vector<u64>& ea,
                                       const std::vector<typename R::In>& ca, const std::vector<u64>& eb,
                                       const std::vector<typename R::In>& cb, Account& account) {
    auto [wa, sa] = sorted_words<W>(p, ea, ca);
    auto [wb, sb] = sorted_words<W>(p, eb, cb);
    // The longer operand goes to the inner loop: the heap holds one row per outer term.
    if (wa.size() > wb.size()) {
        std::swap(wa, wb);
        std::swap(sa, sb);
    }
    // The operands' records, built once and read by every interval.
    const auto a = heap_terms(wa, sa), b = heap_terms(wb, sb);
    const std::span<const HeapTerm<W, typename R::In>> ta(a), tb(b);
    const std::size_t threads = std::size_t(tbb::this_task_arena::max_concurrency());
    // Four intervals a thread, and more for long products: a worker polls
    // no host, so Ctrl-C waits for the intervals running when it comes.
    const std::size_t pieces =
        std::min<std::size_t>(kMaxPieces, std::max(4 * threads, a.size() * b.size() / kPieceProducts));
    auto [we, rc] = a.size() * b.size() >= kParallelHeapProducts && threads > 1 && a.size() >= 16
                        ? heap_mul_parallel<R, W>(ring, ta, tb, pieces, account)
                        : heap_mul<R, W>(ring, ta, tb, account);
    return unpacked(p, n, std::move(we), std::move(rc));
}

template <class R>
std::optional<TermList<typename R::Out>> product(const R& ring, std::size_t n, const std::vector<u64>& ea,
                                                 const std::vector<typename R::In>& ca, const std::vector<u64>& eb,
                                                 const std::vector<typename R::In>& cb, u64 coeff_bits) {
    if (ca.empty() || cb.empty()) return TermList<typename R::Out>{n, {}, {}, {}};
    const auto bound = product_bounds(n, ea, eb);
    if (!bound) return std::nullopt;
    const std::size_t products = ca.size() * cb.size();
    const Packing p = Packing::for_bounds(*bound);
    // A term: its word (or n exponents), its coefficient and, past 62
    // bits, the coefficient's limbs with their header.
    const u64 coeff_bytes = 8 + (coeff_bits > 62 ? 32 + 8 * ((coeff_bits + 63) / 64) : 0);
    Account account((p.fits_word<u64>() ? 8 : 8 * n) + coeff_bytes);
    if (auto l = dense_layout(n, *bound, ca.size(), ea, cb.size(), eb, sizeof(typename R::Acc))) {
        return dense_mul(ring, n, *l, ca, cb, products, account);
    }
    if (p.fits_word<u64>()) return heap_product<R, u64>(ring, n, p, ea, ca, eb, cb, account);
    if (p.fits_word<u128>()) return heap_product<R, u128>(ring, n, p, ea, ca, eb, cb, account);
    return std::nullopt;
}

// Exact division by the heap (Johnson's quotient rows): the running remainder
// is never formed; its next term is the dividend's next term plus the heap's
// top products q[x] (-b[col[x]]). a and b sorted descending (a's k-th term
// has the coefficient ca[order[k]], or ca[k] when order is empty), b
// nonzero, its degrees not above a's; every quotient term keeps q b inside
// a's degrees, so the packing (with guard bits) holds every monomial met.
template <class R, class W>
Division heap_div(const R& ring, std::size_t n, const Packing& p, const std::vector<u64>& limit, Division beyond,
                  const std::vector<W>& ea, const std::vector<typename R::Num>& ca, const std::vector<u32>& order,
                  const std::vector<W>& eb, const std::vector<typename R::In>& cb, std::vector<W>& qe,
                  std::vector<typename R::In>& qc) {
    using In = typename R::In;
    const W guards = p.guards<W>();
    std::vector<In> neg;  // -b, the leading term left out
    for (std::size_t j = 1; j < cb.size(); ++j) neg.push_back(ring.negate(cb[j]));
    const auto lead = ring.prepare(cb[0]);
    ChainedHeap<W> h;
    std::vector<u32> col, done;
    typename R::Acc acc{};
    In q{};
    // Polls once per kPollBatch monomials, as heap_mul_between does.
    u32 steps = 0;
    for (std::size_t k = 0; k < ea.size() || !h.empty();) {
        if (++steps == kPollBatch) {
            zelk_core::interrupt::poll(steps);
            steps = 0;
        }
        const W exp = h.empty() || (k < ea.size() && ea[k] >= h.top()) ? ea[k] : h.top();
        if (k < ea.size() && ea[k] == exp) {
            if (!ring.load(acc, ca[order.empty() ? k : order[k]])) return Division::kDeclined;
            ++k;
        }
        if (!h.empty() && h.top() == exp) {
            done.clear();
            h.take_top([&](u32 x) {
                ring.add(acc, qc[x], neg[col[x] - 1]);
                done.push_back(x);
            });
            // The first successor takes the spent root's place.
            bool spent = true;
            for (u32 x : done) {
                if (++col[x] < cb.size()) h.put_after_take(qe[x] + eb[col[x]], x, spent);
            }
            if (spent) h.pop();
        }
        const Step step = ring.divide(acc, lead, q);
        if (step == Step::kZero) continue;
        if (step != Step::kOk) return step == Step::kInexact ? Division::kInexact : Division::kDeclined;
        // lm(b) must divide.
        if (!zelk_poly::packed::guarded_divides(eb[0], exp, guards)) return Division::kInexact;
        const W m = exp - eb[0];
        for (std::size_t i = 0; i < n; ++i) {
            if (p.field(m, i) > limit[i]) return beyond;  // q b would pass a's degrees
        }
        qe.push_back(m);
        qc.push_back(std::move(q));
        col.push_back(1);
        if (cb.size() > 1) h.insert(m + eb[1], u32(qe.size() - 1));
    }
    return Division::kExact;
}

// Exact division in the dense box of a's degrees, one chunk (a value of the
// prefix variables) at a time from the Lex-largest down: chunk d of the
// remainder is a's chunk d minus the products q_e b_g already due there
// (e + g = d, g below b's top prefix), and dividing it by b's top chunk, cell
// by cell from the largest, gives q's chunk d - top. Every quotient term
// keeps q b inside a's box (limit), so no index wraps. Exponents are below
// 2^40 here; callers use it only when they are below 2^32 (see quotient).
template <class R>
Division dense_div(const R& ring, std::size_t n, const DenseLayout& l, const std::vector<u64>& limit,
                   const std::vector<typename R::Num>& ca, const std::vector<typename R::In>& cb,
                   TermList<typename R::Out>& quotient) {
    using In = typename R::In;
    std::vector<In> neg;  // -b in layout order
    neg.reserve(cb.size());
    for (u32 k : l.b.order) neg.push_back(ring.negate(cb[k]));
    const auto lead = ring.prepare(cb[l.b.order[0]]);
    const u64 top = l.b.prefix[0], lead_off = l.b.off[0];
    const u32 top_end = l.b.begin[1];
    auto part = [&](u64 v, std::size_t i) { return (v / l.stride[i]) % l.size[i]; };
    // v - w for the variables [from, to) when no part goes below 0 or past limit.
    auto minus = [&](u64 v, u64 w, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (part(v, i) < part(w, i) || part(v, i) - part(w, i) > limit[i]) return false;
        }
        return true;
    };

    std::map<u64, std::vector<std::pair<u32, u32>>, std::greater<u64>> agenda;  // chunk -> (q group, b group)
    for (u64 p : l.a.prefix) agenda[p];
    std::vector<u64> q_prefix;
    std::vector<u32> q_begin{0}, q_off;
    std::vector<In> q_coeff;
    std::vector<typename R::Acc> acc(l.cells);
    std::size_t ga = 0;
    In q{};
    while (!agenda.empty()) {
        const u64 d = agenda.begin()->first;
        const std::vector<std::pair<u32, u32>> due = std::move(agenda.begin()->second);
        agenda.erase(agenda.begin());
        if (ga < l.a.prefix.size() && l.a.prefix[ga] == d) {
            for (u32 x = l.a.begin[ga]; x < l.a.begin[ga + 1]; ++x) {
                if (!ring.load(acc[l.a.off[x]], ca[l.a.order[x]])) return Division::kDeclined;
            }
            ++ga;
        }
        for (const auto& [qg, bg] : due) {
            zelk_core::interrupt::poll();
            const u32 b0 = l.b.begin[bg], b1 = l.b.begin[bg + 1];
            for (u32 x = q_begin[qg]; x < q_begin[qg + 1]; ++x) {
                typename R::Acc* row = acc.data() + q_off[x];
                for (u32 y = b0; y < b1; ++y) ring.add(row[l.b.off[y]], q_coeff[x], neg[y]);
            }
        }
        bool found = false;
        for (u64 o = l.cells; o-- > 0;) {
            const Step step = ring.divide(acc[o], lead, q);
            if (step == Step::kZero) continue;
            if (step != Step::kOk) return step == Step::kInexact ? Division::kInexact : Division::kDeclined;
            if (!found && !minus(d, top, 0, l.c)) return Division::kInexact;
            if (!minus(o, lead_off, l.c, n)) return Division::kInexact;
            found = true;
            const u64 at = o - lead_off;
            for (u32 y = 1; y < top_end; ++y) ring.add(acc[at + l.b.off[y]], q, neg[y]);
            q_off.push_back(u32(at));
            q_coeff.push_back(std::move(q));
        }
        if (!found) continue;
        const u64 e = d - top;
        const u32 qg = u32(q_prefix.size());
        q_prefix.push_back(e);
        q_begin.push_back(u32(q_off.size()));
        for (u32 bg = 1; bg < l.b.prefix.size(); ++bg) agenda[e + l.b.prefix[bg]].emplace_back(qg, bg);
    }
    quotient = box_terms<typename R::Out>(l, n, q_off.size());
    u64* out = quotient.exps.data();
    BoxExps box(l, n, quotient.packing);
    for (std::size_t g = 0; g < q_prefix.size(); ++g) {
        box.chunk(q_prefix[g]);
        for (u32 x = q_begin[g]; x < q_begin[g + 1]; ++x) {
            box.put(q_off[x], out);
            quotient.coeffs.push_back(ring.out_of(q_coeff[x]));
        }
    }
    return Division::kExact;
}

// The exponents of t unpacked: its own, or a copy made in scratch.
template <class C>
const std::vector<u64>& plain(const TermList<C>& t, std::vector<u64>& scratch) {
    if (!t.packed()) return t.exps;
    scratch = t.plain_exps();
    return scratch;
}

// a / b by the ring R: a's coefficients are ca (the ring's dividends), b's
// are cb (the ring's words), their exponents those of a and b.
template <class R, class Ca, class Cb>
Quotient<typename R::Out> quotient(const R& ring, const TermList<Ca>& a, const std::vector<typename R::Num>& ca,
                                   const TermList<Cb>& b, const std::vector<typename R::In>& cb) {
    using Out = typename R::Out;
    const std::size_t n = a.n_vars;
    Quotient<Out> r{Division::kExact, {n, {}, {}, {}}};
    if (cb.empty()) return {Division::kInexact, {n, {}, {}, {}}};
    if (ca.empty()) return r;
    const std::vector<u64> da = degrees(a), db = degrees(b);
    std::vector<u64> limit(n);
    // Degrees add up in an exact product, so a quotient term past a's degrees
    // proves the division inexact. Leading-term division may run on past that
    // point; with exponents below 2^32 it cannot reach an exponent overflow
    // in any feasible number of steps, so the verdict is the same. Above,
    // the plain division decides.
    auto below_2_32 = [](const std::vector<u64>& d) {
        return std::all_of(d.begin(), d.end(), [](u64 e) { return e < (u64{1} << 32); });
    };
    const bool moderate = below_2_32(da) && below_2_32(db);
    const Division beyond = moderate ? Division::kInexact : Division::kDeclined;
    for (std::size_t i = 0; i < n; ++i) {
        if (db[i] > da[i]) return {beyond, {n, {}, {}, {}}};
        limit[i] = da[i] - db[i];
    }
    // A dividend filling a thirtieth of its box or more divides chunk by chunk.
    u64 total = 0;
    auto box = moderate ? dense_box(n, da, total) : std::nullopt;
    if (box && total <= 32 * u64(ca.size())) {
        std::vector<u64> xa, xb;
        box->a = dense_side(*box, n, ca.size(), plain(a, xa));
        box->b = dense_side(*box, n, cb.size(), plain(b, xb));
        // The quotient has about as many chunks as a; each meets every chunk of b.
        const std::size_t groups = box->a.prefix.size() * box->b.prefix.size();
        if (groups * 16 <= ca.size() * cb.size() && groups <= kMaxGroupPairs) {
            r.status = dense_div(ring, n, *box, limit, ca, cb, r.quotient);
            return r;
        }
    }
    const Packing p = Packing::for_bounds(da, true);
    auto run = [&]<class W>(W) {
        // a's coefficients are read through its order, not copied.
        std::vector<W> wa = words<W>(p, a), wb = words<W>(p, b);
        const std::vector<u32> order = sort_descending(wa), order_b = sort_descending(wb);
        std::vector<typename R::In> sb;
        if (!order_b.empty()) {
            sb.reserve(cb.size());
            for (u32 k : order_b) sb.push_back(cb[k]);
        }
        std::vector<W> qe;
        std::vector<typename R::In> qc;
        r.status = heap_div(ring, n, p, limit, beyond, wa, ca, order, wb, order_b.empty() ? cb : sb, qe, qc);
        if (r.status != Division::kExact) return;
        std::vector<Out> out;
        out.reserve(qc.size());
        for (auto& c : qc) out.push_back(ring.out_of(c));
        r.quotient = unpacked(p, n, std::move(qe), std::move(out));
    };
    if (p.fits_word<u64>()) {
        run(u64{});
    } else if (p.fits_word<u128>()) {
        run(u128{});
    } else {
        r.status = Division::kDeclined;
    }
    return r;
}

}  // namespace

std::optional<TermList<Integer>> mul(const TermList<Integer>& a, const TermList<Integer>& b) {
    ZELK_ASSERT(a.n_vars == b.n_vars, "polynomials must have the same number of variables");
    std::vector<u64> xa, xb;
    const std::vector<u64>& ea = plain(a, xa);
    const std::vector<u64>& eb = plain(b, xb);
    // Machine words when every coefficient has at most 63 bits.
    struct Words {
        std::vector<i64> c;
        u128 norm = 0;  // sum of magnitudes, below 2^95
        u64 max = 0;
    };
    auto small = [](const std::vector<Integer>& c, Words& w) {
        w.c.reserve(c.size());
        for (const Integer& x : c) {
            auto v = x.to_i64();
            if (!v || *v == std::numeric_limits<i64>::min()) return false;
            w.c.push_back(*v);
            const u64 m = *v < 0 ? u64(0) - u64(*v) : u64(*v);
            w.norm += m;
            w.max = std::max(w.max, m);
        }
        return true;
    };
    Words sa, sb;
    if (small(a.coeffs, sa) && small(b.coeffs, sb)) {
        // A coefficient of the product, and every partial sum of it, is at
        // most |a|_1 max|b| and max|a| |b|_1 (each term of a meets it once).
        auto times = [](u128 x, u64 y) {
            u128 r;
            return __builtin_mul_overflow(x, u128(y), &r) ? ~u128(0) : r;
        };
        const u128 bound = std::min(times(sa.norm, sb.max), times(sb.norm, sa.max));
        const u128 i64_max = u128(std::numeric_limits<i64>::max());
        const u64 bits = bound == ~u128(0) ? 192
                         : bound >> 64      ? 64 + u64(std::bit_width(u64(bound >> 64)))
                                            : u64(std::bit_width(u64(bound)));
        if (bound <= i64_max) return product(SmallZ64{}, a.n_vars, ea, sa.c, eb, sb.c, bits);
        if (bound <= i64_max * i64_max * 2) {  // below 2^127
            if (u128(sa.max) * sb.max <= i64_max) return product(SmallZ128Narrow{}, a.n_vars, ea, sa.c, eb, sb.c, bits);
            return product(SmallZ128{}, a.n_vars, ea, sa.c, eb, sb.c, bits);
        }
        return product(SmallZ192{}, a.n_vars, ea, sa.c, eb, sb.c, bits);
    }
    // At most the largest coefficients' bits and those of the shorter length.
    auto top = [](const std::vector<Integer>& c) {
        u64 most = 0;
        for (const Integer& x : c) most = std::max<u64>(most, x.bits());
        return most;
    };
    const u64 bits = top(a.coeffs) + top(b.coeffs) + u64(std::bit_width(std::min(a.size(), b.size())));
    return product(BigZ{}, a.n_vars, ea, a.coeffs, eb, b.coeffs, bits);
}

Quotient<Integer> div_exact(const TermList<Integer>& a, const TermList<Integer>& b) {
    ZELK_ASSERT(a.n_vars == b.n_vars, "polynomials must have the same number of variables");
    std::vector<i64> sb;
    bool small = true;
    for (const Integer& x : b.coeffs) {
        auto v = x.to_i64();
        if (!v || *v == std::numeric_limits<i64>::min()) {
            small = false;
            break;
        }
        sb.push_back(*v);
    }
    if (small) {
        // A cell sums a dividend coefficient and at most |b| products q b.
        u64 bb = 0;
        for (const Integer& x : b.coeffs) bb = std::max<u64>(bb, x.bits());
        const u64 room = 126 - std::min<u64>(126, bb + std::bit_width(b.size()));
        if (room >= 16) {
            Quotient<Integer> r = quotient(SmallZ128{unsigned(std::min<u64>(room, 62))}, a, a.coeffs, b, sb);
            if (r.status != Division::kDeclined) return r;
        }
        Quotient<Integer> r = quotient(SmallZ192{}, a, a.coeffs, b, sb);
        if (r.status != Division::kDeclined) return r;
    }
    return quotient(BigZ{}, a, a.coeffs, b, b.coeffs);
}

Quotient<u64> div_exact(const WordField& f, const TermList<u64>& a, const TermList<u64>& b) {
    ZELK_ASSERT(a.n_vars == b.n_vars, "polynomials must have the same number of variables");
    const WordZp ring{&f.engine(), f.engine().two_128()};
    return quotient(ring, a, a.coeffs, b, b.coeffs);
}

std::optional<TermList<u64>> mul(const WordField& f, const TermList<u64>& a, const TermList<u64>& b) {
    ZELK_ASSERT(a.n_vars == b.n_vars, "polynomials must have the same number of variables");
    std::vector<u64> xa, xb;
    const std::vector<u64>& ea = plain(a, xa);
    const std::vector<u64>& eb = plain(b, xb);
    const WordZp ring{&f.engine(), f.engine().two_128()};
    return product(ring, a.n_vars, ea, a.coeffs, eb, b.coeffs, 0);
}

std::uint64_t product_memory_budget() { return g_product_budget.load(std::memory_order_relaxed); }

void set_product_memory_budget(std::uint64_t bytes) {
    g_product_budget.store(bytes == 0 ? kDefaultProductBudget : bytes, std::memory_order_relaxed);
}

}  // namespace zelk_poly::sparse_packed
