// Multivariate factorisation over the integers: the driver end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "../sparse/eez_test_util.hpp"
#include "poly/factor/eez/convert.hpp"
#include "poly/factor/eez/driver.hpp"
#include "poly/factor/eez/recombine.hpp"
#include "poly/factor/eez/search.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/factor/mod.hpp"

namespace zelk_poly::eez_test {
namespace {

using namespace zelk_poly::factor::eez;

// Factors given as texts, each a product of its "|"-free parts.
ZPolynomial product(std::uint64_t n, const std::vector<std::string>& parts) {
    ZPolynomial p = one_mpoly(IntegerDomain{}, n);
    for (const std::string& s : parts) p = p.mul(zp(n, s));
    return p;
}

std::string show(const ZPolynomial& p) {
    std::string s;
    for (const auto& [e, c] : p.sorted_terms()) {
        s += " " + c.to_string() + "*[";
        for (std::uint64_t x : e) s += std::to_string(x) + ",";
        s += "]";
    }
    return s;
}

// The factor list as a multiset of normalised (factor, multiplicity) texts.
std::vector<std::string> normal(const FactorList& fl) {
    std::vector<std::string> out;
    for (const auto& [g, m] : fl) out.push_back(show(primitive_positive(g)) + "^" + std::to_string(m));
    std::sort(out.begin(), out.end());
    return out;
}

struct Case {
    const char* name;
    std::uint64_t n;
    std::vector<std::string> input;                              // multiplied together
    std::vector<std::pair<std::string, std::size_t>> expected;  // the irreducible factors
};

TEST(MultivariateFactorZ, FactorsCompletely) {
    const Case cases[] = {
        {"constant", 3, {"5"}, {}},
        {"minus one", 3, {"-1"}, {}},
        {"zero", 3, {"0"}, {}},
        {"integer content is dropped", 3, {"6", "x0*x1*x2 + 1"}, {{"x0*x1*x2 + 1", 1}}},
        {"content and two factors", 3, {"2", "x0 + x1", "x0 + x2"}, {{"x0 + x1", 1}, {"x0 + x2", 1}}},
        {"negative sign", 3, {"-1", "x0 + x1", "x0 - x2"}, {{"x0 + x1", 1}, {"x0 - x2", 1}}},
        {"irreducible", 3, {"x0^2 + x1*x2 + 1"}, {{"x0^2 + x1*x2 + 1", 1}}},
        {"multiplicities", 3, {"x0 + x1", "x0 + x1", "x0*x2 + 1"}, {{"x0 + x1", 2}, {"x0*x2 + 1", 1}}},
        {"x0 absent", 3, {"x1 + x2", "x1 - x2"}, {{"x1 + x2", 1}, {"x1 - x2", 1}}},
        {"content in x0", 3, {"x1 + x2", "x0^2 + x1"}, {{"x1 + x2", 1}, {"x0^2 + x1", 1}}},
        {"leading coefficients shared out", 3, {"x0*x1 + 1", "x0*x2 + 1"}, {{"x0*x1 + 1", 1}, {"x0*x2 + 1", 1}}},
        {"integer leading coefficient, three factors", 3, {"x0 + x1 + x2", "x0 - x1*x2", "x0^2 + x1^2 + 3"},
         {{"x0 + x1 + x2", 1}, {"x0 - x1*x2", 1}, {"x0^2 + x1^2 + 3", 1}}},
        {"non-monic, four variables", 4, {"2*x1*x0^2 + x3", "3*x2*x0 - x1 + 1", "x0 + x3^2"},
         {{"2*x1*x0^2 + x3", 1}, {"3*x2*x0 - x1 + 1", 1}, {"x0 + x3^2", 1}}},
        // The leading coefficients need x4 (and x5) away from 0: the counter's
        // plain expansion never moves them.
        {"five variables", 5, {"x0*x4 + x3 + 1", "x0^2*x4*x1 + x2*x3 - 2"},
         {{"x0*x4 + x3 + 1", 1}, {"x0^2*x4*x1 + x2*x3 - 2", 1}}},
        {"six variables", 6, {"x0*x5*x4 + x1 + 3", "x0*x5 + x2*x3 - x4 + 1"},
         {{"x0*x5*x4 + x1 + 3", 1}, {"x0*x5 + x2*x3 - x4 + 1", 1}}},
        {"square of a non-monic factor", 3, {"x1*x0 + x2", "x1*x0 + x2", "x0 + 1"},
         {{"x1*x0 + x2", 2}, {"x0 + 1", 1}}},
        // The first images, at x2 = 0, split; irreducible ones come later.
        {"irreducible after split images", 3, {"x0^2 - 3*x0*x1 - x2^2"}, {{"x0^2 - 3*x0*x1 - x2^2", 1}}},
        // Every image has content 2 (2 x0 - 5 a1 - 3 a2 is even for a1 = a2 mod 2).
        {"integer leading coefficient, image content", 3, {"x0", "3*x0 - x1^2*x2", "2*x0 - 5*x1 - 3*x2"},
         {{"x0", 1}, {"3*x0 - x1^2*x2", 1}, {"2*x0 - 5*x1 - 3*x2", 1}}},
        // At x3 = 2 the value of x3 hides in the content of 2 x0 - 2 a1.
        {"leading-coefficient value in the content", 4,
         {"x0", "x0*x3 - 2*x1", "3*x0^2 + 2*x0*x1*x2 + x0*x2 + x2*x3^2"},
         {{"x0", 1}, {"x0*x3 - 2*x1", 1}, {"3*x0^2 + 2*x0*x1*x2 + x0*x2 + x2*x3^2", 1}}},
        // The first points give x2 and x3 the same value 2.
        {"leading-coefficient values coprime", 4,
         {"3*x0*x2*x3 + 3*x1*x3 + 2*x2", "3*x0^2*x1*x2 + x0*x1^2*x3^2 - x0 + x1*x2*x3^2"},
         {{"3*x0*x2*x3 + 3*x1*x3 + 2*x2", 1}, {"3*x0^2*x1*x2 + x0*x1^2*x3^2 - x0 + x1*x2*x3^2", 1}}},
        // lc = 30 x1^2 x2^3 x3^4 x4^3: four factors that are one variable,
        // whose coordinates the drawn walk takes from the values coprime to
        // 30 (7, 11, 13, 17, ... at bound 25) and places in the tuple.
        {"four lone-variable lc factors against content 30", 6,
         {"5*x0*x1*x2*x3^2*x4^2 - 9*x1^2*x2*x3*x4^2*x5 - 6*x2^2*x3*x4^2*x5 - 5*x2^2*x3*x4 + 7",
          "6*x0*x1*x2^2*x3^2*x4 - 2*x1^2*x2^2*x3*x4*x5^2 - 6*x2*x4*x5 + 2*x2 - 5*x3^2*x4*x5 + 9"},
         {{"5*x0*x1*x2*x3^2*x4^2 - 9*x1^2*x2*x3*x4^2*x5 - 6*x2^2*x3*x4^2*x5 - 5*x2^2*x3*x4 + 7", 1},
          {"6*x0*x1*x2^2*x3^2*x4 - 2*x1^2*x2^2*x3*x4*x5^2 - 6*x2*x4*x5 + 2*x2 - 5*x3^2*x4*x5 + 9", 1}}},
        // lc = 560 x1^4 x2^4 x3^3 x4^4 x5^5 x6^4 x7^4: seven lone factors
        // need seven primes coprime to 560, 3 .. 29, past every tier's bound.
        {"seven lone-variable lc factors against content 560", 8,
         {"5*x0^2*x1^2*x2^2*x4^2*x5^2*x6*x7^2 + x0*x3^2*x4^2*x5^2*x6*x7 - 7*x2*x3^2*x7 + 3",
          "8*x0^2*x3*x5*x6^2*x7^2 - 5*x0*x1^2*x2^2*x4^2*x6 - x0*x1*x2^2*x4*x6^2 + 13*x2*x3^2*x4^2*x5*x6 + 2*x5^2 + 7",
          "14*x0^2*x1^2*x2^2*x3^2*x4^2*x5*x6 - 8*x0*x1*x2*x4*x5 + x1*x4*x5*x7 + 15*x2*x3*x5^2*x7^2 + 7"},
         {{"5*x0^2*x1^2*x2^2*x4^2*x5^2*x6*x7^2 + x0*x3^2*x4^2*x5^2*x6*x7 - 7*x2*x3^2*x7 + 3", 1},
          {"8*x0^2*x3*x5*x6^2*x7^2 - 5*x0*x1^2*x2^2*x4^2*x6 - x0*x1*x2^2*x4*x6^2 + 13*x2*x3^2*x4^2*x5*x6 + 2*x5^2 + 7",
           1},
          {"14*x0^2*x1^2*x2^2*x3^2*x4^2*x5*x6 - 8*x0*x1*x2*x4*x5 + x1*x4*x5*x7 + 15*x2*x3*x5^2*x7^2 + 7", 1}}},
        // lc = 225 x1 x2^4 x3^3 x5^5 x6^5 x7^2: six lone factors against
        // 225 leave 2, 7, .., 23, so one lone value was nearly always even,
        // and so the image content: hundreds of images before one was
        // usable. Lone values are odd where primes enough allow.
        {"six lone-variable lc factors against content 225", 8,
         {"5*x0*x3*x5^2*x6^2*x7 - 10*x1^2*x2^2*x3*x4^2*x5*x6*x7 + 12*x1^2*x2^2*x4*x5^2*x6*x7^2 + "
          "14*x1^2*x2*x5*x6*x7 - 10*x1^2*x3^2 - 10*x2^2*x3^2*x4*x5^2*x6^2*x7^2 + 12",
          "9*x0^3*x1*x2^2*x3^2*x5*x6*x7 - 2*x0^2*x1^2*x2^2*x3^2*x4^2*x5^2*x6^2*x7^2 - "
          "x0^2*x1*x2*x3*x4^2*x5^2*x6^2*x7^2 + "
          "10*x0^2*x2*x3^2*x4*x5^2*x6^2 - 6*x0^2*x2*x3^2*x5^2*x6*x7 + 12",
          "5*x0*x2^2*x5^2*x6^2 + 13*x1^2*x3*x7 - 12*x1*x2*x5^2 + 1"},
         {{"5*x0*x3*x5^2*x6^2*x7 - 10*x1^2*x2^2*x3*x4^2*x5*x6*x7 + 12*x1^2*x2^2*x4*x5^2*x6*x7^2 + "
           "14*x1^2*x2*x5*x6*x7 - 10*x1^2*x3^2 - 10*x2^2*x3^2*x4*x5^2*x6^2*x7^2 + 12", 1},
          {"9*x0^3*x1*x2^2*x3^2*x5*x6*x7 - 2*x0^2*x1^2*x2^2*x3^2*x4^2*x5^2*x6^2*x7^2 - "
           "x0^2*x1*x2*x3*x4^2*x5^2*x6^2*x7^2 + "
           "10*x0^2*x2*x3^2*x4*x5^2*x6^2 - 6*x0^2*x2*x3^2*x5^2*x6*x7 + 12", 1},
          {"5*x0*x2^2*x5^2*x6^2 + 13*x1^2*x3*x7 - 12*x1*x2*x5^2 + 1", 1}}},
        {"lc factor twice", 3, {"x1*x0 + 1", "x1*x0 + x2"}, {{"x1*x0 + 1", 1}, {"x1*x0 + x2", 1}}},
        // The first two images (x1 = 1, -1) split the cubic too; only the
        // full tier reaches x1 = 2, where the image has two factors.
        // lc = 8 x1 x2^4 and 32 x1^2 x2^3: values 2, 4 and 8 are shared out
        // wrongly, and the tiers fill with such samples; only the points whose
        // values are coprime to lc's content give the true sharing.
        {"ambiguous leading-coefficient values", 3,
         {"2*x0*x2 + 5*x1^2*x2^2 + 8*x1*x2^2 - 2*x1*x2 - 9*x2^2 + 5",
          "4*x0^2*x2 + 5*x0*x1*x2^2 + 7*x0*x1*x2 - 4*x1*x2 - x1 + 4",
          "x0^3*x1*x2^2 + 4*x0*x1^2*x2^2 + 9*x0*x1 - 4*x0*x2 + 3"},
         {{"2*x0*x2 + 5*x1^2*x2^2 + 8*x1*x2^2 - 2*x1*x2 - 9*x2^2 + 5", 1},
          {"4*x0^2*x2 + 5*x0*x1*x2^2 + 7*x0*x1*x2 - 4*x1*x2 - x1 + 4", 1},
          {"x0^3*x1*x2^2 + 4*x0*x1^2*x2^2 + 9*x0*x1 - 4*x0*x2 + 3", 1}}},
        {"ambiguous leading-coefficient values, two factors", 3,
         {"4*x0*x1*x2^2 - 2*x1^2*x2^2 + x1^2*x2 - 2*x1^2 + 7",
          "8*x0^3*x1*x2 + 7*x0^2*x1^2*x2 + 3*x0^2*x2^2 - 4*x0*x1*x2 + 7"},
         {{"4*x0*x1*x2^2 - 2*x1^2*x2^2 + x1^2*x2 - 2*x1^2 + 7", 1},
          {"8*x0^3*x1*x2 + 7*x0^2*x1^2*x2 + 3*x0^2*x2^2 - 4*x0*x1*x2 + 7", 1}}},
        // Each tier's 200 accepted points all have x3 = 0, where every image
        // (4 x0^3 + 4) splits: only points with every coordinate moving show
        // the proof, or the lift.
        {"irreducible, first points all split", 4, {"4*x0^3 - 3*x0^2*x1^2*x2*x3^2 - 4*x1*x2*x3^2 - 8*x3 + 4"},
         {{"4*x0^3 - 3*x0^2*x1^2*x2*x3^2 - 4*x1*x2*x3^2 - 8*x3 + 4", 1}}},
        {"integer leading coefficient, first points all split", 4,
         {"x0 - 6*x1*x2*x3 - 2*x3 + 2", "3*x0^3 + 9*x0*x1^2*x3^2 + x0*x2^2*x3 + 2*x1*x2*x3^2 + 3"},
         {{"x0 - 6*x1*x2*x3 - 2*x3 + 2", 1}, {"3*x0^3 + 9*x0*x1^2*x3^2 + x0*x2^2*x3 + 2*x1*x2*x3^2 + 3", 1}}},
        // lc (5 x1 - 2)(5 x1 + 2), and 5 (x1 + 3)(x1 + 1) whose lifts from
        // the prime 2 need negative coefficients.
        {"leading coefficient of two factors", 2, {"5*x0*x1 - 2*x0 + x1", "5*x0*x1 + 2*x0 - 7*x1^2 - 19*x1"},
         {{"5*x0*x1 - 2*x0 + x1", 1}, {"5*x0*x1 + 2*x0 - 7*x1^2 - 19*x1", 1}}},
        {"leading coefficient with content", 2, {"x0*x1 + 3*x0 - 13", "5*x0*x1 + 5*x0 + 4"},
         {{"x0*x1 + 3*x0 - 13", 1}, {"5*x0*x1 + 5*x0 + 4", 1}}},
        // lc = 7 x2 (3 x1 x2 - 2 x1 - 5 x2)(2 x1^2 - 5 x1 x2^2 - x2^2) is
        // negative at nearly every point: the image content takes the sign.
        {"leading coefficient negative at the points", 3,
         {"x0", "x0 + 3*x1^2*x2^2 - 10*x1*x2 + 19*x1", "7*x0^2 + 3*x0*x1*x2^2 - 18*x0*x1 - 7*x1*x2^2",
          "2*x0^2*x1^2 - 5*x0^2*x1*x2^2 - x0^2*x2^2 - 11*x0*x1*x2 - 20*x2",
          "3*x0^3*x1*x2^2 - 2*x0^3*x1*x2 - 5*x0^3*x2^2 + 8*x1*x2^2 - 17*x1 - 16"},
         {{"x0", 1}, {"x0 + 3*x1^2*x2^2 - 10*x1*x2 + 19*x1", 1}, {"7*x0^2 + 3*x0*x1*x2^2 - 18*x0*x1 - 7*x1*x2^2", 1},
          {"2*x0^2*x1^2 - 5*x0^2*x1*x2^2 - x0^2*x2^2 - 11*x0*x1*x2 - 20*x2", 1},
          {"3*x0^3*x1*x2^2 - 2*x0^3*x1*x2 - 5*x0^3*x2^2 + 8*x1*x2^2 - 17*x1 - 16", 1}}},
        // The values of x1, x2, x1 + 5 and x1 x2 - 3 x1 + 2 share a prime at
        // every point; each keeps primes of its own at some.
        {"leading-coefficient values never coprime", 3,
         {"6*x0 - 16*x1^2*x2^2 - 5*x1^2*x2 + 18*x1*x2 - 5*x2^2", "x0*x1^2*x2 - 3*x0*x1^2 + 2*x0*x1 + 10",
          "x0^3*x1^2*x2 + 5*x0^3*x1*x2 - x0*x1^2*x2^2 + 12*x0*x1 + 16*x2"},
         {{"6*x0 - 16*x1^2*x2^2 - 5*x1^2*x2 + 18*x1*x2 - 5*x2^2", 1}, {"x0*x1^2*x2 - 3*x0*x1^2 + 2*x0*x1 + 10", 1},
          {"x0^3*x1^2*x2 + 5*x0^3*x1*x2 - x0*x1^2*x2^2 + 12*x0*x1 + 16*x2", 1}}},
        // lc = 210 x1 x2 x3: no value up to 7 is coprime to 210, and the
        // small points share lc out by guesses.
        {"lone-variable leading coefficients, content 210", 4,
         {"30*x0*x1 + x2 + 7", "7*x0*x2 + x1 - 1", "x0*x3 + 2*x1 + 3"},
         {{"30*x0*x1 + x2 + 7", 1}, {"7*x0*x2 + x1 - 1", 1}, {"x0*x3 + 2*x1 + 3", 1}}},
        // Lifted in powers of a 62-bit prime: several digits, each past 2^40.
        {"40-bit coefficients", 4,
         {"230325564084*x0*x2^2*x3 - 674334105235*x2*x3 + 129480976761",
          "911384901810*x0*x1*x2*x3 - 962884577241*x1^2*x3 - 612265023538*x1*x3 + 510109557048*x2 + 212411306964",
          "1094580586936*x0*x1*x3 + 543088023358*x1^2*x2 - 212560974023*x1*x2*x3 + 493095289228*x2 + 667960272850"},
         {{"230325564084*x0*x2^2*x3 - 674334105235*x2*x3 + 129480976761", 1},
          {"911384901810*x0*x1*x2*x3 - 962884577241*x1^2*x3 - 612265023538*x1*x3 + 510109557048*x2 + 212411306964", 1},
          {"1094580586936*x0*x1*x3 + 543088023358*x1^2*x2 - 212560974023*x1*x2*x3 + 493095289228*x2 + 667960272850",
           1}}},
        {"early images all with an extraneous factor", 2,
         {"x0^2 - 3*x0*x1^2 - 5*x1^3 + 2", "3*x0^3 - 5*x0^2*x1 - 5*x0*x1 + 3*x1^2"},
         {{"x0^2 - 3*x0*x1^2 - 5*x1^3 + 2", 1}, {"3*x0^3 - 5*x0^2*x1 - 5*x0*x1 + 3*x1^2", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fl = multivariate_factor_z(product(c.n, c.input));
        ASSERT_TRUE(fl.has_value());
        FactorList expected;
        for (const auto& [s, m] : c.expected) expected.emplace_back(zp(c.n, s), m);
        EXPECT_EQ(normal(*fl), normal(expected));
    }
}

// The point search alone, on f monic in x0 with k irreducible factors: it
// never calls a reducible f irreducible, proves an irreducible one so, and
// each kept sample is faithful: at least k factors, which times the content
// give the image of f at the sample's point, up to sign.
TEST(MultivariateFactorZ, SampleSearchIsFaithful) {
    const std::vector<std::tuple<std::uint64_t, std::vector<std::string>, std::size_t>> cases = {
        {3, {"x0^2 + x1*x2 + 1"}, 1},
        {3, {"x0 + x1", "x0^2 + x2 + 1"}, 2},
        {3, {"x0 + x1*x2 + 2", "x0 - x2 + 3", "x0^3 + x1 + x2"}, 3},
        // Every image of the plain walk's first tuples (x4 = x5 = 0) has a
        // double root at 0: the walk passes over them unseen.
        {6, {"x0 - x1", "x0 - x2", "x0 - x3", "x0 - x4", "x0 - x5"}, 5},
    };
    for (const auto& [n, parts, k] : cases) {
        const ZPolynomial f = product(n, parts);
        for (bool stop_early : {true, false}) {
            SCOPED_TRACE(parts.front() + (stop_early ? " early" : " full"));
            const SampleSearch s = find_sample_z(f, {}, 10, stop_early);
            EXPECT_EQ(s.irreducible, k == 1);
            if (k > 1) { EXPECT_FALSE(s.samples.empty()); }
            for (const EvaluationSample& sample : s.samples) {
                EXPECT_GE(sample.factors.size(), k);
                ZPoly p = ZPoly::one(IntegerDomain{}).mul_scalar(sample.content);
                for (const ZPoly& g : sample.factors) p = p.mul(g);
                const ZPoly image = eval_to_image_z(f, sample.point);
                EXPECT_TRUE(p == image || p == image.neg());
            }
        }
    }
}

TEST(SffZ, ContentFirstThenByMultiplicity) {
    // (x1 + x2)^3 is content in x0; (x0 + x1)^2 (x0 x2 + 1) the primitive part.
    const ZPolynomial f = product(3, {"x1 + x2", "x1 + x2", "x1 + x2", "x0 + x1", "x0 + x1", "x0*x2 + 1"});
    auto parts = sff_z(f);
    ASSERT_TRUE(parts.has_value());
    const FactorList expected{{zp(3, "x1 + x2"), 3}, {zp(3, "x0*x2 + 1"), 1}, {zp(3, "x0 + x1"), 2}};
    ASSERT_EQ(parts->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(equal_up_to_unit((*parts)[i].first, expected[i].first)) << i;
        EXPECT_EQ((*parts)[i].second, expected[i].second) << i;
    }
    for (const char* c : {"0", "5", "-1"}) {
        EXPECT_EQ(sff_z(zp(3, c)), FactorList{}) << c;
        EXPECT_EQ(factor_square_free_z(zp(3, c)), std::vector<ZPolynomial>{}) << c;
    }
}

// Contents shown by images or found by gcds and divisions, square-free parts
// shown by an image or found by Musser's loop: the parts in order.
TEST(SffZ, ContentsAndPartsTable) {
    struct SffCase {
        const char* name;
        std::vector<std::string> input;
        std::vector<std::pair<std::string, std::size_t>> expected;
    } cases[] = {
        {"coprime coefficients in x1 and x2", {"x0^2*x1*x2 + x0*x1 + x0*x2 + x1*x2 + x1 - x2"},
         {{"x0^2*x1*x2 + x0*x1 + x0*x2 + x1*x2 + x1 - x2", 1}}},
        {"content dividing the later coefficients", {"x1 - x2", "x0^2 + x1*x0 + x2"},
         {{"x1 - x2", 1}, {"x0^2 + x1*x0 + x2", 1}}},
        {"first gcd larger than the content", {"x1 - x2", "x0^2 + x1*x0 + x0 + x1 + 1"},
         {{"x1 - x2", 1}, {"x0^2 + x1*x0 + x0 + x1 + 1", 1}}},
        {"squared content", {"x1 + x2", "x1 + x2", "x0*x2 + x1"}, {{"x1 + x2", 2}, {"x0*x2 + x1", 1}}},
        // The leading coefficient is a monomial: so is the content.
        {"monomial content", {"x1", "x1", "x2", "x0^2*x1 + x0 + x2"},
         {{"x2", 1}, {"x1", 2}, {"x0^2*x1 + x0 + x2", 1}}},
        {"multiplicities one to three", {"x0 + x1", "x0 - x2", "x0 - x2", "x0*x1 + 1", "x0*x1 + 1", "x0*x1 + 1"},
         {{"x0 + x1", 1}, {"x0 - x2", 2}, {"x0*x1 + 1", 3}}},
        {"two parts of multiplicity two", {"x0 + x1", "x0 + x1", "x0 - x2", "x0 - x2", "x0*x2 + 3"},
         {{"x0*x2 + 3", 1}, {"x0^2 + x0*x1 - x0*x2 - x1*x2", 2}}},
    };
    for (const SffCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto parts = sff_z(product(3, c.input));
        ASSERT_TRUE(parts.has_value());
        ASSERT_EQ(parts->size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_TRUE(equal_up_to_unit((*parts)[i].first, zp(3, c.expected[i].first))) << i;
            EXPECT_EQ((*parts)[i].second, c.expected[i].second) << i;
        }
    }
}

// The factors of a part come by a fixed key (degree in x0, highest first,
// then fewer terms, then the terms from the largest down), whichever point
// lifted them; parts by multiplicity.
TEST(MultivariateFactorZ, FactorsComeInAFixedOrder) {
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"x0 + x1", "x0^2 + x2 + 1", "x0 + x2 + 2"}, {"x0^2 + x2 + 1", "x0 + x1", "x0 + x2 + 2"}},
        {{"x0 + x2", "x0 + x1"}, {"x0 + x1", "x0 + x2"}},
        {{"x0 + x1", "x0 - x1"}, {"x0 - x1", "x0 + x1"}},
        {{"x0*x3 + 2*x1 + 3", "30*x0*x1 + x2 + 7", "7*x0*x2 + x1 - 1"},
         {"30*x0*x1 + x2 + 7", "7*x0*x2 + x1 - 1", "x0*x3 + 2*x1 + 3"}},
        {{"x0 + x2", "x0 + x2", "x0 + x1"}, {"x0 + x1", "x0 + x2"}},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input.front());
        auto fl = multivariate_factor_z(product(4, input));
        ASSERT_TRUE(fl.has_value());
        ASSERT_EQ(fl->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(show((*fl)[i].first), show(zp(4, expected[i]))) << i;
    }
}

TEST(MultivariateFactorZ, EvenLeadingCoefficientsAreToldApartByOddParts) {
    // Both leading-coefficient factors are even at every integer y; their
    // odd parts tell them apart.
    const ZPolynomial f = product(2, {"x1^2*x0 + x1*x0 + 2*x0 + 1", "x1^2*x0 + x1*x0 + 4*x0 + 1"});
    auto fl = multivariate_factor_z(f);
    ASSERT_TRUE(fl.has_value());
    ASSERT_EQ(fl->size(), 2u);
    EXPECT_EQ(product_of(std::vector<ZPolynomial>{(*fl)[0].first, (*fl)[1].first}, 2), f);
    auto parts = factor_square_free_z(f);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->size(), 2u);
}

}  // namespace
}  // namespace zelk_poly::eez_test

