/*
 * Implements SparseMultivariatePolynomial over a domain: terms sit in a hash map from exponent
 * vectors to nonzero coefficients, or, when a packed kernel produced the value, in an adopted term
 * list (listed_) in the kernels' descending order, from which Listed::build fills a map.
 * Arithmetic, division and reduction first try the sparse_packed kernels for large enough operands
 * and fall back to map loops when a kernel declines or is absent. The division fallbacks take
 * terms Lex-largest first through DescendingTerms and subtract shifted divisor multiples.
 * set_term, append_monomial and add_or_sub call own() before editing the map, and long loops poll
 * the interrupt hook.
 */
#pragma once
// Definitions of SparseMultivariatePolynomial. sparse.cpp compiles them for
// the integers, the rationals and GF(p); include this header only to
// instantiate the type over another domain.
#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/interrupt.hpp"
#include "poly/sparse/sparse.hpp"
#include "poly/sparse/radix_sort.hpp"
#include "poly/sparse/sparse_packed.hpp"

namespace zelk_poly::sparse {

namespace detail {

// Shared by eval, eval_keep and drop_variable, so each rejects an index outside [0, n_vars) with
// the same panic message.
[[noreturn]] inline void var_index_out_of_range(std::size_t v, std::uint64_t n_vars) {
    zelk_core::panic("var_index (" + std::to_string(v) + ") must be < n_vars (" + std::to_string(n_vars) + ")");
}

// e + m entry by entry over e's length (both n_vars long), overflow-checked.
inline ExponentVector shifted(const ExponentVector& e, const ExponentVector& m) {
    // Sized from e and indexing m by e's positions, so m must be at least as long as e;
    // mul_monomial asserts that m has n_vars entries before calling.
    ExponentVector r;
    r.reserve(e.size());
    for (std::size_t i = 0; i < e.size(); ++i) r.push_back(add_exponents(e[i], m[i]));
    return r;
}

// a - b entry by entry, for b dividing a.
inline ExponentVector quotient_monomial(const ExponentVector& a, const ExponentVector& b) {
    // Missing entries of b count as 0; the subtraction is unsigned, so no entry of b may exceed
    // a's, which callers ensure by testing monomial_divides first or, in spoly, by passing the lcm
    // as a.
    ExponentVector r;
    r.reserve(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) r.push_back(a[i] - (i < b.size() ? b[i] : 0));
    return r;
}


// A polynomial that hands out its terms from the Lex-largest down while
// multiples of other polynomials are subtracted from it: a term map for the
// coefficients and a max-heap of monomials. Every subtraction only adds
// monomials below the one just taken, so a taken monomial never returns; a
// monomial that cancels stays in the heap and is skipped when it surfaces.
template <class D>
class DescendingTerms {
public:
    using Element = typename D::Element;
    using TermMap = boost::unordered_flat_map<ExponentVector, Element, ExponentHash>;

    // The term map is copied, so the caller's polynomial is untouched; the heap starts with one
    // copy of every key, arranged by Lex so that its front is the Lex-largest.
    DescendingTerms(const D& d, const TermMap& terms) : d_(d), terms_(terms) {
        heap_.reserve(terms.size());
        for (const auto& [e, c] : terms) heap_.push_back(e);
        std::make_heap(heap_.begin(), heap_.end(), Lex{});
    }

    // The Lex-largest remaining term, removed from the set; false when empty.
    bool pop(ExponentVector& m, Element& c) {
        // A key can sit in the heap twice when submul cancelled it and a later submul created it
        // again; whichever copy surfaces first takes the term and erases it, so the other finds
        // nothing and is skipped like any cancelled key.
        while (!heap_.empty()) {
            std::pop_heap(heap_.begin(), heap_.end(), Lex{});
            ExponentVector top = std::move(heap_.back());
            heap_.pop_back();
            auto it = terms_.find(top);
            if (it == terms_.end()) continue;  // cancelled earlier
            c = std::move(it->second);
            terms_.erase(it);
            m = std::move(top);
            return true;
        }
        return false;
    }

