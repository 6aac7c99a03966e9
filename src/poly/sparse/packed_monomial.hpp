#pragma once
// Monomials packed into machine words, the one encoding of the sparse
// products and quotients, the word Hensel lift and the Groebner engines:
// exponent k in a bit field of its own, variable 0 in the highest, so that
// the unsigned order of the words is Lex and a word sum is the monomial
// product. A field may keep its top bit as a guard, 0 in every valid
// monomial: a sum that sets it has left the range, and a field-wise
// difference borrows from it when it goes below 0, so divisibility is one
// subtraction and one AND.
//
// Layout<Bits> is the fixed form: equal fields in 128 bits, each guarded.
// Packing is the same encoding with field widths chosen at run time (from
// degree bounds, or equal) in one or two 64-bit words; Layout<Bits>::packing
// gives a layout's fields as one.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "core/hashing.hpp"
#include "core/small_vector.hpp"

namespace zelk_poly::sparse {
// Entry i is the exponent of x_i; up to four variables live inline.
using ExponentVector = boost::container::small_vector<std::uint64_t, 4>;
}  // namespace zelk_poly::sparse

namespace zelk_poly::packed {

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

// On words with the guard bits guard: no field of s exceeds its field of t.
template <class W>
inline bool guarded_divides(W s, W t, W guard) {
    return (((t | guard) - s) & guard) == guard;
}
// On words of any packing, guarded or not, with above the bit just over each
// field (Packing::above_fields): no field of s exceeds its field of t. A
// field that goes below 0 in t - s borrows through the bit above it, or
// out of the word; borrow into bit k is bit k of t ^ s ^ (t - s).
template <class W>
inline bool borrow_divides(W s, W t, W above) {
    return t >= s && ((t ^ s ^ (t - s)) & above) == 0;
}
// Some field of m has its guard bit set: a sum has left the fields' range.
template <class W>
inline bool guarded_overflow(W m, W guard) {
    return (m & guard) != 0;
}

// Fields chosen at run time: variable k in bits [shift[k], shift[k] + width[k])
// of a word W (std::uint64_t or unsigned __int128), variable 0 highest; when
// guarded, the top bit of each field is its guard and exponents stay below it.
// An empty packing (no fields) packs nothing.
struct Packing {
    std::vector<unsigned> shift, width;
    bool guarded = false;

    // Fields just wide enough for exponents up to bound[k], one guard bit
    // more each when guard; variable n - 1 at bit 0.
    static Packing for_bounds(std::span<const std::uint64_t> bound, bool guard = false) {
        Packing p;
        const std::size_t n = bound.size();
        p.shift.resize(n);
        p.width.resize(n);
        p.guarded = guard;
        unsigned at = 0;
        for (std::size_t k = n; k-- > 0;) {
            p.width[k] = static_cast<unsigned>(std::bit_width(bound[k])) + (guard ? 1 : 0);
            p.shift[k] = at;
            at += p.width[k];
        }
        return p;
    }
    // n guarded fields of w >= 2 bits each, variable n - 1 at bit 0:
    // exponents below 2^(w - 1).
    static Packing equal(std::size_t n, unsigned w) {
        Packing p;
        p.guarded = true;
        for (std::size_t k = 0; k < n; ++k) {
            p.shift.push_back(static_cast<unsigned>((n - 1 - k) * w));
            p.width.push_back(w);
        }
        return p;
    }

