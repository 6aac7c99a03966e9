// Transform products of limb arrays against GMP's product: every kernel, on
// lengths that move the prime count and the digit width, unbalanced operands,
// squares, and all-ones limbs (every digit at its largest, where a digit
// width one bit too wide for the primes' product would wrap).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "domain/integer.hpp"
#include "domain/modular/limb_product.hpp"
#include "domain/modular/word_modulus.hpp"

namespace {

namespace lp = zelk_domain::modular::limb_product;
using zelk_domain::integer::Integer;

std::vector<lp::Kernel> kernels() {
    std::vector<lp::Kernel> k = {lp::Kernel::Plain};
    if (lp::has_avx2()) k.push_back(lp::Kernel::Avx2);
    return k;
}

std::vector<std::uint64_t> operand(std::mt19937_64& rng, std::size_t n, int kind) {
    std::vector<std::uint64_t> x(n);
    for (auto& w : x) w = kind == 1 ? ~std::uint64_t{0} : rng();
    if (kind == 2) {  // sparse: long zero runs, a top limb of 1
        for (std::size_t i = 0; i < n; ++i) x[i] = i % 97 == 3 ? rng() : 0;
        x[n - 1] = 1;
    }
    return x;
}

void expect_product(lp::Kernel kernel, const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b,
                    bool square) {
    const std::vector<std::uint64_t>& bb = square ? a : b;
    // Integer's product is GMP's at every size (limbs::mul is not, past the switch).
    std::vector<std::uint64_t> want, got(a.size() + bb.size(), 0xdead);
    (Integer::from_words(a, false) * Integer::from_words(bb, false)).limbs_into(want);
    want.resize(a.size() + bb.size(), 0);
    lp::mul_with(kernel, got.data(), a.data(), a.size(), bb.data(), bb.size());
    ASSERT_EQ(got, want) << a.size() << " x " << bb.size() << " square " << square;
}

}  // namespace

TEST(LimbProduct, AgreesWithGmp) {
    std::mt19937_64 rng(2026);
    const std::pair<std::size_t, std::size_t> sizes[] = {
        {1, 1}, {1, 7}, {3, 2}, {37, 37}, {100, 1}, {257, 256}, {1000, 1000}, {1000, 3001},
        {4096, 4096}, {5000, 17}, {1, 9000}, {12000, 12000}, {40000, 30000}};
    for (lp::Kernel kernel : kernels()) {
        for (auto [an, bn] : sizes) {
            for (int kind = 0; kind < 3; ++kind) {
                const auto a = operand(rng, an, kind), b = operand(rng, bn, kind);
                expect_product(kernel, a, b, false);
                if (an == bn) expect_product(kernel, a, b, true);
            }
        }
    }
}

// The kernels agree with each other on every transform length up to 2^17
// points (the plain one checked against GMP above on fewer).
TEST(LimbProduct, KernelsAgree) {
    if (!lp::has_avx2()) GTEST_SKIP() << "no AVX2";
    std::mt19937_64 rng(7);
    for (std::size_t n = 2; n <= 60000; n = n * 2 + 1) {
        const auto a = operand(rng, n, 0), b = operand(rng, n / 2 + 1, 1);
        std::vector<std::uint64_t> x(a.size() + b.size()), y(a.size() + b.size());
        lp::mul_with(lp::Kernel::Plain, x.data(), a.data(), a.size(), b.data(), b.size());
        lp::mul_with(lp::Kernel::Avx2, y.data(), a.data(), a.size(), b.data(), b.size());
        ASSERT_EQ(x, y) << n;
    }
}

