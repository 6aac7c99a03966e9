/*
 * Computes SipHash-1-3: the state starts from the keys mixed with fixed constants. Each full
 * 8-byte word takes one round, a last word carries the leftover bytes and the length, and three
 * finalisation rounds follow.
 */
#include "core/siphash.hpp"

#include <bit>
#include <cstring>

namespace zelk_core::siphash {
namespace {

struct State {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
        v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
    }
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= std::uint64_t(p[i]) << (8 * i);
    return m;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t len) {
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
            k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
    const auto* p = static_cast<const unsigned char*>(data);
    // Length rounded down to a multiple of 8: a len of 13 gives 8, leaving 5 tail bytes.
    std::size_t full = len & ~std::size_t(7);
    for (std::size_t i = 0; i < full; i += 8) s.absorb(load_le(p + i, 8));
    // The tail fills the low bytes and len mod 256 fills the top byte, so even empty input absorbs
    // one word.
    std::uint64_t last = load_le(p + full, len - full) | (std::uint64_t(len & 0xff) << 56);
    s.absorb(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace zelk_core::siphash
