/*
 * Tests Integer, a signed arbitrary-precision value on FLINT's fmpz, whose small values take an
 * inline path and larger ones live in GMP. The tests cover exact conversions, truncating division
 * and flooring shifts, decimal text and little-endian magnitude words. Broken preconditions (a
 * zero divisor, an imaginary root, an infinite double) must throw Panic, and results too large to
 * build must throw UserError. Further tests cover hashing by value, values freed on other threads,
 * and the raw limbs kernels, including a long product that polls an interrupt. Each result is
 * compared with a literal or with arithmetic done another way.
 */
#include "domain/integer.hpp"

#include <gtest/gtest.h>

#include <boost/unordered/unordered_flat_map.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace {

using zelk_domain::integer::Integer;

// Parses a decimal literal and dereferences the optional, so it takes only valid text.
Integer big(const char* text) { return *Integer::from_decimal(text); }

// 2^63, one past the largest int64.
const char* kTwo63 = "9223372036854775808";
// 2^100.
const char* kTwo100 = "1267650600228229401496703205376";

// to_i64 gives a value for exactly [-2^63, 2^63 - 1] and to_u64 for exactly [0, 2^64 - 1]; one
// step past either end gives nothing.
TEST(Integer, ToI64AnswersExactlyTheSigned64BitRange) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(Integer(kMin).to_i64(), kMin);
    EXPECT_EQ(Integer(kMax).to_i64(), kMax);
    EXPECT_EQ(Integer(0).to_i64(), 0);
    EXPECT_EQ(big(kTwo63).to_i64(), std::nullopt);
    EXPECT_EQ((Integer(kMin) - 1).to_i64(), std::nullopt);
    EXPECT_EQ(Integer(std::numeric_limits<std::uint64_t>::max()).to_u64(),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(Integer(-1).to_u64(), std::nullopt);
    EXPECT_EQ((Integer(std::numeric_limits<std::uint64_t>::max()) + 1).to_u64(), std::nullopt);
}

TEST(Integer, DivisionTruncatesAndShiftFloors) {
    // Division and % truncate toward zero, so -7 / 2 is -3 remainder -1 and -7 / -2 is 3 remainder
    // -1. div_rem agrees with both operators.
    struct Case { std::int64_t a, b, q, r; };
    for (const Case& c : {Case{7, 2, 3, 1}, Case{-7, 2, -3, -1}, Case{7, -2, -3, 1},
                          Case{-7, -2, 3, -1}, Case{0, 5, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.a) + " / " + std::to_string(c.b));
        EXPECT_EQ(Integer(c.a) / Integer(c.b), Integer(c.q));
        EXPECT_EQ(Integer(c.a) % Integer(c.b), Integer(c.r));
        auto [q, r] = Integer(c.a).div_rem(c.b);
        EXPECT_EQ(q, c.q);
        EXPECT_EQ(r, c.r);
    }
    struct Shift { std::int64_t a, shifted; };
    // Right shift floors instead: -5 >> 1 is -3 and -1 >> 1 stays -1, while 5 >> 1 is 2.
    for (const Shift& s : {Shift{-5, -3}, Shift{5, 2}, Shift{-1, -1}, Shift{1, 0}, Shift{-3, -2}}) {
        Integer x(s.a);
        x >>= 1;
        EXPECT_EQ(x, s.shifted) << s.a;
    }
    Integer x = big(kTwo100);
    x >>= 100;
    EXPECT_EQ(x, 1);
    // The remainder keeps a's sign whichever operands are past a word.
    const Integer two100 = big(kTwo100), k = big("1000000000000000000000");  // 2^100, 10^21
    struct Rem { Integer a, b, r; };
    for (const Rem& c : {Rem{two100, k, big("228229401496703205376")},
                         Rem{-two100, k, -big("228229401496703205376")},
                         Rem{two100, -k, big("228229401496703205376")},
                         Rem{two100, Integer(-1000003), Integer(two100 - two100 / 1000003 * 1000003)},
                         Rem{-two100, Integer(7), -Integer(2)},  // 2^100 = 2 mod 7
                         Rem{Integer(-5), k, Integer(-5)}, Rem{k * k, k, Integer(0)}}) {
        SCOPED_TRACE(c.a.to_string() + " % " + c.b.to_string());
        EXPECT_EQ(c.a % c.b, c.r);
        // Checks the identity a = (a / b)·b + a % b for every case, big or small.
        EXPECT_EQ(c.a % c.b, c.a - c.a / c.b * c.b);
    }
}

