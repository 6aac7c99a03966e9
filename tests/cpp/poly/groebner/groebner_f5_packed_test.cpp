// Packed monomials and the packed-monomial F5 engine.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "groebner_test_util.hpp"
#include "poly/groebner/f4_fp.hpp"
#include "poly/groebner/f5_fp.hpp"
#include "poly/groebner/f5_packed.hpp"
#include "poly/groebner/packed.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::sparse::test {
namespace {

using namespace zelk_poly::groebner::packed;
using zelk_poly::groebner::f4::CriticalPair;
using zelk_poly::groebner::f4::DivisorIndex;
using zelk_poly::groebner::f5::add_scaled_packed_as_row;
using zelk_poly::groebner::f5::build_and_reduce_fp_packed;
using zelk_poly::groebner::f5::f5_fp;
using zelk_poly::groebner::f5::f5_fp_packed;
using zelk_poly::groebner::f5::f5_fp_packed_signature;
using zelk_poly::groebner::f5::f5_fp_signature;
using zelk_poly::groebner::f5::FpEntries;
using zelk_poly::groebner::f5::find_reducer_packed;
using zelk_poly::groebner::f5::LabeledFpRow;
using zelk_poly::groebner::f5::LabeledPackedFpPoly;
using zelk_poly::groebner::f5::lm_smallvec;
using zelk_poly::groebner::f5::PackedColumnMap;
using zelk_poly::groebner::f5::PackedFpPoly;
using zelk_poly::groebner::f5::PackedTerms;

using GP = Poly<FiniteField>;
using ThreadCount = zelk_poly::pool::ScopedThreadCount;

// Packs an exponent vector into a PackedMono, with 16 bits for each variable and room for eight
// variables across two 64-bit words.
PackedMono mono(std::initializer_list<std::uint64_t> e) { return pack(ExponentVector(e)); }
// Upper 64-bit word of the packed monomial. The checks below show that it holds the first four
// variables, with variable 0 in the top 16 bits.
std::uint64_t high(PackedMono m) { return static_cast<std::uint64_t>(m >> 64); }
// Lower 64-bit word, which holds variables 4 to 7; variable 7 sits in the bottom 16 bits.
std::uint64_t low(PackedMono m) { return static_cast<std::uint64_t>(m); }

// Traces the layout: {2, 3, 0} puts 2 and 3 in the top two 16-bit fields of the upper word, and
// setting e[7] = 5 alone gives the integer 5.
TEST(PackedMono, PackingAndFields) {
    const PackedMono a = mono({2, 3, 0});
    EXPECT_EQ(high(a), 0x0002000300000000ULL);
    EXPECT_EQ(low(a), 0u);
    const PackedMono b = mono({2, 1, 1});
    EXPECT_EQ(high(b), 0x0002000100010000ULL);
    EXPECT_EQ(mono({0, 0, 0}), PackedMono{0});
    ExponentVector e(8, 0);
    e[7] = 5;
    EXPECT_EQ(pack(e), PackedMono{5});
    // 0x7fff is the largest exponent used as valid in this file; in variable 4 it fills the top
    // field of the lower word, giving 0x7fff000000000005 together with e[7] = 5.
    e[4] = 0x7fff;
    EXPECT_EQ(high(pack(e)), 0u);
    EXPECT_EQ(low(pack(e)), 0x7fff000000000005ULL);
    EXPECT_EQ(unpack(pack(e), 8), e);
    // Lex is the unsigned order of the words.
    EXPECT_LT(mono({0, 5, 9}), mono({1, 0, 0}));
    // A full 0x7fff in the third field still compares below a 1 in the second field, because it
    // never carries into its neighbour.
    EXPECT_LT(mono({1, 0, 0x7fff}), mono({1, 1, 0}));
}

// The support mask has bit i set when variable i has a nonzero exponent, with variable 0 in bit 0;
// {2, 3, 0} gives 0b011.
TEST(PackedMono, MaskAndDivisibility) {
    struct Case {
        std::vector<std::uint64_t> e;
        std::uint64_t mask;
    };
    for (const Case& c : std::vector<Case>{{{2, 3, 0}, 0b011},
                                           {{1, 0, 1}, 0b101},
                                           {{0, 0, 0}, 0},
                                           {{0x7fff, 0, 0}, 0b1},
                                           {{0, 0, 0, 0, 0, 0, 0, 1}, 0b10000000},
                                           {{0, 0, 0, 0x8000}, 0},
                                           {{1, 1, 1, 1, 1, 1, 1, 1}, 0xff}}) {
        const ExponentVector e(c.e.begin(), c.e.end());
        const PackedMono m = pack(e);
        EXPECT_EQ(support_mask(m), c.mask);
        // The word-size DivisorIndex mask would count 0x8000 as present, so the comparison is
        // skipped for the one case where variable 3 reaches it.
        if (c.e.size() < 4 || c.e[3] < 0x8000) {
            EXPECT_EQ(support_mask(m), DivisorIndex::support_mask(e));
        }
    }
    // Each case states whether s divides t, with both packed before the test.
    struct Div {
        std::vector<std::uint64_t> s, t;
        bool divides;
    };
    for (const Div& d : std::vector<Div>{{{1, 1, 0}, {2, 1, 1}, true},
                                         {{2, 0, 0}, {1, 1, 0}, false},
                                         {{0, 0, 0}, {3, 0, 7}, true},
                                         {{3, 0, 7}, {3, 0, 7}, true},
                                         {{0x7fff, 0, 0}, {0x7fff, 0, 0}, true},
                                         {{0, 0, 1}, {0x7fff, 0x7fff, 0}, false},
                                         {{0, 0, 0, 0, 0, 0, 0, 2}, {0, 0, 0, 0, 0, 0, 1, 1}, false},
                                         {{0, 0, 0, 1}, {0, 0, 0, 0, 0x7fff}, false},
                                         {{0, 0, 0, 0, 1}, {0, 0, 0, 1}, false}}) {
        EXPECT_EQ(divides(pack(ExponentVector(d.s.begin(), d.s.end())), pack(ExponentVector(d.t.begin(), d.t.end()))),
                  d.divides);
    }
    // The quotient is the difference of the words; products stay in range.
    EXPECT_EQ(mono({2, 1, 1}) - mono({1, 1, 0}), mono({1, 0, 1}));
    // 0x7fff + 0 in the first field stays inside 15 bits, so no overflow is flagged.
    EXPECT_FALSE(overflowed(mono({0x7fff, 0, 0}) + mono({0, 1, 0})));
    // 0x7fff + 5 = 0x8004 sets the top bit of the second field, which overflowed reports.
    EXPECT_TRUE(overflowed(mono({0, 0x7fff, 0}) + mono({0, 5, 0})));
    // The same check for a field in the lower word, where variable 4 sits.
    EXPECT_TRUE(overflowed(mono({0, 0, 0, 0, 0x7fff}) + mono({0, 0, 0, 0, 1})));
}

// lm_smallvec gives nothing for an empty term list, and otherwise gives the unpacked first term.
TEST(PackedPoly, LeadingMonomialAndProduct) {
    EXPECT_FALSE(lm_smallvec({}, 3));
    EXPECT_EQ(*lm_smallvec(PackedTerms{{mono({2, 3, 0}), 1}}, 3), (ExponentVector{2, 3, 0}));
    PackedFpPoly f{ExponentVector{1, 0, 0}, PackedTerms{{mono({1, 0, 0}), 4}, {mono({0, 2, 0}), 1}}, 3};
    // Multiplying by y adds the packed word for y to every term and recomputes lm; f itself stays
    // unchanged, which is checked below.
    const PackedFpPoly g = f.mul_monomial_packed(mono({0, 1, 0}));
    EXPECT_EQ(g.terms, (PackedTerms{{mono({1, 1, 0}), 4}, {mono({0, 3, 0}), 1}}));
    EXPECT_EQ(*g.lm, (ExponentVector{1, 1, 0}));
    EXPECT_EQ(g.n_vars, 3u);
    EXPECT_EQ(f.terms.front().first, mono({1, 0, 0}));
    // The zero polynomial has no leading monomial, and its product keeps none.
    const PackedFpPoly zero{std::nullopt, {}, 3};
    EXPECT_FALSE(zero.mul_monomial_packed(mono({1, 0, 0})).lm);
}

// Builds a labelled basis element whose signature is the monomial 1 (packed 0) times generator
// index. It uses two variables unless told otherwise, and lm is taken from the first term.
LabeledPackedFpPoly element(PackedTerms terms, std::uint64_t index, std::uint64_t n_vars = 2) {
    PackedFpPoly f{lm_smallvec(terms, n_vars), std::move(terms), n_vars};
    return LabeledPackedFpPoly{std::move(f), PackedSig{0, index}};
}

// Puts each nonzero element's leading monomial into the index under its basis position, so the
// positions that find_reducer_packed returns are valid basis indices. Zero elements are left out.
DivisorIndex index_of(const std::vector<LabeledPackedFpPoly>& basis) {
    DivisorIndex index;
    for (std::size_t i = 0; i < basis.size(); ++i) {
        if (basis[i].poly.lm) index.push(*basis[i].poly.lm, i);
    }
    return index;
}

TEST(PackedMatrix, FindReducer) {
    // x*y at position 0 and y at position 1 both divide x*y^2: position 0 wins.
    std::vector<LabeledPackedFpPoly> basis{element({{mono({1, 1}), 1}}, 0), element({{mono({0, 1}), 1}}, 1)};
    DivisorIndex index = index_of(basis);
    // The second field of the result is the cofactor: x*y^2 / x*y = y.
    auto r = find_reducer_packed(index, basis, mono({1, 2}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 0u);
    EXPECT_EQ(r->second, mono({0, 1}));
    // For x^3*y only x*y divides, because y^1 at position 1 also divides, but position 0 is found
    // first.
    EXPECT_EQ(find_reducer_packed(index, basis, mono({3, 1}))->first, 0u);
    EXPECT_FALSE(find_reducer_packed(index, basis, mono({2, 0})));
    EXPECT_FALSE(find_reducer_packed(index, basis, mono({0, 0})));
    // Lookup goes only through the index; an empty index finds nothing even though the basis holds
    // divisors.
    EXPECT_FALSE(find_reducer_packed(DivisorIndex(), basis, mono({1, 2})));
    // A constant leading monomial divides the monomial 1.
    basis.push_back(element({{mono({0, 0}), 1}}, 2));
    index.push(*basis[2].poly.lm, 2);
    r = find_reducer_packed(index, basis, mono({0, 0}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 2u);
    EXPECT_EQ(r->second, PackedMono{0});
}

// Each row entry is a coefficient and column pair. Monomials not yet in the map get the next
// column number and are also queued in pending.
TEST(PackedMatrix, AddScaledRow) {
    std::vector<LabeledFpRow<PackedSig>> rows;
    PackedColumnMap map;
    std::vector<PackedMono> columns, pending;
    map.emplace(mono({1, 1}), 0);
    columns.push_back(mono({1, 1}));
    // x + 0*y + 3 times y: x*y is known, y (coefficient 0) is skipped, y opens column 1.
    const PackedTerms terms{{mono({1, 0}), 2}, {mono({0, 1}), 0}, {mono({0, 0}), 3}};
    // Multiplier y: x -> x*y (coefficient 2, column 0), 0*y is dropped, and 3 -> 3*y, which opens
    // column 1 and is queued. The signature is stored on the row as given.
    add_scaled_packed_as_row(terms, mono({0, 1}), PackedSig{mono({0, 1}), 4}, rows, map, columns, pending);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].entries, (FpEntries{{2, 0}, {3, 1}}));
    EXPECT_EQ(rows[0].sig, (PackedSig{mono({0, 1}), 4}));
    EXPECT_EQ(columns, (std::vector<PackedMono>{mono({1, 1}), mono({0, 1})}));
    EXPECT_EQ(pending, (std::vector<PackedMono>{mono({0, 1})}));
    // Two new monomials take consecutive columns in term order.
    add_scaled_packed_as_row(PackedTerms{{mono({2, 0}), 1}, {mono({1, 0}), 1}}, mono({0, 0}), PackedSig{}, rows, map,
                             columns, pending);
    EXPECT_EQ(rows[1].entries, (FpEntries{{1, 2}, {1, 3}}));
    EXPECT_EQ(pending, (std::vector<PackedMono>{mono({0, 1}), mono({2, 0}), mono({1, 0})}));
    // Every coefficient 0: no row.
    add_scaled_packed_as_row(PackedTerms{{mono({5, 0}), 0}}, mono({0, 0}), PackedSig{}, rows, map, columns, pending);
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(columns.size(), 4u);
}

// Pair lcm x*y^2: y*g0 - x*g1 = y - x, which made monic mod 7 is x + 6*y. The expected signature
// is x times generator 1.
TEST(PackedMatrix, WorkedExampleForAnyThreadCount) {
    // g0 = x*y + 1, g1 = y^2 + 1 over GF(7), one pair with lcm x*y^2.
    const std::vector<LabeledPackedFpPoly> basis{element({{mono({1, 1}), 1}, {mono({0, 0}), 1}}, 0),
                                                 element({{mono({0, 2}), 1}, {mono({0, 0}), 1}}, 1)};
    const DivisorIndex index = index_of(basis);
    // Pair lcm, the two basis positions, then 3, which here equals the lcm's total degree (in the
    // next test too).
    const std::vector<CriticalPair> pairs{{{1, 2}, 0, 1, 3}};
    // Runs the same matrix with one and with four threads, and expects an identical result.
    for (std::size_t threads : {1, 4}) {
        ThreadCount tc(threads);
        const auto out = build_and_reduce_fp_packed(pairs, basis, index, 7);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].sig, (PackedSig{mono({1, 0}), 1}));
        EXPECT_EQ(out[0].poly.terms, (PackedTerms{{mono({1, 0}), 1}, {mono({0, 1}), 6}}));
        EXPECT_EQ(*out[0].poly.lm, (ExponentVector{1, 0}));
    }
    // No pairs means no rows are built and no output.
    EXPECT_TRUE(build_and_reduce_fp_packed(std::vector<CriticalPair>{}, basis, index, 7).empty());
}

