// Packed products against a plain ordered-map product: the same terms in
// descending Lex order, over every coefficient path (machine-word integers
// with 128- and 192-bit sums, big integers, word residues) and every layout
// (dense chunks, one- and two-word heaps), and nothing where no packing fits.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/sparse/packed_monomial.hpp"
#include "poly/sparse/sparse_packed.hpp"
#include "sparse_test_util.hpp"

namespace zelk_poly::test {
namespace {

using namespace zelk_poly::sparse_packed;
using Exps = std::vector<std::uint64_t>;

// Random terms: exponents below max_exp[i] (or at the listed large values),
// coefficients from coeff(rng), never zero.
template <class C, class Coeff>
TermList<C> random_terms(std::mt19937_64& rng, std::size_t terms, const Exps& max_exp, Coeff coeff) {
    TermList<C> t;
    t.n_vars = max_exp.size();
    std::map<Exps, C> seen;
    while (seen.size() < terms) {
        Exps e;
        for (std::uint64_t m : max_exp) e.push_back(rng() % m);
        seen.emplace(e, coeff(rng));
    }
    for (auto& [e, c] : seen) t.push(e, c);
    return t;
}

template <class C, class Add, class Mul, class IsZero>
TermList<C> plain_product(const TermList<C>& a, const TermList<C>& b, Add add, Mul mul, IsZero is_zero) {
    std::map<Exps, C> acc;
    for (std::size_t x = 0; x < a.size(); ++x) {
        for (std::size_t y = 0; y < b.size(); ++y) {
            Exps e(a.n_vars);
            for (std::size_t i = 0; i < a.n_vars; ++i) e[i] = a.exp(x)[i] + b.exp(y)[i];
            auto [it, fresh] = acc.emplace(e, mul(a.coeffs[x], b.coeffs[y]));
            if (!fresh) it->second = add(it->second, mul(a.coeffs[x], b.coeffs[y]));
        }
    }
    TermList<C> r;
    r.n_vars = a.n_vars;
    for (auto it = acc.rbegin(); it != acc.rend(); ++it) {
        if (!is_zero(it->second)) r.push(it->first, it->second);
    }
    return r;
}

template <class C>
void expect_same(const TermList<C>& got, const TermList<C>& want) {
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got.plain_exps(), want.plain_exps());
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got.coeffs[k], want.coeffs[k]) << "term " << k;
}

// The same terms, the order reversed (random_terms lists them ascending).
template <class C>
TermList<C> descending(const TermList<C>& t) {
    TermList<C> r;
    r.n_vars = t.n_vars;
    for (std::size_t k = t.size(); k-- > 0;) r.push(t.exp(k), t.coeffs[k]);
    return r;
}

TermList<Integer> plain_z(const TermList<Integer>& a, const TermList<Integer>& b) {
    return plain_product(
        a, b, [](const Integer& x, const Integer& y) { return x + y; },
        [](const Integer& x, const Integer& y) { return x * y; }, [](const Integer& x) { return x.is_zero(); });
}

TermList<std::uint64_t> plain_fp(const WordField& f, const TermList<std::uint64_t>& a, const TermList<std::uint64_t>& b) {
    return plain_product(
        a, b, [&](std::uint64_t x, std::uint64_t y) { return f.add(x, y); },
        [&](std::uint64_t x, std::uint64_t y) { return f.mul(x, y); }, [](std::uint64_t x) { return x == 0; });
}

// Coefficients of `bits` bits, either sign.
auto signed_bits(unsigned bits) {
    return [bits](std::mt19937_64& rng) {
        Integer v = 1;
        for (unsigned k = 0; k < bits; k += 60) v = v * Integer(rng() >> 4);
        v = v.fdiv_2exp(v.bits() > bits ? v.bits() - bits : 0);
        if (v.is_zero()) v = 1;
        return rng() & 1 ? -v : v;
    };
}

struct Shape {
    const char* name;
    std::size_t terms_a, terms_b;
    Exps max_exp;
};
const Shape kShapes[] = {
    {"dense chunks", 300, 250, {6, 7, 8, 9}},
    // A divisor filling a tenth of its box, chunks by the first variable:
    // the division's rows mark their spans, two rows at a time.
    {"filled chunks", 300, 250, {9, 9, 9}},
    // Sparse factors whose product fills half its box: chunks past L1.
    {"wide dense chunks", 400, 400, {6, 6, 6, 6, 6}},
    {"dense, one variable", 200, 300, {400}},
    {"one-word heap", 200, 150, {1000, 3, 100000, 7, 50, 9}},
    {"two-word heap", 120, 90, {1ull << 40, 1ull << 40, 5}},
};

