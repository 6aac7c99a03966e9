#pragma once
// Products and exact quotients by Johnson's heap on packed words, products of
// equal monomial chained on one entry (poly/sparse/sparse_packed.cpp only).
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "poly/sparse/sparse_kernel_base.hpp"
#include "poly/sparse/sparse_packed.hpp"

namespace zelk_poly::sparse_packed::kernel {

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

// The product's words as its term list keeps them, and its coefficients.
template <class R>
using HeapResult = std::pair<std::vector<u64>, std::vector<typename R::Out>>;

template <class R, class W>
HeapResult<R> heap_mul(const R& ring, std::span<const HeapTerm<W, typename R::In>> a,
                       std::span<const HeapTerm<W, typename R::In>> b, Account& account) {
    ResultWords<W> re;
    std::vector<typename R::Out> rc;
    const std::size_t products = a.size() * b.size();
    // Reserved at the product count (within the budget): each term is
    // written once, never moved by regrowth.
    const bool reserved = products >= kReservedOutput;
    if (reserved) reserve_output(re, rc, std::min(products, account.most_terms()));
    heap_mul_between<R, W>(ring, a, b, nullptr, nullptr, 0, account, re, rc);
    if (reserved) trim_output(re, rc);
    return {std::move(re.v), std::move(rc)};
}

// heap_mul over the pool: the monomials cut into intervals at quantiles of a
// grid of sampled products, each interval a task, the pieces joined in order.
// The terms are those of heap_mul whatever the cuts or the thread count.
template <class R, class W>
HeapResult<R> heap_mul_parallel(const R& ring, std::span<const HeapTerm<W, typename R::In>> a,
                                std::span<const HeapTerm<W, typename R::In>> b, std::size_t pieces,
                                Account& account) {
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
    // An interval reserves at its product count, within its share of the
    // budget's terms (address space only; a skewed cut grows its piece).
    const std::size_t most = std::max(kMaxReserved, 4 * account.most_terms()) / n;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k < r.end(); ++k) {
            const W* hi = k == 0 ? nullptr : &cuts[k - 1];
            const W* lo = k + 1 == n ? nullptr : &cuts[k];
            heap_mul_between<R, W>(ring, a, b, lo, hi, most, account, re[k], rc[k]);
        }
    });
    std::size_t total = 0;
    for (const auto& v : re) total += v.size();
    // Each term written once into the result, sized exactly; each piece
    // goes back to the system as soon as it is taken, so the result's pages
    // come as the pieces' go.
    ResultWords<W> we;
    std::vector<typename R::Out> wc;
    we.reserve(total);
    wc.reserve(total);
    for (std::size_t k = 0; k < n; ++k) {
        for (const W w : re[k]) we.push_back(w);
        Piece<W>().swap(re[k]);
        for (auto& c : rc[k]) wc.emplace_back(std::move(c));
        Piece<Held<R>>().swap(rc[k]);
    }
    return {std::move(we.v), std::move(wc)};
}

// A dividend's words in a kernel's packing, read by index in descending
// order: words laid end to end (a list's own, one or two 64-bit words a
// term, read in place; or a sorted copy's), or a one-word list's words each
// moved into the kernel's fields as it is read. A division never copies a
// sorted dividend whole: its peak is the quotient, the remainder and the
// heap.
template <class W>
struct DividendWords {
    const u64* data = nullptr;
    std::size_t n = 0;
    // Moving fields: empty when the words are the kernel's already.
    std::vector<unsigned> from_shift, to_shift;
    std::vector<u64> mask;

    std::size_t size() const { return n; }
    W operator[](std::size_t k) const {
        if (mask.empty()) {
            if constexpr (sizeof(W) == sizeof(u64)) {
                return data[k];
            } else {
                W w;
                std::memcpy(&w, data + 2 * k, sizeof(W));
                return w;
            }
        }
        const u64 x = data[k];
        W m = 0;
        for (std::size_t i = 0; i < mask.size(); ++i) m |= W((x >> from_shift[i]) & mask[i]) << to_shift[i];
        return m;
    }
};

