// Two kernels behind each entry. A product or quotient whose terms fill
// enough of their degree box is worked in dense arrays, one chunk per value
// of a prefix of the variables, the chunk small enough to stay in cache.
// Anything sparser goes through Johnson's heap on packed words, with products
// of equal monomial chained on one heap entry.
#include "poly/sparse/sparse_packed.hpp"

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <type_traits>

#include "core/error.hpp"
#include "poly/sparse/sparse_dense.hpp"
#include "poly/sparse/sparse_heap.hpp"
#include "poly/sparse/sparse_kernel_base.hpp"
#include "poly/sparse/radix_sort.hpp"

namespace zelk_poly::sparse_packed {
namespace {

using namespace kernel;  // NOLINT(google-build-using-namespace): this file's own kernels

std::atomic<std::uint64_t> g_product_budget{kDefaultProductBudget};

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
        if (size >= kRadixTerms) {
            radix::sort_by_key(key, true);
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

// The fields of a one-word packing as shifts and masks: read without the
// 128-bit word and the per-call checks of TermList::exponent (a division's
// set-up read a 1 M-term dividend so at a third of its time). An empty
// field may sit at bit 64 (or 128): its shift is 0, a shift by the word's
// width being undefined.
struct OneWordFields {
    std::vector<unsigned> shift;
    std::vector<u64> mask;
    explicit OneWordFields(const Packing& p) : shift(p.shift), mask(p.n_vars()) {
        for (std::size_t i = 0; i < p.n_vars(); ++i) {
            mask[i] = p.width[i] >= 64 ? ~u64(0) : (u64(1) << p.width[i]) - 1;
            if (p.width[i] == 0) shift[i] = 0;
        }
    }
    u64 field(u64 w, std::size_t i) const { return (w >> shift[i]) & mask[i]; }
};

// detail::words, one-word lists by their fields.
template <class W, class C>
std::vector<W> words(const Packing& p, const TermList<C>& t) {
    if (!t.packed() || t.wide() || t.packing == p) return detail::words<W>(p, t);
    const OneWordFields f(t.packing), to(p);
    const std::size_t n = t.n_vars;
    std::vector<W> w(t.size());
    for (std::size_t k = 0; k < t.size(); ++k) {
        const u64 x = t.exps[k];
        W m = 0;
        for (std::size_t i = 0; i < n; ++i) m |= W(f.field(x, i)) << to.shift[i];
        w[k] = m;
    }
    return w;
}

// The largest exponent of each variable over t's terms, either form.
template <class C>
std::vector<u64> degrees(const TermList<C>& t) {
    if (!t.packed()) return kernel::degrees(t.n_vars, t.exps);
    std::vector<u64> d(t.n_vars, 0);
    if (!t.wide()) {
        // A field at a time over all words: a loop the compiler vectorises
        // (term by term, the set-up of the sparse_poly rows "div map" read
        // the words at a tenth of the call).
        const OneWordFields f(t.packing);
        for (std::size_t i = 0; i < t.n_vars; ++i) {
            const unsigned s = f.shift[i];
            const u64 m = f.mask[i];
            u64 top = 0;
            for (const u64 x : t.exps) top = std::max(top, (x >> s) & m);
            d[i] = top;
        }
        return d;
    }
    for (std::size_t k = 0; k < t.size(); ++k) {
        const auto w = t.word(k);
        for (std::size_t i = 0; i < t.n_vars; ++i) d[i] = std::max(d[i], t.packing.field(w, i));
    }
    return d;
}

// The terms as a list, packed as they are (one word or two a term); words
// already in the list's form (u64) are moved.
template <class W, class C>
TermList<C> as_list(const Packing& p, std::size_t n, std::vector<W>&& w, std::vector<C> c) {
    TermList<C> r;
    r.n_vars = n;
    r.coeffs = std::move(c);
    if (n == 0) return r;
    r.packing = p;
    if constexpr (std::is_same_v<W, u64>) {
        r.exps = std::move(w);
    } else {
        r.exps.reserve(2 * w.size());
        for (const W x : w) {
            r.exps.push_back(u64(x));
            r.exps.push_back(u64(x >> 64));
        }
    }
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
    return as_list(p, n, std::move(we), std::move(rc));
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
    const auto l = dense_layout(n, *bound, ca.size(), ea, cb.size(), eb, sizeof(typename R::Acc));
    // A term: its word or two (dense results past one word: n exponents),
    // its coefficient and, past 62 bits, the coefficient's limbs with their
    // header.
    const u64 exp_bytes = p.fits_word<u64>() ? 8 : !l && p.fits_word<u128>() ? 16 : 8 * n;
    const u64 coeff_bytes = 8 + (coeff_bits > 62 ? 32 + 8 * ((coeff_bits + 63) / 64) : 0);
    Account account(g_product_budget.load(std::memory_order_relaxed), exp_bytes + coeff_bytes, "product");
    if (l) return dense_mul(ring, n, *l, ca, cb, products, account);
    if (p.fits_word<u64>()) return heap_product<R, u64>(ring, n, p, ea, ca, eb, cb, account);
    if (p.fits_word<u128>()) return heap_product<R, u128>(ring, n, p, ea, ca, eb, cb, account);
    return std::nullopt;
}

// The index of t's Lex-leading term (t not empty).
template <class C>
std::size_t lead_index(const TermList<C>& t) {
    if (t.packed() && !t.wide()) return std::size_t(std::max_element(t.exps.begin(), t.exps.end()) - t.exps.begin());
    std::size_t best = 0;
    for (std::size_t k = 1; k < t.size(); ++k) {
        if (t.packed()) {
            if (t.word(k) > t.word(best)) best = k;
        } else if (std::lexicographical_compare(t.exp(best).begin(), t.exp(best).end(), t.exp(k).begin(),
                                                t.exp(k).end())) {
            best = k;
        }
    }
    return best;
}

// At least the bits of the first quotient coefficient lc(a) / lc(b) (0
// when a or b is empty).
u64 lead_quotient_bits(const TermList<Integer>& a, const TermList<Integer>& b) {
    if (a.size() == 0 || b.size() == 0) return 0;
    const u64 la = a.coeffs[lead_index(a)].bits(), lb = b.coeffs[lead_index(b)].bits();
    return la - std::min(la, lb - 1);
}

// The chunks of the layout l that t's terms fall into (at most the
// prefixes, at most the terms; counted exactly below 2^24 prefixes).
template <class C>
std::size_t chunks_of(const kernel::DenseLayout& l, const TermList<C>& t) {
    u64 prefixes = 1;
    for (std::size_t i = 0; i < l.c; ++i) prefixes *= l.size[i];
    if (prefixes >= (u64{1} << 24)) return std::min<std::size_t>(t.size(), prefixes);
    std::vector<bool> seen(prefixes);
    std::size_t count = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
        u64 p = 0;
        for (std::size_t i = 0; i < l.c; ++i) p += t.exponent(k, i) * l.stride[i];
        count += !seen[p];
        seen[p] = true;
    }
    return count;
}

// Whether t is packed and its own words descend, as a kernel's list's do.
template <class C>
bool descending_packed(const TermList<C>& t) {
    if (!t.packed()) return false;
    if (!t.wide()) return std::is_sorted(t.exps.begin(), t.exps.end(), std::greater<u64>());
    for (std::size_t k = 1; k < t.size(); ++k) {
        if (t.word(k) >= t.word(k - 1)) return false;
    }
    return true;
}

// A division's operands as the heap takes them: a's and b's words in p,
// descending; a's coefficients stay where they are, read through order
// (empty: in place), b's are copied into its words' order. A packed
// dividend in order is read where it is (its own packing p) or moved into
// p word by word as the heap reaches it (one-word lists); any other is
// packed and sorted into own_a.
template <class W, class In>
struct DivisionOperands {
    std::vector<W> own_a;
    DividendWords<W> wa;
    std::vector<W> wb;
    std::vector<u32> order;
    std::vector<In> cb;
};
template <class W, class In, class Ca, class Cb>
DivisionOperands<W, In> division_operands(const Packing& p, const TermList<Ca>& a, const TermList<Cb>& b,
                                          const std::vector<In>& cb, bool in_order) {
    DivisionOperands<W, In> o;
    o.wb = words<W>(p, b);
    const std::vector<u32> order_b = sort_descending(o.wb);
    if (order_b.empty()) {
        o.cb = cb;
    } else {
        o.cb.reserve(cb.size());
        for (u32 k : order_b) o.cb.push_back(cb[k]);
    }
    o.wa.n = a.size();
    if (in_order && a.packing == p && p.fits_word<W>() && (sizeof(W) == sizeof(u64)) == !a.wide()) {
        o.wa.data = a.exps.data();
    } else if (in_order && !a.wide()) {
        const OneWordFields from(a.packing);
        o.wa.data = a.exps.data();
        o.wa.from_shift = from.shift;
        o.wa.mask = from.mask;
        o.wa.to_shift = p.shift;
        for (std::size_t i = 0; i < p.n_vars(); ++i) {
            if (p.width[i] == 0) o.wa.to_shift[i] = 0;
        }
    } else {
        o.own_a = words<W>(p, a);
        o.order = sort_descending(o.own_a);
        o.wa.data = reinterpret_cast<const u64*>(o.own_a.data());
    }
    return o;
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
// QuotientOnly: the kernels stop at lm(b), and kExact says only that no
// step above it failed (see heap_div).
template <bool QuotientOnly, class R, class Ca, class Cb>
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
    // (A 128th, measured in instructions: the gcd sweep's trial divisions
    // 1-5% fewer, but the exact quotient of bench/poly/sparse_poly_sweep's
    // terms=300 cell, a dividend filling a 47th, 23% more.)
    u64 total = 0;
    auto box = moderate ? dense_box(n, da, total) : std::nullopt;
    if (box && total <= 32 * u64(ca.size())) {
        std::vector<u64> xa, xb;
        box->b = dense_side(*box, n, cb.size(), plain(b, xb));
        // The quotient has about as many chunks as a; each meets every chunk
        // of b. a's chunks are counted before its terms are placed: on the
        // sweep's exact-quotient cells sorting a large dividend only to go
        // to the heap cost a third of the call.
        auto fits = [&](std::size_t groups) {
            return groups * 16 <= ca.size() * cb.size() && groups <= kMaxGroupPairs;
        };
        u64 prefixes = 1;
        for (std::size_t i = 0; i < box->c; ++i) prefixes *= box->size[i];
        if (prefixes <= kCountedPrefixes) {
            // Read in place: a large dividend unpacked cost eight bytes a
            // variable a term.
            auto keep = [&](std::size_t groups) { return fits(groups * box->b.prefix.size()); };
            std::optional<DenseSide> side;
            if (a.packed() && !a.wide()) {
                const OneWordFields f(a.packing);
                side = grouped_side(*box, n, ca.size(), [&](std::size_t t, std::size_t i) { return f.field(a.exps[t], i); },
                                    keep);
            } else {
                const std::vector<u64>& e = plain(a, xa);
                side = grouped_side(*box, n, ca.size(), [&](std::size_t t, std::size_t i) { return e[t * n + i]; }, keep);
            }
            if (side) box->a = std::move(*side);
        } else if (fits(chunks_of(*box, a) * box->b.prefix.size())) {
            if (a.packed() && !a.wide()) {
                const OneWordFields f(a.packing);
                box->a = dense_side(*box, n, ca.size(),
                                    [&](std::size_t t, std::size_t i) { return f.field(a.exps[t], i); });
            } else {
                box->a = dense_side(*box, n, ca.size(), plain(a, xa));
            }
        }
        if (!box->a.prefix.empty() && fits(box->a.prefix.size() * box->b.prefix.size())) {
            r.status = dense_div<R, QuotientOnly>(ring, n, *box, limit, ca, cb, r.quotient);
            return r;
        }
    }
    // A packed dividend in order is read in its own packing, in place.
    const bool in_order = descending_packed(a);
    const Packing p = in_order ? a.packing : Packing::for_bounds(da, true);
    Account account(g_product_budget.load(std::memory_order_relaxed), 16, "division");  // as remainder's
    auto run = [&]<class W>(W) {
        const auto o = division_operands<W>(p, a, b, cb, in_order);
        std::vector<W> qe;
        std::vector<typename R::In> qc;
        r.status = heap_div<R, W, QuotientOnly>(ring, n, p, limit, beyond, o.wa, ca, o.order, o.wb, o.cb, qe, qc,
                                                account);
        if (r.status != Division::kExact) return;
        std::vector<Out> out;
        out.reserve(qc.size());
        for (auto& c : qc) out.push_back(ring.out_of(c));
        r.quotient = as_list(p, n, std::move(qe), std::move(out));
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

// Guarded fields for the remainder of a by b: each as wide as the larger
// degree needs, the spare bits of the word spread over the variables past
// the first (whose degree never rises; the others' may).
template <class W>
std::optional<Packing> remainder_packing(std::vector<u64> bound) {
    const std::size_t n = bound.size();
    unsigned used = 0;
    for (const u64 d : bound) used += unsigned(std::bit_width(d)) + 1;
    if (used > 8 * sizeof(W)) return std::nullopt;
    const unsigned spare = unsigned(8 * sizeof(W)) - used;
    for (std::size_t i = 1; i < n; ++i) {
        const unsigned extra = spare / unsigned(n - 1) + (i <= spare % (n - 1) ? 1 : 0);
        const unsigned w = unsigned(std::bit_width(bound[i])) + extra;
        bound[i] = w >= 64 ? ~u64(0) : (u64(1) << w) - 1;
    }
    return Packing::for_bounds(bound, true);
}

// The remainder of a by b in the ring R (see rem), or with QuotientOnly its
// quotient (see quo); a's coefficients are ca, b's cb, as in quotient.
template <bool QuotientOnly, class R, class Ca, class Cb>
std::optional<TermList<typename R::Out>> remainder(const R& ring, const TermList<Ca>& a,
                                                   const std::vector<typename R::Num>& ca, const TermList<Cb>& b,
                                                   const std::vector<typename R::In>& cb) {
    const std::size_t n = a.n_vars;
    if (ca.empty() || n == 0) return std::nullopt;
    const std::vector<u64> da = degrees(a), db = degrees(b);
    std::vector<u64> bound(n);
    for (std::size_t i = 0; i < n; ++i) bound[i] = std::max(da[i], db[i]);
    std::optional<TermList<typename R::Out>> r;
    Account account(g_product_budget.load(std::memory_order_relaxed), 16, "division");
    const bool in_order = descending_packed(a);
    auto run = [&]<class W>(const Packing& p, W) {
        const auto o = division_operands<W>(p, a, b, cb, in_order);
        std::vector<W> re, qe;
        std::vector<typename R::Out> rc;
        std::vector<typename R::In> qc;
        if (!heap_rem<R, W, QuotientOnly>(ring, p.guards<W>(), o.wa, ca, o.order, o.wb, o.cb, re, rc, qe, qc,
                                          account)) {
            return;
        }
        if constexpr (QuotientOnly) {
            rc.reserve(qc.size());
            for (auto& c : qc) rc.push_back(ring.out_of(c));
            re = std::move(qe);
        }
        r = as_list(p, n, std::move(re), std::move(rc));
    };
    if (auto p = remainder_packing<u64>(bound)) {
        run(*p, u64{});
    } else if (auto p2 = remainder_packing<u128>(bound)) {
        run(*p2, u128{});
    }
    return r;
}

// div_exact, or with QuotientOnly the exact route of quo.
template <bool QuotientOnly>
Quotient<Integer> exact_quotient(const TermList<Integer>& a, const TermList<Integer>& b) {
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
        // The leading quotient coefficient lc(a) / lc(b) already past the
        // room: the two-word ring would decline after its set-up.
        if (room >= 16 && lead_quotient_bits(a, b) <= std::min<u64>(room, 62)) {
            const SmallZ128 ring{unsigned(std::min<u64>(room, 62))};
            Quotient<Integer> r = quotient<QuotientOnly>(ring, a, a.coeffs, b, sb);
            if (r.status != Division::kDeclined) return r;
        }
        Quotient<Integer> r = quotient<QuotientOnly>(SmallZ192{}, a, a.coeffs, b, sb);
        if (r.status != Division::kDeclined) return r;
    }
    return quotient<QuotientOnly>(BigZ{}, a, a.coeffs, b, b.coeffs);
}

// rem, or with QuotientOnly quo, over the integers.
template <bool QuotientOnly>
std::optional<TermList<Integer>> rem_or_quo(const TermList<Integer>& a, const TermList<Integer>& b) {
    ZELK_ASSERT(a.n_vars == b.n_vars, "polynomials must have the same number of variables");
    if constexpr (QuotientOnly) {
        // A divisor that divides, as div's callers mostly know: the exact
        // quotient's kernels (dense chunks, or the heap on the dividend's
        // own words), stopped at lm(b); a step above it that fails hands
        // over to the remainder's steps.
        Quotient<Integer> q = exact_quotient<true>(a, b);
        if (q.status == Division::kExact) return std::move(q.quotient);
    }
    auto divide = [&](const auto& ring, const auto& cb) {
        return remainder<QuotientOnly>(ring, a, a.coeffs, b, cb);
    };
    std::vector<i64> sb;
    for (const Integer& x : b.coeffs) {
        auto v = x.to_i64();
        if (!v || *v == std::numeric_limits<i64>::min()) return divide(BigZ{}, b.coeffs);
        sb.push_back(*v);
    }
    // As in div_exact: a sum holds a dividend coefficient and at most |b|
    // products q b, within 127 bits while q has at most `room` bits.
    u64 bb = 0;
    for (const Integer& x : b.coeffs) bb = std::max<u64>(bb, x.bits());
    const u64 room = 126 - std::min<u64>(126, bb + std::bit_width(b.size()));
    if (room >= 16 && lead_quotient_bits(a, b) <= std::min<u64>(room, 62)) {
        if (auto r = divide(SmallZ128{unsigned(std::min<u64>(room, 62))}, sb)) return r;
    }
    if (auto r = divide(SmallZ192{}, sb)) return r;
    return divide(BigZ{}, b.coeffs);
}

}  // namespace

std::optional<TermList<Integer>> rem(const TermList<Integer>& a, const TermList<Integer>& b) {
    return rem_or_quo<false>(a, b);
}

Quotient<Integer> div_exact(const TermList<Integer>& a, const TermList<Integer>& b) {
    return exact_quotient<false>(a, b);
}

std::optional<TermList<Integer>> quo(const TermList<Integer>& a, const TermList<Integer>& b) {
    return rem_or_quo<true>(a, b);
}

std::optional<TermList<u64>> rem(const WordField& f, const TermList<u64>& a, const TermList<u64>& b) {
    ZELK_ASSERT(a.n_vars == b.n_vars, "polynomials must have the same number of variables");
    const WordZp ring{&f.engine(), f.engine().two_128()};
    return remainder<false>(ring, a, a.coeffs, b, b.coeffs);
}

std::optional<TermList<u64>> quo(const WordField& f, const TermList<u64>& a, const TermList<u64>& b) {
    ZELK_ASSERT(a.n_vars == b.n_vars, "polynomials must have the same number of variables");
    const WordZp ring{&f.engine(), f.engine().two_128()};
    Quotient<u64> q = quotient<true>(ring, a, a.coeffs, b, b.coeffs);  // as over the integers
    if (q.status == Division::kExact) return std::move(q.quotient);
    return remainder<true>(ring, a, a.coeffs, b, b.coeffs);
}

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
    const u64 ta = top(a.coeffs), tb = top(b.coeffs);
    const u64 bits = ta + tb + u64(std::bit_width(std::min(a.size(), b.size())));
    auto limbs = [&]<std::size_t L>(LimbsZ<L> ring) {
        std::vector<typename LimbsZ<L>::In> la, lb;
        la.reserve(a.size());
        lb.reserve(b.size());
        for (const Integer& x : a.coeffs) la.push_back(ring.in_of(x));
        for (const Integer& x : b.coeffs) lb.push_back(ring.in_of(x));
        return product(ring, a.n_vars, ea, la, eb, lb, bits);
    };
    if (std::max(ta, tb) <= 128) return limbs(LimbsZ<2>{});
    if (std::max(ta, tb) <= 256) return limbs(LimbsZ<4>{});
    return product(BigZ{}, a.n_vars, ea, a.coeffs, eb, b.coeffs, bits);
}


Quotient<u64> div_exact(const WordField& f, const TermList<u64>& a, const TermList<u64>& b) {
    ZELK_ASSERT(a.n_vars == b.n_vars, "polynomials must have the same number of variables");
    const WordZp ring{&f.engine(), f.engine().two_128()};
    return quotient<false>(ring, a, a.coeffs, b, b.coeffs);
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