TEST(SparsePacked, IntegerProductsMatchThePlainProduct) {
    struct Coeffs {
        const char* name;
        unsigned bits;
    };
    // Sums of 64 bits (20-bit coefficients), 128 bits with one-word products
    // (30) and with two-word products (40), 192 bits (62), two and four limbs
    // at either end (64 .. 256), big integers (300).
    const Coeffs kCoeffs[] = {{"small", 20},     {"narrow", 30},     {"wide", 40},       {"word", 62},
                              {"two limbs", 64}, {"two limbs", 128}, {"four limbs", 129}, {"four limbs", 256},
                              {"big", 300}};
    std::mt19937_64 rng(7);
    for (const Shape& s : kShapes) {
        for (const Coeffs& c : kCoeffs) {
            SCOPED_TRACE(std::string(s.name) + ", " + c.name);
            auto a = random_terms<Integer>(rng, s.terms_a, s.max_exp, signed_bits(c.bits));
            auto b = random_terms<Integer>(rng, s.terms_b, s.max_exp, signed_bits(c.bits));
            auto got = mul(a, b);
            ASSERT_TRUE(got);
            expect_same(*got, plain_z(a, b));
        }
    }
}

TEST(SparsePacked, WordResiduesMatchThePlainProduct) {
    std::mt19937_64 rng(11);
    for (std::uint64_t p : {7ull, 2147483647ull, 4611686018427387847ull}) {
        WordField f(p);
        for (const Shape& s : kShapes) {
            SCOPED_TRACE(std::string(s.name) + ", p = " + std::to_string(p));
            auto residue = [&](std::mt19937_64& r) { return 1 + r() % (p - 1); };
            auto a = random_terms<std::uint64_t>(rng, s.terms_a, s.max_exp, residue);
            auto b = random_terms<std::uint64_t>(rng, s.terms_b, s.max_exp, residue);
            auto got = mul(f, a, b);
            ASSERT_TRUE(got);
            auto want = plain_fp(f, a, b);
            expect_same(*got, want);
        }
    }
}

TEST(SparsePacked, CancelledTermsLeaveNoTrace) {
    // (x + y)^k (x - y)^k on the dense and the heap layout; over GF(2) everything cancels twice over.
    auto power = [](std::size_t n_vars, std::uint64_t scale, int sign, int k) {
        TermList<Integer> p;
        p.n_vars = n_vars;
        p.push(Exps{0, 0}, Integer(1));
        for (int j = 0; j < k; ++j) {
            TermList<Integer> f;
            f.n_vars = n_vars;
            f.push(Exps{scale, 0}, Integer(1));
            f.push(Exps{0, scale}, Integer(sign));
            p = plain_z(p, f);
        }
        return p;
    };
    // Coefficients scaled into every integer ring: words, two limbs, four, big.
    const Integer two = 2;
    const Integer kScales[] = {1, two.pow_u32(100) + 7, two.pow_u32(200) - 1, two.pow_u32(300) + 1};
    for (std::uint64_t scale : {1ull, 1ull << 30}) {
        for (const Integer& m : kScales) {
            SCOPED_TRACE(std::to_string(scale) + ", " + m.to_string());
            auto a = power(2, scale, 1, 20), b = power(2, scale, -1, 20);
            for (Integer& c : a.coeffs) c = c * m;
            for (Integer& c : b.coeffs) c = c * m;
            auto got = mul(a, b);
            ASSERT_TRUE(got);
            expect_same(*got, plain_z(a, b));
            EXPECT_EQ(got->size(), 21u);  // (x^2 - y^2)^20
        }
    }
    // Over GF(2) about half the coefficients of a product of two all-ones polynomials vanish.
    TermList<std::uint64_t> u, v;
    u.n_vars = v.n_vars = 1;
    for (std::uint64_t e = 0; e < 40; ++e) u.push(Exps{e}, 1);
    for (std::uint64_t e = 0; e <= 40; ++e) v.push(Exps{e}, 1);
    WordField f(2);
    auto got2 = mul(f, u, v);
    ASSERT_TRUE(got2);
    expect_same(*got2, plain_fp(f, u, v));
    EXPECT_EQ(got2->size(), 40u);
}

