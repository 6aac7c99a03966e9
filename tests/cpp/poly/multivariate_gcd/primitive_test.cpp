// Primitive integer images of rational polynomials, and the gcd they clear
// denominators with.
#include <gtest/gtest.h>

#include <random>

#include "poly/multivariate_gcd/primitive.hpp"
#include "../sparse/sparse_test_util.hpp"

namespace zelk_poly::multivariate_gcd::test {
namespace {

// Each case pairs two signed inputs with the gcd expected. The result has no sign whatever the
// signs of the inputs: gcd(0, -5) is 5, and gcd(0, 0) is 0.
TEST(BigintGcd, IsNeverNegative) {
    struct Case { std::int64_t a, b, g; };
    const Case cases[] = {{-12, 18, 6}, {12, -18, 6}, {-12, -18, 6}, {0, -5, 5}, {-5, 0, 5}, {0, 0, 0}, {7, 13, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
        EXPECT_EQ(bigint_gcd(Integer(c.a), Integer(c.b)), Integer(c.g));
    }
    // 3^200 does not fit in 64 bits, so this case checks big operands. gcd(-10·3^200, 4·3^200) is
    // 3^200 times gcd(10, 4) = 2, and the sign of the first operand is dropped.
    const Integer big = Integer(3).pow_u32(200);
    EXPECT_EQ(bigint_gcd(-big * Integer(10), big * Integer(4)), big * Integer(2));
}

using zelk_domain::rational::Rational;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::QPolynomial;
using zelk_poly::sparse::ZPolynomial;

// QT is one term for the brace lists below: an exponent vector with its rational coefficient.
struct QT {
    ExponentVector e;
    Rational c;
};
struct ZT {
    ExponentVector e;
    std::int64_t c;
};

// Builds a polynomial in n variables by appending the listed terms in order, so a test can write a
// polynomial inline.
QPolynomial q(std::uint64_t n, std::initializer_list<QT> terms) {
    QPolynomial r(n);
    for (const QT& t : terms) r.append_monomial(t.c, t.e);
    return r;
}
ZPolynomial z(std::uint64_t n, std::initializer_list<ZT> terms) {
    ZPolynomial r(n);
    for (const ZT& t : terms) r.append_monomial(Integer(t.c), t.e);
    return r;
}

// x = x_0, y = x_1
TEST(QmpolyToPrimitiveZmpoly, ClearsDenominatorsAndContent) {
    // Worked case "lcm, not product": the denominators 6, 4 and 9 give lcm 36, not 216. That turns
    // the input into -6x², 9y and 20z. The Lex-leading x² term is negative, so all signs flip to
    // 6, -9, -20, whose content is 1.
    struct Case { const char* name; QPolynomial in; ZPolynomial out; };
    const Case cases[] = {
        {"zero keeps its variable count", QPolynomial(3), ZPolynomial(3)},
        {"x/2 + y/3", q(2, {{{1, 0}, Rational(1, 2)}, {{0, 1}, Rational(1, 3)}}), z(2, {{{1, 0}, 3}, {{0, 1}, 2}})},
        {"integer content", q(2, {{{1, 0}, 2}, {{0, 1}, 4}}), z(2, {{{1, 0}, 1}, {{0, 1}, 2}})},
        {"-x/2: leading coefficient made positive", q(2, {{{1, 0}, Rational(-1, 2)}}), z(2, {{{1, 0}, 1}})},
        {"x - y keeps its signs", q(2, {{{1, 0}, 1}, {{0, 1}, -1}}), z(2, {{{1, 0}, 1}, {{0, 1}, -1}})},
        {"-x + y turns round", q(2, {{{1, 0}, -1}, {{0, 1}, 1}}), z(2, {{{1, 0}, 1}, {{0, 1}, -1}})},
        {"a constant", q(2, {{{0, 0}, Rational(3, 4)}}), z(2, {{{0, 0}, 1}})},
        {"2x/3 + 4y/9: lcm 9, content 2", q(2, {{{1, 0}, Rational(2, 3)}, {{0, 1}, Rational(4, 9)}}),
         z(2, {{{1, 0}, 3}, {{0, 1}, 2}})},
        {"lcm, not product, of the denominators",
         q(3, {{{2, 0, 0}, Rational(-1, 6)}, {{0, 1, 0}, Rational(1, 4)}, {{0, 0, 1}, Rational(5, 9)}}),
         z(3, {{{2, 0, 0}, 6}, {{0, 1, 0}, -9}, {{0, 0, 1}, -20}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qmpoly_to_primitive_zmpoly(c.in), c.out);
    }
}

// Whatever the visiting order of the map, the image is the same: a rational
// multiple of the input, primitive, Lex-leading coefficient positive.
TEST(QmpolyToPrimitiveZmpoly, RandomInputsGiveTheSameNormalisedImage) {
    // A fixed seed keeps the thirty random inputs the same on every run.
    std::mt19937_64 rng(3);
    for (int i = 0; i < 30; ++i) {
        QPolynomial in(3);
        for (int k = 0; k < 6; ++k) {
            // Numerators lie in [-20, 20] and denominators in [1, 12], so zero coefficients can
            // occur. Each exponent is 0, 1 or 2, so the same monomial can come up again.
            Rational c(static_cast<std::int64_t>(rng() % 41) - 20, static_cast<std::int64_t>(rng() % 12) + 1);
            in.append_monomial(c, ExponentVector{rng() % 3, rng() % 3, rng() % 3});
        }
        // The checks below read a leading coefficient, so an all-zero input is skipped.
        if (in.is_zero()) continue;
        const ZPolynomial out = qmpoly_to_primitive_zmpoly(in);
        QPolynomial copy(3);
        // Rebuilding the terms through set_term in sorted order gives a second map holding the
        // same polynomial, so the image must not depend on the order of iteration.
        for (const auto& [e, c] : in.sorted_terms()) copy.set_term(e, c);  // another map, another order
        EXPECT_EQ(qmpoly_to_primitive_zmpoly(copy), out);
        // Scaling by a nonzero rational never cancels a coefficient, so the number of terms is
        // unchanged.
        EXPECT_EQ(out.size(), in.size());
        EXPECT_FALSE(out.leading_coeff()->is_negative());
        Integer g;
        // Folding bigint_gcd over the coefficients gives their content, and a primitive image has
        // content 1.
        for (const auto& [e, c] : out.terms()) g = bigint_gcd(g, c);
        EXPECT_EQ(g, Integer(1));
        // The ratio of the leading coefficients is the one rational factor that every input term
        // must be scaled by to give its image term.
        const Rational ratio = Rational(*out.leading_coeff()) / *in.leading_coeff();
        for (const auto& [e, c] : in.terms()) EXPECT_EQ(Rational(out.coeff(e)), c * ratio);
    }
}

}  // namespace
}  // namespace zelk_poly::multivariate_gcd::test
