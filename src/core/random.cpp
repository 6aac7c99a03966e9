/*
 * Provides three generators. SplitMix64 expands one word, and xoshiro256++ gives fast output from
 * four state words. A per-thread ChaCha20 keystream, keyed from operating-system entropy, supplies
 * the 32-byte seeds for xoshiro. ChaCha20 keeps a 64-byte block with a used_ cursor: fill drains
 * it, and refill computes the next block and advances the 64-bit counter held in words 12 and 13.
 */
#include "core/random.hpp"

#include <cstring>
#include <random>

#if defined(__linux__)
#include <sys/random.h>
#endif

namespace zelk_core::random {
namespace {

inline std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
inline std::uint32_t rotl32(std::uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

// One quarter round on four of the sixteen state words, updated in place.
inline void quarter(std::array<std::uint32_t, 16>& x, int a, int b, int c, int d) {
    x[a] += x[b]; x[d] = rotl32(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl32(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl32(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl32(x[b] ^ x[c], 7);
}

std::array<std::uint8_t, 64> chacha_core(const std::array<std::uint32_t, 16>& in) {
    std::array<std::uint32_t, 16> x = in;
    // Ten passes of a column round then a diagonal round, twenty rounds in all.
    for (int i = 0; i < 10; ++i) {
        quarter(x, 0, 4, 8, 12); quarter(x, 1, 5, 9, 13);
        quarter(x, 2, 6, 10, 14); quarter(x, 3, 7, 11, 15);
        quarter(x, 0, 5, 10, 15); quarter(x, 1, 6, 11, 12);
        quarter(x, 2, 7, 8, 13); quarter(x, 3, 4, 9, 14);
    }
    std::array<std::uint8_t, 64> out;
    for (int i = 0; i < 16; ++i) {
        // The input state is added back word by word, and each word is written least significant
        // byte first.
        std::uint32_t v = x[i] + in[i];
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(v >> (8 * j));
    }
    return out;
}

constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

std::uint32_t load32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::array<std::uint8_t, 40> os_entropy() {
    std::array<std::uint8_t, 40> buf{};
    std::size_t got = 0;
#if defined(__linux__)
    // getrandom may return fewer bytes than asked, so the loop resumes where it stopped; an error
    // or zero return ends it and std::random_device fills the rest.
    while (got < buf.size()) {
        ssize_t r = getrandom(buf.data() + got, buf.size() - got, 0);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
#endif
    if (got < buf.size()) {
        std::random_device rd;
        for (std::size_t i = got; i < buf.size(); ++i) buf[i] = static_cast<std::uint8_t>(rd());
    }
    return buf;
}

}  // namespace

std::uint64_t SplitMix64::next() {
    // The state moves by a fixed increment per call, and the returned value is the new state put
    // through two multiply-xorshift steps.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

Xoshiro256pp::Xoshiro256pp(const std::array<std::uint64_t, 4>& state) : s_(state) {
    // An all-zero state would make next() return zero forever and never change, so it is replaced
    // by four SplitMix64(0) outputs.
    if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) {
        SplitMix64 sm(0);
        for (auto& w : s_) w = sm.next();
    }
}

Xoshiro256pp Xoshiro256pp::from_bytes(const std::array<std::uint8_t, 32>& seed) {
    std::array<std::uint64_t, 4> s{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j) s[i] |= std::uint64_t(seed[8 * i + j]) << (8 * j);
    return Xoshiro256pp(s);
}

Xoshiro256pp Xoshiro256pp::from_u64(std::uint64_t seed) {
    SplitMix64 sm(seed);
    std::array<std::uint64_t, 4> s;
    for (auto& w : s) w = sm.next();
    return Xoshiro256pp(s);
}

Xoshiro256pp Xoshiro256pp::from_thread_seed() { return from_bytes(thread_seed_bytes()); }

std::uint64_t Xoshiro256pp::next() {
    const std::uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
}

ChaCha20::ChaCha20(const std::array<std::uint8_t, 32>& key, const std::array<std::uint8_t, 8>& nonce) {
    for (int i = 0; i < 4; ++i) state_[i] = kSigma[i];
    for (int i = 0; i < 8; ++i) state_[4 + i] = load32(key.data() + 4 * i);
    // Words 12 and 13 form the block counter, starting at zero; words 14 and 15 hold the nonce.
    state_[12] = 0;
    state_[13] = 0;
    state_[14] = load32(nonce.data());
    state_[15] = load32(nonce.data() + 4);
}

void ChaCha20::refill() {
    buffer_ = chacha_core(state_);
    // Carry into word 13 when word 12 wraps from 0xffffffff to 0.
    if (++state_[12] == 0) ++state_[13];
    used_ = 0;
}

void ChaCha20::fill(std::uint8_t* out, std::size_t len) {
    while (len > 0) {
        // used_ starts at 64, so the first fill computes block zero before reading.
        if (used_ == buffer_.size()) refill();
        std::size_t take = std::min(len, buffer_.size() - used_);
        std::memcpy(out, buffer_.data() + used_, take);
        // Forget what was handed out.
        std::memset(buffer_.data() + used_, 0, take);
        used_ += take;
        out += take;
        len -= take;
    }
}

std::uint64_t ChaCha20::next_u64() {
    std::uint8_t b[8];
    fill(b, 8);
    std::uint64_t v = 0;
    for (int j = 0; j < 8; ++j) v |= std::uint64_t(b[j]) << (8 * j);
    return v;
}

// Builds a state with a 32-bit counter and a three-word nonce, and uses no generator's state.
std::array<std::uint8_t, 64> ChaCha20::block(const std::array<std::uint32_t, 8>& key,
                                            std::uint32_t counter,
                                            const std::array<std::uint32_t, 3>& nonce) {
    std::array<std::uint32_t, 16> s;
    for (int i = 0; i < 4; ++i) s[i] = kSigma[i];
    for (int i = 0; i < 8; ++i) s[4 + i] = key[i];
    s[12] = counter;
    for (int i = 0; i < 3; ++i) s[13 + i] = nonce[i];
    return chacha_core(s);
}

ChaCha20& thread_generator() {
    // Built on each thread's first call: the first 32 entropy bytes become the key, and the last 8
    // the nonce.
    thread_local ChaCha20 gen = [] {
        auto e = os_entropy();
        std::array<std::uint8_t, 32> key;
        std::array<std::uint8_t, 8> nonce;
        std::memcpy(key.data(), e.data(), 32);
        std::memcpy(nonce.data(), e.data() + 32, 8);
        return ChaCha20(key, nonce);
    }();
    return gen;
}

std::array<std::uint8_t, 32> thread_seed_bytes() {
    std::array<std::uint8_t, 32> out;
    thread_generator().fill(out.data(), out.size());
    return out;
}

}  // namespace zelk_core::random
