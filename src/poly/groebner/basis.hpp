#pragma once
// The reduced Groebner basis every engine returns: minimize drops elements
// whose leading monomial another kept element divides, auto_reduce sorts by
// leading monomial, reduces each element by the ones before it and makes it
// monic. From any Groebner basis of nonzero polynomials the two give the one
// reduced basis of the ideal, ascending by leading monomial (Lex).
//
// Every reduction here is complete (reduction by Lex-ordered divisors always
// ends), so is_groebner_basis never answers from a cut-short remainder.
// Exponent sums past 2^64 - 1 throw OverflowError "monomial exponent overflow".
#include <concepts>
#include <span>
#include <vector>

#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner {

using zelk_poly::sparse::FiniteField;
using zelk_poly::sparse::Lex;
using zelk_poly::sparse::RationalDomain;

template <class R, class O = Lex>
struct GroebnerBasis {
    using Polynomial = zelk_poly::sparse::SparseMultivariatePolynomial<R, O>;
    std::vector<Polynomial> polys;

    bool operator==(const GroebnerBasis&) const = default;
};

// Removes every element whose leading monomial is divided by that of an
// element that stays; the others keep their order. Of equal leading
// monomials the highest position stays. Elements must be nonzero.
template <class R, class O>
GroebnerBasis<R, O> minimize(GroebnerBasis<R, O> g);

// Stable sort by leading monomial (zeros first), each element reduced by the
// accepted ones before it, zeros dropped, the rest made monic.
template <class R, class O>
GroebnerBasis<R, O> auto_reduce(GroebnerBasis<R, O> g);

// Whether no term of polys[i] is divisible by lms[j], j != i, where lms[i]
// is the leading monomial of polys[i] (its own divides no other term of
// it: such a term would be at least as large). Monic, minimal and sorted
// besides, such a list is the reduced basis of its ideal when it is a
// Groebner basis.
bool tails_reduced(std::span<const GroebnerBasis<RationalDomain, Lex>::Polynomial> polys,
                   std::span<const zelk_poly::sparse::ExponentVector* const> lms);

// Every S-polynomial reduces to zero modulo the whole list; pairs with
// coprime leading monomials are skipped (theirs always does).
template <class O>
bool is_groebner_basis(const GroebnerBasis<RationalDomain, O>& g);

extern template GroebnerBasis<RationalDomain, Lex> minimize(GroebnerBasis<RationalDomain, Lex>);
extern template GroebnerBasis<FiniteField, Lex> minimize(GroebnerBasis<FiniteField, Lex>);
extern template GroebnerBasis<RationalDomain, Lex> auto_reduce(GroebnerBasis<RationalDomain, Lex>);
extern template GroebnerBasis<FiniteField, Lex> auto_reduce(GroebnerBasis<FiniteField, Lex>);
extern template bool is_groebner_basis(const GroebnerBasis<RationalDomain, Lex>&);

}  // namespace zelk_poly::groebner
