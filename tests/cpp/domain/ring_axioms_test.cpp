// One suite for every domain: ring laws, the partial operations' contracts and
// every capability of domain.hpp, on random elements. A new domain is tested
// by adding one line to AllDomains.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "domain/algebraic.hpp"
#include "domain/domain.hpp"
#include "domain/finite_field.hpp"
#include "domain/modular/integer_mod_ring.hpp"
#include "domain/modular/prime_stream.hpp"
#include "domain/modular/word_field.hpp"
#include "domain/modular/word_field32.hpp"

namespace {

namespace dom = zelk_domain::domain;
using zelk_domain::algebraic::AlgebraicExtension;
using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::integer::Integer;
using zelk_domain::modular::IntegerModRing;
using zelk_domain::modular::PrimeStream;
using zelk_domain::modular::WordField;
using zelk_domain::modular::WordField32;
using zelk_domain::modular::WordModRing;
using zelk_domain::rational::Rational;

// The lambda is a non-type template parameter, so each domain, even one needing constructor
// arguments, becomes a distinct type in AllDomains. make() builds a fresh instance for each test.
template <auto Make>
struct Case {
    static auto make() { return Make(); }
};

// The parse result is dereferenced without a check, so only decimal literals written in this file
// are passed.
Integer big(const char* decimal) { return *Integer::from_decimal(decimal); }
// Builds an extension of GF(p) by the polynomial whose coefficients are m. They are listed from
// the constant term up, like the other extensions in AllDomains.
AlgebraicExtension<FiniteField> gf_ext(std::int64_t p, std::vector<std::int64_t> m) {
    const FiniteField f{Integer(p)};
    AlgebraicExtension<FiniteField>::Coeffs c;
    for (std::int64_t x : m) c.push_back(f.element_i64(x));
    return {f, c};
}

// Only the required operations of an inner domain: every capability takes its
// default, so the defaults are under the same suite as the members.
template <class D>
struct Bare {
    using Element = typename D::Element;
    // The wrapped domain; every member below forwards to it.
    D d;
    Element zero() const { return d.zero(); }
    Element one() const { return d.one(); }
    Element add(const Element& a, const Element& b) const { return d.add(a, b); }
    Element sub(const Element& a, const Element& b) const { return d.sub(a, b); }
    Element mul(const Element& a, const Element& b) const { return d.mul(a, b); }
    Element neg(const Element& a) const { return d.neg(a); }
    std::optional<Element> div(const Element& a, const Element& b) const { return d.div(a, b); }
    std::optional<Element> inv(const Element& a) const { return d.inv(a); }
    Element pow(const Element& a, std::uint64_t e) const { return d.pow(a, e); }
    bool is_one(const Element& a) const { return d.is_one(a); }
    bool is_zero(const Element& a) const { return d.is_zero(a); }
    Element cast_u64(std::uint64_t n) const { return d.cast_u64(n); }
    std::string name() const { return d.name(); }
    // Defaulted equality compares the wrapped domains.
    friend bool operator==(const Bare&, const Bare&) = default;
};
// Proves at compile time that these forwarding members alone satisfy the Domain concept.
static_assert(dom::Domain<Bare<IntegerDomain>>);

using AllDomains = ::testing::Types<
    Case<[] { return Bare<IntegerDomain>{}; }>,
    Case<[] { return Bare<WordField>{WordField(1000003)}; }>,
    Case<[] { return IntegerDomain{}; }>,
    Case<[] { return RationalDomain{}; }>,
    Case<[] { return FiniteField(Integer(7)); }>,
    Case<[] { return FiniteField(Integer((std::uint64_t{1} << 61) - 1)); }>,
    Case<[] { return FiniteField(big("170141183460469231731687303715884105727")); }>,  // 2^127 - 1
    Case<[] { return WordField(2); }>,
    Case<[] { return WordField((std::uint64_t{1} << 61) - 1); }>,
    Case<[] { return WordField(*PrimeStream::descending(std::uint64_t{1} << 63).next()); }>,
    Case<[] { return WordField32(5); }>,
    Case<[] { return WordField32((std::uint32_t{1} << 31) - 1); }>,
    Case<[] { return IntegerModRing(Integer(3).pow_u32(45)); }>,
    Case<[] { return WordModRing(std::uint64_t{1024} * 243 * 49); }>,
    Case<[] { return WordModRing((std::uint64_t{1} << 62) + 1); }>,
    Case<[] { return AlgebraicExtension<RationalDomain>({Rational(-2), 0, 1}); }>,
    Case<[] { return AlgebraicExtension<RationalDomain>({Rational(-2), 0, 0, 0, 0, 0, 0, 0, 1}); }>,
    Case<[] { return gf_ext(101, {2, 0, 1}); }>,
    Case<[] { return gf_ext(2147483647, {3, 0, 0, 1}); }>,
    Case<[] { return AlgebraicExtension<WordField>(WordField(1000003), {2, 0, 0, 1}); }>>;

// Stateless fixture; C is a Case type, and each test calls C::make() itself.
template <class C>
struct Axioms : ::testing::Test {};
TYPED_TEST_SUITE(Axioms, AllDomains);

// Mostly uniform draws, with small constants (zero included), products and
// fractions mixed in so the edge values come up.
template <class D>
typename D::Element draw(const D& d, std::mt19937_64& rng) {
    // Three of the eight outcomes give special values (small integers, products and fractions);
    // the other five give uniform draws.
    switch (rng() % 8) {
        // rng() % 5 - 2 lies in -2..2, so zero, ±1 and ±2 come up often.
        case 0: return dom::from_integer(d, Integer(static_cast<std::int64_t>(rng() % 5) - 2));
        case 1: return d.mul(dom::random_element(d, rng), dom::random_element(d, rng));
        case 2: {
            // The numerator lies in -1000..1000 and the denominator in 1..1000. When the
            // denominator has no image, for example a multiple of p in GF(p), the draw falls back
            // to zero.
            const Rational q(static_cast<std::int64_t>(rng() % 2001) - 1000,
                             static_cast<std::int64_t>(rng() % 1000) + 1);
            if (auto x = dom::from_rational(d, q)) return *x;
            return d.zero();
        }
        default: return dom::random_element(d, rng);
    }
}

TYPED_TEST(Axioms, RingLawsAndPartialOperations) {
    // The domain is built once per test, and D is taken from it so the field and Euclidean checks
    // below can be chosen at compile time.
    const auto d = TypeParam::make();
    using D = decltype(d);
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 200; ++i) {
        const auto a = draw(d, rng), b = draw(d, rng), c = draw(d, rng);
        EXPECT_EQ(d.add(a, b), d.add(b, a));
        EXPECT_EQ(d.add(d.add(a, b), c), d.add(a, d.add(b, c)));
        EXPECT_EQ(d.mul(a, b), d.mul(b, a));
        EXPECT_EQ(d.mul(d.mul(a, b), c), d.mul(a, d.mul(b, c)));
        EXPECT_EQ(d.mul(a, d.add(b, c)), d.add(d.mul(a, b), d.mul(a, c)));
        EXPECT_EQ(d.sub(a, b), d.add(a, d.neg(b)));
        EXPECT_TRUE(d.is_zero(d.add(a, d.neg(a))));
        EXPECT_EQ(d.mul(a, d.one()), a);
        // a^5 is compared with a fixed tree of plain multiplications, so pow must agree with
        // repeated mul.
        EXPECT_EQ(d.pow(a, 5), d.mul(d.mul(d.mul(a, a), d.mul(a, a)), a));
        EXPECT_TRUE(d.is_one(d.pow(a, 0)));
        // A division that succeeds must be exact, giving back a when multiplied by b. Rings may
        // refuse some nonzero b, so only successes are checked.
        if (auto q = d.div(a, b)) { EXPECT_EQ(d.mul(*q, b), a); }
        if (d.is_zero(b)) {
            EXPECT_FALSE(d.div(a, b));
            EXPECT_FALSE(d.inv(b));
        } else if (dom::is_field_v<D>) {
            EXPECT_TRUE(d.inv(b)) << "a field element without inverse";
        }
        if (auto ib = d.inv(b)) { EXPECT_TRUE(d.is_one(d.mul(*ib, b))); }
        // Only domains offering div_rem are checked here. The identity a = q*b + r must hold, and
        // a zero divisor must be refused; the remainder's size is not checked.
        if constexpr (dom::EuclideanDomain<D>) {
            if (d.is_zero(b)) { EXPECT_FALSE(d.div_rem(a, b)); }
            if (auto qr = d.div_rem(a, b)) { EXPECT_EQ(d.add(d.mul(qr->first, b), qr->second), a); }
        }
    }
    // cast_u64 must respect addition in every domain. In WordField(2) this reads 1 + 1 = 0,
    // matching 10 mod 2.
    EXPECT_EQ(d.cast_u64(10), d.add(d.cast_u64(3), d.cast_u64(7)));
    EXPECT_EQ(d.cast_u64(0), d.zero());
    EXPECT_TRUE(d.is_zero(d.zero()));
    EXPECT_TRUE(d.is_one(d.one()));
}

