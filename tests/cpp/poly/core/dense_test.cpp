// Dense univariate polynomials: representation, arithmetic, product kernels,
// division with remainder, and the refusal to mix two domain values.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>

#include "core/error.hpp"
#include "dense_test_util.hpp"
#include "domain/modular/integer_mod_ring.hpp"
#include "domain/modular/ntt.hpp"
#include "domain/number_theory/primes.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/core/gf2_product.hpp"

namespace zelk_poly::test {
namespace {

TEST(DensePoly, TrimsAndReadsTheLeadingCoefficient) {
    EXPECT_EQ(zpoly({1, 2, 0, 0}).coeffs.size(), 2u);
    EXPECT_TRUE(zpoly({0, 0}).is_zero());
    EXPECT_EQ(zpoly({}).degree(), -1);
    EXPECT_EQ(zpoly({}).lcoeff(), Integer(0));
    EXPECT_EQ(qpoly(Coeffs{}).lcoeff(), Rational(0));
    EXPECT_EQ(zpoly({1, 0, 3}).lcoeff(), Integer(3));
    // trim_trailing_zeros works in place on a hand-built array
    ZPoly p = ZPoly(IntegerDomain{});
    p.coeffs = {Integer(5), Integer(0), Integer(0)};
    p.trim_trailing_zeros();
    EXPECT_EQ(ints(p), Coeffs({5}));
    EXPECT_EQ(ints(zpoly({7, 1}).one()), Coeffs({1}));
}

TEST(DensePoly, SumsAndDifferencesTrim) {
    struct Case { const char* name; Coeffs a, b, sum, diff; };
    const Case cases[] = {
        {"opposites cancel", {1, 1}, {-1, -1}, {}, {2, 2}},
        {"top terms cancel", {0, 1, 1}, {0, 0, 1}, {0, 1, 2}, {0, 1}},
        {"zero operand", {}, {3, 0, 4}, {3, 0, 4}, {-3, 0, -4}},
        {"equal", {2, 5}, {2, 5}, {4, 10}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ints(zpoly(c.a) + zpoly(c.b)), c.sum);
        EXPECT_EQ(ints(zpoly(c.a) - zpoly(c.b)), c.diff);
    }
    // over GF(5) the missing constant of x counts as zero and 0 - 2 becomes 3
    FiniteField f5 = gf(5);
    EXPECT_EQ(ints(fpoly(f5, {0, 1}) - fpoly(f5, {2, 1})), Coeffs({3}));
}

TEST(DensePoly, ProductsScalarsPowersDerivatives) {
    EXPECT_EQ(ints(zpoly({1, 1}) * zpoly({-1, 1})), Coeffs({-1, 0, 1}));
    EXPECT_TRUE((zpoly({1, 1}) * zpoly({})).is_zero());
    EXPECT_TRUE((zpoly({}) * zpoly({1, 1})).is_zero());
    EXPECT_EQ(ints(zpoly({1, 2}).mul_scalar(Integer(-3))), Coeffs({-3, -6}));
    EXPECT_TRUE(zpoly({1, 2}).mul_scalar(Integer(0)).is_zero());

    EXPECT_EQ(qpoly(Coeffs{}).pow(0), qpoly(Coeffs{1}));
    EXPECT_EQ(qpoly(Coeffs{5, 0, 1}).pow(0), qpoly(Coeffs{1}));
    EXPECT_TRUE(qpoly(Coeffs{}).pow(3).is_zero());
    EXPECT_EQ(qpoly(Coeffs{1, 1}).pow(2), qpoly(Coeffs{1, 2, 1}));
    EXPECT_EQ(zpoly({1, 1}).pow(10).coeffs[5], Integer(252));

    EXPECT_TRUE(zpoly({7}).derivative().is_zero());
    EXPECT_TRUE(zpoly({}).derivative().is_zero());
    EXPECT_EQ(ints(zpoly({0, 2, 0, 1}).derivative()), Coeffs({2, 0, 3}));
    FiniteField f3 = gf(3);
    EXPECT_EQ(ints(fpoly(f3, {0, 1, 0, 1}).derivative()), Coeffs({1}));
    EXPECT_TRUE(fpoly(f3, {0, 0, 0, 1}).derivative().is_zero());
    EXPECT_EQ(qpoly(std::vector<Rational>{0, 0, Rational(1, 2)}).derivative(), qpoly(Coeffs{0, 1}));
}

// An independent reference product: one domain add and mul per pair of entries.
template <class D>
std::vector<typename D::Element> naive_product(const D& d, const std::vector<typename D::Element>& a,
                                               const std::vector<typename D::Element>& b) {
    std::vector<typename D::Element> out(a.size() + b.size() - 1, d.zero());
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) out[i + j] = d.add(out[i + j], d.mul(a[i], b[j]));
    return out;
}

// Both kernels agree with the reference at and around the thresholds, with
// odd splits and uneven operands, in every domain and on every fast path.
template <class D, class Gen>
void check_kernels(const D& d, Gen gen) {
    using P = DenseUnivariatePolynomial<D>;
    const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1},   {5, 3},   {31, 500}, {32, 500},
                                                         {33, 33}, {64, 64}, {32, 1000}, {100, 47}};
    for (auto [na, nb] : sizes) {
        SCOPED_TRACE(std::to_string(na) + "x" + std::to_string(nb));
        std::vector<typename D::Element> a, b;
        for (std::size_t i = 0; i < na; ++i) a.push_back(gen());
        for (std::size_t i = 0; i < nb; ++i) b.push_back(gen());
        b.back() = d.zero();  // a trailing zero gives a trailing zero in the buffer
        const auto expected = naive_product(d, a, b);
        std::vector<typename D::Element> s, k;
        P::schoolbook_mul_into(d, a, b, s);
        P::karatsuba_mul_into(d, a, b, k);
        EXPECT_TRUE(s == expected);
        EXPECT_TRUE(k == expected);
        P prod = P::from_coeffs(a, d) * P::from_coeffs(b, d);
        P ref = P::from_coeffs(expected, d);
        EXPECT_TRUE(prod == ref);
    }
}