// Coefficient-wise products against the schoolbook product: every kernel,
// bit sizes that move the prime count (up to the table's last prime),
// lengths past the transform sizes' powers of two, unbalanced operands,
// zero entries and zero polynomials, squares, and entries of 2^b - 1 of one
// sign (every convolution at its largest, where one prime too few would wrap).
TEST(LimbProduct, CoefficientProductAgreesWithSchoolbook) {
    std::mt19937_64 rng(78);
    auto entry = [&](std::uint64_t bits, int mode) {
        if (bits == 0 || (mode == 1 && rng() % 3)) return Integer(0);
        std::vector<std::uint64_t> w((bits + 63) / 64);
        for (auto& x : w) x = mode >= 2 ? ~std::uint64_t{0} : rng();
        if (bits % 64) w.back() &= (std::uint64_t{1} << (bits % 64)) - 1;
        return Integer::from_words(w, mode == 3 || (mode < 2 && (rng() & 1)));
    };
    struct Shape { std::size_t la, lb; std::uint64_t ba, bb; };
    const Shape shapes[] = {{1, 1, 1, 1},        {1, 40, 64, 3},       {17, 16, 48, 49},  {33, 32, 100, 100},
                            {64, 64, 40, 40},    {100, 3, 500, 900},   {129, 129, 64, 64}, {200, 33, 750, 750},
                            {64, 64, 970, 970},  {1000, 700, 120, 90}, {5, 5, 0, 70},     {64, 64, 1150, 1150},
                            {11, 11, 63, 64},    {10, 4, 1024, 1025},
                            // fixed widths of 1-3 limbs a side, full limbs at the top
                            {12, 7, 128, 192},   {9, 21, 190, 65},     {21, 21, 129, 128}};
    // Auto rebuilds the coefficients with AVX-512's multiply-adds where the
    // processor has them, the other two with word products.
    std::vector<lp::Kernel> coefficient_kernels = kernels();
    coefficient_kernels.push_back(lp::Kernel::Auto);
    for (lp::Kernel kernel : coefficient_kernels) {
        for (const Shape& s : shapes) {
            for (int mode = 0; mode < 4; ++mode) {
                SCOPED_TRACE(std::to_string(s.la) + " x " + std::to_string(s.lb) + " at " + std::to_string(s.ba) +
                             "/" + std::to_string(s.bb) + " bits, mode " + std::to_string(mode));
                ASSERT_LE(lp::coefficient_primes(s.la, s.lb, s.ba + s.bb), lp::kMaxCoefficientPrimes);
                std::vector<Integer> a(s.la), b(s.lb);
                for (auto& x : a) x = entry(s.ba, mode);
                for (auto& x : b) x = entry(s.bb, mode);
                std::vector<Integer> want(s.la + s.lb - 1), got;
                for (std::size_t i = 0; i < s.la; ++i) {
                    for (std::size_t j = 0; j < s.lb; ++j) want[i + j] += a[i] * b[j];
                }
                lp::coefficient_product_with(kernel, a, b, got);
                ASSERT_EQ(got, want);
                // The quadratic product on limbs (up to 16 limbs, 17 and on
                // through FLINT), also where terms cancel: (a, a) (b, -b).
                ASSERT_TRUE(lp::schoolbook_product(a, b, got));
                ASSERT_EQ(got, want);
                const std::vector<Integer> aa{a[0], a[0]}, bb{b[0], -b[0]};
                ASSERT_TRUE(lp::schoolbook_product(aa, bb, got));
                ASSERT_EQ(got, (std::vector<Integer>{a[0] * b[0], Integer(0), -(a[0] * b[0])}));
                if (s.la == s.lb && s.ba == s.bb) {
                    for (std::size_t i = 0; i < s.la; ++i) {
                        for (std::size_t j = 0; j < s.la; ++j) want[i + j] += a[i] * a[j] - a[i] * b[j];
                    }
                    lp::coefficient_product_with(kernel, a, a, got);  // one operand: squares
                    ASSERT_EQ(got, want);
                }
            }
        }
    }
}

// Residue products modulo words against the quadratic sum, on moduli that
// take one, two and three transform primes (2 and 3 with Kronecker-sized
// entries, 65537 whose m - 1 is a power of two, 2^31 - 1, a composite
// just under 2^45, 2^61 - 1 and a prime just under 2^63), squares, and
// entries all m - 1, the largest sums. Long rows all m - 1 checked by their
// closed form: entry k is the number of pairs i + j = k (as (m - 1)^2 = 1),
// at the longest length each prime count takes.
TEST(LimbProduct, ResidueProductAgreesWithTheQuadraticSum) {
    using zelk_domain::modular::WordModulus;
    std::mt19937_64 rng(91);
    const std::uint64_t moduli[] = {2, 3, 101, 65537, 2147483647, 35184372088777ULL, 2305843009213693951ULL,
                                    9223372036854775783ULL};
    const std::pair<std::size_t, std::size_t> shapes[] = {{1, 1}, {1, 300}, {100, 100}, {257, 256}, {700, 40},
                                                          {1025, 1000}};
    for (std::uint64_t mod : moduli) {
        const WordModulus m(mod);
        for (auto [la, lb] : shapes) {
            for (int fill = 0; fill < 3; ++fill) {
                SCOPED_TRACE("m = " + std::to_string(mod) + ", " + std::to_string(la) + " x " + std::to_string(lb) +
                             ", fill " + std::to_string(fill));
                auto vec = [&](std::size_t n) {
                    std::vector<std::uint64_t> v(n);
                    for (auto& x : v) x = fill == 1 ? mod - 1 : m.reduce(rng());
                    return v;
                };
                const std::vector<std::uint64_t> a = vec(la), b0 = vec(lb);
                const std::vector<std::uint64_t>& b = fill == 2 ? a : b0;  // 2: a square, one operand
                std::vector<std::uint64_t> want(a.size() + b.size() - 1, 0), got{7};
                for (std::size_t i = 0; i < a.size(); ++i) {
                    for (std::size_t j = 0; j < b.size(); ++j) want[i + j] = m.muladd(a[i], b[j], want[i + j]);
                }
                lp::residue_product(m, a, b, got);
                ASSERT_EQ(got, want);
            }
        }
    }
    for (std::uint64_t mod : {std::uint64_t{65537}, std::uint64_t{2147483647}, std::uint64_t{2305843009213693951ULL}}) {
        const WordModulus m(mod);
        std::size_t n = 1;
        while (lp::residue_primes(m, 2 * n) == lp::residue_primes(m, 1) && n < 40000) n *= 2;
        SCOPED_TRACE("m = " + std::to_string(mod) + ", length " + std::to_string(n));
        const std::vector<std::uint64_t> a(n, mod - 1), b(n + 3, mod - 1);
        std::vector<std::uint64_t> got;
        lp::residue_product(m, a, b, got);
        ASSERT_EQ(got.size(), 2 * n + 2);
        for (std::size_t k = 0; k < got.size(); ++k) {
            const std::size_t pairs = std::min({k + 1, n, 2 * n + 2 - k});
            ASSERT_EQ(got[k], m.reduce(pairs)) << k;
        }
    }
}