    // Subtracts q * x^shift * (g without the term at skip) from the set.
    template <class Map>
    void submul(const Element& q, const ExponentVector& shift, const Map& g, const ExponentVector* skip) {
        // skip is matched by address, not by value, so it only leaves out a term when it points at
        // a key stored in g itself; the left-out lead term is the one whose product with q equals
        // the term pop just removed.
        for (const auto& [e, ce] : g) {
            if (&e == skip) continue;
            ExponentVector key = shifted(e, shift);
            auto [it, inserted] = terms_.try_emplace(std::move(key));
            if (inserted) {
                // A new key starts at 0 - q*ce, and only new keys enter the heap, so the heap
                // grows by at most one entry per created term.
                it->second = d_.neg(d_.mul(q, ce));
                heap_.push_back(it->first);
                std::push_heap(heap_.begin(), heap_.end(), Lex{});
            } else {
                // Zero sums are erased at once; their heap entries stay and pop discards them when
                // they surface.
                zelk_domain::domain::submul(d_, it->second, q, ce);
                if (d_.is_zero(it->second)) terms_.erase(it);
            }
        }
        // Polled by the work done: with coefficients of thousands of words a
        // single reduction step takes milliseconds, and a count of steps
        // alone would reach the host after minutes.
        std::uint64_t words = 1;
        // Each 64 bits of q adds one unit of work per term of g: a 640-bit q over a 100-term g
        // gives words = 11 and polls with 1100, capped at 2^20.
        if constexpr (requires { q.bits(); }) words += q.bits() / 64;
        zelk_core::interrupt::poll(static_cast<std::uint32_t>(std::min<std::uint64_t>(g.size() * words, 1u << 20)));
    }

private:
    // Held by reference, so the domain must outlive this object; the callers build one per
    // division over their own domain_.
    const D& d_;
    TermMap terms_;
    std::vector<ExponentVector> heap_;
};

}  // namespace detail

// Decodes each term's exponents one variable at a time with list.exponent into the reused vector
// e, which emplace copies into the map along with the coefficient.
template <zelk_domain::domain::Domain D, class O>
void SparseMultivariatePolynomial<D, O>::Listed::build() {
    // Polled: a product of millions of terms takes seconds here. An
    // interrupted build leaves the flag unset, and the next reader starts
    // over from an empty map.
    map.clear();
    map.reserve(list.size());
    const std::size_t n = list.n_vars;
    ExponentVector e(n);
    for (std::size_t k = 0; k < list.size(); ++k) {
        zelk_core::interrupt::poll();
        for (std::size_t i = 0; i < n; ++i) e[i] = list.exponent(k, i);
        map.emplace(e, list.coeffs[k]);
    }
}

// Hands back the adopted list itself when there is one; otherwise lays the map out in scratch, n
// exponents per term in the map's iteration order, unsorted, so the result lives only as long as
// scratch.
template <zelk_domain::domain::Domain D, class O>
const typename SparseMultivariatePolynomial<D, O>::TermList& SparseMultivariatePolynomial<D, O>::term_list(
    TermList& scratch) const {
    if (listed_) return listed_->list;
    const std::size_t n = static_cast<std::size_t>(n_vars_);
    // Reassigning scratch drops whatever an earlier call left in it.
    scratch = TermList{n, {}, {}, {}};
    // Sized once and written in place: a copy call per term costs more than its words.
    scratch.exps.resize(terms_.size() * n);
    scratch.coeffs.reserve(terms_.size());
    std::uint64_t* out = scratch.exps.data();
    for (const auto& [e, c] : terms_) {
        // copy_n returns the advanced pointer, so each term's n exponents follow the previous
        // term's; exps was sized to exactly terms * n.
        out = std::copy_n(e.data(), n, out);
        scratch.coeffs.push_back(c);
    }
    return scratch;
}

// Builds the dividend for the division kernels: one packed 64-bit word per term, sorted by
// descending word, with coefficients in matching order; a listed polynomial, one with no
// variables, or one whose degree bounds don't fit a word gets term_list's form instead.
template <zelk_domain::domain::Domain D, class O>
const typename SparseMultivariatePolynomial<D, O>::TermList& SparseMultivariatePolynomial<D, O>::dividend_list(
    TermList& scratch) const {
    const std::size_t n = static_cast<std::size_t>(n_vars_);
    // Leaving first for n == 0 also keeps the 64 / n below from dividing by zero.
    if (listed_ || n == 0) return term_list(scratch);
    using zelk_poly::packed::Packing;
    // One pass over the map (a cache miss a key): the degrees, where each
    // coefficient lies, and each word in fields of 64 / n bits, moved into
    // the degrees' own fields when they fit; a second pass otherwise. Raw
    // arrays: through the vectors, the pass cost more than the sort.
    const unsigned w = unsigned(64 / n);
    std::vector<std::uint64_t> deg(n, 0);
    std::vector<unsigned> even(n);
    // Variable i gets a w-bit field counted from the top, x_0 highest: with n = 3, w = 21 and the
    // shifts are 42, 21, 0. For n > 64, w is 0, every shift is 0 and the first-pass word is not
    // used.
    for (std::size_t i = 0; i < n; ++i) even[i] = w == 0 ? 0 : unsigned((n - 1 - i) * w);
    std::vector<const Element*> at;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> key;
    at.reserve(terms_.size());
    key.reserve(terms_.size());
    // bit_width(any) is the width of the widest exponent: exponents 5 (101) and 2 (010) give any =
    // 7 and width 3, so the first-pass word is usable only when that width is at most w.
    std::uint64_t any = 0;  // every exponent or'ed
    {
        std::uint64_t* const dg = deg.data();
        const unsigned* const sh = even.data();
        for (const auto& [e, c] : terms_) {
            const std::uint64_t* x = e.data();
            std::uint64_t word = 0;
            for (std::size_t i = 0; i < n; ++i) {
                dg[i] = std::max(dg[i], x[i]);
                any |= x[i];
                word |= x[i] << sh[i];
            }
            // Each word is paired with the term's position in at, so after sorting the coefficient
            // is found through the index without the coefficients ever being moved.
            key.emplace_back(word, std::uint32_t(at.size()));
            at.push_back(&c);
        }
    }
    // Field widths come from the per-variable maximum degrees; if they need more than one 64-bit
    // word, the unsorted term_list form is returned instead.
    Packing p = Packing::for_bounds(deg);
    if (!p.fits_word<std::uint64_t>()) return term_list(scratch);
    // Every exponent fits w bits, so the first-pass word holds each field intact and only needs
    // its fields moved to p's shifts; w == 64 (n = 1) goes to the second pass, since the mask
    // would shift 1 by 64 bits.
    if (w > 0 && w < 64 && std::bit_width(any) <= w) {
        const std::uint64_t mask = (std::uint64_t{1} << w) - 1;
        std::vector<unsigned> to(n);
        for (std::size_t i = 0; i < n; ++i) to[i] = p.width[i] == 0 ? 0 : p.shift[i];
        const unsigned* const sh = even.data();
        const unsigned* const dst = to.data();
        for (auto& kv : key) {
            std::uint64_t m = 0;
            // With n = 2 and w = 32, exponents (3, 5) give word 3 << 32 | 5; if p put x_0 at shift
            // 4 and x_1 at 0, the packed key is 3 << 4 | 5 = 53.
            for (std::size_t i = 0; i < n; ++i) m |= ((kv.first >> sh[i]) & mask) << dst[i];
            kv.first = m;
        }
    } else {
        // Unchanged since the first pass, the map is iterated in the same order, so key[k] still
        // belongs to the k-th term and its index into at stays right.
        std::size_t k = 0;
        for (const auto& [e, c] : terms_) key[k++].first = p.pack<std::uint64_t>(std::span<const std::uint64_t>(e.data(), n));
    }
    // By radix from the size where the kernels' own sorts take it.
    if (key.size() >= 1024) {
        zelk_core::interrupt::poll();
        // Only the low p.bits() bits of a key can be set, so the radix passes cover just those.
        zelk_poly::radix::sort_by_key(key, static_cast<std::size_t>(p.bits()), true);
        zelk_core::interrupt::poll();
    } else {
        // std::greater on the pairs orders by word from largest down, the strictly descending word
        // order that from_term_list requires of a kernel's list.
        std::sort(key.begin(), key.end(), std::greater<>());
    }
    // The packing travels with the list so the kernels can decode its words; exps holds one word
    // per term here, not n exponents.
    scratch = TermList{n, {}, {}, std::move(p)};
    scratch.exps.resize(key.size());
    scratch.coeffs.reserve(key.size());
    for (std::size_t k = 0; k < key.size(); ++k) {
        scratch.exps[k] = key[k].first;
        scratch.coeffs.push_back(*at[key[k].second]);
    }
    return scratch;
}

// Copies terms() into terms_ and drops the list, so a polynomial that held a kernel's list becomes
// map-held before its terms are edited; a map-held one is left as it is.
template <zelk_domain::domain::Domain D, class O>
void SparseMultivariatePolynomial<D, O>::own() {
    if (!listed_) return;
    terms_ = terms();
    listed_.reset();
}

// Panics on a differing variable count or when require_same_domain rejects the domains; add, sub,
// mul, both divisions, reduce and spoly call it before reading terms.
template <zelk_domain::domain::Domain D, class O>
void SparseMultivariatePolynomial<D, O>::require_compatible(const SparseMultivariatePolynomial& other) const {
    ZELK_ASSERT(n_vars_ == other.n_vars_, "polynomials must have the same number of variables");
    zelk_domain::domain::require_same_domain(domain_, other.domain_);
}

// ---------------------------------------------------------------------------
// Construction and term access

template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::from_terms(
    D d, std::uint64_t n_vars, std::vector<std::pair<ExponentVector, Element>> terms) {
    // Goes through set_term, so vectors of the wrong length are padded or cut, zero coefficients
    // are dropped (erasing an earlier entry at that exponent), and a repeated exponent keeps its
    // last coefficient rather than the sum.
    SparseMultivariatePolynomial p(std::move(d), n_vars);
    for (auto& [e, c] : terms) p.set_term(std::move(e), std::move(c));
    return p;
}

// Unlike from_terms, a vector of the wrong length panics instead of being normalised; zero
// coefficients are erased in one sweep and the map is then moved in whole.
template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::from_map(D d, std::uint64_t n_vars,
                                                                              TermMap terms) {
    SparseMultivariatePolynomial p(std::move(d), n_vars);
    for (const auto& [e, c] : terms) {
        ZELK_ASSERT(e.size() == n_vars, "exponent vector must have length " + std::to_string(n_vars));
    }
    const D& dom = p.domain_;
    boost::unordered::erase_if(terms, [&](const auto& t) { return dom.is_zero(t.second); });
    p.terms_ = std::move(terms);
    return p;
}

// Adopts a list only if it is packed, holds one word per term (two when wide), has strictly
// decreasing words and no zero coefficient; anything else panics. An empty list gives the zero
// polynomial without these checks.
template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::from_term_list(
    D d, sparse_packed::TermList<Element> t) {
    SparseMultivariatePolynomial p(std::move(d), t.n_vars);
    if (t.size() == 0) return p;
    bool ok = t.packed() && t.exps.size() == (t.wide() ? 2 : 1) * t.size();
    // Words [9, 5, 2] pass and [9, 9, 2] fail, so strict decrease also rejects a repeated
    // monomial.
    for (std::size_t k = 1; ok && k < t.size(); ++k) ok = t.word(k - 1) > t.word(k);
    for (std::size_t k = 0; ok && k < t.size(); ++k) ok = !p.domain_.is_zero(t.coeffs[k]);
    ZELK_ASSERT(ok, "from_term_list: not a kernel's list");
    p.adopt(std::move(t));
    return p;
}

template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::one() const {
    SparseMultivariatePolynomial r(domain_, n_vars_);
    r.terms_.emplace(ExponentVector(n_vars_, std::uint64_t{0}), domain_.one());
    return r;
}

// Pads with zeros or cuts to n_vars entries: with n_vars = 3, (2, 1) becomes (2, 1, 0) and (2, 1,
// 4, 5) becomes (2, 1, 4), dropping the 5 without a check.
template <zelk_domain::domain::Domain D, class O>
ExponentVector SparseMultivariatePolynomial<D, O>::normalize_exp(const ExponentVector& e) const {
    if (e.size() == n_vars_) return e;
    ExponentVector r;
    r.reserve(n_vars_);
    const std::size_t k = std::min<std::uint64_t>(e.size(), n_vars_);
    r.assign(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(k));
    r.resize(n_vars_, 0);
    return r;
}

// A zero coefficient erases the entry instead of storing it; own() runs before either write so a
// listed polynomial is first turned into the map that is edited.
template <zelk_domain::domain::Domain D, class O>
void SparseMultivariatePolynomial<D, O>::set_term(ExponentVector e, Element c) {
    if (e.size() != n_vars_) e = normalize_exp(e);
    own();
    if (domain_.is_zero(c)) {
        terms_.erase(e);
    } else {
        terms_.insert_or_assign(std::move(e), std::move(c));
    }
}

template <zelk_domain::domain::Domain D, class O>
void SparseMultivariatePolynomial<D, O>::append_monomial(Element c, const ExponentVector& e) {
    own();
    auto [it, inserted] = terms_.try_emplace(normalize_exp(e));
    // An absent term reads as zero: zero + c, so a field reduces c.
    if (inserted) it->second = domain_.add(domain_.zero(), c);
    else zelk_domain::domain::add_assign(domain_, it->second, c);
    // A sum that cancels, such as adding -3 to a stored 3, removes the term so no zero stays in
    // the map.
    if (domain_.is_zero(it->second)) terms_.erase(it);
}

// Returns a copy, the domain's zero when absent; a vector of the wrong length is normalised as in
// set_term before the lookup.
template <zelk_domain::domain::Domain D, class O>
typename SparseMultivariatePolynomial<D, O>::Element SparseMultivariatePolynomial<D, O>::coeff(
    const ExponentVector& e) const {
    auto it = e.size() == n_vars_ ? terms().find(e) : terms().find(normalize_exp(e));
    return it == terms().end() ? domain_.zero() : it->second;
}

// The hash map has no order, so the Lex-largest key is found by a full scan, linear in the number
// of terms on each call.
template <zelk_domain::domain::Domain D, class O>
std::optional<typename SparseMultivariatePolynomial<D, O>::TermRef>
SparseMultivariatePolynomial<D, O>::leading_term() const {
    const TermMap& terms = this->terms();
    if (terms.empty()) return std::nullopt;
    auto best = terms.begin();
    for (auto it = terms.begin(); it != terms.end(); ++it) {
        if (Lex::compare(it->first, best->first) > 0) best = it;
    }
    return TermRef(best->first, best->second);
}

template <zelk_domain::domain::Domain D, class O>
const typename SparseMultivariatePolynomial<D, O>::Element* SparseMultivariatePolynomial<D, O>::leading_coeff()
    const {
    // A kernel's list is in descending Lex: no map to build for its first term.
    if (listed_) return listed_->list.size() ? &listed_->list.coeffs[0] : nullptr;
    // A map-held polynomial has no cheaper route than the scan in leading_term.
    std::optional<TermRef> t = leading_term();
    return t ? &t->second : nullptr;
}

// Sorts pointers to the map's entries rather than the terms, ascending, smallest first: the
// opposite of a kernel list's order.
template <zelk_domain::domain::Domain D, class O>
std::vector<typename SparseMultivariatePolynomial<D, O>::TermRef> SparseMultivariatePolynomial<D, O>::sorted_terms()
    const {
    std::vector<const typename TermMap::value_type*> order;
    order.reserve(terms().size());
    for (const auto& t : terms()) order.push_back(&t);
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return Lex::compare(a->first, b->first) < 0; });
    std::vector<TermRef> out;
    out.reserve(order.size());
    for (auto* t : order) out.emplace_back(t->first, t->second);
    return out;
}

