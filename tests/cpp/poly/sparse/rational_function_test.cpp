// Rational functions: the normal form from_num_den gives (exact numerator and
// denominator, since callers compare and print them), the field operations'
// shortcuts, and field laws on random univariate values, where the normal
// form is unique.
#include <gtest/gtest.h>

#include <random>

#include "core/error.hpp"
#include "poly/sparse/rational.hpp"
#include "sparse_test_util.hpp"

namespace zelk_poly::rational::test {
namespace {

using zelk_domain::domain::RationalDomain;
using zelk_domain::rational::Rational;
using zelk_poly::sparse::ExponentVector;

struct T {
    ExponentVector e;
    Rational c;
};

QPolynomial p(std::uint64_t n_vars, std::initializer_list<T> terms) {
    QPolynomial r(n_vars);
    for (const T& t : terms) r.append_monomial(t.c, t.e);
    return r;
}

// x = x_0, y = x_1
QPolynomial x1() { return p(1, {{{1}, 1}}); }
QPolynomial c1(Rational c) { return p(1, {{{0}, c}}); }
QPolynomial x2() { return p(2, {{{1, 0}, 1}}); }
QPolynomial y2() { return p(2, {{{0, 1}, 1}}); }
QPolynomial c2(Rational c) { return p(2, {{{0, 0}, c}}); }

RationalPolynomial f(QPolynomial n, QPolynomial d) { return RationalPolynomial::from_num_den(std::move(n), std::move(d)); }

void expect_parts(const RationalPolynomial& r, const QPolynomial& num, const QPolynomial& den) {
    EXPECT_EQ(r.num, num);
    EXPECT_EQ(r.den, den);
}

TEST(RationalFunction, FromNumDenNormalForm) {
    const QPolynomial x = x1(), one = c1(1);
    struct Case { const char* name; QPolynomial num, den, want_num, want_den; };
    const Case cases[] = {
        {"common factor and scale", c1(2) * x + c1(2), c1(4) * x + c1(4), c1(Rational(1, 2)), one},
        {"gcd of degree 2 over a non-monic gcd", c1(3) * x * x + c1(3), c1(6) * x * x + c1(6), c1(Rational(1, 2)), one},
        {"denominator made monic", x, c1(2) * x + c1(2), c1(Rational(1, 2)) * x, x + one},
        {"negative leading coefficient", one, c1(-1) * x + one, c1(-1), x - one},
        {"gcd with a leading coefficient that is not a unit",
         (c1(2) * x + one) * (x + c1(3)), (c1(2) * x + one) * (x - c1(5)) * c1(Rational(1, 7)),
         c1(7) * x + c1(21), x - c1(5)},
        {"fractions on both sides", x * x - one, c1(Rational(1, 3)) * x + c1(Rational(1, 3)),
         c1(3) * x - c1(3), one},
        {"zero numerator kept as given", c1(0) * x, c1(3) * x, QPolynomial(1), c1(3) * x},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_parts(f(c.num, c.den), c.want_num, c.want_den);
    }
}

TEST(RationalFunction, SeveralVariablesOnlyRescale) {
    const QPolynomial x = x2(), y = y2();
    // 1/(x - 2y), and the same from 2/(2x - 4y)
    expect_parts(f(c2(1), x - c2(2) * y), c2(1), x - c2(2) * y);
    expect_parts(f(c2(2), c2(2) * x - c2(4) * y), c2(1), x - c2(2) * y);
    // xy/x stays: no multivariate gcd
    expect_parts(f(x * y, x), x * y, x);
    // the Lex-leading term of y + 2x is 2x
    expect_parts(f(c2(1), y + c2(2) * x), c2(Rational(1, 2)), x + c2(Rational(1, 2)) * y);
    // no variables: constants
    expect_parts(f(p(0, {{{}, 6}}), p(0, {{{}, 4}})), p(0, {{{}, Rational(3, 2)}}), p(0, {{{}, 1}}));
}

TEST(RationalFunction, Failures) {
    try {
        f(x1(), QPolynomial(1));
        ADD_FAILURE() << "no panic";
    } catch (const zelk_core::Panic& e) {
        EXPECT_STREQ(e.what(), "RationalPolynomial::from_num_den: denominator is zero");
    }
    const RationalPolynomial a = f(x1(), x1() + c1(1));
    const RationalPolynomial zero = RationalPolynomial::zero(1);
    EXPECT_FALSE(a.div(zero).has_value());
    EXPECT_FALSE(zero.inv().has_value());
    try {
        (void)a.mul(RationalPolynomial::one(2));
        ADD_FAILURE() << "no panic";
    } catch (const zelk_core::Panic& e) {
        EXPECT_STREQ(e.what(), "polynomials must have the same number of variables");
    }
}

TEST(RationalFunction, Operations) {
    const QPolynomial x = x1(), one = c1(1);
    const RationalPolynomial over_x = f(one, x);
    // equal denominators are added over the common one
    expect_parts(over_x + over_x, c1(2), x);
    // and the sum is still cancelled
    expect_parts(f(x, x + one) + f(one, x + one), one, one);
    expect_parts(f(one, x - one) - f(one, x + one), c1(2), x * x - one);
    // 1/x + 1/y = (x + y)/(xy)
    expect_parts(f(c2(1), x2()) + f(c2(1), y2()), x2() + y2(), x2() * y2());
    // a - a: zero numerator over a's denominator
    const RationalPolynomial a = f(c1(3) * x, x * x + c1(2));
    const RationalPolynomial diff = a - a;
    EXPECT_TRUE(diff.is_zero());
    EXPECT_EQ(diff.den, a.den);
    // a sum with zero is a copy, even of an unnormalised zero
    EXPECT_EQ(diff + a, a);
    EXPECT_EQ(a + diff, a);
    // a * 0 is 0/1
    expect_parts(a * RationalPolynomial::zero(1), QPolynomial(1), one);
    expect_parts(f(x, x + one) * f(x + one, x), one, one);
    expect_parts(*f(x, x + one).div(f(x, x - one)), x - one, x + one);
    expect_parts(*RationalPolynomial::zero(1).div(a), QPolynomial(1), one);
    // inv swaps without normalising
    expect_parts(*f(c1(2) * x, one).inv(), one, c1(2) * x);
    expect_parts(RationalPolynomial::one(3), p(3, {{{}, 1}}), p(3, {{{}, 1}}));
}

// In several variables sums, products and quotients go through integer
// kernel products and reduce each coefficient once; the parts must be those
// of the operation over Q followed by scaling both by lc(den): rational and
// past-a-word coefficients, denominators left unnormalised by inv() (a
// negative leading coefficient), sums that cancel (the zero keeps its
// unnormalised denominator), and products small and large enough for the
// packed kernels.
TEST(RationalFunction, SeveralVariablesMatchArithmeticOverQ) {
    std::mt19937_64 rng(11);
    const Rational big = *Rational::from_string("340282366920938463463374607431768211507/18446744073709551629");
    auto random_part = [&](std::uint64_t n_vars, int terms) {
        QPolynomial q = zelk_poly::sparse::test::random_poly<RationalDomain>(rng, n_vars, terms, 4);
        if (q.is_zero()) q = p(n_vars, {{ExponentVector(n_vars, 1), 1}});
        const Rational scale[] = {Rational(1), Rational(-3, 7), big, Rational(5, 2) * big};
        return q.mul_scalar(scale[rng() % 4]);
    };
    auto reference = [](QPolynomial num, QPolynomial den) {
        if (num.is_zero()) return RationalPolynomial{std::move(num), std::move(den)};
        const Rational lc = *den.leading_coeff();
        return RationalPolynomial{num.div_scalar(lc), den.div_scalar(lc)};
    };
    for (int i = 0; i < 120; ++i) {
        SCOPED_TRACE(i);
        const std::uint64_t n_vars = 2 + i % 3;
        const int terms = i % 2 ? 3 : 24;
        RationalPolynomial a = f(random_part(n_vars, terms), random_part(n_vars, terms));
        RationalPolynomial b = f(random_part(n_vars, terms), random_part(n_vars, 4));
        if (i % 5 == 0) b = *b.inv();
        if (i % 7 == 0) b = RationalPolynomial{a.num.neg().mul_scalar(Rational(3)), a.den.mul_scalar(Rational(3))};
        EXPECT_EQ(a + b, reference(a.num * b.den + b.num * a.den, a.den * b.den));
        EXPECT_EQ(a - b, reference(a.num * b.den - b.num * a.den, a.den * b.den));
        EXPECT_EQ(a * b, reference(a.num * b.num, a.den * b.den));
        EXPECT_EQ(*a.div(b), reference(a.num * b.den, a.den * b.num));
    }
}

// In one variable sums go over Z with one gcd; the parts must be those of
// from_num_den on the sum over Q: rational and past-a-word coefficients,
// denominators left unnormalised by inv() (a negative leading
// coefficient), constants, shared factors that cancel and sums that vanish
// (the zero keeps its unnormalised denominator).
TEST(RationalFunction, OneVariableSumsMatchTheNormalForm) {
    std::mt19937_64 rng(17);
    const Rational big = *Rational::from_string("340282366920938463463374607431768211507/18446744073709551629");
    auto random_part = [&](int terms) {
        QPolynomial q = zelk_poly::sparse::test::random_poly<RationalDomain>(rng, 1, terms, 6);
        if (q.is_zero()) q = c1(1);
        const Rational scale[] = {Rational(1), Rational(-3, 7), big, Rational(5, 2) * big};
        return q.mul_scalar(scale[rng() % 4]);
    };
    for (int i = 0; i < 120; ++i) {
        SCOPED_TRACE(i);
        const QPolynomial common = x1() + c1(static_cast<std::int64_t>(rng() % 5) - 2);
        RationalPolynomial a = f(random_part(1 + i % 4) * common, random_part(1 + i % 3));
        RationalPolynomial b = f(random_part(1 + i % 5), random_part(i % 2 ? 1 : 3) * common);
        if (i % 5 == 0) b = *b.inv();
        if (i % 7 == 0) b = RationalPolynomial{a.num.neg().mul_scalar(Rational(3)), a.den.mul_scalar(Rational(3))};
        EXPECT_EQ(a + b, f(a.num * b.den + b.num * a.den, a.den * b.den));
        EXPECT_EQ(a - b, f(a.num * b.den - b.num * a.den, a.den * b.den));
    }
}

TEST(RationalFunction, UnivariateFieldLaws) {
    std::mt19937_64 rng(5);
    auto random_value = [&] {
        auto num = zelk_poly::sparse::test::random_poly<RationalDomain>(rng, 1, 4, 4);
        auto den = zelk_poly::sparse::test::random_poly<RationalDomain>(rng, 1, 3, 3);
        if (num.is_zero()) num = c1(1);
        if (den.is_zero()) den = c1(1);
        // a shared factor for the normalisation to remove
        const QPolynomial common = x1() + c1(static_cast<std::int64_t>(rng() % 5) - 2);
        return f(num * common, den * common);
    };
    for (int i = 0; i < 40; ++i) {
        const RationalPolynomial a = random_value(), b = random_value(), c = random_value();
        EXPECT_EQ((a + b) - b, a + RationalPolynomial::zero(1));
        EXPECT_EQ((a + b) * c, a * c + b * c);
        if (!b.is_zero()) {
            EXPECT_EQ(*(a * b).div(b), a.is_zero() ? RationalPolynomial::zero(1) : a);
        }
        // the normal form: monic denominator, coprime parts
        if (!a.is_zero()) {
            EXPECT_TRUE(a.den.leading_coeff()->is_one());
            EXPECT_EQ(sparse_to_dense_uni(a.num).gcd(sparse_to_dense_uni(a.den)).degree(), 0);
        }
    }
}

TEST(RationalFunction, DenseConversions) {
    EXPECT_EQ(sparse_to_dense_uni(c1(3) * x1() * x1() + c1(1)).coeffs, std::vector<Rational>({1, 0, 3}));
    EXPECT_TRUE(sparse_to_dense_uni(QPolynomial(1)).is_zero());
    const auto d = QPoly::from_coeffs({0, 0, 5}, RationalDomain{});
    EXPECT_EQ(dense_to_sparse_uni(d), c1(5) * x1() * x1());
    EXPECT_EQ(dense_to_sparse_uni(QPoly(RationalDomain{})), QPolynomial(1));
    EXPECT_THROW(sparse_to_dense_uni(p(0, {{{}, 2}})), zelk_core::Panic);
}

}  // namespace
}  // namespace zelk_poly::rational::test