TEST(DensePoly, KernelsAgreeWithTheReferenceProduct) {
    std::mt19937_64 rng(7);
    {
        SCOPED_TRACE("small integers");
        check_kernels(IntegerDomain{}, [&] { return Integer(static_cast<std::int64_t>(rng() % 2001) - 1000); });
    }
    {
        SCOPED_TRACE("1000-bit integers (packed product)");
        check_kernels(IntegerDomain{}, [&] {
            std::vector<std::uint64_t> w(16);
            for (auto& x : w) x = rng();
            return Integer::from_words(w, rng() & 1);
        });
    }
    {
        SCOPED_TRACE("rationals");
        check_kernels(RationalDomain{}, [&] {
            return Rational(static_cast<std::int64_t>(rng() % 201) - 100, static_cast<std::int64_t>(rng() % 9) + 1);
        });
    }
    for (std::int64_t p : {7LL, 2305843009213693951LL}) {
        SCOPED_TRACE("GF(" + std::to_string(p) + ")");
        FiniteField f = gf(p);
        check_kernels(f, [&] { return f.element(Integer(rng() >> 1)); });
    }
    for (std::uint64_t p : {(std::uint64_t{1} << 31) - 1, (std::uint64_t{1} << 61) - 1}) {
        SCOPED_TRACE("word field " + std::to_string(p));
        zelk_domain::modular::WordField f(p);
        check_kernels(f, [&] { return f.cast_u64(rng()); });
    }
    {
        SCOPED_TRACE("Z/3^40 (a ring, for Hensel lifting)");
        zelk_domain::modular::IntegerModRing r(Integer(3).pow_u32(40));
        check_kernels(r, [&] { return r.from_integer(Integer(rng()) * Integer(rng())); });
    }
    {
        SCOPED_TRACE("prime above 2^64");
        FiniteField f(*Integer::from_decimal("18446744073709551629"));
        check_kernels(f, [&] { return f.element(Integer(rng()) * Integer(rng())); });
    }
    {
        SCOPED_TRACE("Q(sqrt 2)");
        AlgebraicExtension<RationalDomain> k({Rational(-2), Rational(0), Rational(1)});
        check_kernels(k, [&] {
            return k.element({Rational(static_cast<std::int64_t>(rng() % 7) - 3),
                              Rational(static_cast<std::int64_t>(rng() % 7) - 3)});
        });
    }
}

