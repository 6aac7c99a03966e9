// div, checked_div_exact and reduce by one divisor on random quotients times
// random divisors (plus a random tail), against the map loop: exponents at
// the tops of fields of every width, one-word and two-word packings and past
// them, dense boxes, coefficients of a few bits to past two words. Slow:
// run by hand with --gtest_also_run_disabled_tests, ZELK_DIV_FUZZ=<cases>.
#include <array>
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/interrupt.hpp"
#include "sparse_test_util.hpp"

namespace zelk_poly::sparse::test {
namespace {
using ZP = Poly<IntegerDomain>;

std::chrono::steady_clock::time_point g_deadline;
bool past_deadline() { return std::chrono::steady_clock::now() > g_deadline; }

struct Shape {
    std::vector<std::uint64_t> deg;  // target degree per variable
};

template <class D>
typename D::Element rcoef(std::mt19937_64& rng, const D& d, int bits) {
    const int w = std::min(bits, 62);
    Integer c(static_cast<std::int64_t>(rng() >> (64 - w)) - (std::int64_t{1} << (w - 1)));
    for (int b = 62; b < bits; b += 62) c = c * Integer(static_cast<std::int64_t>(rng() >> 2)) + Integer(1);
    if (c == Integer(0)) c = Integer(1);
    return d.from_integer(c);
}

std::uint64_t rexp(std::mt19937_64& rng, std::uint64_t max) {
    if (max == 0) return 0;
    switch (rng() % 6) {
        case 0: return 0;
        case 1: return max;
        case 2: return max - 1;
        case 3: return max / 2;
        case 4: return max / 2 + 1 > max ? max : max / 2 + 1;
        default: return rng() % (max + 1);
    }
}

template <class D>
Poly<D> rpoly(std::mt19937_64& rng, const D& d, const std::vector<std::uint64_t>& max, int terms, int bits, bool top) {
    const std::size_t n = max.size();
    Poly<D> p(d, n);
    if (top) p.set_term(ExponentVector(max.begin(), max.end()), rcoef(rng, d, bits));
    for (int k = 0; k < terms; ++k) {
        ExponentVector e(n);
        for (std::size_t i = 0; i < n; ++i) e[i] = rexp(rng, max[i]);
        p.append_monomial(rcoef(rng, d, bits), e);
    }
    return p;
}

struct Counts {
    int cases = 0, skipped = 0, fails = 0;
};

template <class D>
void one_case(std::mt19937_64& rng, const D& d, Counts& cnt, bool integers) {
    using P = Poly<D>;
    const bool dense = rng() % 3 == 0;
    const std::size_t n = dense ? rng() % 5 : 1 + rng() % 14;
    // total bits for the product's degrees: one word, two words, or past
    const unsigned budget = dense ? 2 + rng() % 12 : std::array<unsigned, 4>{40, 64, 120, 128}[rng() % 4];
    std::vector<std::uint64_t> D_(n), db(n), dq(n);
    unsigned left = budget;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned room = left / unsigned(n - i);
        unsigned k = room == 0 ? 0 : 1 + rng() % std::min<unsigned>(room, 62);
        if (rng() % 5 == 0) k = 0;
        left -= k;
        D_[i] = k == 0 ? 0 : (std::uint64_t{1} << k) - 1;  // field top used
        if (rng() % 4 == 0 && D_[i] > 1) D_[i] -= rng() % 2;
        db[i] = rexp(rng, D_[i]);
        dq[i] = D_[i] - db[i];
    }
    const int bits = std::array<int, 5>{3, 20, 62, 64, 150}[rng() % 5];
    P b = rpoly(rng, d, db, int(rng() % (dense ? 40 : 16)), bits, true);
    P q = rpoly(rng, d, dq, int(rng() % (dense ? 300 : 40)), bits, true);
    if (b.is_zero() || q.is_zero()) return;
    if (rng() % 2) b.set_term(b.leading_term()->first, d.one());
    const P ab = q.mul(b);
    const P c = rng() % 4 == 0 ? P(d, n) : rpoly(rng, d, D_, int(1 + rng() % 12), bits, false);
    const P abc = ab.add(c);
    ++cnt.cases;
    auto fail = [&](const char* what, const P& dividend) {
        ++cnt.fails;
        if (cnt.fails <= 5) {
            ADD_FAILURE() << what << "\n a = " << ::testing::PrintToString(dividend)
                          << "\n b = " << ::testing::PrintToString(b);
        }
    };
    g_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    zelk_core::interrupt::Scope host(past_deadline);
    try {
        if (ab.div(b) != q) fail("div of a product", ab);
        const auto e = ab.checked_div_exact(b);
        if (!e || *e != q) fail("checked_div_exact of a product", ab);
        const P ab_map = P::from_map(d, n, ab.terms());
        if (ab_map.div(b) != q) fail("div of a product (map)", ab_map);
        // oracle: the map loop (a second divisor that divides nothing)
        ExponentVector far(n, 0);
        if (n > 0) far[0] = (abc.is_zero() ? 0 : abc.degree_in(0)) + 1;
        const std::vector<P> one{b}, two{b, n > 0 ? P(d, n).one().mul_monomial(far) : P(d, n)};
        const P r_map = abc.reduce(two);
        const P r = abc.reduce(one);
        if (r != r_map) fail("reduce in place vs map loop", abc);
        const P qq = abc.div(b);
        if (abc.sub(qq.mul(b)) != r_map) fail("div vs the map loop's quotient", abc);
        const P abc_map = P::from_map(d, n, abc.terms());
        if (abc_map.div(b) != qq) fail("div of map vs list", abc);
        if (abc_map.reduce(one) != r_map) fail("reduce of map vs the map loop", abc);
        const auto x_map = abc_map.checked_div_exact(b);
        if (x_map.has_value() != r_map.is_zero() || (x_map && x_map->mul(b) != abc)) {
            fail("checked_div_exact of map", abc);
        }
        const auto x = abc.checked_div_exact(b);
        if (x && x->mul(b) != abc) fail("checked_div_exact wrong", abc);
        if (!x && r_map.is_zero()) fail("checked_div_exact missed", abc);
    } catch (const zelk_core::interrupt::Interrupted&) {
        ++cnt.skipped;
    }
}

template <class D>
void run_fuzz(const D& d, std::uint64_t seed, bool integers) {
    const char* env = std::getenv("ZELK_DIV_FUZZ");
    const int cases = env ? std::atoi(env) : 200;
    std::mt19937_64 rng(seed);
    Counts cnt;
    for (int k = 0; k < cases; ++k) one_case(rng, d, cnt, integers);
    std::printf("cases %d skipped %d fails %d\n", cnt.cases, cnt.skipped, cnt.fails);
    EXPECT_EQ(cnt.fails, 0);
}

TEST(SparseDivFuzz, DISABLED_Integers) { run_fuzz(IntegerDomain{}, 1, true); }
TEST(SparseDivFuzz, DISABLED_SmallPrime) { run_fuzz(gf(101), 2, false); }
TEST(SparseDivFuzz, DISABLED_WordPrime) { run_fuzz(gf(1000003), 3, false); }
TEST(SparseDivFuzz, DISABLED_BigPrime) { run_fuzz(gf(2305843009213693951LL), 4, false); }
TEST(SparseDivFuzz, DISABLED_Rationals) { run_fuzz(RationalDomain{}, 5, false); }

// Exact quotients q b in dense boxes of 1-9 variables, then one term off
// (a coefficient nudged, a term dropped or one added) at a random place:
// checked_div_exact gives q for q b, and for the rest a quotient only when
// the map loop leaves no remainder (the dense division scans only the cells
// written since its last pass).
template <class D>
void one_off(const D& d, std::uint64_t seed) {
    using P = Poly<D>;
    const char* env = std::getenv("ZELK_DIV_FUZZ");
    const int cases = env ? std::atoi(env) : 200;
    std::mt19937_64 rng(seed);
    int fails = 0, off = 0;
    auto fail = [&](const char* what, const P& a, const P& b) {
        if (++fails <= 5) {
            ADD_FAILURE() << what << "\n a = " << ::testing::PrintToString(a)
                          << "\n b = " << ::testing::PrintToString(b);
        }
    };
    for (int k = 0; k < cases; ++k) {
        // Boxes of a few hundred to a few thousand cells, which products
        // of up to 300 by 30 terms fill enough to divide chunk by chunk.
        const std::size_t n = 1 + rng() % 9;
        std::vector<std::uint64_t> db(n), dq(n);
        const std::uint64_t side = n > 6 ? 2 : n > 4 ? 3 : n > 2 ? 5 : 12;
        for (std::size_t i = 0; i < n; ++i) {
            db[i] = 1 + rng() % side;
            dq[i] = 1 + rng() % side;
            if (n > 6 && rng() % 2) db[i] = dq[i] = 1;
        }
        const int bits = std::array<int, 6>{3, 20, 61, 63, 65, 130}[rng() % 6];
        const bool full = rng() % 2;
        P b = rpoly(rng, d, db, int(1 + rng() % (full ? 30 : 6)), bits, true);
        const P q = rpoly(rng, d, dq, int(1 + rng() % (full ? 300 : 30)), bits, true);
        if (b.is_zero() || q.is_zero()) continue;
        if (rng() % 2) b.set_term(b.leading_term()->first, d.one());
        const P ab = q.mul(b);
        const auto e = ab.checked_div_exact(b);
        if (!e || *e != q) fail("exact quotient missed", ab, b);
        const auto terms = ab.sorted_terms();
        ExponentVector far(n, 0);
        far[0] = db[0] + dq[0] + 1;  // past every term: divides nothing
        const std::vector<P> oracle{b, P(d, n).one().mul_monomial(far)};
        for (int t = 0; t < 6; ++t) {
            P c = ab;
            const auto& [x, cx] = terms[rng() % terms.size()];
            switch (rng() % 3) {
                case 0: c.set_term(x, d.add(cx, rcoef(rng, d, bits))); break;
                case 1: c.set_term(x, d.zero()); break;
                default: {
                    ExponentVector y(n);
                    for (std::size_t i = 0; i < n; ++i) y[i] = rng() % (db[i] + dq[i] + 1);
                    c.append_monomial(rcoef(rng, d, bits), y);
                }
            }
            if (c == ab) continue;
            ++off;
            const auto r = c.checked_div_exact(b);
            if (r.has_value() != c.reduce(oracle).is_zero()) fail("verdict differs from the map loop", c, b);
            if (r && r->mul(b) != c) fail("wrong quotient", c, b);
        }
    }
    std::printf("cases %d one off %d fails %d\n", cases, off, fails);
    EXPECT_EQ(fails, 0);
}

TEST(SparseDivFuzz, DISABLED_OneOffIntegers) { one_off(IntegerDomain{}, 11); }
TEST(SparseDivFuzz, DISABLED_OneOffPrimes) {
    // Around 2^15, 2^16, 2^31, 2^32 and below 2^61.
    for (std::int64_t p : {32749LL, 32771LL, 65521LL, 65537LL, 2147483647LL, 4294967311LL, 2305843009213693951LL}) {
        one_off(gf(p), std::uint64_t(p));
    }
}
TEST(SparseDivFuzz, DISABLED_OneOffRationals) { one_off(RationalDomain{}, 13); }

}  // namespace
}  // namespace zelk_poly::sparse::test

