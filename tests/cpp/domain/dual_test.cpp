/*
 * Tests DualShape and HyperDual. DualShape fixes the multi-indices a hyper-dual number carries,
 * with the zero index first, plus a table of which component pairs multiply into which component.
 * HyperDual holds one Rational component per multi-index of a shared shape. Shapes come from
 * first_order or from from_multi_indices, which returns nothing for a list it refuses. Values come
 * from variable and constant on a shape, and the operators give the value and derivative
 * components of sums, products and quotients. Combining values of different shapes, or dividing by
 * zero, throws a Panic.
 */
#include "domain/dual.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"

using zelk_domain::dual::DualShape;
using zelk_domain::dual::HyperDual;
using zelk_domain::dual::MultiIndex;
using zelk_domain::rational::Rational;

namespace {

// Prints each component in shape order, so expected lists read as the value first, then the higher
// multi-indices.
std::vector<std::string> texts(const HyperDual& x) {
    std::vector<std::string> out;
    for (const Rational& r : x.components()) out.push_back(r.to_string());
    return out;
}

using Texts = std::vector<std::string>;

}  // namespace

TEST(DualShape, FirstOrderShapes) {
    auto one = DualShape::first_order(1);
    EXPECT_EQ(one->n_components(), 2u);
    EXPECT_EQ(one->n_vars(), 1u);
    // With one variable, the only non-zero multi-index times itself has order two, which lies
    // outside the shape, so no product is tabled.
    EXPECT_TRUE(one->product_table().empty());
    auto three = DualShape::first_order(3);
    EXPECT_EQ(three->multi_indices(),
              (std::vector<MultiIndex>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    EXPECT_TRUE(three->product_table().empty());
    // Variable 2 sits at component 3 because the zero multi-index takes component 0; a variable
    // number past n_vars has no component.
    EXPECT_EQ(three->index_of_variable(2), 3u);
    EXPECT_EQ(three->index_of_variable(3), std::nullopt);
}

// first_order is built directly, not by the general constructor's pair search
// (cubic in n_vars); both must give the same shape.
TEST(DualShape, FirstOrderMatchesTheGeneralConstructor) {
    for (std::size_t n : {1u, 2u, 5u, 17u}) {
        SCOPED_TRACE(n);
        auto direct = DualShape::first_order(n);
        // Builds the same list by hand: n + 1 multi-indices of length n, the zero one first and
        // unit vector i at position i + 1.
        std::vector<MultiIndex> list(n + 1, MultiIndex(n, 0));
        for (std::size_t i = 0; i < n; ++i) list[i + 1][i] = 1;
        auto general = DualShape::from_multi_indices(list);
        ASSERT_TRUE(general.has_value());
        EXPECT_EQ(direct->multi_indices(), (*general)->multi_indices());
        EXPECT_EQ(direct->product_table(), (*general)->product_table());
    }
}

TEST(DualShape, GeneralConstruction) {
    struct Case { const char* name; std::vector<MultiIndex> list; bool ok; };
    // A list is refused when it lacks the zero multi-index, when (2) appears without (1), when
    // (2,1) appears without (2,0), or when it is empty.
    const Case cases[] = {
        {"no zero multi-index", {{1}, {2}}, false},
        {"(2) without (1)", {{0}, {2}}, false},
        {"missing mixed ancestor", {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 1}}, false},
        {"second order in one variable", {{0}, {1}, {2}}, true},
        {"empty list", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DualShape::from_multi_indices(c.list).has_value(), c.ok);
    }
    // The zero multi-index is swapped to the front; shorter entries are padded.
    auto swapped = DualShape::from_multi_indices({{1}, {0}});
    ASSERT_TRUE(swapped);
    EXPECT_EQ((*swapped)->multi_indices(), (std::vector<MultiIndex>{{0}, {1}}));
    // Entries of different lengths are padded with zeros, so {} becomes {0,0} and moves to the
    // front.
    auto padded = DualShape::from_multi_indices({{0, 1}, {}, {1}, {1, 1}});
    ASSERT_TRUE(padded);
    EXPECT_EQ((*padded)->multi_indices(),
              (std::vector<MultiIndex>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
    using P = DualShape::Product;
    // This is the only tabled product: component 1, (0,1), times component 2, (1,0), lands in
    // component 3, (1,1). Every other sum of two non-zero indices is absent from the shape.
    EXPECT_EQ((*padded)->product_table(), (std::vector<P>{{1, 2, 3}}));
    // Zero-length multi-indices: every sum is the empty one, found at 0.
    auto empty = DualShape::from_multi_indices({{}, {}});
    ASSERT_TRUE(empty);
    // Both entries are the empty multi-index, so component 1 times itself sums to the empty one,
    // first found at component 0.
    EXPECT_EQ((*empty)->product_table(), (std::vector<P>{{1, 1, 0}}));
}

TEST(DualShape, IndexOfFindsTheFirstOfEqualLength) {
    auto shape = DualShape::from_multi_indices({{0}, {1}, {1}});
    ASSERT_TRUE(shape);
    // The duplicate (1) at component 2 is never returned, and a multi-index of another length
    // matches nothing.
    EXPECT_EQ((*shape)->index_of({1}), 1u);
    EXPECT_EQ((*shape)->index_of({1, 0}), std::nullopt);
}

TEST(HyperDual, FirstOrderArithmeticAppliesTheRules) {
    auto s = DualShape::first_order(2);
    // x = 3 and y = 5, with components (value, d/dx, d/dy). For example, (x*y)/(x+y) gives 15/8,
    // then y^2/(x+y)^2 = 25/64, then x^2/(x+y)^2 = 9/64.
    HyperDual x = HyperDual::variable(s, 0, Rational(3));
    HyperDual y = HyperDual::variable(s, 1, Rational(5));
    HyperDual one = HyperDual::constant(s, Rational(1));
    struct Case { const char* name; HyperDual got; Texts want; };
    const Case cases[] = {
        {"x", x, {"3", "1", "0"}},
        {"y", y, {"5", "0", "1"}},
        {"x*y", x * y, {"15", "5", "3"}},
        {"x*x", x * x, {"9", "6", "0"}},
        {"x/y", x / y, {"3/5", "1/5", "-3/25"}},
        {"1/x", one / x, {"1/3", "-1/9", "0"}},
        {"x+y", x + y, {"8", "1", "1"}},
        {"x-y", x - y, {"-2", "1", "-1"}},
        {"-x", -x, {"-3", "-1", "0"}},
        {"x/7", x / HyperDual::constant(s, Rational(7)), {"3/7", "1/7", "0"}},
        {"(x*y)/(x+y)", (x * y) / (x + y), {"15/8", "25/64", "9/64"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(c.got), c.want);
        EXPECT_EQ(c.got.shape(), s);
    }
    EXPECT_EQ(x.deriv(0)->to_string(), "1");
    // deriv takes a variable number, and 2 is past the two variables.
    EXPECT_EQ(x.deriv(2), std::nullopt);
}

TEST(HyperDual, SecondOrderShapeKeepsTheCurvature) {
    // Components: value, d/dx, (1/2) d2/dx2 (the coefficient of x^2).
    auto s = *DualShape::from_multi_indices({{0}, {1}, {2}});
    HyperDual x = HyperDual::variable(s, 0, Rational(2));
    // x^3 at 2 gives the value 8 and the derivative 3·4 = 12; the second derivative 6·2 = 12,
    // halved, gives 6.
    EXPECT_EQ(texts(x * x * x), (Texts{"8", "12", "6"}));
    // 1/x at 2: 1/2 - (1/4) h + (1/8) h^2: two rounds of the series.
    EXPECT_EQ(texts(HyperDual::constant(s, Rational(1)) / x), (Texts{"1/2", "-1/4", "1/8"}));
}

TEST(HyperDual, ExactBeyondMachineWords) {
    auto s = DualShape::first_order(1);
    HyperDual x = HyperDual::variable(s, 0, Rational(INT64_MAX));
    HyperDual sq = x * x;
    // (2^63 - 1)^2 and its derivative 2(2^63 - 1) = 2^64 - 2 both exceed 64 bits and come out
    // exact.
    EXPECT_EQ(sq.value().to_string(), "85070591730234615847396907784232501249");
    EXPECT_EQ(sq.deriv(0)->to_string(), "18446744073709551614");
}

TEST(HyperDual, BrokenPreconditionsPanic) {
    auto s = DualShape::first_order(1);
    HyperDual x = HyperDual::variable(s, 0, Rational(3));
    HyperDual zero = HyperDual::constant(s, Rational(0));
    // Dividing by a zero constant, and adding a one-variable value to a two-variable one, both
    // throw Panic instead of returning a value.
    EXPECT_THROW(x / zero, zelk_core::Panic);
    HyperDual other = HyperDual::constant(DualShape::first_order(2), Rational(1));
    EXPECT_THROW(x + other, zelk_core::Panic);
}
