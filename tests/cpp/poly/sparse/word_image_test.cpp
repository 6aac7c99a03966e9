// Images modulo a word prime in each kept variable, worked by hand modulo 7:
// a term whose coefficient the prime divides still sets the degree, and the
// kept variable's entry of the point is never read.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "eez_test_util.hpp"
#include "poly/sparse/word_image.hpp"

namespace zelk_poly::test {
namespace {

using zelk_domain::modular::WordField;
using zelk_poly::eez_test::zp;
using zelk_poly::word_image::WordImages;

TEST(WordImages, EachKeptVariableModuloSeven) {
    const WordField field(7);
    const auto poly = zp(3, "7*x0^3 + 3*x0^2*x1 + 5*x1^2*x2 + x2 - 8");
    const WordImages f(poly, field);
    // A shared reduction keeps the term whose residue is zero, and gives the same images.
    const zelk_poly::word_image::Reduction r = zelk_poly::word_image::reduce(poly, field);
    EXPECT_EQ(r.size(), 5u);
    EXPECT_EQ(r.degrees, (std::vector<std::uint64_t>{3, 2, 1}));
    const WordImages shared(r, field);
    struct Case {
        std::uint64_t var;
        std::vector<std::uint64_t> coeffs;
    };
    const std::vector<Case> cases = {
        {0, {1, 0, 2, 0}},  // 7 x0^3 vanishes: one entry per degree over Z, the top one zero
        {1, {3, 5, 6}},
        {2, {0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.var);
        for (std::uint64_t unread : {0, 5}) {
            std::vector<std::uint64_t> point = {2, 3, 4};
            point[c.var] = unread;
            EXPECT_EQ(f.coeffs(c.var, point), c.coeffs);
            EXPECT_EQ(shared.coeffs(c.var, point), c.coeffs);
            std::vector<std::uint64_t> trimmed = c.coeffs;
            while (!trimmed.empty() && trimmed.back() == 0) trimmed.pop_back();
            EXPECT_EQ(f.image(c.var, point).coeffs, trimmed);
        }
    }
    // Every kept variable's image at once, at the point (2, 3, 4).
    const std::vector<std::vector<std::uint64_t>> all = shared.all_coeffs(std::vector<std::uint64_t>{2, 3, 4});
    for (const Case& c : cases) EXPECT_EQ(all[c.var], c.coeffs) << c.var;
    const WordImages zero(zp(3, "0"), field);
    EXPECT_TRUE(zero.coeffs(1, std::vector<std::uint64_t>{1, 2, 3}).empty());
}

// A reduction read from a term list, the map's copy or a product's packed
// kept list, has the polynomial's degrees and images.
TEST(WordImages, ReductionOfTermList) {
    const WordField field(7);
    const auto a = zp(3, "7*x0^3 + 3*x0^2*x1 + 5*x1^2*x2 + x2 - 8 + x0*x1*x2 + 2*x0^2 + x1^3 + 4*x0*x2^2 + x1 + 9*x2^3 + "
                         "x0^2*x2 + 6*x0 + x1*x2 + 3*x0*x1 + x2^2 + 11*x1^2");
    const auto product = a.mul(a);
    for (const auto* p : {&a, &product}) {
        zelk_poly::sparse::ZPolynomial::TermList scratch;
        const auto& list = p->term_list(scratch);
        SCOPED_TRACE(list.packed());
        const zelk_poly::word_image::Reduction from_list = zelk_poly::word_image::reduce(list, field);
        const zelk_poly::word_image::Reduction from_map = zelk_poly::word_image::reduce(*p, field);
        EXPECT_EQ(from_list.size(), p->size());
        EXPECT_EQ(from_list.degrees, from_map.degrees);
        const WordImages x(from_list, field), y(from_map, field);
        const std::vector<std::uint64_t> point = {2, 3, 4};
        for (std::uint64_t var = 0; var < 3; ++var) EXPECT_EQ(x.coeffs(var, point), y.coeffs(var, point));
    }
    zelk_poly::sparse::ZPolynomial::TermList scratch;
    EXPECT_TRUE(product.term_list(scratch).packed());  // the case above covers a kernel's list
}

}  // namespace
}  // namespace zelk_poly::test
