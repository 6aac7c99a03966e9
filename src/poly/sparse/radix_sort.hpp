#pragma once
// Pairs (key, value) with distinct one-word keys sorted by key in stable
// radix passes of 11 bits over the bits the keys use: the order a
// comparison sort gives them, in linear time once there are thousands.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zelk_poly::radix {

inline constexpr unsigned kDigit = 11;

// Passes over keys below 2^key_bits.
inline std::size_t passes(std::size_t key_bits) { return (key_bits + kDigit - 1) / kDigit; }

// keyed sorted by key, ascending or descending, all keys below 2^key_bits.
template <class V>
void sort_by_key(std::vector<std::pair<std::uint64_t, V>>& keyed, std::size_t key_bits, bool descending) {
    constexpr std::size_t kBuckets = std::size_t{1} << kDigit;
    std::vector<std::pair<std::uint64_t, V>> other(keyed.size());
    std::vector<std::size_t> at(kBuckets);
    for (std::size_t shift = 0; shift < key_bits; shift += kDigit) {
        std::fill(at.begin(), at.end(), 0);
        for (const auto& x : keyed) ++at[(x.first >> shift) & (kBuckets - 1)];
        // Each bucket keeps the order its pairs had.
        std::size_t pos = 0;
        for (std::size_t k = 0; k < kBuckets; ++k) {
            std::size_t& c = at[descending ? kBuckets - 1 - k : k];
            const std::size_t here = c;
            c = pos;
            pos += here;
        }
        for (const auto& x : keyed) other[at[(x.first >> shift) & (kBuckets - 1)]++] = x;
        keyed.swap(other);
    }
}

// The same, the key bits read from the largest key.
template <class V>
void sort_by_key(std::vector<std::pair<std::uint64_t, V>>& keyed, bool descending) {
    std::uint64_t top = 0;
    for (const auto& x : keyed) top = std::max(top, x.first);
    sort_by_key(keyed, static_cast<std::size_t>(std::bit_width(top)), descending);
}

}  // namespace zelk_poly::radix
