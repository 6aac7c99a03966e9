// Incremental Newton interpolation over a word field and over Q: the same
// table of polynomials in t, one of them zero at the first points (so its
// values arrive late, in longer vectors), read back in the monomial basis.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "domain/domain.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/core/newton.hpp"

namespace zelk_poly::test {
namespace {

using zelk_domain::domain::RationalDomain;
using zelk_domain::modular::WordField;
using zelk_domain::rational::Rational;

WordField make_field(WordField*) { return WordField(101); }
RationalDomain make_field(RationalDomain*) { return RationalDomain{}; }
std::uint64_t lift(const WordField& f, std::int64_t n) { return f.from_i64(n); }
Rational lift(const RationalDomain&, std::int64_t n) { return Rational(n); }

template <class Field>
class Newton : public ::testing::Test {};
using Fields = ::testing::Types<WordField, RationalDomain>;
TYPED_TEST_SUITE(Newton, Fields);

TYPED_TEST(Newton, RecoversCoefficientsAndSaysWhenPredicted) {
    const TypeParam field = make_field(static_cast<TypeParam*>(nullptr));
    using Element = typename TypeParam::Element;
    // 1 + 2t + 3t^2, 4 - t, (t - 2)(t - 5)(t + 1) = 10 + 3t - 6t^2 + t^3
    const std::vector<std::vector<std::int64_t>> polys = {{1, 2, 3}, {4, -1}, {10, 3, -6, 1}};
    const std::vector<std::int64_t> points = {2, 5, -3, 7, 11};
    auto value = [&](const std::vector<std::int64_t>& p, std::int64_t t) {
        Element acc = field.zero();
        for (std::size_t i = p.size(); i-- > 0;) acc = field.add(field.mul(acc, lift(field, t)), lift(field, p[i]));
        return acc;
    };
    zelk_poly::newton::NewtonInterpolator<TypeParam> newton(field);
    for (int round = 0; round < 2; ++round) {  // the second after clear()
        newton.clear();
        std::vector<bool> predicted;
        for (std::int64_t t : points) {
            std::vector<Element> v;
            // the cubic vanishes at 2 and 5: left out there
            for (std::size_t i = 0; i < polys.size(); ++i) {
                if (i < 2 || (t != 2 && t != 5)) v.push_back(value(polys[i], t));
            }
            predicted.push_back(newton.add(lift(field, t), v));
        }
        // only the fifth point lies on the interpolant of the earlier four
        EXPECT_EQ(predicted, (std::vector<bool>{false, false, false, false, true}));
        ASSERT_EQ(newton.size(), points.size());
        ASSERT_EQ(newton.width(), polys.size());
        for (std::size_t i = 0; i < polys.size(); ++i) {
            std::vector<Element> want(points.size(), field.zero());
            for (std::size_t j = 0; j < polys[i].size(); ++j) want[j] = lift(field, polys[i][j]);
            EXPECT_EQ(newton.monomial(i), want) << "entry " << i;
        }
    }
}

}  // namespace
}  // namespace zelk_poly::test
