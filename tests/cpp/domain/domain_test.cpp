// Contracts of IntegerDomain and RationalDomain, and ring axioms for every domain.
#include "domain/domain.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "domain/algebraic.hpp"
#include "domain/finite_field.hpp"

namespace {

using zelk_domain::algebraic::AlgebraicExtension;
using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::domain::require_same_domain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

const IntegerDomain ZZ;
const RationalDomain QQ;

TEST(IntegerDomain, DivAnswersOnlyExactQuotients) {
    struct Case { std::int64_t a, b; std::optional<std::int64_t> q; };
    const Case kCases[] = {{0, 0, {}}, {5, 0, {}}, {0, 7, 0}, {-12, -4, 3}, {7, 3, {}}, {-6, 3, -2}, {7, 2, {}}};
    for (const Case& c : kCases) {
        std::optional<Integer> q = ZZ.div(c.a, c.b);
        EXPECT_EQ(q.has_value(), c.q.has_value()) << c.a << " / " << c.b;
        if (q && c.q) EXPECT_EQ(*q, *c.q);
    }
}

TEST(IntegerDomain, DivRemTruncatesAndGcdKeepsItsSign) {
    struct DivRem { std::int64_t a, b, q, r; };
    for (const DivRem& c : {DivRem{7, 2, 3, 1}, DivRem{-7, 2, -3, -1}, DivRem{7, -2, -3, 1}}) {
        auto qr = ZZ.div_rem(c.a, c.b);
        ASSERT_TRUE(qr);
        EXPECT_EQ(qr->first, c.q);
        EXPECT_EQ(qr->second, c.r);
    }
    EXPECT_FALSE(ZZ.div_rem(7, 0));
    struct Gcd { std::int64_t a, b, g; };
    const Gcd kGcds[] = {{12, 18, 6}, {-4, 6, 2}, {4, -6, -2}, {-5, 0, -5}, {0, -5, -5}, {0, 0, 0}, {-12, -18, -6}};
    for (const Gcd& c : kGcds) EXPECT_EQ(ZZ.gcd(c.a, c.b), c.g) << "gcd(" << c.a << ", " << c.b << ")";
    // The in-place loop gives exactly the generic loop's value, sign included.
    std::mt19937_64 rng(99);
    for (int i = 0; i < 200; ++i) {
        const Integer common = Integer(static_cast<std::int64_t>(rng())) * Integer(rng() % 1000);
        const Integer a = common * Integer(static_cast<std::int64_t>(rng())) * Integer(rng());
        const Integer b = common * Integer(static_cast<std::int64_t>(rng()));
        EXPECT_EQ(ZZ.gcd(a, b), zelk_domain::domain::default_gcd(ZZ, a, b));
        EXPECT_EQ(ZZ.gcd(a, b).abs(), Integer::gcd(a, b));
    }
}

TEST(IntegerDomain, InvPowAndCast) {
    EXPECT_EQ(ZZ.inv(1), Integer(1));
    EXPECT_EQ(ZZ.inv(-1), Integer(-1));
    EXPECT_FALSE(ZZ.inv(2));
    EXPECT_FALSE(ZZ.inv(0));
    EXPECT_EQ(ZZ.pow(0, 0), 1);
    EXPECT_EQ(ZZ.pow(-3, 5), -243);
    EXPECT_EQ(ZZ.pow(-1, UINT64_MAX), -1);
    EXPECT_EQ(ZZ.pow(0, UINT64_MAX), 0);
    EXPECT_THROW(ZZ.pow(2, std::uint64_t{1} << 40), zelk_core::UserError);
    EXPECT_EQ(ZZ.cast_u64(UINT64_MAX), Integer(UINT64_MAX));
}

TEST(RationalDomain, Contracts) {
    EXPECT_EQ(QQ.gcd(Rational(1, 2), Rational(1, 3)), Rational(1, 3));
    EXPECT_EQ(QQ.gcd(Rational(3, 4), Rational(5, 7)), Rational(5, 7));
    EXPECT_EQ(QQ.gcd(Rational(3, 4), 0), Rational(3, 4));
    EXPECT_EQ(QQ.gcd(0, 0), 0);
    EXPECT_FALSE(QQ.inv(0));
    EXPECT_EQ(QQ.inv(Rational(-2, 3)), Rational(-3, 2));
    EXPECT_FALSE(QQ.div(Rational(1, 2), 0));
    EXPECT_EQ(QQ.div(Rational(1, 2), Rational(-3, 4)), Rational(-2, 3));
    EXPECT_FALSE(QQ.div_rem(1, 0));
    EXPECT_EQ(QQ.div_rem(Rational(1, 2), 3), std::make_pair(Rational(1, 6), Rational()));
    EXPECT_EQ(QQ.pow(0, 0), 1);
    EXPECT_EQ(QQ.pow(Rational(-2, 3), 3), Rational(-8, 27));
    EXPECT_EQ(QQ.pow(1, std::uint64_t{1} << 31), 1);
    EXPECT_EQ(QQ.pow(-1, (std::uint64_t{1} << 31) + 1), -1);
    EXPECT_EQ(QQ.pow(0, std::uint64_t{1} << 31), 0);
    EXPECT_EQ(QQ.cast_u64(12), 12);
    EXPECT_TRUE(QQ.is_one(Rational(3, 3)));
}

TEST(Domains, MixingTwoDifferentDomainValuesIsAUserError) {
    require_same_domain(FiniteField(Integer(7)), FiniteField(Integer(7)));
    try {
        require_same_domain(FiniteField(Integer(7)), FiniteField(Integer(11)));
        FAIL();
    } catch (const zelk_core::UserError& e) {
        EXPECT_STREQ(e.what(), "cannot combine elements of GF(7) and GF(11)");
    }
    using QExt = AlgebraicExtension<RationalDomain>;
    const QExt sqrt2({Rational(-2), 0, 1});
    require_same_domain(sqrt2, QExt({Rational(-2), 0, 1}));
    EXPECT_THROW(require_same_domain(sqrt2, QExt({Rational(-3), 0, 1})), zelk_core::UserError);
    using FExt = AlgebraicExtension<FiniteField>;
    const FiniteField f5(Integer(5)), f7(Integer(7));
    EXPECT_THROW(require_same_domain(FExt(f5, {f5.element(2), f5.zero(), f5.one()}),
                                     FExt(f7, {f7.element(2), f7.zero(), f7.one()})),
                 zelk_core::UserError);
    require_same_domain(ZZ, IntegerDomain{});
}

// Ring axioms and the div/inv/pow contracts on random elements of every domain.
template <class D>
struct Axioms : ::testing::Test {
    static D domain();
    static typename D::Element random(const D& d, std::mt19937_64& rng);
};

template <>
IntegerDomain Axioms<IntegerDomain>::domain() { return {}; }
template <>
Integer Axioms<IntegerDomain>::random(const IntegerDomain&, std::mt19937_64& rng) {
    Integer x(static_cast<std::int64_t>(rng()));
    if (rng() & 1) x *= Integer(static_cast<std::int64_t>(rng()));  // big now and then
    return (rng() % 4 == 0) ? Integer(static_cast<std::int64_t>(rng() % 5) - 2) : x;
}
template <>
RationalDomain Axioms<RationalDomain>::domain() { return {}; }
template <>
Rational Axioms<RationalDomain>::random(const RationalDomain&, std::mt19937_64& rng) {
    const auto n = static_cast<std::int64_t>(rng() % 2001) - 1000;
    const auto d = static_cast<std::int64_t>(rng() % 1000) + 1;
    return Rational(n, d);
}

using ExtQ = AlgebraicExtension<RationalDomain>;
using ExtF = AlgebraicExtension<FiniteField>;

template <>
ExtQ Axioms<ExtQ>::domain() { return ExtQ({Rational(-2), 0, 0, 1}); }  // cube root of 2
template <>
ExtQ::Element Axioms<ExtQ>::random(const ExtQ& k, std::mt19937_64& rng) {
    ExtQ::Coeffs c;
    for (int i = 0; i < 3; ++i) c.push_back(Axioms<RationalDomain>::random(QQ, rng));
    if (rng() % 5 == 0) c.clear();
    return k.element(std::move(c));
}
template <>
ExtF Axioms<ExtF>::domain() {
    const FiniteField f(Integer(101));
    return ExtF(f, {f.element(2), f.zero(), f.one()});  // x^2 + 2 is irreducible mod 101
}
template <>
ExtF::Element Axioms<ExtF>::random(const ExtF& k, std::mt19937_64& rng) {
    ExtF::Coeffs c{k.base().element(Integer(rng() % 101)), k.base().element(Integer(rng() % 101))};
    return k.element(std::move(c));
}

template <>
FiniteField Axioms<FiniteField>::domain() { return FiniteField(Integer(7)); }
template <>
FiniteField::Element Axioms<FiniteField>::random(const FiniteField& f, std::mt19937_64& rng) {
    return f.element(Integer(rng() % 7));
}

using AllDomains = ::testing::Types<IntegerDomain, RationalDomain, FiniteField, ExtQ, ExtF>;
TYPED_TEST_SUITE(Axioms, AllDomains);

TYPED_TEST(Axioms, RingLawsAndPartialOperations) {
    using D = TypeParam;
    const D d = Axioms<D>::domain();
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 200; ++i) {
        const auto a = Axioms<D>::random(d, rng), b = Axioms<D>::random(d, rng),
                   c = Axioms<D>::random(d, rng);
        EXPECT_EQ(d.add(a, b), d.add(b, a));
        EXPECT_EQ(d.mul(d.mul(a, b), c), d.mul(a, d.mul(b, c)));
        EXPECT_EQ(d.mul(a, d.add(b, c)), d.add(d.mul(a, b), d.mul(a, c)));
        EXPECT_EQ(d.sub(a, b), d.add(a, d.neg(b)));
        EXPECT_TRUE(d.is_zero(d.add(a, d.neg(a))));
        EXPECT_EQ(d.mul(a, d.one()), a);
        EXPECT_EQ(d.pow(a, 5), d.mul(d.mul(d.mul(a, a), d.mul(a, a)), a));
        EXPECT_TRUE(d.is_one(d.pow(a, 0)));
        if (auto q = d.div(a, b)) EXPECT_EQ(d.mul(*q, b), a);
        if (d.is_zero(b)) {
            EXPECT_FALSE(d.div(a, b));
            EXPECT_FALSE(d.div_rem(a, b));
            EXPECT_FALSE(d.inv(b));
        }
        if (auto qr = d.div_rem(a, b)) EXPECT_EQ(d.add(d.mul(qr->first, b), qr->second), a);
        if (auto ib = d.inv(b)) EXPECT_TRUE(d.is_one(d.mul(*ib, b)));
    }
    EXPECT_EQ(d.cast_u64(10), d.add(d.cast_u64(3), d.cast_u64(7)));
    EXPECT_EQ(d.cast_u64(0), d.zero());
    EXPECT_TRUE(d.is_zero(d.zero()));
    EXPECT_TRUE(d.is_one(d.one()));
}

}  // namespace
