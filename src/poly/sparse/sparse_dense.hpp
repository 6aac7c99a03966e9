#pragma once
// Products and exact quotients in dense arrays over the degree box, one chunk
// (a value of a prefix of the variables) at a time (poly/sparse/sparse_packed.cpp only).
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "poly/sparse/radix_sort.hpp"
#include "poly/sparse/sparse_kernel_base.hpp"
#include "poly/sparse/sparse_packed.hpp"

namespace zelk_poly::sparse_packed::kernel {

// ---- degrees and layouts

// The largest exponent of each of the n variables in e (unpacked), 0 if none.
inline std::vector<u64> degrees(std::size_t n, const std::vector<u64>& e) {
    std::vector<u64> d(n, 0);
    for (std::size_t k = 0; k < e.size(); k += n) {
        for (std::size_t i = 0; i < n; ++i) d[i] = std::max(d[i], e[k + i]);
    }
    return d;
}

// Largest exponent of each variable of the product; nothing on overflow.
inline std::optional<std::vector<u64>> product_bounds(std::size_t n, const std::vector<u64>& ea,
                                                      const std::vector<u64>& eb) {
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

// Terms from which a sort of one-word keys goes by radix (below, the
// comparison sort is as fast).
inline constexpr std::size_t kRadixTerms = 1024;

// exp(t, i) is the exponent of variable i in term t. Keys follow Lex (the
// strides are mixed radix, variable 0 highest): terms already in descending
// order, as a kernel's list is, are taken as they come, with no key array
// and no sort.
template <class Exp>
DenseSide dense_side(const DenseLayout& l, std::size_t n, std::size_t terms, Exp exp) {
    // prefix * cells + offset (below the box's 2^40 cells)
    auto key_of = [&](std::size_t t) {
        u64 p = 0, o = 0;
        for (std::size_t i = 0; i < n; ++i) (i < l.c ? p : o) += exp(t, i) * l.stride[i];
        return p * l.cells + o;
    };
    DenseSide s;
    s.order.resize(terms);
    s.off.resize(terms);
    auto put = [&](std::size_t k, u64 key, u32 index) {
        const u64 p = key / l.cells, o = key % l.cells;
        s.order[k] = index;
        s.off[k] = u32(o);
        if (k == 0 || p != s.prefix.back()) {
            s.prefix.push_back(p);
            s.begin.push_back(u32(k));
        }
    };
    bool descending = true;
    for (std::size_t t = 1, last = terms ? key_of(0) : 0; t < terms && descending; ++t) {
        const u64 key = key_of(t);
        descending = key < last;
        last = key;
    }
    if (descending) {
        for (std::size_t t = 0; t < terms; ++t) put(t, key_of(t), u32(t));
        s.begin.push_back(u32(terms));
        return s;
    }
    std::vector<std::pair<u64, u32>> key(terms);  // and the term's index
    for (std::size_t t = 0; t < terms; ++t) key[t] = {key_of(t), u32(t)};
    // (Keys are distinct: the terms' exponents are.)
    if (terms >= kRadixTerms) {
        radix::sort_by_key(key, true);
    } else {
        std::sort(key.begin(), key.end(), std::greater<>());
    }
    for (std::size_t k = 0; k < terms; ++k) put(k, key[k].first, key[k].second);
    s.begin.push_back(u32(terms));
    return s;
}

// Prefixes of a box up to which a dividend's side is grouped by counting
// (grouped_side): a count per prefix.
inline constexpr u64 kCountedPrefixes = u64{1} << 20;

// A dividend's side for dense_div, which only loads it chunk by chunk: its
// terms grouped by prefix, descending, each group in the input's order.
// A counting sort on the prefix, one pass to read every term, instead of a
// sort of whole keys (with the count of prefixes before it, half the
// division on the gcd sweep's terms=150 row); the prefixes' count comes
// first, and nothing is placed unless keep(count) says so. The box has at
// most kCountedPrefixes prefixes.
template <class Exp, class Keep>
std::optional<DenseSide> grouped_side(const DenseLayout& l, std::size_t n, std::size_t terms, Exp exp, Keep keep) {
    u64 prefixes = 1;
    for (std::size_t i = 0; i < l.c; ++i) prefixes *= l.size[i];
    std::vector<u32> prefix(terms), off(terms), start(prefixes + 1, 0);
    for (std::size_t t = 0; t < terms; ++t) {
        u64 p = 0, o = 0;
        for (std::size_t i = 0; i < n; ++i) (i < l.c ? p : o) += exp(t, i) * l.stride[i];
        prefix[t] = u32(p);
        off[t] = u32(o);
        ++start[p];
    }
    std::size_t groups = 0;
    for (u64 p = 0; p < prefixes; ++p) groups += start[p] != 0;
    if (!keep(groups)) return std::nullopt;
    DenseSide s;
    s.prefix.reserve(groups);
    s.begin.reserve(groups + 1);
    // Descending prefixes: start[p] becomes the first place of p's group.
    u32 at = 0;
    for (u64 p = prefixes; p-- > 0;) {
        const u32 c = start[p];
        if (c == 0) continue;
        s.prefix.push_back(p);
        s.begin.push_back(at);
        start[p] = at;
        at += c;
    }
    s.begin.push_back(at);
    s.order.resize(terms);
    s.off.resize(terms);
    for (std::size_t t = 0; t < terms; ++t) {
        const u32 k = start[prefix[t]]++;
        s.order[k] = u32(t);
        s.off[k] = off[t];
    }
    return s;
}

// The same, exponents laid end to end (n a term).
inline DenseSide dense_side(const DenseLayout& l, std::size_t n, std::size_t terms, const std::vector<u64>& e) {
    return dense_side(l, n, terms, [&e, n](std::size_t t, std::size_t i) { return e[t * n + i]; });
}

// The box of exponents up to bound, cut into chunks of at most max_cells
// cells over a prefix of the variables; nothing past 2^40 cells. `total`
// receives the box's cell count.
inline std::optional<DenseLayout> dense_box(std::size_t n, const std::vector<u64>& bound, u64& total,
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
// cell scanned. A pair's share includes listing and ordering the pairs:
// at terms=3000 the narrow chunks' 1.8 M pairs of a few products each cost
// twice the wide chunks' 15,000.
constexpr double kHeapStep = 12;
constexpr double kDenseStep = 1.0;
constexpr double kWideDenseStep = 3;  // a chunk past L1, within L2
constexpr double kPairStep = 20;
constexpr double kScanStep = 0.3;
// Bytes of accumulators a wide chunk may hold (within a core's L2).
constexpr u64 kWideChunkBytes = u64{1} << 20;

// A dense layout when the product costs less in one than on the heap;
// nothing otherwise. Chunks of 4096 cells (in L1) and of up to
// kWideChunkBytes of accumulators of acc_bytes each are weighed: wide ones
// have more products per pair of chunks when the factors are sparse in
// their own boxes.
inline std::optional<DenseLayout> dense_layout(std::size_t n, const std::vector<u64>& bound, std::size_t na,
                                               const std::vector<u64>& ea, std::size_t nb, const std::vector<u64>& eb,
                                               std::size_t acc_bytes) {
    const std::size_t products = na * nb;
    std::optional<DenseLayout> box;
    double best = kHeapStep * double(products);
    // Every layout orders the terms alike (Lex: a key is the cell's index in
    // the whole box), so the second one reads them in the first one's order
    // and sorts nothing (four sorts of factors held in maps were a tenth of
    // the density=0.5 row of bench/poly/sparse_poly_sweep).
    std::optional<DenseSide> first_a, first_b;
    auto side = [&](const DenseLayout& l, std::size_t terms, const std::vector<u64>& e,
                    std::optional<DenseSide>& first) {
        if (!first) {
            first = dense_side(l, n, terms, e);
            return *first;
        }
        const std::vector<u32>& order = first->order;
        DenseSide s = dense_side(l, n, terms, [&](std::size_t t, std::size_t i) { return e[order[t] * n + i]; });
        for (u32& k : s.order) k = order[k];
        return s;
    };
    for (const u64 budget : {kChunkCells, std::max<u64>(kChunkCells, kWideChunkBytes / acc_bytes)}) {
        u64 total = 0;
        auto l = dense_box(n, bound, total, budget);
        if (!l) return std::nullopt;
        if (box && l->cells == box->cells) continue;
        l->a = side(*l, na, ea, first_a);
        l->b = side(*l, nb, eb, first_b);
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
        if (l.c == n) return;  // one cell, offset 0
        // A run of the last variable at a time: its words are the run's base
        // and a step (the table cost a twentieth of the small products of
        // bench/poly/rational_functions, row bivariate_30).
        const std::size_t last = n - 1;
        const u64 run = l.size[last];
        const u64 step = p.place<u64>(last, 1);
        std::vector<u64> digit(n, 0);  // of the offset's other variables, the last one fastest
        for (u64 o = 0; o < l.cells; o += run) {
            u64 w = 0;
            for (std::size_t i = l.c; i < last; ++i) w |= p.place<u64>(i, digit[i]);
            for (u64 j = 0; j < run; ++j, w += step) table_[o + j] = w;
            for (std::size_t i = last; i-- > l.c;) {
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
    [[gnu::always_inline]] void put(u64 offset, u64*& e) const {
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

// Four rows at a time spill the rows and coefficients of two-word sums to
// the stack in the inner loop; two rows keep them in registers.
template <class R>
constexpr bool kFourRows = sizeof(typename R::Acc) <= 8;

// Two rows of a pair, r0[o] += ca[0] c and r1[o] += ca[1] c for each of b's
// terms (o in bytes of accumulators), for word coefficients. Out of line,
// with nothing else live and six arguments (all in registers): inside the
// chunk loop the compiler spilled the pointers and rebuilt each row's
// address per step: 24 instructions for two products of i128 sums, 18 here.
template <class R>
[[gnu::noinline]] void two_rows(char* const r0, char* const r1, const typename R::In* ca, const u64* o,
                                const u64* const end, const typename R::In* c) {
    using Acc = typename R::Acc;
    const typename R::In c0 = ca[0], c1 = ca[1];
    for (; o != end; ++o, ++c) {
        const u64 at = *o;
        const typename R::In cy = *c;
        R::add(*reinterpret_cast<Acc*>(r0 + at), c0, cy);
        R::add(*reinterpret_cast<Acc*>(r1 + at), c1, cy);
    }
}
template <class R>
constexpr bool kWordRows = std::is_trivially_copyable_v<typename R::In> && sizeof(typename R::In) <= 8 &&
                           requires(typename R::Acc& acc, typename R::In x) { R::add(acc, x, x); };  // static add

// The product in the chunks of l. One function, long: the unrolled inner
// loop, the scan and both ways out (straight into the result on one thread,
// pieces joined on the pool) share the chunk's accumulators and counts.
template <class R>
TermList<typename R::Out> dense_mul(const R& ring, std::size_t n, const DenseLayout& l,
                                    const std::vector<typename R::In>& ca, const std::vector<typename R::In>& cb,
                                    std::size_t products, Account& account) {
    using In = typename R::In;
    using Acc = typename R::Acc;
    using Out = typename R::Out;
    std::vector<In> sa, sb;  // coefficients in layout order
    std::vector<u64> bbytes(l.b.off.size());  // b's offsets in bytes of accumulators
    for (std::size_t k = 0; k < bbytes.size(); ++k) bbytes[k] = u64(l.b.off[k]) * sizeof(Acc);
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
        const std::size_t most = std::min<u64>({products, u64(chunks) * l.cells, account.most_terms()});
        for (std::size_t m = most; m > 0; m /= 2) {
            try {
                r.exps.reserve(r.packed() ? m : m * n);
                r.coeffs.reserve(m);
                break;
            } catch (const std::bad_alloc&) {  // less address space, then
            }
        }
    }
    std::vector<Piece<std::pair<u32, Held<R>>>> found(parallel ? chunks : 0);
    std::vector<u32> count(chunks), owner(chunks);
    auto run = [&](std::size_t lo, std::size_t hi) {
        std::vector<Acc> acc(l.cells);
        std::vector<u32> nonzero(parallel || !kPlainZero<Acc> ? 0 : l.cells);
        // Address space for every cell of the task's chunks: no regrowth.
        if (parallel) found[lo].reserve((hi - lo) * l.cells);
        // Pairs since the last poll: the interrupt point's thread-local
        // count is asked once per 64 pairs, at the same cadence.
        u32 unpolled = 0;
        for (std::size_t k = lo; k < hi; ++k) {
            owner[k] = u32(lo);
            // The cells the chunk's pairs can reach: a group's offsets
            // descend, so its first and last bound them. Only those are
            // scanned (sparse factors in a wide box reach few of them).
            u64 top = 0, bottom = l.cells;
            for (u32 q = l.chunk[k]; q < l.chunk[k + 1]; ++q) {
                if (++unpolled == 64) [[unlikely]] {
                    zelk_core::interrupt::poll(64);
                    unpolled = 0;
                }
                const DensePair& p = l.pairs[q];
                const u32 b0 = l.b.begin[p.gb], b1 = l.b.begin[p.gb + 1];
                top = std::max<u64>(top, u64(l.a.off[l.a.begin[p.ga]]) + l.b.off[b0]);
                bottom = std::min<u64>(bottom, u64(l.a.off[l.a.begin[p.ga + 1] - 1]) + l.b.off[b1 - 1]);
                const u32* boff = l.b.off.data();
                const In* bc = sb.data();
                const u32 a1 = l.a.begin[p.ga + 1];
                u32 x = l.a.begin[p.ga];
                // Four rows, then two, at a time: each b term is loaded once for all.
                for (; kFourRows<R> && x + 3 < a1; x += 4) {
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
                    Acc* const row0 = acc.data() + l.a.off[x];
                    Acc* const row1 = acc.data() + l.a.off[x + 1];
                    const In c0 = sa[x];  // copies: the rows' stores cannot change them
                    const In c1 = sa[x + 1];
                    // b's offsets in bytes: a row's cell is one add away
                    // (density=1.0 row of bench/poly/sparse_poly_sweep).
                    const u64* o = bbytes.data() + b0;
                    const u64* const end = bbytes.data() + b1;
                    const In* c = bc + b0;
                    char* const r0 = reinterpret_cast<char*>(row0);
                    char* const r1 = reinterpret_cast<char*>(row1);
                    if constexpr (kWordRows<R>) {
                        two_rows<R>(r0, r1, sa.data() + x, o, end, c);
                        continue;
                    }
                    for (; o != end; ++o, ++c) {
                        const u64 at = *o;
                        const std::conditional_t<std::is_trivially_copyable_v<In>, const In, const In&> cy = *c;
                        ring.add(*reinterpret_cast<Acc*>(r0 + at), c0, cy);
                        ring.add(*reinterpret_cast<Acc*>(r1 + at), c1, cy);
                    }
                }
                if (x < a1) {
                    Acc* row = acc.data() + l.a.off[x];
                    for (u32 y = b0; y < b1; ++y) ring.add(row[boff[y]], sa[x], bc[y]);
                }
            }
            // The chunk's nonzero cells, from the largest offset down.
            auto scan = [&](auto&& emit) {
                if (bottom > top) return;
                if constexpr (kWordSum<R>) {
                    for (u64 o = top + 1; o-- > bottom;) {
                        if (acc[o] != 0) {
                            emit(o, acc[o]);
                            acc[o] = 0;
                        }
                    }
                } else {
                    Out out{};
                    for (u64 o = top + 1; o-- > bottom;) {
                        if (acc_zero(acc[o])) continue;  // most cells of a sparse chunk, told inline
                        if (ring.take(acc[o], out)) emit(o, std::move(out));
                    }
                }
            };
            if (!parallel) {
                const std::size_t before = r.coeffs.size();
                box.chunk(l.pairs[l.chunk[k]].out);
                if constexpr (kPlainZero<Acc>) {
                    // The nonzero cells listed without a branch, then the
                    // result grown by as many terms and written in place:
                    // no capacity check per term.
                    std::size_t m = 0;
                    if (bottom <= top) {
                        for (u64 o = top + 1; o-- > bottom;) {
                            nonzero[m] = u32(o);
                            m += acc[o] != 0;
                        }
                    }
                    const std::size_t width = r.packed() ? 1 : n, exps_before = r.exps.size();
                    r.exps.resize(exps_before + m * width);
                    r.coeffs.resize(before + m);
                    u64* e = r.exps.data() + exps_before;
                    std::size_t j = before;
                    for (std::size_t i = 0; i < m; ++i) {
                        const u32 o = nonzero[i];
                        bool taken = true;
                        if constexpr (kWordSum<R>) {
                            r.coeffs[j] = Out(acc[o]);
                            acc[o] = 0;
                        } else {
                            taken = ring.take(acc[o], r.coeffs[j]);  // a residue sum may vanish
                        }
                        if (taken) {
                            box.put(o, e);
                            ++j;
                        }
                    }
                    r.coeffs.resize(j);
                    r.exps.resize(exps_before + (j - before) * width);
                    account.add(j - before);
                    continue;
                }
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

// Exact division in the dense box of a's degrees, one chunk (a value of the
// prefix variables) at a time from the Lex-largest down: chunk d of the
// remainder is a's chunk d minus the products q_e b_g already due there
// (e + g = d, g below b's top prefix), and dividing it by b's top chunk, cell
// by cell from the largest, gives q's chunk d - top. Every quotient term
// keeps q b inside a's box (limit), so no index wraps. Exponents are below
// 2^40 here; callers use it only when they are below 2^32 (see quotient).
// QuotientOnly: no chunk below b's top one is formed (no quotient term comes
// from one), so kExact says only that no step above failed.
template <class R, bool QuotientOnly = false>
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
    // A bit per cell written since the chunk's scan last passed it: the scan
    // visits those only. Scanning every cell of the chunk cost twelve
    // instructions a cell, most of the division where the dividend fills a
    // sixteenth of its box (the gcd sweep's terms=150 row).
    std::vector<u64> mark((l.cells + 63) / 64, 0);
    auto touch = [&mark](u64 o) { mark[o >> 6] |= u64{1} << (o & 63); };
    // Cells [lo, hi] marked at once: a zero cell met by the scan is passed
    // over. For b's groups of four terms or more that fill a sixteenth of
    // their span a row marks its span, not each product (one bit per
    // product was a chain of stores to one word on the gcd sweep's
    // density=1.0 row; groups of one to three terms, as on the exact
    // quotients of bench/poly/sparse_poly_sweep, keep their bits).
    auto touch_range = [&mark](u64 lo, u64 hi) {
        const u64 w0 = lo >> 6, w1 = hi >> 6;
        const u64 first = ~u64{0} << (lo & 63), last = ~u64{0} >> (63 - (hi & 63));
        if (w0 == w1) {
            mark[w0] |= first & last;
            return;
        }
        mark[w0] |= first;
        for (u64 w = w0 + 1; w < w1; ++w) mark[w] = ~u64{0};
        mark[w1] |= last;
    };
    auto spans = [&l](u32 b0, u32 b1) {
        return b1 >= b0 + 4 && u64(l.b.off[b0] - l.b.off[b1 - 1]) < 16 * u64(b1 - b0);
    };
    std::vector<char> ranged(l.b.prefix.size());
    for (std::size_t bg = 0; bg < ranged.size(); ++bg) ranged[bg] = spans(l.b.begin[bg], l.b.begin[bg + 1]);
    const bool top_ranged = spans(1, top_end);
    std::vector<u64> bbytes;  // b's offsets in bytes of accumulators, for two_rows
    if constexpr (kWordRows<R>) {
        bbytes.resize(l.b.off.size());
        for (std::size_t k = 0; k < bbytes.size(); ++k) bbytes[k] = u64(l.b.off[k]) * sizeof(typename R::Acc);
    }
    std::size_t ga = 0;
    In q{};
    while (!agenda.empty()) {
        const u64 d = agenda.begin()->first;
        if (QuotientOnly && d < top) break;
        const std::vector<std::pair<u32, u32>> due = std::move(agenda.begin()->second);
        agenda.erase(agenda.begin());
        if (ga < l.a.prefix.size() && l.a.prefix[ga] == d) {
            for (u32 x = l.a.begin[ga]; x < l.a.begin[ga + 1]; ++x) {
                if (!ring.load(acc[l.a.off[x]], ca[l.a.order[x]])) return Division::kDeclined;
                touch(l.a.off[x]);
            }
            ++ga;
        }
        for (const auto& [qg, bg] : due) {
            zelk_core::interrupt::poll();
            const u32 b0 = l.b.begin[bg], b1 = l.b.begin[bg + 1];
            u32 x = q_begin[qg];
            if constexpr (kWordRows<R>) {
                // Two rows a pass, each b term loaded once for both (as the
                // product's rows).
                for (; ranged[bg] && x + 1 < q_begin[qg + 1]; x += 2) {
                    char* const base = reinterpret_cast<char*>(acc.data());
                    two_rows<R>(base + u64(q_off[x]) * sizeof(typename R::Acc),
                                base + u64(q_off[x + 1]) * sizeof(typename R::Acc), q_coeff.data() + x,
                                bbytes.data() + b0, bbytes.data() + b1, neg.data() + b0);
                    touch_range(u64(q_off[x]) + l.b.off[b1 - 1], u64(q_off[x]) + l.b.off[b0]);
                    touch_range(u64(q_off[x + 1]) + l.b.off[b1 - 1], u64(q_off[x + 1]) + l.b.off[b0]);
                }
            }
            for (; x < q_begin[qg + 1]; ++x) {
                typename R::Acc* row = acc.data() + q_off[x];
                if (ranged[bg]) {
                    for (u32 y = b0; y < b1; ++y) ring.add(row[l.b.off[y]], q_coeff[x], neg[y]);
                    touch_range(u64(q_off[x]) + l.b.off[b1 - 1], u64(q_off[x]) + l.b.off[b0]);
                    continue;
                }
                for (u32 y = b0; y < b1; ++y) {
                    ring.add(row[l.b.off[y]], q_coeff[x], neg[y]);
                    touch(u64(q_off[x]) + l.b.off[y]);
                }
            }
        }
        bool found = false;
        // Marked cells from the top down; a quotient term writes only below
        // its own cell (b's top group's offsets are below its lead's), so
        // the word under the scan is read again after each cell.
        for (std::size_t w = mark.size(); w-- > 0;) {
            while (mark[w] != 0) {
                const unsigned bit = 63 - unsigned(std::countl_zero(mark[w]));
                mark[w] &= ~(u64{1} << bit);
                const u64 o = u64(w) * 64 + bit;
                const Step step = ring.divide(acc[o], lead, q);
                if (step == Step::kZero) continue;
                if (step != Step::kOk) return step == Step::kInexact ? Division::kInexact : Division::kDeclined;
                if (!found && !minus(d, top, 0, l.c)) return Division::kInexact;
                if (!minus(o, lead_off, l.c, n)) return Division::kInexact;
                found = true;
                const u64 at = o - lead_off;
                if (top_ranged) {
                    for (u32 y = 1; y < top_end; ++y) ring.add(acc[at + l.b.off[y]], q, neg[y]);
                    touch_range(at + l.b.off[top_end - 1], at + l.b.off[1]);
                } else {
                    for (u32 y = 1; y < top_end; ++y) {
                        ring.add(acc[at + l.b.off[y]], q, neg[y]);
                        touch(at + l.b.off[y]);
                    }
                }
                q_off.push_back(u32(at));
                q_coeff.push_back(std::move(q));
            }
        }
        if (!found) continue;
        const u64 e = d - top;
        const u32 qg = u32(q_prefix.size());
        q_prefix.push_back(e);
        q_begin.push_back(u32(q_off.size()));
        for (u32 bg = 1; bg < l.b.prefix.size(); ++bg) {
            if (QuotientOnly && e + l.b.prefix[bg] < top) break;  // b's prefixes descend
            agenda[e + l.b.prefix[bg]].emplace_back(qg, bg);
        }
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

}  // namespace zelk_poly::sparse_packed::kernel
