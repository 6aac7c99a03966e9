// Multivariate gcd over Z and Q: the normalised results are exact (monic over
// Q, primitive with a positive leading coefficient over Z), so tables compare
// them for equality.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <random>
#include <string>

#include "core/error.hpp"
#include "poly/multivariate_gcd/budget.hpp"
#include "poly/multivariate_gcd/gcd.hpp"
#include "poly/multivariate_gcd/modular.hpp"
#include "poly/core/pool.hpp"
#include "../sparse/sparse_test_util.hpp"

namespace zelk_poly::test {
namespace {

using namespace zelk_poly::multivariate_gcd;
using zelk_domain::integer::Integer;
using zelk_poly::sparse::ExponentVector;

// "3x^2y - z/2 + 1" in the variables x y z t u (indices 0..4) of an n-variable
// ring; a product of such sums is written as several strings.
QPolynomial q(std::uint64_t n, const std::string& text) {
    std::vector<std::pair<ExponentVector, Rational>> terms;
    std::size_t i = 0;
    auto skip = [&] { while (i < text.size() && text[i] == ' ') ++i; };
    auto number = [&] {
        std::size_t j = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        return std::stoll(text.substr(j, i - j));
    };
    const std::string names = "xyztu";
    QPolynomial out = QPolynomial::from_terms(RationalDomain{}, n, {});
    for (skip(); i < text.size(); skip()) {
        int sign = 1;
        if (text[i] == '+' || text[i] == '-') sign = text[i++] == '-' ? -1 : 1;
        skip();
        std::int64_t num = 1, den = 1;
        if (std::isdigit(static_cast<unsigned char>(text[i]))) num = number();
        ExponentVector e(n, 0);
        while (i < text.size() && names.find(text[i]) != std::string::npos) {
            const std::size_t v = names.find(text[i++]);
            ZELK_ASSERT(v < n, "variable outside the ring");
            std::uint64_t k = 1;
            if (i < text.size() && text[i] == '^') ++i, k = number();
            e[v] += k;
        }
        if (i < text.size() && text[i] == '/') ++i, den = number();
        out = out.add(QPolynomial::from_terms(RationalDomain{}, n, {{e, Rational(sign * num, den)}}));
    }
    return out;
}
QPolynomial q(std::uint64_t n, std::initializer_list<std::string> factors) {
    QPolynomial p = QPolynomial::from_terms(RationalDomain{}, n, {{ExponentVector(n, 0), Rational(1)}});
    for (const std::string& f : factors) p = p.mul(q(n, f));
    return p;
}
ZPolynomial z(std::uint64_t n, std::initializer_list<std::string> factors) {
    std::vector<std::pair<ExponentVector, Integer>> terms;
    const QPolynomial p = q(n, factors);
    for (const auto& [e, c] : p.terms()) terms.emplace_back(e, c.numer());
    return ZPolynomial::from_terms(IntegerDomain{}, n, std::move(terms));
}

// Expected results are written out; gcd_z null where the inputs have fractions.
TEST(MultivariateGcd, Tables) {
    struct Case {
        const char* name;
        std::uint64_t n;
        std::initializer_list<std::string> f, g;
        const char* gcd_q;
        const char* gcd_z;
    };
    const Case cases[] = {
        {"zero and a polynomial", 1, {"0"}, {"-4x - 6"}, "x + 3/2", "2x + 3"},
        {"both zero", 2, {"0"}, {"0"}, "0", "0"},
        {"zero drops the content in two variables", 2, {"0"}, {"-6xy - 4"}, "xy + 2/3", "3xy + 2"},
        {"zero second in three variables", 3, {"6x - 6yz"}, {"0"}, "x - yz", "x - yz"},
        {"no variables", 0, {"4"}, {"6"}, "1", "1"},
        {"one variable drops the contents", 1, {"6x + 6"}, {"4x + 4"}, "x + 1", "x + 1"},
        {"two variables keep the contents", 2, {"6x + 6"}, {"4x + 4"}, "x + 1", "2x + 2"},
        {"two images suffice", 2, {"x^2 - y^2"}, {"x^2 + xy + 2x + 2y"}, "x + y", "x + y"},
        {"leading coefficient in the evaluation variable", 2, {"xy + 1", "x + 2"}, {"xy + 1", "x + 3"},
         "xy + 1", "xy + 1"},
        {"negative leading coefficient", 2, {"-xy - 1", "x + 2"}, {"xy + 1", "x - 3"}, "xy + 1", "xy + 1"},
        {"coprime", 2, {"x + y"}, {"x - y"}, "1", "1"},
        {"content in y only", 2, {"y + 1", "x + 1"}, {"y + 1", "x - 1"}, "y + 1", "y + 1"},
        {"integer content times a content in y", 2, {"6y + 6", "x + 1"}, {"4y + 4", "x - 1"}, "y + 1", "2y + 2"},
        {"contents and a common factor", 3, {"yz + 1", "xz - y", "x + 1"}, {"yz + 1", "xz - y", "x - 1"},
         "xyz^2 - y^2z + xz - y", "xyz^2 - y^2z + xz - y"},
        {"unlucky point 0", 3, {"x^2 + y", "x + z"}, {"x^2 + y", "x + 2z"}, "x^2 + y", "x^2 + y"},
        {"leading coefficient vanishes at 0 and 1", 3, {"xz^2 - xz + y", "x - y"}, {"xz^2 - xz + y", "x + y"},
         "xz^2 - xz + y", "xz^2 - xz + y"},
        {"gcd free of the evaluation variable", 3, {"x^2 + y", "x + z"}, {"x^2 + y", "y + 3"}, "x^2 + y",
         "x^2 + y"},
        {"one input free of the evaluation variable", 3, {"xy + 1", "x - 2"}, {"xy + 1", "x + z", "x + 1"},
         "xy + 1", "xy + 1"},
        {"equal inputs", 3, {"3xy - 2z + 1"}, {"3xy - 2z + 1"}, "xy - 2z/3 + 1/3", "3xy - 2z + 1"},
        {"an input and its negation", 2, {"x + y", "x - 1"}, {"-x - y", "x - 1"}, "x^2 + xy - x - y",
         "x^2 + xy - x - y"},
        {"exponents of one stride", 2, {"x^4 - y^2"}, {"x^6 - y^3"}, "x^2 - y", "x^2 - y"},
        {"strides apart per variable", 3, {"x^2y^3 + 2z", "x^4 + 2"}, {"x^2y^3 + 2z", "y^6 + 3"}, "x^2y^3 + 2z",
         "x^2y^3 + 2z"},
        {"fractions", 2, {"x/2 + y/3", "x - 1"}, {"x/2 + y/3", "y + 1"}, "x + 2y/3", nullptr},
        {"four variables", 4, {"xt + yz - 1", "x^2 + t"}, {"xt + yz - 1", "y^2 - z"}, "xt + yz - 1",
         "xt + yz - 1"},
        {"both free of the evaluation variable", 3, {"x + y", "x - 1"}, {"x + y", "2x + 3y"}, "x + y", "x + y"},
        {"negative integer contents", 3, {"-6xy + 6z", "x + 1"}, {"-4xy + 4z", "y - 1"}, "xy - z", "2xy - 2z"},
        {"both free of the main variable", 3, {"2y + 2z", "y - 1"}, {"2y + 2z", "z + 3"}, "y + z", "2y + 2z"},
        {"a monomial against a sum", 3, {"6x^2yz^3"}, {"4xz^2 + 2x^3z"}, "xz", "2xz"},
        {"monomial contents apart", 3, {"x^2z", "xy + z", "x - 1"}, {"xz^3", "xy + z", "y - 1"}, "x^2yz + xz^2",
         "x^2yz + xz^2"},
        {"two monomials", 3, {"2x^2y"}, {"3xy^3z"}, "xy", "xy"},
        {"coprime in four variables", 4, {"xt + yz - 1", "x + y"}, {"x^2 + t", "z - 2"}, "1", "1"},
        {"repeated factor", 3, {"xz + y", "xz + y", "x - 1"}, {"xz + y", "xz + y", "xz + y", "y"},
         "x^2z^2 + 2xyz + y^2", "x^2z^2 + 2xyz + y^2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(multivariate_gcd_field(q(c.n, c.f), q(c.n, c.g)), q(c.n, c.gcd_q));
        if (c.gcd_z) {
            EXPECT_EQ(multivariate_gcd_z(z(c.n, c.f), z(c.n, c.g)), z(c.n, {c.gcd_z}));
        }
    }
}

TEST(MultivariateGcd, DifferentVariableCountsGiveNothing) {
    EXPECT_FALSE(multivariate_gcd_field(q(2, "x + y"), q(3, "x + y")));
    EXPECT_FALSE(multivariate_gcd_z(z(2, {"x + y"}), z(3, {"x + y"})));
    EXPECT_FALSE(multivariate_gcd_z(z(1, {"x"}), z(0, {"3"})));
}

// Exponents near 2^63: the tables of a point's powers summed their sizes
// past 64 bits and wrapped (a crash) or asked for 2^62 words, and the
// dense route in two variables asked for rows of 2^63 entries
// (length_error). A divisor is found without them; exponents that are all
// multiples of one stride shrink to small ones; others may meet the gcd's
// budget, never another error: also under budgets of 2^62 bytes and more,
// which let the counted requests (at most 2^62 bytes) through to a
// vector's length_error.
TEST(MultivariateGcd, ExponentsNearTheTopOfTheWord) {
    struct Restore {
        ~Restore() { set_gcd_memory_budget(0); }
    } restore;
    for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{1} << 62, ~std::uint64_t{0}}) {
        for (const std::uint64_t e : {std::uint64_t{1} << 62, (std::uint64_t{1} << 63) - 1, std::uint64_t{1} << 63}) {
            SCOPED_TRACE(e);
            SCOPED_TRACE(budget);
            set_gcd_memory_budget(budget);
            auto poly = [](std::uint64_t n, std::vector<std::pair<ExponentVector, Integer>> terms) {
                return ZPolynomial::from_terms(IntegerDomain{}, n, std::move(terms));
            };
            const ZPolynomial one = poly(3, {{{0, 0, 0}, Integer(1)}});
            // f = y^e z^e + 1 divides g = (x + 1) f; h = y^e z^e + 2 is coprime to f.
            const ZPolynomial f = poly(3, {{{0, e, e}, Integer(1)}, {{0, 0, 0}, Integer(1)}});
            const ZPolynomial g = poly(3, {{{1, e, e}, Integer(1)}, {{0, e, e}, Integer(1)}, {{1, 0, 0}, Integer(1)},
                                           {{0, 0, 0}, Integer(1)}});
            const ZPolynomial h = poly(3, {{{0, e, e}, Integer(1)}, {{0, 0, 0}, Integer(2)}});
            EXPECT_EQ(multivariate_gcd_z(f, g), f);
            EXPECT_EQ(multivariate_gcd_z(g, f), f);
            EXPECT_EQ(multivariate_gcd_z(f, h), one);
            // Strides in some variables only, or in none (each pair differs by
            // a polynomial that has no root in common with the second).
            const struct { const char* name; ZPolynomial a, b, gcd; } cases[] = {
                {"coprime, one stride", poly(2, {{{e, 3}, Integer(1)}, {{0, 0}, Integer(1)}}),
                 poly(2, {{{e, 2}, Integer(1)}, {{0, 0}, Integer(2)}}), poly(2, {{{0, 0}, Integer(1)}})},
                {"coprime, no stride", poly(2, {{{e, 1}, Integer(1)}, {{1, 0}, Integer(1)}, {{0, 0}, Integer(1)}}),
                 poly(2, {{{e, 1}, Integer(1)}, {{0, 0}, Integer(2)}}), poly(2, {{{0, 0}, Integer(1)}})},
                {"coprime in one variable", poly(1, {{{e}, Integer(1)}, {{1}, Integer(1)}, {{0}, Integer(1)}}),
                 poly(1, {{{e}, Integer(1)}, {{0}, Integer(2)}}), poly(1, {{{0}, Integer(1)}})},
                {"coprime in three variables",
                 poly(3, {{{0, e, e}, Integer(1)}, {{0, 1, 0}, Integer(1)}, {{0, 0, 0}, Integer(1)}}),
                 poly(3, {{{0, e, e}, Integer(1)}, {{0, 0, 0}, Integer(2)}}), one},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(c.name);
                try {
                    EXPECT_EQ(multivariate_gcd_z(c.a, c.b), c.gcd);
                } catch (const zelk_core::MemoryBudgetError& err) {
                    EXPECT_NE(std::string(err.what()).find("memory budget"), std::string::npos);
                }
            }
        }
    }
}

// In one variable too a shared power and stride come out before a dense
// vector is made: these met the gcd's budget (a vector of 2^62 entries).
TEST(MultivariateGcd, OneVariableWithExponentsNearTheTop) {
    const std::uint64_t e = std::uint64_t{1} << 61;
    using Terms = std::vector<std::pair<std::uint64_t, long>>;
    auto zp = [](const Terms& t) {
        std::vector<std::pair<ExponentVector, Integer>> terms;
        for (const auto& [x, c] : t) terms.emplace_back(ExponentVector{x}, Integer(c));
        return ZPolynomial::from_terms(IntegerDomain{}, 1, std::move(terms));
    };
    auto qp = [](const Terms& t) {
        std::vector<std::pair<ExponentVector, Rational>> terms;
        for (const auto& [x, c] : t) terms.emplace_back(ExponentVector{x}, Rational(Integer(c)));
        return QPolynomial::from_terms(RationalDomain{}, 1, std::move(terms));
    };
    const struct { const char* name; Terms f, g, gcd; } cases[] = {
        {"one stride", {{2 * e, 1}, {0, -1}}, {{e, 1}, {0, -1}}, {{e, 1}, {0, -1}}},
        {"powers of x and contents apart", {{2 * e + 3, 4}, {3, -4}}, {{e + 5, 6}, {5, -6}}, {{e + 3, 1}, {3, -1}}},
        {"coprime", {{2 * e, 1}, {0, 1}}, {{e, 1}, {0, 1}}, {{0, 1}}},
        {"a constant", {{2 * e, 6}, {0, 6}}, {{0, 4}}, {{0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(multivariate_gcd_z(zp(c.f), zp(c.g)), zp(c.gcd));
        EXPECT_EQ(multivariate_gcd_z(zp(c.g), zp(c.f)), zp(c.gcd));
        EXPECT_EQ(multivariate_gcd_field(qp(c.f), qp(c.g)), qp(c.gcd));
    }
}

TEST(MultivariateGcd, ContentWithRespectToTheMainVariable) {
    struct Case { const char* name; std::uint64_t n; const char* f; const char* content; };
    const Case cases[] = {
        {"a single coefficient stays as it is", 2, "2yx^2", "2x"},
        {"the fold stops at a constant", 2, "x^2y + 2xy + x + 2", "1"},
        {"monic gcd of the coefficients", 3, "2x^2y + 2x^2 + 4yz + 4z", "x + 1"},
        {"free of the main variable", 2, "3y + 3", "3x + 3"},
        {"zero", 2, "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gcd_content_main(q(c.n, c.f)), q(c.n - 1, c.content));
    }
}

TEST(MultivariateGcd, InterpolationOfImages) {
    EXPECT_FALSE(interpolate_gcd_images({}, 2));
    EXPECT_FALSE(interpolate_gcd_images({{Rational(1), q(1, "x")}, {Rational(1), q(1, "x + 1")}}, 2));
    // x + y^2 - y at y = 0, 1, 2, and a term (the constant) missing from one image
    const std::vector<GcdImage> images = {
        {Rational(0), q(1, "x")}, {Rational(1), q(1, "x")}, {Rational(2), q(1, "x + 2")}};
    EXPECT_EQ(interpolate_gcd_images(images, 2), q(2, "x + y^2 - y"));
    EXPECT_EQ(interpolate_gcd_images({{Rational(3), q(1, "2x/3")}}, 2), q(2, "2x/3"));
}

TEST(MultivariateGcd, NormalisationsAndConversions) {
    EXPECT_EQ(normalize_unit_lc(q(2, "2x + y + 1")), q(2, "x + y/2 + 1/2"));
    EXPECT_EQ(normalize_unit_lc(q(2, "-y/3 + 1")), q(2, "y - 3"));
    EXPECT_EQ(normalize_unit_lc(q(2, "0")), q(2, "0"));
    EXPECT_EQ(make_lc_positive(z(2, {"-x + y"})), z(2, {"x - y"}));
    EXPECT_EQ(make_lc_positive(z(2, {"y^3 - 2x"})), z(2, {"2x - y^3"}));
    EXPECT_EQ(make_lc_positive(z(2, {"0"})), z(2, {"0"}));
    EXPECT_EQ(zmpoly_to_qmpoly(z(3, {"-7xz + 2y - 1"})), q(3, "-7xz + 2y - 1"));
    EXPECT_EQ(zmpoly_to_qmpoly(z(0, {"0"})), q(0, "0"));
    EXPECT_EQ(mpoly_to_dense_x(z(1, {"3x^2 + 5"})).coeffs, (std::vector<Integer>{Integer(5), Integer(0), Integer(3)}));
    EXPECT_TRUE(mpoly_to_dense_x(q(1, "0")).is_zero());
    // other variables are ignored: x y and 2x land together
    EXPECT_EQ(mpoly_to_dense_x(q(2, "xy + 2x")).coeffs, (std::vector<Rational>{Rational(0), Rational(3)}));
}

// The candidate from images modulo 2^61 - 1 is the gcd when its coefficients
// fit; past that it is wrong, and the gcd still comes out right.
TEST(MultivariateGcd, WordImageCandidate) {
    EXPECT_EQ(modular_gcd_candidate(z(3, {"xz + y", "x - 1"}), z(3, {"xz + y", "y + 2"})), z(3, {"xz + y"}));
    EXPECT_EQ(modular_gcd_candidate(z(4, {"-2xt + yz - 3", "x^2 + t"}), z(4, {"2xt - yz + 3", "y^2 - z"})),
              z(4, {"2xt - yz + 3"}));
    const Integer big = Integer(1).mul_2exp(70);
    const ZPolynomial a = z(3, {"xy + 1"}).add(z(3, {"z"}).mul_scalar(big));
    const ZPolynomial f = a.mul(z(3, {"x - z"})), g = a.mul(z(3, {"y + z"}));
    EXPECT_NE(modular_gcd_candidate(f, g), a);
    EXPECT_EQ(multivariate_gcd_z(f, g), a);
    // The prime divides both leading coefficients.
    const Integer p = Integer(1).mul_2exp(61) - Integer(1);
    EXPECT_FALSE(modular_gcd_candidate(z(2, {"x"}).mul_scalar(p).add(z(2, {"y"})), z(2, {"x"}).mul_scalar(p)));
    // Then the integer images in z decide, stopping early: the gcd's degree
    // in z is far below the cofactors'.
    const ZPolynomial b = z(3, {"x"}).mul_scalar(p).add(z(3, {"y + z"}));
    EXPECT_EQ(multivariate_gcd_z(b.mul(z(3, {"x + yz^3 + 1"})), b.mul(z(3, {"x - y + z^4"}))), b);
    // Exponents past 2^32 - 1: no candidate, not a dense image of that length.
    EXPECT_FALSE(modular_gcd_candidate(z(3, {"x^4294967296 + y + z", "y - 1"}), z(3, {"x^4294967296 + y + z", "z"})));
}

// A few terms with exponents up to 2 and small coefficients.
ZPolynomial random_poly(std::mt19937_64& rng, std::uint64_t n, int n_terms) {
    std::vector<std::pair<ExponentVector, Integer>> terms;
    for (int i = 0; i < n_terms; ++i) {
        ExponentVector e(n, 0);
        for (std::uint64_t& x : e) x = rng() % 3;
        std::int64_t c = static_cast<std::int64_t>(rng() % 11) - 5;
        terms.emplace_back(e, Integer(c == 0 ? 1 : c));
    }
    return ZPolynomial::from_terms(IntegerDomain{}, n, std::move(terms));
}

// Terms of `bits`-bit coefficients (either sign) and degrees up to deg.
ZPolynomial fuzz_poly(std::mt19937_64& rng, std::uint64_t n, int n_terms, unsigned deg, int bits) {
    std::vector<std::pair<ExponentVector, Integer>> terms;
    for (int i = 0; i < n_terms; ++i) {
        ExponentVector e(n, 0);
        for (std::uint64_t& x : e) x = rng() % (deg + 1);
        const int w = std::min(bits, 62);
        Integer c(static_cast<std::int64_t>(rng() >> (64 - w)) - (std::int64_t{1} << (w - 1)));
        for (int b = 62; b < bits; b += 62) c = c * Integer(static_cast<std::int64_t>(rng() >> 2)) + Integer(1);
        terms.emplace_back(e, c.is_zero() ? Integer(1) : c);
    }
    return ZPolynomial::from_terms(IntegerDomain{}, n, std::move(terms));
}

// gcd(a b, a c) in 1-7 variables, a third of the time with one term added
// to a c, coefficients of 3 to 130 bits: the gcd divides both (the trial
// divisions' verdicts checked by products) and leaves coprime cofactors.
// Slow: run by hand with --gtest_also_run_disabled_tests, ZELK_GCD_FUZZ=<cases>.
TEST(MultivariateGcd, DISABLED_Fuzz) {
    const char* env = std::getenv("ZELK_GCD_FUZZ");
    const int cases = env ? std::atoi(env) : 100;
    std::mt19937_64 rng(99);
    int fails = 0, done = 0;
    for (int k = 0; k < cases; ++k) {
        const std::uint64_t n = 1 + rng() % 7;
        const unsigned deg = n > 4 ? 2 : n > 2 ? 3 : 6;
        const int bits = std::array<int, 5>{3, 30, 62, 64, 130}[rng() % 5];
        const ZPolynomial a = fuzz_poly(rng, n, 1 + int(rng() % 25), deg, bits);
        const ZPolynomial b = fuzz_poly(rng, n, 1 + int(rng() % 25), deg, bits);
        const ZPolynomial c = fuzz_poly(rng, n, 1 + int(rng() % 25), deg, bits);
        if (a.terms().empty() || b.terms().empty() || c.terms().empty()) continue;
        ZPolynomial f = a.mul(b), g = a.mul(c);
        if (rng() % 3 == 0) {  // one term off: a divides f only
            ExponentVector e(n, 0);
            for (std::uint64_t& x : e) x = rng() % (2 * deg + 1);
            g = g.add(ZPolynomial::from_terms(IntegerDomain{}, n, {{e, Integer(1 + std::int64_t(rng() % 5))}}));
        }
        if (g.terms().empty()) continue;
        std::optional<ZPolynomial> d = multivariate_gcd_z(f, g);
        ++done;
        bool ok = bool(d);
        if (ok) {
            std::optional<ZPolynomial> cf = f.checked_div_exact(*d), cg = g.checked_div_exact(*d);
            ok = cf && cg && cf->mul(*d) == f && cg->mul(*d) == g;
            if (ok) {
                auto one = multivariate_gcd_z(*cf, *cg);
                ok = one && one->terms().size() == 1 && one->total_degree() == std::optional<std::uint64_t>(0);
            }
        }
        if (!ok && ++fails <= 3) ADD_FAILURE() << "case " << k << " n " << n << " bits " << bits;
    }
    std::printf("gcd cases %d fails %d\n", done, fails);
    EXPECT_EQ(fails, 0);
}

// a*b and a*c: the gcd divides both, leaves coprime cofactors and is a
// multiple of a; over Q it is the monic form of the integer one.
TEST(MultivariateGcd, RandomProducts) {
    std::mt19937_64 rng(20261212);
    for (std::uint64_t n = 2; n <= 5; ++n) {
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(std::to_string(n) + " variables, round " + std::to_string(round));
            ZPolynomial a = random_poly(rng, n, 3 + round % 3);
            ZPolynomial b = random_poly(rng, n, 3), c = random_poly(rng, n, 3);
            if (a.terms().empty() || b.terms().empty() || c.terms().empty()) continue;
            const ZPolynomial f = a.mul(b), g = a.mul(c);
            std::optional<ZPolynomial> d = multivariate_gcd_z(f, g);
            ASSERT_TRUE(d);
            std::optional<ZPolynomial> cf = f.checked_div_exact(*d), cg = g.checked_div_exact(*d);
            ASSERT_TRUE(cf && cg);
            EXPECT_EQ(multivariate_gcd_z(*cf, *cg), z(n, {"1"}));
            EXPECT_TRUE(zmpoly_to_qmpoly(*d).checked_div_exact(zmpoly_to_qmpoly(a)));
            EXPECT_EQ(multivariate_gcd_field(zmpoly_to_qmpoly(f), zmpoly_to_qmpoly(g)),
                      normalize_unit_lc(zmpoly_to_qmpoly(*d)));
        }
    }
}

// Sparse factors in 6 to 8 variables: the word-image candidate (sparse
// interpolation after the first image of each level) is the gcd itself, a
// up to sign, and the gcd of the cofactors is 1.
TEST(MultivariateGcd, SparseProductsInManyVariables) {
    std::mt19937_64 rng(72);
    for (std::uint64_t n = 6; n <= 8; ++n) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::to_string(n) + " variables, round " + std::to_string(round));
            const ZPolynomial a = random_poly(rng, n, 12 + 4 * round).primitive_part();
            const ZPolynomial b = random_poly(rng, n, 12), c = random_poly(rng, n, 12);
            const ZPolynomial f = a.mul(b), g = a.mul(c);
            std::optional<ZPolynomial> d = multivariate_gcd_z(f, g);
            ASSERT_TRUE(d);
            EXPECT_TRUE(*d == a || *d == a.neg());
            EXPECT_EQ(modular_gcd_candidate(f, g), d);
            for (const SparseImages route : {SparseImages::Bivariate, SparseImages::Univariate}) {
                EXPECT_EQ(modular_gcd_candidate(f, g, route), d);
            }
            EXPECT_EQ(multivariate_gcd_z(*f.checked_div_exact(*d), *g.checked_div_exact(*d)), z(n, {"1"}));
        }
    }
}

// Levels large enough (over 8192 terms in f and g) to take their sparse
// images several at a time on the pool: the same gcd at one thread and at
// several, by bivariate and by univariate images.
TEST(MultivariateGcd, LargeSparseLevelsAtAnyThreadCount) {
    std::mt19937_64 rng(1212);
    auto sparse = [&](std::uint64_t n, int n_terms) {
        std::vector<std::pair<ExponentVector, Integer>> terms;
        for (int i = 0; i < n_terms; ++i) {
            ExponentVector e(n, 0);
            for (std::uint64_t& x : e) x = rng() % 7;
            terms.emplace_back(e, Integer(static_cast<std::int64_t>(rng() % 2001) - 1000));
        }
        return ZPolynomial::from_terms(IntegerDomain{}, n, std::move(terms));
    };
    for (const std::uint64_t n : {6, 8}) {
        SCOPED_TRACE(std::to_string(n) + " variables");
        const ZPolynomial a = sparse(n, 60).primitive_part(), f = a.mul(sparse(n, 100)), g = a.mul(sparse(n, 100));
        ASSERT_GE(f.size() + g.size(), std::size_t{8192});
        for (const std::size_t threads : {1, 4}) {
            const zelk_poly::pool::ScopedThreadCount scope(threads);
            for (const SparseImages route : {SparseImages::Auto, SparseImages::Bivariate, SparseImages::Univariate}) {
                const std::optional<ZPolynomial> d = modular_gcd_candidate(f, g, route);
                ASSERT_TRUE(d);
                EXPECT_TRUE(*d == a || *d == a.neg());
            }
            EXPECT_EQ(multivariate_gcd_z(f, g), make_lc_positive(a));
        }
    }
}

// Levels of thousands of terms are split by radix passes over packed
// exponents: wide exponents (digits across the variables' fields) and
// narrow ones, in few and many variables, must give the gcd itself.
TEST(MultivariateGcd, LargeLevelsWithWideAndNarrowExponents) {
    std::mt19937_64 rng(4242);
    struct Case {
        std::uint64_t n, top;
        int terms;
    };
    for (const Case c : {Case{3, 400, 60}, Case{6, 4, 60}}) {
        SCOPED_TRACE(std::to_string(c.n) + " variables, exponents below " + std::to_string(c.top));
        auto sparse = [&](int n_terms) {
            std::vector<std::pair<ExponentVector, Integer>> terms;
            for (int i = 0; i < n_terms; ++i) {
                ExponentVector e(c.n, 0);
                for (std::uint64_t& x : e) x = rng() % c.top;
                terms.emplace_back(e, Integer(static_cast<std::int64_t>(rng() % 2001) - 1000));
            }
            terms.emplace_back(ExponentVector(c.n, 0), Integer(1));  // no monomial content
            return ZPolynomial::from_terms(IntegerDomain{}, c.n, std::move(terms));
        };
        const ZPolynomial a = sparse(c.terms).primitive_part(), f = a.mul(sparse(c.terms)), g = a.mul(sparse(c.terms));
        ASSERT_GE(std::min(f.size(), g.size()), std::size_t{2048});
        EXPECT_EQ(multivariate_gcd_z(f, g), make_lc_positive(a));
    }
}

// Exponents too wide to pack five variables into a word (one of 2^12 and
// more): the images take their inputs term by term instead.
TEST(MultivariateGcd, ExponentsTooWideToPack) {
    std::mt19937_64 rng(6061);
    constexpr std::uint64_t n = 5;
    auto monomial = [](std::initializer_list<std::uint64_t> e, std::int64_t c) {
        return ZPolynomial::from_terms(IntegerDomain{}, n, {{ExponentVector(e), Integer(c)}});
    };
    const ZPolynomial a =
        make_lc_positive(random_poly(rng, n, 6).add(monomial({4100, 1, 0, 2, 0}, 3)).primitive_part());
    const ZPolynomial b = random_poly(rng, n, 6).add(monomial({0, 0, 0, 0, 0}, 1));
    const ZPolynomial c = random_poly(rng, n, 6).add(monomial({0, 3, 1, 0, 0}, -2));
    const ZPolynomial f = a.mul(b), g = a.mul(c);
    const std::optional<ZPolynomial> d = multivariate_gcd_z(f, g);
    EXPECT_EQ(d, a);
    for (const SparseImages route : {SparseImages::Auto, SparseImages::Univariate}) {
        EXPECT_EQ(modular_gcd_candidate(f, g, route), d);
    }
}

// The leading coefficients in the variable a sparse level interpolates
// (here x5, of the lowest degree, so the outermost): a power of it with the
// cofactors' powers on top (the images interpolated at several shifts), a
// polynomial in it (gamma of positive degree, no shifts), and a content in
// it. Each level stops one round after its degree's images: the candidate
// must still be the gcd itself.
TEST(MultivariateGcd, SparseLevelsWithLeadingCoefficientsInTheLastVariable) {
    std::mt19937_64 rng(510);
    constexpr std::uint64_t n = 6;
    auto monomial = [](std::initializer_list<std::uint64_t> e, std::int64_t c) {
        return ZPolynomial::from_terms(IntegerDomain{}, n, {{ExponentVector(e), Integer(c)}});
    };
    auto last = [&](std::initializer_list<std::pair<std::uint64_t, std::int64_t>> terms) {
        ZPolynomial p = ZPolynomial::from_terms(IntegerDomain{}, n, {});
        for (const auto& [k, c] : terms) p = p.add(monomial({0, 0, 0, 0, 0, k}, c));
        return p;
    };
    struct Case {
        const char* name;
        ZPolynomial lead_a, lead_b, lead_c, content;
    };
    const Case cases[] = {
        {"powers", last({{2, 1}}), last({{1, 1}}), last({{3, 2}}), last({{0, 1}})},
        {"polynomial", last({{1, 1}, {0, 2}}), last({{0, 1}}), last({{1, 3}}), last({{0, 1}})},
        {"content", last({{0, 1}}), last({{2, 1}}), last({{0, 1}}), last({{2, 1}, {0, 3}})},
    };
    for (const Case& k : cases) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(k.name) + ", round " + std::to_string(round));
            const ZPolynomial a = make_lc_positive(
                random_poly(rng, n, 10).add(monomial({6, 4, 4, 4, 4, 0}, 1).mul(k.lead_a)).mul(k.content).primitive_part());
            const ZPolynomial b = random_poly(rng, n, 8).add(monomial({3, 0, 1, 0, 0, 0}, 1).mul(k.lead_b));
            const ZPolynomial c = random_poly(rng, n, 8).add(monomial({3, 1, 0, 0, 0, 0}, 1).mul(k.lead_c));
            const ZPolynomial f = a.mul(b), g = a.mul(c);
            const std::optional<ZPolynomial> d = multivariate_gcd_z(f, g);
            ASSERT_TRUE(d);
            EXPECT_TRUE(d->checked_div_exact(a));
            for (const SparseImages route : {SparseImages::Auto, SparseImages::Univariate}) {
                EXPECT_EQ(modular_gcd_candidate(f, g, route), d);
            }
        }
    }
}