TYPED_TEST(Axioms, InPlaceAndFusedOperationsMatchTheValueOnes) {
    const auto d = TypeParam::make();
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200; ++i) {
        const auto a = draw(d, rng), b = draw(d, rng), c = draw(d, rng);
        auto x = a;
        // Each in-place and fused helper must equal the value operations; the Bare domains run
        // these helpers through their defaults.
        dom::add_assign(d, x, b);
        EXPECT_EQ(x, d.add(a, b));
        x = a;
        dom::sub_assign(d, x, b);
        EXPECT_EQ(x, d.sub(a, b));
        x = a;
        dom::mul_assign(d, x, b);
        EXPECT_EQ(x, d.mul(a, b));
        x = c;
        dom::addmul(d, x, a, b);
        EXPECT_EQ(x, d.add(c, d.mul(a, b)));
        x = c;
        dom::submul(d, x, a, b);
        EXPECT_EQ(x, d.sub(c, d.mul(a, b)));
        // divexact is compared only where div shows that a*b divided by b exists.
        if (auto q = d.div(d.mul(a, b), b)) { EXPECT_EQ(dom::divexact(d, d.mul(a, b), b), *q); }
    }
    if constexpr (dom::is_field_v<decltype(d)>) {
        // In a field, exact division by zero must panic rather than return a value.
        EXPECT_THROW(dom::divexact(d, d.one(), d.zero()), zelk_core::Panic);
    }
}