// The transform product (two or three primes, full or cyclic, with the
// halved padding of word_product) against the quadratic kernel, on moduli
// from 2 to just below 2^63 (composite ones too: the CRT is exact; 2^27 - 39
// fills Kronecker's one-word digits to 62-63 bits), lengths
// at and around powers of two and word_product's switches between Karatsuba,
// Kronecker and the transforms, unbalanced operands, squares, and entries
// all m - 1 (the largest coefficients, where a missing prime would show).
TEST(DensePoly, TransformProductAgreesWithTheQuadraticKernel) {
    namespace ntt = zelk_domain::modular::ntt;
    using zelk_domain::modular::WordModulus;
    std::mt19937_64 rng(78);
    // 101: Kronecker's 24-bit slots at 1025 x 1000.
    const std::vector<std::uint64_t> moduli = {2, 3, 101, 65537, 1000000, 134217689, (std::uint64_t{1} << 31) - 1,
                                               (std::uint64_t{1} << 61) - 1, 4611686018427387847ULL,
                                               9223372036854775783ULL, 9223372036854775807ULL};
    const std::vector<std::pair<std::size_t, std::size_t>> shapes = {
        {1, 1},     {1, 300},   {2, 2},     {31, 40},   {32, 32},   {70, 90},     {150, 700}, {200, 200},
        {257, 256}, {512, 513}, {600, 600}, {520, 700}, {700, 40},  {1025, 1000}, {64, 2000}};
    for (std::uint64_t mod : moduli) {
        const WordModulus m(mod);
        for (auto [la, lb] : shapes) {
            for (int fill = 0; fill < 2; ++fill) {
                SCOPED_TRACE("m = " + std::to_string(mod) + ", " + std::to_string(la) + " x " + std::to_string(lb) +
                             (fill ? ", all m - 1" : ""));
                auto vec = [&](std::size_t n) {
                    std::vector<std::uint64_t> v(n);
                    for (auto& x : v) x = fill ? mod - 1 : m.reduce(rng());
                    return v;
                };
                const std::vector<std::uint64_t> a = vec(la), b = vec(lb);
                std::vector<std::uint64_t> want(la + lb - 1), got;
                dense::detail::word_schoolbook(m, a, b, want.data());
                ntt::word_product(m, a, b, got);
                EXPECT_EQ(got, want);
                dense::detail::word_product(m, a, b, got, true);
                EXPECT_EQ(got, want);
                // Cyclic: the entries n apart folded together.
                const std::size_t n = std::max<std::size_t>(2, std::bit_ceil(std::max(la, lb)));
                std::vector<std::uint64_t> folded(std::min(n, want.size()), 0);
                for (std::size_t k = 0; k < want.size(); ++k) folded[k % n] = m.add(folded[k % n], want[k]);
                ntt::word_product(m, a, b, got, n);
                EXPECT_EQ(got, folded);
                std::vector<std::uint64_t> sq(2 * la - 1);
                dense::detail::word_schoolbook(m, a, a, sq.data());
                ntt::word_product(m, a, a, got);
                EXPECT_EQ(got, sq);
            }
        }
    }
    // One-word sums below 2^26 at their limit: 4096 products of (p - 1)^2.
    {
        const WordModulus m(67108859);  // the largest prime below 2^26
        const std::vector<std::uint64_t> a(4096, 67108858), b(4100, 67108858);
        std::vector<std::uint64_t> want(a.size() + b.size() - 1), got;
        dense::detail::word_schoolbook(m, a, b, want.data());
        ntt::word_product(m, a, b, got);
        EXPECT_EQ(got, want);
    }
    // word_product's switch from Kronecker's slots back to the word
    // transforms at 16384 entries, against the transforms.
    for (std::uint64_t mod : {std::uint64_t{(1ULL << 61) - 1}, std::uint64_t{35184372088777ULL}}) {
        const WordModulus m(mod);
        for (std::size_t n : {std::size_t{16383}, std::size_t{16384}}) {
            std::vector<std::uint64_t> a(n), b(n + 5), want, got;
            for (auto& x : a) x = m.reduce(rng());
            for (auto& x : b) x = mod - 1;
            ntt::word_product(m, a, b, want);
            dense::detail::word_product(m, a, b, got, true);
            EXPECT_EQ(got, want) << mod << " " << n;
        }
    }
    // Kronecker's slots at their exact width (every entry p - 1 makes the
    // largest sums) and products read over a range of entries, against the
    // quadratic kernel: lengths at the Kronecker switches, ranges from the
    // start, inside, past the end and empty.
    // Slots of one word (p < 2^16; at 11579 the 32 x 32 sums fill 32 bits,
    // the widest slot read by one unaligned load), two (2^31 - 1: 69-71
    // bits; just under 2^45: 101) and three (2^61 - 1).
    for (std::uint64_t mod : {std::uint64_t{2}, std::uint64_t{3}, std::uint64_t{11579}, std::uint64_t{65521},
                              std::uint64_t{(1ULL << 31) - 1}, std::uint64_t{35184372088777ULL},
                              std::uint64_t{(1ULL << 61) - 1}}) {
        const WordModulus m(mod);
        for (const auto& [la, lb] : {std::pair<std::size_t, std::size_t>{32, 32}, {96, 130}, {257, 1024}}) {
            std::vector<std::uint64_t> a(la, mod - 1), b(lb, mod - 1), want(la + lb - 1), got;
            dense::detail::word_schoolbook(m, a, b, want.data());
            dense::detail::word_product(m, a, b, got, true);
            EXPECT_EQ(got, want) << mod << " " << la << "x" << lb;
            const std::size_t len = want.size();
            for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, la}, {la / 2, la / 2 + 3},
                                          {len - 5, len + 9}, {7, 7}, {len + 1, len + 4}}) {
                dense::detail::word_product_range(m, a, b, from, to, got);
                const std::size_t end = std::min(to, len);
                EXPECT_EQ(got, std::vector<std::uint64_t>(want.begin() + std::min(from, end), want.begin() + end))
                    << mod << " " << la << "x" << lb << " [" << from << ", " << to << ")";
            }
        }
    }
    // The transform primes: of the form c 2^32 + 1 in (2^61, 2^62), descending.
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint64_t q = ntt::prime(i);
        EXPECT_TRUE(zelk_domain::number_theory::primes::is_prime_u64(q));
        EXPECT_EQ((q - 1) % (std::uint64_t{1} << 32), 0U);
        EXPECT_GT(q, std::uint64_t{1} << 61);
        if (i > 0) {
            EXPECT_LT(q, ntt::prime(i - 1));
        }
    }
}