// Bivariate sparse images (forced on small inputs) against the univariate
// ones: gcds whose leading part in x0 spreads over several powers of x1,
// with a content free of x0 (the dense gcds in x0 and x1 must put it back),
// with the x1 parts of the cofactors' leading coefficients sharing a factor
// (gamma above the gcd's own), and cofactors that share a factor in the
// other variables only at no point.
TEST(MultivariateGcd, BivariateImagesAgreeWithUnivariateOnes) {
    std::mt19937_64 rng(8);
    auto random = [&](std::uint64_t n, int terms, std::uint64_t top) {
        std::vector<std::pair<ExponentVector, Integer>> t;
        for (int k = 0; k < terms; ++k) {
            ExponentVector e(n);
            e[0] = rng() % (top + 1);
            e[1] = rng() % 4;
            for (std::uint64_t i = 2; i < n; ++i) e[i] = rng() % 3;
            t.emplace_back(std::move(e), Integer(static_cast<std::int64_t>(rng() % 41) - 20));
        }
        return ZPolynomial::from_terms(IntegerDomain{}, n, std::move(t));
    };
    for (std::uint64_t n = 4; n <= 6; ++n) {
        const ZPolynomial content = z(n, {"y^2 + 3yz - 1"}), shared = z(n, {"y + 2"});
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::to_string(n) + " variables, round " + std::to_string(round));
            ZPolynomial a = random(n, 14, 5).add(z(n, {"x^6y^3"})).add(z(n, {"x^6yt"}));
            if (round % 2 == 1) a = a.mul(content);
            a = make_lc_positive(a.primitive_part());
            ZPolynomial b = random(n, 10, 3), c = random(n, 10, 3);
            if (round >= 2) {
                b = b.add(z(n, {"x^4"})).mul(shared);
                c = c.add(z(n, {"2x^4"})).mul(shared.add(z(n, {"t"})));
            }
            const ZPolynomial f = a.mul(b), g = a.mul(c);
            const std::optional<ZPolynomial> d = multivariate_gcd_z(f, g);
            ASSERT_TRUE(d);
            for (const SparseImages route : {SparseImages::Auto, SparseImages::Bivariate, SparseImages::Univariate}) {
                const std::optional<ZPolynomial> got = modular_gcd_candidate(f, g, route);
                ASSERT_TRUE(got);
                EXPECT_EQ(*got, *d);
            }
            EXPECT_TRUE(d->checked_div_exact(a));
        }
    }
}