// One step of a heap division: the running remainder's next monomial
// (a's next term k or the heap's top, the larger) into exp and its sum
// into acc: a's coefficient loaded, the products q[x] (-b[col[x] - 1]) of
// the heap's top added, and each of their rows moved on by
// successor(x, spent) (the first into the spent root's place). False when
// the ring declines a's coefficient or a successor declines.
template <class R, class W, class Successor>
[[gnu::always_inline]] inline bool merge_next(const R& ring, ChainedHeap<W>& h, const DividendWords<W>& ea,
                                              const std::vector<typename R::Num>& ca, const std::vector<u32>& order,
                                              std::size_t& k, const std::vector<typename R::In>& qc,
                                              const std::vector<typename R::In>& neg, const std::vector<u32>& col,
                                              std::vector<u32>& done, typename R::Acc& acc, W& exp,
                                              Successor&& successor) {
    const W next = k < ea.size() ? ea[k] : W(0);
    exp = h.empty() || (k < ea.size() && next >= h.top()) ? next : h.top();
    if (k < ea.size() && next == exp) {
        if (!ring.load(acc, ca[order.empty() ? k : order[k]])) return false;
        ++k;
    }
    if (!h.empty() && h.top() == exp) {
        done.clear();
        h.take_top([&](u32 x) {
            ring.add(acc, qc[x], neg[col[x] - 1]);
            done.push_back(x);
        });
        bool spent = true;
        for (u32 x : done) {
            if (!successor(x, spent)) return false;
        }
        if (spent) h.pop();
    }
    return true;
}

// Exact division by the heap (Johnson's quotient rows): the running remainder
// is never formed; its next term is the dividend's next term plus the heap's
// top products q[x] (-b[col[x]]). a and b sorted descending (a's k-th term
// has the coefficient ca[order[k]], or ca[k] when order is empty), b
// nonzero, its degrees not above a's; every quotient term keeps q b inside
// a's degrees, so any packing admitting a's exponents (guard bits or none:
// divisibility is read from the borrows) holds every monomial met.
// QuotientOnly: as heap_rem's, nothing below lm(b) is formed, so kExact
// says only that no step above it failed.
template <class R, class W, bool QuotientOnly = false>
Division heap_div(const R& ring, std::size_t n, const Packing& p, const std::vector<u64>& limit, Division beyond,
                  const DividendWords<W>& ea, const std::vector<typename R::Num>& ca, const std::vector<u32>& order,
                  const std::vector<W>& eb, const std::vector<typename R::In>& cb, std::vector<W>& qe,
                  std::vector<typename R::In>& qc, Account& account) {
    using In = typename R::In;
    const W above = p.above_fields<W>();
    std::vector<In> neg;  // -b, the leading term left out
    for (std::size_t j = 1; j < cb.size(); ++j) neg.push_back(ring.negate(cb[j]));
    const auto lead = ring.prepare(cb[0]);
    ChainedHeap<W> h;
    std::vector<u32> col, done;
    typename R::Acc acc{};
    In q{};
    // Polls once per kPollBatch monomials, as heap_mul_between does.
    u32 steps = 0;
    std::size_t counted = 0;  // quotient terms already on the account
    for (std::size_t k = 0; k < ea.size() || !h.empty();) {
        if (++steps == kPollBatch) {
            zelk_core::interrupt::poll(steps);
            steps = 0;
            // A quotient may have far more terms than a (x^n - 1 by x - 1).
            account.add(qe.size() - counted);
            counted = qe.size();
        }
        W exp{};
        // Inlined: out of line, a call per heap product shows on the
        // sparse_poly row "sparse 8 vars 150 terms div".
        auto successor = [&](u32 x, bool& spent) __attribute__((always_inline)) {
            if (++col[x] < cb.size() && (!QuotientOnly || qe[x] + eb[col[x]] >= eb[0])) {
                h.put_after_take(qe[x] + eb[col[x]], x, spent);
            }
            return true;
        };
        if constexpr (QuotientOnly) {
            if (h.empty() && ea[k] < eb[0]) break;  // nothing left that lm(b) divides
        }
        const bool in_words = merge_next(ring, h, ea, ca, order, k, qc, neg, col, done, acc, exp, successor);
        if (!in_words) return Division::kDeclined;
        const Step step = ring.divide(acc, lead, q);
        if (step == Step::kZero) continue;
        if (step != Step::kOk) return step == Step::kInexact ? Division::kInexact : Division::kDeclined;
        // lm(b) must divide.
        if (!zelk_poly::packed::borrow_divides(eb[0], exp, above)) return Division::kInexact;
        const W m = exp - eb[0];
        for (std::size_t i = 0; i < n; ++i) {
            if (p.field(m, i) > limit[i]) return beyond;  // q b would pass a's degrees
        }
        qe.push_back(m);
        qc.push_back(std::move(q));
        col.push_back(1);
        if (cb.size() > 1 && (!QuotientOnly || m + eb[1] >= eb[0])) h.insert(m + eb[1], u32(qe.size() - 1));
    }
    return Division::kExact;
}

