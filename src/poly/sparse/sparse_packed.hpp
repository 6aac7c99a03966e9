#pragma once
// Products and exact quotients of sparse polynomials on packed exponents.
//
// When the operands' degrees bound every exponent of the result, an exponent
// vector becomes an offset into a dense box of the result's degrees, or a word
// of the shared packing (poly/sparse/packed_monomial.hpp, one or two 64-bit words,
// fields as narrow as the degrees allow), so that word order is Lex and a
// word sum is the monomial product. Coefficients become machine words where the domain allows: small
// integers with 64-, 128- or 192-bit sums as their bounds require, residues of
// a word field with lazy reduction. Large products are split over the oneTBB
// pool (dense ones by chunk, heap ones by intervals of monomials), with the
// same terms for any thread count. Every kernel answers nothing when it does
// not apply, and its result is exactly that of term-by-term accumulation.
//
// Every sparse product runs here: the polynomial type's mul and
// checked_div_exact and the word Hensel lift's products.
//
// Memory: besides the operands and the result (one word and one coefficient
// a term when packed), a heap product holds one heap entry per term of the
// shorter operand per task; a dense one, a chunk of 4096 accumulators or of
// at most 1 MiB of them per task and at most 2^22 chunk pairs (64 MiB), past
// which it takes the heap. On one thread a product writes its terms once,
// straight into the result; on the pool each task's terms wait in a mapped
// piece, unmapped as the result takes it. A result is reserved at its
// product count (past 2^16 products; a dense one at the cells its chunks
// span), at most the terms its budget allows: address space only, pages
// are touched as terms come, so no term is moved by regrowth. A result
// filling less than an eighth of its reservation (three quarters up to 2^20
// terms) is trimmed. Kernels poll
// the interrupt point once per output monomial or chunk pair (heap products
// and quotients count them and poll once per 256).
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "domain/clear_denominators.hpp"
#include "domain/domain.hpp"
#include "domain/finite_field.hpp"
#include "domain/integer.hpp"
#include "domain/modular/word_field.hpp"
#include "domain/rational.hpp"
#include "poly/sparse/packed_monomial.hpp"

namespace zelk_poly::sparse_packed {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::finite_field::FiniteFieldElement;
using zelk_domain::integer::Integer;
using zelk_domain::modular::WordField;
using zelk_domain::rational::Rational;

// Terms back to back: term k has the exponents exps[k n_vars, (k + 1) n_vars)
// and the coefficient coeffs[k]; or, packed (packing not empty), the word of
// the shared monomial packing: exps[k] when the packing fits 64 bits, else
// (wide) the two words exps[2k] (low) and exps[2k + 1] (high). Kernel results
// are packed, at an eighth of the memory for eight variables and two words
// for sixteen. No order is assumed of inputs; the kernels' results come in
// descending Lex order.
template <class C>
struct TermList {
    std::size_t n_vars = 0;
    std::vector<std::uint64_t> exps;
    std::vector<C> coeffs;
    zelk_poly::packed::Packing packing;  // empty unless packed

