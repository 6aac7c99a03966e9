// The pieces of multivariate factorisation over the integers: unit check,
// images, leading-coefficient imposition, normal form, recombination, the
// lifting bound and prime schedule.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../sparse/eez_test_util.hpp"
#include "poly/factor/eez/candidates.hpp"
#include "poly/factor/eez/driver.hpp"
#include "poly/factor/eez/padic.hpp"
#include "poly/factor/eez/recombine.hpp"

namespace zelk_poly::eez_test {
namespace {

using namespace zelk_poly::factor::eez;

ZPoly dense(std::vector<std::int64_t> c) {
    ZPoly::Coeffs v;
    for (std::int64_t x : c) v.push_back(Integer(x));
    return ZPoly::from_coeffs(std::move(v), IntegerDomain{});
}

TEST(EqualUpToUnit, IntegerMultiplesOnly) {
    const ZPolynomial f = zp(2, "3*x0*x1 - 2*x1 + 1");
    const ZPolynomial zero(IntegerDomain{}, 2);
    struct Case {
        const char* name;
        ZPolynomial a, b;
        bool equal;
    } cases[] = {
        {"0, 0", zero, zero, true},
        {"0, f", zero, f, false},
        {"f, 0", f, zero, false},
        {"-f, f", f.neg(), f, true},
        {"6f, f", f.mul_scalar(Integer(6)), f, true},
        {"f, 2f: quotient 1/2", f, f.mul_scalar(Integer(2)), false},
        {"different term counts", f, zp(2, "3*x0*x1 - 2*x1"), false},
        {"same support, not proportional", f, zp(2, "3*x0*x1 - 2*x1 + 2"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(equal_up_to_unit(c.a, c.b), c.equal) << c.name;
}

TEST(Conversions, ImagesAndDenseForms) {
    EXPECT_EQ(eval_to_image_z(zp(3, "x0*x1 + x2"), std::vector<Integer>{Integer(99), Integer(2), Integer(5)}),
              dense({5, 2}));
    EXPECT_TRUE(mpoly_to_dense(ZPolynomial(IntegerDomain{}, 2)).coeffs.empty());
    EXPECT_EQ(mpoly_to_dense(zp(2, "3*x0^2 + 1")), dense({1, 0, 3}));
    EXPECT_EQ(dense_to_mpoly(dense({1, 0, 3}), 3), zp(3, "3*x0^2 + 1"));
}

// The evaluator's images and values against evaluation one variable at a time.
TEST(Conversions, PointEvaluatorMatchesEvalKeep) {
    const ZPolynomial polys[] = {
        zp(4, "3*x0^3*x1^2*x3 - 7*x0*x2^5 + x1*x2*x3 - 11"),
        zp(4, "x0^2 - 4*x3^15 + 5*x1^7*x2"),  // powers past one word
        zp(4, "x2 - x2"),                   // zero
        zp(4, "x1^2 + 2"),                  // free of x0
        // Terms that fit a word but whose sum does not (at x1 = x2 = 1).
        zp(4, "9223372036854775807*x0*x1 + 9223372036854775807*x0*x2 - x3"),
        zp(4, "-9223372036854775807*x1*x2 - 2*x2^2 + 1"),
        zp(4, "x0*x1 + 100000000000000000000*x2"),  // a coefficient past a word
        // Monomials past a word but within two (at x1 = 25, x2 = -25) among
        // terms that fit, and a product past two words.
        zp(4, "2*x0*x1^8*x2^8 - x0*x1^8*x2^7 + 3*x0*x3 - x1^8*x2^8 + x3^2"),
        zp(4, "9223372036854775807*x1^7*x2^7*x3 + x0*x1 - 5"),
        zp(4, "x2"),                                  // one variable: read off the point
        zp(4, "x0"),
        zp(4, "-x3"),
    };
    Integer big(1);
    big <<= 70;
    const std::vector<Integer> points[] = {
        {Integer(0), Integer(0), Integer(0), Integer(0)},     {Integer(5), Integer(1), Integer(-1), Integer(2)},
        {Integer(-3), Integer(25), Integer(-25), Integer(24)}, {Integer(2), Integer(0), Integer(7), Integer(-1)},
        {Integer(1), Integer(1), Integer(1), Integer(1)},
        // A coordinate past a word.
        {Integer(1), Integer(1), big, Integer(3)},
    };
    for (const ZPolynomial& f : polys) {
        const PointEvaluator ev(f);
        for (const auto& point : points) {
            ZPolynomial rest = f;
            for (std::size_t i = 4; i-- > 1;) rest = rest.eval_keep(i, point[i]);
            EXPECT_EQ(ev.image(point), mpoly_to_dense(rest));
            const ZPolynomial all = rest.eval_keep(0, point[0]);
            const Integer value = all.coeff(ExponentVector(4, 0));
            EXPECT_EQ(ev.value(point), value);
            // In words wherever the point and the value fit (none otherwise).
            std::vector<std::int64_t> small;
            for (const Integer& x : point) small.push_back(x.to_i64().value_or(0));
            const bool fits = std::all_of(point.begin(), point.end(), [](const Integer& x) { return x.to_i64(); });
            if (const auto v = ev.value_small(small); fits && v) {
                EXPECT_EQ(Integer(*v), value);
            }
        }
    }
}

TEST(ImposeLcoeff, ReplacesTheTopPartInX0) {
    EXPECT_EQ(impose_lcoeff_z(zp(2, "2*x0^2*x1 + 3*x0^2 + x0 + x1"), zp(2, "5*x1 - 1")),
              zp(2, "5*x0^2*x1 - x0^2 + x0 + x1"));
    EXPECT_EQ(impose_lcoeff_z(zp(2, "2*x0^2*x1 + x0 + x1"), ZPolynomial(IntegerDomain{}, 2)), zp(2, "x0 + x1"));
    EXPECT_EQ(impose_lcoeff_z(zp(2, "x1 + 4"), zp(2, "x1^2")), zp(2, "x1^2"));
}

TEST(PrimitivePositive, ContentAndSign) {
    EXPECT_EQ(primitive_positive(zp(2, "-6*x0*x1 + 4*x1")), zp(2, "3*x0*x1 - 2*x1"));
    EXPECT_EQ(primitive_positive(zp(2, "-x0 + 5")), zp(2, "x0 - 5"));
    EXPECT_TRUE(primitive_positive(ZPolynomial(IntegerDomain{}, 2)).is_zero());
}

TEST(ZassenhausMultivariate, SubsetsOfLiveCandidates) {
    const ZPolynomial a = zp(2, "x0 + x1"), b = zp(2, "x0 - x1"), c = zp(2, "x0*x1 + 1"), d = zp(2, "x0 + 2");
    const ZPolynomial ab = a.mul(b);
    struct Case {
        const char* name;
        ZPolynomial f;
        std::vector<ZPolynomial> candidates;
        std::vector<ZPolynomial> expected;
    } cases[] = {
        {"one candidate: f over its content", ab.mul_scalar(Integer(3)), {ab}, {ab}},
        {"singles found, sign of the candidate kept", ab.mul(c), {b.neg(), c, a}, {b.neg(), c, a}},
        // floor(3/2) = 1: the pair a, b is left to the cofactor.
        {"three candidates, a pair needed", ab.mul(c), {a.mul(d), b.mul(d), c}, {c, ab}},
    };
    for (const Case& t : cases) {
        auto got = zassenhaus_multivariate(t.f, t.candidates);
        ASSERT_TRUE(got.has_value()) << t.name;
        EXPECT_EQ(*got, t.expected) << t.name;
    }
    EXPECT_FALSE(zassenhaus_multivariate(zp(2, "7"), std::vector<ZPolynomial>{zp(2, "7")}).has_value());
}

TEST(FactorOrder, HighestDegreeFirstStable) {
    std::vector<ZPolynomial> fs{zp(2, "x0 + 1"), zp(2, "x0^3 + x1"), zp(2, "x0 + x1")};
    sort_by_main_degree(fs);
    EXPECT_EQ(fs, (std::vector<ZPolynomial>{zp(2, "x0^3 + x1"), zp(2, "x0 + 1"), zp(2, "x0 + x1")}));
}

// A proof by modular factor degrees only: reducible inputs, and the
// irreducible ones that split modulo every prime, are never called
// irreducible; an input that is not square-free ends without a proof.
TEST(ImageIrreducibility, ModularDegreesProveOnlyWhatHolds) {
    const ZPoly big_lc = dense({7, 0, 0, 0, 0, 0, 0, 1031 * 1033});  // 1031 * 1033 x^7 + 7: Eisenstein at 7
    struct Case {
        const char* name;
        ZPoly u;
        bool proven;
    } cases[] = {
        {"x^7 - x - 1", dense({-1, -1, 0, 0, 0, 0, 0, 1}), true},
        {"linear", dense({3, 2}), true},
        {"constant", dense({5}), false},
        {"lc divisible by the first primes", big_lc, true},
        {"x^4 + 1 splits modulo every prime", dense({1, 0, 0, 0, 1}), false},
        {"(x^2 + 1)(x^3 + x + 1)", dense({1, 1, 1, 2, 0, 1}), false},
        {"(x^2 - 2)(x^2 - 3): degrees 2 + 2 modulo most primes", dense({6, 0, -5, 0, 1}), false},
        {"(x^3 - 2)^2: not square-free", dense({4, 0, 0, -4, 0, 0, 1}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::irreducible_by_degrees(c.u), c.proven) << c.name;
}

TEST(PadicLifting, BoundTargetAndFirstPrime) {
    // d = (2, 1): W = 6, S = 3, k = 2, e = 4, s = isqrt(96) = 9; N = 3, c = 1.
    const ZPolynomial f = zp(2, "x0^2 + 3*x1 + x0");
    EXPECT_EQ(lifting_bound(f), Integer(30));
    EXPECT_EQ(lifting_target(2, Integer(30)), Integer(16));
    EXPECT_EQ(lifting_target(97, Integer(30)), Integer(97));

    ZPolynomial g(IntegerDomain{}, 2);
    for (std::uint64_t i = 0; i < 29; ++i) g.set_term(ExponentVector{i, 1}, Integer(1));
    EXPECT_EQ(kLiftPrimes[first_prime_position(g)], 2u);
    g.set_term(ExponentVector{0, 0}, Integer(1));
    EXPECT_EQ(kLiftPrimes[first_prime_position(g)], 23u);
}

TEST(PadicLifting, LiftsWithImposedLeadingCoefficients) {
    // (x1 x0 + 1)(x2 x0 + x1 + 2) at (x1, x2) = (2, 3): images 2 x0 + 1 and
    // 3 x0 + 4; the first prime, 2, divides the image's leading coefficient.
    const ZPolynomial a = zp(3, "x1*x0 + 1"), b = zp(3, "x2*x0 + x1 + 2");
    const std::vector<Integer> point{Integer(0), Integer(2), Integer(3)};
    const std::vector<ZPoly> images{dense({1, 2}), dense({4, 3})};
    const std::vector<ZPolynomial> lcs{zp(3, "x1"), zp(3, "x2")};
    auto got = padic_lift_factors(a.mul(b), point, images, Integer(1), lcs);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (std::vector<ZPolynomial>{a, b}));
    // A wrong share of the leading coefficient lifts to nothing.
    const std::vector<ZPolynomial> swapped{zp(3, "x2"), zp(3, "x1")};
    const std::vector<ZPoly> scaled{dense({3, 6}), dense({8, 6})};
    EXPECT_FALSE(padic_lift_factors(a.mul(b), point, scaled, Integer(1), swapped).has_value());
}

TEST(PadicLifting, NegativeCoefficientsModuloTwo) {
    // (x1 x0 + 3 x0 - 13)(5 x1 x0 + 5 x0 + 4) at x1 = 2, lifted from the
    // prime 2: -13 is reached only by taking the factors to the symmetric
    // range modulo 2^k (digits 0 and 1 alone never sum to it).
    const ZPolynomial a = zp(2, "x1*x0 + 3*x0 - 13"), b = zp(2, "5*x1*x0 + 5*x0 + 4");
    const std::vector<Integer> point{Integer(0), Integer(2)};
    const std::vector<ZPoly> images{dense({-13, 5}), dense({4, 15})};
    const std::vector<ZPolynomial> lcs{zp(2, "x1 + 3"), zp(2, "5*x1 + 5")};
    auto got = padic_lift_factors(a.mul(b), point, images, Integer(1), lcs);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (std::vector<ZPolynomial>{a, b}));
}

TEST(PadicLifting, GoesOnPastTheListedPrimesWhileTheImageIsUnusable) {
    // (P x0 + x1)(x0 + x1 + 1), P the primes below 100 times the large lift
    // prime: every listed prime drops the image's degree. At this x1 the
    // factors' images have a resultant divisible by q1, the first prime
    // below the large one, so q1 is unusable too and q2 lifts.
    const std::string P = "10632555543861647161418115019829695308724825281486481290";
    const std::uint64_t q1 = 4611686018427387817, q2 = 4611686018427387787, y0 = 3705637689136731070;
    const ZPolynomial a = zp(2, P + "*x0 + x1"), b = zp(2, "x0 + x1 + 1");
    const Integer lead = *zp(2, P).leading_coeff();
    const std::vector<Integer> point{Integer(0), Integer::from_u64(y0)};
    const std::vector<ZPoly> images{ZPoly::from_coeffs({Integer::from_u64(y0), lead}, IntegerDomain{}),
                                    ZPoly::from_coeffs({Integer::from_u64(y0 + 1), Integer(1)}, IntegerDomain{})};
    const std::vector<ZPolynomial> lcs{zp(2, P), zp(2, "1")};
    const ZPolynomial f = a.mul(b);
    LiftShared shared(f);
    EXPECT_EQ(shared.prime(kLargePrimePosition + 2), q2);
    EXPECT_EQ(shared.prime(kLargePrimePosition + 1), q1);
    EXPECT_GE(extra_prime_budget(images[0].mul(images[1])), 2u);
    bool hopeless = true;
    auto got = PointLifts(shared, point).lift(images, Integer(1), lcs, &hopeless);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (std::vector<ZPolynomial>{a, b}));
    // x^2 - 1: Res(g, g') = -4 has no prime above 2^61, so one try.
    EXPECT_EQ(extra_prime_budget(dense({-1, 0, 1})), 1u);
}

TEST(DistinguishingPart, PrimesOfItsOwn) {
    const Integer others[] = {Integer(6), Integer(-35), Integer(0)};
    EXPECT_EQ(distinguishing_part(Integer(-2 * 2 * 3 * 11), others), Integer(11));
    EXPECT_EQ(distinguishing_part(Integer(49), others), Integer(1));
    EXPECT_EQ(distinguishing_part(Integer(13), {}), Integer(13));
}

TEST(XMinusAPow, IntegerBinomials) {
    EXPECT_EQ(x_minus_a_pow(IntegerDomain{}, 2, 1, Integer(2), 3), zp(2, "x1^3 - 6*x1^2 + 12*x1 - 8"));
    EXPECT_EQ(x_minus_a_pow(IntegerDomain{}, 2, 1, Integer(0), 4), zp(2, "x1^4"));
}

}  // namespace
}  // namespace zelk_poly::eez_test