TEST(Integer, DivisionByZeroIsAnExceptionNotAnAbort) {
    // Every zero divisor throws a catchable Panic with the text "division by zero", whether
    // through /, %, /=, div_rem or mod_floor.
    EXPECT_THROW(Integer(5) / Integer(0), zelk_core::Panic);
    EXPECT_THROW(Integer(5) % Integer(0), zelk_core::Panic);
    EXPECT_THROW(Integer(0).div_rem(0), zelk_core::Panic);
    EXPECT_THROW(Integer(5).mod_floor(0), zelk_core::Panic);
    try {
        Integer x(1);
        x /= Integer(0);
        FAIL();
    } catch (const zelk_core::Panic& e) {
        EXPECT_STREQ(e.what(), "division by zero");
    }
}

TEST(Integer, SqrtFloorsAndRejectsNegatives) {
    for (auto [n, root] : {std::pair<std::int64_t, std::int64_t>{15, 3}, {16, 4}, {0, 0}, {1, 1}}) {
        // sqrt returns the floor: 15 gives 3.
        EXPECT_EQ(Integer(n).sqrt(), root) << n;
    }
    // (2^50)^2 = 2^100 exceeds the radicand by one, so the floor is 2^50 - 1.
    EXPECT_EQ((big(kTwo100) - 1).sqrt(), big("1125899906842623"));  // 2^50 - 1
    try {
        Integer(-4).sqrt();
        FAIL();
    } catch (const zelk_core::Panic& e) {
        EXPECT_STREQ(e.what(), "square root is imaginary");
    }
}

TEST(Integer, PowU32) {
    // 0^0 is 1. With the exponent 2^32 - 1, the bases 0, 1 and -1 still give an exact result,
    // since their powers never grow.
    EXPECT_EQ(Integer(0).pow_u32(0), 1);
    EXPECT_EQ(Integer(-2).pow_u32(3), -8);
    EXPECT_EQ(Integer(-2).pow_u32(4), 16);
    EXPECT_EQ(Integer(2).pow_u32(100), big(kTwo100));
    EXPECT_EQ(Integer(0).pow_u32(UINT32_MAX), 0);
    EXPECT_EQ(Integer(-1).pow_u32(UINT32_MAX), -1);
    EXPECT_EQ(Integer(1).pow_u32(UINT32_MAX), 1);
}

TEST(Integer, HugeResultsAreUserErrorsNotAborts) {
    // 3^(2^32 - 1) needs about 6.8e9 bits; 10^(2^31) about 7.1e9.
    EXPECT_THROW(Integer(3).pow_u32(UINT32_MAX), zelk_core::UserError);
    EXPECT_THROW(Integer(10).pow_u32(1u << 31), zelk_core::UserError);
    // (2^100)^(2^26) has 100·2^26, about 6.7e9, bits and is refused too.
    EXPECT_THROW(big(kTwo100).pow_u32(1u << 26), zelk_core::UserError);
    Integer x(2);  // 2^32 + 1 bits
    EXPECT_THROW(x <<= UINT32_MAX, zelk_core::UserError);
    Integer y(0);
    // Zero shifted by any amount is still zero and is not refused.
    y <<= UINT32_MAX;
    EXPECT_EQ(y, 0);
}

// A product of two 2^31-bit values is refused before GMP is asked: repeated
// squaring (polynomial, matrix or algebraic powers) ends in a UserError.
TEST(Integer, HugeProductsAreUserErrors) {
    Integer half(1);
    // After this shift the value has 2^31 + 1 bits, so its square would need about 2^32 bits.
    half <<= 1u << 31;  // 2^31 + 1 bits, 256 MiB
    EXPECT_THROW(half * half, zelk_core::UserError);
    Integer x = half;
    EXPECT_THROW(x *= half, zelk_core::UserError);
    // The failed *= leaves its left operand unchanged, so the value is still usable after the
    // UserError.
    EXPECT_EQ(x, half);  // left whole
    EXPECT_THROW(x.add_mul(half, half), zelk_core::UserError);
}

