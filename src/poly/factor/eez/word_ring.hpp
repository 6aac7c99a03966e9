#pragma once
// The kernel ring of the GF(p) Hensel lift and the dense Diophantine solver:
// monomial keys (one packed word, or exponent vectors), coefficients (word
// residues, or field elements), sorted term lists in Lex order with their
// products, and the Taylor columns in the last variable.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "core/small_vector.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/factor/eez/diophantine.hpp"
#include "poly/sparse/packed_monomial.hpp"
#include "poly/sparse/sparse_packed.hpp"

namespace zelk_poly::factor::eez::kernel {
// Internal to each file that includes it, as the kernel was when it was one
// file: the compiler then inlines its one-call helpers into the lift
// (bench/factor/multivariate_factor.py).
namespace {

using zelk_domain::integer::Integer;
using zelk_domain::modular::WordField;
using zelk_poly::packed::Packing;

// An exponent outgrew its bit field: the caller retries on exponent vectors.
struct Declined {};

// A pass over n terms (or n term pairs of a product) counts n steps of the
// interrupt countdown: the lift's steps each touch thousands of terms, and
// one poll a step leaves far too long between two checks of the host.
inline void poll_terms(std::size_t n) {
    zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::size_t>(n, std::size_t{1} << 20)));
}

// Monomials as one word of the shared packing: n equal fields of w bits,
// x_0 in the highest, so word order is Lex and a word sum is the product.
// Exponents stay below 2^(w-1), so a key sum never carries between fields
// and a set top bit (guard) of a field reports an overflow.
class PackedKeys {
public:
    using Key = std::uint64_t;

    // At most 32 bits a field, so that one variable still leaves a guard bit.
    explicit PackedKeys(std::size_t n)
        : p_(Packing::equal(n, static_cast<unsigned>(std::min<std::size_t>(64 / n, 32)))),
          full_((Key{1} << p_.width[0]) - 1),
          guard_(p_.guards<Key>()) {}
    static bool fits(std::size_t n) { return n >= 1 && 64 / n >= 4; }

    std::size_t n_vars() const { return p_.n_vars(); }
    const Packing& packing() const { return p_; }

    static Key one() { return 0; }
    static bool greater(Key a, Key b) { return a > b; }
    // The hot accessors read the shift table directly: every field has the same mask.
    std::uint64_t exp(Key k, std::size_t v) const { return (k >> p_.shift[v]) & full_; }
    Key times(Key a, Key b, std::uint64_t& seen) const {
        const Key k = a + b;
        seen |= k;
        return k;
    }
    void check(std::uint64_t seen) const {
        if (zelk_poly::packed::guarded_overflow(seen, guard_)) throw Declined{};
    }
    // k with x_v's exponent cleared, or raised by e (below the field's top).
    Key without(Key k, std::size_t v) const { return k & ~(full_ << p_.shift[v]); }
    Key raise(Key k, std::size_t v, std::uint64_t e) const { return k + (e << p_.shift[v]); }
    // Whether x_v .. x_{n-1} all have exponent 0 in k.
    bool free_from(Key k, std::size_t v) const {
        if (v >= n_vars()) return true;
        const unsigned top = p_.shift[v] + p_.width[v];
        return (top >= 64 ? k : k & ((Key{1} << top) - 1)) == 0;
    }
    Key pack(const ExponentVector& e) const {
        const std::span<const std::uint64_t> x(e.data(), std::min(e.size(), n_vars()));
        if (!p_.admits(x)) throw Declined{};
        return p_.pack<Key>(x);
    }

private:
    Packing p_;
    Key full_;   // a field's bits, at bit 0
    Key guard_;  // every field's guard bit
};

// Monomials as exponent vectors: any number of variables and any degree, for
// what one word cannot hold.
class VectorKeys {
public:
    using Key = ExponentVector;

    explicit VectorKeys(std::size_t n) : n_(n) {}
    std::size_t n_vars() const { return n_; }