TYPED_TEST(Axioms, VectorKernelsMatchTheElementLoop) {
    const auto d = TypeParam::make();
    using E = typename decltype(d)::Element;
    std::mt19937_64 rng(3);
    // Long runs of the largest residue overflow any unreduced accumulator that
    // forgets its carries.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{37}, std::size_t{1000}}) {
        std::vector<E> a, b, dst;
        for (std::size_t i = 0; i < n; ++i) {
            // Only the length-1000 run uses -1 everywhere; the shorter runs draw mixed values.
            const bool extreme = n == 1000;
            a.push_back(extreme ? d.neg(d.one()) : draw(d, rng));
            b.push_back(extreme ? d.neg(d.one()) : draw(d, rng));
            dst.push_back(draw(d, rng));
        }
        E want = d.zero();
        // The expected dot product is folded one add and one mul at a time.
        for (std::size_t i = 0; i < n; ++i) want = d.add(want, d.mul(a[i], b[i]));
        EXPECT_EQ(dom::dot(d, std::span<const E>(a), std::span<const E>(b)), want) << n;
        // On the long run the multiplier is -1 as well, so every row entry gets the same extreme
        // product.
        const E c = n == 1000 ? d.neg(d.one()) : draw(d, rng);
        std::vector<E> up = dst, down = dst;
        dom::row_addmul(d, std::span<E>(up), c, std::span<const E>(a));
        dom::row_submul(d, std::span<E>(down), c, std::span<const E>(a));
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(up[i], d.add(dst[i], d.mul(c, a[i])));
            EXPECT_EQ(down[i], d.sub(dst[i], d.mul(c, a[i])));
        }
    }
}