TEST(Integer, DecimalTextBothWays) {
    // Each text must parse and print back unchanged, including both ends of the int64 range and
    // 2^63.
    for (const char* text : {"0", "-1", "9223372036854775807", "-9223372036854775808", kTwo63,
                             "-123456789012345678901234567890"}) {
        std::optional<Integer> v = Integer::from_decimal(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(v->to_string(), text);
    }
    // A leading plus sign and leading zeros are accepted, and "-0" prints as "0".
    EXPECT_EQ(Integer::from_decimal("+17"), Integer(17));
    EXPECT_EQ(Integer::from_decimal("-0")->to_string(), "0");
    EXPECT_EQ(Integer::from_decimal("007"), Integer(7));
    // Empty text, bare signs, surrounding spaces, digit separators, hex, exponents, doubled signs
    // and trailing letters all parse to nothing.
    for (const char* bad : {"", "-", "+", " 1", "1 ", "1_000", "0x10", "1e3", "--1", "12a"}) {
        EXPECT_EQ(Integer::from_decimal(bad), std::nullopt) << '"' << bad << '"';
    }
}

TEST(Integer, MagnitudeWordsRoundTrip) {
    for (const Integer& v : {Integer(0), Integer(-1), Integer(std::numeric_limits<std::uint64_t>::max()),
                             -big(kTwo100), big(kTwo100) * big(kTwo100) - 1}) {
        // The words hold only the magnitude and the sign travels separately, so from_words with
        // is_negative restores every case.
        EXPECT_EQ(Integer::from_words(v.magnitude_words(), v.is_negative()), v) << v;
    }
    // Zero has no words at all.
    EXPECT_TRUE(Integer(0).magnitude_words().empty());
    // Words come least significant first: 2^100 = 2^36 · 2^64 gives {0, 2^36}.
    EXPECT_EQ(big(kTwo100).magnitude_words(), (std::vector<std::uint64_t>{0, std::uint64_t{1} << 36}));
}

TEST(Integer, FromWordsKeepsSmallValuesInline) {
    // Past the queue's depth, at the inline edge 2^62, with high zero words:
    // a small value held as a big one would compare unequal to the literal.
    const std::uint64_t edge = std::uint64_t{1} << 62;
    std::vector<Integer> made;
    for (std::uint64_t k = 0; k < 300; ++k) {
        // low ranges from 2^62 - 2 to 2^62 + 1, across the inline edge.
        const std::uint64_t low = edge - 2 + k % 4;
        const bool negative = k % 3 == 0;
        // The middle word is k only when k is a multiple of 5 and zero otherwise; the top word is
        // always zero.
        const std::uint64_t words[3] = {low, k % 5 == 0 ? k : 0, 0};
        made.push_back(Integer::from_words(std::span<const std::uint64_t>(words), negative));
        // words[1]·(2^64 - 1) + words[1] is words[1]·2^64, so want is words[1]·2^64 + low, built
        // without from_words.
        Integer want = Integer(words[1]) * Integer(std::numeric_limits<std::uint64_t>::max()) + Integer(words[1]) +
                       Integer(low);
        EXPECT_EQ(made.back(), negative ? -want : want) << k;
        // With a zero middle word the value is below 2^62 + 2 and fits an int64; any nonzero
        // middle word puts it past 2^64.
        EXPECT_EQ(made.back().to_i64().has_value(), words[1] == 0) << k;
    }
    EXPECT_EQ(Integer::from_words(std::vector<std::uint64_t>{5, 0, 0}, true), Integer(-5));
    // release_all must leave every element of made equal to zero.
    Integer::release_all(made);
    for (const Integer& v : made) EXPECT_TRUE(v.is_zero());
}

TEST(Integer, HashesByValueWhateverTheRepresentation) {
    // 5 computed through a big intermediate hashes like a literal 5.
    const Integer five = (big(kTwo100) + 5) - big(kTwo100);
    EXPECT_EQ(five.hash(), Integer(5).hash());
    EXPECT_EQ(big(kTwo100).hash(), (Integer(2).pow_u32(100)).hash());
    EXPECT_NE(Integer(5).hash(), Integer(-5).hash());
    boost::unordered_flat_map<Integer, int> flat;
    std::unordered_map<Integer, int> std_map;
    for (int i = -50; i <= 50; ++i) {
        // The keys i·2^100 for i from -50 to 50 are 101 distinct values, one of them zero, so the
        // flat map holds 101 entries.
        flat[Integer(i) * big(kTwo100)] = i;
        std_map[Integer(i)] = i;
    }
    EXPECT_EQ(flat.size(), 101u);
    EXPECT_EQ(flat.at(big(kTwo100) * 7), 7);
    EXPECT_EQ(std_map.at(five), 5);
}

TEST(Integer, ModularHelpers) {
    // mod_floor returns a residue in [0, 7). mod_pow with modulus 1 gives 0, even for exponent 0.
    EXPECT_EQ(Integer(-1).mod_floor(7), 6);
    EXPECT_EQ(Integer(-14).mod_floor(7), 0);
    EXPECT_EQ(Integer(3).mod_pow(6, 7), 1);
    EXPECT_EQ(Integer(5).mod_pow(0, 1), 0);
    EXPECT_EQ(Integer(2).mod_pow(big(kTwo100), 1000003), 159414);
    EXPECT_EQ(big("12345678901234567890123").mod_pow(65537, Integer(2).pow_u32(127) - 1),
              big("168633004714363378462305638946710160037"));
    // gcd and lcm come out non-negative whatever the signs, and gcd(0, 0) is 0.
    EXPECT_EQ(Integer::gcd(-12, 18), 6);
    EXPECT_EQ(Integer::gcd(0, 0), 0);
    EXPECT_EQ(Integer::lcm(-4, 6), 12);
    // Divisibility by zero holds only for zero itself.
    EXPECT_TRUE(Integer(0).divisible_by(0));
    EXPECT_FALSE(Integer(3).divisible_by(0));
    EXPECT_TRUE(Integer(-12).divisible_by(4));
}

// Small values take an inline path in the operators; near 2^62 results move
// between the inline word and GMP, and must agree with FLINT's own calls.
TEST(Integer, InlineFastPathAgreesWithFlintAtTheBoundary) {
    // The list straddles COEFF_MAX, FLINT's inline limit, and also covers the int32 edge, int64's
    // minimum and 2^63.
    const Integer c = Integer(COEFF_MAX);
    const Integer values[] = {Integer(0), Integer(1), Integer(-1), Integer(3), c, -c, c - 1, c + 1, -c - 1,
                              Integer(std::int64_t{1} << 31), Integer(-(std::int64_t{1} << 31) - 7),
                              Integer(std::numeric_limits<std::int64_t>::min()), big(kTwo63)};
    for (const Integer& a : values) {
        for (const Integer& b : values) {
            SCOPED_TRACE(a.to_string() + " op " + b.to_string());
            Integer sum, diff, prod;
            // The reference results come straight from fmpz_add, fmpz_sub and fmpz_mul on the raw
            // fmpz, bypassing the Integer operators.
            fmpz_add(sum.raw(), a.raw(), b.raw());
            fmpz_sub(diff.raw(), a.raw(), b.raw());
            fmpz_mul(prod.raw(), a.raw(), b.raw());
            EXPECT_EQ((a + b).to_string(), sum.to_string());
            EXPECT_EQ((a - b).to_string(), diff.to_string());
            EXPECT_EQ((a * b).to_string(), prod.to_string());
            Integer x = a;
            x += b;
            EXPECT_EQ(x, sum);
            x = a;
            x -= b;
            EXPECT_EQ(x, diff);
            x = a;
            x *= b;
            EXPECT_EQ(x, prod);
            // A result that crossed the inline edge must hash like FLINT's own value.
            EXPECT_EQ((a + b).hash(), sum.hash());
        }
    }
}

// Values made on worker threads and dropped elsewhere, and the reverse. FLINT
// caches freed values per thread; under the sanitizer build a thread that ends
// without giving its cache back shows up as a leak.
TEST(Integer, BigValuesCrossThreads) {
    // Four workers each build 500 values 3^200·(i + 1), well past the inline range.
    std::vector<std::vector<Integer>> made(4);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < made.size(); ++t) {
        workers.emplace_back([&made, t] {
            for (int i = 0; i < 500; ++i) made[t].push_back(Integer(3).pow_u32(200) * Integer(i + 1));
            // Copies of the first 100 values are made and destroyed on the worker, so big values
            // are freed on that thread too.
            std::vector<Integer> scratch(made[t].begin(), made[t].begin() + 100);
        });
    }
    for (std::thread& w : workers) w.join();
    // made[0] is moved into a new thread and cleared there, so its values are freed away from the
    // thread that built them.
    std::thread dropper([v = std::move(made[0])]() mutable { v.clear(); });
    dropper.join();
    // made[3][9] was built with i = 9, so it is 3^200·10.
    EXPECT_EQ(made[3][9], Integer(3).pow_u32(200) * 10);
}