// The zero polynomial gives nullopt, so a nonzero constant gives 0; for x^2 y^3 + y^4 the term
// sums are 5 and 4, giving 5, with add_exponents checking each addition.
template <zelk_domain::domain::Domain D, class O>
std::optional<std::uint64_t> SparseMultivariatePolynomial<D, O>::total_degree() const {
    if (terms().empty()) return std::nullopt;
    std::uint64_t best = 0;
    for (const auto& [e, c] : terms()) {
        std::uint64_t s = 0;
        for (std::uint64_t x : e) s = add_exponents(s, x);
        best = std::max(best, s);
    }
    return best;
}

// ---------------------------------------------------------------------------
// Arithmetic

template <zelk_domain::domain::Domain D, class O>
template <bool Subtract>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::add_or_sub(
    const SparseMultivariatePolynomial& other) const {
    require_compatible(other);
    // A kernel's list merges with the other operand into a list: building
    // the list's map costs more than the sum, and a map-held dividend is
    // sorted again by every division.
    if (listed_ || other.listed_) {
        TermList sa, sb;
        // When add_terms returns nothing, the map loop below does the work instead.
        if (auto t = sparse_packed::add_terms<Subtract>(domain_, term_list(sa), other.term_list(sb))) {
            SparseMultivariatePolynomial r(domain_, n_vars_);
            // An empty result is not adopted, so r stays the map-held zero polynomial.
            if (t->size() > 0) r.adopt(std::move(*t));
            return r;
        }
    }
    // The copy may share this one's list; r.own() turns it into a map before any key is inserted.
    SparseMultivariatePolynomial r = *this;
    r.own();
    for (const auto& [e, c] : other.terms()) {
        auto [it, inserted] = r.terms_.try_emplace(e);
        if (inserted) {
            // A key only the other operand has is copied or negated directly; domain operations
            // run only on shared keys, and a zero result is erased.
            it->second = Subtract ? domain_.neg(c) : c;
            continue;
        }
        if constexpr (Subtract) zelk_domain::domain::sub_assign(domain_, it->second, c);
        else zelk_domain::domain::add_assign(domain_, it->second, c);
        if (domain_.is_zero(it->second)) r.terms_.erase(it);
    }
    return r;
}