// Both pairs multiply element 0 by y^5 (and z), and y^5 * y^0x7fff needs exponent 0x8004, beyond
// 15 bits.
TEST(PackedMatrix, OverflowInAParallelPairTaskReachesTheCaller) {
    // y^5 * (x + y^0x7fff) leaves the packed range in both pair tasks.
    const std::vector<LabeledPackedFpPoly> basis{element({{mono({1, 0, 0}), 1}, {mono({0, 0x7fff, 0}), 1}}, 0, 3),
                                                 element({{mono({1, 5, 0}), 1}}, 1, 3),
                                                 element({{mono({1, 5, 1}), 1}}, 2, 3)};
    const DivisorIndex index = index_of(basis);
    const std::vector<CriticalPair> pairs{{{1, 5, 0}, 0, 1, 6}, {{1, 5, 1}, 0, 2, 7}};
    ThreadCount tc(4);
    // The PackedOverflow thrown inside a pool task must reach this caller as that exception type.
    EXPECT_THROW(build_and_reduce_fp_packed(pairs, basis, index, 7), zelk_poly::groebner::f5::PackedOverflow);
    // The pool stays usable: the overflowing element is not the reducer here.
    const std::vector<LabeledPackedFpPoly> tail{basis[1], basis[2]};
    EXPECT_TRUE(build_and_reduce_fp_packed(std::vector<CriticalPair>{{{1, 5, 1}, 0, 1, 7}}, tail, index_of(tail), 7)
                    .empty());
}

