// The numeric kernels of sparse interpolation: univariate Diophantine images
// and the shifted transposed Vandermonde solve, on words and on big residues.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "core/error.hpp"
#include "../core/dense_test_util.hpp"
#include "poly/factor/eez/univariate.hpp"

namespace zelk_poly::test {
namespace {

using zelk_poly::factor::eez::solve_shifted_transposed_vandermonde;
using zelk_poly::factor::eez::try_univariate_diophantine_fp;
using Elems = std::vector<FiniteField::Element>;

// The largest prime below 2^64: above the word field, so the Integer path runs.
const char* const kBigPrime = "18446744073709551557";
// Parses the decimal prime and dereferences the result without checking it, so kBigPrime must stay
// a valid decimal string.
FiniteField big_field() { return FiniteField(*Integer::from_decimal(kBigPrime)); }

// Converts each signed coefficient to a field element through Integer, keeping the order, so node,
// value and answer lists line up index by index.
Elems elems(const FiniteField& f, const Coeffs& c) {
    Elems v;
    for (std::int64_t x : c) v.push_back(f.element(Integer(x)));
    return v;
}

// sum sigma_i prod_{j != i} f_j, the left side of the equation.
GFPoly combine(const std::vector<GFPoly>& f, const std::vector<GFPoly>& sigma) {
    // Starts from the zero polynomial of f[0]'s domain, so f must be non-empty and sigma at least
    // as long as f. Over GF(7) with f = {x, x + 1} and sigma = {1, 6}, the sum is 1*(x + 1) + 6*x
    // = 7x + 1, which is 1.
    GFPoly total(f[0].domain);
    for (std::size_t i = 0; i < f.size(); ++i) {
        // Each term is sigma_i multiplied by every f_j except f_i.
        GFPoly term = sigma[i];
        for (std::size_t j = 0; j < f.size(); ++j) {
            if (j != i) term = term.mul(f[j]);
        }
        total = total.add(term);
    }
    return total;
}

// The left side equals c modulo the product of the factors (c itself when
// c's degree is below the product's), and every sigma_i is reduced modulo f_i.
void expect_solves(const std::vector<GFPoly>& f, const GFPoly& c, const std::vector<GFPoly>& sigma) {
    // An ASSERT in a void helper only leaves the helper, so the caller's test still runs its later
    // checks.
    ASSERT_EQ(sigma.size(), f.size());
    GFPoly product = f[0];
    for (std::size_t i = 1; i < f.size(); ++i) product = product.mul(f[i]);
    // div_rem's result is dereferenced unchecked, which needs a product that divides; the cases
    // that reach here have no zero factor.
    EXPECT_EQ(combine(f, sigma), c.div_rem(product)->second);
    for (std::size_t i = 0; i < f.size(); ++i) EXPECT_LT(sigma[i].degree(), f[i].degree()) << "sigma " << i;
}

TEST(UnivariateDiophantine, SolvesOrDeclines) {
    struct Case { const char* name; std::int64_t p; std::vector<Coeffs> f; Coeffs c; bool solvable; };
    // Coeffs list the lowest degree first, so {0, 1} is x and {2, 3, 1} is x^2 + 3x + 2 = (x +
    // 1)(x + 2), which shares both roots with the other two factors over GF(11).
    const Case cases[] = {
        {"two linear factors", 7, {{0, 1}, {1, 1}}, {1}, true},
        {"partial fractions of 1/(x(x+1)(x+2))", 7, {{0, 1}, {1, 1}, {2, 1}}, {1}, true},
        {"four factors, high right-hand side", 101, {{3, 1}, {1, 0, 1}, {5, 2}, {7, 1, 1}}, {1, 2, 3, 4, 5, 6}, true},
        {"right-hand side above the product's degree", 13, {{1, 1}, {2, 1}}, {0, 0, 0, 0, 1}, true},
        {"zero right-hand side", 7, {{0, 1}, {1, 1}}, {}, true},
        {"zero factor image", 7, {{0, 1}, {}}, {1}, false},
        {"common factor x", 7, {{0, 1}, {0, 2}}, {1}, false},
        {"common factor among three", 11, {{1, 1}, {2, 1}, {2, 3, 1}}, {1}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const FiniteField field = gf(k.p);
        std::vector<GFPoly> f;
        for (const Coeffs& c : k.f) f.push_back(fpoly(field, c));
        const GFPoly c = fpoly(field, k.c);
        // A zero factor or factors with a common root give nullopt, not a panic.
        auto sigma = try_univariate_diophantine_fp(f, c);
        ASSERT_EQ(sigma.has_value(), k.solvable);
        if (sigma) expect_solves(f, c, *sigma);
    }
}

TEST(UnivariateDiophantine, TwoLinearFactorsGiveOneAndSix) {
    const FiniteField field = gf(7);
    std::vector<GFPoly> f{fpoly(field, {0, 1}), fpoly(field, {1, 1})};
    // This is the example in combine: 1*(x + 1) + 6*x is 1 mod 7.
    auto sigma = try_univariate_diophantine_fp(f, fpoly(field, {1}));
    ASSERT_TRUE(sigma);
    EXPECT_EQ(ints((*sigma)[0]), Coeffs{1});
    EXPECT_EQ(ints((*sigma)[1]), Coeffs{6});
}

// The word path and the Integer path are one algorithm: equal answers on
// random coprime factors, for a word prime and for a prime above 2^63.
TEST(UnivariateDiophantine, WordAndIntegerPathsAgree) {
    std::mt19937_64 rng(7);
    for (const FiniteField& field : {gf(2147483647), big_field()}) {
        for (int trial = 0; trial < 20; ++trial) {
            const std::size_t r = 2 + trial % 3;
            std::vector<GFPoly> f;
            std::size_t total = 0;
            for (std::size_t i = 0; i < r; ++i) {
                GFPoly::Coeffs c;
                // The degree is 1 to 4, and setting the last coefficient to one makes each factor
                // monic, so its degree is exactly d.
                const std::size_t d = 1 + rng() % 4;
                for (std::size_t j = 0; j <= d; ++j) c.push_back(field.element(Integer(rng() >> 2)));
                c.back() = field.one();
                f.push_back(GFPoly::from_coeffs(c, field));
                total += d;
            }
            GFPoly::Coeffs cc;
            // c gets `total` coefficients, so its degree is below the product's and expect_solves
            // compares against c itself.
            for (std::size_t j = 0; j < total; ++j) cc.push_back(field.element(Integer(rng() >> 2)));
            const GFPoly c = GFPoly::from_coeffs(cc, field);
            auto sigma = try_univariate_diophantine_fp(f, c);
            // The generic template in detail serves as the reference answer for the specialised
            // path.
            auto generic = zelk_poly::factor::eez::detail::univariate_diophantine<FiniteField>(f, c);
            ASSERT_EQ(sigma.has_value(), generic.has_value());
            if (!sigma) continue;  // random factors sharing a root: rare, and declined by both
            expect_solves(f, c, *sigma);
            EXPECT_EQ(*sigma, *generic);
        }
    }
}

TEST(UnivariateDiophantine, OneFactorIsACallerError) {
    const FiniteField field = gf(7);
    std::vector<GFPoly> f{fpoly(field, {0, 1})};
    // A single factor leaves nothing to split, and the solver panics instead of declining.
    EXPECT_THROW(try_univariate_diophantine_fp(f, fpoly(field, {1})), zelk_core::Panic);
}

TEST(ShiftedVandermonde, SolvesSmallSystems) {
    struct Case { const char* name; bool big; std::int64_t p; Coeffs nodes, values, x; };
    const Case cases[] = {
        {"no nodes", false, 7, {}, {}, {}},
        {"one node", false, 7, {3}, {6}, {2}},
        {"two nodes, word prime", false, 2147483647, {2, 3}, {2 * 2 + 5 * 3, 2 * 4 + 5 * 9}, {2, 5}},
        {"two nodes, big prime", true, 0, {2, 3}, {2 * 2 + 5 * 3, 2 * 4 + 5 * 9}, {2, 5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // For big cases the prime comes from big_field and p is ignored.
        const FiniteField field = k.big ? big_field() : gf(k.p);
        Elems x = solve_shifted_transposed_vandermonde(field, elems(field, k.nodes), elems(field, k.values));
        EXPECT_EQ(x, elems(field, k.x));
    }
}

// Values made from random unknowns come back as those unknowns.
TEST(ShiftedVandermonde, RecoversRandomUnknowns) {
    std::mt19937_64 rng(11);
    for (const FiniteField& field : {gf(2147483647), gf(101), big_field()}) {
        for (std::size_t t : {2u, 5u, 12u}) {
            Elems w, x, v;
            while (w.size() < t) {
                FiniteField::Element node = field.element(Integer(rng() >> 1));
                // Zero and repeated nodes are drawn again, because the solver panics on them (see
                // BadNodesPanic); GF(101) still has enough nonzero residues for t = 12.
                if (field.is_zero(node) || std::find(w.begin(), w.end(), node) != w.end()) continue;
                w.push_back(node);
                x.push_back(field.element(Integer(rng() >> 1)));
            }
            for (std::size_t k = 0; k < t; ++k) {
                FiniteField::Element s = field.zero();
                // The exponents run from 1 to t, which is the shifted system the solver inverts.
                for (std::size_t j = 0; j < t; ++j) s = field.add(s, field.mul(x[j], field.pow(w[j], k + 1)));
                v.push_back(s);
            }
            EXPECT_EQ(solve_shifted_transposed_vandermonde(field, w, v), x) << field.name() << " t=" << t;
        }
    }
}

TEST(ShiftedVandermonde, BadNodesPanic) {
    struct Case { const char* name; Coeffs nodes; const char* message; };
    const Case cases[] = {
        {"single zero node", {0}, "nonzero generator"},
        {"zero among nodes", {2, 0, 5}, "nonzero generator"},
        {"repeated node", {2, 3, 2}, "distinct generators"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const FiniteField field = gf(101);
        // The values are all 1, so only the node checks can cause the panic.
        Coeffs values(k.nodes.size(), 1);
        try {
            solve_shifted_transposed_vandermonde(field, elems(field, k.nodes), elems(field, values));
            ADD_FAILURE() << "no panic";
        } catch (const zelk_core::Panic& e) {
            // The panic text has to match exactly, so it tells the zero-node check apart from the
            // distinctness check.
            EXPECT_STREQ(e.what(), k.message);
        }
    }
}

}  // namespace
}  // namespace zelk_poly::test