TEST(SparsePacked, RefusesWhatNoPackingHolds) {
    std::mt19937_64 rng(3);
    auto one = [](std::mt19937_64&) { return Integer(1); };
    // Four variables of 41-bit degrees need 164 bits: the caller multiplies as usual.
    auto a = random_terms<Integer>(rng, 30, {1ull << 40, 1ull << 40, 1ull << 40, 1ull << 40}, one);
    auto b = random_terms<Integer>(rng, 30, {1ull << 40, 1ull << 40, 1ull << 40, 1ull << 40}, one);
    EXPECT_FALSE(mul(a, b));
    // An exponent sum past 2^64 - 1 is the plain product's overflow error, not ours.
    TermList<Integer> big, x;
    big.n_vars = x.n_vars = 2;
    big.push(Exps{~0ull, 0}, Integer(1));
    x.push(Exps{1, 0}, Integer(1));
    EXPECT_FALSE(mul(big, x));
    // An empty operand gives the empty product.
    TermList<Integer> zero;
    zero.n_vars = 2;
    auto z = mul(zero, x);
    ASSERT_TRUE(z);
    EXPECT_EQ(z->size(), 0u);
}

TEST(SparsePacked, LargeProductsSplitOverThePoolAlike) {
    // 2^21 and more term products take the parallel path of the dense layout.
    std::mt19937_64 rng(5);
    WordField f(1000003);
    auto residue = [](std::mt19937_64& r) { return 1 + r() % 1000002; };
    auto a = random_terms<std::uint64_t>(rng, 1600, {30, 30, 30}, residue);
    auto b = random_terms<std::uint64_t>(rng, 1600, {30, 30, 30}, residue);
    auto got = mul(f, a, b);
    ASSERT_TRUE(got);
    auto want = plain_fp(f, a, b);
    expect_same(*got, want);
}

TEST(SparsePacked, LargeHeapProductsCutIntoIntervalsAlike) {
    // 2^18 and more products in a sparse box: the heap, cut over the pool.
    // A square meets every product twice, so sums straddle the cuts too.
    std::mt19937_64 rng(7);
    auto small = [](std::mt19937_64& r) { return Integer(std::int64_t(r() % 2001) - 1000); };
    auto a = random_terms<Integer>(rng, 700, {1000, 3, 100000, 7, 50, 9}, small);
    auto b = random_terms<Integer>(rng, 600, {1000, 3, 100000, 7, 50, 9}, small);
    for (const auto* g : {&a, &b}) {
        auto got = mul(a, *g);
        ASSERT_TRUE(got);
        expect_same(*got, plain_z(a, *g));
        std::optional<TermList<Integer>> one;
        tbb::task_arena(1).execute([&] { one = mul(a, *g); });
        expect_same(*got, *one);
    }
    WordField f(1000003);
    auto residue = [](std::mt19937_64& r) { return 1 + r() % 1000002; };
    auto u = random_terms<std::uint64_t>(rng, 700, {1ull << 30, 1ull << 30}, residue);
    auto got = mul(f, u, u);
    ASSERT_TRUE(got);
    expect_same(*got, plain_fp(f, u, u));
}