// Polynomials here are in x and y over GF(7).
TEST(F5Packed, SmallCases) {
    const FiniteField f7 = gf(7);
    auto P = [&](const char* text) { return parse<FiniteField>(text, 2, f7); };
    EXPECT_TRUE(f5_fp_packed({}, 7).empty());
    // Input made only of zero polynomials gives an empty basis, as empty input does.
    EXPECT_TRUE(f5_fp_packed({GP(f7, 2), GP(f7, 2)}, 7).empty());
    // 3*x + 6 is made monic: 3^-1 = 5 mod 7, and 5 * 6 = 30 = 2, giving x + 2.
    EXPECT_EQ(f5_fp_packed({P("3*x + 6")}, 7), (std::vector<GP>{P("x + 2")}));
    EXPECT_EQ(f5_fp_packed({GP(f7, 2), P("3*x")}, 7), (std::vector<GP>{P("x")}));
    const std::vector<GP> want{P("y^2 + 1"), P("x + 6*y")};
    EXPECT_EQ(f5_fp_packed({P("x*y + 1"), P("y^2 + 1")}, 7), want);
    // Generator order does not change the reduced basis.
    EXPECT_EQ(f5_fp_packed({P("y^2 + 1"), P("x*y + 1")}, 7), want);
    // The largest packed exponent is accepted as it is.
    GP big(f7, 2);
    big.append_monomial(f7.one(), ExponentVector{0, 0x7fff});
    big.append_monomial(f7.one(), ExponentVector{1, 0});
    // A single generator is its own basis, so no product is formed and exponent 0x7fff never
    // overflows.
    EXPECT_EQ(f5_fp_packed({big}, 7), (std::vector<GP>{big}));
}