namespace zelk_poly::eez_test {
namespace {

// A single term is read off, in the order the split into contents and
// parts gives (the last variable first): the same list as that route.
TEST(MultivariateFactorZ, TermsAsTheSplitListsThem) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {5, "30*x1^2*x2^3*x3^4*x4^3"}, {3, "-6*x0^2*x2"}, {4, "3*x0*x1*x2*x3"},
        {4, "x3^5"}, {3, "-x0^4"}, {6, "12*x0*x2^2*x4^3*x5"}, {2, "7"},
    };
    for (const auto& [n, text] : cases) {
        SCOPED_TRACE(text);
        const ZPolynomial m = zp(n, text);
        FactorList want;
        auto parts = sff_z(div_exact_scalar(m, content_z(m)));
        ASSERT_TRUE(parts.has_value());
        for (const auto& [part, k] : *parts) {
            auto fs = factor_square_free_z(part);
            ASSERT_TRUE(fs.has_value());
            for (const ZPolynomial& g : *fs) want.emplace_back(g, k);
        }
        auto got = multivariate_factor_z(m);
        ASSERT_TRUE(got.has_value());
        ASSERT_EQ(got->size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(show((*got)[i].first), show(want[i].first)) << i;
            EXPECT_EQ((*got)[i].second, want[i].second) << i;
        }
    }
}