template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::add(
    const SparseMultivariatePolynomial& other) const {
    return add_or_sub<false>(other);
}

template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::sub(
    const SparseMultivariatePolynomial& other) const {
    return add_or_sub<true>(other);
}

template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::neg() const {
    SparseMultivariatePolynomial r(domain_, n_vars_);
    r.terms_.reserve(terms().size());
    for (const auto& [e, c] : terms()) r.terms_.emplace(e, domain_.neg(c));
    return r;
}

template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::mul(
    const SparseMultivariatePolynomial& other) const {
    require_compatible(other);
    SparseMultivariatePolynomial r(domain_, n_vars_);
    // Either factor zero gives zero before any kernel or loop runs.
    if (is_zero() || other.is_zero()) return r;
    const std::size_t n = static_cast<std::size_t>(n_vars_);
    // The kernel needs a domain with a product kernel and at least kMinProducts term pairs; when
    // mul_terms declines, the pairwise loop below runs.
    if (sparse_packed::HasProductKernel<D> && size() * other.size() >= sparse_packed::kMinProducts) {
        TermList sa, sb;
        if (auto t = sparse_packed::mul_terms(domain_, term_list(sa), other.term_list(sb))) {
            r.adopt(std::move(*t));
            return r;
        }
    }
    for (const auto& [e1, c1] : terms()) {
        zelk_core::interrupt::poll();
        for (const auto& [e2, c2] : other.terms()) {
            ExponentVector e;
            e.reserve(n);
            for (std::size_t i = 0; i < n; ++i) e.push_back(add_exponents(e1[i], e2[i]));
            auto [it, inserted] = r.terms_.try_emplace(std::move(e));
            if (inserted) {
                it->second = domain_.mul(c1, c2);
            } else {
                // Each pair's product is added into the stored coefficient; a cancelled key is
                // erased and may be created again by a later pair.
                zelk_domain::domain::addmul(domain_, it->second, c1, c2);
                if (domain_.is_zero(it->second)) r.terms_.erase(it);
            }
        }
    }
    return r;
}

