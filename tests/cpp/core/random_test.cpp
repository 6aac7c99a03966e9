/*
 * Checks the random sources: one ChaCha20 block against fixed expected bytes, that a ChaCha20
 * stream is the same however its reads are split, fixed first outputs of SplitMix64 and
 * Xoshiro256pp, and that thread seeds differ between calls and between threads.
 */
#include "core/random.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

using namespace zelk_core::random;

TEST(Random, ChaChaBlockMatchesKnownAnswer) {
    // Key 00 01 .. 1f, counter 1, nonce 00000009 0000004a 00000000.
    std::array<std::uint32_t, 8> key;
    // Packs bytes 4i..4i+3 little-endian into key word i.
    for (int i = 0; i < 8; ++i)
        key[i] = std::uint32_t(4 * i) | std::uint32_t(4 * i + 1) << 8 |
                 std::uint32_t(4 * i + 2) << 16 | std::uint32_t(4 * i + 3) << 24;
    auto out = ChaCha20::block(key, 1, {0x09000000, 0x4a000000, 0});
    const std::uint8_t expected[16] = {0x10, 0xf1, 0xe7, 0xe4, 0xd1, 0x3b, 0x59, 0x15,
                                       0x50, 0x0f, 0xdd, 0x1f, 0xa3, 0x20, 0x71, 0xc4};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(Random, ChaChaStreamIsContinuousAcrossReads) {
    std::array<std::uint8_t, 32> key{};
    key[0] = 7;
    ChaCha20 a(key, {}), b(key, {});
    std::uint8_t whole[150], parts[150];
    a.fill(whole, 150);
    // Reads of 3, 100 and 47 bytes cross the 64-byte block boundaries at 64 and 128 in mid-read.
    b.fill(parts, 3);
    b.fill(parts + 3, 100);
    b.fill(parts + 103, 47);
    EXPECT_EQ(0, std::memcmp(whole, parts, 150));
}

TEST(Random, XoshiroAndSplitMixReferenceOutputs) {
    EXPECT_EQ(SplitMix64(0).next(), 0xe220a8397b1dcdafULL);
    Xoshiro256pp x({1, 2, 3, 4});
    // The output is rotl(s0 + s3, 23) + s0, here rotl(1 + 4, 23) + 1 = (5 << 23) + 1.
    EXPECT_EQ(x.next(), (5ULL << 23) + 1);
    // An all-zero state would be stuck at zero forever.
    Xoshiro256pp z({0, 0, 0, 0});
    EXPECT_NE(z.next() | z.next(), 0u);
}

TEST(Random, ThreadSeedsDifferBetweenDrawsAndThreads) {
    std::set<std::array<std::uint8_t, 32>> seen;
    seen.insert(thread_seed_bytes());
    seen.insert(thread_seed_bytes());
    std::array<std::uint8_t, 32> other;
    std::thread([&] { other = thread_seed_bytes(); }).join();
    seen.insert(other);
    // Three distinct entries: two draws on this thread and one on another.
    EXPECT_EQ(seen.size(), 3u);
}
