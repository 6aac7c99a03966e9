#pragma once
// Products and exact quotients of sparse polynomials on packed exponents.
//
// When the operands' degrees bound every exponent of the result, an exponent
// vector becomes an offset into a dense box of the result's degrees, or a word
// (one or two 64-bit words) with a bit field per variable and variable 0 in
// the highest field, so that word order is Lex and a word sum is the monomial
// product. Coefficients become machine words where the domain allows: small
// integers with 64-, 128- or 192-bit sums as their bounds require, residues of
// a word field with lazy reduction. Large dense products are split over the
// oneTBB pool. Every kernel answers nothing when it does not apply, and its
// result is exactly that of term-by-term accumulation.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/clear_denominators.hpp"
#include "domain/domain.hpp"
#include "domain/finite_field.hpp"
#include "domain/integer.hpp"
#include "domain/modular/word_field.hpp"
#include "domain/rational.hpp"

namespace zelk_poly::sparse_packed {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::finite_field::FiniteFieldElement;
using zelk_domain::integer::Integer;
using zelk_domain::modular::WordField;
using zelk_domain::rational::Rational;

// Terms back to back: term k has the exponents exps[k n_vars, (k + 1) n_vars)
// and the coefficient coeffs[k]. No order is assumed of inputs; the kernels'
// results come in descending Lex order.
template <class C>
struct TermList {
    std::size_t n_vars = 0;
    std::vector<std::uint64_t> exps;
    std::vector<C> coeffs;

    std::size_t size() const { return coeffs.size(); }
    std::span<const std::uint64_t> exp(std::size_t k) const { return {exps.data() + k * n_vars, n_vars}; }
    void push(std::span<const std::uint64_t> e, C c) {
        exps.insert(exps.end(), e.begin(), e.end());
        coeffs.push_back(std::move(c));
    }
};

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

namespace detail {
inline std::uint64_t residue(const FiniteFieldElement& c) { return *c.value.to_u64(); }

template <class C, class F>
auto mapped(const TermList<C>& t, F f) {
    TermList<std::decay_t<decltype(f(t.coeffs[0]))>> r{t.n_vars, t.exps, {}};
    r.coeffs.reserve(t.size());
    for (const C& c : t.coeffs) r.coeffs.push_back(f(c));
    return r;
}

inline TermList<FiniteFieldElement> field_terms(TermList<std::uint64_t> t) {
    TermList<FiniteFieldElement> r{t.n_vars, std::move(t.exps), {}};
    r.coeffs.reserve(t.size());
    for (std::uint64_t c : t.coeffs) r.coeffs.emplace_back(Integer(c));
    return r;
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
    const std::size_t n_vars = a.n_vars;
    if constexpr (std::is_same_v<D, IntegerDomain>) {
        return mul(a, b);
    } else if constexpr (std::is_same_v<D, RationalDomain>) {
        // Over one common denominator per operand the product is an integer one.
        auto cleared = [&](const TermList<Rational>& q, Integer& den) {
            auto [nums, common] = zelk_domain::rational::clear_denominators(q.coeffs);
            den = std::move(common);
            return TermList<Integer>{n_vars, q.exps, std::move(nums)};
        };
        Integer da, db;
        TermList<Integer> ta = cleared(a, da), tb = cleared(b, db);
        auto r = mul(ta, tb);
        if (!r) return std::nullopt;
        const Integer den = da * db;
        TermList<Rational> q{n_vars, std::move(r->exps), {}};
        q.coeffs.reserve(r->size());
        for (const Integer& c : r->coeffs) q.coeffs.push_back(den.is_one() ? Rational(c) : Rational(c, den));
        return q;
    } else if constexpr (std::is_same_v<D, FiniteField>) {
        const WordField* f = d.word_field();
        if (!f) return std::nullopt;
        auto r = mul(*f, detail::mapped(a, detail::residue), detail::mapped(b, detail::residue));
        if (!r) return std::nullopt;
        return detail::field_terms(std::move(*r));
    } else {
        return std::nullopt;
    }
}

// The exact quotient of two term lists by the kernels above, as in mul_terms;
// kInexact when leading-term division would answer nothing, kDeclined when
// no kernel applies, and the caller divides as usual. b is nonzero.
template <class D>
Quotient<typename D::Element> div_terms(const D& d, const TermList<typename D::Element>& a,
                                        const TermList<typename D::Element>& b) {
    if constexpr (std::is_same_v<D, IntegerDomain>) {
        return div_exact(a, b);
    } else if constexpr (std::is_same_v<D, FiniteField>) {
        const WordField* f = d.word_field();
        if (!f) return {Division::kDeclined, {}};
        auto q = div_exact(*f, detail::mapped(a, detail::residue), detail::mapped(b, detail::residue));
        return {q.status, detail::field_terms(std::move(q.quotient))};
    } else {
        return {Division::kDeclined, {}};
    }
}

// Whether D has a kernel at all: other domains skip making term lists.
template <class D>
inline constexpr bool has_kernel_v =
    std::is_same_v<D, IntegerDomain> || std::is_same_v<D, RationalDomain> || std::is_same_v<D, FiniteField>;

}  // namespace zelk_poly::sparse_packed
