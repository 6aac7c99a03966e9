/*
 * Exercises an arena that hands out 8-byte-aligned bump allocations from chunks opened only on
 * demand, each sized by the constructor argument unless a single request is larger. The tests
 * inspect its chunk list (base, size, used, align) after each call. A request too large to lay out
 * raises Panic and leaves the arena usable. A closing test checks that the per-process hash seed
 * and byte hashing are stable.
 */
#include "core/arena.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "core/error.hpp"
#include "core/hashing.hpp"

using zelk_core::arena::Arena;

namespace {

// The pointer as an integer, so alignment can be tested with % 8.
std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(Arena, NothingIsTakenBeforeTheFirstAllocation) {
    Arena a(65536);
    EXPECT_TRUE(a.chunks().empty());
    void* p = a.alloc_raw(0);  // a zero-byte request opens the first chunk
    ASSERT_EQ(a.chunks().size(), 1u);
    EXPECT_EQ(p, a.chunks()[0].base);
    EXPECT_EQ(addr(p) % 8, 0u);
    void* q = a.alloc_raw(0);
    EXPECT_EQ(addr(q) % 8, 0u);
    EXPECT_EQ(a.chunks().size(), 1u);
}

TEST(Arena, AlignsEveryAddressToEight) {
    Arena a(65536);
    auto* p = static_cast<std::byte*>(a.alloc_raw(3));
    auto* q = static_cast<std::byte*>(a.alloc_raw(8));
    // The 3-byte request is rounded up to 8, so the next block starts exactly 8 bytes later.
    EXPECT_EQ(q, p + 8);
    for (std::size_t len : {1, 5, 7, 9, 13}) EXPECT_EQ(addr(a.alloc_raw(len)) % 8, 0u) << len;
    for (const auto& c : a.chunks()) {
        EXPECT_EQ(c.align, 8u);
        EXPECT_LE(c.used, c.size);
    }
}

// 100000 exceeds the 65536 chunk size, so it gets an exact, fully used chunk of its own. The
// following small request opens a fresh standard chunk instead of going back to the 65520 free
// bytes left in chunk 0.
TEST(Arena, LargeRequestGetsItsOwnChunkAndTheRestIsAbandoned) {
    Arena a(65536);
    a.alloc_raw(16);
    void* big = a.alloc_raw(100000);
    ASSERT_EQ(a.chunks().size(), 2u);
    EXPECT_EQ(big, a.chunks()[1].base);
    EXPECT_EQ(a.chunks()[1].size, 100000u);
    EXPECT_EQ(a.chunks()[1].used, 100000u);
    void* small = a.alloc_raw(8);
    ASSERT_EQ(a.chunks().size(), 3u);
    EXPECT_EQ(small, a.chunks()[2].base);
    EXPECT_EQ(a.chunks()[2].size, 65536u);
    EXPECT_EQ(a.chunks()[0].used, 16u);  // never used again
}

TEST(Arena, FillsAChunkExactlyBeforeOpeningTheNext) {
    Arena a(64);
    a.alloc_raw(60);
    EXPECT_EQ(a.chunks().size(), 1u);
    a.alloc_raw(4);  // 60 rounds up to 64: no room left
    EXPECT_EQ(a.chunks().size(), 2u);
    // The 4-byte request took 8 bytes, leaving 56 that fit exactly.
    a.alloc_raw(56);
    EXPECT_EQ(a.chunks().size(), 2u);
    EXPECT_EQ(a.chunks()[1].used, 64u);
}

// With 64-byte chunks two 24-byte blocks fit per chunk (48 bytes; a third would need 72), so about
// 500 chunks open. Opening one must not move the memory of earlier ones.
TEST(Arena, MemoryStaysValidAcrossNewChunks) {
    Arena a(64);
    std::vector<std::uint64_t*> ps;
    for (std::uint64_t i = 0; i < 1000; ++i) {
        auto* p = static_cast<std::uint64_t*>(a.alloc_raw(sizeof(std::uint64_t) * 3));
        p[0] = p[1] = p[2] = i;
        ps.push_back(p);
    }
    for (std::uint64_t i = 0; i < 1000; ++i) EXPECT_EQ(ps[i][2], i);
}

TEST(Arena, ImpossibleChunkIsAPanicNotABadAddress) {
    Arena a(64);
    EXPECT_THROW(
        {
            try {
                // A 2^63-byte chunk cannot be laid out; the panic's message is checked here, then
                // rethrown for EXPECT_THROW.
                a.alloc_raw(std::size_t(1) << 63);
            } catch (const zelk_core::Panic& p) {
                EXPECT_STREQ(p.what(), "invalid chunk layout");
                throw;
            }
        },
        zelk_core::Panic);
    EXPECT_NE(a.alloc_raw(8), nullptr);  // still usable
}

TEST(Hashing, SeedIsFixedPerProcessAndBytesHashConsistently) {
    EXPECT_EQ(zelk_core::hashing::process_seed(), zelk_core::hashing::process_seed());
    std::string a = "sin", b = "sin";
    EXPECT_EQ(zelk_core::hashing::hash_bytes(a.data(), a.size()), zelk_core::hashing::hash_bytes(b.data(), b.size()));
    EXPECT_NE(zelk_core::hashing::hash_bytes("a", 1), zelk_core::hashing::hash_bytes("b", 1));
}

}  // namespace
