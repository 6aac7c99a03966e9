// Factorisation over the integers: square-free parts, the monic transform,
// Zassenhaus with Hensel lifting and recombination, and their small tools.
// Orders are checked exactly: callers see them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "../core/dense_test_util.hpp"
#include "domain/number_theory/primes.hpp"
#include "poly/factor/cyclotomic.hpp"
#include "poly/factor/finite_field.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/factor/lll.hpp"
#include "poly/factor/mod.hpp"
#include "poly/core/gcd_modular.hpp"

namespace zelk_poly::test {
namespace {

using namespace zelk_poly::factor::hensel;
using zelk_poly::factor::is_square_free;
using zelk_poly::factor::is_square_free_modular;
using zelk_poly::factor::square_free_factorization;

using Factors = std::vector<std::pair<Coeffs, std::size_t>>;

ZPoly product(const std::vector<Coeffs>& parts) {
    ZPoly r = zpoly({1});
    for (const Coeffs& c : parts) r = r * zpoly(c);
    return r;
}

Factors listed(const std::vector<std::pair<ZPoly, std::size_t>>& f) {
    Factors out;
    for (const auto& [g, m] : f) out.emplace_back(ints(g), m);
    return out;
}

std::vector<Coeffs> listed(const std::vector<ZPoly>& f) {
    std::vector<Coeffs> out;
    for (const ZPoly& g : f) out.push_back(ints(g));
    return out;
}

ZPoly x_pow_minus_one(int n) {
    Coeffs c(n + 1, 0);
    c[0] = -1;
    c[n] = 1;
    return zpoly(c);
}

// The Swinnerton-Dyer polynomial of the first n primes: the product of
// x +- sqrt 2 +- sqrt 3 ... , built as P(x - y) P(x + y) with y^2 = q.
ZPoly swinnerton_dyer(int n) {
    const std::int64_t primes[] = {2, 3, 5, 7, 11, 13};
    ZPoly p = zpoly({0, 1});
    for (int i = 0; i < n; ++i) {
        const ZPoly q = zpoly({primes[i]});
        ZPoly a = zpoly({}), b = zpoly({});  // P(x - y) = a + y b
        for (std::size_t j = p.coeffs.size(); j-- > 0;) {
            ZPoly a2 = a * zpoly({0, 1}) - q * b + ZPoly::from_coeffs({p.coeffs[j]}, IntegerDomain{});
            ZPoly b2 = b * zpoly({0, 1}) - a;
            a = std::move(a2);
            b = std::move(b2);
        }
        p = a * a - q * b * b;
    }
    return p;
}

ZPoly random_monic(std::mt19937_64& rng, int degree, std::int64_t spread) {
    Coeffs c(degree + 1);
    for (auto& x : c) x = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(2 * spread + 1)) - spread;
    c.back() = 1;
    return zpoly(c);
}

// ---------------------------------------------------------------------------
// Small tools

TEST(FactorTools, ReduceSymmetric) {
    struct Case { Coeffs in; std::int64_t m; Coeffs out; };
    const Case cases[] = {
        {{2, 3}, 4, {2, -1}},   // m/2 stays positive
        {{3}, 5, {-2}},
        {{-7, 9, 10}, 5, {-2, -1}},  // trailing zero trimmed
        {{}, 7, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ints(reduce_symmetric(zpoly(c.in), Integer(c.m))), c.out);
    }
}

TEST(FactorTools, CombosAndLazySubsetsAgree) {
    std::vector<std::size_t> work;
    std::vector<std::vector<std::size_t>> out;
    combos(0, 4, 2, work, out);
    const std::vector<std::vector<std::size_t>> expected = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    EXPECT_EQ(out, expected);
    for (std::size_t n = 1; n <= 7; ++n) {
        for (std::size_t k = 1; k <= n; ++k) {
            SCOPED_TRACE(std::to_string(n) + " choose " + std::to_string(k));
            std::vector<std::vector<std::size_t>> eager;
            combos(0, n, k, work, eager);
            detail::Subsets lazy(n, k);
            std::vector<std::size_t> previous = lazy.current();
            std::vector<std::vector<std::size_t>> seen{previous};
            while (lazy.next()) {
                const std::vector<std::size_t>& s = lazy.current();
                // positions before first_changed() keep their index
                for (std::size_t i = 0; i < lazy.first_changed(); ++i) EXPECT_EQ(s[i], previous[i]);
                EXPECT_NE(s[lazy.first_changed()], previous[lazy.first_changed()]);
                seen.push_back(s);
                previous = s;
            }
            EXPECT_EQ(seen, eager);
        }
    }
}

TEST(FactorTools, FiniteFieldConversions) {
    const GFPoly f = to_finite_field(zpoly({-1, 0, 1}), Integer(3));
    EXPECT_EQ(ints(f), (Coeffs{2, 0, 1}));
    EXPECT_EQ(ints(from_finite_field_symmetric(f)), (Coeffs{-1, 0, 1}));
    EXPECT_EQ(ints(to_finite_field(zpoly({3, 6}), Integer(3))), Coeffs{});
    EXPECT_EQ(ints(monic_fp(fpoly(gf(5), {1, 2}))), (Coeffs{3, 1}));
}

// ---------------------------------------------------------------------------
// Hensel lifting

TEST(HenselLiftPair, Examples) {
    const FiniteField f3 = gf(3), f5 = gf(5);
    struct Case {
        const char* name;
        Coeffs f;
        GFPoly a, b;
        std::int64_t p, M;
        std::optional<std::pair<Coeffs, Coeffs>> out;
    };
    const Case cases[] = {
        {"exact before any step", {-1, 0, 1}, fpoly(f3, {1, 1}), fpoly(f3, {2, 1}), 3, 9,
         std::make_pair(Coeffs{1, 1}, Coeffs{-1, 1})},
        {"one digit", {1, 0, 1}, fpoly(f5, {2, 1}), fpoly(f5, {3, 1}), 5, 5,
         std::make_pair(Coeffs{7, 1}, Coeffs{-7, 1})},
        {"leading coefficient -1 fails at once", {1, 0, -1}, fpoly(f3, {1, 1}), fpoly(f3, {2, 1}), 3, 9,
         std::nullopt},
        {"not a factorisation mod p", {1, 0, 1}, fpoly(f5, {1, 1}), fpoly(f5, {3, 1}), 5, 25, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = hensel_lift_pair(zpoly(c.f), c.a, c.b, Integer(c.p), Integer(c.M));
        ASSERT_EQ(r.has_value(), c.out.has_value());
        if (r) {
            EXPECT_EQ(ints(r->first), c.out->first);
            EXPECT_EQ(ints(r->second), c.out->second);
        }
    }
}

// The quadratic lift of all factors at once gives what the one-digit lift
// of one factor against the rest, repeated, gives; and for a product of
// small monic factors those factors themselves.
TEST(HenselLift, AllFactorsAgreeWithTheLinearChain) {
    std::mt19937_64 rng(20261212);
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE(trial);
        const int r = 2 + static_cast<int>(rng() % 5);
        std::vector<ZPoly> parts;
        ZPoly f = zpoly({1});
        for (int i = 0; i < r; ++i) {
            // the later trials are long enough for the power-series division
            const int degree = trial < 24 ? 1 + static_cast<int>(rng() % 6) : 20 + static_cast<int>(rng() % 30);
            parts.push_back(random_monic(rng, degree, 40));
            f = f * parts.back();
        }
        if (!is_square_free(f)) continue;
        // the first prime where the parts stay square-free and coprime
        Integer p(3);
        std::vector<GFPoly> images;
        for (;; p = zelk_domain::number_theory::next_prime(p)) {
            GFPoly fp = to_finite_field(f, p);
            if (fp.gcd(fp.derivative()).len() != 1) continue;
            images.clear();
            for (const ZPoly& g : parts) images.push_back(to_finite_field(g, p));
            break;
        }
        Integer m = p;
        for (int k = 1 + static_cast<int>(rng() % 50); k > 1; --k) m *= p;  // machine words and beyond
        const std::vector<ZPoly> lifted = detail::lift_factors(f, images, p, m);
        ASSERT_EQ(lifted.size(), parts.size());

        ZPoly t = f;
        for (std::size_t i = 0; i < images.size(); ++i) {
            if (i + 1 == images.size()) {
                EXPECT_EQ(lifted[i], reduce_symmetric(t, m));
                break;
            }
            GFPoly rest = images[i + 1];
            for (std::size_t j = i + 2; j < images.size(); ++j) rest = rest * images[j];
            auto ab = hensel_lift_pair(t, images[i], rest, p, m);
            ASSERT_TRUE(ab.has_value());
            EXPECT_EQ(lifted[i], reduce_symmetric(ab->first, m));
            t = ab->second;
        }
        if (m > Integer(1).mul_2exp(40)) {  // beyond twice every coefficient of the parts
            for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(lifted[i], parts[i]);
        }
    }
}

// lift_factors(f, L, p, m) gives monic lifts of L, symmetric modulo m, with
// f = lc f * prod modulo m: Hensel's uniqueness leaves no other answer.
void expect_lifts(const ZPoly& f, const std::vector<GFPoly>& L, const Integer& p, const Integer& m) {
    const std::vector<ZPoly> lifted = detail::lift_factors(f, L, p, m);
    ASSERT_EQ(lifted.size(), L.size());
    ZPoly prod = ZPoly::from_coeffs({f.coeffs.back()}, IntegerDomain{});
    for (std::size_t i = 0; i < L.size(); ++i) {
        EXPECT_TRUE(lifted[i].coeffs.back().is_one());
        EXPECT_EQ(to_finite_field(lifted[i], p), L[i]);
        EXPECT_EQ(reduce_symmetric(lifted[i], m), lifted[i]);
        prod = reduce_symmetric(prod * lifted[i], m);
    }
    EXPECT_EQ(reduce_symmetric(prod - f, m), zpoly({}));
}

// A leading coefficient that is a unit mod p goes to the first lift; all come
// back monic with f = lc f * prod mod m.
TEST(HenselLift, NonMonicTarget) {
    std::mt19937_64 rng(99);
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        ZPoly f = zpoly({static_cast<std::int64_t>(2 + rng() % 40)});
        for (int i = 0; i < 4; ++i) f = f * random_monic(rng, 1 + static_cast<int>(rng() % 8), 30);
        if (!is_square_free(f)) continue;
        Integer p(3);
        while (f.coeffs.back().divisible_by(p) || to_finite_field(f, p).gcd(to_finite_field(f, p).derivative()).len() != 1) {
            p = zelk_domain::number_theory::next_prime(p);
        }
        const std::vector<GFPoly> L = zelk_poly::factor::finite_field::cantor_zassenhaus(monic_fp(to_finite_field(f, p)));
        const Integer m = p.pow_u32(1 + static_cast<std::uint32_t>(rng() % 20));
        expect_lifts(f, L, p, m);
    }
}