TEST(SparsePacked, HeapProductsPastTheReservedSizeAgree) {
    // 2^22 and more products on one thread: the output is reserved at the
    // product count, and trimmed when many products meet (the square). The
    // plain product is too slow here: the pool's intervals and the value at
    // a point stand in for it, and the terms must come strictly descending.
    std::mt19937_64 rng(11);
    auto small = [](std::mt19937_64& r) { return Integer(std::int64_t(r() % 2001) - 1000); };
    auto a = random_terms<Integer>(rng, 2100, {1000, 3, 100000, 7, 50, 9}, small);
    auto b = random_terms<Integer>(rng, 2100, {1000, 3, 100000, 7, 50, 9}, small);
    const WordField f((std::uint64_t{1} << 61) - 1);
    std::vector<std::vector<std::uint64_t>> power(6);  // power[i][e] = (i + 3)^e
    for (std::size_t i = 0; i < 6; ++i) {
        power[i].push_back(1);
        for (std::size_t e = 1; e < 200000; ++e) power[i].push_back(f.mul(power[i].back(), i + 3));
    }
    auto value = [&](const TermList<Integer>& t) {
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < t.size(); ++k) {
            std::uint64_t x = f.from_integer(t.coeffs[k]);
            for (std::size_t i = 0; i < t.n_vars; ++i) x = f.mul(x, power[i][t.exponent(k, i)]);
            v = f.add(v, x);
        }
        return v;
    };
    for (const auto* g : {&a, &b}) {
        std::optional<TermList<Integer>> one;
        tbb::task_arena(1).execute([&] { one = mul(a, *g); });
        ASSERT_TRUE(one);
        EXPECT_EQ(value(*one), f.mul(value(a), value(*g)));
        const std::vector<std::uint64_t> e = one->plain_exps();
        for (std::size_t k = 1; k < one->size(); ++k) {
            ASSERT_TRUE(std::lexicographical_compare(e.begin() + k * 6, e.begin() + k * 6 + 6,
                                                     e.begin() + (k - 1) * 6, e.begin() + (k - 1) * 6 + 6));
        }
        for (const Integer& c : one->coeffs) ASSERT_FALSE(c.is_zero());
        auto pool = mul(a, *g);
        ASSERT_TRUE(pool);
        expect_same(*one, *pool);
    }
}

// The terms in a random order, as a polynomial's map hands them out.
template <class C>
TermList<C> shuffled(const TermList<C>& t, std::mt19937_64& rng) {
    std::vector<std::size_t> order(t.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), rng);
    TermList<C> r;
    r.n_vars = t.n_vars;
    for (std::size_t k : order) r.push(t.exp(k), t.coeffs[k]);
    return r;
}

TEST(SparsePacked, ExactQuotientsComeBackAndTheRestIsRefused) {
    struct Coeffs {
        const char* name;
        unsigned bits_f, bits_g;
    };
    // 100-bit quotient coefficients leave the machine words for big integers midway.
    const Coeffs kCoeffs[] = {{"small", 20, 20}, {"big quotient", 100, 20}, {"big divisor", 20, 90}};
    std::mt19937_64 rng(13);
    for (const Shape& s : kShapes) {
        for (const Coeffs& c : kCoeffs) {
            SCOPED_TRACE(std::string(s.name) + ", " + c.name);
            auto f = random_terms<Integer>(rng, s.terms_a / 2, s.max_exp, signed_bits(c.bits_f));
            auto g = random_terms<Integer>(rng, s.terms_b / 2, s.max_exp, signed_bits(c.bits_g));
            auto fg = plain_z(f, g);
            auto q = div_exact(fg, g);
            ASSERT_EQ(q.status, Division::kExact);
            expect_same(q.quotient, descending(f));
            // In any order (thousands of terms: sorted by radix on one word).
            auto mixed = div_exact(shuffled(fg, rng), shuffled(g, rng));
            ASSERT_EQ(mixed.status, Division::kExact);
            expect_same(mixed.quotient, descending(f));
            // A term of the product left out: its cell is written by the
            // subtractions alone, and is read all the same.
            TermList<Integer> holed;
            holed.n_vars = fg.n_vars;
            for (std::size_t k = 0; k < fg.size(); ++k) {
                if (k != fg.size() / 2) holed.push(fg.exp(k), fg.coeffs[k]);
            }
            EXPECT_EQ(div_exact(holed, g).status, Division::kInexact);
            // A term no product has: x_last to one past fg's degree; g (not a monomial) divides all but it.
            Exps e(fg.n_vars, 0);
            for (std::size_t k = 0; k < fg.size(); ++k) e.back() = std::max(e.back(), fg.exp(k).back() + 1);
            fg.push(e, Integer(1));
            EXPECT_EQ(div_exact(fg, g).status, Division::kInexact);
        }
    }
}

