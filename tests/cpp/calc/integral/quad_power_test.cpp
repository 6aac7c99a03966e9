// Powers of linear and quadratic forms: the readers, the expansion, the
// three attempts with their declines, the reduction memo and the
// partial-fraction coefficients. Antiderivatives are checked by
// differentiation.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "antiderivative_check.hpp"
#include "atom/print.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/quad_power.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::Symbol;
using zelk_atom::to_string;
namespace qp = zelk_calc::integral::quad_power;
namespace in = zelk_calc::integral;

const Symbol kX = Symbol::intern("x");

TEST(QuadPower, TermAsMonomial) {
    zelk_test::Store s;
    const struct {
        const char* t;
        int power;  // -1: nothing
        const char* coeff;
    } cases[] = {
        {"5*y", 0, "5*y"}, {"x", 1, "1"}, {"3*x^2", 2, "3"}, {"y*x^8*2", 8, "2*y"},
        {"x^9", -1, ""},   {"x*x", -1, ""}, {"x^-1", -1, ""}, {"sin(x)*x", -1, ""}, {"x^y", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        auto m = qp::term_as_monomial(s.atoms, s.norm(c.t), kX);
        if (c.power < 0) {
            EXPECT_FALSE(m);
            continue;
        }
        ASSERT_TRUE(m);
        EXPECT_EQ(m->first, std::uint64_t(c.power));
        EXPECT_EQ(s.norm(m->second), s.norm(c.coeff));
    }
}

TEST(QuadPower, PolyCoeffsSmallAddsEqualPowers) {
    zelk_test::Store s;
    auto c = qp::poly_coeffs_small(s.atoms, s.norm("a*x + b*x + 1"), kX);
    ASSERT_TRUE(c);
    EXPECT_EQ((*c)[0], s.norm("1"));
    EXPECT_EQ((*c)[1], s.norm("a + b"));
    EXPECT_TRUE((*c)[2].is_num(0));
    for (const char* bad : {"x^3 + 1", "x", "sin(x) + 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(qp::poly_coeffs_small(s.atoms, s.norm(bad), kX));
    }
}

TEST(QuadPower, ExpandTermsCapsDegreeAndProducts) {
    zelk_test::Store s;
    auto one = s.atoms.num(1);
    auto cube = qp::expand_terms(s.atoms, {{0, one}, {1, one}}, 3);
    ASSERT_TRUE(cube);
    ASSERT_EQ(cube->size(), 4u);
    const std::int64_t binom[] = {1, 3, 3, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*cube)[i].first, i);
        EXPECT_TRUE((*cube)[i].second.is_num(binom[i]));
    }
    EXPECT_FALSE(qp::expand_terms(s.atoms, {{0, one}, {3, one}}, 3));  // x^9
    auto unit = qp::expand_terms(s.atoms, {{1, one}}, 0);
    ASSERT_TRUE(unit && unit->size() == 1);
    EXPECT_EQ((*unit)[0].first, 0u);
    // One multiplication step may record 400 products, not 401.
    qp::Monomials many(400, {0, one});
    EXPECT_TRUE(qp::expand_terms(s.atoms, many, 1));
    many.emplace_back(0, one);
    EXPECT_FALSE(qp::expand_terms(s.atoms, many, 1));
}

TEST(QuadPower, MatchDenomPow) {
    zelk_test::Store s;
    auto m = qp::match_denom_pow(s.atoms, s.raw("3*x^2*(x + 1)^-2"), kX);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->numerator.size(), 1u);
    EXPECT_EQ(m->numerator[0].first, 2u);
    EXPECT_EQ(m->power, 2u);
    ASSERT_EQ(m->constants.size(), 1u);
    EXPECT_EQ(m->base, s.raw("x + 1"));

    auto sq = qp::match_denom_pow(s.atoms, s.raw("(x^2 + 1)^2*(x + 1)^-3"), kX);
    ASSERT_TRUE(sq);
    EXPECT_EQ(sq->numerator.size(), 3u);  // powers 0, 2, 4
    EXPECT_EQ(sq->numerator.back().first, 4u);

    for (const char* bad : {"(x + 1)^-1", "(x + 1)^-21", "(x + 1)^-2*(x + 2)^-2", "x^5*x^4*(x + 1)^-2",
                            "sin(x)*(x + 1)^-2", "(x + 1)*(x + 2)*(x + 3)^-2", "x^-1*(x + 1)^-2"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(qp::match_denom_pow(s.atoms, s.raw(bad), kX));
    }
}