// The packed engine's answer must equal the word-size engine's answer and the expected basis, for
// one and four threads.
TEST(F5Packed, OverflowingProductFallsBackToWordSize) {
    // x + y^0x7fff and x*y^5: the pair row y^5*(x + y^0x7fff) leaves 15 bits.
    const FiniteField f7 = gf(7);
    GP f(f7, 2), g(f7, 2), want(f7, 2);
    f.append_monomial(f7.one(), ExponentVector{1, 0});
    f.append_monomial(f7.one(), ExponentVector{0, 0x7fff});
    g.append_monomial(f7.one(), ExponentVector{1, 5});
    // y^0x8004 = y^5 * y^0x7fff, an exponent the packed form cannot hold, is part of the expected
    // basis.
    want.append_monomial(f7.one(), ExponentVector{0, 0x8004});
    for (std::size_t threads : {1, 4}) {
        ThreadCount tc(threads);
        const auto got = f5_fp_packed({f, g}, 7);
        EXPECT_EQ(got, (std::vector<GP>{want, f}));
        EXPECT_EQ(got, f5_fp({f, g}, 7));
    }
}

// n_polys polynomials in n_vars variables with exponents below 3; shifted
// ones carry a common factor x_k^(0x7fff - 40), so products come near the
// top of the packed range and sometimes past it.
std::vector<GP> random_system(std::mt19937_64& rng, const FiniteField& f, std::size_t n_vars, std::size_t n_polys,
                              std::size_t n_terms, bool shifted) {
    // One variable k is shared by every generator, so shifted systems have that common high power.
    const std::size_t k = rng() % n_vars;
    std::vector<GP> r;
    for (std::size_t i = 0; i < n_polys; ++i) {
        GP g(f, n_vars);
        for (std::size_t t = 0; t < n_terms; ++t) {
            ExponentVector e(n_vars, 0);
            // Two random positions (possibly the same one) get exponents 0 to 2; the rest stay
            // zero.
            for (int j = 0; j < 2; ++j) e[rng() % n_vars] = rng() % 3;
            // 0x7fff - 40 fits alone, but the product of two such terms passes 0x7fff in variable
            // k.
            if (shifted) e[k] += 0x7fff - 40;
            // Coefficients are drawn in 0..999, so a zero coefficient can occur.
            g.append_monomial(f.element_i64(static_cast<std::int64_t>(rng() % 1000)), e);
        }
        r.push_back(std::move(g));
    }
    return r;
}