TEST(SparsePacked, QuotientEdgeCases) {
    auto poly = [](std::initializer_list<std::pair<Exps, long>> terms) {
        TermList<Integer> t;
        t.n_vars = 2;
        for (auto& [e, c] : terms) t.push(e, Integer(c));
        return t;
    };
    struct Case {
        const char* name;
        TermList<Integer> a, b;
        Division status;
        TermList<Integer> q;
    };
    const Case kCases[] = {
        {"constant divisor", poly({{{1, 0}, 4}, {{0, 0}, 2}}), poly({{{0, 0}, 2}}), Division::kExact,
         poly({{{1, 0}, 2}, {{0, 0}, 1}})},
        {"inexact coefficient", poly({{{1, 0}, 2}}), poly({{{0, 0}, 4}}), Division::kInexact, {}},
        {"zero dividend", poly({}), poly({{{0, 1}, 1}}), Division::kExact, poly({})},
        {"zero divisor", poly({{{1, 0}, 1}}), poly({}), Division::kInexact, {}},
        {"divisor of higher degree", poly({{{1, 0}, 1}, {{0, 0}, 1}}), poly({{{0, 1}, 1}, {{0, 0}, 1}}),
         Division::kInexact, {}},
        {"x^2 + 1 by x + 1", poly({{{2, 0}, 1}, {{0, 0}, 1}}), poly({{{1, 0}, 1}, {{0, 0}, 1}}), Division::kInexact, {}},
        {"x^2 - y^2 by x + y", poly({{{2, 0}, 1}, {{0, 2}, -1}}), poly({{{1, 0}, 1}, {{0, 1}, 1}}), Division::kExact,
         poly({{{1, 0}, 1}, {{0, 1}, -1}})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto r = div_exact(c.a, c.b);
        ASSERT_EQ(r.status, c.status);
        if (c.status == Division::kExact) expect_same(r.quotient, c.q);
    }
}

TEST(SparsePacked, HeapQuotientsStopWhenTheHostSaysSo) {
    std::mt19937_64 rng(19);
    const Exps max_exp{1000, 3, 100000, 7, 50, 9};
    auto f = random_terms<Integer>(rng, 200, max_exp, signed_bits(20));
    auto g = random_terms<Integer>(rng, 150, max_exp, signed_bits(20));
    auto fg = plain_z(f, g);
    zelk_core::interrupt::Scope host([] { return true; });
    EXPECT_THROW(div_exact(fg, g), zelk_core::interrupt::Interrupted);
}

TEST(SparsePacked, ProductsPastTheirBudgetStopWithItsMessage) {
    // Dense chunks, the heap on one thread and the heap cut over the pool;
    // the budget counts the result's terms as they come.
    struct Case {
        const char* name;
        std::size_t terms;
        Exps max_exp;
    };
    const Case kCases[] = {
        {"dense", 400, {6, 6, 6, 6, 6}},
        {"heap", 300, {1000, 3, 100000, 7, 50, 9}},
        {"heap over the pool", 1000, {1000, 3, 100000, 7, 50, 9}},
    };
    std::mt19937_64 rng(23);
    struct Restore {
        ~Restore() { set_product_memory_budget(0); }
    } restore;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto a = random_terms<Integer>(rng, c.terms, c.max_exp, signed_bits(20));
        auto b = random_terms<Integer>(rng, c.terms, c.max_exp, signed_bits(20));
        set_product_memory_budget(100000);
        try {
            (void)mul(a, b);
            ADD_FAILURE() << "no MemoryBudgetError";
        } catch (const zelk_core::MemoryBudgetError& e) {
            EXPECT_STREQ(e.what(), "sparse polynomial product needs more than its memory budget of 100000 bytes");
        }
        set_product_memory_budget(0);
        EXPECT_EQ(product_memory_budget(), kDefaultProductBudget);
        auto got = mul(a, b);
        ASSERT_TRUE(got);
        EXPECT_GT(got->size() * 16, 100000u);  // the budget was really passed
    }
}

TEST(SparsePacked, WordQuotients) {
    std::mt19937_64 rng(17);
    const std::uint64_t p = 4611686018427387847ull;
    WordField f(p);
    auto residue = [&](std::mt19937_64& r) { return 1 + r() % (p - 1); };
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.name);
        auto a = random_terms<std::uint64_t>(rng, s.terms_a / 2, s.max_exp, residue);
        auto b = random_terms<std::uint64_t>(rng, s.terms_b / 2, s.max_exp, residue);
        auto ab = *mul(f, a, b);
        auto q = div_exact(f, ab, b);
        ASSERT_EQ(q.status, Division::kExact);
        expect_same(q.quotient, descending(a));
    }
}

