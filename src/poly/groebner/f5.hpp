#pragma once
// F5: the reduced Lex basis of an ideal over the rationals or a prime field.
// The entry sends primes below 2^31 to a machine-word engine; the generic
// signature engine here serves larger primes and the rationals. The
// generic engine without criteria (f5_generic) stays as the tests' oracle:
// it adds one generator at a time and runs a matrix per degree of pairs
// whose rows carry signatures; signatures only order its rows, no row is
// skipped for one.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "poly/groebner/f5_matrix.hpp"
#include "poly/groebner/pairs.hpp"
#include "poly/groebner/signature.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner::f4 {
struct F4Trace;
struct F4Run;
}  // namespace zelk_poly::groebner::f4

namespace zelk_poly::groebner::f5 {

using zelk_poly::sparse::FiniteField;
using zelk_poly::sparse::Lex;
using zelk_poly::sparse::RationalDomain;
template <class R, class O>
using Polynomial = zelk_poly::sparse::SparseMultivariatePolynomial<R, O>;

// One matrix row: (coefficient, column) entries, coefficients nonzero, no
// column twice; ascending by column once the columns are ordered.
template <class R>
struct LabeledRow {
    Signature sig;
    std::vector<std::pair<typename R::Element, std::size_t>> entries;
};

// Appends the row of poly labelled sig, terms by descending Lex, opening
// columns for new monomials; nothing when poly has no nonzero term.
template <class R, class O>
void add_poly_as_row(const Polynomial<R, O>& poly, Signature sig, std::vector<LabeledRow<R>>& rows,
                     ColumnMap& column_map, std::vector<ExponentVector>& columns,
                     std::vector<ExponentVector>& pending);

// One matrix step for the selected pairs: the new elements in ascending
// signature order, monic, with leading monomials pairwise different and
// divisible by no basis leading monomial. basis must be nonempty and the
// elements the pairs name nonzero; it is not changed.
template <class R, class O>
std::vector<LabeledPoly<R, O>> build_and_reduce(std::span<const CriticalPair> pairs,
                                                std::span<const LabeledPoly<R, O>> basis);

// The generic engine without criteria, for any prime: the reduced basis,
// ascending by leading monomial; empty when every input is zero. Modulo p
// it declines past the memory budget (f4::Memory) with its error.
template <class R, class O>
std::vector<Polynomial<R, O>> f5_generic(std::span<const Polynomial<R, O>> polys);

// The same basis by the signature engine (the loop of the word-size
// engines, f5::detail::run_signature, with the syzygy and rewrite criteria
// and the inter-reduction of each finished stage) on the homogenised ideal,
// generators by ascending degree. Ahead of f5_generic over Q and modulo
// 2^31 + 11 on every system measured, and over Q it finishes katsura-4,
// eco-6 and noon-4 where f5_generic does not (bench/groebner/groebner_f5.py,
// rows katsura-3/4, cyclic-5, eco-6 and noon-4). So the entry runs it.
template <class R, class O>
std::vector<Polynomial<R, O>> f5_generic_signature(std::span<const Polynomial<R, O>> polys);

// The F5 entry. Over a prime field p < 2^31 the word-prime route runs
// (f4::lex_basis_fp: grevlex F4 then FGLM for zero-dimensional ideals, else
// the Lex F4 that the grevlex basis's Hilbert series drives, or past its
// degree a machine-word Lex engine: the word-size one for 9 or more
// variables or an exponent above 0x7fff, the packed one otherwise; small
// ideals of fewer generators than variables Lex Buchberger first);
// otherwise the generic signature engine. The engine that ran goes to ran,
// if given (None when there was nothing to compute).
enum class Engine { None, Generic, WordSize, Packed, GrevlexFglm, GrevlexHilbert, LexBuchberger };
template <class R, class O>
std::vector<Polynomial<R, O>> f5(std::span<const Polynomial<R, O>> polys, Engine* ran = nullptr);

// The word-prime route of the entry (p < 2^31, polys nonempty, all over
// GF(p)) with the trace arguments of f4::lex_basis_fp: images modulo
// primes follow an earlier image's grevlex F4 run, with the same basis;
// how that run went goes to f4_run, if given.
std::vector<Polynomial<FiniteField, Lex>> f5_word_prime(const std::vector<Polynomial<FiniteField, Lex>>& polys,
                                                        std::int64_t p, f4::F4Trace* record = nullptr,
                                                        const f4::F4Trace* replay = nullptr, bool checked = false,
                                                        Engine* ran = nullptr, f4::F4Run* f4_run = nullptr);

extern template void add_poly_as_row(const Polynomial<RationalDomain, Lex>&, Signature,
                                     std::vector<LabeledRow<RationalDomain>>&, ColumnMap&,
                                     std::vector<ExponentVector>&, std::vector<ExponentVector>&);
extern template void add_poly_as_row(const Polynomial<FiniteField, Lex>&, Signature,
                                     std::vector<LabeledRow<FiniteField>>&, ColumnMap&, std::vector<ExponentVector>&,
                                     std::vector<ExponentVector>&);
extern template std::vector<LabeledPoly<RationalDomain, Lex>> build_and_reduce(
    std::span<const CriticalPair>, std::span<const LabeledPoly<RationalDomain, Lex>>);
extern template std::vector<LabeledPoly<FiniteField, Lex>> build_and_reduce(
    std::span<const CriticalPair>, std::span<const LabeledPoly<FiniteField, Lex>>);
extern template std::vector<Polynomial<RationalDomain, Lex>> f5_generic(
    std::span<const Polynomial<RationalDomain, Lex>>);
extern template std::vector<Polynomial<FiniteField, Lex>> f5_generic(std::span<const Polynomial<FiniteField, Lex>>);
extern template std::vector<Polynomial<RationalDomain, Lex>> f5_generic_signature(
    std::span<const Polynomial<RationalDomain, Lex>>);
extern template std::vector<Polynomial<FiniteField, Lex>> f5_generic_signature(
    std::span<const Polynomial<FiniteField, Lex>>);
extern template std::vector<Polynomial<RationalDomain, Lex>> f5(std::span<const Polynomial<RationalDomain, Lex>>,
                                                                Engine*);
extern template std::vector<Polynomial<FiniteField, Lex>> f5(std::span<const Polynomial<FiniteField, Lex>>, Engine*);

}  // namespace zelk_poly::groebner::f5
