#pragma once
// Small exact arithmetic on machine words: magnitudes, gcds and checked
// products, for the exponents and coefficients the calculus stages read off
// atoms. Nothing here wraps silently: a result out of range is nothing.
#include <cstdint>
#include <limits>
#include <optional>

#include "domain/word_gcd.hpp"

namespace zelk_calc::terms {

__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

// |v| without overflow, also for the most negative value.
constexpr std::uint64_t magnitude(std::int64_t v) {
    return v < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}
constexpr u128 magnitude(i128 v) { return v < 0 ? u128{0} - static_cast<u128>(v) : static_cast<u128>(v); }

// gcd(a, 0) = a.
constexpr std::uint64_t gcd_u64(std::uint64_t a, std::uint64_t b) { return zelk_domain::word_gcd::gcd(a, b); }
constexpr u128 gcd_u128(u128 a, u128 b) {
    while (b != 0) {
        u128 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

constexpr bool fits_i64(i128 v) {
    return v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max();
}

// a + b and a*b, nothing on overflow.
inline std::optional<std::int64_t> add_i64(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}
inline std::optional<std::int64_t> mul_i64(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// lcm(|a|, b) with the sign of b; nothing when it leaves the signed 64-bit
// range. Zero when either is zero.
inline std::optional<std::int64_t> lcm_i64(std::int64_t a, std::int64_t b) {
    const std::uint64_t ma = magnitude(a);
    const std::uint64_t g = b != 0 ? gcd_u64(ma, magnitude(b)) : ma;
    if (g == 0) return 0;  // lcm(0, 0)
    const i128 r = static_cast<i128>(ma / g) * b;
    if (!fits_i64(r)) return std::nullopt;
    return static_cast<std::int64_t>(r);
}

}  // namespace zelk_calc::terms
