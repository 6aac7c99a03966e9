// The term toolkit's readers and word arithmetic at their edges.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "atom/print.hpp"
#include "calc/integral/elliptic.hpp"
#include "calc/terms/parts.hpp"
#include "calc/terms/words.hpp"

namespace {

using zelk_atom::Atom;
namespace terms = zelk_calc::terms;

// kMin is the one int64 value whose negation does not fit in int64, so it drives the magnitude and
// multiplication edge cases below.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Renders the optional numerator/denominator pair as text, for example {3, 5} as "3/5" and an
// empty result as "none", so that every case in a table is checked with one string comparison and
// a failure prints readably.
std::string pair_text(const std::optional<std::pair<std::int64_t, std::int64_t>>& r) {
    return r ? std::to_string(r->first) + "/" + std::to_string(r->second) : "none";
}

// The exponent reader of the elliptic stage also takes a product of one
// factor, which the parser never builds: those are made by hand.
TEST(TermsRational, ExpFractionReadsOneFactorProductsAsTheFactor) {
    zelk_test::Store s;
    auto& a = s.atoms;
    const Atom fifth = s.raw("5^-1");
    // By this table, only one layer of one-factor product is opened: a one-factor product holding
    // a two-factor product gives none. So do the empty product, a product of two integers, three
    // factors, and the reciprocal of zero, of a negative integer or of a symbol.
    const struct {
        Atom e;
        const char* want;
    } cases[] = {
        {s.raw("3"), "3/1"},
        {fifth, "1/5"},
        {s.raw("3*5^-1"), "3/5"},
        {s.raw("5^-1*3"), "3/5"},
        {a.mul({a.num(3)}), "3/1"},
        {a.mul({fifth}), "1/5"},
        {a.mul({a.mul({a.num(3), fifth})}), "none"},
        {a.mul({}), "none"},
        {s.raw("3*4"), "none"},
        {s.raw("3*5^-1*2"), "none"},
        {s.raw("0^-1"), "none"},
        {s.raw("(-2)^-1"), "none"},
        {s.raw("x^-1"), "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(zelk_atom::to_string(c.e));
        EXPECT_EQ(pair_text(zelk_calc::integral::elliptic::exp_fraction(c.e)), c.want);
    }
}

// The products are nested by hand because the normaliser would flatten them first. Factors are
// expected depth first, left to right, and the sum factor is kept whole rather than opened.
TEST(TermsParts, FlatFactorsOpensNestedProductsInOrder) {
    zelk_test::Store s;
    auto& a = s.atoms;
    const Atom sum = s.raw("u + v");
    const Atom nested = a.mul({s.raw("p"), a.mul({s.raw("q"), a.mul({s.raw("r"), s.raw("t")})}), sum});
    std::string got;
    for (Atom f : terms::flat_factors(nested)) got += zelk_atom::to_string(f) + ";";
    EXPECT_EQ(got, "p;q;r;t;" + zelk_atom::to_string(sum) + ";");
    // A non-product is returned as a single entry holding the very same atom, which same() checks
    // by identity.
    const std::vector<Atom> alone = terms::flat_factors(sum);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_TRUE(alone[0].same(sum));
}

TEST(TermsWords, EdgesOfTheWordRange) {
    // -2^63 has magnitude 2^63, which only fits in the unsigned result.
    EXPECT_EQ(terms::magnitude(kMin), std::uint64_t{1} << 63);
    EXPECT_EQ(terms::magnitude(static_cast<terms::i128>(kMin)), terms::u128{1} << 63);
    EXPECT_EQ(terms::gcd_u64(0, 0), 0u);
    EXPECT_EQ(terms::gcd_u64(0, 12), 12u);
    // 2^63 and 6 = 2*3 share only the factor 2; in the next line, 2^100 and 3*2^40 share 2^40.
    EXPECT_EQ(terms::gcd_u64(std::uint64_t{1} << 63, 6), 2u);
    EXPECT_EQ(terms::gcd_u128(terms::u128{1} << 100, terms::u128{3} << 40), terms::u128{1} << 40);
    EXPECT_TRUE(terms::fits_i64(kMin));
    // The sum is formed in i128 so that kMax + 1 does not overflow before fits_i64 sees it.
    EXPECT_FALSE(terms::fits_i64(static_cast<terms::i128>(kMax) + 1));
    // Overflow yields nullopt instead of a wrapped value, while kMin + kMax = -1 is exact.
    EXPECT_EQ(terms::add_i64(kMax, 1), std::nullopt);
    EXPECT_EQ(terms::add_i64(kMin, kMax), -1);
    EXPECT_EQ(terms::mul_i64(kMin, -1), std::nullopt);
    EXPECT_EQ(terms::mul_i64(-3, 4), -12);
}

}  // namespace
