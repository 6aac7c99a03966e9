#pragma once
// Monomials as one 128-bit word of equal fields, variable 0 most
// significant, the top bit of each field a guard: eight 16-bit fields (the
// Lex engines' layout) or sixteen 8-bit ones. While every exponent stays
// below the guard, the product is one addition,
// the quotient one subtraction, divisibility one subtraction and one AND,
// and Lex is the unsigned order of the words. Grevlex compares the same
// words: the degree first, then the last differing field, smaller wins.
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/hashing.hpp"
#include "poly/sparse.hpp"

namespace zelk_poly::groebner::packed {

using PackedMono = unsigned __int128;

// The monomial orders an engine can run in. Results handed to callers are
// always Lex bases; Grevlex is the order the fast route computes in first.
enum class MonoOrder : std::uint8_t { Lex, Grevlex };

namespace detail {
template <unsigned Bits>
inline constexpr PackedMono repeat(std::uint64_t field) {
    PackedMono m = 0;
    for (unsigned k = 0; k < 128 / Bits; ++k) m = (m << Bits) | field;
    return m;
}
}  // namespace detail

// The word cut into 128 / Bits fields of Bits bits (16: eight variables with
// exponents up to 0x7fff; 8: sixteen variables with exponents up to 127).
template <unsigned Bits>
struct Layout {
    static constexpr std::size_t max_vars = 128 / Bits;
    static constexpr std::uint64_t max_exponent = (std::uint64_t{1} << (Bits - 1)) - 1;
    static constexpr std::uint64_t field_mask = (std::uint64_t{1} << Bits) - 1;
    // G: the guard bits; U: a 1 in every field.
    static constexpr PackedMono guard = detail::repeat<Bits>(std::uint64_t{1} << (Bits - 1));
    static constexpr PackedMono unit = detail::repeat<Bits>(1);

    static constexpr unsigned shift(std::size_t k) { return static_cast<unsigned>(128 - Bits * (k + 1)); }

    // e[k] in field k; the caller guarantees e.size() <= max_vars and e[k] <= max_exponent.
    static PackedMono pack(std::span<const std::uint64_t> e) {
        PackedMono m = 0;
        for (std::size_t k = 0; k < e.size(); ++k) m |= PackedMono{e[k]} << shift(k);
        return m;
    }
    // Field k, guard bit included.
    static std::uint64_t field(PackedMono m, std::size_t k) {
        return static_cast<std::uint64_t>(m >> shift(k)) & field_mask;
    }
    // The first n_vars fields as an exponent vector.
    static zelk_poly::sparse::ExponentVector unpack(PackedMono m, std::size_t n_vars) {
        zelk_poly::sparse::ExponentVector v(n_vars);
        for (std::size_t k = 0; k < n_vars; ++k) v[k] = field(m, k);
        return v;
    }
    // True when some field of m has left the range 0..max_exponent. The sum
    // of two valid words keeps every field below 2^Bits, so for products
    // this is exact.
    static bool overflowed(PackedMono m) { return (m & guard) != 0; }
    // Bit k set when variable k has a nonzero exponent (equal to the divisor
    // index's mask of the unpacked monomial).
    static std::uint64_t support_mask(PackedMono m) {
        const PackedMono s = (m | guard) - unit;
        std::uint64_t mask = 0;
        for (std::size_t k = 0; k < max_vars; ++k)
            mask |= static_cast<std::uint64_t>((s >> (127 - Bits * k)) & 1) << k;
        return mask;
    }
    // s divides t: no field of s exceeds the field of t.
    static bool divides(PackedMono s, PackedMono t) { return (((t | guard) - s) & guard) == guard; }
    // The sum of the fields.
    static std::uint64_t degree(PackedMono m) {
        std::uint64_t d = 0;
        for (std::size_t k = 0; k < max_vars; ++k) d += field(m, k);
        return d;
    }
    // a > b in order o.
    static bool greater(PackedMono a, PackedMono b, MonoOrder o) {
        if (o == MonoOrder::Lex) return a > b;
        const std::uint64_t da = degree(a), db = degree(b);
        if (da != db) return da > db;
        const PackedMono x = a ^ b;
        if (x == 0) return false;
        const auto lo = static_cast<std::uint64_t>(x);
        const unsigned bit = lo != 0 ? static_cast<unsigned>(std::countr_zero(lo))
                                     : 64 + static_cast<unsigned>(std::countr_zero(static_cast<std::uint64_t>(x >> 64)));
        const unsigned at = bit / Bits * Bits;
        return (static_cast<std::uint64_t>(a >> at) & field_mask) < (static_cast<std::uint64_t>(b >> at) & field_mask);
    }
};

// The layout of the Lex engines: eight 16-bit fields.
using Wide = Layout<16>;

inline constexpr std::size_t kMaxVars = Wide::max_vars;
inline constexpr std::uint64_t kMaxExponent = Wide::max_exponent;
inline constexpr PackedMono kGuard = Wide::guard;
inline constexpr PackedMono kUnit = Wide::unit;

inline PackedMono pack(std::span<const std::uint64_t> e) { return Wide::pack(e); }
inline std::uint64_t field(PackedMono m, std::size_t k) { return Wide::field(m, k); }
inline zelk_poly::sparse::ExponentVector unpack(PackedMono m, std::size_t n_vars) { return Wide::unpack(m, n_vars); }
inline bool overflowed(PackedMono m) { return Wide::overflowed(m); }
inline std::uint64_t support_mask(PackedMono m) { return Wide::support_mask(m); }
inline bool divides(PackedMono s, PackedMono t) { return Wide::divides(s, t); }
inline std::uint64_t degree(PackedMono m) { return Wide::degree(m); }
inline bool greater(PackedMono a, PackedMono b, MonoOrder o) { return Wide::greater(a, b, o); }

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