// The cheap test before the modular square-free test: a double root at 0, 1
// or -1 only, never a square-free image (which would lose a sample and
// change which point answers).
TEST(ImageSquareFree, DoubleRootsAtSmallIntegers) {
    using zelk_poly::factor::eez::detail::has_double_root_at_small_integer;
    auto poly = [](std::vector<std::int64_t> c) {
        ZPoly::Coeffs k;
        for (std::int64_t x : c) k.emplace_back(x);
        return ZPoly::from_coeffs(std::move(k), IntegerDomain{});
    };
    struct RootCase { std::vector<std::int64_t> coeffs; bool doubled; };
    const RootCase cases[] = {
        {{0, 0, 1}, true},             // x^2
        {{0, 0, -1, 1}, true},         // x^2 (x - 1)
        {{1, -2, 1}, true},            // (x - 1)^2
        {{-1, 1, 1, -1}, true},        // -(x - 1)^2 (x + 1)
        {{1, 2, 1}, true},             // (x + 1)^2
        {{0, 1, 2, 1}, true},          // x (x + 1)^2
        {{0, 1, 1}, false},            // x (x + 1)
        {{-1, 0, 1}, false},           // (x - 1)(x + 1)
        {{4, -4, 1}, false},           // (x - 2)^2: not at 0, 1, -1
        {{0, -1, 0, 1}, false},        // x (x - 1)(x + 1)
        {{3, 1}, false},
    };
    for (const RootCase& k : cases) {
        const ZPoly u = poly(k.coeffs);
        EXPECT_EQ(has_double_root_at_small_integer(u), k.doubled) << k.coeffs.size();
        if (k.doubled) { EXPECT_FALSE(zelk_poly::factor::is_square_free_modular(u)); }
    }
}


