#pragma once
// F5 over GF(p), p < 2^31, for at most eight variables and exponents up to
// 0x7fff, with every monomial one 128-bit word. The engine and its matrix
// step are the word-size ones (f5_fp.hpp) on packed monomials. A product
// that leaves the 15-bit range hands the whole computation to f5_fp, which
// gives the same reduced basis.
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "poly/groebner/divisor_index.hpp"
#include "poly/groebner/fp_poly.hpp"
#include "poly/groebner/memory.hpp"
#include "poly/groebner/packed.hpp"
#include "poly/groebner/pairs.hpp"

namespace zelk_poly::groebner::f5 {

using zelk_poly::groebner::f4::CriticalPair;
using zelk_poly::groebner::f4::DivisorIndex;
using zelk_poly::groebner::f4::FpSparse;
using zelk_poly::groebner::packed::PackedMono;
using zelk_poly::groebner::packed::PackedSig;

using PackedTerms = std::vector<std::pair<PackedMono, std::int64_t>>;

// The first term's monomial unpacked to n_vars entries; nothing for no terms.
std::optional<ExponentVector> lm_smallvec(std::span<const std::pair<PackedMono, std::int64_t>> terms,
                                          std::uint64_t n_vars);

// Terms strictly descending, coefficients canonical and nonzero; lm caches
// the unpacked leading monomial for the pair update and the divisor index.
struct PackedFpPoly {
    std::optional<ExponentVector> lm;
    PackedTerms terms;
    std::uint64_t n_vars = 0;

    // Every monomial times m (one addition each); coefficients copied.
    PackedFpPoly mul_monomial_packed(PackedMono m) const;

    bool is_zero() const { return terms.empty(); }
};

// A basis element of the packed engine.
struct LabeledPackedFpPoly {
    PackedFpPoly poly;
    PackedSig sig;
};

using PackedColumnMap = boost::unordered_flat_map<PackedMono, std::size_t, zelk_poly::groebner::packed::PackedHash>;

// The smallest position of a nonzero basis element whose leading monomial
// divides t, with the quotient t / LM; nothing when none divides.
std::optional<std::pair<std::size_t, PackedMono>> find_reducer_packed(const DivisorIndex& index,
                                                                      const std::vector<LabeledPackedFpPoly>& basis,
                                                                      PackedMono t);

// Appends the row m*terms with signature sig (no row when every coefficient
// is 0); a monomial met for the first time gets the next column and is
// appended to columns and pushed on pending.
void add_scaled_packed_as_row(std::span<const std::pair<PackedMono, std::int64_t>> terms, PackedMono m,
                              PackedSig sig, std::vector<LabeledFpRow<PackedSig>>& rows,
                              PackedColumnMap& column_map, std::vector<PackedMono>& columns,
                              std::vector<PackedMono>& pending);

// Thrown by the matrix step when a formed product leaves the packed range;
// f5_fp_packed catches it and runs f5_fp instead.
struct PackedOverflow : std::exception {
    const char* what() const noexcept override { return "packed monomial overflow"; }
};

// The matrix step for the pairs of one degree: new elements in ascending
// signature order, monic. Throws PackedOverflow on an overflowing product.
// Charged to the run's memory when given, else to an account of its own.
std::vector<LabeledPackedFpPoly> build_and_reduce_fp_packed(
    std::span<const CriticalPair> selected, const std::vector<LabeledPackedFpPoly>& basis, const DivisorIndex& index,
    std::int64_t p, const zelk_poly::groebner::f4::Memory* memory = nullptr);

// The reduced Lex basis of the ideal of polys (all over GF(p), p < 2^31, at
// most 8 variables, exponents at most 0x7fff), ascending by leading
// monomial; empty when every input is zero. Declines past the memory
// budget (f4::Memory) with its error.
std::vector<FpSparse> f5_fp_packed(const std::vector<FpSparse>& polys, std::int64_t p);

// The same basis by the signature engine on packed monomials (f5_fp.hpp:
// f5_fp_signature, which it hands over to when a product or the
// homogenising variable leaves the packed range).
std::vector<FpSparse> f5_fp_packed_signature(const std::vector<FpSparse>& polys, std::int64_t p);

}  // namespace zelk_poly::groebner::f5

template <>
struct zelk_poly::groebner::f4::PolyKind<zelk_poly::groebner::f5::LabeledPackedFpPoly> {
    using P = zelk_poly::groebner::f5::LabeledPackedFpPoly;
    static const ExponentVector* leading_monomial(const P& p) { return p.poly.lm ? &*p.poly.lm : nullptr; }
    static std::uint64_t n_vars(const P& p) { return p.poly.n_vars; }
    static P copy(const P& p) { return p; }
};
