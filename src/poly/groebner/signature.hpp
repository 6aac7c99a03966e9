#pragma once
// Signatures of the F5 engines: the generator a row descends from and the
// monomial it was multiplied by, ordered by generator index and then Lex; and
// the labeled basis element of the generic engine. No syzygy criterion lives
// here: rows that reduce to zero are not proof of a syzygy (a pivot of any
// signature reduces them), so nothing is skipped on signature grounds.
#include <compare>
#include <cstdint>
#include <span>

#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner::f5 {

using zelk_poly::sparse::ExponentVector;

struct Signature {
    ExponentVector monomial;
    std::uint64_t index = 0;

    // Generator `index` times 1: the all-zero monomial of n_vars entries.
    static Signature unit(std::uint64_t index, std::uint64_t n_vars);
    // Monomial times m over the shorter length, same index. The sums are
    // checked: OverflowError "monomial exponent overflow" past 2^64 - 1.
    Signature mul_monomial(std::span<const std::uint64_t> m) const;

    // Lower index first, then the Lex-smaller monomial (a proper prefix is smaller).
    static std::strong_ordering compare(const Signature& a, const Signature& b);
    friend std::strong_ordering operator<=>(const Signature& a, const Signature& b) { return compare(a, b); }
    friend bool operator==(const Signature& a, const Signature& b) { return compare(a, b) == 0; }
};

// A basis element of the generic F5 engine; it owns both parts.
template <class R, class O = zelk_poly::sparse::Lex>
struct LabeledPoly {
    Signature sig;
    zelk_poly::sparse::SparseMultivariatePolynomial<R, O> poly;
};

}  // namespace zelk_poly::groebner::f5
