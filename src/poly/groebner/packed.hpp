#pragma once
// Monomials in at most eight variables as one 128-bit word: eight 16-bit
// fields, variable 0 most significant, the top bit of each field a guard.
// While every exponent stays at most 0x7fff, the product is one addition,
// the quotient one subtraction, divisibility one subtraction and one AND,
// and Lex is the unsigned order of the words. Grevlex compares the same
// words: the degree first, then the last differing field, smaller wins.
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>

#include <boost/container/small_vector.hpp>

#include "core/hashing.hpp"
#include "poly/sparse.hpp"

namespace zelk_poly::groebner::packed {

using PackedMono = unsigned __int128;

inline constexpr std::size_t kMaxVars = 8;
inline constexpr std::uint64_t kMaxExponent = 0x7fff;

namespace detail {
inline constexpr PackedMono halves(std::uint64_t w) { return (PackedMono{w} << 64) | w; }
}  // namespace detail

// G: the eight guard bits; U: a 1 in every field.
inline constexpr PackedMono kGuard = detail::halves(0x8000800080008000ULL);
inline constexpr PackedMono kUnit = detail::halves(0x0001000100010001ULL);

inline constexpr unsigned field_shift(std::size_t k) { return static_cast<unsigned>(112 - 16 * k); }

// e[k] in field k; the caller guarantees e.size() <= 8 and e[k] <= 0x7fff.
inline PackedMono pack(std::span<const std::uint64_t> e) {
    PackedMono m = 0;
    for (std::size_t k = 0; k < e.size(); ++k) m |= PackedMono{e[k]} << field_shift(k);
    return m;
}

// Field k, guard bit included.
inline std::uint64_t field(PackedMono m, std::size_t k) {
    return static_cast<std::uint64_t>(m >> field_shift(k)) & 0xffff;
}

// The first n_vars fields as an exponent vector.
inline zelk_poly::sparse::ExponentVector unpack(PackedMono m, std::size_t n_vars) {
    boost::container::small_vector<std::uint64_t, kMaxVars> v;
    for (std::size_t k = 0; k < n_vars; ++k) v.push_back(field(m, k));
    return zelk_poly::sparse::ExponentVector(v.begin(), v.end());
}

// True when some field of m has left the range 0..0x7fff. The sum of two
// valid words has every field at most 0xfffe, so for products this is exact.
inline bool overflowed(PackedMono m) { return (m & kGuard) != 0; }

// Bit k set when variable k has a nonzero exponent (equal to the divisor
// index's mask of the unpacked monomial).
inline std::uint64_t support_mask(PackedMono m) {
    const PackedMono s = (m | kGuard) - kUnit;
    std::uint64_t mask = 0;
    for (std::size_t k = 0; k < kMaxVars; ++k) mask |= static_cast<std::uint64_t>((s >> (127 - 16 * k)) & 1) << k;
    return mask;
}

// s divides t: no field of s exceeds the field of t.
inline bool divides(PackedMono s, PackedMono t) { return (((t | kGuard) - s) & kGuard) == kGuard; }

// The monomial orders an engine can run in. Results handed to callers are
// always Lex bases; Grevlex is the order the fast route computes in first.
enum class MonoOrder : std::uint8_t { Lex, Grevlex };

// The sum of the fields (each at most 0x7fff, so no field sum carries).
inline std::uint64_t degree(PackedMono m) {
    const std::uint64_t s = static_cast<std::uint64_t>(m >> 64) + static_cast<std::uint64_t>(m);
    return (s & 0xffff) + ((s >> 16) & 0xffff) + ((s >> 32) & 0xffff) + (s >> 48);
}

// a > b in order o.
inline bool greater(PackedMono a, PackedMono b, MonoOrder o) {
    if (o == MonoOrder::Lex) return a > b;
    const std::uint64_t da = degree(a), db = degree(b);
    if (da != db) return da > db;
    const PackedMono x = a ^ b;
    if (x == 0) return false;
    const auto lo = static_cast<std::uint64_t>(x);
    const unsigned bit = lo != 0 ? static_cast<unsigned>(std::countr_zero(lo))
                                 : 64 + static_cast<unsigned>(std::countr_zero(static_cast<std::uint64_t>(x >> 64)));
    const unsigned shift = bit / 16 * 16;
    return (static_cast<std::uint64_t>(a >> shift) & 0xffff) < (static_cast<std::uint64_t>(b >> shift) & 0xffff);
}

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

// Seeded hash of a packed monomial, for column maps and monomial sets.
struct PackedHash {
    using is_avalanching = std::true_type;
    std::uint64_t key = zelk_core::hashing::process_seed();
    std::size_t operator()(PackedMono m) const {
        const auto hi = static_cast<std::uint64_t>(m >> 64), lo = static_cast<std::uint64_t>(m);
        return zelk_core::hashing::mix((hi ^ key) * 0x9e3779b97f4a7c15ULL + lo);
    }
};

}  // namespace zelk_poly::groebner::packed
