#pragma once
// Hashing for in-memory maps: one random seed per process, so no result can
// come to depend on a map's iteration order or on hash values across runs.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace zelk_core::hashing {

// The process-wide seed: drawn from the operating system on first use,
// fixed for the rest of the process.
std::uint64_t process_seed();

// A bijective 64-bit finaliser: every input bit affects every output bit.
inline std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ULL;
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ULL;
    x ^= x >> 32;
    return x;
}

// Folds `value` into the running hash `h`; order-sensitive.
inline std::uint64_t combine(std::uint64_t h, std::uint64_t value) {
    return mix(h ^ (value + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)));
}

// Seeded hash of a byte string (SipHash-1-3 keyed by the process seed).
std::uint64_t hash_bytes(const void* data, std::size_t len);

// Hasher for boost::unordered_flat_map keyed by text; accepts string_view
// for heterogeneous lookup.
struct TextHash {
    using is_transparent = void;
    using is_avalanching = std::true_type;
    std::size_t operator()(std::string_view s) const { return hash_bytes(s.data(), s.size()); }
};

// Hasher for integer-like keys (ids, pointers), seeded by the process seed.
template <class T>
struct SeededHash {
    using is_avalanching = std::true_type;
    std::size_t operator()(const T& v) const {
        if constexpr (std::is_pointer_v<T>) {
            return mix(reinterpret_cast<std::uintptr_t>(v) ^ process_seed());
        } else {
            return mix(static_cast<std::uint64_t>(v) ^ process_seed());
        }
    }
};

}  // namespace zelk_core::hashing