// The shared packing at its edges: fields of width 0 and 64, guards, words
// of one and two halves; the word order is Lex, a word sum the product, the
// guard test divisibility, and a sum sets a guard exactly when a field leaves
// its range.
TEST(PackedMonomial, RunTimeFieldsAtTheirEdges) {
    using zelk_poly::packed::Packing;
    using u128 = unsigned __int128;
    struct Case {
        const char* name;
        Exps bound;
        bool guard;
        bool one_word, two_words;
    };
    const Case cases[] = {
        {"all zero", {0, 0, 0}, false, true, true},
        {"zero beside 64 bits", {0, ~0ull}, false, true, true},
        {"64 bits guarded beside a guarded zero", {0, ~0ull >> 1}, true, false, true},
        {"63 bits guarded", {~0ull >> 2}, true, true, true},
        {"65 bits guarded", {0, 1ull << 63}, true, false, true},
        {"three mixed", {5, 1ull << 40, 3}, false, true, true},
        {"past two words", {~0ull, ~0ull, 1}, false, false, false},
    };
    std::mt19937_64 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Packing p = Packing::for_bounds(c.bound, c.guard);
        EXPECT_EQ(p.fits_word<std::uint64_t>(), c.one_word);
        EXPECT_EQ(p.fits_word<u128>(), c.two_words);
        if (!c.two_words) continue;
        const std::size_t n = c.bound.size();
        for (std::size_t k = 0; k < n; ++k) EXPECT_GE(p.max_exponent(k), c.bound[k]);
        Exps over = c.bound;
        over.back() = p.max_exponent(n - 1) + (p.max_exponent(n - 1) == ~0ull ? 0 : 1);
        EXPECT_EQ(p.admits(over), p.max_exponent(n - 1) == ~0ull);
        EXPECT_FALSE(p.admits(Exps(n + 1, 0)));
        auto draw = [&] {
            Exps e(n);
            for (std::size_t k = 0; k < n; ++k) e[k] = c.bound[k] == 0 ? 0 : rng() % (c.bound[k] / 2 + 1);
            return e;
        };
        for (int t = 0; t < 200; ++t) {
            const Exps a = draw(), b = draw();
            const u128 wa = p.pack<u128>(a), wb = p.pack<u128>(b);
            EXPECT_EQ(p.unpack_all(std::span<const u128>(&wa, 1)), a);
            EXPECT_EQ(wa > wb, a > b);  // Lex
            Exps sum(n);
            for (std::size_t k = 0; k < n; ++k) sum[k] = a[k] + b[k];
            EXPECT_EQ(p.pack<u128>(sum), wa + wb);
            bool divides = true;
            for (std::size_t k = 0; k < n; ++k) divides = divides && a[k] <= b[k];
            if (c.guard) {
                EXPECT_EQ(zelk_poly::packed::guarded_divides(wa, wb, p.guards<u128>()), divides);
            }
            if (c.one_word) {
                EXPECT_EQ(p.pack<std::uint64_t>(a), static_cast<std::uint64_t>(wa));
            }
        }
        if (c.guard) {
            // The largest exponent plus one sets that field's guard, and only then.
            Exps top(n, 0), one(n, 0);
            top.back() = p.max_exponent(n - 1);
            one.back() = 1;
            const u128 g = p.guards<u128>();
            EXPECT_FALSE(zelk_poly::packed::guarded_overflow(p.pack<u128>(top), g));
            EXPECT_TRUE(zelk_poly::packed::guarded_overflow(p.pack<u128>(top) + p.pack<u128>(one), g));
        }
    }
}

