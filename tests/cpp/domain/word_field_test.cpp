// The word-size modular module against plain Integer arithmetic, at the edges
// of each representation: moduli near powers of two, residues near 0 and p.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "core/error.hpp"
#include "domain/finite_field.hpp"
#include "domain/modular/garner.hpp"
#include "domain/modular/integer_mod_ring.hpp"
#include "domain/modular/prime_stream.hpp"
#include "domain/modular/word_field.hpp"
#include "domain/modular/word_field32.hpp"
#include "domain/number_theory/modular.hpp"
#include "domain/number_theory/primes.hpp"
#include "domain/number_theory/qsieve/words.hpp"

namespace {

using zelk_domain::finite_field::FiniteField;
using zelk_domain::integer::Integer;
using zelk_domain::modular::Garner;
using zelk_domain::modular::IntegerModRing;
using zelk_domain::modular::PrimeStream;
using zelk_domain::modular::u128;
using zelk_domain::modular::WordField;
using zelk_domain::modular::WordField32;
using zelk_domain::modular::WordModRing;
using zelk_domain::modular::WordModulus;

// Random residues with the extremes 0, 1, n-1, n-2 mixed in.
std::uint64_t residue(std::mt19937_64& rng, std::uint64_t n) {
    switch (rng() % 6) {
        case 0: return rng() % std::min<std::uint64_t>(n, 2);
        case 1: return n - 1 - rng() % std::min<std::uint64_t>(n, 2);
        default: return rng() % n;
    }
}

const std::uint64_t kModuli[] = {
    2, 3, 4, 6, 7,                           // tiny, even and composite
    (std::uint64_t{1} << 31) - 1,            // 2^31 - 1
    (std::uint64_t{1} << 32) - 5,            // largest prime below 2^32: the Barrett path's edge
    (std::uint64_t{1} << 32) + 15,           // smallest prime above 2^32
    std::uint64_t{1} << 40,                  // a power of two in the middle range
    (std::uint64_t{1} << 61) - 1,            // Mersenne
    (std::uint64_t{1} << 61) + 1,            // just above 2^61
    4611686018427387847ULL,                  // largest prime below 2^62: the middle range's edge
    (std::uint64_t{1} << 62) + 135,          // composite just above 2^62
    9223372036854775783ULL,                  // largest prime below 2^63
    (std::uint64_t{1} << 63) - 1,            // largest modulus at all
};

TEST(WordModulus, AgreesWithIntegerArithmetic) {
    std::mt19937_64 rng(1);
    for (std::uint64_t n : kModuli) {
        SCOPED_TRACE(n);
        const WordModulus m(n);
        const Integer N(n);
        for (int i = 0; i < 2000; ++i) {
            const std::uint64_t a = residue(rng, n), b = residue(rng, n), c = residue(rng, n);
            const Integer A(a), B(b);
            ASSERT_EQ(Integer(m.mul(a, b)), (A * B).mod_floor(N)) << a << " * " << b;
            ASSERT_EQ(Integer(m.muladd(a, b, c)), (A * B + Integer(c)).mod_floor(N));
            ASSERT_EQ(Integer(m.add(a, b)), (A + B).mod_floor(N));
            ASSERT_EQ(Integer(m.sub(a, b)), (A - B).mod_floor(N));
            const std::uint64_t x = rng();
            ASSERT_EQ(Integer(m.mul_shoup(x, b, m.shoup(b))), (Integer(x) * B).mod_floor(N));
            ASSERT_EQ(m.shoup(b), static_cast<std::uint64_t>((u128{b} << 64) / n)) << b;
            const u128 wide = (u128{rng()} << 64) | rng();
            const Integer W = Integer(static_cast<std::uint64_t>(wide >> 64)) * Integer(2).pow_u32(64) +
                              Integer(static_cast<std::uint64_t>(wide));
            ASSERT_EQ(Integer(m.reduce_wide(wide)), W.mod_floor(N));
            // The inverse exists exactly for the units.
            const std::optional<std::uint64_t> inv = m.inv(a);
            ASSERT_EQ(inv.has_value(), std::gcd(a, n) == 1);
            if (inv) { ASSERT_EQ(m.mul(*inv, a), 1 % n); }
        }
        for (std::uint64_t w : {std::uint64_t{0}, std::uint64_t{1}, n - 1}) {
            EXPECT_EQ(m.shoup(w), static_cast<std::uint64_t>((u128{w} << 64) / n)) << w;
        }
        const std::uint64_t e = rng() % 100000;
        const std::uint64_t a = residue(rng, n);
        EXPECT_EQ(Integer(m.pow(a, e)), e == 0 ? Integer(1 % n) : Integer(a).mod_pow(Integer(e), N));
    }
}

TEST(WordModulus, RefusesModuliOutsideItsRange) {
    for (std::uint64_t n : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
        EXPECT_THROW(WordModulus{n}, zelk_core::Panic) << n;
    }
    EXPECT_THROW(WordField32{std::uint32_t{1} << 31}, zelk_core::Panic);
    EXPECT_THROW(IntegerModRing{Integer(1)}, zelk_core::Panic);
}

// Inverses of odd words modulo 2^64 and, one Newton step on, modulo 2^128
// (the quadratic sieve's exact division), across the whole odd range.
TEST(WordModulus, InversesModuloPowersOfTwo) {
    std::mt19937_64 rng(95);
    std::vector<std::uint64_t> odd = {1, 3, 5, (std::uint64_t{1} << 63) - 25, (std::uint64_t{1} << 63) + 1,
                                      ~std::uint64_t{0}};
    for (int i = 0; i < 200; ++i) odd.push_back(rng() | 1);
    for (std::uint64_t n : odd) {
        EXPECT_EQ(n * zelk_domain::modular::inverse_mod_2_64(n), 1u) << n;
        const zelk_domain::number_theory::factor::qs::impl::WordDivisor d(n);
        EXPECT_TRUE(d.inv * n == 1 && d.lim == ~u128{0} / n) << n;
    }
}

// The word field, the 32-bit field and FiniteField compute the same residues.
TEST(WordField, AgreesWithFiniteFieldAndTheThirtyTwoBitField) {
    std::mt19937_64 rng(2);
    for (std::uint32_t p : {2u, 3u, 65521u, 2147483647u}) {
        SCOPED_TRACE(p);
        const WordField w(p);
        const WordField32 h(p);
        const FiniteField f{Integer(p)};
        for (int i = 0; i < 1000; ++i) {
            const std::uint64_t a = residue(rng, p), b = residue(rng, p);
            const auto fa = f.element(Integer(a)), fb = f.element(Integer(b));
            ASSERT_EQ(Integer(w.mul(a, b)), f.mul(fa, fb).value);
            ASSERT_EQ(Integer(h.mul(a, b)), f.mul(fa, fb).value);
            ASSERT_EQ(Integer(h.add(a, b)), f.add(fa, fb).value);
            ASSERT_EQ(Integer(h.sub(a, b)), f.sub(fa, fb).value);
            ASSERT_EQ(w.inv(b).has_value(), f.inv(fb).has_value());
            if (auto q = f.div(fa, fb)) {
                ASSERT_EQ(Integer(*w.div(a, b)), q->value);
                ASSERT_EQ(Integer(*h.div(a, b)), q->value);
            }
            const std::uint64_t x = rng();
            ASSERT_EQ(Integer(h.reduce(x)), Integer(x).mod_floor(Integer(p)));
        }
    }
    // Negative and huge integers map by the floor remainder in every field.
    const WordField w((std::uint64_t{1} << 61) - 1);
    const FiniteField f{Integer((std::uint64_t{1} << 61) - 1)};
    for (const char* text : {"-1", "-2305843009213693951", "-123456789012345678901234567890",
                             "340282366920938463463374607431768211457"}) {
        const Integer n = *Integer::from_decimal(text);
        EXPECT_EQ(Integer(w.from_integer(n)), f.element(n).value) << text;
    }
    EXPECT_EQ(w.from_i64(-1), w.modulus() - 1);
    EXPECT_EQ(w.to_symmetric(w.modulus() - 1), -1);
    EXPECT_FALSE(w.from_rational(zelk_domain::rational::Rational(Integer(1), Integer(w.modulus()) * Integer(3))));
}

// Many unreduced row additions, one reduction, against reducing every step.
TEST(WordField32, UnreducedRowAccumulation) {
    const WordField32 h(2147483629u);  // a prime just below 2^31
    std::mt19937_64 rng(4);
    const std::size_t n = 64;
    std::vector<std::uint64_t> acc(n, 0);
    std::vector<std::uint32_t> want(n, 0);
    for (int row = 0; row < 500; ++row) {
        std::vector<std::uint32_t> src(n);
        for (auto& x : src) x = static_cast<std::uint32_t>(residue(rng, h.modulus()));
        const auto c = static_cast<std::uint32_t>(residue(rng, h.modulus()));
        h.row_addmul_unreduced(acc, c, src);
        h.row_addmul(want, c, src);
    }
    std::vector<std::uint32_t> got(n);
    h.reduce_row(got, acc);
    EXPECT_EQ(got, want);
}

TEST(ModRings, InverseOnlyForUnitsAndSymmetricLift) {
    const Integer n = Integer(3).pow_u32(50);  // beyond a word
    const IntegerModRing r(n);
    const WordModRing w(std::uint64_t{1} << 40);
    std::mt19937_64 rng(5);
    for (int i = 0; i < 500; ++i) {
        const Integer a = zelk_domain::domain::random_below(n, rng);
        const auto inv = r.inv(a);
        ASSERT_EQ(inv.has_value(), Integer::gcd(a, n).is_one());
        if (inv) { ASSERT_TRUE(r.mul(*inv, a).is_one()); }
        const std::uint64_t b = rng() % w.modulus();
        ASSERT_EQ(w.inv(b).has_value(), (b & 1) == 1);
        ASSERT_EQ(r.mul(a, a), (a * a).mod_floor(n));
    }
    EXPECT_FALSE(r.inv(Integer(0)));
    EXPECT_FALSE(r.inv(Integer(3)));
    EXPECT_FALSE(r.div(Integer(1), Integer(9)));
    EXPECT_EQ(r.to_symmetric(n - Integer(1)), Integer(-1));
    EXPECT_EQ(r.to_symmetric(Integer(5)), Integer(5));
    EXPECT_EQ(r.name(), "ZZ/(" + n.to_string() + ")");
}

TEST(PrimeStream, AscendingDescendingAndSkipped) {
    auto take = [](PrimeStream s, int k) {
        std::vector<std::uint64_t> out;
        while (k-- > 0) {
            auto p = s.next();
            if (!p) break;
            out.push_back(*p);
        }
        return out;
    };
    EXPECT_EQ(take(PrimeStream::ascending(0), 6), (std::vector<std::uint64_t>{2, 3, 5, 7, 11, 13}));
    EXPECT_EQ(take(PrimeStream::ascending(13), 2), (std::vector<std::uint64_t>{13, 17}));
    EXPECT_EQ(take(PrimeStream::descending(12), 10), (std::vector<std::uint64_t>{11, 7, 5, 3, 2}));
    EXPECT_EQ(take(PrimeStream::descending(2), 3), std::vector<std::uint64_t>{});
    EXPECT_EQ(take(PrimeStream::descending(std::uint64_t{1} << 63), 2),
              (std::vector<std::uint64_t>{9223372036854775783ULL, 9223372036854775643ULL}));
    EXPECT_EQ(take(PrimeStream::descending(~std::uint64_t{0}), 1), std::vector<std::uint64_t>{9223372036854775783ULL});
    // The stream ends below 2^63 instead of producing a prime no word field takes.
    EXPECT_EQ(take(PrimeStream::ascending(9223372036854775784ULL), 3), std::vector<std::uint64_t>{});
    // Rejected primes are passed over: here those dividing 2 * 3 * 5 * 7 * 11 * 13.
    EXPECT_EQ(take(PrimeStream::ascending(2).skip([](std::uint64_t p) { return 30030 % p == 0; }), 3),
              (std::vector<std::uint64_t>{17, 19, 23}));
    // Every prime of a stretch, none missing.
    std::uint64_t count = 0;
    for (PrimeStream s = PrimeStream::ascending(1000000); auto p = s.next();) {
        if (*p >= 1001000) break;
        ++count;
    }
    std::uint64_t want = 0;
    for (std::uint64_t x = 1000000; x < 1001000; ++x) want += zelk_domain::number_theory::primes::is_prime_u64(x);
    EXPECT_EQ(count, want);
}

}  // namespace

