#pragma once
// Polynomials and matrix rows over GF(p) for primes p < 2^31 on machine
// words: residues in [0, p) as int64, products of two residues below 2^62, so
// one 64-bit multiply and one remainder per product and no 128-bit arithmetic.
// The F4 rows also run modulo primes below 2^63 (FpArith below).
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/small_vector.hpp"

#include "core/error.hpp"
#include "domain/modular/word_modulus.hpp"
#include "poly/groebner/f5_matrix.hpp"
#include "poly/groebner/pairs.hpp"
#include "poly/groebner/signature.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner::f4 {

using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::FiniteField;
using FpSparse = zelk_poly::sparse::SparseMultivariatePolynomial<FiniteField, zelk_poly::sparse::Lex>;

// x reduced into [0, p).
inline std::int64_t reduce_fp(std::int64_t x, std::int64_t p) {
    const std::int64_t r = x % p;
    return r < 0 ? r + p : r;
}

using zelk_domain::modular::u128;

// Residue arithmetic of matrix rows whose coefficients are stored as C:
// int32 for p < 2^31 (sums of products kept below p^2 < 2^62 in a word),
// uint64 for p < 2^63 (the same sums in 128 bits, reduced by the word
// modulus's reciprocal). Word is the unsigned storage of a dense vector.
template <class C>
struct FpArith;

// add_product(x, a, b) is x + a b up to a multiple of p, for residues a, b
// and an x it returned before (or a residue).
template <>
struct FpArith<std::int32_t> {
    using Acc = std::uint64_t;
    using Word = std::uint32_t;
    std::uint64_t p;
    Acc p2;
    explicit FpArith(std::uint64_t p_) : p(p_), p2(p_ * p_) {}
    // Kept below p^2: a compare and a conditional move.
    Acc add_product(Acc x, std::uint64_t a, std::uint64_t b) const {
        x += a * b;
        return x >= p2 ? x - p2 : x;
    }
    std::uint64_t reduce(Acc x) const { return x % p; }
    std::uint64_t mul(std::uint64_t a, std::uint64_t b) const { return a * b % p; }
};

template <>
struct FpArith<std::uint64_t> {
    using Acc = u128;
    using Word = std::uint64_t;
    std::uint64_t p;
    Acc p2;
    Acc fold;  // the largest multiple of p^2 up to 2^126: at least p^2
    zelk_domain::modular::WordModulus m;
    explicit FpArith(std::uint64_t p_)
        : p(p_), p2(u128{p_} * p_), fold((u128{1} << 126) / p2 * p2), m(p_) {}
    // Kept below 2^127 without a branch: a product is below p^2 < 2^126, so
    // a sum stays below 2^128, and one that reaches 2^127 drops fold. (A
    // 128-bit compare against p^2 here became a mispredicted branch: FGLM's
    // commuting test took twice as long.)
    Acc add_product(Acc x, std::uint64_t a, std::uint64_t b) const {
        x += u128{a} * b;
        return x - (fold & (Acc{0} - (x >> 127)));
    }
    std::uint64_t reduce(Acc x) const { return m.reduce_wide(x); }
    std::uint64_t mul(std::uint64_t a, std::uint64_t b) const { return m.mul(a, b); }
};

// a b mod p for residues a, b of any prime below 2^63.
inline std::int64_t mul_mod(std::int64_t a, std::int64_t b, std::int64_t p) {
    return static_cast<std::int64_t>(static_cast<u128>(a) * static_cast<u128>(b) % static_cast<u128>(p));
}

// The inverse of a modulo p < 2^63 in [0, p); 0 when p divides a. For a composite p
// and a non-unit a the Euclidean coefficient comes back, which is no inverse.
std::int64_t mod_inv(std::int64_t a, std::int64_t p);

// The value of x (an element of the field with modulus p): its low 64-bit
// word, read as signed, rem p; 0 for zero.
std::int64_t domain_to_i64_fp(const zelk_domain::finite_field::FiniteFieldElement& x, std::int64_t p);
// The element of field with value c reduced into [0, p).
zelk_domain::finite_field::FiniteFieldElement i64_to_domain_fp(std::int64_t c, const FiniteField& field);

// Terms strictly descending in Lex, coefficients canonical and nonzero.
struct FpPoly {
    std::vector<std::pair<ExponentVector, std::int64_t>> terms;
    std::uint64_t n_vars = 0;

    static FpPoly from_sparse(const FpSparse& f, std::int64_t p);
    static FpSparse to_sparse(const FpPoly& g, const FiniteField& field);
    // The same in g's first n variables, the others set to 1: for a
    // homogeneous g (dehomogenising) its terms stay distinct and in order.
    static FpSparse to_sparse(const FpPoly& g, const FiniteField& field, std::uint64_t n);
    // Scales g (nonzero) so that its leading coefficient is 1.
    static void make_monic(FpPoly& g, std::int64_t p);
    // Every exponent vector plus m over the shorter length; order and
    // coefficients unchanged. Sums past 2^64 - 1 throw OverflowError
    // "monomial exponent overflow".
    static FpPoly mul_monomial(const FpPoly& g, std::span<const std::uint64_t> m);

    bool is_zero() const { return terms.empty(); }
    const ExponentVector* leading_monomial() const { return terms.empty() ? nullptr : &terms.front().first; }
    friend bool operator==(const FpPoly&, const FpPoly&) = default;
};

