// The fast word-field kernels against the plain routes: Newton division and
// remainders against long division, Brent-Kung composition against Horner,
// and the half-gcd's remainder sequence against plain Euclid's, on tables
// that cross every threshold and every size of p.
#include <gtest/gtest.h>

#include <random>

#include "core/interrupt.hpp"
#include "poly/core/dense.hpp"
#include "poly/core/word_poly.hpp"

namespace zelk_poly::test {
namespace {

namespace wp = zelk_poly::word_poly;
using wp::Words;
using zelk_domain::integer::Integer;
using zelk_domain::modular::WordField;
using zelk_poly::dense::WPoly;
using zelk_domain::finite_field::FiniteField;
using zelk_poly::dense::GFPoly;

const std::uint64_t kPrimes[] = {2, 101, 2147483647ULL, 2305843009213693951ULL, 9223372036854775783ULL};
// 2^61 - 1 - 2^32: full high half, empty low half.
constexpr std::uint64_t kMersenne61Minus2To32 = (std::uint64_t{1} << 61) - 1 - (std::uint64_t{1} << 32);

Words random_words(std::mt19937_64& rng, const WordField& F, std::size_t len) {
    Words a(len);
    for (auto& c : a) c = F.cast_u64(rng());
    if (len) a.back() = 1 + F.cast_u64(rng()) % (F.modulus() - 1);
    return a;
}

// Long division on the polynomial type below its Newton range.
std::pair<Words, Words> plain_div_rem(const Words& a, const Words& b, const WordField& F) {
    auto qr = WPoly::from_coeffs(a, F).div_rem(WPoly::from_coeffs(b, F));
    return {qr->first.coeffs, qr->second.coeffs};
}

// a = q b + r with deg r < deg b.
void expect_division(const Words& a, const Words& b, const Words& q, const Words& r, const WordField& F) {
    EXPECT_LT(r.size(), b.size());
    Words qb = wp::mul(q, b, F);
    qb.resize(std::max(qb.size(), r.size()), 0);
    for (std::size_t i = 0; i < r.size(); ++i) qb[i] = F.add(qb[i], r[i]);
    wp::trim(qb);
    EXPECT_EQ(qb, a);
}

TEST(WordPoly, DivisionIsExact) {
    std::mt19937_64 rng(71);
    // (dividend length, divisor length) around every Newton degree, with
    // quotients shorter and longer than the divisor.
    const std::pair<std::size_t, std::size_t> sizes[] = {{5, 9},     {9, 9},     {100, 1},    {130, 64},
                                                         {300, 200}, {600, 300}, {1500, 1000}, {2000, 600},
                                                         {1540, 515}};  // quotient 2^10 + 2: inverse steps from 1026 down
    for (std::uint64_t p : kPrimes) {
        const WordField F(p);
        for (auto [la, lb] : sizes) {
            const Words a = random_words(rng, F, la), b = random_words(rng, F, lb);
            const auto [q, r] = wp::div_rem(a, b, F);
            expect_division(a, b, q, r, F);
            const auto [pq, pr] = plain_div_rem(a, b, F);
            expect_division(a, b, pq, pr, F);
            // FiniteField takes the same route through its word form.
            const FiniteField big{Integer(p)};
            auto to_ff = [&](const Words& w) {
                std::vector<FiniteField::Element> c;
                for (std::uint64_t x : w) c.push_back(big.element(Integer(x)));
                return GFPoly::from_coeffs(std::move(c), big);
            };
            const auto fqr = to_ff(a).div_rem(to_ff(b));
            EXPECT_TRUE(fqr->first == to_ff(q) && fqr->second == to_ff(r));
            // The fixed modulus (monic, reduced by Newton from every degree) and its powers.
            if (lb < 2) continue;
            const wp::Modulus m(b, F), newton(b, F, 1);
            const Words rem = m.reduce(a);
            EXPECT_EQ(newton.reduce(a), rem);
            EXPECT_EQ(rem, r) << p << " " << la << "/" << lb;  // the remainders modulo b and monic b agree
            Words monic = b;
            for (auto& c : monic) c = F.mul(c, *F.inv(b.back()));
            const Words base = m.reduce(random_words(rng, F, lb + 3));
            Words power{1};
            for (int e = 0; e < 11; ++e) power = wp::div_rem(wp::mul(power, base, F), monic, F).second;
            EXPECT_EQ(m.pow(base, Integer(11)), power);
            EXPECT_EQ(m.pow(base, Integer(0)), Words{1});
            // Long exponents with many set bits go by windows: b^(hi 2^60 + lo)
            // from three short powers (all ones, runs of zeros, random bits; a
            // sparse one stays bit by bit).
            if (lb > 200) continue;
            for (const auto& [hi, lo] : {std::pair<std::uint64_t, std::uint64_t>{(1ull << 60) - 1, (1ull << 60) - 1},
                                         {0x0F0F0F0F0F0F0F0ull, 0x0F0F0F0F0F0F0F0ull}, {1ull << 59, 1},
                                         {rng() >> 4, rng() >> 4}}) {
                const Integer e = Integer(hi).mul_2exp(60) + Integer(lo);
                EXPECT_EQ(m.pow(base, e), m.mul(m.pow(m.pow(base, Integer(hi)), Integer(1).mul_2exp(60)), m.pow(base, Integer(lo))));
            }
        }
    }
}

// The blocked expansion of a / h agrees with one inverse of the whole
// length: h (a / h) = a mod x^k, on lengths below, at and past the blocks,
// with a numerator of h's degree and a constant h.
TEST(WordPoly, SeriesQuotientExpandsTheFraction) {
    std::mt19937_64 rng(73);
    const std::pair<std::size_t, std::size_t> sizes[] = {{1, 9}, {2, 40}, {9, 18}, {9, 19}, {64, 300}, {300, 1401}};
    for (std::uint64_t p : kPrimes) {
        const WordField F(p);
        for (auto [lh, k] : sizes) {
            Words h = random_words(rng, F, lh);
            h[0] = 1 + F.cast_u64(rng()) % (p - 1);
            const Words a = random_words(rng, F, lh);
            const Words c = wp::series_quotient(a, h, k, F);
            ASSERT_LE(c.size(), k);
            Words back = wp::mul(h, c, F);
            back.resize(k, 0);
            Words want = a;
            want.resize(k, 0);
            EXPECT_EQ(back, want) << p << " " << lh << " " << k;
        }
    }
}

// Below 2^15 the table is held in 16 bits; 32749, the largest prime there,
// widens its 32-bit sums every two steps of 16 entries, which the long rows
// (uses = n: a table as wide as the modulus) reach. Below 2^32 it is held in
// 32 bits: 65537, whose (p - 1)^2 is 2^32, the last primes summed in a word
// (below 2^26) and in 128 bits (below 2^32), and the first ones past each.
TEST(WordPoly, CompositionMatchesHorner) {
    std::mt19937_64 rng(72);
    std::vector<std::uint64_t> primes(std::begin(kPrimes), std::end(kPrimes));
    primes.insert(primes.end(), {3, 32749, 32771, 65537, 67108859, 67108879, 4294967291ULL, 4294967311ULL});
    for (std::uint64_t p : primes) {
        const WordField F(p);
        for (auto [n, uses] : {std::pair<std::size_t, std::size_t>{2, 1}, {7, 1}, {64, 1}, {150, 1}, {150, 150}}) {
            const wp::Modulus m(random_words(rng, F, n + 1), F);
            const Words h = m.reduce(random_words(rng, F, n + 5));
            const wp::Composition compose(m, h, uses);
            for (std::size_t len : {std::size_t{0}, std::size_t{1}, n / 2 + 1, n}) {
                const Words g = random_words(rng, F, len);
                Words horner;
                for (std::size_t i = g.size(); i-- > 0;) {
                    horner = m.mul(horner, h);
                    if (horner.empty()) horner.push_back(0);
                    horner[0] = F.add(horner[0], g[i]);
                    wp::trim(horner);
                }
                EXPECT_EQ(compose(g), horner) << p << " " << n << " " << len;
            }
        }
    }
}

// A composition narrowed to a factor of its modulus against one built there:
// fewer, as many (the wider giant step reused) and more balanced powers
// asked for than the wider table holds, with and without Newton remainders.
TEST(WordPoly, NarrowedCompositionMatchesFresh) {
    std::mt19937_64 rng(74);
    for (std::uint64_t p : kPrimes) {
        const WordField F(p);
        for (std::size_t n : {9, 300}) {
            Words factor = random_words(rng, F, 2 * n / 3 + 1);
            factor.back() = 1;
            const Words wide_f = wp::mul(factor, random_words(rng, F, n - 2 * n / 3 + 1), F);
            const wp::Modulus wide(wide_f, F), narrow(factor, F);
            const Words h = wide.reduce(random_words(rng, F, n + 3));
            const wp::Composition wider(wide, h, 8);
            for (std::size_t uses : {1, 6, 8, 40}) {
                const wp::Composition narrowed(narrow, wider, uses), fresh(narrow, h, uses);
                for (std::size_t len : {std::size_t{0}, std::size_t{1}, narrow.degree()}) {
                    const Words g = random_words(rng, F, len);
                    EXPECT_EQ(narrowed(g), fresh(g)) << p << " " << n << " " << uses << " " << len;
                }
            }
        }
    }
}

// Pairs (a, b) with a known common factor: coprime (degree-0 gcd), b | a
// (gcd of full degree), random common factors, and sparse inputs whose
// sequences drop several degrees at once.
TEST(WordPoly, HalfGcdSequenceMatchesEuclid) {
    std::mt19937_64 rng(73);
    for (std::uint64_t p : kPrimes) {
        const WordField F(p);
        struct Case {
            Words a, b;
        };
        std::vector<Case> cases;
        for (std::size_t n : {300, 700, 1500}) {
            cases.push_back({random_words(rng, F, n), random_words(rng, F, n - 37)});
            const Words b = random_words(rng, F, n / 2);
            cases.push_back({wp::mul(b, random_words(rng, F, n / 2), F), b});
            const Words g = random_words(rng, F, n / 3);
            cases.push_back({wp::mul(g, random_words(rng, F, n - n / 3), F), wp::mul(g, random_words(rng, F, n / 2), F)});
            cases.push_back({random_words(rng, F, n), random_words(rng, F, n)});
            Words sa(n, 0), sb(n - 100, 0);
            for (std::size_t i = 0; i < n; i += 7) sa[i] = F.cast_u64(rng());
            for (std::size_t i = 0; i < sb.size(); i += 13) sb[i] = F.cast_u64(rng());
            sa.back() = 1;
            sb.back() = 1;
            cases.push_back({sa, sb});
        }
        if (p > (std::uint64_t{1} << 16)) {
            // Long enough for the matrices to multiply by shared transforms.
            const Words g = random_words(rng, F, 1000);
            cases.push_back({wp::mul(g, random_words(rng, F, 3500), F), wp::mul(g, random_words(rng, F, 3000), F)});
            cases.push_back({random_words(rng, F, 4500), random_words(rng, F, 4400)});
        }
        for (const Case& c : cases) {
            Words a = c.a, b = c.b;
            if (a.size() < b.size()) std::swap(a, b);
            const wp::RemainderSequence fast = wp::remainder_sequence(a, b, F, 40);
            const wp::RemainderSequence plain = wp::remainder_sequence(a, b, F, wp::kNoHalfGcd);
            EXPECT_EQ(fast.steps, plain.steps) << p << " " << a.size() << "/" << b.size();
            EXPECT_EQ(fast.last, plain.last);
            const Words g = wp::gcd(a, b, F);
            EXPECT_EQ(g.back(), 1u);
            EXPECT_TRUE(wp::div_rem(a, g, F).second.empty() && wp::div_rem(b, g, F).second.empty());
        }
    }
}

// At 2^31 - 1 the built-in rule takes the half-gcd or declines it by the
// degree (well-filled transforms from 12288, always from 24576) and keeps a
// declined sequence on Euclid: pairs on each side of those switches, common
// factors and coprime, give Euclid's sequence.
TEST(WordPoly, HalfGcdSwitchAtMersenne31MatchesEuclid) {
    std::mt19937_64 rng(80);
    const WordField F(2147483647ULL);
    std::vector<std::pair<Words, Words>> cases;
    for (std::size_t n : {12288, 18000, 20000, 22000, 24576}) {
        const Words g = random_words(rng, F, n / 2 + 1);
        cases.emplace_back(wp::mul(g, random_words(rng, F, n / 2 + 1), F), wp::mul(g, random_words(rng, F, n / 2), F));
    }
    cases.emplace_back(random_words(rng, F, 22001), random_words(rng, F, 22000));
    cases.emplace_back(random_words(rng, F, 26001), random_words(rng, F, 25990));
    for (const auto& [a, b] : cases) {
        const wp::RemainderSequence got = wp::remainder_sequence(a, b, F);
        const wp::RemainderSequence plain = wp::remainder_sequence(a, b, F, wp::kNoHalfGcd);
        EXPECT_EQ(got.steps, plain.steps) << a.size() << "/" << b.size();
        EXPECT_EQ(got.last, plain.last) << a.size() << "/" << b.size();
    }
}

// Euclid's steps are polled by their length: a sequence of a few thousand
// steps of thousands of terms asks the host many times, not once.
TEST(WordPoly, LongEuclidSequenceAnswersTheHost) {
    std::mt19937_64 rng(81);
    const WordField F(101);
    const Words a = random_words(rng, F, 8001), b = random_words(rng, F, 8000);
    static int asks_left = 0;
    asks_left = 10;
    zelk_core::interrupt::Scope scope([] { return --asks_left < 0; });
    EXPECT_THROW((void)wp::remainder_sequence(a, b, F, wp::kNoHalfGcd), zelk_core::interrupt::Interrupted);
}

// The remainder sequence by the polynomial type's own long division (one row
// update per quotient term), as (deg, lc) of r_0 .. r_K and r_K.
wp::RemainderSequence sequence_by_division(Words a, Words b, const WordField& F) {
    wp::RemainderSequence s;
    s.steps.emplace_back(a.size() - 1, a.back());
    while (!b.empty()) {
        s.steps.emplace_back(b.size() - 1, b.back());
        Words r = plain_div_rem(a, b, F).second;
        a = std::move(b);
        b = std::move(r);
    }
    s.last = std::move(a);
    return s;
}

// The Euclid steps with a linear quotient run their own kernels (one pass,
// and four lanes on 32-bit halves at 2^61 - 1; short gcds run them up to
// scalars, with no inversion): every length up to a few
// vector widths, equal degrees, and coefficients at the edges of the
// reductions (p - 1, p - 2, the 32-bit halves full or empty), where a lazy
// bound that is one short shows.
TEST(WordPoly, EuclidStepsMatchLongDivision) {
    std::mt19937_64 rng(79);
    for (std::uint64_t p : kPrimes) {
        const WordField F(p);
        const std::uint64_t edges[] = {p - 1, p - 2, F.cast_u64(kMersenne61Minus2To32), F.cast_u64(0xffffffffULL),
                                       F.cast_u64(std::uint64_t{1} << 32), 1, 0};
        auto edge_words = [&](std::size_t len) {
            Words a(len);
            for (auto& c : a) c = edges[rng() % std::size(edges)];
            if (a.back() == 0) a.back() = p - 1;
            return a;
        };
        std::vector<std::pair<Words, Words>> cases;
        for (std::size_t n = 1; n <= 12; ++n) {
            cases.emplace_back(random_words(rng, F, n + 1), random_words(rng, F, n));
            cases.emplace_back(random_words(rng, F, n), random_words(rng, F, n));
            cases.emplace_back(edge_words(n + 1), edge_words(n));
        }
        for (std::size_t n : {41, 300}) {
            cases.emplace_back(edge_words(n), edge_words(n - 1));
            cases.emplace_back(edge_words(n), edge_words(n - 5));
        }
        const Words g = random_words(rng, F, 400);
        cases.emplace_back(wp::mul(g, random_words(rng, F, 601), F), wp::mul(g, random_words(rng, F, 600), F));
        // Short sequences (gcd runs them up to scalars): common factors, a
        // divisor, a long first quotient.
        for (std::size_t n : {2, 9, 21, 60}) {
            const Words h = edge_words(n);
            cases.emplace_back(wp::mul(h, edge_words(n + 1), F), wp::mul(h, edge_words(n), F));
            cases.emplace_back(wp::mul(h, edge_words(3), F), h);
            cases.emplace_back(edge_words(n + 7), edge_words(n));
        }
        for (auto& [a, b] : cases) {
            const wp::RemainderSequence want = sequence_by_division(a, b, F);
            const wp::RemainderSequence got = wp::remainder_sequence(a, b, F, wp::kNoHalfGcd);
            EXPECT_EQ(got.steps, want.steps) << p << " " << a.size() << "/" << b.size();
            EXPECT_EQ(got.last, want.last) << p << " " << a.size() << "/" << b.size();
            // The gcd: the last remainder made monic.
            Words monic = want.last;
            const std::uint64_t inv = *F.inv(monic.back());
            for (std::uint64_t& c : monic) c = F.mul(c, inv);
            EXPECT_EQ(wp::gcd(a, b, F), monic) << p << " " << a.size() << "/" << b.size();
        }
    }
}

}  // namespace
}  // namespace zelk_poly::test