// Equal fields and the Groebner layouts are the same encoding.
TEST(PackedMonomial, EqualFieldsAndLayoutsAgree) {
    using zelk_poly::packed::Layout;
    using zelk_poly::packed::Packing;
    const Packing eq = Packing::equal(4, 16);
    EXPECT_EQ(eq.pack<std::uint64_t>(Exps{1, 2, 3, 4}), 0x0001000200030004ull);
    EXPECT_EQ(eq.max_exponent(0), 0x7fffu);
    EXPECT_EQ(eq.guards<std::uint64_t>(), 0x8000800080008000ull);
    const Exps e{3, 0x7fff, 0, 9, 1};
    EXPECT_TRUE(Layout<16>::fits(e));
    EXPECT_FALSE(Layout<16>::fits(Exps{0, 0x8000}));
    EXPECT_FALSE(Layout<16>::fits(Exps(9, 0)));
    EXPECT_TRUE(Layout<8>::fits(Exps(16, 127)));
    EXPECT_FALSE(Layout<8>::fits(Exps(16, 128)));
    EXPECT_EQ(Layout<16>::packing(e.size()).pack<unsigned __int128>(e), Layout<16>::pack(e));
    EXPECT_EQ(Layout<8>::packing(e.size()).pack<unsigned __int128>(Exps{3, 127, 0, 9, 1}),
              Layout<8>::pack(Exps{3, 127, 0, 9, 1}));
}

// The degree sums every field, at the fields' largest values too (guard
// bits set), where the lanes it adds in would carry into one another.
TEST(PackedMonomial, DegreeSumsEveryFieldUpToFullFields) {
    using zelk_poly::packed::Layout;
    using zelk_poly::packed::PackedMono;
    auto sum = [](const Exps& e) { return std::accumulate(e.begin(), e.end(), std::uint64_t{0}); };
    for (const Exps& e : {Exps{}, Exps{1}, Exps{0, 0, 0, 0, 0, 0, 0, 5}, Exps{3, 0x7fff, 0, 9, 1, 2, 0x7fff, 4},
                          Exps(8, 0x7fff), Exps(8, 0xffff)}) {
        PackedMono m = 0;  // pack() admits no guard bits: set the fields by hand
        for (std::size_t k = 0; k < e.size(); ++k) m |= PackedMono{e[k]} << Layout<16>::shift(k);
        EXPECT_EQ(Layout<16>::degree(m), sum(e));
    }
    for (const Exps& e : {Exps(16, 127), Exps(16, 255), Exps{255, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 254}}) {
        PackedMono m = 0;
        for (std::size_t k = 0; k < e.size(); ++k) m |= PackedMono{e[k]} << Layout<8>::shift(k);
        EXPECT_EQ(Layout<8>::degree(m), sum(e));
    }
}

// Through the polynomial type: mul and checked_div_exact take the kernels
// where they apply and the plain loops elsewhere, with the same results.
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::test::Poly;

// Term-by-term accumulation, the definition of the product.
template <class D>
Poly<D> pairwise(const Poly<D>& a, const Poly<D>& b) {
    Poly<D> r(a.domain(), a.n_vars());
    for (const auto& [e1, c1] : a.terms()) {
        for (const auto& [e2, c2] : b.terms()) {
            ExponentVector e;
            for (std::size_t i = 0; i < a.n_vars(); ++i) e.push_back(e1[i] + e2[i]);
            r.append_monomial(a.domain().mul(c1, c2), e);
        }
    }
    return r;
}

template <class D, class Coeff>
Poly<D> random_poly(const D& d, std::mt19937_64& rng, int terms, const Exps& max_exp, Coeff coeff) {
    Poly<D> p(d, max_exp.size());
    for (int k = 0; k < terms; ++k) {
        ExponentVector e;
        for (std::uint64_t m : max_exp) e.push_back(rng() % m);
        p.set_term(e, coeff(rng));
    }
    return p;
}

template <class D, class Coeff>
void check_products_and_quotients(const D& d, Coeff coeff) {
    const Shape kPolyShapes[] = {
        {"dense", 60, 50, {4, 4, 4, 4}},
        {"one-word heap", 60, 50, {1000, 3, 100000, 7, 50, 9}},
        {"two-word heap", 40, 30, {1ull << 40, 1ull << 40, 5}},
        {"past two words", 30, 30, {1ull << 40, 1ull << 40, 1ull << 40, 1ull << 40}},
    };
    std::mt19937_64 rng(19);
    for (const Shape& s : kPolyShapes) {
        SCOPED_TRACE(s.name);
        auto a = random_poly(d, rng, int(s.terms_a), s.max_exp, coeff);
        auto b = random_poly(d, rng, int(s.terms_b), s.max_exp, coeff);
        auto ab = a.mul(b);
        EXPECT_EQ(ab, pairwise(a, b));
        auto q = ab.checked_div_exact(b);
        ASSERT_TRUE(q);
        EXPECT_EQ(*q, a);
        // x_last to one past ab's degree: b (not a monomial) divides all but it.
        ExponentVector e(s.max_exp.size(), 0);
        e.back() = ab.degree_in(s.max_exp.size() - 1) + 1;
        ab.set_term(e, coeff(rng));
        EXPECT_FALSE(ab.checked_div_exact(b));
    }
}