template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::mul_scalar(const Element& c) const {
    SparseMultivariatePolynomial r(domain_, n_vars_);
    // A zero scalar gives zero at once, so neither path below scales by zero.
    if (domain_.is_zero(c)) return r;
    if (listed_) {
        // A kernel's list stays one (same order), so its map is never built.
        // Over a field or the integers no product of nonzero elements is zero.
        if constexpr (zelk_domain::domain::is_field_v<D> || sparse_packed::IntegerElements<D>) {
            std::vector<Element> cs;
            cs.reserve(listed_->list.size());
            for (const Element& a : listed_->list.coeffs) cs.push_back(domain_.mul(a, c));
            r.adopt(listed_->list.with(std::move(cs)));
            return r;
        }
    }
    r.terms_.reserve(terms().size());
    // Scaling leaves every exponent as it was, so the keys are copied unchanged.
    for (const auto& [e, a] : terms()) r.terms_.emplace(e, domain_.mul(a, c));
    return r;
}

template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::mul_monomial(const ExponentVector& m) const {
    ZELK_ASSERT(m.size() == n_vars_, "exponent vector must have length " + std::to_string(n_vars_));
    SparseMultivariatePolynomial r(domain_, n_vars_);
    r.terms_.reserve(terms().size());
    // Shifting by a fixed monomial maps distinct keys to distinct keys, so no two terms meet and
    // every coefficient is copied unchanged.
    for (const auto& [e, c] : terms()) r.terms_.emplace(detail::shifted(e, m), c);
    return r;
}

// ---------------------------------------------------------------------------
// Exact division, content, primitive part

template <zelk_domain::domain::Domain D, class O>
std::optional<SparseMultivariatePolynomial<D, O>> SparseMultivariatePolynomial<D, O>::checked_div_exact(
    const SparseMultivariatePolynomial& divisor) const {
    // Gives nullopt for a zero divisor or any nonzero remainder; the quotient otherwise.
    require_compatible(divisor);
    if (divisor.is_zero()) return std::nullopt;
    SparseMultivariatePolynomial q(domain_, n_vars_);
    if (is_zero()) return q;
    // Over the integers the packed kernel divides faster at every size: the
    // heap of exponent vectors below costs more even on a few terms (the
    // square-free split's content divisions, as in a Vandermonde
    // determinant's).
    const bool small = size() * divisor.size() < sparse_packed::kMinProducts;
    // Integer domains with a kernel always try it; other domains only once the term pairs reach
    // kMinProducts. kDeclined falls through to the heap loop, while kInexact is final.
    if (sparse_packed::HasDivisionKernel<D> && (sparse_packed::IntegerElements<D> || !small)) {
        TermList sa, sb;
        auto packed = sparse_packed::div_terms(domain_, dividend_list(sa), divisor.term_list(sb));
        switch (packed.status) {
            case sparse_packed::Division::kExact:
                if (packed.quotient.size() > 0) q.adopt(std::move(packed.quotient));
                return q;
            case sparse_packed::Division::kInexact: return std::nullopt;
            case sparse_packed::Division::kDeclined: break;
        }
    }
    // Each popped term must be divisible by the divisor's lead in both monomial and coefficient,
    // or the remainder is nonzero. (x^2 - 1) / (x - 1): x^2 gives quotient term x and leaves +x; x
    // gives 1 and cancels -1; the heap then holds only a stale key, so q = x + 1.
    const TermRef lead = *divisor.leading_term();
    detail::DescendingTerms<D> rest(domain_, terms());
    ExponentVector m;
    Element c = domain_.zero();
    while (rest.pop(m, c)) {
        zelk_core::interrupt::poll();
        // Terms come Lex-largest first, so a term the lead cannot divide can never be cancelled by
        // later steps, which only add smaller monomials.
        if (!monomial_divides(lead.first, m)) return std::nullopt;
        std::optional<Element> k = domain_.div(c, lead.second);
        if (!k) return std::nullopt;
        ExponentVector shift = detail::quotient_monomial(m, lead.first);
        rest.submul(*k, shift, divisor.terms(), &lead.first);
        q.terms_.emplace(std::move(shift), std::move(*k));
    }
    return q;
}