// GF(2) on bits against the quadratic kernel: lengths either side of a
// word and of the Karatsuba split (16 words), blocks of the longer operand
// with a short last block, squares (spread entries), and the carry-less
// kernel on words directly against shifts and xors.
TEST(DensePoly, BitProductsOverGF2AgreeWithTheQuadraticKernel) {
    if (!dense::detail::gf2_available()) GTEST_SKIP() << "no carry-less product on this processor";
    const zelk_domain::modular::WordModulus m(2);
    std::mt19937_64 rng(2);
    auto bits = [&](std::size_t n, bool ones) {
        std::vector<std::uint64_t> v(n);
        for (auto& x : v) x = ones ? 1 : rng() & 1;
        v.back() = 1;
        return v;
    };
    const std::pair<std::size_t, std::size_t> shapes[] = {
        {16, 16},   {63, 64},     {64, 65},     {1023, 1024}, {1024, 1025}, {1089, 1089},
        {2047, 70}, {3000, 1100}, {5000, 4999}, {4097, 2048}, {20001, 129}, {6000, 6000}};
    for (const auto& [la, lb] : shapes) {
        for (bool ones : {false, true}) {
            SCOPED_TRACE(std::to_string(la) + " x " + std::to_string(lb) + (ones ? ", all ones" : ""));
            const std::vector<std::uint64_t> a = bits(la, ones), b = bits(lb, ones);
            std::vector<std::uint64_t> want(la + lb - 1), got;
            dense::detail::word_schoolbook(m, a, b, want.data());
            dense::detail::word_product(m, a, b, got, true);
            EXPECT_EQ(got, want);
            std::vector<std::uint64_t> sq(2 * la - 1);
            dense::detail::word_schoolbook(m, a, a, sq.data());
            dense::detail::word_product(m, a, a, got, true);
            EXPECT_EQ(got, sq);
            std::vector<std::uint64_t> back(la);
            dense::detail::gf2_unpack(dense::detail::gf2_pack(a).data(), la, back.data());
            EXPECT_EQ(back, a);
        }
    }
    auto clmul = [](std::uint64_t x, std::uint64_t y) {
        std::uint64_t lo = 0, hi = 0;
        for (unsigned i = 0; i < 64; ++i) {
            if (y >> i & 1) {
                lo ^= x << i;
                hi ^= i ? x >> (64 - i) : 0;
            }
        }
        return std::pair{lo, hi};
    };
    for (std::size_t n : {std::size_t{1}, std::size_t{17}, std::size_t{40}}) {
        std::vector<std::uint64_t> a(n), b(n + 3), want(2 * n + 3, 0), got(2 * n + 3);
        for (auto& x : a) x = rng();
        for (auto& x : b) x = rng();
        a[0] = b[0] = ~std::uint64_t{0};
        for (std::size_t i = 0; i < a.size(); ++i) {
            for (std::size_t j = 0; j < b.size(); ++j) {
                const auto [lo, hi] = clmul(a[i], b[j]);
                want[i + j] ^= lo;
                want[i + j + 1] ^= hi;
            }
        }
        dense::detail::gf2_mul_words(a.data(), a.size(), b.data(), b.size(), got.data());
        EXPECT_EQ(got, want) << n;
    }
}

// The multi-modular integer product against the schoolbook one: signs,
// zero entries, degree 0, unbalanced lengths, coefficients of +-(2^b - 1)
// (the largest the prime count must hold), bit sizes across a prime's 61
// bits, cyclic products, squares, and the wrapped route of int_karatsuba.
TEST(DensePoly, MultiModularIntegerProductAgreesWithSchoolbook) {
    namespace ntt = zelk_domain::modular::ntt;
    std::mt19937_64 rng(78);
    auto random_int = [&](std::uint64_t bits, int mode) {
        if (mode == 1) return Integer(0);
        std::vector<std::uint64_t> w((bits + 63) / 64);
        for (auto& x : w) x = mode == 2 ? ~std::uint64_t{0} : rng();
        if (bits % 64) w.back() &= (std::uint64_t{1} << (bits % 64)) - 1;
        return Integer::from_words(w, rng() & 1);
    };
    const std::vector<std::pair<std::size_t, std::size_t>> shapes = {{1, 1}, {1, 40}, {33, 32}, {600, 600}, {520, 700}, {700, 3}};
    for (std::uint64_t bits : {1, 60, 61, 62, 64, 200, 1000}) {
        for (auto [la, lb] : shapes) {
            for (int mode = 0; mode < 3; ++mode) {
                SCOPED_TRACE(std::to_string(bits) + " bits, " + std::to_string(la) + " x " + std::to_string(lb) +
                             ", mode " + std::to_string(mode));
                std::vector<Integer> a(la), b(lb);
                // mode 0: random; 1: mostly zeros; 2: all of magnitude 2^b - 1.
                for (auto& x : a) x = random_int(bits, mode == 1 && (rng() % 4) ? 1 : (mode == 1 ? 0 : mode));
                for (auto& x : b) x = random_int(bits, mode == 1 && (rng() % 4) ? 1 : (mode == 1 ? 0 : mode));
                a.back() = random_int(bits, 2);
                std::vector<Integer> want, got;
                dense::detail::generic_schoolbook(IntegerDomain{}, std::span<const Integer>(a), std::span<const Integer>(b), want);
                ntt::integer_product(a, b, got);
                EXPECT_EQ(got, want);
                const std::size_t n = std::max<std::size_t>(2, std::bit_ceil(std::max(la, lb)));
                std::vector<Integer> folded(std::min(n, want.size()));
                for (std::size_t k = 0; k < want.size(); ++k) folded[k % n] += want[k];
                ntt::integer_product(a, b, got, n);
                EXPECT_EQ(got, folded);
                dense::detail::int_karatsuba(a, b, got);
                EXPECT_EQ(got, want);
            }
        }
    }
    std::vector<Integer> a(40);
    for (auto& x : a) x = random_int(300, 0);
    std::vector<Integer> want, got;
    dense::detail::generic_schoolbook(IntegerDomain{}, std::span<const Integer>(a), std::span<const Integer>(a), want);
    ntt::integer_product(a, a, got);
    EXPECT_EQ(got, want);
}

