// Values below 2^62 in magnitude stay in FLINT's inline word: arithmetic on
// them must reach neither GMP's nor FLINT's allocator.
#include <gtest/gtest.h>

#include <flint/flint.h>
#include <gmp.h>

#include <atomic>
#include <cstdlib>

#include "domain/domain.hpp"
#include "domain/finite_field.hpp"

namespace {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;
using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

std::atomic<long> allocations{0};

void* count_malloc(std::size_t n) {
    ++allocations;
    return std::malloc(n);
}
void* count_calloc(std::size_t n, std::size_t m) {
    ++allocations;
    return std::calloc(n, m);
}
void* count_realloc(void* p, std::size_t n) {
    ++allocations;
    return std::realloc(p, n);
}
void* count_gmp_realloc(void* p, std::size_t, std::size_t n) { return count_realloc(p, n); }
void count_free(void* p) { std::free(p); }
void count_gmp_free(void* p, std::size_t) { std::free(p); }

// Counts allocations made through GMP and FLINT while alive.
class CountAllocations {
public:
    CountAllocations() {
        mp_get_memory_functions(&gmp_alloc_, &gmp_realloc_, &gmp_free_);
        __flint_get_memory_functions(&flint_alloc_, &flint_calloc_, &flint_realloc_, &flint_free_);
        mp_set_memory_functions(count_malloc, count_gmp_realloc, count_gmp_free);
        __flint_set_memory_functions(count_malloc, count_calloc, count_realloc, count_free);
        allocations = 0;
    }
    ~CountAllocations() {
        mp_set_memory_functions(gmp_alloc_, gmp_realloc_, gmp_free_);
        __flint_set_memory_functions(flint_alloc_, flint_calloc_, flint_realloc_, flint_free_);
    }

private:
    void* (*gmp_alloc_)(std::size_t);
    void* (*gmp_realloc_)(void*, std::size_t, std::size_t);
    void (*gmp_free_)(void*, std::size_t);
    void* (*flint_alloc_)(std::size_t);
    void* (*flint_calloc_)(std::size_t, std::size_t);
    void* (*flint_realloc_)(void*, std::size_t);
    void (*flint_free_)(void*);
};

TEST(SmallValues, ArithmeticDoesNotAllocate) {
    const IntegerDomain zz;
    const RationalDomain qq;
    const FiniteField f(Integer(1000003));
    long checksum = 0;
    {
        CountAllocations counter;
        Integer acc;
        Rational racc;
        auto facc = f.one();
        for (std::int64_t i = 1; i < 2000; ++i) {
            const Integer a(i * 7919 - 5000000), b(i % 97 + 1);
            acc += a * b - (a / b) + (a % b);
            acc -= zz.gcd(a, b) * Integer(3);
            Integer s = a;
            s >>= 1;
            s *= b;
            acc += s;
            racc += qq.div(Rational(i, 3), Rational(-(i % 13) - 1, 7)).value();
            racc = qq.sub(racc, qq.mul(Rational(1, i), Rational(i, 2)));
            racc = qq.pow(Rational(-2, 3), static_cast<std::uint64_t>(i % 5));
            facc = f.add(f.mul(facc, f.element(a)), *f.inv(f.element(b)));
            checksum += a.abs().sqrt().is_zero() ? 0 : 1;
            checksum += a.abs().pow_u32(2) > a ? 1 : 0;
        }
        checksum += *acc.to_i64() + *racc.numer().to_i64() + *facc.value.to_i64();
    }
    EXPECT_EQ(allocations.load(), 0) << checksum;
}

}  // namespace
