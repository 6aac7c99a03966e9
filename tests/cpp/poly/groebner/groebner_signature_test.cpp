// Signatures: products by monomials and the order rows are sorted by.
#include <limits>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "poly/groebner/signature.hpp"

namespace zelk_poly::groebner::f5 {
namespace {

Signature sig(std::initializer_list<std::uint64_t> m, std::uint64_t index) { return Signature{ExponentVector(m), index}; }

TEST(GroebnerSignature, UnitAndMonomialProducts) {
    EXPECT_EQ(Signature::unit(2, 3), sig({0, 0, 0}, 2));
    const Signature s = sig({1, 1, 0}, 3);
    const ExponentVector m{2, 0, 1};
    EXPECT_EQ(s.mul_monomial(m), sig({3, 1, 1}, 3));
    EXPECT_EQ(s, sig({1, 1, 0}, 3));  // the receiver is unchanged
    const ExponentVector shorter{5, 5};
    EXPECT_EQ(s.mul_monomial(shorter).monomial, ExponentVector({6, 6}));
    // A product past 2^64 - 1 is an error, not a wrapped small signature.
    const ExponentVector top{std::numeric_limits<std::uint64_t>::max(), 0, 0};
    EXPECT_THROW(s.mul_monomial(top), zelk_core::OverflowError);
}

TEST(GroebnerSignature, OrderedByIndexThenLex) {
    struct Case {
        Signature a, b;
        std::strong_ordering expected;
    };
    const Case cases[] = {
        {sig({5, 0}, 0), sig({0, 0}, 1), std::strong_ordering::less},      // index first
        {sig({1, 1}, 1), sig({2, 0}, 1), std::strong_ordering::less},      // then Lex
        {sig({0, 3}, 1), sig({0, 2}, 1), std::strong_ordering::greater},
        {sig({1, 2}, 4), sig({1, 2}, 4), std::strong_ordering::equal},
        {sig({1, 2}, 0), sig({1, 2, 0}, 0), std::strong_ordering::less},   // a proper prefix is smaller
        {sig({0}, std::numeric_limits<std::uint64_t>::max()), sig({9}, 1), std::strong_ordering::greater},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Signature::compare(c.a, c.b), c.expected);
        EXPECT_EQ(Signature::compare(c.b, c.a), 0 <=> (c.expected <=> 0));
    }
}

}  // namespace
}  // namespace zelk_poly::groebner::f5