// Kronecker products whose packed integers are multiplied by the double-prime
// transforms, and coefficient-wise transform products, against the
// schoolbook product: packed lengths just below and above the switch from
// GMP (2000 limbs a side), both sides of the switch between the two routes,
// signs, zero entries, entries of magnitude 2^b - 1, unbalanced lengths and
// bit sizes, a square.
TEST(DensePoly, KroneckerOverTransformsAgreesWithSchoolbook) {
    std::mt19937_64 rng(2000);
    auto entry = [&](std::uint64_t bits, int mode) {
        if (mode == 1 && rng() % 3) return Integer(0);
        std::vector<std::uint64_t> w((bits + 63) / 64);
        for (auto& x : w) x = mode == 2 ? ~std::uint64_t{0} : rng();
        if (bits % 64) w.back() &= (std::uint64_t{1} << (bits % 64)) - 1;
        return Integer::from_words(w, mode == 3 ? true : (rng() & 1));
    };
    struct Shape { std::size_t la, lb; std::uint64_t ba, bb; };
    // 16 x 16 at 3990 bits packs to 1997 limbs, at 4100 to 2052. Then the
    // switch to coefficient-wise transforms on either side: at 32 and 64
    // entries, and at 80, 200, 1500 and 2300 bits.
    const Shape shapes[] = {{16, 16, 3990, 3990}, {16, 16, 4100, 4100}, {17, 40, 4000, 3000},
                            {101, 101, 1000, 1000}, {300, 16, 5000, 200}, {40, 1000, 9000, 64},
                            {31, 40, 150, 150},     {32, 32, 100, 100},   {63, 64, 40, 40},
                            {64, 64, 40, 40},       {64, 80, 40, 39},     {200, 33, 750, 750},
                            {200, 33, 751, 750},    {31, 120, 1000, 1000}, {32, 32, 1000, 1000},
                            {100, 100, 1150, 1150}, {100, 100, 1151, 1150}};
    for (const Shape& s : shapes) {
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(std::to_string(s.la) + " x " + std::to_string(s.lb) + " at " + std::to_string(s.ba) + "/" +
                         std::to_string(s.bb) + " bits, mode " + std::to_string(mode));
            std::vector<Integer> a(s.la), b(s.lb);
            for (auto& x : a) x = entry(s.ba, mode);
            for (auto& x : b) x = entry(s.bb, mode);
            a.back() = entry(s.ba, 2);
            b.back() = entry(s.bb, 2);
            std::vector<Integer> want, got;
            dense::detail::generic_schoolbook(IntegerDomain{}, std::span<const Integer>(a), std::span<const Integer>(b), want);
            dense::detail::int_karatsuba(a, b, got);
            EXPECT_EQ(got, want);
        }
    }
    std::vector<Integer> a(64);
    for (auto& x : a) x = entry(2500, 0);
    std::vector<Integer> want, got;
    dense::detail::generic_schoolbook(IntegerDomain{}, std::span<const Integer>(a), std::span<const Integer>(a), want);
    dense::detail::int_karatsuba(a, a, got);
    EXPECT_EQ(got, want);
}

// A 2 x 2 matrix times columns through shared transforms against the sums
// of quadratic products, with zero entries and unequal lengths; the small
// moduli take the 32-bit transforms (65537 is past their bound).
TEST(DensePoly, TransformMatrixProductAgreesWithTheQuadraticKernel) {
    namespace ntt = zelk_domain::modular::ntt;
    using zelk_domain::modular::WordModulus;
    using Span = std::span<const std::uint64_t>;
    std::mt19937_64 rng(71);
    for (std::uint64_t mod : {std::uint64_t{2}, std::uint64_t{101}, std::uint64_t{65537}, std::uint64_t{2147483647}, std::uint64_t{2305843009213693951}, std::uint64_t{9223372036854775783ULL}}) {
        const WordModulus m(mod);
        auto vec = [&](std::size_t n) {
            std::vector<std::uint64_t> v(n);
            for (auto& x : v) x = m.reduce(rng());
            return v;
        };
        const std::vector<std::vector<std::uint64_t>> s = {vec(600), vec(0), vec(900), vec(1)};
        const std::vector<std::vector<std::uint64_t>> cols = {vec(700), vec(1200), vec(0), vec(0), vec(5), vec(513)};
        const std::vector<Span> ss(s.begin(), s.end()), cs(cols.begin(), cols.end());
        // Whole, and modulo x^n - 1 with operands longer than n (folded) and shorter.
        for (std::size_t cyclic : {std::size_t{0}, std::size_t{1024}, std::size_t{256}}) {
            std::vector<std::vector<std::uint64_t>> got;
            ntt::word_matrix_product(m, ss, cs, got, cyclic);
            ASSERT_EQ(got.size(), 6U);
            for (std::size_t c = 0; c < 3; ++c) {
                for (std::size_t r = 0; r < 2; ++r) {
                    SCOPED_TRACE("m = " + std::to_string(mod) + ", cyclic " + std::to_string(cyclic) + ", entry " +
                                 std::to_string(2 * c + r));
                    std::vector<std::uint64_t> want;
                    for (std::size_t j = 0; j < 2; ++j) {
                        const auto& x = s[2 * r + j];
                        const auto& y = cols[2 * c + j];
                        if (x.empty() || y.empty()) continue;
                        std::vector<std::uint64_t> prod(x.size() + y.size() - 1);
                        dense::detail::word_schoolbook(m, x, y, prod.data());
                        if (want.size() < prod.size()) want.resize(prod.size(), 0);
                        for (std::size_t k = 0; k < prod.size(); ++k) want[k] = m.add(want[k], prod[k]);
                    }
                    if (cyclic && want.size() > cyclic) {
                        for (std::size_t k = cyclic; k < want.size(); ++k) {
                            want[k % cyclic] = m.add(want[k % cyclic], want[k]);
                        }
                        want.resize(cyclic);
                    }
                    EXPECT_EQ(got[2 * c + r], want);
                }
            }
        }
    }
}