template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::div(
    const SparseMultivariatePolynomial& divisor) const {
    require_compatible(divisor);
    SparseMultivariatePolynomial q(domain_, n_vars_);
    // A zero divisor yields zero here rather than nullopt or a panic.
    if (is_zero() || divisor.is_zero()) return q;
    if constexpr (sparse_packed::HasDivisionKernel<D>) {
        // When quo_terms declines, the heap loop below computes the same quotient.
        if (size() * divisor.size() >= sparse_packed::kMinProducts) {
            TermList sa, sb;
            if (auto packed = sparse_packed::quo_terms(domain_, dividend_list(sa), divisor.term_list(sb))) {
                if (packed->size() > 0) q.adopt(std::move(*packed));
                return q;
            }
        }
    }
    const TermRef lead = *divisor.leading_term();
    detail::DescendingTerms<D> rest(domain_, terms());
    ExponentVector m;
    Element c = domain_.zero();
    while (rest.pop(m, c)) {
        zelk_core::interrupt::poll();
        if (Lex::compare(m, lead.first) < 0) break;  // nothing below lm(divisor) is divisible by it
        // A term the lead cannot divide is dropped into the remainder, which this method discards;
        // only the quotient is returned.
        if (!monomial_divides(lead.first, m)) continue;
        std::optional<Element> k = domain_.div(c, lead.second);
        if (!k) continue;  // over the integers the term stays in the remainder
        ExponentVector shift = detail::quotient_monomial(m, lead.first);
        rest.submul(*k, shift, divisor.terms(), &lead.first);
        q.terms_.emplace(std::move(shift), std::move(*k));
    }
    return q;
}

template <zelk_domain::domain::Domain D, class O>
Rational SparseMultivariatePolynomial<D, O>::content() const
    requires sparse_packed::RationalElements<D>
{
    // The fold keeps the last nonzero coefficient it meets; the leading one
    // is that coefficient for one visiting order, and the same in every run.
    const Element* lc = leading_coeff();
    // The zero polynomial gives a default-constructed Rational.
    return lc ? *lc : Rational();
}

template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::primitive_part() const
    requires sparse_packed::IntegerElements<D>
{
    // Zero is returned unchanged.
    if (terms().empty()) return *this;
    Integer g;
    for (const auto& [e, c] : terms()) {
        // The fold stops once the gcd reaches 1, since no later coefficient can lower it.
        g = Integer::gcd(g, c);
        if (g.is_one()) break;
    }
    // The sign makes the Lex-leading coefficient positive: -6x^2 + 4 gives gcd 2, g = -2, and the
    // result 3x^2 - 2. With content 1 and a negative lead, g is -1 and every coefficient is
    // negated.
    if (leading_coeff()->is_negative()) g = -g;
    if (g.is_one()) return *this;
    SparseMultivariatePolynomial r(domain_, n_vars_);
    r.terms_.reserve(terms().size());
    for (const auto& [e, c] : terms()) r.terms_.emplace(e, domain_.divexact(c, g));
    return r;
}

template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::div_scalar(const Element& s) const
    requires zelk_domain::domain::is_field_v<D>
{
    // Dividing by one returns a copy; otherwise the inverse is multiplied in through mul_scalar,
    // which keeps a kernel's list as a list.
    if (domain_.is_one(s)) return *this;
    std::optional<Element> inv = domain_.inv(s);
    ZELK_ASSERT(inv.has_value(), "div_scalar: cannot invert zero");
    return mul_scalar(*inv);
}

// ---------------------------------------------------------------------------
// Reduction and S-polynomials

template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::reduce(
    std::span<const SparseMultivariatePolynomial> divisors) const {
    // Each nonzero divisor is stored with its leading term so the lead is found once, not on every
    // popped term; zero divisors are left out.
    struct Divisor {
        TermRef lead;
        const SparseMultivariatePolynomial* poly;
    };
    std::vector<Divisor> table;
    for (const SparseMultivariatePolynomial& g : divisors) {
        require_compatible(g);
        if (!g.terms().empty()) table.push_back(Divisor{*g.leading_term(), &g});
    }
    SparseMultivariatePolynomial r(domain_, n_vars_);
    // One divisor: the packed heap forms the same remainder without a map.
    if constexpr (sparse_packed::HasDivisionKernel<D>) {
        // When rem_terms declines, the heap loop below forms the remainder.
        if (table.size() == 1 && !is_zero() && size() * table[0].poly->size() >= sparse_packed::kMinProducts) {
            TermList sa, sb;
            if (auto packed = sparse_packed::rem_terms(domain_, dividend_list(sa), table[0].poly->term_list(sb))) {
                if (packed->size() > 0) r.adopt(std::move(*packed));
                return r;
            }
        }
    }
    detail::DescendingTerms<D> rest(domain_, terms());
    ExponentVector m;
    Element c = domain_.zero();
    // Terms come Lex-largest first; each is reduced by the first divisor in the caller's order
    // whose lead monomial divides it, so the remainder can depend on that order.
    while (rest.pop(m, c)) {
        zelk_core::interrupt::poll();
        bool reduced = false;
        for (const Divisor& g : table) {
            if (!monomial_divides(g.lead.first, m)) continue;
            std::optional<Element> k = domain_.div(c, g.lead.second);
            // The remaining divisors are not tried for this term, even if one of them would divide
            // its coefficient.
            if (!k) break;  // over the integers: an inexact quotient keeps the term
            rest.submul(*k, detail::quotient_monomial(m, g.lead.first), g.poly->terms(), &g.lead.first);
            reduced = true;
            break;
        }
        // An irreducible term goes straight to the remainder; since reductions only add smaller
        // monomials, nothing later can change it.
        if (!reduced) r.terms_.emplace(std::move(m), std::move(c));
    }
    return r;
}