// The remainder of a on division by b (Johnson's quotient rows, as
// heap_div): a term of the running remainder that lm(b) does not divide, or
// whose coefficient lc(b) does not divide (over the integers), goes to the
// remainder (re, rc, descending) as it is; the quotient's terms are qe, qc.
// QuotientOnly: the remainder is dropped, and so is every product below
// lm(b), which no quotient term can come from: the loop ends when the
// running remainder falls below lm(b) (for a divisor that divides, the
// exact quotient from the products at or above lm(b) alone). a and b as in heap_div. Sums
// are formed in a packing with guard bits whose fields need not bound the
// remainder's degrees (they grow in the lower variables as the higher
// ones fall): a product word that sets a guard declines, as does a
// quotient coefficient past the ring's words; false then.
template <class R, class W, bool QuotientOnly = false>
bool heap_rem(const R& ring, W guards, const DividendWords<W>& ea, const std::vector<typename R::Num>& ca,
              const std::vector<u32>& order, const std::vector<W>& eb, const std::vector<typename R::In>& cb,
              std::vector<W>& re, std::vector<typename R::Out>& rc, std::vector<W>& qe,
              std::vector<typename R::In>& qc, Account& account) {
    using In = typename R::In;
    std::vector<In> neg;  // -b, the leading term left out
    for (std::size_t j = 1; j < cb.size(); ++j) neg.push_back(ring.negate(cb[j]));
    const auto lead = ring.prepare(cb[0]);
    ChainedHeap<W> h;
    std::vector<u32> col, done;
    typename R::Acc acc{};
    typename R::Out out{};
    In q{};
    u32 steps = 0;
    std::size_t counted = 0;
    // Puts row x's next product in the heap; false when it leaves the fields.
    auto next = [&](u32 x, bool& spent) __attribute__((always_inline)) {
        if (++col[x] >= cb.size()) return true;
        const W w = qe[x] + eb[col[x]];
        if (zelk_poly::packed::guarded_overflow(w, guards)) return false;
        if constexpr (QuotientOnly) {
            if (w < eb[0]) return true;  // the row's products descend
        }
        h.put_after_take(w, x, spent);
        return true;
    };
    for (std::size_t k = 0; k < ea.size() || !h.empty();) {
        if constexpr (QuotientOnly) {
            if (h.empty() && ea[k] < eb[0]) break;  // nothing left that lm(b) divides
        }
        if (++steps == kPollBatch) {
            zelk_core::interrupt::poll(steps);
            steps = 0;
            account.add(re.size() + qe.size() - counted);
            counted = re.size() + qe.size();
        }
        W exp{};
        if (!merge_next(ring, h, ea, ca, order, k, qc, neg, col, done, acc, exp, next)) return false;
        // A term kept: to the remainder, or dropped with it (the sum cleared).
        auto keep = [&] {
            if (ring.take(acc, out) && !QuotientOnly) {
                re.push_back(exp);
                rc.push_back(std::move(out));
            }
        };
        if (!zelk_poly::packed::guarded_divides(eb[0], exp, guards)) {
            keep();
            continue;
        }
        const Step step = ring.divide(acc, lead, q);
        if (step == Step::kZero) continue;
        if (step == Step::kDeclined) return false;
        if (step == Step::kInexact) {  // the rings that divide leave the sum in place then
            keep();
            continue;
        }
        qe.push_back(exp - eb[0]);
        qc.push_back(std::move(q));
        col.push_back(0);
        bool spent = false;
        if (!next(u32(qe.size() - 1), spent)) return false;
    }
    account.add(re.size() + qe.size() - counted);
    return true;
}

}  // namespace zelk_poly::sparse_packed::kernel