// Kronecker's matrix sums with every residue p - 1, so that each slot holds
// the largest sum of K products (a slot one bit short carries into the next),
// an empty entry among them; an operand below Kronecker's length declines.
TEST(DensePoly, KroneckerMatrixSumsAgreeWithTheQuadraticKernel) {
    using zelk_domain::modular::WordModulus;
    using Span = std::span<const std::uint64_t>;
    struct Shape { std::size_t R, K, C; };
    for (std::uint64_t mod : {std::uint64_t{3}, std::uint64_t{101}, std::uint64_t{65537}, std::uint64_t{1000000007},
                              std::uint64_t{1099511627791}}) {
        const WordModulus m(mod);
        for (const Shape sh : {Shape{2, 2, 1}, Shape{2, 2, 2}, Shape{1, 3, 2}}) {
            SCOPED_TRACE("m = " + std::to_string(mod) + ", K = " + std::to_string(sh.K));
            std::vector<std::vector<std::uint64_t>> a, b;
            for (std::size_t i = 0; i < sh.R * sh.K; ++i) a.emplace_back(i == 1 ? 0 : 300 + 77 * i, mod - 1);
            for (std::size_t i = 0; i < sh.K * sh.C; ++i) b.emplace_back(250 + 131 * i, mod - 1);
            const std::vector<Span> as(a.begin(), a.end()), bs(b.begin(), b.end());
            std::vector<std::vector<std::uint64_t>> got;
            ASSERT_TRUE(dense::detail::word_kronecker_matrix(m, as, bs, sh.R, sh.K, sh.C, got));
            ASSERT_EQ(got.size(), sh.R * sh.C);
            for (std::size_t r = 0; r < sh.R; ++r) {
                for (std::size_t c = 0; c < sh.C; ++c) {
                    std::vector<std::uint64_t> want;
                    for (std::size_t j = 0; j < sh.K; ++j) {
                        const auto& x = a[r * sh.K + j];
                        const auto& y = b[j * sh.C + c];
                        if (x.empty()) continue;
                        std::vector<std::uint64_t> prod(x.size() + y.size() - 1);
                        dense::detail::word_schoolbook(m, x, y, prod.data());
                        if (want.size() < prod.size()) want.resize(prod.size(), 0);
                        for (std::size_t k = 0; k < prod.size(); ++k) want[k] = m.add(want[k], prod[k]);
                    }
                    EXPECT_EQ(got[r * sh.C + c], want);
                }
            }
            b[0].resize(5);
            const std::vector<Span> short_b(b.begin(), b.end());
            EXPECT_FALSE(dense::detail::word_kronecker_matrix(m, as, short_b, sh.R, sh.K, sh.C, got));
        }
    }
}

// Entries all p - 1, so that the middle coefficients reach the bound that
// picks the 32-bit transforms: just under it (GF(101) at about 49000 terms,
// the largest primes with one and three terms, operands folded modulo
// x^n - 1) and over it (past 49413 terms over GF(101), a prime from 22247 on
// with one term; from 60000 terms the sums exceed the small prime itself).
// Coefficient t of the sum is terms(t) (p - 1)^2 mod p.
TEST(DensePoly, TransformMatrixProductAtTheSmallPrimeBound) {
    namespace ntt = zelk_domain::modular::ntt;
    using zelk_domain::modular::WordModulus;
    using Span = std::span<const std::uint64_t>;
    struct Case {
        std::uint64_t p;
        std::size_t len, cyclic;
    };
    for (const Case& c : {Case{101, 49400, 0}, Case{101, 49500, 0}, Case{101, 60000, 0}, Case{101, 12000, 8192},
                          Case{22229, 1, 0}, Case{12829, 3, 0}, Case{22247, 1, 0}, Case{2, 300000, 0},
                          Case{3, 70000, 0}, Case{2, 70000, 32768}}) {
        SCOPED_TRACE("p = " + std::to_string(c.p) + ", len " + std::to_string(c.len) + ", cyclic " +
                     std::to_string(c.cyclic));
        const WordModulus m(c.p);
        const std::vector<std::uint64_t> x(c.len, c.p - 1);
        const std::vector<Span> s = {x, x, x, x}, cols = {x, x};
        std::vector<std::vector<std::uint64_t>> got;
        ntt::word_matrix_product(m, s, cols, got, c.cyclic);
        ASSERT_EQ(got.size(), 2U);
        const std::size_t full = 2 * c.len - 1, n = c.cyclic ? c.cyclic : full;
        for (const auto& e : got) {
            ASSERT_EQ(e.size(), std::min(full, n));
            for (std::size_t t = 0; t < e.size(); ++t) {
                std::uint64_t terms = 0;  // pairs (i, j) with i + j = t modulo the cycle
                for (std::size_t u = t; u < full; u += n) terms += std::min(u, full - 1 - u) + 1;
                ASSERT_EQ(e[t], 2 * terms % c.p) << "t = " << t;  // (p - 1)^2 = 1
            }
        }
    }
}