    std::size_t size() const { return coeffs.size(); }
    bool packed() const { return !packing.empty(); }
    // Packed in two words a term.
    bool wide() const { return packing.bits() > 64; }
    // Term k's word, packed lists only.
    zelk_poly::packed::PackedMono word(std::size_t k) const {
        if (!wide()) return exps[k];
        return (zelk_poly::packed::PackedMono(exps[2 * k + 1]) << 64) | exps[2 * k];
    }
    // Unpacked lists only.
    std::span<const std::uint64_t> exp(std::size_t k) const { return {exps.data() + k * n_vars, n_vars}; }
    // Exponent i of term k, any form.
    std::uint64_t exponent(std::size_t k, std::size_t i) const {
        if (!packed()) return exps[k * n_vars + i];
        return wide() ? packing.field(word(k), i) : packing.field(exps[k], i);
    }
    void push(std::span<const std::uint64_t> e, C c) {
        exps.insert(exps.end(), e.begin(), e.end());
        coeffs.push_back(std::move(c));
    }
    // The same exponents, unpacked.
    std::vector<std::uint64_t> plain_exps() const {
        if (!packed()) return exps;
        if (!wide()) return packing.unpack_all(std::span<const std::uint64_t>(exps));
        std::vector<std::uint64_t> e(size() * n_vars);
        for (std::size_t k = 0; k < size(); ++k) {
            const auto w = word(k);
            for (std::size_t i = 0; i < n_vars; ++i) e[k * n_vars + i] = packing.field(w, i);
        }
        return e;
    }
    // The same exponents (form kept) with other coefficients.
    template <class C2>
    TermList<C2> with(std::vector<C2> c) const& {
        return TermList<C2>{n_vars, exps, std::move(c), packing};
    }
    template <class C2>
    TermList<C2> with(std::vector<C2> c) && {
        return TermList<C2>{n_vars, std::move(exps), std::move(c), std::move(packing)};
    }
};

// What one product's or division's result may hold, in bytes (its terms'
// exponents and coefficients, a division's quotient and remainder, counted
// as they come): past it the call stops with MemoryBudgetError "sparse
// polynomial {product|division} needs more than its memory budget of
// {bytes} bytes". 4 GiB unless set; 0 restores that.
inline constexpr std::uint64_t kDefaultProductBudget = std::uint64_t{1} << 32;
std::uint64_t product_memory_budget();
void set_product_memory_budget(std::uint64_t bytes);

// a b over the integers (equal n_vars, no zero coefficients). Nothing when an
// exponent of the product exceeds 2^64 - 1 or the exponents fit no packing.
std::optional<TermList<Integer>> mul(const TermList<Integer>& a, const TermList<Integer>& b);
// a b over the word field f, residues in [0, p); nothing as above.
std::optional<TermList<std::uint64_t>> mul(const WordField& f, const TermList<std::uint64_t>& a,
                                           const TermList<std::uint64_t>& b);

// What an exact division found: the quotient, that the division is not exact
// (the answer of leading-term division), or nothing (the kernel does not
// apply: degrees past a packing, coefficients past its words).
enum class Division { kExact, kInexact, kDeclined };
template <class C>
struct Quotient {
    Division status;
    TermList<C> quotient;  // when kExact
};
// a / b over the integers, exact or not, as leading-term division decides it.
Quotient<Integer> div_exact(const TermList<Integer>& a, const TermList<Integer>& b);
// a / b over the word field f.
Quotient<std::uint64_t> div_exact(const WordField& f, const TermList<std::uint64_t>& a,
                                  const TermList<std::uint64_t>& b);

// The remainder of a on division by b (nonzero) by leading-term steps, as
// the polynomial type's reduce by one divisor forms it: a term that lm(b)
// does not divide, or over the integers whose coefficient lc(b) does not
// divide, goes to the remainder as it is. Nothing when the kernel does not
// apply (degrees past its packing, coefficients past its words).
std::optional<TermList<Integer>> rem(const TermList<Integer>& a, const TermList<Integer>& b);
std::optional<TermList<std::uint64_t>> rem(const WordField& f, const TermList<std::uint64_t>& a,
                                           const TermList<std::uint64_t>& b);
// The quotient of those steps, the remainder dropped: no product below
// lm(b) is formed, since no quotient term comes from one (for a b that
// divides a, the exact quotient at a fraction of div_exact's products).
// Nothing when the kernel does not apply, as for rem.
std::optional<TermList<Integer>> quo(const TermList<Integer>& a, const TermList<Integer>& b);
std::optional<TermList<std::uint64_t>> quo(const WordField& f, const TermList<std::uint64_t>& a,
                                           const TermList<std::uint64_t>& b);

// What a domain offers the kernels, asked of the domain rather than its name.
// The integers themselves: integer elements in characteristic zero (Z/nZ
// keeps Integer residues but states its characteristic).
template <class D>
concept IntegerElements = std::same_as<typename D::Element, Integer> && !requires(const D& d) { d.characteristic(); };
// Fractions of integers: over one common denominator per operand a product
// is an integer one.
template <class D>
concept RationalElements = std::same_as<typename D::Element, Rational>;
// A prime field with a word form (null past 2^63) whose elements read as its
// word residues and are made from them.
template <class D>
concept WordImage = std::constructible_from<typename D::Element, Integer> &&
                    requires(const D& d, const typename D::Element& x) {
    { d.word_field() } -> std::same_as<const WordField*>;
    { x.value.to_u64() } -> std::same_as<std::optional<std::uint64_t>>;
};
// A kernel multiplies over D; the quotient kernels take no fractions.
template <class D>
concept HasProductKernel = IntegerElements<D> || RationalElements<D> || WordImage<D>;
template <class D>
concept HasDivisionKernel = IntegerElements<D> || WordImage<D>;

namespace detail {
template <class E>
std::uint64_t residue(const E& c) {
    return *c.value.to_u64();
}

template <class C, class F>
auto mapped(const TermList<C>& t, F f) {
    std::vector<std::decay_t<decltype(f(t.coeffs[0]))>> c;
    c.reserve(t.size());
    for (const C& x : t.coeffs) c.push_back(f(x));
    return t.with(std::move(c));
}

// The words of t's terms in p, which admits them, repacked straight from
// t's own packing when it has one.
template <class W, class C>
std::vector<W> words(const zelk_poly::packed::Packing& p, const TermList<C>& t) {
    if (!t.packed()) return p.pack_all<W>(t.exps, t.size());
    if constexpr (std::is_same_v<W, std::uint64_t>) {
        if (t.packing == p) return t.exps;
    }
    std::vector<W> w(t.size());
    if (t.packing == p) {
        for (std::size_t k = 0; k < t.size(); ++k) w[k] = W(t.word(k));
        return w;
    }
    for (std::size_t k = 0; k < t.size(); ++k) {
        W m = 0;
        for (std::size_t i = 0; i < t.n_vars; ++i) m |= p.place<W>(i, t.exponent(k, i));
        w[k] = m;
    }
    return w;
}

// Whether p admits every exponent of t.
template <class C>
bool admits_all(const zelk_poly::packed::Packing& p, const TermList<C>& t) {
    if (t.packed() && t.packing == p) return true;
    for (std::size_t k = 0; k < t.size(); ++k) {
        for (std::size_t i = 0; i < t.n_vars; ++i) {
            if (t.exponent(k, i) > p.max_exponent(i)) return false;
        }
    }
    return true;
}

// Word residues back as elements of D.
template <class D>
TermList<typename D::Element> field_terms(TermList<std::uint64_t> t) {
    std::vector<typename D::Element> c;
    c.reserve(t.size());
    for (std::uint64_t x : t.coeffs) c.emplace_back(Integer(x));
    return std::move(t).with(std::move(c));
}
}  // namespace detail

// Below this many term products the plain hash product is as fast.
inline constexpr std::size_t kMinProducts = 256;

// The product of two term lists over D by the kernels above, in descending
// Lex order; nothing when no kernel applies (the domain, the degrees or a
// modulus above 2^63), and the caller multiplies as usual.
template <class D>
std::optional<TermList<typename D::Element>> mul_terms(const D& d, const TermList<typename D::Element>& a,
                                                       const TermList<typename D::Element>& b) {
    if constexpr (IntegerElements<D>) {
        return mul(a, b);
    } else if constexpr (RationalElements<D>) {
        auto cleared = [&](const TermList<Rational>& q, Integer& den) {
            auto [nums, common] = zelk_domain::rational::clear_denominators(q.coeffs);
            den = std::move(common);
            return q.with(std::move(nums));
        };
        Integer da, db;
        TermList<Integer> ta = cleared(a, da), tb = cleared(b, db);
        auto r = mul(ta, tb);
        if (!r) return std::nullopt;
        const Integer den = da * db;
        std::vector<Rational> c;
        c.reserve(r->size());
        for (const Integer& x : r->coeffs) c.push_back(den.is_one() ? Rational(x) : Rational(x, den));
        return std::move(*r).with(std::move(c));
    } else if constexpr (WordImage<D>) {
        const WordField* f = d.word_field();
        if (!f) return std::nullopt;
        const auto read = detail::residue<typename D::Element>;
        auto r = mul(*f, detail::mapped(a, read), detail::mapped(b, read));
        if (!r) return std::nullopt;
        return detail::field_terms<D>(std::move(*r));
    } else {
        return std::nullopt;
    }
}

// a + b, or a - b when Subtract, by one linear merge of their words: the
// result in descending Lex order, packed, no zero coefficient. A kernel's
// list is in order already; any other (one read off a map) is sorted first,
// so a sum of a long product and a short polynomial costs a pass over the
// product and a sort of the short one, and its dividend needs no sort when
// divided. The packing is the longer list's when it admits the other's
// exponents. Nothing when n_vars is 0 or no packing of two words holds the
// exponents; the caller adds as usual.
template <bool Subtract, class D>
std::optional<TermList<typename D::Element>> add_terms(const D& d, const TermList<typename D::Element>& a,
                                                       const TermList<typename D::Element>& b) {
    using E = typename D::Element;
    using zelk_poly::packed::Packing;
    const std::size_t n = a.n_vars;
    if (n == 0) return std::nullopt;
    const TermList<E>& longer = a.size() >= b.size() ? a : b;
    const TermList<E>& shorter = a.size() >= b.size() ? b : a;
    Packing p;
    if (longer.packed() && detail::admits_all(longer.packing, shorter)) {
        p = longer.packing;
    } else if (shorter.packed() && detail::admits_all(shorter.packing, longer)) {
        p = shorter.packing;
    } else {
        std::vector<std::uint64_t> bound(n, 0);
        for (const TermList<E>* t : {&a, &b}) {
            for (std::size_t k = 0; k < t->size(); ++k) {
                for (std::size_t i = 0; i < n; ++i) bound[i] = std::max(bound[i], t->exponent(k, i));
            }
        }
        p = Packing::for_bounds(bound);
    }
    auto run = [&]<class W>(W) {
        // A list's words and, when they are out of order, the order that sorts them.
        auto sorted = [&](const TermList<E>& t, std::vector<W>& w) {
            w = detail::words<W>(p, t);
            std::vector<std::uint32_t> order;
            if (std::is_sorted(w.begin(), w.end(), std::greater<W>())) return order;
            std::vector<std::pair<W, std::uint32_t>> key(w.size());
            for (std::size_t k = 0; k < w.size(); ++k) key[k] = {w[k], std::uint32_t(k)};
            std::sort(key.begin(), key.end(), std::greater<>());
            order.resize(w.size());
            for (std::size_t k = 0; k < w.size(); ++k) std::tie(w[k], order[k]) = key[k];
            return order;
        };
        std::vector<W> wa, wb;
        const std::vector<std::uint32_t> oa = sorted(a, wa), ob = sorted(b, wb);
        auto ca = [&](std::size_t k) -> const E& { return a.coeffs[oa.empty() ? k : oa[k]]; };
        auto cb = [&](std::size_t k) -> const E& { return b.coeffs[ob.empty() ? k : ob[k]]; };
        std::vector<W> we;
        std::vector<E> c;
        we.reserve(wa.size() + wb.size());
        c.reserve(wa.size() + wb.size());
        std::size_t i = 0, j = 0;
        while (i < wa.size() || j < wb.size()) {
            if (((i + j) & 4095) == 0) zelk_core::interrupt::poll();
            if (j == wb.size() || (i < wa.size() && wa[i] > wb[j])) {
                we.push_back(wa[i]);
                c.push_back(ca(i++));
            } else if (i == wa.size() || wb[j] > wa[i]) {
                we.push_back(wb[j]);
                c.push_back(Subtract ? d.neg(cb(j)) : cb(j));
                ++j;
            } else {
                E s = ca(i++);
                if constexpr (Subtract) zelk_domain::domain::sub_assign(d, s, cb(j++));
                else zelk_domain::domain::add_assign(d, s, cb(j++));
                if (d.is_zero(s)) continue;
                we.push_back(wa[i - 1]);
                c.push_back(std::move(s));
            }
        }
        // Cancellation left much of the reservation unused.
        if (2 * c.size() < c.capacity()) {
            we.shrink_to_fit();
            c.shrink_to_fit();
        }
        TermList<E> r{n, {}, std::move(c), p};
        if constexpr (std::is_same_v<W, std::uint64_t>) {
            r.exps = std::move(we);
        } else {
            r.exps.reserve(2 * we.size());
            for (const W x : we) {
                r.exps.push_back(std::uint64_t(x));
                r.exps.push_back(std::uint64_t(x >> 64));
            }
        }
        return r;
    };
    if (p.fits_word<std::uint64_t>()) return run(std::uint64_t{});
    if (p.fits_word<unsigned __int128>()) return run((unsigned __int128)0);
    return std::nullopt;
}

// The exact quotient of two term lists by the kernels above, as in mul_terms;
// kInexact when leading-term division would answer nothing, kDeclined when
// no kernel applies, and the caller divides as usual. b is nonzero.
template <class D>
Quotient<typename D::Element> div_terms(const D& d, const TermList<typename D::Element>& a,
                                        const TermList<typename D::Element>& b) {
    if constexpr (IntegerElements<D>) {
        return div_exact(a, b);
    } else if constexpr (WordImage<D>) {
        const WordField* f = d.word_field();
        if (!f) return {Division::kDeclined, {}};
        const auto read = detail::residue<typename D::Element>;
        auto q = div_exact(*f, detail::mapped(a, read), detail::mapped(b, read));
        return {q.status, detail::field_terms<D>(std::move(q.quotient))};
    } else {
        return {Division::kDeclined, {}};
    }
}

namespace detail {
// k(a, b) on integer lists, or k(field, a, b) on the word residues of a
// domain with a word field; nothing when no kernel applies.
template <class D, class K>
std::optional<TermList<typename D::Element>> by_kernel(const D& d, const TermList<typename D::Element>& a,
                                                       const TermList<typename D::Element>& b, K k) {
    if constexpr (IntegerElements<D>) {
        return k(a, b);
    } else if constexpr (WordImage<D>) {
        const WordField* f = d.word_field();
        if (!f) return std::nullopt;
        const auto read = residue<typename D::Element>;
        auto r = k(*f, mapped(a, read), mapped(b, read));
        if (!r) return std::nullopt;
        return field_terms<D>(std::move(*r));
    } else {
        return std::nullopt;
    }
}
}  // namespace detail

// The remainder of two term lists by the kernels above, as in div_terms;
// nothing when no kernel applies. b is nonzero.
template <class D>
std::optional<TermList<typename D::Element>> rem_terms(const D& d, const TermList<typename D::Element>& a,
                                                       const TermList<typename D::Element>& b) {
    return detail::by_kernel(d, a, b, [](const auto&... x) { return rem(x...); });
}

// The quotient of two term lists by quo, as rem_terms forms the remainder.
template <class D>
std::optional<TermList<typename D::Element>> quo_terms(const D& d, const TermList<typename D::Element>& a,
                                                       const TermList<typename D::Element>& b) {
    return detail::by_kernel(d, a, b, [](const auto&... x) { return quo(x...); });
}

}  // namespace zelk_poly::sparse_packed