TEST(SparsePackedPolynomials, IntegersFromSmallToBig) {
    check_products_and_quotients(IntegerDomain{}, [](std::mt19937_64& r) { return Integer(std::int64_t(r() % 199) - 99); });
    check_products_and_quotients(IntegerDomain{}, signed_bits(150));
}

TEST(SparsePackedPolynomials, Rationals) {
    check_products_and_quotients(RationalDomain{}, [](std::mt19937_64& r) {
        return Rational(Integer(std::int64_t(r() % 199) - 99), Integer(std::int64_t(r() % 12) + 1));
    });
}

TEST(SparsePackedPolynomials, PrimeFieldsBelowAndAbove2To63) {
    for (const char* p : {"101", "2305843009213693951", "18446744073709551629"}) {
        SCOPED_TRACE(p);
        FiniteField f(*Integer::from_decimal(p));
        check_products_and_quotients(f, [&](std::mt19937_64& r) { return f.element(Integer(r() >> 1) + 1); });
    }
}

// A kernel's result keeps its term list (one word a term, or two past 64
// bits) until the map is needed: it must feed the next product and quotient,
// survive copies that then change, and build its map once for readers on
// several threads.
TEST(SparsePackedPolynomials, KeptTermListsActAsTheMap) {
    std::mt19937_64 rng(29);
    auto small = [](std::mt19937_64& r) { return Integer(std::int64_t(r() % 19) - 9); };
    const IntegerDomain z;
    const Exps one_word(5, 9), two_words{1000, 1ull << 30, 9, 1ull << 20, 9};
    for (const Exps& box : {one_word, two_words}) {
        SCOPED_TRACE(box.size() == 5 && box[1] > 9 ? "two words" : "one word");
        auto a = random_poly(z, rng, 40, box, small);
        auto b = random_poly(z, rng, 40, box, small);
        auto c = random_poly(z, rng, 40, box, small);
        const auto ab = a.mul(b);
        TermList<Integer> scratch;
        EXPECT_EQ(ab.term_list(scratch).wide(), box == two_words);
        const auto want = pairwise(pairwise(a, b), c);
        EXPECT_EQ(ab.mul(c), want);  // ab's list as the kernel's input, before any map exists
        auto copy = ab;
        const ExponentVector zero(5, 0);
        copy.set_term(zero, Integer(1000));
        EXPECT_EQ(copy.coeff(zero), Integer(1000));
        EXPECT_NE(ab.coeff(zero), Integer(1000));
        EXPECT_EQ(copy.sub(ab).size(), 1u);

        const auto abc = ab.mul(c);
        std::vector<std::size_t> seen(4);
        std::vector<std::thread> readers;
        for (std::size_t t = 0; t < seen.size(); ++t) {
            readers.emplace_back([&, t] {
                std::size_t n = 0;
                for (const auto& term : abc.terms()) n += term.first.size();
                seen[t] = n;
            });
        }
        for (auto& r : readers) r.join();
        for (std::size_t n : seen) EXPECT_EQ(n, 5 * want.size());
        EXPECT_EQ(abc, want);
        EXPECT_EQ(abc.mul(c).checked_div_exact(c), abc);
        EXPECT_EQ(ab.mul(c).checked_div_exact(ab), c);  // a kept list as the divisor
    }
}

TEST(SparsePackedPolynomials, ExponentOverflowStillRaises) {
    // Big enough for the kernels, which leave the overflow to the plain product.
    std::mt19937_64 rng(23);
    auto one = [](std::mt19937_64&) { return Integer(1); };
    auto a = random_poly(IntegerDomain{}, rng, 30, {50, 50}, one);
    auto b = random_poly(IntegerDomain{}, rng, 30, {50, 50}, one);
    a.set_term({~0ull, 0}, Integer(1));
    EXPECT_THROW(a.mul(b), zelk_core::OverflowError);
}

}  // namespace
}  // namespace zelk_poly::test