// Lifts to moduli of several limbs, from primes of 2 to 61 bits and for
// coefficients far above a word, linear in base p^a (up to 16 digits) and
// quadratic beyond (3^631, (2^31 - 1)^33): monic lifts of the factors modulo p whose
// product times lc f is f modulo m, which fixes them (Hensel's uniqueness).
TEST(HenselLift, SeveralLimbModuli) {
    std::mt19937_64 rng(7171);
    auto big = [&](int bits) {
        Integer v(0);
        for (int b = 0; b < bits; b += 32) v = v.mul_2exp(32) + Integer(static_cast<std::uint64_t>(rng() >> 32));
        return rng() % 2 ? v : -v;
    };
    struct Case { std::uint64_t p; std::uint32_t min_bits; int parts, degree, coeff_bits; };
    const Case cases[] = {
        {2, 300, 3, 6, 80},           {3, 70, 3, 5, 40},            {3, 400, 4, 12, 100},
        {2147483647, 130, 3, 30, 90}, {2147483647, 1000, 2, 40, 200},
        {(std::uint64_t{1} << 61) - 1, 200, 5, 8, 120},
        {(std::uint64_t{1} << 61) - 1, 700, 3, 35, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.p) + " " + std::to_string(c.min_bits));
        const Integer p(c.p);
        ZPoly f = zpoly({});
        GFPoly fp = to_finite_field(f, p);
        // redrawn until square-free modulo p with lc f a unit there
        while (f.is_zero() || f.coeffs.back().divisible_by(p) || fp.gcd(fp.derivative()).len() != 1) {
            f = zpoly({1});
            for (int i = 0; i < c.parts; ++i) {
                std::vector<Integer> g;
                for (int j = 0; j <= c.degree; ++j) g.push_back(big(c.coeff_bits));
                f = f * ZPoly::from_coeffs(std::move(g), IntegerDomain{});
            }
            fp = to_finite_field(f, p);
        }
        const std::vector<GFPoly> L = zelk_poly::factor::finite_field::cantor_zassenhaus(monic_fp(fp));
        Integer m = p;
        while (m.bits() < c.min_bits) m *= p;
        expect_lifts(f, L, p, m);
    }
}

