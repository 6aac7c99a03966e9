#pragma once
// Random sources: a small ChaCha20 stream (seeded from the OS, one per
// thread) that only hands out seeds, and xoshiro256++, the fast generator
// each computation owns for its duration.
#include <array>
#include <cstdint>

namespace zelk_core::random {

// SplitMix64: expands one 64-bit word into a well-mixed sequence.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();

private:
    std::uint64_t state_;
};

// xoshiro256++ (Blackman and Vigna). Not for cryptography.
class Xoshiro256pp {
public:
    // Four state words; an all-zero state is replaced by a SplitMix64 expansion of 0.
    explicit Xoshiro256pp(const std::array<std::uint64_t, 4>& state);
    // The words are taken little-endian from the 32 bytes.
    static Xoshiro256pp from_bytes(const std::array<std::uint8_t, 32>& seed);
    static Xoshiro256pp from_u64(std::uint64_t seed);  // via SplitMix64
    // 32 bytes from the calling thread's OS-seeded ChaCha20 generator.
    static Xoshiro256pp from_thread_seed();

    std::uint64_t next();
    std::uint64_t operator()() { return next(); }
    const std::array<std::uint64_t, 4>& state() const { return s_; }

    using result_type = std::uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~result_type{0}; }

private:
    std::array<std::uint64_t, 4> s_;
};

// ChaCha20 block function run as a keystream (RFC 8439 layout, 64-bit counter).
class ChaCha20 {
public:
    ChaCha20(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 8>& nonce);
    void fill(std::uint8_t* out, std::size_t len);
    std::uint64_t next_u64();

    // One 64-byte block for (key, counter, nonce), exposed for known-answer checks.
    static std::array<std::uint8_t, 64> block(const std::array<std::uint32_t, 8>& key,
                                              std::uint32_t counter,
                                              const std::array<std::uint32_t, 3>& nonce);

private:
    void refill();
    std::array<std::uint32_t, 16> state_;
    std::array<std::uint8_t, 64> buffer_;
    std::size_t used_ = 64;
};

// The calling thread's generator, seeded from the operating system on first use.
ChaCha20& thread_generator();
// 32 fresh bytes from the thread's generator.
std::array<std::uint8_t, 32> thread_seed_bytes();

}  // namespace zelk_core::random
