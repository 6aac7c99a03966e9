#include "core/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Reference values: the interpreter's own SipHash-1-3 of bytes objects with a
// zero hash secret (PYTHONHASHSEED=0), covering a short tail, one full block and
// a block plus a seven-byte tail.
struct Case { std::vector<unsigned char> bytes; std::uint64_t hash; };

TEST(SipHash13, MatchesReferenceWithZeroKeys) {
    const Case cases[] = {
        {{0x78, 0xff}, 0x735b2f4734cda621ULL},
        {{0, 1, 2, 3, 4, 5, 6, 7}, 0xead411e67ebe2eeaULL},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 0xf30eb725bb91c9eaULL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zelk_core::siphash::siphash13(0, 0, c.bytes.data(), c.bytes.size()), c.hash);
}

}  // namespace
