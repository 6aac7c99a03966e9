/*
 * Tests how Pattern::from_atom turns raw parsed atoms into pattern trees. Underscores in a
 * variable name set the wildcard kind and name, call heads stay literal, and nested sums are
 * spliced only into a parent of the same kind. Raw shapes such as subtraction and zero exponents
 * are kept as parsed. Each test parses text in a fresh Store and inspects kinds, items and atoms.
 */
#include "rewrite/pattern.hpp"

#include <gtest/gtest.h>

#include "store.hpp"

namespace {

using zelk_atom::Symbol;
using zelk_rewrite::pattern::Pattern;
using zelk_rewrite::pattern::WildcardKind;
using PK = Pattern::Kind;

// When wildcard is false, kind and name are not read; the pattern must instead be a Literal
// holding the parsed atom.
struct WildCase {
    const char* text;
    bool wildcard;
    WildcardKind kind;
    const char* name;
};

TEST(Pattern, VariableNamesDecideWildcards) {
    // The longer run of underscores at either end sets the kind: one is Single, two Sequence,
    // three or more OptionalSequence. Underscores inside the name, as in a_b, leave a literal.
    const WildCase cases[] = {
        {"x_", true, WildcardKind::Single, "x"},
        {"_x", true, WildcardKind::Single, "x"},
        {"_x_", true, WildcardKind::Single, "x"},
        {"x__", true, WildcardKind::Sequence, "x"},
        {"__x_", true, WildcardKind::Sequence, "x"},
        {"x___", true, WildcardKind::OptionalSequence, "x"},
        {"x____", true, WildcardKind::OptionalSequence, "x"},
        {"___x__", true, WildcardKind::OptionalSequence, "x"},
        {"_", true, WildcardKind::Single, ""},
        {"___", true, WildcardKind::OptionalSequence, ""},
        {"x", false, WildcardKind::Single, ""},
        {"a_b", false, WildcardKind::Single, ""},
        {"x__y", false, WildcardKind::Single, ""},
    };
    zelk_test::Store s;
    for (const WildCase& c : cases) {
        SCOPED_TRACE(c.text);
        Pattern p = Pattern::from_atom(s.raw(c.text));
        if (!c.wildcard) {
            ASSERT_EQ(p.kind(), PK::Literal);
            // A second parse of the same text must be the same atom the literal holds.
            EXPECT_TRUE(p.atom().same(s.raw(c.text)));
            continue;
        }
        ASSERT_EQ(p.kind(), PK::Wildcard);
        EXPECT_EQ(p.wildcard_kind(), c.kind);
        EXPECT_EQ(p.name(), Symbol::intern(c.name));
    }
}

TEST(Pattern, CallHeadsStayLiteralNames) {
    zelk_test::Store s;
    // The trailing underscore of a call head does not make a wildcard, though the argument x_
    // does.
    Pattern p = Pattern::from_atom(s.raw("f_(x_)"));
    ASSERT_EQ(p.kind(), PK::Fun);
    EXPECT_EQ(p.name().name(), "f_");
    ASSERT_EQ(p.items().size(), 1u);
    EXPECT_TRUE(p.items()[0].is_wildcard(WildcardKind::Single));
}

TEST(Pattern, NestedSumsAreSplicedButNotAcrossKinds) {
    zelk_test::Store s;
    Pattern flat = Pattern::from_atom(s.raw("a + (b + c)"));
    ASSERT_EQ(flat.kind(), PK::Add);
    ASSERT_EQ(flat.items().size(), 3u);
    for (const Pattern& q : flat.items()) EXPECT_EQ(q.kind(), PK::Literal);

    Pattern mixed = Pattern::from_atom(s.raw("a*(b + c)*d"));
    ASSERT_EQ(mixed.kind(), PK::Mul);
    ASSERT_EQ(mixed.items().size(), 3u);
    // The inner sum stays a single Add item of the product.
    EXPECT_EQ(mixed.items()[1].kind(), PK::Add);
}

TEST(Pattern, RawShapesAreKept) {
    zelk_test::Store s;
    // x_ - 1 is x_ + (-1*1): the -1 factor stays a literal; so does a negative number.
    Pattern p = Pattern::from_atom(s.raw("x_ - y + -3"));
    ASSERT_EQ(p.kind(), PK::Add);
    ASSERT_EQ(p.items().size(), 3u);
    EXPECT_TRUE(p.items()[0].is_wildcard(WildcardKind::Single));
    ASSERT_EQ(p.items()[1].kind(), PK::Mul);
    // The subtracted y is a product whose first factor is the literal -1.
    EXPECT_TRUE(p.items()[1].items()[0].atom().is_num(-1));
    EXPECT_TRUE(p.items()[2].atom().is_num(-3));

    // A zero exponent is kept as a Pow, not reduced to 1.
    Pattern q = Pattern::from_atom(s.raw("x_ ^ 0"));
    ASSERT_EQ(q.kind(), PK::Pow);
    EXPECT_TRUE(q.base().is_wildcard(WildcardKind::Single));
    EXPECT_TRUE(q.exponent().atom().is_num(0));
}

}  // namespace