template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::spoly(
    const SparseMultivariatePolynomial& g) const {
    require_compatible(g);
    // Either operand zero gives zero.
    if (terms().empty() || g.terms().empty()) return zero();
    const TermRef lf = *leading_term();
    const TermRef lg = *g.leading_term();
    const ExponentVector l = monomial_lcm(lf.first, lg.first);
    // Both sides are scaled by the other's leading coefficient instead of divided, so no inverse
    // is needed and the leading terms cancel: leads (2, 1) and (1, 2) give the lcm (2, 2), f is
    // shifted by (0, 1) and g by (1, 0).
    return mul_monomial(detail::quotient_monomial(l, lf.first))
        .mul_scalar(lg.second)
        .sub(g.mul_monomial(detail::quotient_monomial(l, lg.first)).mul_scalar(lf.second));
}

// ---------------------------------------------------------------------------
// Main-variable tools

template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::coeff_of_var_pow(std::uint64_t k) const {
    // Keeps the terms whose x_0 exponent is k, with that exponent set to 0 and the variable count
    // unchanged: for 3x_0^2 x_1 + x_0^2 + x_1 and k = 2 it gives 3x_1 + 1.
    SparseMultivariatePolynomial r(domain_, n_vars_);
    for (const auto& [e, c] : terms()) {
        if ((e.empty() ? 0 : e[0]) != k) continue;
        ExponentVector key = e;
        if (!key.empty()) key[0] = 0;
        r.terms_.emplace(std::move(key), c);
    }
    return r;
}

template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::leading_coeff_in() const {
    // The zero polynomial has degree 0 here and so gives zero.
    return coeff_of_var_pow(degree_in(0));
}

// The zero polynomial and constants both give 0; an index beyond the vectors also gives 0 rather
// than a panic.
template <zelk_domain::domain::Domain D, class O>
std::uint64_t SparseMultivariatePolynomial<D, O>::degree_in(std::size_t v) const {
    std::uint64_t d = 0;
    for (const auto& [e, c] : terms()) {
        if (v < e.size()) d = std::max(d, e[v]);
    }
    return d;
}

// Keeps only the terms free of x_0 and drops that slot, which equals setting x_0 = 0: x_0 x_1 +
// 2x_1 + 3 becomes 2x_0 + 3 in one variable. With no variables every term is kept.
template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::drop_main_var() const {
    SparseMultivariatePolynomial r(domain_, n_vars_ == 0 ? 0 : n_vars_ - 1);
    for (const auto& [e, c] : terms()) {
        if (!e.empty() && e[0] != 0) continue;
        r.terms_.emplace(ExponentVector(e.begin() + (e.empty() ? 0 : 1), e.end()), c);
    }
    return r;
}

// Prepends a new x_0 with exponent 0 to every term, moving each old variable up one slot;
// drop_main_var undoes it.
template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::embed_new_main() const {
    SparseMultivariatePolynomial r(domain_, n_vars_ + 1);
    r.terms_.reserve(terms().size());
    for (const auto& [e, c] : terms()) {
        ExponentVector key;
        key.reserve(e.size() + 1);
        key.push_back(0);
        key.insert(key.end(), e.begin(), e.end());
        r.terms_.emplace(std::move(key), c);
    }
    return r;
}

// Equals setting x_v = 0: terms containing x_v are dropped and the slot v is removed from the
// rest.
template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::drop_variable(std::size_t var_index) const {
    if (var_index >= n_vars_) detail::var_index_out_of_range(var_index, n_vars_);
    SparseMultivariatePolynomial r(domain_, n_vars_ - 1);
    for (const auto& [e, c] : terms()) {
        if (e[var_index] != 0) continue;
        ExponentVector key = e;
        key.erase(key.begin() + static_cast<std::ptrdiff_t>(var_index));
        r.terms_.emplace(std::move(key), c);
    }
    return r;
}

namespace detail {

// a^0, a^1, ..., a^d when d is small; otherwise each power on demand.
template <class D>
class Powers {
public:
    // Up to 2^16 the table costs max_exp multiplications once; larger bounds compute each power
    // with pow when asked. a_ is a reference, so a must outlive this object.
    Powers(const D& d, const typename D::Element& a, std::uint64_t max_exp) : d_(d), a_(a) {
        if (max_exp <= kTable) {
            table_.reserve(max_exp + 1);
            table_.push_back(d.one());
            for (std::uint64_t k = 1; k <= max_exp; ++k) table_.push_back(d.mul(table_.back(), a));
        }
    }
    typename D::Element operator()(std::uint64_t k) const { return k < table_.size() ? table_[k] : d_.pow(a_, k); }

private:
    static constexpr std::uint64_t kTable = 1 << 16;
    const D& d_;
    const typename D::Element& a_;
    std::vector<typename D::Element> table_;
};

// Adds t onto the term at key; a zero sum removes it.
template <class D, class Map>
void accumulate(const D& d, Map& terms, ExponentVector key, typename D::Element t) {
    // Zero sums are erased, so merged terms that cancel leave no entry.
    auto [it, inserted] = terms.try_emplace(std::move(key));
    if (inserted) {
        it->second = std::move(t);
    } else {
        zelk_domain::domain::add_assign(d, it->second, t);
        if (d.is_zero(it->second)) terms.erase(it);
    }
}

}  // namespace detail

// Substitutes x_v = a and removes the variable: for v = 0 and a = 2, x_0^2 x_1 + 3x_0 x_1 gives
// 4x_1 + 6x_1 = 10x_1, the two terms merging in accumulate. Products that are zero, as for a = 0,
// are skipped.
template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::eval(std::size_t v, const Element& a) const {
    if (v >= n_vars_) detail::var_index_out_of_range(v, n_vars_);
    SparseMultivariatePolynomial r(domain_, n_vars_ - 1);
    const detail::Powers<D> power(domain_, a, degree_in(v));
    for (const auto& [e, c] : terms()) {
        Element t = domain_.mul(c, power(e[v]));
        if (domain_.is_zero(t)) continue;
        ExponentVector key = e;
        key.erase(key.begin() + static_cast<std::ptrdiff_t>(v));
        detail::accumulate(domain_, r.terms_, std::move(key), std::move(t));
    }
    return r;
}