// 28 rounds cover 2 to 8 variables (8 being the full packed width), 2 to 4 generators and 2 or 3
// terms. Every fourth round is shifted toward the exponent limit.
TEST(F5Packed, AgreesWithWordSizeEngineForAnyThreadCount) {
    const std::int64_t p = 2147483629;
    const FiniteField f = gf(p);
    std::mt19937_64 rng(11);
    for (int round = 0; round < 28; ++round) {
        const std::size_t n_vars = 2 + round % 7;
        const auto inputs = random_system(rng, f, n_vars, 2 + round % 3, 2 + round % 2, round % 4 == 3);
        const auto want = f5_fp(inputs, p);
        std::vector<GP> one;
        {
            ThreadCount tc(1);
            one = f5_fp_packed(inputs, p);
        }
        EXPECT_EQ(one, want) << "round " << round;
        EXPECT_EQ(f5_fp_packed(inputs, p), want) << "round " << round;
    }
}

// The same cyclic-5 system goes to the default thread count and then to one thread; the
// ThreadCount lasts to the end of the test.
TEST(F5Packed, CyclicFiveAgreesWithWordSizeEngine) {
    // cyclic-5: the sums of the cyclic products of 1 to 4 neighbours, and x0*...*x4 - 1.
    const std::int64_t p = 32003;
    const FiniteField f = gf(p);
    const std::size_t n = 5;
    std::vector<GP> sys;
    // For k < 5, each of the 5 cyclic runs of k neighbouring variables becomes one term, such as
    // x3*x4*x0 for k = 3 and i = 3. For k = 5 only the full product is taken, and -1 is added.
    for (std::size_t k = 1; k <= n; ++k) {
        GP g(f, n);
        for (std::size_t i = 0; i < (k == n ? 1 : n); ++i) {
            ExponentVector e(n, 0);
            for (std::size_t j = 0; j < k; ++j) e[(i + j) % n] = 1;
            g.append_monomial(f.one(), e);
        }
        if (k == n) g.append_monomial(f.element_i64(-1), ExponentVector(n, 0));
        sys.push_back(std::move(g));
    }
    const auto want = f5_fp(sys, p);
    EXPECT_EQ(f5_fp_packed(sys, p), want);
    ThreadCount tc(1);
    EXPECT_EQ(f5_fp_packed(sys, p), want);
}

