// Cyclotomic factors: the polynomials themselves, which Phi_d a search
// finds, and that factoring with the split gives the factors, in the order,
// of the lattice route without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../core/dense_test_util.hpp"
#include "domain/number_theory/primes.hpp"
#include "poly/core/exact_division.hpp"
#include "poly/factor/cyclotomic.hpp"
#include "poly/factor/finite_field.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/factor/hensel/kernels.hpp"
#include "poly/factor/mod.hpp"

namespace zelk_poly::test {
namespace {

using zelk_poly::factor::cyclotomic::cyclotomic_part;
using zelk_poly::factor::cyclotomic::cyclotomic_polynomial;
using zelk_poly::dense::WPoly;
using zelk_poly::factor::hensel::detail::RecombineOptions;

ZPoly x_pow(int n, std::int64_t constant) {
    Coeffs c(n + 1, 0);
    c[0] = constant;
    c[n] = 1;
    return zpoly(c);
}

// prod over e | d of (x^(d/e) - 1)^mu(e)
ZPoly by_moebius(int d) {
    ZPoly num = zpoly({1}), den = zpoly({1});
    for (int e = 1; e <= d; ++e) {
        if (d % e) continue;
        int mu = 1, m = e;
        for (int q = 2; q <= m; ++q) {
            if (m % q) continue;
            m /= q;
            mu = m % q ? -mu : 0;
            while (m % q == 0) m /= q;
        }
        if (mu == 1) num = num * x_pow(d / e, -1);
        if (mu == -1) den = den * x_pow(d / e, -1);
    }
    return *zelk_poly::exact_division::divide_exact(num, den);
}

ZPoly product_of(const std::vector<std::uint64_t>& orders, const ZPoly& rest) {
    ZPoly f = rest;
    for (std::uint64_t d : orders) f = f * cyclotomic_polynomial(d);
    return f;
}

TEST(Cyclotomic, PolynomialsMatchTheMoebiusProduct) {
    for (int d : {1, 2, 3, 4, 8, 9, 12, 30, 105, 128, 210, 385, 840, 1155, 2310}) {
        SCOPED_TRACE(d);
        EXPECT_EQ(cyclotomic_polynomial(static_cast<std::uint64_t>(d)), by_moebius(d));
    }
    // the first coefficient other than 0 and +-1
    EXPECT_EQ(cyclotomic_polynomial(105).coeffs[7], Integer(-2));
}

TEST(Cyclotomic, PartIsExactlyTheCyclotomicFactors) {
    struct Case { std::string name; std::vector<std::uint64_t> orders; ZPoly rest; };
    const Case cases[] = {
        {"x^4 - 1 and x^2 + x + 1", {1, 2, 3, 4}, zpoly({1})},
        {"a root and its negative: x^2 - 2", {12, 35}, zpoly({-2, 0, 1})},
        {"non-monic cofactor", {7, 18}, zpoly({1, 1, 0, 3})},
        {"Phi_840 Phi_1260", {840, 1260}, zpoly({1})},
        {"roots closed under squaring up to sign, none of unity", {}, zpoly({1, 0, -10, 0, 1})},
        {"x^2 - x - 1", {}, zpoly({-1, -1, 1})},
        {"a power of 2 and an odd order", {64, 45}, zpoly({5, 0, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZPoly f = product_of(c.orders, c.rest);
        // the first prime modulo which f stays square-free
        zelk_domain::number_theory::PrimesFrom primes(Integer(2));
        std::optional<WPoly> image;
        std::uint64_t p = 0;
        while (!image) {
            p = *primes.next()->to_u64();
            image = zelk_poly::factor::detail::square_free_image(f, p);
        }
        const auto pieces = zelk_poly::factor::finite_field::detail::cantor_zassenhaus_pieces(
            zelk_poly::transform::monic(*image));
        const auto part = cyclotomic_part(f, p, pieces);
        if (c.orders.empty()) {
            EXPECT_FALSE(part.has_value());
            continue;
        }
        ASSERT_TRUE(part.has_value());
        std::vector<std::uint64_t> sorted = c.orders;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(part->orders, sorted);
        EXPECT_EQ(part->rest, c.rest);
        ASSERT_EQ(part->factors.size(), sorted.size());
        for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(part->factors[i], cyclotomic_polynomial(sorted[i]));
    }
}

// A product of distinct Phi_d is recognised whole, with the first odd prime
// modulo which it is square-free; anything else is left to the search. The
// cheap pre-test passes every product and turns most others away.
TEST(Cyclotomic, ProductIsFoundFromThePowerSums) {
    using zelk_poly::factor::cyclotomic::cyclotomic_degree_bound;
    using zelk_poly::factor::cyclotomic::cyclotomic_product;
    using zelk_poly::factor::cyclotomic::may_be_cyclotomic_product;
    struct Case { std::string name; ZPoly f; std::vector<std::uint64_t> orders; std::uint64_t prime; bool maybe = true; };
    const Case cases[] = {
        {"x^210 - 1", x_pow(210, -1), {1, 2, 3, 5, 6, 7, 10, 14, 15, 21, 30, 35, 42, 70, 105, 210}, 11},
        {"Phi_1260 Phi_840", product_of({1260, 840}, zpoly({1})), {840, 1260}, 11},
        {"Phi_2 Phi_9 Phi_25: 3 and 5 divide orders", product_of({2, 9, 25}, zpoly({1})), {2, 9, 25}, 7},
        {"Phi_1 Phi_2310: orders far above the degree", product_of({1, 2310}, zpoly({1})), {1, 2310}, 13},
        {"x^1155 + 1", x_pow(1155, 1), {2, 6, 10, 14, 22, 30, 42, 66, 70, 110, 154, 210, 330, 462, 770, 2310}, 13},
        {"Phi_60 Phi_84 (x^4 - 10x^2 + 1): palindromic, s_4 = 200", product_of({60, 84}, zpoly({1, 0, -10, 0, 1})),
         {}, 0, false},
        {"x^4 - 10x^2 + 1, roots closed under squaring up to sign", zpoly({1, 0, -10, 0, 1}), {}, 0, false},
        {"x^64 + x + 1", x_pow(64, 1) + zpoly({0, 1}), {}, 0, false},
        {"Phi_1 (x^2 - x + 1)^2: passes the pre-test, not distinct", product_of({1, 6, 6}, zpoly({1})), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(may_be_cyclotomic_product(c.f), c.maybe);
        const auto found = cyclotomic_product(c.f, cyclotomic_degree_bound(c.f));
        if (c.orders.empty()) {
            EXPECT_FALSE(found.has_value());
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->orders, c.orders);
        EXPECT_EQ(found->prime, c.prime);
        ASSERT_EQ(found->factors.size(), c.orders.size());
        for (std::size_t i = 0; i < c.orders.size(); ++i) {
            EXPECT_EQ(found->factors[i], cyclotomic_polynomial(c.orders[i]));
            // one distinct-degree piece, of the degree given
            const auto image = zelk_poly::factor::detail::square_free_image(found->factors[i], found->prime);
            ASSERT_TRUE(image.has_value());
            const auto pieces = zelk_poly::factor::finite_field::detail::cantor_zassenhaus_pieces(*image);
            ASSERT_EQ(pieces.size(), 1u);
            EXPECT_EQ(pieces[0].second, found->modular_degrees[i]);
        }
    }
}

// The split hands back the factors of the lattice route or of the subset
// search in their order, also when a cofactor is left to factor and for the
// search on a non-monic f.
TEST(Cyclotomic, SplitKeepsTheFactorsAndTheirOrder) {
    RecombineOptions with, without;
    with.lattice_from = without.lattice_from = 4;
    without.cyclotomic_split = false;
    const std::vector<std::pair<std::string, ZPoly>> cases = {
        {"x^210 - 1", x_pow(210, -1)},
        {"x^105 + 1", x_pow(105, 1)},
        {"Phi_60 Phi_84 (x^3 - 2)(x^4 - 10x^2 + 1)", product_of({60, 84}, zpoly({-2, 0, 0, 1}) * zpoly({1, 0, -10, 0, 1}))},
        {"Phi_840 Phi_630", product_of({840, 630}, zpoly({1}))},
        // three modular factors at the first prime: a subset-search pool
        {"Phi_101 Phi_103 (x^2 - 2)", product_of({101, 103}, zpoly({-2, 0, 1}))},
        // Phi_d and Phi_2d tie on the number and degree of modular factors
        {"Phi_35 Phi_45 Phi_63 Phi_70 Phi_90 Phi_126", product_of({35, 45, 63, 70, 90, 126}, zpoly({1}))},
    };
    for (const auto& [name, f] : cases) {
        SCOPED_TRACE(name);
        const std::vector<ZPoly> got = zelk_poly::factor::hensel::detail::zassenhaus(f, with);
        EXPECT_EQ(got, zelk_poly::factor::hensel::detail::zassenhaus(f, without));
        ZPoly product = zpoly({1});
        for (const ZPoly& g : got) product = product * g;
        EXPECT_EQ(product, f);
        const ZPoly g = f * zpoly({1, 3});
        EXPECT_EQ(zelk_poly::factor::hensel::detail::zassenhaus_scaled(g, with),
                  zelk_poly::factor::hensel::detail::zassenhaus_scaled(g, without));
        // factor_primitive takes a product of distinct Phi_d before its
        // square-free test; content and sign go, the order stays.
        std::vector<std::pair<ZPoly, std::size_t>> want;
        for (const ZPoly& h : got) want.emplace_back(h, 1);
        EXPECT_EQ(zelk_poly::factor::hensel::factor_primitive(f * zpoly({-6})), want);
    }
}

// Factors of x^n +- 1 that tie on the number and degree of their modular
// factors (up to four alike) come out in the subset search's order over the
// whole Cantor-Zassenhaus list, which the split only partly computes.
TEST(Cyclotomic, TiedFactorsKeepTheSearchOrder) {
    for (const auto& [n, sign] : std::vector<std::pair<int, int>>{{1386, -1}, {1260, 1}, {840, -1}, {2520, 1}}) {
        SCOPED_TRACE(std::to_string(n) + (sign < 0 ? " minus" : " plus"));
        const ZPoly f = x_pow(n, sign);
        const auto product = zelk_poly::factor::cyclotomic::cyclotomic_product(f, static_cast<std::size_t>(n));
        ASSERT_TRUE(product.has_value());
        const std::uint64_t p = product->prime;
        std::vector<ZPoly> got;
        for (const auto& [g, m] : zelk_poly::factor::hensel::factor_primitive(f)) got.push_back(g);
        const std::optional<WPoly> image = zelk_poly::factor::detail::square_free_image(f, p);
        ASSERT_TRUE(image.has_value());
        std::vector<std::vector<std::uint64_t>> L;
        for (WPoly& u : zelk_poly::factor::finite_field::cantor_zassenhaus(*image)) L.push_back(std::move(u.coeffs));
        EXPECT_EQ(zelk_poly::factor::hensel::kernels::in_search_order(got, L, p), got);
    }
}

}  // namespace
}  // namespace zelk_poly::test
