#pragma once
// Square roots of words, exact in every bit: the double root is only a
// guess, corrected by squaring (it is off by one past 2^52).
#include <cmath>
#include <cstdint>
#include <optional>

namespace zelk_domain::word_sqrt {

// floor(sqrt(n)).
inline std::uint64_t isqrt(std::uint64_t n) {
    auto r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(n)));
    while (r > 0 && (r > 0xffffffffULL || r * r > n)) --r;
    while (r < 0xffffffffULL && (r + 1) * (r + 1) <= n) ++r;
    return r;
}

// The root of n when n is a perfect square.
inline std::optional<std::uint64_t> exact_isqrt(std::uint64_t n) {
    const std::uint64_t r = isqrt(n);
    if (r * r != n) return std::nullopt;
    return r;
}

}  // namespace zelk_domain::word_sqrt