// The three attempts through the stage entry; every answer is differentiated.
TEST(QuadPower, IntegratesAndChecksByDifferentiation) {
    zelk_test::Store s;
    const struct {
        const char* f;
        const char* exact;  // "" when only the derivative is checked
    } cases[] = {
        {"(x + 1)^-2", "-(x + 1)^-1"},
        {"x*(x + 1)^-2", "log(x + 1) + (x + 1)^-1"},
        {"x^8*(x + 1)^-20", ""},
        {"(a*x + b)^-2", ""},
        {"(a*x + b*x + 1)^-3", ""},
        {"(x^2 + 1)^-2", ""},
        {"(x + 1)^2*(x^2 + 1)^-2", ""},
        {"x^4*(x^2 + x + 1)^-6", ""},
        {"(2*x^2 + 3*x + 5)^-3*x", ""},
        {"((x + 1)*(x + 2))^-1", ""},
        {"(x^2 + 3*x + 2)*((x + 1)*(x + 2))^-1", "x"},
        {"x^3*(x + 1)^-2*(x - 2)^-1", ""},
        {"(a*x + b)^-3*(c*x + d)^-2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        Atom f = s.norm(c.f);
        auto r = qp::integrate_quad_power(s.atoms, f, kX);
        ASSERT_TRUE(r);
        EXPECT_FALSE(in::contains_integral(*r));
        if (*c.exact != '\0') {
            EXPECT_EQ(s.norm(*r), s.norm(c.exact));
        }
        zelk_test::expect_antiderivative(s.atoms, f, *r, "x");
    }
}

TEST(QuadPower, QuadraticAttemptUsesTheReductionFormulas) {
    zelk_test::Store s;
    // x/(2(x^2+1)) + atan(x)/2, with the arctangent from the elementary pass.
    auto r = qp::try_quadratic_denom(s.atoms, s.norm("(x^2 + 1)^-2"), kX);
    ASSERT_TRUE(r);
    EXPECT_NE(to_string(*r).find("atan(x)"), std::string::npos) << to_string(*r);
    // The linear attempt does not take a quadratic, nor the quadratic one two linear factors.
    EXPECT_FALSE(qp::try_linear_denom(s.atoms, s.norm("(x^2 + 1)^-2"), kX));
    EXPECT_FALSE(qp::try_quadratic_denom(s.atoms, s.norm("(x + 1)^-2*(x + 2)^-1"), kX));
}

TEST(QuadPower, Declines) {
    zelk_test::Store s;
    for (const char* f : {"x^5*(x^2 + 1)^-2",         // numerator power above 4
                          "x^3*(x^2 + 1)^-2",         // divisor n - 2k + 1 is 0 at n = 3
                          "(x + 1)^3*(x^2 + 1)^-2",   // the same through the expansion
                          "(x^2 + 2*x + 1)^-2",       // zero discriminant
                          "(x + 1)^-21",              // exponent beyond 20
                          "(x + 1)^-1",               // a single power 1
                          "(x + 1)^-2*(2*x + 2)^-1",  // proportional linear forms
                          "(x + 1)^-5*(x + 2)^-4",    // k1 + k2 above 8
                          "x^4*(x + 1)^-2*(x + 2)^-1", "sin(x)*(x + 1)^-2"}) {
        SCOPED_TRACE(f);
        EXPECT_FALSE(qp::integrate_quad_power(s.atoms, s.norm(f), kX));
    }
}

TEST(QuadPower, MemoAnswersAndRecordsDeclines) {
    zelk_test::Store s;
    const qp::QuadContext ctx{s.atoms.num(1), s.atoms.num(1), s.atoms.num(1), s.norm("x^2 + x + 1"), s.atoms.num(3)};
    // A seeded entry is what the recursion uses for I(0, 2).
    qp::Memo seeded;
    seeded.emplace(std::pair<std::uint64_t, std::int64_t>{0, 2}, s.atoms.var("SEED"));
    auto one = qp::int_x_pow_over_quad(s.atoms, ctx, 1, 2, kX, seeded);
    ASSERT_TRUE(one);
    EXPECT_TRUE(in::contains_symbol(*one, Symbol::intern("SEED")));
    // The inner form does not look up its own key.
    qp::Memo own;
    own.emplace(std::pair<std::uint64_t, std::int64_t>{1, 2}, s.atoms.var("SEED"));
    auto inner = qp::int_x_pow_over_quad_inner(s.atoms, ctx, 1, 2, kX, own);
    ASSERT_TRUE(inner);
    EXPECT_FALSE(in::contains_symbol(*inner, Symbol::intern("SEED")));
    // I(4, 2) needs I(3, 2), whose divisor is 0: both declines are kept,
    // beside the answers computed on the way.
    qp::Memo memo;
    EXPECT_FALSE(qp::int_x_pow_over_quad(s.atoms, ctx, 4, 2, kX, memo));
    for (std::uint64_t n : {3u, 4u}) {
        auto decline = memo.find({n, 2});
        ASSERT_NE(decline, memo.end());
        EXPECT_FALSE(decline->second);
    }
    for (std::uint64_t n : {0u, 1u, 2u}) EXPECT_TRUE(memo.contains({n, 2}) && memo.find({n, 2})->second);
    // A remembered decline is answered without recomputing.
    qp::Memo blocked;
    blocked.emplace(std::pair<std::uint64_t, std::int64_t>{0, 2}, std::nullopt);
    EXPECT_FALSE(qp::int_x_pow_over_quad(s.atoms, ctx, 1, 2, kX, blocked));
}

TEST(QuadPower, PartialFractionCoefficient) {
    zelk_test::Store s;
    const struct {
        const char* g;
        std::uint64_t j;
        const char* r;
        const char* a;
        const char* want;
    } cases[] = {
        {"(x + 2)^-1", 0, "-1", "1", "1"},
        {"(x + 2)^-1", 1, "-1", "1", "-1"},
        {"(x + 2)^-1", 1, "-1", "2", "-1/2"},
        {"(x + 2)^-1", 2, "-1", "1", "2*2^-1"},  // g''/2! = 2/(x+2)^3 / 2, not folded
        {"x^3", 2, "y", "1", "6*y*2^-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.g) + " j=" + std::to_string(c.j));
        auto v = qp::pf_coeff(s.atoms, s.norm(c.g), c.j, s.norm(c.r), s.norm(c.a), kX);
        ASSERT_TRUE(v);
        EXPECT_EQ(*v, s.norm(c.want));
    }
}

}  // namespace