    Key one() const { return Key(n_, 0); }
    static bool greater(const Key& a, const Key& b) {
        return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
    }
    static std::uint64_t exp(const Key& k, std::size_t v) { return k[v]; }
    Key times(const Key& a, const Key& b, std::uint64_t&) const {
        Key k = a;
        for (std::size_t v = 0; v < n_; ++v) k[v] += b[v];
        return k;
    }
    static void check(std::uint64_t) {}
    static Key without(Key k, std::size_t v) {
        k[v] = 0;
        return k;
    }
    static Key raise(Key k, std::size_t v, std::uint64_t e) {
        k[v] += e;
        return k;
    }
    bool free_from(const Key& k, std::size_t v) const {
        for (std::size_t j = v; j < n_; ++j) {
            if (k[j] != 0) return false;
        }
        return true;
    }
    Key pack(const ExponentVector& e) const {
        Key k(n_, 0);
        for (std::size_t v = 0; v < n_ && v < e.size(); ++v) k[v] = e[v];
        return k;
    }

private:
    std::size_t n_;
};

// The coefficient field F over the polynomials' domain: residues as words,
// or the elements themselves.
inline std::uint64_t coeff_in(const WordField&, const FiniteFieldElement& c) { return *c.value.to_u64(); }
inline FiniteFieldElement coeff_out(const WordField&, std::uint64_t c) { return FiniteFieldElement(Integer(c)); }
template <class E>
const E& coeff_in(const auto&, const E& c) {
    return c;
}
template <class E>
const E& coeff_out(const auto&, const E& c) {
    return c;
}

// The field, the key form and the terms of one kernel instance.
template <class F, class K>
class Ring {
public:
    using E = typename F::Element;
    using Key = typename K::Key;
    struct Term {
        Key key;
        E c;
        bool operator==(const Term&) const = default;
    };
    // Keys strictly descending, no zero coefficient.
    using Terms = std::vector<Term>;
    using Field = F;
    // Products the shared sparse kernel takes: keys that are words of one
    // packing, coefficients it multiplies in their word form.
    static constexpr bool kWords = requires(const F& f, const K& k, const sparse_packed::TermList<E>& l) {
        { k.packing() };
        { sparse_packed::mul(f, l, l) };
    };

    Ring(const F& field, K keys) : field_(field), keys_(std::move(keys)) {}
    const F& field() const { return field_; }
    const K& keys() const { return keys_; }
    std::size_t n_vars() const { return keys_.n_vars(); }
    bool zero(const E& c) const { return field_.is_zero(c); }

private:
    F field_;
    K keys_;
};

template <class R>
using TermsOf = typename R::Terms;

// Sorted descending already: equal keys added, zeros dropped.
template <class R>
void combine_sorted(const R& ring, TermsOf<R>& t) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < t.size();) {
        auto s = std::move(t[i++]);
        while (i < t.size() && t[i].key == s.key) s.c = ring.field().add(s.c, t[i++].c);
        if (!ring.zero(s.c)) t[out++] = std::move(s);
    }
    t.resize(out);
}

// Sorted descending, equal keys added, zeros dropped.
template <class R>
void normalize(const R& ring, TermsOf<R>& t) {
    const auto& K = ring.keys();
    poll_terms(t.size());
    std::sort(t.begin(), t.end(), [&](const auto& a, const auto& b) { return K.greater(a.key, b.key); });
    combine_sorted(ring, t);
}

// normalize for t laid out as runs of `run` terms, each sorted descending
// (a sorted list times one term each): the runs merged pairwise, in
// log(runs) passes instead of a sort of all (that sort was a twentieth of
// the row factors=4 of bench/factor/multivariate_factor_sweep.py).
template <class R>
void normalize_runs(const R& ring, TermsOf<R>& t, std::size_t run) {
    const auto& K = ring.keys();
    auto greater = [&](const auto& a, const auto& b) { return K.greater(a.key, b.key); };
    const std::size_t size = t.size();
    if (run == 0 || size < 32) return normalize(ring, t);
    poll_terms(size);
    TermsOf<R> other(size);
    for (std::size_t width = run; width < size; width *= 2) {
        for (std::size_t lo = 0; lo < size; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, size), hi = std::min(lo + 2 * width, size);
            std::merge(t.begin() + lo, t.begin() + mid, t.begin() + mid, t.begin() + hi, other.begin() + lo, greater);
        }
        t.swap(other);
    }
    combine_sorted(ring, t);
}