// Packing digits into one integer and reading them back, at widths around the
// word size, with extreme digits and long runs of -1 (carries through every word).
TEST(DensePoly, KroneckerDigitsRoundTrip) {
    for (std::uint64_t w : {3, 62, 63, 64, 65, 127, 128, 130}) {
        SCOPED_TRACE("w = " + std::to_string(w));
        Integer top(1);
        top <<= static_cast<std::uint32_t>(w - 1);
        const Integer hi = top - Integer(1);
        const std::vector<Integer> digits = {hi, -hi, Integer(-1), Integer(-1), Integer(0), Integer(1),
                                             -hi, Integer(-1), hi, Integer(-1), Integer(1)};
        for (bool negate : {false, true}) {
            std::vector<Integer> in = digits;
            if (negate) for (Integer& d : in) d = -d;
            Integer v = dense::detail::kronecker_pack(in, w);
            EXPECT_EQ(v, dense::detail::evaluate_at_power_of_two(in, w));
            std::vector<Integer> out(in.size());
            dense::detail::kronecker_unpack(v, w, out);
            EXPECT_EQ(out, in);
        }
    }
}

// The small-prime reduction of Q products takes the lane residues in
// blocks of coefficients (their table is bounded): 7001 coefficients over
// about 40 groups of primes near 2^16 cross a block; some numerators share
// a denominator prime, so entries cancel on both sides of the seam.
TEST(DensePoly, SmallPrimeProductsReduceAcrossResidueBlocks) {
    std::mt19937_64 rng(95);
    std::vector<std::int64_t> primes;
    for (std::int64_t p = 65521; primes.size() < 120; p -= 2) {
        if (zelk_domain::number_theory::primes::is_prime_u64(static_cast<std::uint64_t>(p))) primes.push_back(p);
    }
    std::vector<Rational> a;
    for (std::size_t i = 0; i < 7000; ++i) {
        const Integer d(primes[i % primes.size()]);
        Integer n = Integer::from_words(std::vector<std::uint64_t>{rng(), rng() >> (i % 64)}, rng() & 1);
        if (i % 5 == 2) n = Integer(primes[(i + 1) % primes.size()]) * Integer(static_cast<std::int64_t>(rng() % 1000));
        a.emplace_back(n, d);
    }
    const std::vector<Rational> b = {Rational(3, 65521), Rational(-5, 7)};
    std::vector<Rational> want(a.size() + 1);
    for (std::size_t i = 0; i < a.size(); ++i) {
        want[i] = want[i] + a[i] * b[0];
        want[i + 1] = want[i + 1] + a[i] * b[1];
    }
    EXPECT_EQ(qpoly(a) * qpoly(b), qpoly(want));
}

TEST(DensePoly, KernelWithAnEmptyOperandFillsZeros) {
    std::vector<Integer> out = {Integer(9)};
    std::vector<Integer> a = {Integer(1), Integer(2), Integer(3), Integer(4), Integer(5)};
    ZPoly::schoolbook_mul_into(IntegerDomain{}, {}, a, out);
    EXPECT_EQ(out, std::vector<Integer>(4));
    ZPoly::karatsuba_mul_into(IntegerDomain{}, a, {}, out);
    EXPECT_EQ(out, std::vector<Integer>(4));
    EXPECT_THROW(ZPoly::schoolbook_mul_into(IntegerDomain{}, {}, {}, out), zelk_core::Panic);
}

TEST(DensePoly, DivisionWithRemainder) {
    struct Case { const char* name; Coeffs a, d, q, r; };
    // Over the integers the division stops at the first inexact leading quotient.
    const Case zcases[] = {
        {"zero dividend", {}, {1, 1}, {}, {}},
        {"lower degree", {1, 1}, {0, 0, 1}, {}, {1, 1}},
        {"exact steps", {3, 6, 4}, {1, 2}, {2, 2}, {1}},
        {"inexact stops", {5, 3}, {0, 2}, {1}, {5, 1}},
        {"truncates toward zero", {1, -7}, {0, 2}, {-3}, {1, -1}},
        {"no quotient at all", {1, 0, 1}, {0, 2}, {}, {1, 0, 1}},
        {"exact division", {-1, 0, 0, 1}, {-1, 1}, {1, 1, 1}, {}},
    };
    for (const Case& c : zcases) {
        SCOPED_TRACE(c.name);
        auto qr = zpoly(c.a).div_rem(zpoly(c.d));
        ASSERT_TRUE(qr);
        EXPECT_EQ(ints(qr->first), c.q);
        EXPECT_EQ(ints(qr->second), c.r);
        EXPECT_EQ(qr->first * zpoly(c.d) + qr->second, zpoly(c.a));
    }
    EXPECT_FALSE(zpoly({1, 1}).div_rem(zpoly({})));
    EXPECT_FALSE(zpoly({}).div_rem(zpoly({})));
    ZPoly untrimmed(IntegerDomain{});
    untrimmed.coeffs = {Integer(1), Integer(0)};
    EXPECT_FALSE(zpoly({1, 1}).div_rem(untrimmed));

    auto q = qpoly(Coeffs{4, 2}).div_rem(qpoly(Coeffs{2}));
    EXPECT_EQ(q->first, qpoly(Coeffs{2, 1}));
    EXPECT_TRUE(q->second.is_zero());
    q = qpoly(Coeffs{1, 0, 1}).div_rem(qpoly(Coeffs{0, 2}));
    EXPECT_EQ(q->first, qpoly(std::vector<Rational>{0, Rational(1, 2)}));
    EXPECT_EQ(q->second, qpoly(Coeffs{1}));

    FiniteField f5 = gf(5);
    auto f = fpoly(f5, {1, 0, 1}).div_rem(fpoly(f5, {1, 2}));
    EXPECT_EQ(ints(f->first), Coeffs({1, 3}));
    EXPECT_TRUE(f->second.is_zero());
}

