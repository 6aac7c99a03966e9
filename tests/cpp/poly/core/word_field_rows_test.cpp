// WordField row updates and the division built on them: the vector paths
// (primes below 2^31, and above it eight lanes with a masked tail) must agree with the field's own arithmetic entry by
// entry, tails and extreme residues included.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "domain/modular/word_field.hpp"
#include "poly/core/dense.hpp"

namespace {

using zelk_domain::modular::WordField;
using zelk_poly::dense::WPoly;

const std::uint64_t kPrimes[] = {2,          5,          2147483629, 2147483647, (std::uint64_t{1} << 61) - 1,
                                 4294967311, (std::uint64_t{1} << 62) - 57, (std::uint64_t{1} << 63) - 25};

TEST(WordRows, SubmulAgreesWithTheField) {
    std::mt19937_64 rng(9);
    for (std::uint64_t p : kPrimes) {
        SCOPED_TRACE(p);
        const WordField f(p);
        // 12: eight lanes, then four; 16-23: full lanes, then a masked tail
        for (std::size_t n : {0, 1, 3, 4, 7, 12, 16, 17, 23, 33}) {
            std::vector<std::uint64_t> dst(n), src(n);
            for (std::size_t i = 0; i < n; ++i) {
                dst[i] = i % 3 == 0 ? p - 1 : rng() % p;  // p - 1 in both: the largest sums
                src[i] = i % 2 == 0 ? p - 1 : rng() % p;
            }
            for (std::uint64_t c : {std::uint64_t{0}, std::uint64_t{1}, p - 1, rng() % p}) {
                std::vector<std::uint64_t> want = dst, got = dst;
                for (std::size_t i = 0; i < n; ++i) want[i] = f.sub(want[i], f.mul(c, src[i]));
                f.row_submul(got, c, src);
                EXPECT_EQ(got, want) << "n " << n << " c " << c;
            }
        }
    }
}

TEST(WordRows, DivisionReassembles) {
    std::mt19937_64 rng(10);
    for (std::uint64_t p : kPrimes) {
        SCOPED_TRACE(p);
        const WordField f(p);
        auto draw = [&](std::size_t degree) {
            std::vector<std::uint64_t> c(degree + 1);
            for (auto& x : c) x = rng() % p;
            c.back() = c.back() == 0 ? 1 : c.back();
            return WPoly::from_coeffs(c, f);
        };
        for (std::size_t da : {0, 5, 40}) {
            for (std::size_t db : {0, 3, 17}) {
                WPoly a = draw(da), b = draw(db);
                auto qr = a.div_rem(b);
                ASSERT_TRUE(qr.has_value());
                EXPECT_EQ(qr->first * b + qr->second, a);
                EXPECT_LT(qr->second.degree(), b.degree() == 0 ? 0 : b.degree());
            }
        }
    }
}

}  // namespace