// a + b, or a - b with negate, into out (not a or b; its buffer reused).
template <class R>
void merge_into(const R& ring, const TermsOf<R>& a, const TermsOf<R>& b, bool negate, TermsOf<R>& out) {
    const auto& f = ring.field();
    const auto& K = ring.keys();
    out.clear();
    poll_terms(a.size() + b.size());
    out.reserve(a.size() + b.size());
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (K.greater(a[i].key, b[j].key)) {
            out.push_back(a[i++]);
        } else if (K.greater(b[j].key, a[i].key)) {
            out.push_back({b[j].key, negate ? f.neg(b[j].c) : b[j].c});
            ++j;
        } else {
            auto c = negate ? f.sub(a[i].c, b[j].c) : f.add(a[i].c, b[j].c);
            if (!ring.zero(c)) out.push_back({a[i].key, std::move(c)});
            ++i, ++j;
        }
    }
    for (; i < a.size(); ++i) out.push_back(a[i]);
    for (; j < b.size(); ++j) out.push_back({b[j].key, negate ? f.neg(b[j].c) : b[j].c});
}


// The products a_i b_j appended to out, unsorted and uncombined.
template <class R>
void append_products(const R& ring, const TermsOf<R>& a, const TermsOf<R>& b, TermsOf<R>& out) {
    const auto& f = ring.field();
    const auto& K = ring.keys();
    poll_terms(a.size() * b.size());
    std::uint64_t seen = 0;
    for (const auto& x : a) {
        for (const auto& y : b) out.push_back({K.times(x.key, y.key, seen), f.mul(x.c, y.c)});
    }
    K.check(seen);
}

// a b into out (not a or b; its buffer reused).
template <class R>
void mul_into(const R& ring, const TermsOf<R>& a, const TermsOf<R>& b, TermsOf<R>& out) {
    out.clear();
    if (a.empty() || b.empty()) return;
    const TermsOf<R>& big = a.size() >= b.size() ? a : b;
    const TermsOf<R>& small = a.size() >= b.size() ? b : a;
    if (small.size() == 1) {
        // A monomial factor keeps the order, and over a field no term vanishes.
        out.reserve(big.size());
        append_products(ring, big, small, out);
        return;
    }
    if constexpr (R::kWords) {
        if (big.size() * small.size() > 4096) {
            // Larger word products go to the shared sparse kernel (heap or
            // dense chunks), the keys handed over as words of this packing
            // (bench/factor/multivariate_factor.py, the lifts of its larger
            // rows).
            const PackedKeys& K = ring.keys();
            auto listed = [&](const TermsOf<R>& t) {
                sparse_packed::TermList<std::uint64_t> l;
                l.n_vars = ring.n_vars();
                l.packing = K.packing();
                l.exps.reserve(t.size());
                l.coeffs.reserve(t.size());
                for (const auto& x : t) {
                    l.exps.push_back(x.key);
                    l.coeffs.push_back(x.c);
                }
                return l;
            };
            // A product past every packing (a wrong lift's factors grow)
            // goes back to exponent vectors, as an overflow here does.
            const auto product = sparse_packed::mul(ring.field(), listed(big), listed(small));
            if (!product) throw Declined{};
            out.reserve(product->size());
            std::uint64_t seen = 0;
            for (std::size_t k = 0; k < product->size(); ++k) {
                std::uint64_t key = 0;
                for (std::size_t v = 0; v < ring.n_vars(); ++v) key = K.raise(key, v, product->exponent(k, v));
                seen |= key;
                out.push_back({key, product->coeffs[k]});
            }
            K.check(seen);
            return;
        }
    }
    out.reserve(big.size() * small.size());
    // big's terms times each of small's in turn: runs in big's order, when
    // big is in order (as every kept list is).
    append_products(ring, small, big, out);
    const auto& K = ring.keys();
    const bool runs = std::is_sorted(big.begin(), big.end(), [&](const auto& x, const auto& y) {
        return K.greater(x.key, y.key);
    });
    normalize_runs(ring, out, runs ? big.size() : 0);
}
template <class R>
TermsOf<R> mul(const R& ring, const TermsOf<R>& a, const TermsOf<R>& b) {
    TermsOf<R> out;
    mul_into(ring, a, b, out);
    return out;
}

