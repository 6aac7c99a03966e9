#include "poly/factor/eez/word_lift.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "core/small_vector.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/factor/eez/diophantine.hpp"
#include "poly/packed_monomial.hpp"
#include "poly/sparse_packed.hpp"

namespace zelk_poly::factor::eez {

namespace {

using zelk_domain::integer::Integer;
using zelk_domain::modular::WordField;
using zelk_poly::packed::Packing;

// An exponent outgrew its bit field: the caller retries on exponent vectors.
struct Declined {};

// A pass over n terms (or n term pairs of a product) counts n steps of the
// interrupt countdown: the lift's steps each touch thousands of terms, and
// one poll a step leaves far too long between two checks of the host.
void poll_terms(std::size_t n) {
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
    static constexpr bool kWords = std::is_same_v<F, WordField> && std::is_same_v<K, PackedKeys>;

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

// Sorted descending, equal keys added, zeros dropped.
template <class R>
void normalize(const R& ring, TermsOf<R>& t) {
    const auto& K = ring.keys();
    poll_terms(t.size());
    std::sort(t.begin(), t.end(), [&](const auto& a, const auto& b) { return K.greater(a.key, b.key); });
    std::size_t out = 0;
    for (std::size_t i = 0; i < t.size();) {
        auto s = std::move(t[i++]);
        while (i < t.size() && t[i].key == s.key) s.c = ring.field().add(s.c, t[i++].c);
        if (!ring.zero(s.c)) t[out++] = std::move(s);
    }
    t.resize(out);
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
            // dense chunks), the keys handed over as words of this packing.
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
    append_products(ring, big, small, out);
    normalize(ring, out);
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

// sum sigma_i B_i = c for fixed images f_i in x_0 .. x_{k-1}: the images of
// every level and their cofactors (as coefficients of the level's last
// variable) and the Bezout cofactors at the bottom are made once, and the
// bottom's answers are read off x_0^e s_i mod f_i, made once per e. Every
// level keeps its scratch lists, so a solve allocates little once they have
// grown (one solve at a time per level: the recursion only goes down).
template <class R>
class Solver {
public:
    using E = typename R::E;
    using Terms = TermsOf<R>;
    using Dense = DenseUnivariatePolynomial<typename R::Field>;

    Solver(const R& ring, std::vector<Terms> images, std::span<const E> alpha, std::size_t k)
        : R_(ring), alpha_(alpha.begin(), alpha.end()), k_(k), levels_(k + 1) {
        levels_[k].images = std::move(images);
        const std::size_t r = levels_[k].images.size();
        for (std::size_t l = k; l >= 2; --l) levels_[l - 1].images = make_level(l);
        std::vector<Dense> bottom;
        bottom.reserve(r);
        for (const Terms& g : levels_[1].images) bottom.push_back(to_dense(g));
        base_.emplace(std::move(bottom));
        // A zero image (possible for a single factor) leaves nothing to
        // divide by: every solve fails, as its division would.
        const bool usable = base_->s && std::none_of(base_->f.begin(), base_->f.end(),
                                                     [](const Dense& g) { return g.coeffs.empty(); });
        if (usable) {
            rems_.resize(r);
            lead_inv_.reserve(r);
            for (std::size_t i = 0; i < r; ++i) {
                const Dense& fi = base_->f[i];
                lead_inv_.push_back(*R_.field().inv(fi.coeffs.back()));
                // x_0^0 s_i mod f_i, padded to deg f_i entries.
                auto qr = (*base_->s)[i].div_rem(fi);
                ZELK_ASSERT(qr.has_value(), "a nonzero image divides");
                auto rem = std::move(qr->second.coeffs);
                rem.resize(fi.coeffs.size() - 1, R_.field().zero());
                widest_ = std::max(widest_, rem.size());
                rems_[i].push_back(std::move(rem));
            }
        }
        scratch_.resize(k + 1);
    }

    std::optional<std::vector<Terms>> solve(const Terms& c) const {
        std::vector<Terms> out;
        if (!solve_into(k_, c, out)) return std::nullopt;
        return out;
    }
    // The same answer into out (its lists reused); false for nothing.
    bool solve(const Terms& c, std::vector<Terms>& out) const { return solve_into(k_, c, out); }

    std::size_t live() const { return k_; }

    // Live variables x_0 .. x_{k-1} for k above the current count: images
    // in those variables whose values at x_j = a_j for the new j are the
    // current images (false, and no change, when they are not). The levels
    // below are kept, so the answers are those of a solver made afresh from
    // these images.
    bool extend(std::vector<Terms> images, std::size_t k) {
        ZELK_ASSERT(k > k_ && k < alpha_.size() + 1, "the point has an entry for each new variable");
        const std::size_t old = k_;
        levels_.resize(k + 1);
        levels_[k].images = std::move(images);
        for (std::size_t l = k; l > old + 1; --l) levels_[l - 1].images = make_level(l);
        std::vector<Terms> below = make_level(old + 1);
        if (below != levels_[old].images) {
            levels_.resize(old + 1);
            return false;
        }
        k_ = k;
        scratch_.resize(k_ + 1);
        return true;
    }

private:
    struct Level {
        std::vector<Terms> images;
        std::vector<std::vector<Terms>> cofactors;
    };
    // One level's lists, reused from solve to solve.
    struct Scratch {
        std::vector<Terms> e;  // c's Taylor coefficients
        std::vector<std::vector<Terms>> cols;  // cols[i][m]: of sigma_i
        std::vector<Terms> delta;
        std::vector<E> run;
    };

    // Level l's cofactors (as coefficients of x_{l-1}) from its images; the
    // images at x_{l-1} = a_{l-1} returned.
    std::vector<Terms> make_level(std::size_t l) {
        Level& level = levels_[l];
        const std::vector<Terms>& f = level.images;
        const std::size_t r = f.size();
        const Terms unit{{R_.keys().one(), R_.field().one()}};
        // prefix[i] is the product of the images before i.
        std::vector<Terms> prefix(r);
        prefix[0] = unit;
        for (std::size_t i = 1; i < r; ++i) prefix[i] = mul(R_, prefix[i - 1], f[i - 1]);
        Terms suffix = unit;
        level.cofactors.resize(r);
        for (std::size_t i = r; i-- > 0;) {
            level.cofactors[i] = taylor_columns(R_, mul(R_, prefix[i], suffix), l - 1, alpha_[l - 1], 0);
            if (i > 0) suffix = mul(R_, suffix, f[i]);
        }
        std::vector<Terms> below;
        below.reserve(r);
        for (const Terms& g : f) below.push_back(eval_last(R_, g, l - 1, alpha_[l - 1]));
        return below;
    }

    Dense to_dense(const Terms& g) const {
        const auto& f = R_.field();
        typename Dense::Coeffs c;
        for (const auto& t : g) {
            const std::size_t e = R_.keys().exp(t.key, 0);
            if (c.size() <= e) c.resize(e + 1, f.zero());
            c[e] = f.add(c[e], t.c);
        }
        return Dense::from_coeffs(std::move(c), f);
    }

    // x_0^e s_i mod f_i, from x_0^{e-1} s_i mod f_i by one shift and one
    // reduction, made on first need.
    const std::vector<E>& rem(std::size_t i, std::uint64_t e) const {
        const auto& f = R_.field();
        const auto& fi = base_->f[i].coeffs;
        std::vector<std::vector<E>>& table = rems_[i];
        while (table.size() <= e) {
            const std::vector<E>& prev = table.back();
            std::vector<E> next(prev.size(), f.zero());
            if (!prev.empty()) {
                const E top = f.mul(prev.back(), lead_inv_[i]);
                for (std::size_t j = next.size(); j-- > 1;) next[j] = prev[j - 1];
                if (!R_.zero(top)) {
                    for (std::size_t j = 0; j < next.size(); ++j) next[j] = f.sub(next[j], f.mul(top, fi[j]));
                }
            }
            table.push_back(std::move(next));
        }
        return table[e];
    }

    // sigma_i = c s_i mod f_i, a sum of the rows made once, read back as terms.
    // The rows are kept while they hold at most kRowEntries elements per
    // factor; a right-hand side of higher degree in x_0 takes one product
    // and one division per factor instead.
    static constexpr std::size_t kRowEntries = std::size_t{1} << 16;

    // Dense coefficients in x_0, lowest first, as terms highest first.
    void read_back(const std::vector<E>& dense, Terms& out) const {
        for (std::size_t e = dense.size(); e-- > 0;) {
            if (!R_.zero(dense[e])) out.push_back({R_.keys().raise(R_.keys().one(), 0, e), dense[e]});
        }
    }

    bool base_into(const Terms& c, std::vector<Terms>& sigma) const {
        if (rems_.empty()) return false;
        const auto& f = R_.field();
        const std::size_t r = rems_.size();
        sigma.resize(r);
        // Lex order: the first term has the highest power of x_0.
        const std::uint64_t top = c.empty() ? 0 : R_.keys().exp(c.front().key, 0);
        if ((top + 1) * widest_ > kRowEntries) {
            auto rems = base_->solve(to_dense(c));
            if (!rems) return false;
            for (std::size_t i = 0; i < r; ++i) {
                sigma[i].clear();
                read_back((*rems)[i].coeffs, sigma[i]);
            }
            return true;
        }
        Scratch& s = scratch_[1];
        for (std::size_t i = 0; i < r; ++i) {
            sigma[i].clear();
            s.run.assign(rems_[i].front().size(), f.zero());
            for (const auto& t : c) {
                const std::vector<E>& row = rem(i, R_.keys().exp(t.key, 0));
                for (std::size_t j = 0; j < row.size(); ++j) {
                    if (!R_.zero(row[j])) s.run[j] = f.add(s.run[j], f.mul(t.c, row[j]));
                }
            }
            read_back(s.run, sigma[i]);
        }
        return true;
    }

    // x_{k-1} evaluated away, the smaller problem solved, then the error
    // corrected one coefficient of x_{k-1} at a time; the answer into out.
    bool solve_into(std::size_t k, const Terms& c, std::vector<Terms>& out) const {
        if (k == 1) return base_into(c, out);
        const std::size_t v = k - 1;
        Scratch& s = scratch_[k];
        const std::uint64_t d = degree(R_, c, v);
        if (d == 0) return solve_into(k - 1, c, out);
        std::vector<Terms>& e = s.e;
        taylor_columns_into(R_, c, v, alpha_[v], d + 1, e, s.run);
        // Coefficient 0 is c at the point; the updates below never touch it.
        if (!solve_into(k - 1, e[0], out)) return false;
        const std::vector<std::vector<Terms>>& cof = levels_[k].cofactors;
        const std::size_t r = cof.size();
        // Only the coefficients m = 1 .. d of the error are read.
        auto subtract = [&](const Terms& sg, std::size_t i, std::uint64_t m) {
            for (std::uint64_t j = 1; m + j <= d && j < cof[i].size(); ++j) {
                if (cof[i][j].empty()) continue;
                // Through the two scratch lists: no allocation once they
                // have grown.
                mul_into(R_, sg, cof[i][j], product_);
                if (product_.empty()) continue;
                merge_into(R_, e[m + j], product_, true, sum_);
                std::swap(e[m + j], sum_);
            }
        };
        std::vector<std::vector<Terms>>& cols = s.cols;
        if (cols.size() < r) cols.resize(r);
        for (std::size_t i = 0; i < r; ++i) {
            if (cols[i].size() < d + 1) cols[i].resize(d + 1);
            for (std::uint64_t m = 0; m <= d; ++m) cols[i][m].clear();
        }
        for (std::size_t i = 0; i < r; ++i) {
            subtract(out[i], i, 0);
            std::swap(cols[i][0], out[i]);
        }
        for (std::uint64_t m = 1; m <= d; ++m) {
            zelk_core::interrupt::poll();
            if (e[m].empty()) continue;
            if (!solve_into(k - 1, e[m], s.delta)) return false;
            for (std::size_t i = 0; i < r; ++i) {
                subtract(s.delta[i], i, m);
                std::swap(cols[i][m], s.delta[i]);
            }
        }
        for (std::size_t i = 0; i < r; ++i) {
            from_taylor_into(R_, std::span<const Terms>(cols[i].data(), d + 1), v, alpha_[v], out[i], s.run);
        }
        return true;
    }

    R R_;
    std::vector<E> alpha_;
    std::size_t k_;
    std::vector<Level> levels_;
    std::optional<detail::BaseCase<typename R::Field>> base_;
    std::vector<E> lead_inv_;  // 1 / lc(f_i) at the bottom
    std::size_t widest_ = 0;   // the longest row of rems_
    mutable std::vector<std::vector<std::vector<E>>> rems_;  // rems_[i][e] = x_0^e s_i mod f_i
    mutable std::vector<Scratch> scratch_;  // by level
    // Scratch of the error updates (one at a time at every level).
    mutable Terms product_, sum_;
};

// u keeps its terms below its top power of x_0 and gets x_0^top * lc instead.
template <class R>
TermsOf<R> impose_leading(const R& ring, const TermsOf<R>& u, const TermsOf<R>& lc) {
    const auto& K = ring.keys();
    const std::uint64_t top = degree(ring, u, 0);
    TermsOf<R> out;
    out.reserve(u.size() + lc.size());
    for (const auto& t : u) {
        if (K.exp(t.key, 0) != top) out.push_back(t);
    }
    for (const auto& t : lc) out.push_back({K.raise(K.without(t.key, 0), 0, top), t.c});
    normalize(ring, out);
    return out;
}

// The point's residues x_1 .. x_{n-1} as elements of F (entry 0 unread).
template <class F>
std::vector<typename F::Element> residues(const F& f, const FiniteField& field,
                                          std::span<const FiniteFieldElement> point, std::size_t n) {
    std::vector<typename F::Element> alpha(n, f.zero());
    for (std::size_t j = 1; j < n; ++j) alpha[j] = coeff_in(f, field.element(point[j].value));
    return alpha;
}

// The lift on one kernel instance; throws Declined when the keys overflow.
template <class R>
word::LiftOutcome lift_on(const R& ring, const FPolynomial& f, std::span<const FiniteFieldElement> point,
                          std::span<const FPolynomial> factors, std::span<const FPolynomial> lcs, bool want_misses) {
    using Terms = TermsOf<R>;
    const auto& K = ring.keys();
    const FiniteField& field = f.domain();
    const std::size_t n = f.n_vars();
    const std::size_t r = factors.size();
    const auto alpha = residues(ring.field(), field, point, n);
    // targets[b] and lc[b][i]: f and the imposed coefficients at x_j = a_j
    // for j > b, each from the next by evaluating its last variable.
    std::vector<Terms> targets(n);
    std::vector<std::vector<Terms>> lc(n, std::vector<Terms>(r));
    targets[n - 1] = pack(ring, f);
    for (std::size_t i = 0; i < r; ++i) lc[n - 1][i] = pack(ring, lcs[i]);
    for (std::size_t b = n - 1; b-- > 1;) {
        targets[b] = eval_last(ring, targets[b + 1], b + 1, alpha[b + 1]);
        for (std::size_t i = 0; i < r; ++i) lc[b][i] = eval_last(ring, lc[b + 1][i], b + 1, alpha[b + 1]);
    }
    std::optional<Solver<R>> solver;
    // Scratch of the corrections, reused for every coefficient.
    std::vector<Terms> sigma;
    Terms cm, sum, acc, delta, prod;
    std::vector<Terms> u(r);
    for (std::size_t i = 0; i < r; ++i) {
        u[i] = pack(ring, factors[i]);
        for (const auto& x : u[i]) ZELK_ASSERT(K.free_from(x.key, 1), "factor images must be in x_0 alone");
    }

    for (std::size_t b = 1; b < n; ++b) {
        for (std::size_t i = 0; i < r; ++i) u[i] = impose_leading(ring, u[i], lc[b][i]);
        const Terms& target = targets[b];
        const std::uint64_t d = degree(ring, target, b);
        const std::vector<Terms> t = taylor_columns(ring, target, b, alpha[b], d + 1);
        std::vector<std::uint64_t> target_deg(b + 1);
        for (std::size_t v = 0; v <= b; ++v) target_deg[v] = degree(ring, target, v);

        std::vector<std::vector<Terms>> uc(r);
        for (std::size_t i = 0; i < r; ++i) uc[i] = taylor_columns(ring, u[i], b, alpha[b], d + 1);
        // part[k][m]: coefficient m of u_0 ... u_k, for k >= 1.
        std::vector<std::vector<Terms>> part(r, std::vector<Terms>(d + 1));
        auto partial = [&](std::size_t k, std::uint64_t m) -> const Terms& { return k == 0 ? uc[0][m] : part[k][m]; };
        // Each product sorted on its own and merged in: one sort of all
        // of them (millions of terms on large inputs) runs long past any
        // poll.
        auto update = [&](std::uint64_t m) {
            for (std::size_t k = 1; k < r; ++k) {
                Terms& pk = part[k][m];
                pk.clear();
                for (std::uint64_t j = 0; j <= m; ++j) {
                    mul_into(ring, partial(k - 1, j), uc[k][m - j], prod);
                    if (prod.empty()) continue;
                    merge_into(ring, pk, prod, false, sum);
                    std::swap(pk, sum);
                }
            }
        };
        // col_deg[i][m][v]: the degree of uc[i][m] in x_v, v < b, kept
        // up to date as the columns change.
        std::vector<std::vector<std::vector<std::uint64_t>>> col_deg(r);
        auto note_degrees = [&](std::size_t i, std::size_t m) {
            std::vector<std::uint64_t>& dg = col_deg[i][m];
            dg.assign(b, 0);
            for (const auto& x : uc[i][m]) {
                for (std::size_t v = 0; v < b; ++v) dg[v] = std::max(dg[v], K.exp(x.key, v));
            }
        };
        if (want_misses) {
            for (std::size_t i = 0; i < r; ++i) {
                col_deg[i].resize(uc[i].size());
                for (std::size_t m = 0; m < uc[i].size(); ++m) note_degrees(i, m);
            }
        }
        // Written in powers of (x_b - a_b), a factor only gains coefficients,
        // so its degree in each variable never drops; degrees add in a
        // product over GF(p), and a sum above the target's cannot come back.
        auto fits = [&] {
            for (std::size_t v = 0; v <= b; ++v) {
                std::uint64_t total = 0;
                for (std::size_t i = 0; i < r; ++i) {
                    std::uint64_t dv = 0;
                    for (std::size_t m = 0; m < uc[i].size(); ++m) {
                        if (uc[i][m].empty()) continue;
                        dv = std::max(dv, v == b ? std::uint64_t{m} : col_deg[i][m][v]);
                    }
                    total += dv;
                }
                if (total > target_deg[v]) return false;
            }
            return true;
        };

        update(0);
        for (std::uint64_t m = 1; m <= d; ++m) {
            zelk_core::interrupt::poll();
            update(m);
            merge_into(ring, t[m], partial(r - 1, m), true, cm);
            if (cm.empty()) continue;
            if (!solver || solver->live() != b) {
                std::vector<Terms> images;
                images.reserve(r);
                for (std::size_t i = 0; i < r; ++i) images.push_back(uc[i][0]);
                // Below x_b the images are the factors lifted so far, so the
                // last solver grows to x_b instead of being made again.
                if (!solver || !solver->extend(images, b)) {
                    solver.emplace(ring, std::move(images), alpha, b);
                }
            }
            if (!solver->solve(cm, sigma)) return word::LiftOutcome{};
            for (std::size_t i = 0; i < r; ++i) {
                merge_into(ring, uc[i][m], sigma[i], false, sum);
                std::swap(uc[i][m], sum);
                if (want_misses) note_degrees(i, m);
            }
            // Coefficient m of u_0 ... u_k grows by
            // delta_k = delta_{k-1} u_k[0] + (u_0 ... u_{k-1})[0] sigma_k.
            delta = sigma[0];
            for (std::size_t k = 1; k < r; ++k) {
                mul_into(ring, delta, uc[k][0], prod);
                mul_into(ring, partial(k - 1, 0), sigma[k], sum);
                merge_into(ring, prod, sum, false, acc);
                merge_into(ring, part[k][m], acc, false, sum);
                std::swap(part[k][m], sum);
                std::swap(delta, acc);
            }
            if (want_misses && !fits()) return word::LiftOutcome{std::nullopt, true};
        }
        // Later variables keep this product at their point, so a miss here
        // is final; lifting on would only grow the factors.
        if (want_misses) {
            // Degrees in x_b add up, so within the target's the product is
            // known from its coefficients 0 .. d.
            bool equal = fits();
            for (std::uint64_t m = 0; equal && m <= d; ++m) {
                equal = partial(r - 1, m) == t[m];
            }
            if (!equal) return word::LiftOutcome{std::nullopt, true};
        }
        for (std::size_t i = 0; i < r; ++i) u[i] = from_taylor(ring, uc[i], b, alpha[b]);
    }

    std::vector<FPolynomial> out;
    out.reserve(r);
    for (const Terms& g : u) out.push_back(unpack(ring, field, g));
    return word::LiftOutcome{std::move(out), false};
}

// A polynomial of a Diophantine problem in x_0 .. x_{k-1}, packed; panics
// when it has other variables than the ring's or one past x_{k-1}.
template <class R, class D>
TermsOf<R> pack_problem(const R& ring, const SparseMultivariatePolynomial<D, Lex>& g, std::size_t k) {
    ZELK_ASSERT(g.n_vars() == ring.n_vars(), "polynomials must have the same number of variables");
    TermsOf<R> t = pack(ring, g);
    for (const auto& x : t) {
        ZELK_ASSERT(ring.keys().free_from(x.key, k), "Diophantine equation has a variable past x_" +
                                                         std::to_string(k - 1));
    }
    return t;
}

// The Diophantine solve on one kernel instance; throws Declined as above.
template <class R, class D>
std::optional<std::vector<SparseMultivariatePolynomial<D, Lex>>> diophantine_on(
    const R& ring, std::span<const SparseMultivariatePolynomial<D, Lex>> factors,
    const SparseMultivariatePolynomial<D, Lex>& rhs, std::span<const typename R::E> alpha, std::size_t k) {
    std::vector<TermsOf<R>> images;
    images.reserve(factors.size());
    for (const auto& g : factors) images.push_back(pack_problem(ring, g, k));
    const TermsOf<R> c = pack_problem(ring, rhs, k);
    const Solver<R> solver(ring, std::move(images), alpha, k);
    auto sigma = solver.solve(c);
    if (!sigma) return std::nullopt;
    std::vector<SparseMultivariatePolynomial<D, Lex>> out;
    out.reserve(sigma->size());
    for (const TermsOf<R>& s : *sigma) out.push_back(unpack(ring, rhs.domain(), s));
    return out;
}

template <class D>
void check_problem(std::span<const SparseMultivariatePolynomial<D, Lex>> factors,
                   std::span<const typename D::Element> point, std::size_t k) {
    ZELK_ASSERT(!factors.empty(), "Diophantine equation needs at least one factor");
    ZELK_ASSERT(k >= 1, "Diophantine equation needs the main variable");
    ZELK_ASSERT(k - 1 < point.size() || k == 1, "evaluation point has no entry for x_" + std::to_string(k - 1));
}

}  // namespace

namespace word {

std::optional<LiftOutcome> lift_imposed(const FPolynomial& f, std::span<const FiniteFieldElement> point,
                                        std::span<const FPolynomial> factors, std::span<const FPolynomial> lcs,
                                        bool want_misses) {
    const WordField* wf = f.domain().word_field();
    const std::size_t n = f.n_vars();
    if (wf == nullptr || !PackedKeys::fits(n) || n < 2 || point.size() < n) return std::nullopt;
    try {
        return lift_on(Ring<WordField, PackedKeys>(*wf, PackedKeys(n)), f, point, factors, lcs, want_misses);
    } catch (const Declined&) {
        return std::nullopt;
    }
}

std::optional<std::optional<std::vector<FPolynomial>>> diophantine(std::span<const FPolynomial> factors,
                                                                   const FPolynomial& rhs,
                                                                   std::span<const FiniteFieldElement> point,
                                                                   std::size_t k) {
    const FiniteField& field = rhs.domain();
    const WordField* wf = field.word_field();
    const std::size_t n = rhs.n_vars();
    check_problem<FiniteField>(factors, point, k);
    if (wf == nullptr || !PackedKeys::fits(n)) return std::nullopt;
    try {
        const auto alpha = residues(*wf, field, point, k);
        return diophantine_on<Ring<WordField, PackedKeys>, FiniteField>(Ring<WordField, PackedKeys>(*wf, PackedKeys(n)),
                                                                        factors, rhs, alpha, k);
    } catch (const Declined&) {
        return std::nullopt;
    }
}

}  // namespace word

namespace detail {

std::optional<std::vector<FPolynomial>> lift_imposed_generic(const FPolynomial& f,
                                                             std::span<const FiniteFieldElement> point,
                                                             std::span<const FPolynomial> factors,
                                                             std::span<const FPolynomial> lcs, bool* misses) {
    const std::size_t n = f.n_vars();
    if (n <= 1) return std::vector<FPolynomial>(factors.begin(), factors.end());
    const bool want = misses != nullptr;
    auto answer = [&](word::LiftOutcome w) {
        if (misses && w.misses) *misses = true;
        return std::move(w.lifted);
    };
    if (const WordField* wf = f.domain().word_field()) {
        return answer(lift_on(Ring<WordField, VectorKeys>(*wf, VectorKeys(n)), f, point, factors, lcs, want));
    }
    return answer(lift_on(Ring<FiniteField, VectorKeys>(f.domain(), VectorKeys(n)), f, point, factors, lcs, want));
}

std::optional<std::vector<FPolynomial>> diophantine_generic(std::span<const FPolynomial> factors,
                                                            const FPolynomial& c,
                                                            std::span<const FiniteFieldElement> point,
                                                            std::size_t k) {
    check_problem<FiniteField>(factors, point, k);
    const FiniteField& field = c.domain();
    const std::size_t n = c.n_vars();
    if (const WordField* wf = field.word_field()) {
        const auto alpha = residues(*wf, field, point, k);
        return diophantine_on<Ring<WordField, VectorKeys>, FiniteField>(Ring<WordField, VectorKeys>(*wf, VectorKeys(n)),
                                                                        factors, c, alpha, k);
    }
    const auto alpha = residues(field, field, point, k);
    return diophantine_on<Ring<FiniteField, VectorKeys>, FiniteField>(Ring<FiniteField, VectorKeys>(field, VectorKeys(n)),
                                                                      factors, c, alpha, k);
}

}  // namespace detail

}  // namespace zelk_poly::factor::eez

namespace zelk_poly::factor::eez::word {

namespace {

using Words = std::vector<std::uint64_t>;
using WordRing = Ring<WordField, PackedKeys>;

// a + c b into a (b no longer than a).
void add_scaled(const WordField& f, Words& a, std::uint64_t c, const Words& b) {
    for (std::size_t i = 0; i < b.size(); ++i) a[i] = f.add(a[i], f.mul(c, b[i]));
}

// a b added into out (out long enough).
void add_product(const WordField& f, Words& out, const Words& a, const Words& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == 0) continue;
        for (std::size_t j = 0; j < b.size(); ++j) out[i + j] = f.add(out[i + j], f.mul(a[i], b[j]));
    }
}

// The terms of a polynomial in x_0 alone, dense; nothing when another
// variable occurs.
std::optional<Words> dense_in_x0(const WordRing& ring, const TermsOf<WordRing>& t, std::size_t len) {
    Words v(len, 0);
    for (const auto& x : t) {
        const std::uint64_t e = ring.keys().exp(x.key, 0);
        if (!ring.keys().free_from(x.key, 1) || e >= len) return std::nullopt;
        v[e] = ring.field().add(v[e], x.c);
    }
    return v;
}

}  // namespace

namespace detail {
std::vector<std::uint64_t> monic_dense(const FPolynomial& g) {
    const WordField* wf = g.domain().word_field();
    if (wf == nullptr || g.is_zero()) return {};
    Words v(g.degree_in(0) + 1, 0);
    for (const auto& [e, c] : g.terms()) v[e[0]] = wf->add(v[e[0]], *c.value.to_u64());
    while (!v.empty() && v.back() == 0) v.pop_back();
    if (v.empty()) return v;
    const std::uint64_t inv = *wf->inv(v.back());
    for (std::uint64_t& x : v) x = wf->mul(x, inv);
    return v;
}
}  // namespace detail

namespace {

// t with every variable but x_0 and x_v at the point; powers[j][e] is
// a_j^e where held.
TermsOf<WordRing> keep_two(const WordRing& ring, const TermsOf<WordRing>& t, std::span<const std::uint64_t> alpha,
                           const std::vector<Words>& powers, std::size_t v) {
    const WordField& f = ring.field();
    const PackedKeys& K = ring.keys();
    TermsOf<WordRing> out;
    out.reserve(t.size());
    for (const auto& x : t) {
        std::uint64_t c = x.c;
        for (std::size_t j = 1; j < ring.n_vars() && c != 0; ++j) {
            if (j == v) continue;
            const std::uint64_t e = K.exp(x.key, j);
            if (e == 0) continue;
            c = f.mul(c, e < powers[j].size() ? powers[j][e] : f.pow(alpha[j], e));
        }
        if (c == 0) continue;
        std::uint64_t key = K.raise(K.one(), 0, K.exp(x.key, 0));
        out.push_back({K.raise(key, v, K.exp(x.key, v)), c});
    }
    normalize(ring, out);
    return out;
}

bool free_of_others(const FPolynomial& g) {
    for (const auto& [e, x] : g.terms()) {
        for (std::size_t j = 1; j < e.size(); ++j) {
            if (e[j] != 0) return false;
        }
    }
    return true;
}

}  // namespace

std::optional<LiftCheck> LiftCheck::make(const FPolynomial& f, std::span<const FiniteFieldElement> point,
                                         std::span<const FPolynomial> images) {
    const FiniteField& field = f.domain();
    const WordField* wf = field.word_field();
    const std::size_t n = f.n_vars();
    if (wf == nullptr || !PackedKeys::fits(n) || n < 2 || point.size() < n || images.empty()) return std::nullopt;
    try {
        const WordRing ring(*wf, PackedKeys(n));
        LiftCheck out(*wf);
        out.alpha_ = residues(*wf, field, point, n);
        // The monic images and their Bezout cofactors.
        std::vector<DenseUnivariatePolynomial<WordField>> base;
        for (const FPolynomial& g : images) {
            Words v = detail::monic_dense(g);
            if (v.size() < 2 || !free_of_others(g)) return std::nullopt;
            out.d0_ += v.size() - 1;
            out.images_.emplace_back(v.begin(), v.end() - 1);
            base.push_back(DenseUnivariatePolynomial<WordField>::from_coeffs(std::move(v), *wf));
        }
        out.base_.emplace(std::move(base));
        if (!out.base_->s) return std::nullopt;
        const TermsOf<WordRing> packed = pack(ring, f);
        out.powers_.resize(n);
        for (std::size_t j = 1; j < n; ++j) {
            Words& pw = out.powers_[j];
            pw.assign(degree(ring, packed, j) + 1, 1);
            for (std::size_t e = 1; e < pw.size(); ++e) pw[e] = wf->mul(pw[e - 1], out.alpha_[j]);
        }
        out.keys_.reserve(packed.size());
        out.coeffs_.reserve(packed.size());
        for (const auto& x : packed) {
            out.keys_.push_back(x.key);
            out.coeffs_.push_back(x.c);
        }
        out.checks_.resize(n);
        out.made_.assign(n, false);
        return out;
    } catch (const Declined&) {
        return std::nullopt;
    }
}

void LiftCheck::make_image(std::size_t v) {
    made_[v] = true;
    const WordField* wf = &field_;
    const std::size_t n = checks_.size();
    const WordRing ring(field_, PackedKeys(n));
    const std::size_t r = images_.size();
    const std::size_t d0 = d0_;
    TermsOf<WordRing> packed;
    packed.reserve(keys_.size());
    for (std::size_t k = 0; k < keys_.size(); ++k) packed.push_back({keys_[k], coeffs_[k]});
    const TermsOf<WordRing> target = keep_two(ring, packed, alpha_, powers_, v);
    if (degree(ring, target, 0) != d0) return;
    const std::uint64_t d = degree(ring, target, v);
    if (d == 0) return;
    // f there in powers of t, dense in x_0, made monic as a series:
    // M = T / c, c the coefficient of x_0^d0.
    std::vector<Words> monic_target;
    Words c;
    std::uint64_t c0_inv = 0;
    for (const auto& col : taylor_columns(ring, target, v, alpha_[v], d + 1)) {
        auto t = dense_in_x0(ring, col, d0 + 1);
        if (!t) return;
        c.push_back((*t)[d0]);
        if (monic_target.empty()) {
            if (c[0] == 0) return;
            c0_inv = *wf->inv(c[0]);
        }
        const std::size_t m = monic_target.size();
        for (std::size_t k = 1; k <= m; ++k) add_scaled(*wf, *t, wf->neg(c[k]), monic_target[m - k]);
        for (std::uint64_t& x : *t) x = wf->mul(x, c0_inv);
        monic_target.push_back(std::move(*t));
    }
    // lifted[i][m]: coefficient m of monic factor i (its x_0^d_i term in
    // column 0 only); prefix[k][m]: of factors 0 .. k.
    const auto& base = base_->f;
    std::vector<std::vector<Words>> lifted(r, std::vector<Words>(d + 1));
    for (std::size_t i = 0; i < r; ++i) {
        lifted[i][0] = base[i].coeffs;
        for (std::uint64_t m = 1; m <= d; ++m) lifted[i][m].assign(base[i].coeffs.size() - 1, 0);
    }
    std::vector<std::vector<Words>> prefix(r, std::vector<Words>(d + 1));
    auto column = [&](std::uint64_t m) {
        prefix[0][m] = lifted[0][m];
        for (std::size_t k = 1; k < r; ++k) {
            Words acc(d0 + 1, 0);
            for (std::uint64_t j = 0; j <= m; ++j) add_product(*wf, acc, prefix[k - 1][j], lifted[k][m - j]);
            prefix[k][m] = std::move(acc);
        }
    };
    column(0);
    for (std::uint64_t m = 1; m <= d; ++m) {
        zelk_core::interrupt::poll();
        column(m);
        Words e = monic_target[m];
        const Words& have = prefix[r - 1][m];
        for (std::size_t i = 0; i < have.size() && i < e.size(); ++i) e[i] = wf->sub(e[i], have[i]);
        if (std::all_of(e.begin(), e.end(), [](std::uint64_t x) { return x == 0; })) continue;
        auto sigma = base_->solve(DenseUnivariatePolynomial<WordField>::from_coeffs(std::move(e), *wf));
        if (!sigma) return;
        for (std::size_t i = 0; i < r; ++i) {
            const auto& s = (*sigma)[i].coeffs;
            for (std::size_t j = 0; j < s.size(); ++j) lifted[i][m][j] = s[j];
        }
        column(m);
    }
    for (std::size_t i = 0; i < r; ++i) lifted[i][0].pop_back();  // the top power, kept apart
    checks_[v] = Image{d, std::move(lifted)};
}

bool LiftCheck::made_from(std::span<const FPolynomial> factors) const {
    if (factors.size() != images_.size()) return false;
    for (std::size_t i = 0; i < factors.size(); ++i) {
        Words v = detail::monic_dense(factors[i]);
        if (v.empty() || !free_of_others(factors[i])) return false;
        v.pop_back();
        if (v != images_[i]) return false;
    }
    return true;
}

bool LiftCheck::misses(std::span<const FPolynomial> lcs) {
    const std::size_t r = images_.size();
    ZELK_ASSERT(lcs.size() >= r, "one imposed leading coefficient per factor");
    const WordField& f = field_;
    const WordRing ring(field_, PackedKeys(checks_.size()));
    const PackedKeys& K = ring.keys();
    try {
        // The coefficients packed once (an exponent past its field: the lift decides).
        std::vector<TermsOf<WordRing>> packed(r);
        for (std::size_t i = 0; i < r; ++i) {
            packed[i] = pack(ring, lcs[i]);
            for (const auto& x : packed[i]) {
                if (K.exp(x.key, 0) != 0) return false;  // outside the contract: the lift decides
            }
        }
        for (std::size_t v = 1; v < checks_.size(); ++v) {
            if (!made_[v]) make_image(v);
            if (!checks_[v]) continue;
            const Image& check = *checks_[v];
            std::uint64_t total = 0;
            for (std::size_t i = 0; i < r; ++i) {
                // L_i there in powers of t: scalars.
                Words lc(1, 0);
                for (const auto& x : keep_two(ring, packed[i], alpha_, powers_, v)) {
                    const std::uint64_t e = K.exp(x.key, v);
                    if (lc.size() <= e) lc.resize(e + 1, 0);
                    lc[e] = x.c;
                }
                zelk_poly::sparse::taylor_shift(f, std::span<std::uint64_t>(lc), alpha_[v]);
                if (lc[0] == 0) return false;
                // The degree in t of L_i times the monic factor, truncated at
                // d as the lift's columns are (L_i's own beyond d stay).
                const std::vector<Words>& u = check.monic[i];
                std::uint64_t deg = 0;
                for (std::uint64_t m = std::max<std::uint64_t>(check.d, lc.size() - 1) + 1; m-- > 0;) {
                    if (m < lc.size() && lc[m] != 0) {
                        deg = m;
                        break;
                    }
                    if (m > check.d) continue;
                    Words w(u[0].size(), 0);
                    for (std::uint64_t k = 0; k <= m && k < lc.size(); ++k) {
                        if (lc[k] != 0) add_scaled(f, w, lc[k], u[m - k]);
                    }
                    if (std::any_of(w.begin(), w.end(), [](std::uint64_t x) { return x != 0; })) {
                        deg = m;
                        break;
                    }
                }
                total += deg;
            }
            if (total > check.d) return true;
        }
        return false;
    } catch (const Declined&) {
        return false;
    }
}

}  // namespace zelk_poly::factor::eez::word
