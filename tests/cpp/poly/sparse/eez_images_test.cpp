// Prime-field images, symmetric lifts and the small builders of the lifting layer.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "eez_test_util.hpp"
#include "poly/sparse/sparse_images.hpp"

namespace zelk_poly::eez_test {
namespace {

using namespace zelk_poly::factor::eez;
using zelk_domain::domain::RationalDomain;
using zelk_domain::rational::Rational;

// zmp_to_fmp reduces each coefficient into [0, p). With p = 7, -1 becomes 6 and -8 becomes 6.
// Terms whose coefficient is a multiple of p drop out, so the first case is the zero polynomial.
// It still keeps its two variables.
TEST(PrimeFieldImage, ReducesByFloorModulo) {
    struct Case { const char* name; std::int64_t p; const char *z, *image; };
    const Case cases[] = {
        {"multiples of p vanish", 7, "7*x0^2*x1 - 14*x1 + 21", ""},
        {"negative coefficients", 7, "-1*x0 - 8*x1^3 + 3", "6*x0 + 6*x1^3 + 3"},
        {"p = 2", 2, "3*x0 + 2*x1 - 1", "x0 + 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FiniteField f = gf(c.p);
        const FPolynomial image = zmp_to_fmp(zp(2, c.z), f);
        EXPECT_EQ(image, fp(f, 2, c.image));
        EXPECT_EQ(image.n_vars(), 2u);
    }
}

// A residue r maps to r when r ≤ (p-1)/2 and to r - p above that. So with p = 101, 50 stays 50 and
// 51 becomes -50; with p = 7, 4 becomes -3. The single term stays a single term.
TEST(SymmetricLift, HalfOfPStaysPositive) {
    struct Case { std::int64_t p, residue, lift; };
    const Case cases[] = {{7, 3, 3}, {7, 4, -3}, {7, 6, -1}, {2, 1, 1}, {3, 2, -1}, {3, 1, 1}, {101, 50, 50}, {101, 51, -50}};
    for (const Case& c : cases) {
        const FiniteField f = gf(c.p);
        FPolynomial p(f, 2);
        p.set_term({1, 2}, f.element(Integer(c.residue)));
        ZPolynomial lifted = fp_to_z_symmetric(p);
        EXPECT_EQ(lifted.coeff({1, 2}), Integer(c.lift)) << "p=" << c.p << " residue " << c.residue;
        EXPECT_EQ(lifted.size(), 1u);
    }
}

// Each coefficient here has absolute value at most 5 < 11/2, so reducing mod 11 and lifting back
// returns the input exactly. The empty text is the zero polynomial.
TEST(SymmetricLift, UndoesTheImageInsideTheSymmetricRange) {
    const char* const texts[] = {"", "5*x0^3*x2 - 5*x1 + 1", "-2*x0*x1*x2 + 4*x2^7 - 3"};
    for (const char* t : texts) {
        EXPECT_EQ(fp_to_z_symmetric(zmp_to_fmp(zp(3, t), gf(11))), zp(3, t)) << t;
    }
    // Above the word field the same rule holds on big residues.
    const FiniteField big(*Integer::from_decimal("18446744073709551557"));
    const ZPolynomial z = zp(2, "-9000000000000000000*x0 + 9000000000000000000*x1 - 1");
    EXPECT_EQ(fp_to_z_symmetric(zmp_to_fmp(z, big)), z);
}

// x_minus_a_pow(f, n, v, a, k) is expected to equal (x_v - a)^k in n variables. Modulo 5, (x1 -
// 1)^5 loses its middle terms because C(5, i) is divisible by 5 for 0 < i < 5. Modulo 7, (x0 - 3)²
// is x0² - 6x0 + 9.
TEST(XMinusAPow, MatchesTheRepeatedProduct) {
    struct Case { const char* name; std::int64_t p, a; std::uint64_t n, v, k; const char* expected; };
    const Case cases[] = {
        {"k = 0 is one", 101, 5, 3, 1, 0, "1"},
        {"a = 0 is a single power", 101, 0, 3, 2, 4, "x2^4"},
        {"middle binomials vanish modulo 5", 5, 1, 2, 1, 5, "x1^5 - 1"},
        {"square", 7, 3, 2, 0, 2, "x0^2 - 6*x0 + 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FiniteField f = gf(c.p);
        const FPolynomial power = x_minus_a_pow(f, c.n, c.v, f.element(Integer(c.a)), c.k);
        EXPECT_EQ(power, fp(f, c.n, c.expected));
    }
    const FiniteField f = gf(101);
    const FPolynomial linear = fp(f, 3, "x1 - 17");
    FPolynomial product = one_mpoly(f, 3);
    // The running product holds (x1 - 17)^k at each check and then gains one more factor, so k = 0
    // is checked against the constant one.
    for (std::uint64_t k = 0; k <= 12; ++k) {
        EXPECT_EQ(x_minus_a_pow(f, 3, 1, f.element(Integer(17)), k), product) << "k=" << k;
        product = product.mul(linear);
    }
    // The variable index 2 is not below n = 2, so the call must panic.
    EXPECT_THROW(x_minus_a_pow(f, 2, 2, f.one(), 1), zelk_core::Panic);
}

TEST(OneMpoly, IsTheConstantOne) {
    const FiniteField f = gf(3);
    const FPolynomial one = one_mpoly(f, 4);
    EXPECT_EQ(one.n_vars(), 4u);
    EXPECT_EQ(one, fp(f, 4, "1"));
    EXPECT_EQ(one.domain(), f);
}

// Coefficients are summed by their power of x0, with the index equal to that power. So x0*x1 +
// 2*x0 gives 3 at index 1. Trailing zero sums are dropped: the x0³ terms cancel in the last case,
// leaving {1}.
TEST(MpolyToDense, SumsTermsByPowerOfX0) {
    struct Case { const char* name; const char* text; std::vector<std::int64_t> dense; };
    const Case cases[] = {
        {"zero", "", {}},
        {"3 x0^2 + 5", "3*x0^2 + 5", {5, 0, 3}},
        {"other variables ignored", "x0*x1 + 2*x0", {0, 3}},
        {"cancelling power trimmed", "x0^3*x1 - x0^3 + 1", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FiniteField f = gf(101);
        auto d = mpoly_to_dense(fp(f, 2, c.text));
        std::vector<std::int64_t> got;
        for (const auto& x : d.coeffs) got.push_back(*x.value.to_i64());
        EXPECT_EQ(got, c.dense);
        EXPECT_EQ(d.domain, f);
        // The same text read over the rationals must give the same dense sums as rationals.
        auto q = mpoly_to_dense(parse(RationalDomain{}, 2, c.text));
        ASSERT_EQ(q.coeffs.size(), c.dense.size());
        for (std::size_t i = 0; i < q.coeffs.size(); ++i) EXPECT_EQ(q.coeffs[i], Rational(Integer(c.dense[i])));
    }
}

}  // namespace
}  // namespace zelk_poly::eez_test