template <class R>
std::uint64_t degree(const R& ring, const TermsOf<R>& a, std::size_t v) {
    std::uint64_t d = 0;
    for (const auto& t : a) d = std::max(d, ring.keys().exp(t.key, v));
    return d;
}

// Calls group(rest, g) for each run of terms that differ only in x_v, with
// g[e] the coefficient of x_v^e (group may overwrite g; g is the caller's
// scratch). x_v must be the last variable a has, so such terms are adjacent
// and the runs come in descending order of the rest.
template <class R, class Group>
void for_each_run(const R& ring, const TermsOf<R>& a, std::size_t v, std::vector<typename R::E>& g, Group&& group) {
    const auto& K = ring.keys();
    for (std::size_t i = 0; i < a.size();) {
        const auto rest = K.without(a[i].key, v);
        g.assign(K.exp(a[i].key, v) + 1, ring.field().zero());
        for (; i < a.size() && K.without(a[i].key, v) == rest; ++i) g[K.exp(a[i].key, v)] = a[i].c;
        group(rest, g);
    }
}

// a at x_v = alpha, x_v the last variable of a: each run of terms that
// differ only in x_v adds up to one term.
template <class R>
TermsOf<R> eval_last(const R& ring, const TermsOf<R>& a, std::size_t v, const typename R::E& alpha) {
    using E = typename R::E;
    const auto& f = ring.field();
    const auto& K = ring.keys();
    poll_terms(a.size());
    std::vector<E> power(degree(ring, a, v) + 1, f.one());
    for (std::size_t i = 1; i < power.size(); ++i) power[i] = f.mul(power[i - 1], alpha);
    TermsOf<R> out;
    out.reserve(a.size());
    for (std::size_t i = 0; i < a.size();) {
        auto rest = K.without(a[i].key, v);
        E sum = f.zero();
        for (; i < a.size() && K.without(a[i].key, v) == rest; ++i) {
            sum = f.add(sum, f.mul(a[i].c, power[K.exp(a[i].key, v)]));
        }
        if (!ring.zero(sum)) out.push_back({std::move(rest), std::move(sum)});
    }
    return out;
}

// The coefficients of a in powers of (x_v - alpha) into cols[0 .. size),
// size at least deg_v a + 1, x_v the last variable of a; each keeps the
// order of the runs. cols keeps its buffers (entries past size untouched).
template <class R>
void taylor_columns_into(const R& ring, const TermsOf<R>& a, std::size_t v, const typename R::E& alpha,
                         std::size_t size, std::vector<TermsOf<R>>& cols, std::vector<typename R::E>& g) {
    using E = typename R::E;
    if (cols.size() < size) cols.resize(size);
    // Each run gives at most one term to a column: one allocation each.
    const auto& K = ring.keys();
    std::size_t runs = 0;
    for (std::size_t i = 0; i < a.size(); ++i) runs += i == 0 || K.without(a[i].key, v) != K.without(a[i - 1].key, v);
    for (std::size_t m = 0; m < size; ++m) {
        cols[m].clear();
        cols[m].reserve(runs);
    }
    for_each_run(ring, a, v, g, [&](const auto& rest, std::vector<E>& run) {
        poll_terms(run.size() * run.size());  // the shift's steps
        zelk_poly::sparse::taylor_shift(ring.field(), std::span<E>(run), alpha);
        for (std::size_t m = 0; m < run.size(); ++m) {
            if (!ring.zero(run[m])) cols[m].push_back({rest, run[m]});
        }
    });
}
template <class R>
std::vector<TermsOf<R>> taylor_columns(const R& ring, const TermsOf<R>& a, std::size_t v,
                                       const typename R::E& alpha, std::size_t size) {
    std::vector<TermsOf<R>> cols;
    std::vector<typename R::E> g;
    taylor_columns_into(ring, a, v, alpha, std::max<std::size_t>(size, degree(ring, a, v) + 1), cols, g);
    return cols;
}