// The same substitution as eval, but slot v stays with exponent 0, so the result keeps n_vars
// variables.
template <zelk_domain::domain::Domain D, class O>
SparseMultivariatePolynomial<D, O> SparseMultivariatePolynomial<D, O>::eval_keep(std::size_t v,
                                                                               const Element& a) const {
    if (v >= n_vars_) detail::var_index_out_of_range(v, n_vars_);
    SparseMultivariatePolynomial r(domain_, n_vars_);
    const detail::Powers<D> power(domain_, a, degree_in(v));
    for (const auto& [e, c] : terms()) {
        Element t = domain_.mul(c, power(e[v]));
        if (domain_.is_zero(t)) continue;
        ExponentVector key = e;
        key[v] = 0;
        detail::accumulate(domain_, r.terms_, std::move(key), std::move(t));
    }
    return r;
}

// Returns g_0..g_d, each free of x_v, with the polynomial equal to the sum of g_j (x_v - a)^j, as
// the lone-term binomials below show; d is the degree in x_v.
template <zelk_domain::domain::Domain D, class O>
std::vector<SparseMultivariatePolynomial<D, O>> SparseMultivariatePolynomial<D, O>::taylor_coefficients(
    std::size_t v, const Element& a) const {
    const std::uint64_t d = degree_in(v);
    // Rules out d + 1 overflowing the vector size below.
    if (d >= std::numeric_limits<std::size_t>::max() / 2) throw std::length_error("taylor_coefficients: degree too large");
    std::vector<SparseMultivariatePolynomial> g(static_cast<std::size_t>(d) + 1, zero());
    if (d == 0) {
        g[0] = *this;
        return g;
    }
    // The terms that differ only in x_v form a group, shifted together in
    // one buffer dense in x_v; groups are numbered as met, the terms sorted
    // by group with a counting pass.
    boost::unordered_flat_map<ExponentVector, std::size_t, ExponentHash> index;
    std::vector<std::size_t> group_of;
    group_of.reserve(terms().size());
    for (const auto& [e, c] : terms()) {
        ExponentVector key = e;
        key[v] = 0;
        // The argument index.size() is read before any insertion, so a key seen first gets the
        // next free group id and a key seen again keeps its own.
        group_of.push_back(index.try_emplace(std::move(key), index.size()).first->second);
    }
    std::vector<const ExponentVector*> keys(index.size());
    // The index is not modified after this, so these key pointers stay valid for the whole method.
    for (const auto& [key, k] : index) keys[k] = &key;
    std::vector<std::size_t> start(index.size() + 1, 0);
    for (std::size_t k : group_of) ++start[k + 1];
    // Counting-sort prefix sums: groups of 2, 1 and 3 terms give start = 0, 2, 3, 6, group k
    // occupying [start[k], start[k+1]).
    for (std::size_t k = 0; k < index.size(); ++k) start[k + 1] += start[k];
    std::vector<const std::pair<const ExponentVector, Element>*> sorted(terms().size());
    {
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        std::size_t t = 0;
        // Iterating the unchanged map again visits terms in the same order, so the t-th term still
        // has group_of[t].
        for (const auto& term : terms()) sorted[next[group_of[t++]]++] = &term;
    }
    std::vector<Element> row;
    std::optional<detail::Powers<D>> power;
    for (std::size_t k = 0; k < index.size(); ++k) {
        zelk_core::interrupt::poll();
        if (start[k + 1] - start[k] == 1) {
            // A lone term c x_v^e: C(e, j) a^(e - j) c, cheaper than a shift.
            const auto& [e, c] = *sorted[start[k]];
            // Built once, on the first lone term, with a table up to d, which covers every
            // exponent e[v].
            if (!power) power.emplace(domain_, a, d);
            Integer binom(1);
            for (std::uint64_t j = 0; j <= e[v]; ++j) {
                const Element b = zelk_domain::domain::from_integer(domain_, binom);
                Element t = domain_.mul(domain_.mul(b, (*power)(e[v] - j)), c);
                if (!domain_.is_zero(t)) g[j].terms_.emplace(*keys[k], std::move(t));
                // C(e, j+1) = C(e, j) (e - j) / (j + 1), multiplying before dividing so the
                // quotient is exact: for e = 3 the values are 1, 3, 3, 1.
                if (j < e[v]) binom = binom * Integer(e[v] - j) / Integer(j + 1);  // exact
            }
            continue;
        }
        std::uint64_t top = 0;
        // The row only needs to reach the group's own top exponent, not d.
        for (std::size_t t = start[k]; t < start[k + 1]; ++t) top = std::max(top, sorted[t]->first[v]);
        row.assign(static_cast<std::size_t>(top) + 1, domain_.zero());
        for (std::size_t t = start[k]; t < start[k + 1]; ++t) row[sorted[t]->first[v]] = sorted[t]->second;
        // The shift runs in place on the dense row; the row is reused for the next group through
        // assign.
        taylor_shift(domain_, std::span<Element>(row), a);
        for (std::size_t j = 0; j <= top; ++j) {
            // Each group has a distinct key, so no two groups write the same term in any g[j].
            if (!domain_.is_zero(row[j])) g[j].terms_.emplace(*keys[k], std::move(row[j]));
        }
    }
    return g;
}

}  // namespace zelk_poly::sparse
