// Construction, term access and ring arithmetic of sparse polynomials.
#include <atomic>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/interrupt.hpp"
#include "poly/core/dense.hpp"
#include "poly/sparse/word_image.hpp"
#include "sparse_test_util.hpp"

namespace zelk_poly::sparse::test {
namespace {

// The largest exponent a field can hold; adding any positive exponent to it overflows, which the
// overflow test relies on.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Typed fixture: each SparseRing test runs once per type in Domains, with d the domain from
// Ring<D>::domain() and c turning a small integer into that domain's element.
template <class D>
class SparseRing : public ::testing::Test {
protected:
    D d = Ring<D>::domain();
    static auto c(std::int64_t v) { return Ring<D>::c(v); }
};
TYPED_TEST_SUITE(SparseRing, Domains);

// Each case gives raw (exponent, coefficient) pairs and the terms expected to be stored. In "long
// list cut", {1,5} and {1,7} are both cut to {1} for one variable, so the later pair wins with 2;
// in "no variables", {3} is cut to {} and 6 replaces 4.
TYPED_TEST(SparseRing, FromTermsNormalisesAndLaterPairsWin) {
    using P = Poly<TypeParam>;
    auto c = [](std::int64_t v) { return Ring<TypeParam>::c(v); };
    struct Case {
        const char* name;
        std::uint64_t n_vars;
        std::vector<std::pair<ExponentVector, std::int64_t>> pairs;
        std::vector<std::pair<ExponentVector, std::int64_t>> stored;
    };
    const std::vector<Case> cases = {
        {"empty list", 2, {}, {}},
        {"later pair replaces", 2, {{{1, 2}, 3}, {{1, 2}, 5}}, {{{1, 2}, 5}}},
        {"zero removes", 2, {{{1, 2}, 3}, {{1, 2}, 0}}, {}},
        {"short list padded", 3, {{{2}, 1}}, {{{2, 0, 0}, 1}}},
        {"long list cut", 1, {{{1, 5}, 1}, {{1, 7}, 2}}, {{{1}, 2}}},
        {"no variables", 0, {{{3}, 4}, {{}, 6}}, {{{}, 6}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Coefficients are converted to domain elements first, so the same cases serve every
        // domain.
        std::vector<std::pair<ExponentVector, typename P::Element>> in;
        for (const auto& [e, v] : k.pairs) in.emplace_back(e, c(v));
        P p = P::from_terms(this->d, k.n_vars, std::move(in));
        EXPECT_EQ(p.n_vars(), k.n_vars);
        ASSERT_EQ(p.size(), k.stored.size());
        for (const auto& [e, v] : k.stored) {
            // Lookups use vectors of exactly n_vars entries, so this also checks that stored keys
            // were padded or cut.
            ASSERT_TRUE(p.terms().contains(e));
            EXPECT_EQ(p.terms().at(e), c(v));
        }
    }
}

TYPED_TEST(SparseRing, TermAccess) {
    using P = Poly<TypeParam>;
    P p = poly<TypeParam>(2, {{{0, 5}, 1}, {{1, 0}, 2}});
    // The leading term is {1,0} although {0,5} has the higher total degree: the first exponent
    // decides, and sorted_terms lists terms in ascending order of that same ordering.
    auto lt = p.leading_term();
    ASSERT_TRUE(lt.has_value());
    EXPECT_EQ(lt->first, (ExponentVector{1, 0}));
    EXPECT_EQ(lt->second, this->c(2));
    EXPECT_EQ(*p.leading_coeff(), this->c(2));
    auto sorted = p.sorted_terms();
    ASSERT_EQ(sorted.size(), 2u);
    EXPECT_EQ(sorted[0].first, (ExponentVector{0, 5}));
    EXPECT_EQ(sorted[1].first, (ExponentVector{1, 0}));
    // Total degree is the largest sum over all terms, 0+5 = 5, not the leading term's 1.
    EXPECT_EQ(p.total_degree(), 5u);
    EXPECT_EQ(p.coeff({0, 4}), this->c(0));
    EXPECT_EQ(p.coeff({1}), this->c(2));  // short list: missing exponents are 0

    // zero() keeps the variable count and domain; its accessors report emptiness with an empty
    // optional, a null coefficient pointer and no total degree.
    P z = p.zero();
    EXPECT_FALSE(z.leading_term().has_value());
    EXPECT_EQ(z.leading_coeff(), nullptr);
    EXPECT_TRUE(z.sorted_terms().empty());
    EXPECT_FALSE(z.total_degree().has_value());

    P one = P(this->d, 3).one();
    EXPECT_EQ(one.size(), 1u);
    EXPECT_EQ(one.coeff({0, 0, 0}), this->c(1));
    EXPECT_EQ(one.total_degree(), 0u);

    // set_term: zero on an absent term changes nothing; zero on a present one removes it.
    P q = p;
    q.set_term({3, 3}, this->c(0));
    EXPECT_EQ(q, p);
    q.set_term({1}, this->c(0));
    EXPECT_EQ(q.size(), 1u);
    // append_monomial: -3 onto 3 removes the term.
    q.append_monomial(this->c(3), {2, 2});
    q.append_monomial(this->c(-3), {2, 2});
    EXPECT_EQ(q.size(), 1u);
}

// In GF(7), 4+5 = 9 reduces to 2, and 2+5 = 7 reduces to 0, so the third append removes the term
// and leaves the zero polynomial.
TEST(SparseFiniteField, AppendReducesAndCancels) {
    const FiniteField f = gf(7);
    Poly<FiniteField> p(f, 1);
    p.append_monomial(f.element(Integer(4)), {1});
    p.append_monomial(f.element(Integer(5)), {1});
    EXPECT_EQ(p.coeff({1}), f.element(Integer(2)));
    p.append_monomial(f.element(Integer(5)), {1});
    EXPECT_TRUE(p.is_zero());
}

// Equality also compares the field and the variable count, so two empty polynomials differ when
// either differs.
TEST(SparseFiniteField, EqualityNeedsTheSameFieldAndVariableCount) {
    EXPECT_NE(poly<FiniteField>(1, {{{1}, 1}}, gf(5)), poly<FiniteField>(1, {{{1}, 1}}, gf(7)));
    EXPECT_EQ(poly<FiniteField>(1, {}, gf(5)), poly<FiniteField>(1, {}, gf(5)));
    EXPECT_NE(poly<FiniteField>(1, {}, gf(5)), poly<FiniteField>(2, {}, gf(5)));
}

TEST(SparseFiniteField, MixedFieldsAreAUserError) {
    auto a = poly<FiniteField>(1, {{{1}, 1}}, gf(5));
    auto b = poly<FiniteField>(1, {{{1}, 1}}, gf(7));
    // Unary + turns each captureless lambda into a plain function pointer, giving the initializer
    // list a single element type.
    for (auto op : {+[](const Poly<FiniteField>& x, const Poly<FiniteField>& y) { return x.add(y); },
                    +[](const Poly<FiniteField>& x, const Poly<FiniteField>& y) { return x.sub(y); },
                    +[](const Poly<FiniteField>& x, const Poly<FiniteField>& y) { return x.mul(y); }}) {
        try {
            op(a, b);
            ADD_FAILURE() << "no error";
        } catch (const zelk_core::UserError& e) {
            // The message names both fields, so the check covers the whole error text, not just
            // the exception type.
            EXPECT_STREQ(e.what(), "cannot combine elements of GF(5) and GF(7)");
        }
    }
}

// In GF(5), 2x·3x = 6x² reduces to x², and (x+1)(x+4) = x²+5x+4 reduces to x²+4; the x term's
// coefficient is 0 and must not be stored, hence size 2.
TEST(SparseFiniteField, ProductsReduceModuloP) {
    const FiniteField f = gf(5);
    EXPECT_EQ(poly<FiniteField>(1, {{{1}, 2}}, f).mul(poly<FiniteField>(1, {{{1}, 3}}, f)),
              poly<FiniteField>(1, {{{2}, 1}}, f));
    auto p = poly<FiniteField>(1, {{{1}, 1}, {{0}, 1}}, f).mul(poly<FiniteField>(1, {{{1}, 1}, {{0}, 4}}, f));
    EXPECT_EQ(p, poly<FiniteField>(1, {{{2}, 1}, {{0}, 4}}, f));
    EXPECT_EQ(p.size(), 2u);
}

TYPED_TEST(SparseRing, ArithmeticEdgeCases) {
    using P = Poly<TypeParam>;
    P p = poly<TypeParam>(2, {{{1, 2}, 3}, {{0, 0}, 1}});
    P z = p.zero();
    EXPECT_EQ(p.add(p.neg()), z);
    EXPECT_EQ(p.sub(p), z);
    EXPECT_EQ(p.add(z), p);
    EXPECT_EQ(z.add(p), p);
    EXPECT_EQ(z.neg(), z);
    EXPECT_EQ(p.mul(z), z);
    EXPECT_EQ(z.mul(p), z);

    P sum = poly<TypeParam>(2, {{{1, 0}, 1}, {{0, 1}, 1}});
    P diff = poly<TypeParam>(2, {{{1, 0}, 1}, {{0, 1}, -1}});
    // (x0+x1)(x0−x1): the two x0·x1 cross terms cancel, so the product must not keep a zero entry
    // for them.
    P prod = sum.mul(diff);
    EXPECT_EQ(prod, poly<TypeParam>(2, {{{2, 0}, 1}, {{0, 2}, -1}}));
    EXPECT_EQ(prod.size(), 2u);  // no x0 x1 term stored

    EXPECT_EQ(p.mul_scalar(this->c(0)), z);
    EXPECT_EQ(p.mul_scalar(this->c(1)), p);
    EXPECT_EQ(p.mul_scalar(this->c(-2)), p.add(p).neg());

    EXPECT_EQ(p.mul_monomial({1, 0}), poly<TypeParam>(2, {{{2, 2}, 3}, {{1, 0}, 1}}));
    EXPECT_EQ(p.mul_monomial({0, 0}), p);
    // mul_monomial demands exactly n_vars exponents and panics otherwise, unlike coeff, which pads
    // a short list.
    EXPECT_EQ(panic_text([&] { p.mul_monomial({1}); }), "exponent vector must have length 2");

    // Variable counts are checked first, also against a zero operand.
    P other = poly<TypeParam>(3, {{{1, 0, 0}, 1}});
    for (auto op : {+[](const P& a, const P& b) { return a.add(b); },
                    +[](const P& a, const P& b) { return a.sub(b); },
                    +[](const P& a, const P& b) { return a.mul(b); }}) {
        // The zero operand check on the next line shows the variable-count check comes before any
        // shortcut for zero.
        EXPECT_EQ(panic_text([&] { op(p, other); }), "polynomials must have the same number of variables");
        EXPECT_EQ(panic_text([&] { op(z, other.zero()); }), "polynomials must have the same number of variables");
    }
}

// A sum or difference with a kernel's list merges the terms into a list,
// in whatever packing both operands fit (the product's own, a wider one,
// two words, none: then a map). Each is checked against the same sum of
// map-held copies, and that a merged result is a list (in Lex order).
TYPED_TEST(SparseRing, SumsWithKernelListsMerge) {
    using P = Poly<TypeParam>;
    std::mt19937_64 rng(7);
    // Products of two random 20-term polynomials are the kernel-built values whose terms are held
    // as a list.
    auto product = [&](std::uint64_t n, std::uint64_t max_exp) {
        return random_poly<TypeParam>(rng, n, 20, max_exp).mul(random_poly<TypeParam>(rng, n, 20, max_exp));
    };
    // Rebuilding from terms() gives a map-held copy of equal value, the reference each merged
    // result is compared with.
    auto as_map = [](const P& p) { return P::from_map(p.domain(), p.n_vars(), p.terms()); };
    // term_list returns the stored list when there is one and otherwise fills scratch, so
    // comparing addresses tells whether p holds a list.
    auto listed = [](const P& p) {
        typename P::TermList scratch;
        return &p.term_list(scratch) != &scratch;
    };
    const P a = product(3, 6), b = product(3, 6), high = product(3, 40), wide = product(10, 1000);
    // 2^62 in all three exponents is the "past two words" case, whose sum is not required to be a
    // list below.
    const std::uint64_t top = std::uint64_t{1} << 62;
    const struct {
        const char* name;
        P x, y;
    } cases[] = {
        {"list and map", a, random_poly<TypeParam>(rng, 3, 30, 8)},
        {"map and list", random_poly<TypeParam>(rng, 3, 30, 8), a},
        {"two lists", a, b},
        {"packings apart", a, high},
        {"the map needs wider fields", a, poly<TypeParam>(3, {{{0, 500, 1}, 2}, {{0, 0, 0}, 1}})},
        {"two words", wide, random_poly<TypeParam>(rng, 10, 30, 1000)},
        {"past two words", a, poly<TypeParam>(3, {{{top, top, top}, 1}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const P sum = c.x.add(c.y), diff = c.x.sub(c.y);
        EXPECT_EQ(sum, as_map(c.x).add(as_map(c.y)));
        EXPECT_EQ(diff, as_map(c.x).sub(as_map(c.y)));
        // Adding y back to the difference must give x exactly, whatever packing the intermediate
        // used.
        EXPECT_EQ(diff.add(c.y), c.x);
        if (std::string(c.name) != "past two words") {
            EXPECT_TRUE(listed(sum));
        }
    }
    // Cancellation: to zero, and down to the terms of the map.
    const P m = random_poly<TypeParam>(rng, 3, 10, 8);
    EXPECT_TRUE(a.sub(a).is_zero());
    EXPECT_TRUE(a.add(a.neg()).is_zero());
    // Adding and then subtracting a must leave exactly m's terms, with every one of a's terms
    // cancelled.
    EXPECT_EQ(a.add(m).sub(a), m);
}

TEST(SparseRational, MulScalarByAHalf) {
    auto p = poly<RationalDomain>(1, {{{1}, 2}, {{0}, 3}});
    auto h = p.mul_scalar(Rational(Integer(1), Integer(2)));
    EXPECT_EQ(h.coeff({1}), Rational(1));
    EXPECT_EQ(h.coeff({0}), Rational(Integer(3), Integer(2)));
}

// The product agrees with the dense product under the Kronecker map
// x_i -> x^(B^i), B above every exponent of the product.
TYPED_TEST(SparseRing, ProductMatchesKroneckerImage) {
    using P = Poly<TypeParam>;
    using Dense = zelk_poly::dense::DenseUnivariatePolynomial<TypeParam>;
    // The image is one-to-one only while every exponent of the product stays below kBase.
    constexpr std::uint64_t kBase = 16;
    auto image = [&](const P& p) {
        std::vector<typename P::Element> coeffs;
        for (const auto& [e, c] : p.terms()) {
            std::uint64_t k = 0;
            // Reads exponents from the last variable down, so {2,1,3} maps to 3·256 + 1·16 + 2 =
            // 786.
            for (std::size_t i = e.size(); i-- > 0;) k = k * kBase + e[i];
            if (coeffs.size() <= k) coeffs.resize(k + 1, this->d.zero());
            coeffs[k] = c;
        }
        return Dense::from_coeffs(std::move(coeffs), this->d);
    };
    std::mt19937_64 rng(7);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        P a = random_poly(rng, 3, 1 + round % 12, 8, this->d);
        P b = random_poly(rng, 3, 1 + round % 9, 8, this->d);
        P ab = a.mul(b);
        EXPECT_EQ(image(ab), image(a).mul(image(b)));
        EXPECT_EQ(ab, b.mul(a));
        // A product never stores a zero coefficient.
        for (const auto& [e, c] : ab.terms()) EXPECT_FALSE(this->d.is_zero(c));
        P s = random_poly(rng, 3, 5, 8, this->d);
        EXPECT_EQ(a.add(s).mul(b), ab.add(s.mul(b)));
        EXPECT_EQ(a.sub(s), a.add(s.neg()));
    }
}

TYPED_TEST(SparseRing, ExponentOverflowIsAnOverflowError) {
    using P = Poly<TypeParam>;
    // big has kMax in x1, so multiplying by x1 needs kMax+1 and overflows the exponent itself.
    P big = poly<TypeParam>(2, {{{0, kMax}, 1}});
    P x1 = poly<TypeParam>(2, {{{0, 1}, 1}});
    P x0 = poly<TypeParam>(2, {{{1, 0}, 1}});
    auto expect_overflow = [](auto&& f) {
        try {
            f();
            ADD_FAILURE() << "no overflow";
        } catch (const zelk_core::OverflowError& e) {
            EXPECT_STREQ(e.what(), "monomial exponent overflow");
        }
    };
    expect_overflow([&] { big.mul(x1); });
    expect_overflow([&] { big.mul_monomial({0, 1}); });
    // Multiplying by x0 gives {1, kMax}, where each exponent fits, but the total degree 1 + kMax
    // overflows when total_degree sums them.
    expect_overflow([&] { big.mul(x0).total_degree(); });  // the product itself is fine
    EXPECT_EQ(big.total_degree(), kMax);
}

TEST(SparseHashing, CopiesKeepKeysAndNewMapsDrawFreshOnes) {
    auto p = poly<IntegerDomain>(2, {{{1, 2}, 3}});
    auto copy = p;
    auto fresh = p.zero();
    const ExponentVector e{1, 2};
    // A copy shares the original's hash function, so the same key hashes alike; a newly made map
    // draws its own, so the hashes differ.
    EXPECT_EQ(copy.terms().hash_function()(e), p.terms().hash_function()(e));
    EXPECT_NE(fresh.terms().hash_function()(e), p.terms().hash_function()(e));
}

// Values built, multiplied and compared on pool workers at once.
TEST(SparseConcurrency, ProductsOnThePool) {
    std::mt19937_64 rng(11);
    auto a = random_poly<RationalDomain>(rng, 4, 40, 6);
    auto b = random_poly<RationalDomain>(rng, 4, 40, 6);
    const auto expected = a.mul(b);
    std::atomic<int> mismatches{0};
    // Each of the 64 iterations uses its own generator seeded 100+i, while a, b and expected are
    // shared between workers and only read.
    tbb::parallel_for(0, 64, [&](int i) {
        std::mt19937_64 local(100 + i);
        auto x = random_poly<IntegerDomain>(local, 3, 30, 5);
        auto y = random_poly<IntegerDomain>(local, 3, 30, 5);
        // Besides comparing x·y with y·x, their difference must have no stored terms at all.
        if (x.mul(y) != y.mul(x) || x.mul(y).sub(y.mul(x)).size() != 0) ++mismatches;
        if (a.mul(b) != expected) ++mismatches;
        auto f = random_poly<FiniteField>(local, 2, 20, 5);
        if (f.mul(f.one()) != f) ++mismatches;
    });
    EXPECT_EQ(mismatches.load(), 0);
}

// A product keeps its terms as a list; the map built from it on first use
// and the reduction modulo a word prime are passes over millions of terms
// in a large gcd, so both poll. An interrupted build leaves a map that the
// next reader builds again, whole.
TEST(SparseInterrupt, PassesOverAProductsTermsPollAndStartOver) {
    std::mt19937_64 rng(5);
    const auto a = random_poly<IntegerDomain>(rng, 4, 200, 9);
    const auto b = random_poly<IntegerDomain>(rng, 4, 200, 9);
    const auto p = a.mul(b);
    // The copy is taken before any interrupted pass, so it serves as a second value whose map is
    // built normally afterwards.
    const auto copy = p;
    {
        // The poll always answers true, so the first poll in the map build and in the reduction
        // modulo 1000003 throws Interrupted.
        zelk_core::interrupt::Scope host([] { return true; });
        EXPECT_THROW((void)p.terms(), zelk_core::interrupt::Interrupted);
        EXPECT_THROW((void)zelk_poly::word_image::reduce(p, zelk_domain::modular::WordField(1000003)),
                     zelk_core::interrupt::Interrupted);
    }
    Poly<IntegerDomain>::TermList scratch;
    // After the scope ends, the list is read directly; the checks below confirm that the map built
    // on the next use is complete.
    const auto& list = p.term_list(scratch);
    ASSERT_GT(list.size(), 5000u);
    EXPECT_EQ(copy.terms().size(), list.size());
    ExponentVector e(4);
    for (std::size_t k = 0; k < list.size(); ++k) {
        // list.exponent(k, i) reads exponent i of term k from the list's storage into an ordinary
        // exponent vector for lookup.
        for (std::size_t i = 0; i < 4; ++i) e[i] = list.exponent(k, i);
        const auto it = p.terms().find(e);
        ASSERT_NE(it, p.terms().end());
        EXPECT_EQ(it->second, list.coeffs[k]);
    }
    // The interrupted passes must leave p's value unchanged, equal to a freshly computed product.
    EXPECT_EQ(p, a.mul(b));
}

}  // namespace
}  // namespace zelk_poly::sparse::test
