// Main-variable tools, evaluation and Taylor coefficients (x = x0, y = x1).
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/modular/word_field.hpp"
#include "sparse_test_util.hpp"

namespace zelk_poly::sparse::test {
namespace {

template <class D>
class SparseVariables : public ::testing::Test {
protected:
    D d = Ring<D>::domain();
    static auto c(std::int64_t v) { return Ring<D>::c(v); }
};
TYPED_TEST_SUITE(SparseVariables, Domains);

// p is x^2*y + 3*x^2 + y with x = x0 as the main variable. Each coefficient keeps both variables,
// with the x exponent set to 0.
TYPED_TEST(SparseVariables, CoefficientsInTheMainVariable) {
    using P = Poly<TypeParam>;
    P p = poly<TypeParam>(2, {{{2, 1}, 1}, {{2, 0}, 3}, {{0, 1}, 1}});
    // Only x^2*y and 3*x^2 carry x^2, so the coefficient is y + 3; a power no term has gives zero.
    EXPECT_EQ(p.coeff_of_var_pow(2), poly<TypeParam>(2, {{{0, 1}, 1}, {{0, 0}, 3}}));
    EXPECT_EQ(p.coeff_of_var_pow(5), p.zero());
    EXPECT_EQ(p.coeff_of_var_pow(0), poly<TypeParam>(2, {{{0, 1}, 1}}));
    // The leading coefficient is taken at the highest x power: 2*x^3*y + x gives 2*y. A polynomial
    // free of x is its own leading coefficient.
    EXPECT_EQ(poly<TypeParam>(2, {{{3, 1}, 2}, {{1, 0}, 1}}).leading_coeff_in(), poly<TypeParam>(2, {{{0, 1}, 2}}));
    P free = poly<TypeParam>(2, {{{0, 4}, 2}, {{0, 0}, 1}});
    EXPECT_EQ(free.leading_coeff_in(), free);
    EXPECT_EQ(p.zero().leading_coeff_in(), p.zero());

    // The y degree of x^2*y^3 + y is the largest x1 exponent, 3.
    EXPECT_EQ(poly<TypeParam>(2, {{{2, 3}, 1}, {{0, 1}, 1}}).degree_in(1), 3u);
    EXPECT_EQ(p.zero().degree_in(1), 0u);
    EXPECT_EQ(p.degree_in(7), 0u);  // beyond the vectors: does not occur
}

TYPED_TEST(SparseVariables, DroppingAndEmbeddingVariables) {
    using P = Poly<TypeParam>;
    // p is 3*y^2 + x*y.
    P p = poly<TypeParam>(2, {{{0, 2}, 3}, {{1, 1}, 1}});
    // Dropping x keeps only the terms free of it, 3*y^2, and shifts y down to x0 in one variable.
    P dropped = p.drop_main_var();
    EXPECT_EQ(dropped, poly<TypeParam>(1, {{{2}, 3}}));
    // Embedding puts a zero exponent in front, so dropping again gives the same polynomial back.
    EXPECT_EQ(poly<TypeParam>(1, {{{2}, 1}}).embed_new_main(), poly<TypeParam>(2, {{{0, 2}, 1}}));
    EXPECT_EQ(dropped.embed_new_main().drop_main_var(), dropped);

    P q = poly<TypeParam>(3, {{{0, 2, 1}, 3}, {{1, 0, 4}, 5}, {{2, 1, 0}, 7}});
    // Terms with a nonzero exponent at the dropped index vanish: at index 0 only {0,2,1} survives,
    // as {2,1}.
    EXPECT_EQ(q.drop_variable(0), poly<TypeParam>(2, {{{2, 1}, 3}}));
    EXPECT_EQ(q.drop_variable(1), poly<TypeParam>(2, {{{1, 4}, 5}}));
    // An index equal to n_vars panics, even when n_vars is 0.
    EXPECT_EQ(panic_text([&] { q.drop_variable(3); }), "var_index (3) must be < n_vars (3)");
    EXPECT_EQ(panic_text([&] { P(this->d, 0).drop_variable(0); }), "var_index (0) must be < n_vars (0)");
}

TYPED_TEST(SparseVariables, Evaluation) {
    using P = Poly<TypeParam>;
    // p is x^2*y + y, so at x = 2 it is 4y + y = 5y.
    P p = poly<TypeParam>(2, {{{2, 1}, 1}, {{0, 1}, 1}});
    // eval removes the variable, giving one variable; eval_keep below keeps two, with the x
    // exponent 0.
    EXPECT_EQ(p.eval(0, this->c(2)), poly<TypeParam>(1, {{{1}, 5}}));
    EXPECT_EQ(p.eval_keep(0, this->c(2)), poly<TypeParam>(2, {{{0, 1}, 5}}));
    // x - 2 at x = 2 cancels to the zero polynomial.
    EXPECT_EQ(poly<TypeParam>(2, {{{1, 0}, 1}, {{0, 0}, -2}}).eval_keep(0, this->c(2)), p.zero());
    EXPECT_EQ(poly<TypeParam>(1, {{{1}, 1}, {{0}, 1}}).eval(0, this->c(0)), poly<TypeParam>(0, {{{}, 1}}));
    // Terms meeting at one vector add up; x^0 counts as 1 at the point 0.
    P q = poly<TypeParam>(2, {{{3, 1}, 2}, {{1, 1}, -8}, {{0, 0}, 4}, {{0, 1}, 3}});
    // At x = 2, 16y - 16y + 4 + 3y leaves 3y + 4.
    EXPECT_EQ(q.eval_keep(0, this->c(2)), poly<TypeParam>(2, {{{0, 1}, 3}, {{0, 0}, 4}}));
    EXPECT_EQ(q.eval(1, this->c(0)), poly<TypeParam>(1, {{{0}, 4}}));
    EXPECT_EQ(panic_text([&] { p.eval(2, this->c(1)); }), "var_index (2) must be < n_vars (2)");
    EXPECT_EQ(panic_text([&] { p.eval_keep(5, this->c(1)); }), "var_index (5) must be < n_vars (2)");
}

TEST(SparseVariables, EvaluationReducesModuloP) {
    const FiniteField f = gf(5);
    // Over GF(5), x^2 + 1 at 2 gives 4 + 1 = 5, which reduces to 0.
    EXPECT_TRUE(poly<FiniteField>(1, {{{2}, 1}, {{0}, 1}}, f).eval_keep(0, f.element(Integer(2))).is_zero());
}

TYPED_TEST(SparseVariables, TaylorCoefficients) {
    using P = Poly<TypeParam>;
    // Coefficients come in rising powers of (x - a): x^2 = (x-1)^2 + 2(x-1) + 1 gives 1, 2, 1.
    EXPECT_EQ(poly<TypeParam>(1, {{{2}, 1}}).taylor_coefficients(0, this->c(1)),
              (std::vector<P>{poly<TypeParam>(1, {{{0}, 1}}), poly<TypeParam>(1, {{{0}, 2}}),
                              poly<TypeParam>(1, {{{0}, 1}})}));
    // With x^2 = (x-2)^2 + 4(x-2) + 4, the coefficients of (x^2 + 1)y are 5y, 4y, y.
    EXPECT_EQ(poly<TypeParam>(2, {{{2, 1}, 1}, {{0, 1}, 1}}).taylor_coefficients(0, this->c(2)),
              (std::vector<P>{poly<TypeParam>(2, {{{0, 1}, 5}}), poly<TypeParam>(2, {{{0, 1}, 4}}),
                              poly<TypeParam>(2, {{{0, 1}, 1}})}));
    // Zero, or a polynomial free of x, gives one coefficient: itself.
    EXPECT_EQ(P(this->d, 2).taylor_coefficients(0, this->c(3)), (std::vector<P>{P(this->d, 2)}));
    P free = poly<TypeParam>(2, {{{0, 3}, 2}});
    EXPECT_EQ(free.taylor_coefficients(0, this->c(3)), (std::vector<P>{free}));

    // x^40 around 1 is (1 + (x-1))^40, so coefficient j is the binomial C(40, j), reduced in each
    // domain by from_integer.
    auto g = poly<TypeParam>(1, {{{40}, 1}}).taylor_coefficients(0, this->c(1));
    ASSERT_EQ(g.size(), 41u);
    Integer binom(1);
    for (std::uint64_t j = 0; j <= 40; ++j) {
        EXPECT_EQ(g[j], P::from_terms(this->d, 1, {{{0}, this->d.from_integer(binom)}})) << j;
        // C(40, j+1) = C(40, j)*(40-j)/(j+1); the division is exact because the product is always
        // divisible.
        binom = binom * Integer(40 - j) / Integer(j + 1);
    }
}

// The word form of the shift (no zero test, the field copied) against the
// generic one over the same prime, lengths 0 to 12, zeros inside, a = 0.
TEST(SparseVariables, WordTaylorShiftMatchesGeneric) {
    const std::uint64_t p = 1000003;
    const zelk_domain::modular::WordField wf(p);
    const FiniteField ff = gf(static_cast<std::int64_t>(p));
    std::mt19937_64 rng(4);
    for (std::size_t len = 0; len <= 12; ++len) {
        // The shift points cover 0, 1, p - 1 and one random residue.
        for (std::uint64_t a : {std::uint64_t{0}, std::uint64_t{1}, p - 1, rng() % p}) {
            SCOPED_TRACE(std::to_string(len) + " " + std::to_string(a));
            std::vector<std::uint64_t> w(len);
            // About a third of the coefficients are zero, so zeros fall inside the vectors.
            for (std::uint64_t& c : w) c = rng() % 3 == 0 ? 0 : rng() % p;
            std::vector<FiniteField::Element> g;
            for (std::uint64_t c : w) g.push_back(ff.from_integer(Integer(c)));
            // Both forms shift in place; the word results are then turned into field elements and
            // compared one by one.
            taylor_shift(wf, std::span<std::uint64_t>(w), a);
            taylor_shift(ff, std::span<FiniteField::Element>(g), ff.from_integer(Integer(a)));
            for (std::size_t i = 0; i < len; ++i) EXPECT_EQ(ff.from_integer(Integer(w[i])), g[i]) << i;
        }
    }
}

// sum g_j (x_v - a)^j gives the polynomial back, for every variable.
TYPED_TEST(SparseVariables, TaylorExpansionRecomposes) {
    using P = Poly<TypeParam>;
    std::mt19937_64 rng(9);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // Three variables, up to 10 terms, exponents below 6; v cycles through 0, 1 and 2, and a
        // runs from -5 to 6.
        P p = random_poly(rng, 3, 10, 6, this->d);
        const std::size_t v = round % 3;
        const auto a = this->c(static_cast<std::int64_t>(round) - 5);
        auto g = p.taylor_coefficients(v, a);
        ASSERT_EQ(g.size(), p.degree_in(v) + 1);
        ExponentVector xv(3, 0);
        xv[v] = 1;
        // shift is x_v - a; power takes the values (x_v - a)^j in turn.
        P shift = P::from_terms(this->d, 3, {{xv, this->c(1)}, {{0, 0, 0}, this->d.neg(a)}});
        P sum = p.zero(), power = p.one();
        for (const P& gj : g) {
            EXPECT_EQ(gj.degree_in(v), 0u);
            sum = sum.add(gj.mul(power));
            power = power.mul(shift);
        }
        EXPECT_EQ(sum, p);
        // The constant Taylor coefficient equals p at x_v = a, with the variable count kept.
        EXPECT_EQ(g[0], p.eval_keep(v, a));
    }
}

}  // namespace
}  // namespace zelk_poly::sparse::test