// row := row - c * pivot (mod p), both leading entries left out: the caller
// guarantees that they share their column and cancel (c is the row's leading
// coefficient, the pivot is monic). The result is merged into scratch and the
// two buffers are exchanged, so a row reduced many times reuses two buffers.
template <class Coeff, class Col>
void sub_scaled_row(std::vector<std::pair<Coeff, Col>>& row, const std::vector<std::pair<Coeff, Col>>& pivot,
                    std::int64_t c, std::int64_t p, std::vector<std::pair<Coeff, Col>>& scratch) {
    ZELK_ASSERT(p != 0, "division by zero");
    ZELK_ASSERT(!row.empty(), "slice index out of range");
    scratch.clear();
    scratch.reserve(row.size() + pivot.size());
    // (-c*b) reduced into [0, p).
    auto neg_scaled = [&](std::int64_t b) {
        const std::int64_t r = (c * b) % p;
        return r > 0 ? p - r : -r;
    };
    std::size_t i = 1, j = 1;
    const std::size_t nr = row.size(), np = pivot.size();
    while (i < nr && j < np) {
        const Col u = row[i].second, v = pivot[j].second;
        if (u < v) {
            scratch.push_back(row[i++]);
        } else if (v < u) {
            const std::int64_t d = neg_scaled(pivot[j].first);
            if (d != 0) scratch.emplace_back(static_cast<Coeff>(d), v);
            ++j;
        } else {
            const std::int64_t d = reduce_fp(static_cast<std::int64_t>(row[i].first) - c * pivot[j].first, p);
            if (d != 0) scratch.emplace_back(static_cast<Coeff>(d), u);
            ++i;
            ++j;
        }
    }
    for (; i < nr; ++i) scratch.push_back(row[i]);
    for (; j < np; ++j) {
        const std::int64_t d = neg_scaled(pivot[j].first);
        if (d != 0) scratch.emplace_back(static_cast<Coeff>(d), pivot[j].second);
    }
    row.swap(scratch);
}

// Scales a nonzero row so its leading coefficient is 1.
template <class Coeff, class Col>
void make_row_monic(std::vector<std::pair<Coeff, Col>>& row, std::int64_t p) {
    const std::int64_t a = static_cast<std::int64_t>(row.front().first);
    if (a == 1) return;
    const std::int64_t inv = mod_inv(a, p);
    if constexpr (sizeof(Coeff) == 8) {
        for (auto& e : row) e.first = static_cast<Coeff>(mul_mod(inv, static_cast<std::int64_t>(e.first), p));
    } else {
        for (auto& e : row) e.first = static_cast<Coeff>((inv * e.first) % p);
    }
}

template <>
struct PolyKind<FpPoly> {
    static const ExponentVector* leading_monomial(const FpPoly& p) { return p.leading_monomial(); }
    static std::uint64_t n_vars(const FpPoly& p) { return p.n_vars; }
    static FpPoly copy(const FpPoly& p) { return p; }
};

}  // namespace zelk_poly::groebner::f4

namespace zelk_poly::groebner::f5 {

using zelk_poly::groebner::f4::FpPoly;

// A basis element of the word-size F5 engine.
struct LabeledFpPoly {
    Signature sig;
    FpPoly poly;
};

// A matrix row: entries (coefficient, column) strictly ascending by column,
// coefficients canonical and nonzero; Sig is the signature type.
// Columns fit 32 bits (column_of refuses more), which halves the rows.
using FpEntry = std::pair<std::int32_t, std::uint32_t>;
using FpEntries = std::vector<FpEntry>;

// C: the coefficients' storage, as in FpArith.
template <class Sig = Signature, class C = std::int32_t>
struct LabeledFpRow {
    using Entries = std::vector<std::pair<C, std::uint32_t>>;
    Sig sig;
    Entries entries;
};

inline void sub_scaled_fp_labeled(FpEntries& row, const FpEntries& pivot, std::int32_t c, std::uint64_t p,
                                  FpEntries& scratch) {
    zelk_poly::groebner::f4::sub_scaled_row(row, pivot, c, static_cast<std::int64_t>(p), scratch);
}

// Appends the row m*terms with signature sig (no row when every coefficient
// is 0); a monomial met for the first time gets the next column and is
// appended to columns and pushed on pending. Entries come in term order.
// Exponent sums past 2^64 - 1 throw OverflowError "monomial exponent overflow".
void add_scaled_fppoly_as_row(std::span<const std::pair<ExponentVector, std::int64_t>> terms,
                              std::span<const std::uint64_t> m, Signature sig,
                              std::vector<LabeledFpRow<Signature>>& rows, ColumnMap& column_map,
                              std::vector<ExponentVector>& columns, std::vector<ExponentVector>& pending);

}  // namespace zelk_poly::groebner::f5

template <>
struct zelk_poly::groebner::f4::PolyKind<zelk_poly::groebner::f5::LabeledFpPoly> {
    using P = zelk_poly::groebner::f5::LabeledFpPoly;
    static const ExponentVector* leading_monomial(const P& p) { return p.poly.leading_monomial(); }
    static std::uint64_t n_vars(const P& p) { return p.poly.n_vars; }
    static P copy(const P& p) { return p; }
};
