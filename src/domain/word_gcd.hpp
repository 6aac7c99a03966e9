#pragma once
// The gcd of two words by shifts and subtractions (Stein's binary gcd): a
// division costs tens of cycles, and GCC 12's std::gcd gains nothing on
// 60-bit words. One remainder first when the sizes differ by 16 bits or
// more, where a shift-and-subtract loop would take one step per bit.
#include <bit>
#include <cstdint>

namespace zelk_domain::word_gcd {

// gcd(a, 0) = a. The next shift is read off the difference before its
// sign is taken, which shortens the loop's chain of dependent steps.
constexpr std::uint64_t gcd(std::uint64_t a, std::uint64_t b) {
    if (a < b) {
        const std::uint64_t t = a;
        a = b;
        b = t;
    }
    if (b == 0) return a;
    if ((a >> 16) > b) {
        a %= b;
        if (a == 0) return b;
    }
    const int shift = std::countr_zero(a | b);
    a >>= std::countr_zero(a);
    int bz = std::countr_zero(b);
    while (b != 0) {
        b >>= bz;
        const std::uint64_t d = b - a;  // modulo 2^64: its trailing zeros are |b - a|'s
        bz = std::countr_zero(d);
        const std::uint64_t low = a < b ? a : b;
        b = a < b ? b - a : a - b;
        a = low;
    }
    return a << shift;
}

}  // namespace zelk_domain::word_gcd
