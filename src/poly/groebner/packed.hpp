#pragma once
// The Groebner engines' packed monomials: the Layout<Bits> words of
// poly/sparse/packed_monomial.hpp (eight 16-bit fields, or sixteen 8-bit ones, each
// with a guard bit), and what only the engines need on top of them.
#include <compare>
#include <cstddef>
#include <cstdint>

#include "poly/sparse/packed_monomial.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner::packed {

using zelk_poly::packed::divides;
using zelk_poly::packed::degree;
using zelk_poly::packed::field;
using zelk_poly::packed::greater;
using zelk_poly::packed::kGuard;
using zelk_poly::packed::kMaxExponent;
using zelk_poly::packed::kMaxVars;
using zelk_poly::packed::kUnit;
using zelk_poly::packed::Layout;
using zelk_poly::packed::MonoOrder;
using zelk_poly::packed::overflowed;
using zelk_poly::packed::pack;
using zelk_poly::packed::PackedHash;
using zelk_poly::packed::PackedMono;
using zelk_poly::packed::support_mask;
using zelk_poly::packed::unpack;
using zelk_poly::packed::Wide;

// a > b in order o on exponent vectors of one length.
inline bool greater(const zelk_poly::sparse::ExponentVector& a, const zelk_poly::sparse::ExponentVector& b,
                    MonoOrder o) {
    if (o == MonoOrder::Lex) return zelk_poly::sparse::Lex::compare(a, b) > 0;
    unsigned __int128 da = 0, db = 0;
    for (std::uint64_t x : a) da += x;
    for (std::uint64_t x : b) db += x;
    if (da != db) return da > db;
    for (std::size_t k = a.size(); k-- > 0;) {
        if (a[k] != b[k]) return a[k] < b[k];
    }
    return false;
}

// A signature with a packed monomial, in the signature order: lower index
// first, then the Lex-smaller monomial.
struct PackedSig {
    PackedMono monomial = 0;
    std::uint64_t index = 0;

    friend std::strong_ordering operator<=>(const PackedSig& a, const PackedSig& b) {
        if (a.index != b.index) return a.index <=> b.index;
        return a.monomial <=> b.monomial;
    }
    friend bool operator==(const PackedSig&, const PackedSig&) = default;
};

}  // namespace zelk_poly::groebner::packed