// Integer roots divided out before the modular factorisation: the same
// factors as that alone, whether the roots account for all of u, leave a
// linear, quadratic or larger part, lie past the bound, or sit beside
// rational roots and a constant term past 64 bits.
TEST(ImageFactors, RootsPeeledAgreeWithTheModularRoute) {
    using zelk_poly::factor::eez::detail::image_factors;
    using zelk_poly::factor::eez::detail::kImageRootBound;
    auto poly = [](std::vector<Integer> c) {
        ZPoly::Coeffs k(c.begin(), c.end());
        return ZPoly::from_coeffs(std::move(k), IntegerDomain{});
    };
    auto lin = [&](std::int64_t a, std::int64_t b) { return poly({Integer(b), Integer(a)}); };  // a x + b
    const Integer big = *Integer::from_decimal("1180591620717411303424");  // 2^70
    const std::int64_t r = kImageRootBound;
    const std::vector<std::vector<ZPoly>> cases = {
        {lin(1, -1), lin(1, 2), lin(1, -3)},                 // every factor a root
        {lin(1, 0), lin(1, -5), poly({1, 0, 1})},            // 0 and 5, and x^2 + 1 left
        {lin(1, -r - 1), lin(1, 1)},                         // past the bound: left linear
        {lin(1, -r), lin(1, r), poly({1, 1, 1})},            // at the bound
        {lin(2, -1), lin(1, -3), poly({-2, 0, 1})},          // a rational root stays
        {lin(-1, 2), lin(1, 7)},                             // negative leading coefficient
        {lin(1, -3), poly({big + 1, 0, 1})},                 // constant term past 64 bits
        {lin(3, 2), lin(1, -1)},                             // linear part not monic
        {poly({-2, 0, 1})},                                  // no root
        {lin(2, -1), lin(3, 5)},                             // quadratics: rational roots,
        {lin(1, -1), lin(2, 1), lin(3, -2)},                 // after a peeled root,
        {lin(-6, 5), lin(35, 4)},
        {poly({Integer(3), big}), lin(5, -7)},               // past 64 bits,
        {poly({1, 0, 1})},                                   // negative discriminant,
        {poly({-1, 3, 2})},                                  // positive, not a square
        {lin(3, 2)},
    };
    auto texts = [](const std::vector<ZPoly>& fs) {
        std::vector<std::string> out;
        for (const ZPoly& g : fs) {
            std::string t;
            for (const Integer& c : g.coeffs) t += c.to_string() + ",";
            out.push_back(t);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ZPoly u = poly({1});
        for (const ZPoly& g : cases[i]) u = u.mul(g);
        std::vector<ZPoly> want;
        for (auto& [g, m] : zelk_poly::factor::hensel::factor_primitive(u)) {
            want.push_back(g.lcoeff().is_negative() ? g.neg() : g);
        }
        const std::vector<ZPoly> got = image_factors(u);
        EXPECT_EQ(texts(got), texts(want)) << i;
        EXPECT_EQ(got.size(), cases[i].size()) << i;
    }
}

// The drawn walk's digit reduction and coprimality bits stand for % and gcd:
// a slip in either changes which points the search tries.
TEST(PointWalk, DigitsAndPrimeBitsMatchDivisionAndGcd) {
    using zelk_poly::factor::eez::detail::prime_bits;
    using zelk_poly::factor::eez::detail::SmallModulus;
    std::uint64_t a = 0x243F6A8885A308D3ULL;
    for (const std::uint64_t d : {1, 3, 15, 31, 51, 81, 127}) {
        const SmallModulus mod(d);
        const std::uint64_t top = ~std::uint64_t(0);
        for (const std::uint64_t x : {std::uint64_t(0), std::uint64_t(1), d - 1, d, d + 1, top, top - d, top / 2 + 1}) {
            EXPECT_EQ(mod(x), x % d) << x << " mod " << d;
        }
        for (int i = 0; i < 2000; ++i) {
            a = a * 6364136223846793005ULL + 1442695040888963407ULL;
            ASSERT_EQ(mod(a), a % d) << a << " mod " << d;
        }
    }
    for (std::int64_t u = 1; u < 64; ++u) {
        for (std::int64_t v = 1; v < 64; ++v) {
            EXPECT_EQ((prime_bits(u) & prime_bits(v)) == 0, std::gcd(u, v) == 1) << u << " " << v;
        }
    }
}

// The leading coefficients' word test blames the latest variable whose
// fault lasts: the plain walk passes over every tuple that keeps that
// coordinate, so blaming the first fault (x0 at 0 below, with x2 at 0 too)
// walked its first thousand tuples one by one with eight variables.
TEST(PointWalk, LeadingValuesBlameTheLatestLastingFault) {
    using zelk_poly::factor::eez::search::lc_values_usable;
    std::vector<PointEvaluator> lc;
    for (const char* s : {"x0", "x1", "x2", "x1 + 2"}) lc.emplace_back(zp(3, s));
    struct Row {
        std::vector<std::int64_t> point;
        bool usable;
        std::uint64_t blame;
    };
    const Row rows[] = {
        {{3, 5, 11}, true, 0},   // 3, 5, 11, 7: pairwise coprime
        {{0, 5, 0}, false, 2},   // x0 and x2 at 0: x2 lasts longer
        {{0, 1, 3}, false, 1},   // x0 at 0, x1 at 1
        {{3, 5, 7}, false, 1},   // x1 + 2 = x2 = 7: the earlier of the two
        {{5, 3, 9}, false, 1},   // 9 against 3: the earlier of the two
    };
    std::vector<std::uint64_t> words;
    for (const Row& r : rows) {
        std::uint64_t blame = 99;
        EXPECT_EQ(lc_values_usable(lc, r.point, words, blame), r.usable) << r.point[0] << " " << r.point[2];
        if (r.usable) {
            EXPECT_EQ(words, (std::vector<std::uint64_t>{3, 5, 11, 7}));
        } else {
            EXPECT_EQ(blame, r.blame) << r.point[0] << " " << r.point[1] << " " << r.point[2];
        }
    }
}

}  // namespace
}  // namespace zelk_poly::eez_test
