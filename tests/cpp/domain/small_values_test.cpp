// Values below 2^62 in magnitude stay in FLINT's inline word: arithmetic on
// them must reach neither GMP's nor FLINT's allocator.
#include <gtest/gtest.h>

#include "domain/allocation_count.hpp"
#include "domain/domain.hpp"
#include "domain/finite_field.hpp"

namespace {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

TEST(SmallValues, ArithmeticDoesNotAllocate) {
    const IntegerDomain zz;
    const RationalDomain qq;
    const FiniteField f(Integer(1000003));
    long checksum = 0;
    long allocated = 0;
    {
        // Only allocations made while counter exists matter; the domains and f are built before it
        // and fall outside.
        zelk_domain::allocation::Counter counter;
        Integer acc;
        Rational racc;
        auto facc = f.one();
        for (std::int64_t i = 1; i < 2000; ++i) {
            // a runs from about -5e6 to 1.1e7 and b from 1 to 97, far below 2^62, so every operand
            // stays inline.
            const Integer a(i * 7919 - 5000000), b(i % 97 + 1);
            acc += a * b - (a / b) + (a % b);
            acc -= zz.gcd(a, b) * Integer(3);
            Integer s = a;
            s >>= 1;
            s *= b;
            acc += s;
            racc += qq.div(Rational(i, 3), Rational(-(i % 13) - 1, 7)).value();
            racc = qq.sub(racc, qq.mul(Rational(1, i), Rational(i, 2)));
            // racc is overwritten by a small power on each pass, which keeps the rational
            // accumulator inside a word.
            racc = qq.pow(Rational(-2, 3), static_cast<std::uint64_t>(i % 5));
            facc = f.add(f.mul(facc, f.element(a)), *f.inv(f.element(b)));
            checksum += a.abs().sqrt().is_zero() ? 0 : 1;
            checksum += a.abs().pow_u32(2) > a ? 1 : 0;
        }
        // Every result is folded into checksum and printed on failure, so the loop's arithmetic is
        // used rather than discarded.
        checksum += *acc.to_i64() + *racc.numer().to_i64() + *facc.value.to_i64();
        allocated = counter.count();
    }
    EXPECT_EQ(allocated, 0) << checksum;
}

}  // namespace