    std::size_t n_vars() const { return shift.size(); }
    bool empty() const { return shift.empty(); }
    // The low bits of a word it takes: the top of the highest field.
    unsigned bits() const { return empty() ? 0 : shift[0] + width[0]; }
    template <class W>
    bool fits_word() const {
        return bits() <= 8 * sizeof(W);
    }
    // The exponent x (admitted) placed in field k.
    template <class W>
    W place(std::size_t k, std::uint64_t x) const {
        return width[k] == 0 ? W(0) : W(x) << shift[k];
    }
    // Exponents up to this fit field k (its guard bit excluded).
    std::uint64_t max_exponent(std::size_t k) const {
        const unsigned w = width[k] - (guarded && width[k] > 0 ? 1 : 0);
        return w >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << w) - 1;
    }
    // Whether every exponent of e fits its field (e has at most n_vars entries).
    bool admits(std::span<const std::uint64_t> e) const {
        if (e.size() > n_vars()) return false;
        for (std::size_t k = 0; k < e.size(); ++k) {
            if (e[k] > max_exponent(k)) return false;
        }
        return true;
    }
    // The word of e; the caller makes sure that it is admitted.
    template <class W>
    W pack(std::span<const std::uint64_t> e) const {
        W m = 0;
        for (std::size_t k = 0; k < e.size(); ++k) m |= place<W>(k, e[k]);
        return m;
    }
    // Field k of m, guard bit included.
    template <class W>
    std::uint64_t field(W m, std::size_t k) const {
        if (width[k] == 0) return 0;
        return static_cast<std::uint64_t>((m >> shift[k]) & (W(~W(0)) >> (8 * sizeof(W) - width[k])));
    }
    // All guard bits (none unless guarded).
    template <class W>
    W guards() const {
        W g = 0;
        if (!guarded) return g;
        for (std::size_t k = 0; k < n_vars(); ++k) {
            if (width[k] != 0) g |= W(1) << (shift[k] + width[k] - 1);
        }
        return g;
    }
    // The bit just above each nonempty field, below the word's top (see
    // borrow_divides).
    template <class W>
    W above_fields() const {
        W a = 0;
        for (std::size_t k = 0; k < n_vars(); ++k) {
            const unsigned top = shift[k] + width[k];
            if (width[k] != 0 && top < 8 * sizeof(W)) a |= W(1) << top;
        }
        return a;
    }
    // The words of `terms` exponent vectors of n_vars entries each, laid end
    // to end in e (admitted).
    template <class W>
    std::vector<W> pack_all(std::span<const std::uint64_t> e, std::size_t terms) const {
        const std::size_t n = n_vars();
        std::vector<W> w(terms);
        for (std::size_t t = 0; t < terms; ++t) w[t] = pack<W>(e.subspan(t * n, n));
        return w;
    }
    // The exponent vectors of the words, end to end.
    template <class W>
    std::vector<std::uint64_t> unpack_all(std::span<const W> w) const {
        const std::size_t n = n_vars();
        std::vector<std::uint64_t> e(w.size() * n);
        for (std::size_t t = 0; t < w.size(); ++t) {
            for (std::size_t k = 0; k < n; ++k) e[t * n + k] = field(w[t], k);
        }
        return e;
    }

    friend bool operator==(const Packing&, const Packing&) = default;
};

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
    // Whether e packs: at most max_vars entries, none above max_exponent.
    static bool fits(std::span<const std::uint64_t> e) {
        return e.size() <= max_vars &&
               std::all_of(e.begin(), e.end(), [](std::uint64_t x) { return x <= max_exponent; });
    }
    // The first n_vars fields as a run-time packing (of unsigned __int128
    // words): the same words for the same exponents.
    static Packing packing(std::size_t n_vars) {
        Packing p;
        p.guarded = true;
        for (std::size_t k = 0; k < n_vars; ++k) {
            p.shift.push_back(shift(k));
            p.width.push_back(Bits);
        }
        return p;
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
    static bool overflowed(PackedMono m) { return guarded_overflow(m, guard); }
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
    static bool divides(PackedMono s, PackedMono t) { return guarded_divides(s, t, guard); }
    // The sum of the fields, in a few word operations: the grevlex column
    // sort of the F4 matrices compares degrees first (eco6 of
    // bench/groebner/groebner_f5_packed.py, route row). The fields of each
    // half word pair up into lanes of 2 * Bits bits (four fields sum below
    // 2^(Bits + 2)), and one product adds the lanes into the top one.
    static std::uint64_t degree(PackedMono m) {
        constexpr std::uint64_t even = static_cast<std::uint64_t>(detail::repeat<2 * Bits>(field_mask));
        constexpr std::uint64_t ones = static_cast<std::uint64_t>(detail::repeat<2 * Bits>(1));
        const auto lo = static_cast<std::uint64_t>(m), hi = static_cast<std::uint64_t>(m >> 64);
        const std::uint64_t lanes = (lo & even) + ((lo >> Bits) & even) + (hi & even) + ((hi >> Bits) & even);
        return (lanes * ones) >> (64 - 2 * Bits);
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

// Seeded hash of a packed monomial, for column maps and monomial sets.
struct PackedHash {
    using is_avalanching = std::true_type;
    std::uint64_t key = zelk_core::hashing::process_seed();
    std::size_t operator()(PackedMono m) const {
        const auto hi = static_cast<std::uint64_t>(m >> 64), lo = static_cast<std::uint64_t>(m);
        return zelk_core::hashing::mix((hi ^ key) * 0x9e3779b97f4a7c15ULL + lo);
    }
};

}  // namespace zelk_poly::packed