// The signature engines against the engine without criteria: the same
// reduced basis on systems with zero reductions (a generator in the ideal of
// the others), positive dimension, homogeneous input (no homogenising
// variable), a unit ideal and standard systems, whatever the thread count and
// the generator order.
TEST(F5Signature, SameBasisAsTheEngineWithoutCriteria) {
    struct Case {
        const char* name;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases{
        {"third generator in the ideal", {"x^2 + y", "x*y - 1", "2*x^2*y + y^2 - x"}},
        {"twisted cubic", {"x^2 - y", "x*y - z"}},
        {"homogeneous twisted cubic", {"x^2 - y*z", "x*y - z^2", "y^2 - x*z"}},
        {"unit ideal", {"x*y - 1", "x^2 + z", "y^3 + z^2*x + 1", "x"}},
        {"three quadrics", {"x^2 + y*z - 2", "y^2 + x*z - 3", "z^2 + x*y - 5"}},
    };
    for (const std::int64_t p : {std::int64_t{32003}, std::int64_t{2147483629}}) {
        const FiniteField f = gf(p);
        std::vector<std::pair<std::string, std::vector<GP>>> systems;
        for (const Case& c : cases) systems.emplace_back(c.name, parse_all<FiniteField>(c.texts, 3, f));
        systems.emplace_back("cyclic-4", cyclic<FiniteField>(4, f));
        systems.emplace_back("cyclic-5", cyclic<FiniteField>(5, f));
        systems.emplace_back("katsura-3", katsura<FiniteField>(3, f));
        for (const auto& [name, sys] : systems) {
            const auto want = f5_fp(sys, p);
            // The expected basis is first checked against lex_basis_fp, so both signature engines
            // are compared with an answer that has been cross-checked.
            EXPECT_EQ(want, zelk_poly::groebner::f4::lex_basis_fp(sys, p)) << name;
            // Reversed, cyclic-5 takes seconds (the engine's cost depends
            // much on the generator order).
            auto reversed = sys;
            // The word-size signature engine gets the reversed generator order, except on
            // cyclic-5, while the packed one keeps the given order.
            if (name != "cyclic-5") std::reverse(reversed.begin(), reversed.end());
            for (std::size_t threads : {1, 4}) {
                ThreadCount tc(threads);
                EXPECT_EQ(f5_fp_packed_signature(sys, p), want) << name << " mod " << p << ", " << threads;
                EXPECT_EQ(f5_fp_signature(reversed, p), want) << name << " mod " << p << ", " << threads;
            }
        }
    }
}

// Twenty rounds with 2 to 5 variables; shifted systems go through the fallback inside the packed
// signature engine.
TEST(F5Signature, RandomSystemsNearThePackedExponentLimit) {
    // Every fourth system has exponents near 0x7fff, whose products (and
    // homogenising exponents) leave the packed range: the packed engine
    // hands those to the word-size one.
    const std::int64_t p = 2147483629;
    const FiniteField f = gf(p);
    std::mt19937_64 rng(23);
    for (int round = 0; round < 20; ++round) {
        const std::size_t n_vars = 2 + round % 4;
        const auto inputs = random_system(rng, f, n_vars, 2 + round % 3, 2 + round % 2, round % 4 == 3);
        const auto want = f5_fp(inputs, p);
        EXPECT_EQ(f5_fp_packed_signature(inputs, p), want) << "round " << round;
        EXPECT_EQ(f5_fp_signature(inputs, p), want) << "round " << round;
    }
}

// The counter is static so that the captureless lambda can reach it. It is reset before each
// engine, because both engines share one Scope.
TEST(F5Signature, StopsWhenCancelled) {
    // cyclic-6 runs for seconds; the host's check says stop at its 20th call.
    static int checks = 0;
    const std::int64_t p = 32003;
    const auto sys = cyclic<FiniteField>(6, gf(p));
    // The host check returns true from its 21st call on, which should make an engine throw
    // Interrupted long before cyclic-6 is finished.
    zelk_core::interrupt::Scope stop([] { return ++checks > 20; });
    checks = 0;
    EXPECT_THROW(f5_fp_packed_signature(sys, p), zelk_core::interrupt::Interrupted);
    checks = 0;
    EXPECT_THROW(f5_fp_signature(sys, p), zelk_core::interrupt::Interrupted);
}

// A budget the engines stay within changes nothing; one they would pass is
// declined with the budget in the message (the engines without criteria too).
TEST(F5Signature, MemoryBudgetDeclinesWithItsMessage) {
    using zelk_poly::groebner::f4::set_f4_memory_budget;
    // The destructor puts the budget back to 0 however the test ends, so later tests do not run
    // with the 20000-byte limit.
    struct Restore {
        ~Restore() { set_f4_memory_budget(0); }
    } restore;
    const std::int64_t p = 32003;
    const auto sys = cyclic<FiniteField>(5, gf(p));
    const auto want = f5_fp(sys, p);
    // 64 << 20 = 67108864 bytes. The engines stay within it, so each must give the unconstrained
    // basis.
    set_f4_memory_budget(std::uint64_t{64} << 20);
    EXPECT_EQ(f5_fp_signature(sys, p), want);
    EXPECT_EQ(f5_fp_packed_signature(sys, p), want);
    EXPECT_EQ(f5_fp_packed(sys, p), want);
    // At 20000 bytes each engine must throw MemoryBudgetError; returning normally is a test
    // failure.
    set_f4_memory_budget(20000);
    using Engine = decltype(&f5_fp);
    // All four engines share f5_fp's signature, so they can be called through one function pointer
    // type.
    const Engine engines[] = {f5_fp_signature, f5_fp_packed_signature, f5_fp, f5_fp_packed};
    for (std::size_t k = 0; k < std::size(engines); ++k) {
        try {
            engines[k](sys, p);
            ADD_FAILURE() << "no MemoryBudgetError, engine " << k;
        } catch (const zelk_core::MemoryBudgetError& e) {
            // The message gives the budget in bytes, the same for every engine.
            EXPECT_STREQ(e.what(), "F5 modulo p needs more than its memory budget of 20000 bytes");
        }
    }
}

}  // namespace
}  // namespace zelk_poly::sparse::test