// Inputs of one size, leading term and degrees reach the divisor
// shortcut's trial division, which an image in x0 at a point may rule out
// first: it must never rule out a true divisor (coefficients past a word,
// an image of lower degree in x0), and a non-divisor still gets its gcd.
TEST(MultivariateGcd, DivisorShortcutAtOneShape) {
    const ZPolynomial big = ZPolynomial::from_terms(
        IntegerDomain{}, 3, {{ExponentVector{1, 0, 0}, Integer(1)}, {ExponentVector{0, 1, 1}, Integer(1).mul_2exp(100)}});
    struct Case {
        const char* name;
        ZPolynomial f, g, gcd;
    } cases[] = {
        {"cofactors of one shape", z(3, {"x^2 + y z + 1", "x^3 + 2y - z + 5"}), z(3, {"x^2 + y z + 1", "x^3 - 2y + z + 7"}),
         z(3, {"x^2 + y z + 1"})},
        {"divisor of one size", z(3, {"x^2 y + x z + y^2 + 1"}), z(3, {"x^2 y + x z + y^2 + 1", "1"}),
         z(3, {"x^2 y + x z + y^2 + 1"})},
        {"a divisor whose leading term vanishes nowhere but at y = 0", z(3, {"x^3 y + x z^2 + 3"}),
         z(3, {"x^3 y + x z^2 + 3", "y z + 2"}), z(3, {"x^3 y + x z^2 + 3"})},
        {"a quotient past a word", z(3, {"x^2 + y z + 1"}), z(3, {"x^2 + y z + 1"}).mul(big), z(3, {"x^2 + y z + 1"})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(multivariate_gcd_z(c.f, c.g), c.gcd) << c.name;
        EXPECT_EQ(multivariate_gcd_z(c.g, c.f), c.gcd) << c.name;
    }
}

// Dense factors of total degree 3 or 4 in 4 and 5 variables under a leading
// part in x0 of higher degree: with that part a lone term (3 x0^5) the sparse
// images solve one small system per degree in x0, with several terms (x0^5
// times 2 + x1 - x2) one system for all; both give the gcd itself.
TEST(MultivariateGcd, DenseFactorsThroughSparseImages) {
    std::mt19937_64 rng(2026);
    auto dense = [&](std::uint64_t n, std::uint64_t deg, bool alone) {
        std::vector<std::pair<ExponentVector, Integer>> terms;
        ExponentVector e(n, 0);
        for (std::uint64_t k = 0; k < std::uint64_t{1} << (3 * n); ++k) {
            std::uint64_t sum = 0;
            for (std::uint64_t i = 0; i < n; ++i) sum += e[i] = (k >> (3 * i)) & 7;
            if (sum <= deg) terms.emplace_back(e, Integer(static_cast<std::int64_t>(rng() % 2001) - 1000));
        }
        ExponentVector top(n, 0);
        top[0] = deg + 1;
        terms.emplace_back(top, Integer(alone ? 3 : 2));
        if (!alone) {
            top[1] = 1;
            terms.emplace_back(top, Integer(1));
            top[1] = 0;
            top[2] = 1;
            terms.emplace_back(top, Integer(-1));
        }
        return ZPolynomial::from_terms(IntegerDomain{}, n, std::move(terms));
    };
    for (const bool alone : {true, false}) {
        for (std::uint64_t n = 4; n <= 5; ++n) {
            SCOPED_TRACE(std::to_string(n) + (alone ? " variables, a lone leading term" : " variables"));
            const ZPolynomial a = make_lc_positive(dense(n, 4, alone).primitive_part());
            const ZPolynomial f = a.mul(dense(n, 3, alone)), g = a.mul(dense(n, 3, alone));
            EXPECT_EQ(modular_gcd_candidate(f, g), a);
            EXPECT_EQ(multivariate_gcd_z(f, g), a);
        }
    }
}

// Every copy built with its terms inserted in another order (and so stored in
// another map order) gives the same gcd.
TEST(MultivariateGcd, ResultDoesNotDependOnTermOrder) {
    std::mt19937_64 rng(7);
    const ZPolynomial f = z(3, {"2xz - 3y + 1", "x^2 - yz", "-y + 2"}), g = z(3, {"2xz - 3y + 1", "xy + z^2", "y + 2"});
    auto shuffled = [&](const ZPolynomial& p) {
        std::vector<std::pair<ExponentVector, Integer>> terms(p.terms().begin(), p.terms().end());
        std::shuffle(terms.begin(), terms.end(), rng);
        return ZPolynomial::from_terms(IntegerDomain{}, p.n_vars(), std::move(terms));
    };
    const ZPolynomial expected = z(3, {"2xz - 3y + 1"});
    for (int round = 0; round < 8; ++round) {
        EXPECT_EQ(multivariate_gcd_z(shuffled(f), shuffled(g)), expected);
        EXPECT_EQ(multivariate_gcd_z(shuffled(f).neg(), shuffled(g)), expected);
        EXPECT_EQ(multivariate_gcd_field(zmpoly_to_qmpoly(shuffled(f)), zmpoly_to_qmpoly(shuffled(g))),
                  q(3, "xz - 3y/2 + 1/2"));
    }
}

// Budgets of 2^62 bytes and more hold as 2^62 - 1, yet the error names
// the one the caller set, also from a parallel image's share (whose
// account was once named by the capped figure).
TEST(MultivariateGcd, BudgetErrorsNameTheBudgetSet) {
    const std::uint64_t set = std::uint64_t{1} << 63;
    auto error = [](GcdAccount& a, std::int64_t bytes) {
        try {
            a.add(bytes);
        } catch (const zelk_core::MemoryBudgetError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    const std::string named = "memory budget of " + std::to_string(set) + " bytes";
    GcdAccount whole(set);
    EXPECT_EQ(whole.budget(), (std::uint64_t{1} << 62) - 1);
    EXPECT_NE(error(whole, std::int64_t{1} << 62).find(named), std::string::npos);
    GcdAccount share(1, whole.named());
    EXPECT_NE(error(share, 2).find(named), std::string::npos);
}

}  // namespace
}  // namespace zelk_poly::test