TEST(DensePoly, DivisionOverAnExtensionNeedsAnInvertibleLeadingCoefficient) {
    using K = AlgebraicExtension<RationalDomain>;
    using KPoly = DenseUnivariatePolynomial<K>;
    K k({Rational(-1), Rational(0), Rational(1)});  // alpha^2 - 1: reducible
    KPoly divisor = KPoly::from_coeffs({k.one(), k.element({Rational(-1), Rational(1)})}, k);
    KPoly x = KPoly::from_coeffs({k.zero(), k.one()}, k);
    EXPECT_FALSE(x.div_rem(divisor));
    auto qr = KPoly::one(k).div_rem(divisor);
    ASSERT_TRUE(qr);
    EXPECT_TRUE(qr->first.is_zero());
    EXPECT_EQ(qr->second, KPoly::one(k));
}

TEST(DensePoly, MixingTwoDomainValuesIsAnError) {
    GFPoly a = fpoly(gf(7), {1, 1});
    GFPoly b = fpoly(gf(11), {1, 1});
    EXPECT_THROW(a + b, zelk_core::UserError);
    EXPECT_THROW(a - b, zelk_core::UserError);
    EXPECT_THROW(a * b, zelk_core::UserError);
    EXPECT_THROW(a.div_rem(b), zelk_core::UserError);
    EXPECT_THROW(a.gcd(b), zelk_core::UserError);
    EXPECT_THROW(a.extended_gcd_poly(b), zelk_core::UserError);
    try {
        (void)(a * b);
    } catch (const zelk_core::UserError& e) {
        EXPECT_STREQ(e.what(), "cannot combine elements of GF(7) and GF(11)");
    }
    using K = AlgebraicExtension<RationalDomain>;
    K k2({Rational(-2), Rational(0), Rational(1)}), k3({Rational(-3), Rational(0), Rational(1)});
    auto p2 = DenseUnivariatePolynomial<K>::one(k2), p3 = DenseUnivariatePolynomial<K>::one(k3);
    EXPECT_THROW(p2 * p3, zelk_core::UserError);
    // the same field built twice is the same domain
    EXPECT_EQ(ints(a * fpoly(gf(7), {6, 1})), Coeffs({6, 0, 1}));
}

TEST(DensePoly, ExtendedGcdIsAMonicBezoutIdentity) {
    auto [g, s, t] = qpoly(Coeffs{-1, 0, 1}).extended_gcd_poly(qpoly(Coeffs{-1, 1}));
    EXPECT_EQ(g, qpoly(Coeffs{-1, 1}));
    EXPECT_TRUE(s.is_zero());
    EXPECT_EQ(t, qpoly(Coeffs{1}));
    std::tie(g, s, t) = qpoly(Coeffs{2, 2}).extended_gcd_poly(qpoly(Coeffs{}));
    EXPECT_EQ(g, qpoly(Coeffs{1, 1}));
    EXPECT_EQ(s, qpoly(std::vector<Rational>{Rational(1, 2)}));
    EXPECT_TRUE(t.is_zero());
    std::tie(g, s, t) = qpoly(Coeffs{}).extended_gcd_poly(qpoly(Coeffs{}));
    EXPECT_TRUE(g.is_zero());
    EXPECT_EQ(s, qpoly(Coeffs{1}));
    std::tie(g, s, t) = qpoly(Coeffs{}).extended_gcd_poly(qpoly(Coeffs{0, 3}));
    EXPECT_EQ(g, qpoly(Coeffs{0, 1}));
    EXPECT_EQ(t, qpoly(std::vector<Rational>{Rational(1, 3)}));

    // (x+1)(x-2)^2 and (x-2)(x^2+3) share x - 2, over Q and over GF(101)
    QPoly a = qpoly(Coeffs{4, 0, -3, 1}), b = qpoly(Coeffs{-6, 3, -2, 1});
    std::tie(g, s, t) = a.extended_gcd_poly(b);
    EXPECT_EQ(g, qpoly(Coeffs{-2, 1}));
    EXPECT_EQ(s * a + t * b, g);
    FiniteField f = gf(101);
    auto [gf_, sf, tf] = fpoly(f, {4, 0, -3, 1}).extended_gcd_poly(fpoly(f, {-6, 3, -2, 1}));
    EXPECT_EQ(gf_, fpoly(f, {-2, 1}));
    EXPECT_EQ(sf * fpoly(f, {4, 0, -3, 1}) + tf * fpoly(f, {-6, 3, -2, 1}), gf_);
}

// Over Q[alpha]/(alpha^2 - 1) the Euclidean step meets alpha - 1, which has no
// inverse; a failed division once read as a zero quotient swapped the pair for ever.
TEST(DensePoly, ExtendedGcdRaisesOnANonInvertibleLeadingCoefficient) {
    using K = AlgebraicExtension<RationalDomain>;
    using KPoly = DenseUnivariatePolynomial<K>;
    K k({Rational(-1), Rational(0), Rational(1)});
    KPoly a = KPoly::from_coeffs({k.one(), k.zero(), k.one()}, k);                           // x^2 + 1
    KPoly b = KPoly::from_coeffs({k.one(), k.element({Rational(-1), Rational(1)})}, k);      // (alpha - 1)x + 1
    for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
        try {
            (void)x.extended_gcd_poly(y);
            ADD_FAILURE() << "expected a UserError";
        } catch (const zelk_core::UserError& e) {
            EXPECT_STREQ(e.what(), "leading coefficient is not invertible modulo the minimal polynomial");
        }
    }
}

}  // namespace
}  // namespace zelk_poly::test
