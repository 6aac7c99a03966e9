#pragma once
// Products and exact quotients of sparse polynomials on packed exponents.
//
// When the operands' degrees bound every exponent of the result, an exponent
// vector becomes an offset into a dense box of the result's degrees, or a word
// (one or two 64-bit words) with a bit field per variable and variable 0 in
// the highest field, so that word order is Lex and a word sum is the monomial
// product. Coefficients become machine words where the domain allows: small
// integers with 128- or 192-bit accumulators, residues of a word field with
// lazy reduction. Every kernel answers nothing when it does not apply, and its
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
// The terms of a map (ExponentVector -> coefficient) as a term list, each coefficient through coeff.
template <class Map, class Coeff>
auto flat_terms(std::size_t n_vars, const Map& m, Coeff coeff) {
    TermList<std::decay_t<decltype(coeff(m.begin()->second))>> t;
    t.n_vars = n_vars;
    t.exps.reserve(m.size() * n_vars);
    t.coeffs.reserve(m.size());
    for (const auto& [e, c] : m) t.push(std::span<const std::uint64_t>(e.data(), n_vars), coeff(c));
    return t;
}
}  // namespace detail

// Below this many term products the plain hash product is as fast.
inline constexpr std::size_t kMinProducts = 256;

// The product of two term maps (ExponentVector -> D::Element) by the kernels
// above, handed out term by term as emit(std::span<const uint64_t>, Element&&);
// false, with nothing emitted, when no kernel applies (the domain, the size,
// the degrees or a modulus above 2^63), and the caller multiplies as usual.
template <class D, class Map, class Emit>
bool mul_terms(const D& d, std::size_t n_vars, const Map& a, const Map& b, Emit&& emit) {
    if (a.size() * b.size() < kMinProducts) return false;
    auto flat = [n_vars](const Map& m, auto coeff) { return detail::flat_terms(n_vars, m, coeff); };
    if constexpr (std::is_same_v<D, IntegerDomain>) {
        auto r = mul(flat(a, [](const Integer& c) { return c; }), flat(b, [](const Integer& c) { return c; }));
        if (!r) return false;
        for (std::size_t k = 0; k < r->size(); ++k) emit(r->exp(k), std::move(r->coeffs[k]));
        return true;
    } else if constexpr (std::is_same_v<D, RationalDomain>) {
        // Over one common denominator per operand the product is an integer one.
        auto cleared = [&](const Map& m, Integer& den) {
            TermList<Rational> q = flat(m, [](const Rational& c) { return c; });
            auto [nums, common] = zelk_domain::rational::clear_denominators(q.coeffs);
            den = std::move(common);
            return TermList<Integer>{n_vars, std::move(q.exps), std::move(nums)};
        };
        Integer da, db;
        TermList<Integer> ta = cleared(a, da), tb = cleared(b, db);
        auto r = mul(ta, tb);
        if (!r) return false;
        const Integer den = da * db;
        for (std::size_t k = 0; k < r->size(); ++k) {
            emit(r->exp(k), den.is_one() ? Rational(r->coeffs[k]) : Rational(r->coeffs[k], den));
        }
        return true;
    } else if constexpr (std::is_same_v<D, FiniteField>) {
        const WordField* f = d.word_field();
        if (!f) return false;
        auto residue = [](const FiniteFieldElement& c) { return *c.value.to_u64(); };
        auto r = mul(*f, flat(a, residue), flat(b, residue));
        if (!r) return false;
        for (std::size_t k = 0; k < r->size(); ++k) emit(r->exp(k), FiniteFieldElement(Integer(r->coeffs[k])));
        return true;
    } else {
        return false;
    }
}

// The exact quotient of two term maps by the kernels above, handed out term
// by term as in mul_terms; kInexact when leading-term division would answer
// nothing, kDeclined (nothing emitted) when no kernel applies, and the
// caller divides as usual. b is nonzero.
template <class D, class Map, class Emit>
Division div_terms(const D& d, std::size_t n_vars, const Map& a, const Map& b, Emit&& emit) {
    if (a.size() * b.size() < kMinProducts) return Division::kDeclined;
    auto flat = [n_vars](const Map& m, auto coeff) { return detail::flat_terms(n_vars, m, coeff); };
    auto hand_out = [&](auto&& q, auto wrap) {
        if (q.status == Division::kExact) {
            for (std::size_t k = 0; k < q.quotient.size(); ++k) emit(q.quotient.exp(k), wrap(q.quotient.coeffs[k]));
        }
        return q.status;
    };
    if constexpr (std::is_same_v<D, IntegerDomain>) {
        auto same = [](const Integer& c) { return c; };
        return hand_out(div_exact(flat(a, same), flat(b, same)), [](Integer& c) { return std::move(c); });
    } else if constexpr (std::is_same_v<D, FiniteField>) {
        const WordField* f = d.word_field();
        if (!f) return Division::kDeclined;
        auto residue = [](const FiniteFieldElement& c) { return *c.value.to_u64(); };
        return hand_out(div_exact(*f, flat(a, residue), flat(b, residue)),
                        [](std::uint64_t c) { return FiniteFieldElement(Integer(c)); });
    } else {
        return Division::kDeclined;
    }
}

}  // namespace zelk_poly::sparse_packed