// ---------------------------------------------------------------------------
// Square-free tests and decompositions

TEST(SquareFree, IsSquareFreeOverTheIntegers) {
    struct Case { Coeffs f; bool expected; };
    const Case cases[] = {
        {{0, 0, 1}, false}, {{2, 4, 2}, false}, {{2, 0, 4}, true}, {{}, true}, {{5}, true},
        {{4, 6}, true},     {{0, 0, 0, 1}, false}, {{-1, 0, 1}, true},
        // Modulo 2^31 - 1 the image is x^2 (or its leading coefficient
        // vanishes): the gcd over the integers decides.
        {{-2147483647, 0, 1}, true}, {{1, 0, 2147483647}, true},
        {{-2147483647, 0, 2147483647 * 2LL, 0, 1}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_square_free(zpoly(c.f)), c.expected) << ::testing::PrintToString(c.f);
    // Images alone agree wherever one of the two primes keeps the answer...
    for (const Case& c : cases) {
        EXPECT_EQ(is_square_free_modular(zpoly(c.f)), c.expected) << ::testing::PrintToString(c.f);
    }
    // ...and say no when both divide the discriminant.
    const ZPoly n = zpoly({2147483647}) * zpoly({4611686018427387847});
    const ZPoly f = zpoly({0, 0, 1}) - n;
    EXPECT_TRUE(is_square_free(f));
    EXPECT_FALSE(is_square_free_modular(f));
    EXPECT_TRUE(is_square_free_modular(f - zpoly({1})));
}

TEST(SquareFree, RationalPartsAreMonic) {
    using R = Rational;
    struct Case {
        const char* name;
        QPoly f;
        std::vector<std::pair<QPoly, std::size_t>> expected;
    };
    const QPoly x_plus_1 = qpoly(Coeffs{1, 1});
    const QPoly x_minus_half = qpoly(std::vector<R>{R(-1, 2), R(1)});
    const Case cases[] = {
        {"(x + 1)(x - 1/2)^2", x_plus_1 * x_minus_half * x_minus_half, {{x_plus_1, 1}, {x_minus_half, 2}}},
        {"(3x^2 + 1)^2", qpoly(Coeffs{1, 0, 3}) * qpoly(Coeffs{1, 0, 3}), {{qpoly(std::vector<R>{R(1, 3), R(0), R(1)}), 2}}},
        {"-2 (x + 1)^3 x", qpoly(Coeffs{-2}) * x_plus_1.pow(3) * qpoly(Coeffs{0, 1}), {{qpoly(Coeffs{0, 1}), 1}, {x_plus_1, 3}}},
        {"constant", qpoly(Coeffs{7}), {}},
        {"zero", qpoly(Coeffs{}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(square_free_factorization(c.f), c.expected);
    }
}

// ---------------------------------------------------------------------------
// factor_primitive and factor_square_free

TEST(FactorPrimitive, ExactOrders) {
    struct Case { const char* name; ZPoly f; Factors expected; };
    const Case cases[] = {
        {"zero", zpoly({}), {}},
        {"constant", zpoly({-6}), {}},
        {"content and shift", zpoly({4, 2}), {{{2, 1}, 1}}},
        {"negative linear", zpoly({1, -1}), {{{-1, 1}, 1}}},
        {"content 6 and no sign", zpoly({-6, 0, 6}), {{{1, 1}, 1}, {{-1, 1}, 1}}},
        {"x^2", zpoly({0, 0, 1}), {{{0, 1}, 2}}},
        {"(x + 1)^2", zpoly({1, 2, 1}), {{{1, 1}, 2}}},
        {"-(x + 1)^2", zpoly({-1, -2, -1}), {{{1, 1}, 2}}},
        {"(x + 1)(x - 2)^3, increasing multiplicity", product({{1, 1}, {-2, 1}, {-2, 1}, {-2, 1}}),
         {{{1, 1}, 1}, {{-2, 1}, 3}}},
        {"x^3 + x", zpoly({0, 1, 0, 1}), {{{0, 1}, 1}, {{1, 0, 1}, 1}}},
        {"x^4 + 1 splits mod every prime", zpoly({1, 0, 0, 0, 1}), {{{1, 0, 0, 0, 1}, 1}}},
        {"x^2 + x + 1 skips 3", zpoly({1, 1, 1}), {{{1, 1, 1}, 1}}},
        {"x^2 - 2 irreducible mod 3", zpoly({-2, 0, 1}), {{{-2, 0, 1}, 1}}},
        {"4x^2 - 1", zpoly({-1, 0, 4}), {{{-1, 2}, 1}, {{1, 2}, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(listed(factor_primitive(c.f)), c.expected);
    }
}

TEST(FactorSquareFree, LeadingCoefficients) {
    struct Case { const char* name; Coeffs f; std::vector<Coeffs> expected; };
    const Case cases[] = {
        {"linear unchanged, sign and content kept", {4, -2}, {{4, -2}}},
        {"scaled: y^2 - 4", {-1, 0, 4}, {{-1, 2}, {1, 2}}},
        {"irreducible with lc 2", {1, 0, 2}, {{1, 0, 2}}},
        {"lc -1 factors -f", {1, 0, -1}, {{1, 1}, {-1, 1}}},
        {"lc -1 irreducible drops the sign", {-1, 0, -1}, {{1, 0, 1}}},
        {"lc -3", {0, 1, 0, -3}, {{0, 1}, {-1, 0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Coeffs> got = listed(factor_square_free(zpoly(c.f)));
        std::vector<Coeffs> want = c.expected;
        EXPECT_EQ(got, want);
    }
    // Zassenhaus alone leaves an input whose leading coefficient is not +-1 whole.
    EXPECT_EQ(listed(factor_square_free_monic(zpoly({1, 0, 2}))), (std::vector<Coeffs>{{1, 0, 2}}));
    EXPECT_EQ(listed(factor_square_free_monic(zpoly({0, 1, 0, 1}))), (std::vector<Coeffs>{{0, 1}, {1, 0, 1}}));
}

// The search on f itself gives exactly what factoring the scaled monic
// c^(n-1) f(y/c) and mapping back gives, order included. Leading
// coefficients with the small primes 3, 5, 7 exercise the skipped primes.
TEST(FactorSquareFree, SearchOnFEqualsScaledSearch) {
    std::mt19937_64 rng(5);
    const std::int64_t lcs[] = {2, 3, 6, 10, 21, 35, 105, -4, -15, 97};
    int compared = 0;
    for (int trial = 0; trial < 80; ++trial) {
        SCOPED_TRACE(trial);
        ZPoly f = zpoly({1});
        for (int parts = 2 + static_cast<int>(rng() % 3); parts > 0; --parts) {
            Coeffs c(2 + rng() % 5);
            for (auto& x : c) x = static_cast<std::int64_t>(rng() % 21) - 10;
            c.back() = lcs[rng() % std::size(lcs)] % 8;
            if (c.back() == 0) c.back() = 1;
            f = f * zpoly(c);
        }
        f = f * zpoly({lcs[rng() % std::size(lcs)]});
        f = zelk_poly::gcd::without_content(f);
        if (f.degree() < 3 || f.coeffs.back().abs().is_one() || !is_square_free(f)) continue;
        ++compared;
        const std::vector<ZPoly> expected = detail::factor_square_free_by_scaling(f, {});
        EXPECT_EQ(detail::zassenhaus_scaled(f, {}), expected);
        EXPECT_EQ(detail::zassenhaus_scaled(f, {false, false, false}), expected);
        EXPECT_EQ(detail::zassenhaus_scaled(f, {true, true, true}), expected);
        EXPECT_EQ(factor_square_free(f), expected);
    }
    EXPECT_GT(compared, 40);
}

// With P the product of the 30 primes 3 .. 127, x^2 - P^2 is a square modulo
// each of them; the search must go on to 131 and split it.
TEST(FactorSquareFree, PrimeSearchIsNotCutAtThirtyPrimes) {
    Integer P(1);
    Integer q(2);
    for (int i = 0; i < 30; ++i) {
        q = zelk_domain::number_theory::next_prime(q);
        P *= q;
    }
    ASSERT_EQ(q, Integer(127));
    const ZPoly f = ZPoly::from_coeffs({-(P * P), Integer(0), Integer(1)}, IntegerDomain{});
    const std::vector<ZPoly> got = factor_square_free_monic(f);
    ASSERT_EQ(got.size(), 2u);
    std::vector<Integer> constants{got[0].coeffs[0], got[1].coeffs[0]};
    std::sort(constants.begin(), constants.end());
    EXPECT_EQ(constants, (std::vector<Integer>{-P, P}));
    EXPECT_EQ(got[0] * got[1], f);
}

// Random products with repeated factors: the list multiplies back to f up to
// content and sign, each factor is primitive with a positive leading
// coefficient and divides f exactly to its listed multiplicity, and the
// multiplicities do not decrease.
TEST(FactorPrimitive, RandomProductsMultiplyBack) {
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(trial);
        ZPoly f = zpoly({static_cast<std::int64_t>(rng() % 7) - 3});
        if (f.is_zero()) f = zpoly({1});
        for (int parts = 1 + static_cast<int>(rng() % 4); parts > 0; --parts) {
            Coeffs c(2 + rng() % 6);
            for (auto& x : c) x = static_cast<std::int64_t>(rng() % 41) - 20;
            c.back() = 1 + static_cast<std::int64_t>(rng() % 4);
            f = f * zpoly(c).pow(1 + static_cast<std::uint32_t>(rng() % 3));
        }
        const auto factors = factor_primitive(f);
        ZPoly prod = zpoly({1});
        std::size_t last = 0;
        for (const auto& [g, m] : factors) {
            ASSERT_GE(g.degree(), 1);
            EXPECT_GT(g.coeffs.back().sign(), 0);
            EXPECT_EQ(zelk_poly::gcd::without_content(g), g);
            EXPECT_GE(m, last);
            last = m;
            std::size_t e = 0;
            ZPoly rest = f;
            while (auto q = zelk_poly::gcd::exact_quotient(rest, g)) {
                rest = std::move(*q);
                ++e;
            }
            EXPECT_EQ(e, m);
            prod = prod * g.pow(static_cast<std::uint32_t>(m));
        }
        auto quotient = f.div_rem(prod);
        ASSERT_TRUE(quotient.has_value());
        EXPECT_TRUE(quotient->second.is_zero());
        EXPECT_EQ(quotient->first.len(), 1u);
    }
}

// (x + 1)(x + 2)...(x + 50) has a repeated root modulo every prime up to 47;
// the first usable prime is 53, where all fifty factors are linear.
TEST(FactorPrimitive, FirstUsablePrimeAboveTheRoots) {
    ZPoly f = zpoly({1});
    for (std::int64_t r = 1; r <= 50; ++r) f = f * zpoly({r, 1});
    std::vector<Coeffs> got;
    for (const auto& [g, m] : factor_primitive(f)) {
        EXPECT_EQ(m, 1u);
        got.push_back(ints(g));
    }
    std::sort(got.begin(), got.end(), [](const Coeffs& a, const Coeffs& b) { return a[0] < b[0]; });
    ASSERT_EQ(got.size(), 50u);
    for (std::int64_t r = 1; r <= 50; ++r) EXPECT_EQ(got[r - 1], (Coeffs{r, 1}));
}

// ---------------------------------------------------------------------------
// Recombination: the cut, lazy search with its filters finds exactly what the
// uncut search over every subset size finds.

TEST(Recombination, CutSearchEqualsUncutSearch) {
    struct Case { std::string name; ZPoly f; std::size_t factors; };
    std::vector<Case> cases;
    for (int n = 3; n <= 5; ++n) cases.push_back({"S_" + std::to_string(n), swinnerton_dyer(n), 1});
    for (int n = 2; n <= 60; ++n) {
        std::size_t divisors = 0;
        for (int d = 1; d <= n; ++d) divisors += n % d == 0;
        cases.push_back({"x^" + std::to_string(n) + " - 1", x_pow_minus_one(n), divisors});
    }
    const detail::RecombineOptions uncut{false, false, false};
    const detail::RecombineOptions filtered_uncut{false, true, true};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ZPoly> got = factor_square_free_monic(c.f);
        EXPECT_EQ(got.size(), c.factors);
        ZPoly prod = zpoly({1});
        for (const ZPoly& g : got) prod = prod * g;
        EXPECT_EQ(prod, c.f);
        // Without the constant-term test the uncut search forms every product; keep it to small pools.
        if (c.f.degree() <= 16) {
            EXPECT_EQ(detail::zassenhaus(c.f, uncut), got);
        }
        EXPECT_EQ(detail::zassenhaus(c.f, filtered_uncut), got);
        EXPECT_EQ(detail::zassenhaus(c.f, {true, false, false}), got);
        EXPECT_EQ(detail::zassenhaus(c.f, {true, true, true}), got);
    }
}

// ---------------------------------------------------------------------------
// Lattice recombination: the same factors, in the same order, as the subset
// search (the oracle), on pools small enough for the search.

TEST(Recombination, LatticeEqualsSubsetSearch) {
    detail::RecombineOptions lattice, subsets;
    lattice.lattice_from = 2;
    lattice.prime_choice_from = 2;  // the factors of another prime, put in the first one's order
    subsets.lattice_from = std::numeric_limits<std::size_t>::max();
    std::vector<std::pair<std::string, ZPoly>> cases;
    for (int n = 3; n <= 5; ++n) cases.emplace_back("S_" + std::to_string(n), swinnerton_dyer(n));
    for (int n : {2, 6, 12, 15, 24, 30, 36, 48, 60, 105}) cases.emplace_back("x^" + std::to_string(n) + " - 1", x_pow_minus_one(n));
    ZPoly linear = zpoly({1});
    for (std::int64_t r = -6; r <= 6; ++r) linear = linear * zpoly({r, 1});
    cases.emplace_back("(x - 6) ... (x + 6)", linear);
    cases.emplace_back("(x^4 + 1)(x^4 - 10x^2 + 1)(x^2 - 2)", product({{1, 0, 0, 0, 1}, {1, 0, -10, 0, 1}, {-2, 0, 1}}));
    std::mt19937_64 rng(71);
    for (int i = 0; i < 8; ++i) {
        ZPoly f = zpoly({1});
        const int k = 2 + static_cast<int>(rng() % 4);
        for (int j = 0; j < k; ++j) f = f * random_monic(rng, 2 + static_cast<int>(rng() % 7), 20);
        cases.emplace_back("random product " + std::to_string(i), f);
    }
    for (const auto& [name, f] : cases) {
        SCOPED_TRACE(name);
        if (!is_square_free(f)) continue;
        const std::vector<ZPoly> expected = detail::zassenhaus(f, subsets);
        EXPECT_EQ(detail::zassenhaus(f, lattice), expected);
        // Non-monic: the search on f against the scaled one; 3x for the lattice
        // route of a scaled polynomial whose lc is a unit modulo the prime.
        ZPoly g = f;
        for (std::size_t j = 0; j < g.coeffs.size(); ++j) g.coeffs[j] *= Integer(j % 2 ? 1 : 3);
        g = zelk_poly::gcd::without_content(std::move(g));
        if (g.degree() >= 3 && !g.coeffs.back().abs().is_one() && is_square_free(g)) {
            EXPECT_EQ(detail::zassenhaus_scaled(g, lattice), detail::zassenhaus_scaled(g, subsets));
        }
    }
}

// A large leading coefficient: a pool of 12-24 modular factors goes to the
// lattice when its first lift is well below the target (here 18 for 6
// factors of degree 60 with 64-bit coefficients); the same factors in the
// same order.
TEST(Recombination, LargeLeadingCoefficientLatticeEqualsSubsetSearch) {
    std::mt19937_64 rng(4002);
    ZPoly f = zpoly({1});
    for (int i = 0; i < 6; ++i) {
        std::vector<Integer> g;
        for (int j = 0; j <= 60; ++j) g.push_back(Integer(static_cast<std::int64_t>(rng() >> 1)) - Integer(std::int64_t{1} << 62));
        if (g.back().is_negative()) g.back() = -g.back();
        f = f * ZPoly::from_coeffs(std::move(g), IntegerDomain{});
    }
    f = zelk_poly::gcd::without_content(std::move(f));
    ASSERT_TRUE(is_square_free(f));
    detail::RecombineOptions subsets;
    subsets.lattice_from = std::numeric_limits<std::size_t>::max();
    const std::vector<ZPoly> got = detail::zassenhaus_scaled(f, {});
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got, detail::zassenhaus_scaled(f, subsets));
}

// The inputs of a wall of the subset search: many modular factors, few true
// factors (all of x^1000 - 1's sixteen are cyclotomic).
TEST(Recombination, ManyModularFewTrueFactors) {
    struct Case { std::string name; ZPoly f; std::size_t factors; };
    const Case cases[] = {
        {"x^1000 - 1", x_pow_minus_one(1000), 16},
        {"S_6", swinnerton_dyer(6), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = factor_primitive(c.f);
        ASSERT_EQ(got.size(), c.factors);
        ZPoly prod = zpoly({1});
        for (const auto& [g, m] : got) {
            EXPECT_EQ(m, 1u);
            EXPECT_TRUE(g.coeffs.back().is_one());
            prod = prod * g;
        }
        EXPECT_EQ(prod, c.f);
    }
    // Phi_840: degree 192, irreducible.
    const ZPoly phi = zelk_poly::factor::cyclotomic::cyclotomic_polynomial(840);
    ASSERT_EQ(phi.degree(), 192);
    const auto got = factor_primitive(phi);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, phi);
}

TEST(Lll, ReducesASmallBasis) {
    // A textbook basis of Z^3's sublattice and its reduction (rows up to sign).
    std::vector<zelk_poly::factor::lll::Row> b = {{1, 1, 1}, {-1, 0, 2}, {3, 5, 6}};
    const auto gs = zelk_poly::factor::lll::reduce(b, 0.75);
    ASSERT_TRUE(gs.has_value());
    const std::vector<std::vector<std::int64_t>> expected = {{0, 1, 0}, {1, 0, 1}, {-1, 0, 2}};
    for (std::size_t k = 0; k < 3; ++k) {
        std::vector<std::int64_t> row, neg;
        for (const Integer& x : b[k]) {
            row.push_back(*x.to_i64());
            neg.push_back(-*x.to_i64());
        }
        EXPECT_TRUE(row == expected[k] || neg == expected[k]) << k;
    }
    EXPECT_NEAR((*gs)[0], 1.0, 1e-9);
    EXPECT_NEAR((*gs)[1], 2.0, 1e-9);
    EXPECT_NEAR((*gs)[2], 4.5, 1e-9);
}

// |det| of a square integer matrix by fraction-free elimination.
Integer abs_det(std::vector<zelk_poly::factor::lll::Row> a) {
    const std::size_t d = a.size();
    Integer prev(1);
    for (std::size_t k = 0; k + 1 < d; ++k) {
        std::size_t piv = k;
        while (piv < d && a[piv][k].is_zero()) ++piv;
        if (piv == d) return Integer(0);
        std::swap(a[piv], a[k]);
        for (std::size_t i = k + 1; i < d; ++i) {
            for (std::size_t j = k + 1; j < d; ++j) {
                a[i][j] = Integer::divexact(a[i][j] * a[k][k] - a[i][k] * a[k][j], prev);
            }
        }
        prev = a[k][k];
    }
    return a[d - 1][d - 1].abs();
}

// A planted subset sum among 8 weights of b bits: the rows (e_i, w_i) and
// (0, T) for T the sum over {0, 2, 3, 6}. The reduction must keep the lattice
// (same determinant T) and bring up the planted 0/1 vector, whether its dot
// products cancel exactly in doubles (20 bits), in 128-bit words (40, 58) or
// only in Integers (61 bits, where sums leave 128 bits, and 90); size
// reduction runs on words, on Integers, or moves from the one to the other
// within a row (61, 62: results past 2^62).
TEST(Lll, FindsAPlantedSubsetSumAtEverySize) {
    using zelk_poly::factor::lll::Row;
    for (const int bits : {20, 40, 58, 61, 62, 90}) {
        std::mt19937_64 rng(static_cast<std::uint64_t>(bits));
        const std::vector<int> planted = {1, 0, 1, 1, 0, 0, 1, 0};
        std::vector<Row> b;
        Integer target;
        for (std::size_t i = 0; i < planted.size(); ++i) {
            Integer w = Integer(rng() >> 1).mul_2exp(static_cast<std::uint64_t>(bits)).fdiv_2exp(63);
            Row row(planted.size() + 1);
            row[i] = Integer(1);
            row.back() = w;
            if (planted[i]) target += w;
            b.push_back(std::move(row));
        }
        Row last(planted.size() + 1);
        last.back() = target;
        b.push_back(last);
        const auto gs = zelk_poly::factor::lll::reduce(b);
        ASSERT_TRUE(gs.has_value()) << bits;
        const std::size_t d = b.size();
        EXPECT_EQ(abs_det(b), target) << bits;
        bool found = false;
        for (const Row& row : b) {
            bool plus = row.back().is_zero(), minus = plus;
            for (std::size_t i = 0; i < planted.size(); ++i) {
                plus = plus && row[i] == Integer(planted[i]);
                minus = minus && row[i] == Integer(-planted[i]);
            }
            found = found || plus || minus;
        }
        EXPECT_TRUE(found) << bits;
        for (std::size_t k = 1; k < d; ++k) EXPECT_GE((*gs)[k], (0.99 - 0.51 * 0.51) * (*gs)[k - 1] * 0.999) << bits;
    }
}

// Rows of mixed sizes (3 to 70 bits per entry, square and of full rank):
// size reduction moves between words and Integers within a row, and the
// reduced rows must still span the lattice (same |det|).
TEST(Lll, MixedEntrySizesKeepTheLattice) {
    using zelk_poly::factor::lll::Row;
    std::mt19937_64 rng(4242);
    const int sizes[] = {3, 20, 40, 55, 61, 62, 70};
    for (int trial = 0; trial < 400; ++trial) {
        SCOPED_TRACE(trial);
        const std::size_t d = 3 + rng() % 8;
        std::vector<Row> b(d, Row(d));
        for (Row& row : b) {
            const int bits = sizes[rng() % 7];
            for (Integer& x : row) {
                x = Integer(rng() >> 1).mul_2exp(static_cast<std::uint64_t>(bits)).fdiv_2exp(63);
                if (rng() % 2) x = -x;
            }
        }
        const Integer det = abs_det(b);
        if (det.is_zero()) continue;
        ASSERT_TRUE(zelk_poly::factor::lll::reduce(b).has_value());
        EXPECT_EQ(abs_det(b), det);
    }
}

// A long recombination stops when the host says so.
TEST(Recombination, AnswersTheHost) {
    static int asks_left = 0;
    asks_left = 3;
    zelk_core::interrupt::Scope scope([] { return --asks_left < 0; });
    EXPECT_THROW(factor_primitive(x_pow_minus_one(720)), zelk_core::interrupt::Interrupted);
}

}  // namespace
}  // namespace zelk_poly::test