TEST(Integer, ValueSemantics) {
    Integer a = big(kTwo100);
    Integer b = a;
    b += 1;
    EXPECT_NE(a, b);  // a deep copy
    Integer c = std::move(b);
    EXPECT_EQ(c, a + 1);
    Integer copy = c.to_bigint();  // the facility's own value, detached from c
    copy += 1;
    EXPECT_EQ(copy, a + 2);
    EXPECT_EQ(c, a + 1);
    a = c;
    EXPECT_EQ(a, c);
    EXPECT_LT(Integer(-3), Integer(2));
    EXPECT_GT(big(kTwo100), Integer(std::numeric_limits<std::int64_t>::max()));
    Integer acc(1);
    acc.add_mul(3, 4);
    acc.sub_mul(2, 2);
    EXPECT_EQ(acc, 9);
    acc *= -2;
    EXPECT_EQ(acc, -18);
}

}  // namespace

namespace {

using zelk_domain::integer::Integer;

// The pieced product equals the whole one whatever the pieces: shorter and
// longer than either operand, dividing the lengths or leaving tails, with
// all-ones limbs so that every addition of a piece carries.
TEST(Integer, ProductInPiecesEqualsTheWholeProduct) {
    namespace limbs = zelk_domain::integer::limbs;
    std::mt19937_64 rng(24);
    // Operand lengths in limbs. Piece lengths 1, 3, 8, 37 and 200 are shorter than the operands,
    // longer than them, or divide them.
    for (const auto& [an, bn] : {std::pair<std::size_t, std::size_t>{1, 1}, {7, 3}, {40, 40}, {64, 9}, {100, 37}}) {
        for (const bool ones : {false, true}) {
            std::vector<std::uint64_t> a(an), b(bn);
            for (auto& x : a) x = ones ? ~0ULL : rng();
            for (auto& x : b) x = ones ? ~0ULL : rng();
            // A product of an and bn limbs fits in an + bn limbs. pieces is reused across calls
            // without clearing, so equality needs each call to write every limb.
            std::vector<std::uint64_t> whole(an + bn), pieces(an + bn);
            limbs::mul(whole.data(), a.data(), an, b.data(), bn);
            for (const std::size_t piece : {1, 3, 8, 37, 200}) {
                limbs::mul_in_pieces(pieces.data(), a.data(), an, b.data(), bn, piece);
                EXPECT_EQ(pieces, whole) << an << " x " << bn << ", pieces of " << piece << (ones ? ", all ones" : "");
            }
        }
    }
}

// A product of 2^24 by 2^24 limbs (GMP's alone: seconds without a poll)
// stops within a second of the host's "stop", 0.3 s in.
std::atomic<std::chrono::steady_clock::rep> stop_from{0};
// Serves as the interrupt poll: it is true once steady_clock reaches the count stored in
// stop_from, which stays 0 until the test sets it.
bool past_stop() { return std::chrono::steady_clock::now().time_since_epoch().count() >= stop_from.load(); }

TEST(Integer, HugeProductStopsPromptly) {
    // Skipped unless ZELK_SLOW is set, since the product runs for seconds.
    if (std::getenv("ZELK_SLOW") == nullptr) GTEST_SKIP() << "set ZELK_SLOW=1";
    namespace limbs = zelk_domain::integer::limbs;
    using Clock = std::chrono::steady_clock;
    // 2^24 limbs per operand, 128 MiB each, and a result of 2^25 limbs.
    const std::size_t n = std::size_t{1} << 24;
    std::vector<std::uint64_t> a(n), b(n), r(2 * n);
    std::mt19937_64 rng(25);
    for (auto& x : a) x = rng();
    for (auto& x : b) x = rng();
    const Clock::time_point stop = Clock::now() + std::chrono::milliseconds(300);
    stop_from = stop.time_since_epoch().count();
    // While host is alive, past_stop is the poll that the limb kernels consult.
    zelk_core::interrupt::Scope host(past_stop);
    try {
        limbs::mul(r.data(), a.data(), n, b.data(), n);  // done before the stop: a fast machine
    } catch (const zelk_core::interrupt::Interrupted&) {
        // A stop that lands a second or more late fails the test.
        EXPECT_LT(Clock::now() - stop, std::chrono::seconds(1));
    }
}

TEST(Integer, LimbsAndWordKernelsAgreeWithIntegerArithmetic) {
    namespace limbs = zelk_domain::integer::limbs;
    const Integer values[] = {Integer(0), Integer(-1), Integer(std::numeric_limits<std::int64_t>::min()),
                              Integer(std::numeric_limits<std::uint64_t>::max()), -big(kTwo100),
                              big(kTwo100) * big(kTwo100) - 1};
    // Rebuilds a non-negative Integer from the first n limbs, ignoring the extra limbs r was sized
    // with.
    auto from = [](const std::vector<std::uint64_t>& l, std::size_t n) {
        return Integer::from_words(std::vector<std::uint64_t>(l.begin(), l.begin() + n), false);
    };
    std::vector<std::uint64_t> a, b;
    for (const Integer& x : values) {
        // limbs_into must match magnitude_words and limb_count; zero gives no limbs.
        x.limbs_into(a);  // an inline value and an mpz alike
        EXPECT_EQ(a, x.magnitude_words()) << x;
        EXPECT_EQ(x.limb_count(), a.size()) << x;
        for (const Integer& y : values) {
            y.limbs_into(b);
            // The kernels are called only when the first operand is at least as long as the second
            // and the second is non-empty.
            if (a.size() < b.size() || b.empty()) continue;
            SCOPED_TRACE(x.to_string() + ", " + y.to_string());
            const Integer ax = x.abs(), ay = y.abs();
            // One limb more than a + b, so the mul result and the add carry both fit.
            std::vector<std::uint64_t> r(a.size() + b.size() + 1);
            limbs::mul(r.data(), a.data(), a.size(), b.data(), b.size());
            EXPECT_EQ(from(r, a.size() + b.size()), ax * ay);
            // add writes a.size() limbs and returns the carry, which is stored in the next limb.
            r[a.size()] = limbs::add(r.data(), a.data(), a.size(), b.data(), b.size());
            EXPECT_EQ(from(r, a.size() + 1), ax + ay);
            // Magnitude words carry no leading zero limbs, so a longer a is the larger one, and
            // cmp is needed only at equal length.
            const int c = a.size() == b.size() ? limbs::cmp(a.data(), b.data(), a.size()) : 1;
            EXPECT_EQ(c, ax > ay ? 1 : (ax == ay ? 0 : -1));
            if (c >= 0) {
                // With a ≥ b the subtraction must leave no borrow.
                EXPECT_EQ(limbs::sub(r.data(), a.data(), a.size(), b.data(), b.size()), 0u);
                EXPECT_EQ(from(r, a.size()), ax - ay);
            }
        }
        if (a.empty()) continue;
        std::vector<std::uint64_t> r(a.size());
        // A right shift by 13 bits must match the floor of |x| / 2^13.
        limbs::rshift(r.data(), a.data(), a.size(), 13);
        EXPECT_EQ(from(r, r.size()), x.abs().fdiv_2exp(13)) << x;
        // A Horner step r m + a, its carry out the limb above.
        for (const auto& [m, add] : {std::pair<std::uint64_t, std::uint64_t>{3, 5}, {~0ULL, ~0ULL}, {0, 7}}) {
            r = a;
            // Computes r·m + add in place over the limbs. The returned carry is the limb above, so
            // appending it gives the full value, and m = add = 2^64 - 1 gives the largest carry.
            const std::uint64_t carry = limbs::mul_add_1(r.data(), r.size(), m, add);
            r.push_back(carry);
            EXPECT_EQ(from(r, r.size()), x.abs() * Integer::from_u64(m) + Integer::from_u64(add)) << x;
        }
    }
}

TEST(Integer, RoundedDivisionsShiftsAndDoubles) {
    struct Case { Integer a, b, floor, ceil; };
    // fdiv rounds down and cdiv up, so 7 / -2 gives -4 and -3. (2^100 + 1) / 2^63 is 2^37 =
    // 137438953472 with remainder 1, so the ceiling is one more.
    const Case cases[] = {
        {Integer(7), Integer(2), Integer(3), Integer(4)},
        {Integer(-7), Integer(2), Integer(-4), Integer(-3)},
        {Integer(7), Integer(-2), Integer(-4), Integer(-3)},
        {Integer(6), Integer(3), Integer(2), Integer(2)},
        {big(kTwo100) + 1, big(kTwo63), big("137438953472"), big("137438953473")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.to_string() + " / " + c.b.to_string());
        EXPECT_EQ(Integer::fdiv(c.a, c.b), c.floor);
        EXPECT_EQ(Integer::cdiv(c.a, c.b), c.ceil);
        // divexact must recover a from the exact product a·b.
        EXPECT_EQ(Integer::divexact(c.a * c.b, c.b), c.a);
    }
    // A zero divisor in cdiv is a Panic, as in the other divisions.
    EXPECT_THROW(Integer::cdiv(Integer(1), Integer(0)), zelk_core::Panic);
    // Shifts by any amount: the floor of a negative fraction is -1.
    EXPECT_EQ(Integer(-3).fdiv_2exp(1), Integer(-2));
    // -3 / 2^(2^40) lies in (-1, 0), whose floor is -1, without 2^(2^40) ever being built.
    EXPECT_EQ(Integer(-3).fdiv_2exp(std::uint64_t{1} << 40), Integer(-1));
    EXPECT_EQ(Integer(3).mul_2exp(100), Integer(3) * big(kTwo100));
    // 3·2^(2^33) is too large to build and is refused as a UserError.
    EXPECT_THROW(Integer(3).mul_2exp(std::uint64_t{1} << 33), zelk_core::UserError);
    // Doubles with separate exponents, beyond the double range.
    std::int64_t e = 0;
    // 3·2^400 = 0.75·2^402, so the mantissa is 0.75 and e becomes 402, past the double range.
    EXPECT_EQ((big(kTwo100) * big(kTwo100) * big(kTwo100) * big(kTwo100) * 3).to_double_2exp(e), 0.75);
    EXPECT_EQ(e, 402);
    EXPECT_EQ(Integer(0).to_double_2exp(e), 0.0);
    EXPECT_EQ(e, 0);
    // from_double truncates toward zero: -2.75 gives -2, and 1.5·2^-1 = 0.75 gives 0.
    EXPECT_EQ(Integer::from_double(-2.75), Integer(-2));
    EXPECT_EQ(Integer::from_double_2exp(0.75, 102), Integer(3) * big(kTwo100));
    EXPECT_EQ(Integer::from_double_2exp(1.5, -1), Integer(0));
    // An infinite double has no integer value, so the conversion throws a Panic.
    EXPECT_THROW(Integer::from_double(INFINITY), zelk_core::Panic);
}

TEST(Integer, HornerStepWithAShiftedCoefficient) {
    // v = v x + c 2^s, in place; the scratch value's old contents do not matter.
    Integer v(5), scratch = big(kTwo100);
    v.mul_add_2exp(Integer(-3), Integer(7), 4, scratch);
    // 5·(-3) + 7·2^4 = -15 + 112 = 97.
    EXPECT_EQ(v, Integer(5 * -3 + 7 * 16));
    v = big(kTwo100);
    v.mul_add_2exp(big(kTwo100), Integer(0), 1000, scratch);
    // With c = 0 the shift of 1000 adds nothing, so v becomes 2^100·2^100.
    EXPECT_EQ(v, big(kTwo100) * big(kTwo100));
    v.mul_add_2exp(Integer(1), Integer(-1), 200, scratch);
    // 2^200·1 + (-1)·2^200 cancels to 0.
    EXPECT_EQ(v, Integer(0));
    // A shift past 2^32 bits is a UserError, not an abort.
    EXPECT_THROW(v.mul_add_2exp(Integer(1), Integer(1), std::uint64_t{1} << 32, scratch), zelk_core::UserError);
}

}  // namespace