// Garner's CRT against the Integer CRT: the symmetric lift for random
// residues and at the lift's edges (0, M/2 up and M/2 + 1 down, M - 1), and
// the value modulo other words, on prime sets of one prime, of many below
// 2^31 and of three near 2^63.
TEST(Garner, AgreesWithTheIntegerCrt) {
    std::mt19937_64 rng(77);
    auto descending = [](std::uint64_t from, std::size_t k) {
        std::vector<std::uint64_t> out;
        PrimeStream s = PrimeStream::descending(from);
        while (out.size() < k) out.push_back(*s.next());
        return out;
    };
    const std::vector<std::vector<std::uint64_t>> sets = {
        {3}, {2, 3}, descending(std::uint64_t{1} << 31, 12), descending(std::uint64_t{1} << 63, 3),
        {9223372036854775783ULL, 3, (std::uint64_t{1} << 31) - 1}};
    for (const auto& primes : sets) {
        Garner g(primes);
        Integer big(1);
        for (std::uint64_t p : primes) big *= Integer::from_u64(p);
        const Integer half = big / Integer(2);
        std::vector<Integer> xs = {Integer(0), half, half + Integer(1), big - Integer(1)};
        for (int k = 0; k < 20; ++k) {
            std::vector<std::pair<Integer, Integer>> pairs;
            for (std::uint64_t p : primes) pairs.emplace_back(Integer::from_u64(residue(rng, p)), Integer::from_u64(p));
            xs.push_back(zelk_domain::number_theory::crt::crt_many(pairs)->first);
        }
        for (const Integer& x : xs) {
            std::vector<std::uint64_t> r;
            for (std::uint64_t p : primes) r.push_back(*x.mod_floor(Integer::from_u64(p)).to_u64());
            const Integer expected = x > half ? x - big : x;
            EXPECT_EQ(g.symmetric(r.data(), 1), expected) << x.to_string();
            std::vector<std::uint64_t> d(primes.size());
            g.digits(r.data(), 1, d.data());
            for (std::uint64_t n : {std::uint64_t{2}, (std::uint64_t{1} << 61) - 1, std::uint64_t{9223372036854775783ULL}}) {
                EXPECT_EQ(g.reduce(WordModulus(n), d.data()), *x.mod_floor(Integer::from_u64(n)).to_u64());
            }
        }
    }
    // Residues read with a stride, as the matrix and transform tables lay them out.
    Garner g(std::vector<std::uint64_t>{7, 11});
    const std::vector<std::uint64_t> table = {3, 99, 8, 99};  // 52 = 3 mod 7 = 8 mod 11, lifted to 52 - 77
    EXPECT_EQ(g.symmetric(table.data(), 2), Integer(-25));
}