// sum_m cols[m] (x_v - alpha)^m into out, the columns free of x_v and of
// every later variable; g is scratch. The columns are merged by their
// terms' other exponents (each column is sorted), so each group of equal
// ones is one shift.
template <class R>
void from_taylor_into(const R& ring, std::span<const TermsOf<R>> cols, std::size_t v, const typename R::E& alpha,
                      TermsOf<R>& out, std::vector<typename R::E>& g) {
    using E = typename R::E;
    const auto& f = ring.field();
    const auto& K = ring.keys();
    out.clear();
    if (cols.size() == 1) {
        out = cols[0];
        return;
    }
    std::size_t total = 0;
    for (const auto& col : cols) total += col.size();
    out.reserve(total);
    boost::container::small_vector<std::size_t, 8> at(cols.size(), 0);
    const E neg = f.neg(alpha);
    for (;;) {
        const typename R::Key* rest = nullptr;
        for (std::size_t m = 0; m < cols.size(); ++m) {
            if (at[m] < cols[m].size() && (rest == nullptr || K.greater(cols[m][at[m]].key, *rest))) {
                rest = &cols[m][at[m]].key;
            }
        }
        if (rest == nullptr) break;
        const typename R::Key key = *rest;
        g.assign(cols.size(), f.zero());
        std::size_t top = 0;
        for (std::size_t m = 0; m < cols.size(); ++m) {
            if (at[m] < cols[m].size() && cols[m][at[m]].key == key) {
                g[m] = cols[m][at[m]++].c;
                top = m;
            }
        }
        g.resize(top + 1);
        poll_terms(g.size() * g.size());
        zelk_poly::sparse::taylor_shift(f, std::span<E>(g), neg);
        for (std::size_t e = g.size(); e-- > 0;) {
            if (!ring.zero(g[e])) out.push_back({K.raise(key, v, e), g[e]});
        }
    }
}
template <class R>
TermsOf<R> from_taylor(const R& ring, const std::vector<TermsOf<R>>& cols, std::size_t v,
                       const typename R::E& alpha) {
    TermsOf<R> out;
    std::vector<typename R::E> g;
    from_taylor_into(ring, std::span<const TermsOf<R>>(cols), v, alpha, out, g);
    return out;
}

template <class R, class D>
TermsOf<R> pack(const R& ring, const SparseMultivariatePolynomial<D, Lex>& p) {
    const auto& K = ring.keys();
    TermsOf<R> out;
    poll_terms(p.size());
    out.reserve(p.size());
    for (const auto& [e, c] : p.terms()) out.push_back({K.pack(e), coeff_in(ring.field(), c)});
    std::sort(out.begin(), out.end(), [&](const auto& x, const auto& y) { return K.greater(x.key, y.key); });
    return out;
}

template <class R, class D>
SparseMultivariatePolynomial<D, Lex> unpack(const R& ring, const D& domain, const TermsOf<R>& a) {
    poll_terms(a.size());
    const std::size_t n = ring.n_vars();
    std::vector<std::pair<ExponentVector, typename D::Element>> terms;
    terms.reserve(a.size());
    for (const auto& t : a) {
        ExponentVector e(n, 0);
        for (std::size_t v = 0; v < n; ++v) e[v] = ring.keys().exp(t.key, v);
        terms.emplace_back(std::move(e), coeff_out(ring.field(), t.c));
    }
    return SparseMultivariatePolynomial<D, Lex>::from_terms(domain, n, std::move(terms));
}

// The point's residues x_1 .. x_{n-1} as elements of F (entry 0 unread).
template <class F>
std::vector<typename F::Element> residues(const F& f, const FiniteField& field,
                                          std::span<const FiniteFieldElement> point, std::size_t n) {
    std::vector<typename F::Element> alpha(n, f.zero());
    for (std::size_t j = 1; j < n; ++j) alpha[j] = coeff_in(f, field.element(point[j].value));
    return alpha;
}

}  // namespace
}  // namespace zelk_poly::factor::eez::kernel