TYPED_TEST(Axioms, MapsFromIntegersAndFractions) {
    const auto d = TypeParam::make();
    // fi maps an Integer into the domain; the loop checks that it respects sums and products.
    const auto fi = [&](const Integer& n) { return dom::from_integer(d, n); };
    std::mt19937_64 rng(5);
    const Integer huge = big("-123456789012345678901234567890123456789012345");
    for (int i = 0; i < 100; ++i) {
        Integer x(static_cast<std::int64_t>(rng()));
        Integer y(static_cast<std::int64_t>(rng()));
        // Every third x is multiplied by a 45-digit number, so integers far beyond a word are
        // mapped too.
        if (i % 3 == 0) x *= huge;
        EXPECT_EQ(fi(x + y), d.add(fi(x), fi(y)));
        EXPECT_EQ(fi(x * y), d.mul(fi(x), fi(y)));
        // Shifting by a random 0..63 bits spreads u over all bit lengths, from a full word down to
        // 0 or 1.
        const std::uint64_t u = rng() >> (rng() % 64);
        EXPECT_EQ(fi(Integer(u)), d.cast_u64(u));
        // The fraction has an image exactly when its denominator's image is a unit.
        if (y.is_zero()) continue;
        const Rational q(x, y);
        const auto image = dom::from_rational(d, q);
        // Rational reduces x/y first, so q.denom() is the reduced denominator whose image is
        // tested for a unit.
        EXPECT_EQ(image.has_value(), d.inv(fi(q.denom())).has_value());
        if (image) { EXPECT_EQ(d.mul(*image, fi(q.denom())), fi(q.numer())); }
    }
    EXPECT_EQ(fi(Integer(-1)), d.neg(d.one()));
    // With characteristic zero no nonzero integer may map to zero. Otherwise ch and its multiples
    // must map to zero and ch - 1 must not.
    const Integer ch = dom::characteristic(d);
    if (ch.is_zero()) {
        EXPECT_FALSE(d.is_zero(fi(huge)));
    } else {
        EXPECT_TRUE(d.is_zero(fi(ch)));
        EXPECT_TRUE(d.is_zero(fi(ch * huge)));
        EXPECT_FALSE(d.is_zero(fi(ch - Integer(1))));
    }
}

TYPED_TEST(Axioms, CanonicalUnitsAndRandomElements) {
    const auto d = TypeParam::make();
    using D = decltype(d);
    std::mt19937_64 rng(11);
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto a = draw(d, rng), b = draw(d, rng);
        // u is the unit factor and assoc the rest, with a = u * assoc. A second normalisation must
        // leave assoc unchanged.
        const auto u = dom::canonical_unit(d, a);
        const auto assoc = dom::canonical_associate(d, a);
        EXPECT_TRUE(d.inv(u)) << "the normalising factor is a unit";
        EXPECT_EQ(d.mul(u, assoc), a);
        EXPECT_EQ(dom::canonical_associate(d, assoc), assoc);
        // Associates share one canonical form where the domain has a rule
        // (a field, or a canonical_unit of its own); the ring default is the identity.
        if constexpr (dom::is_field_v<D> || requires { d.canonical_unit(a); }) {
            // Multiplying a by any unit b must keep the same canonical associate.
            if (auto ub = d.inv(b)) { EXPECT_EQ(dom::canonical_associate(d, d.mul(a, b)), assoc); }
        } else {
            // Without such a rule the default leaves every element as its own associate.
            EXPECT_EQ(assoc, a);
        }
        // In a field every nonzero element is a unit, so its canonical form is one.
        if (dom::is_field_v<D> && !d.is_zero(a)) { EXPECT_TRUE(d.is_one(assoc)); }
        const auto r = dom::random_element(d, rng);
        // Adding zero gives the canonical form, so a random element that is not canonical would
        // differ from this sum.
        EXPECT_EQ(d.add(r, d.zero()), r) << "random elements are canonical";
        // Printed forms collect distinct values; more than one distinct value among 100 draws
        // shows random_element is not constant.
        seen.insert(::testing::PrintToString(r));
    }
    EXPECT_GT(seen.size(), 1u);
}

}  // namespace
