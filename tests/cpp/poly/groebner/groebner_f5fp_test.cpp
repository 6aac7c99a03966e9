// Word-size GF(p) polynomials, rows, echelon forms and F5.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "groebner_test_util.hpp"
#include "poly/groebner/echelon_fp.hpp"
#include "poly/groebner/f4_fp.hpp"
#include "poly/groebner/f5.hpp"
#include "poly/groebner/f5_fp.hpp"
#include "poly/groebner/f5_packed.hpp"
#include "poly/groebner/fp_poly.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::sparse::test {
namespace {

using zelk_poly::groebner::f4::echelonize_fp;
using zelk_poly::groebner::f4::FpPoly;
using zelk_poly::groebner::f4::FpRow;
using zelk_poly::groebner::f4::mod_inv;
using zelk_poly::groebner::f5::add_scaled_fppoly_as_row;
using zelk_poly::groebner::f5::ColumnMap;
using zelk_poly::groebner::f5::FpEntries;
using zelk_poly::groebner::f5::LabeledFpRow;
using zelk_poly::groebner::f5::Signature;
using zelk_poly::groebner::f5::sub_scaled_fp_labeled;

using zelk_poly::groebner::f4::CriticalPair;
using zelk_poly::groebner::f4::DivisorIndex;
using zelk_poly::groebner::f5::build_and_reduce_fp;
using zelk_poly::groebner::f5::echelonize_fp_labeled;
using zelk_poly::groebner::f5::echelonize_fp_signature;
using zelk_poly::groebner::f5::f5_fp;
using zelk_poly::groebner::f5::f5_fp_signature;
using zelk_poly::groebner::f5::find_reducer_fp;
using zelk_poly::groebner::f5::RowFate;
using zelk_poly::groebner::f5::LabeledFpPoly;

using Terms = std::vector<std::pair<ExponentVector, std::int64_t>>;
using GP = Poly<FiniteField>;

Signature sig(ExponentVector m, std::uint64_t index) { return Signature{std::move(m), index}; }

using ThreadCount = zelk_poly::pool::ScopedThreadCount;

TEST(FpArith, ModInv) {
    const std::int64_t p31 = (std::int64_t{1} << 31) - 1;
    struct Case {
        std::int64_t a, p, want;
    };
    for (const Case& c : std::vector<Case>{{0, 7, 0}, {7, 7, 0}, {1, 7, 1}, {3, 7, 5}, {10, 7, 5}, {-1, 7, 6},
                                           {2, p31, std::int64_t{1} << 30}, {-14, 7, 0}}) {
        EXPECT_EQ(mod_inv(c.a, c.p), c.want) << c.a << " mod " << c.p;
    }
    // Every unit of a word-size prime field.
    const std::int64_t p = 2147483629;
    for (std::int64_t a : {std::int64_t{2}, std::int64_t{12345}, p - 1, std::int64_t{1} << 30}) {
        EXPECT_EQ((a * mod_inv(a, p)) % p, 1);
    }
}

TEST(FpPolyTest, ConversionsMonicAndShift) {
    const FiniteField f7 = gf(7);
    EXPECT_EQ(zelk_poly::groebner::f4::domain_to_i64_fp(f7.zero(), 7), 0);
    EXPECT_EQ(zelk_poly::groebner::f4::domain_to_i64_fp(f7.element_i64(5), 7), 5);

    const auto f = parse<FiniteField>("3*x^2 + y", 2, f7);
    const FpPoly g = FpPoly::from_sparse(f, 7);
    EXPECT_EQ(g.n_vars, 2u);
    EXPECT_EQ(g.terms, (Terms{{{2, 0}, 3}, {{0, 1}, 1}}));
    EXPECT_EQ(FpPoly::to_sparse(g, f7), f);

    FpPoly h{Terms{{{1}, 3}, {{0}, 2}}, 1};
    FpPoly::make_monic(h, 7);
    EXPECT_EQ(h.terms, (Terms{{{1}, 1}, {{0}, 3}}));

    const FpPoly s = FpPoly::mul_monomial(FpPoly{Terms{{{1, 0}, 4}, {{0, 0}, 1}}, 2}, std::vector<std::uint64_t>{0, 2});
    EXPECT_EQ(s.terms, (Terms{{{1, 2}, 4}, {{0, 2}, 1}}));
    EXPECT_EQ(s.n_vars, 2u);

    const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
    try {
        FpPoly::mul_monomial(FpPoly{Terms{{{1, 0}, 4}}, 2}, std::vector<std::uint64_t>{big, 0});
        FAIL() << "no overflow reported";
    } catch (const zelk_core::OverflowError& e) {
        EXPECT_STREQ(e.what(), "monomial exponent overflow");
    }
}

TEST(FpRows, SubScaledLabeled) {
    struct Case {
        FpEntries row, pivot;
        std::int32_t c;
        FpEntries want;
    };
    const std::vector<Case> cases = {
        {{{3, 0}, {5, 2}}, {{1, 0}, {2, 1}, {4, 2}}, 3, {{1, 1}}},  // column 2 cancels
        {{{3, 0}, {5, 2}, {1, 4}}, {{1, 0}}, 3, {{5, 2}, {1, 4}}},   // one-entry pivot
        {{{3, 0}}, {{1, 0}, {2, 1}, {3, 5}}, 3, {{1, 1}, {5, 5}}},   // one-entry row
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        FpEntries row = cases[k].row, scratch{{9, 9}};
        sub_scaled_fp_labeled(row, cases[k].pivot, cases[k].c, 7, scratch);
        EXPECT_EQ(row, cases[k].want) << "case " << k;
    }
    // Interleaved columns on both sides, checked against the dense difference.
    FpEntries row{{2, 1}, {1, 3}, {5, 6}}, pivot{{1, 1}, {3, 2}, {4, 3}, {6, 4}, {2, 6}};
    FpEntries scratch;
    sub_scaled_fp_labeled(row, pivot, 2, 7, scratch);
    // col2: -6=1, col3: 1-8=-7=0, col4: -12=2, col6: 5-4=1
    EXPECT_EQ(row, (FpEntries{{1, 2}, {2, 4}, {1, 6}}));
}

TEST(FpRows, AddScaledAsRow) {
    std::vector<LabeledFpRow<Signature>> rows;
    ColumnMap map;
    std::vector<ExponentVector> columns, pending;
    const std::vector<std::uint64_t> m{1, 0};
    const Terms f{{{1, 1}, 3}, {{1, 0}, 0}, {{0, 1}, 5}};
    add_scaled_fppoly_as_row(f, m, Signature::unit(0, 2), rows, map, columns, pending);
    ASSERT_EQ(rows.size(), 1u);
    // Two new monomials: consecutive columns in term order; the zero term is skipped.
    EXPECT_EQ(rows[0].entries, (FpEntries{{3, 0}, {5, 1}}));
    EXPECT_EQ(columns, (std::vector<ExponentVector>{{2, 1}, {1, 1}}));
    EXPECT_EQ(pending, columns);
    // Known monomials only: one row, no column.
    add_scaled_fppoly_as_row(Terms{{{1, 1}, 2}}, std::vector<std::uint64_t>{1, 0}, Signature::unit(1, 2), rows, map,
                             columns, pending);
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].entries, (FpEntries{{2, 0}}));
    EXPECT_EQ(columns.size(), 2u);
    // All terms skipped: no row.
    add_scaled_fppoly_as_row(Terms{{{0, 0}, 0}}, m, Signature::unit(2, 2), rows, map, columns, pending);
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_THROW(add_scaled_fppoly_as_row(Terms{{{1, 0}, 1}}, std::vector<std::uint64_t>{~std::uint64_t{0}, 0},
                                          Signature::unit(0, 2), rows, map, columns, pending),
                 zelk_core::OverflowError);
}

TEST(FpEchelon, Examples) {
    std::vector<FpRow> empty;
    echelonize_fp(empty, 3, 7);
    EXPECT_TRUE(empty.empty());
    std::vector<FpRow> zeros{{}, {}};
    echelonize_fp(zeros, 3, 7);
    EXPECT_TRUE(zeros.empty());

    // Either row may become the pivot of column 0; the other gives [(1, 1)].
    std::vector<FpRow> two{{{2, 0}, {3, 1}}, {{1, 0}, {1, 1}}};
    echelonize_fp(two, 2, 7);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].front(), (std::pair<std::int64_t, std::size_t>{1, 0}));
    EXPECT_EQ(two[1], (FpRow{{1, 1}}));

    std::vector<FpRow> three{{{1, 0}, {1, 1}}, {{1, 1}, {1, 2}}, {{1, 0}, {2, 1}, {5, 2}}};
    echelonize_fp(three, 3, 7);
    EXPECT_EQ(three, (std::vector<FpRow>{{{1, 0}, {1, 1}}, {{1, 2}}, {{1, 1}, {1, 2}}}));

    // Equal rows: one survives, monic.
    std::vector<FpRow> same{{{3, 1}, {2, 2}}, {{3, 1}, {2, 2}}};
    echelonize_fp(same, 3, 7);
    EXPECT_EQ(same, (std::vector<FpRow>{{{1, 1}, {3, 2}}}));
}

// g0 = x*y + 6, g1 = y^2 + 6 over GF(7) with unit signatures 0 and 1.
std::vector<LabeledFpPoly> worked_basis(DivisorIndex& index) {
    std::vector<LabeledFpPoly> basis{{sig({0, 0}, 0), FpPoly{Terms{{{1, 1}, 1}, {{0, 0}, 6}}, 2}},
                                     {sig({0, 0}, 1), FpPoly{Terms{{{0, 2}, 1}, {{0, 0}, 6}}, 2}}};
    for (std::size_t i = 0; i < basis.size(); ++i) index.push(*basis[i].poly.leading_monomial(), i);
    return basis;
}

TEST(F5FpMatrix, WorkedExampleForAnyThreadCount) {
    DivisorIndex index;
    const auto basis = worked_basis(index);
    const std::vector<CriticalPair> pairs{{{1, 2}, 0, 1, 3}};
    for (std::size_t threads : {1, 4}) {
        ThreadCount tc(threads);
        const auto out = build_and_reduce_fp(pairs, basis, index, 7);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].sig, sig({1, 0}, 1));
        EXPECT_EQ(out[0].poly.terms, (Terms{{{1, 0}, 1}, {{0, 1}, 6}}));
    }
    // A pair whose halves are both zero gives no rows and no element.
    EXPECT_TRUE(build_and_reduce_fp(std::vector<CriticalPair>{}, basis, index, 7).empty());
}

TEST(F5FpMatrix, FindReducer) {
    // Both x*y (position 1) and x (position 2) divide x^2*y; the smaller position wins.
    std::vector<LabeledFpPoly> basis{{sig({0, 0}, 0), FpPoly{Terms{{{0, 3}, 1}}, 2}},
                                     {sig({0, 0}, 1), FpPoly{Terms{{{1, 1}, 1}}, 2}},
                                     {sig({0, 0}, 2), FpPoly{Terms{{{1, 0}, 1}}, 2}}};
    DivisorIndex index;
    for (std::size_t i : {2, 1, 0}) index.push(*basis[i].poly.leading_monomial(), i);
    auto r = find_reducer_fp(index, basis, ExponentVector{2, 1});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 1u);
    EXPECT_EQ(r->second, (ExponentVector{1, 0}));
    EXPECT_FALSE(find_reducer_fp(index, basis, ExponentVector{0, 2}));
    // A constant leading monomial divides everything.
    basis.push_back({sig({0, 0}, 3), FpPoly{Terms{{{0, 0}, 1}}, 2}});
    index.push(*basis[3].poly.leading_monomial(), 3);
    r = find_reducer_fp(index, basis, ExponentVector{0, 2});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, 3u);

    // 70 variables: variables 64 and up only enter the divisibility test.
    ExponentVector a(70, 0), m(70, 1);
    a[68] = 2;
    std::vector<LabeledFpPoly> wide{{sig(ExponentVector(70, 0), 0), FpPoly{Terms{{a, 1}}, 70}}};
    DivisorIndex wide_index;
    wide_index.push(a, 0);
    EXPECT_FALSE(find_reducer_fp(wide_index, wide, m));
    m[68] = 5;
    r = find_reducer_fp(wide_index, wide, m);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->second[68], 3u);
}

TEST(F5FpMatrix, LabeledEchelon) {
    // Rows 1 and 2 reduce by row 0 to the same new leading column 1: row 1
    // becomes its pivot and row 2 is reduced by it in the sequential pass.
    std::vector<LabeledFpRow<Signature>> rows{{sig({0}, 0), {{2, 0}, {1, 2}}},
                                              {sig({0}, 1), {{1, 0}, {3, 1}, {1, 2}}},
                                              {sig({1}, 1), {{1, 0}, {3, 1}, {4, 2}}}};
    for (std::size_t threads : {1, 3}) {
        ThreadCount tc(threads);
        auto r = rows;
        echelonize_fp_labeled(r, 3, 7);
        EXPECT_EQ(r[0].entries, (FpEntries{{1, 0}, {4, 2}}));
        // (1,3,1) - (1,0,4) = (0,3,-3) -> monic (1, 6)
        EXPECT_EQ(r[1].entries, (FpEntries{{1, 1}, {6, 2}}));
        // (1,3,4) - (1,0,4) = (0,3,0), minus 3*(0,1,6) = (0,0,-18) = 3 -> monic 1
        EXPECT_EQ(r[2].entries, (FpEntries{{1, 2}}));
        EXPECT_EQ(r[2].sig, sig({1}, 1));
    }
}

// The elimination as first stated: pivots are the first row leading in a
// column, then every other row in order is top-reduced by merging with
// sub_scaled_fp_labeled and becomes a pivot if anything is left.
void echelonize_reference(std::vector<LabeledFpRow<Signature>>& rows, std::size_t ncols, std::int64_t p) {
    std::vector<std::ptrdiff_t> pivot(ncols, -1);
    std::vector<char> chosen(rows.size(), 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto& e = rows[r].entries;
        if (e.empty() || pivot[e.front().second] >= 0) continue;
        zelk_poly::groebner::f4::make_row_monic(e, p);
        pivot[e.front().second] = static_cast<std::ptrdiff_t>(r);
        chosen[r] = 1;
    }
    FpEntries scratch;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto& e = rows[r].entries;
        if (chosen[r]) continue;
        while (!e.empty() && pivot[e.front().second] >= 0)
            sub_scaled_fp_labeled(e, rows[pivot[e.front().second]].entries, e.front().first, p, scratch);
        if (e.empty()) continue;
        zelk_poly::groebner::f4::make_row_monic(e, p);
        pivot[e.front().second] = static_cast<std::ptrdiff_t>(r);
    }
}

TEST(F5FpMatrix, LargeEchelonMatchesTheMergingEliminationForAnyThreadCount) {
    // Several hundred rows over few columns: most rows meet pivots that the
    // sequential pass itself creates, many of them in earlier blocks.
    const std::int64_t p = 2147483629;
    std::mt19937_64 rng(5);
    for (std::size_t n_rows : {std::size_t{90}, std::size_t{700}}) {
        const std::size_t ncols = 120;
        std::vector<LabeledFpRow<Signature>> rows;
        for (std::size_t r = 0; r < n_rows; ++r) {
            FpEntries e;
            for (std::size_t c = rng() % 40; c < ncols; c += 1 + rng() % 9)
                e.emplace_back(static_cast<std::int32_t>(1 + rng() % (p - 1)), c);
            rows.push_back({sig({r}, 0), std::move(e)});
        }
        auto want = rows;
        echelonize_reference(want, ncols, p);
        for (std::size_t threads : {1, 4}) {
            ThreadCount tc(threads);
            auto got = rows;
            echelonize_fp_labeled(got, ncols, static_cast<std::uint64_t>(p));
            for (std::size_t r = 0; r < n_rows; ++r) EXPECT_EQ(got[r].entries, want[r].entries) << "row " << r;
        }
    }
}

TEST(F5FpMatrix, SignatureSafeEchelon) {
    // Columns x^2, x, 1 over GF(7), rows by ascending signature. The
    // literal elimination would reduce row 1 (after row 0) by row 2, the
    // first row leading in x but of a larger signature; here row 1 takes x
    // itself and row 2 is reduced by it. Row 3 meets row 2's pivot of its
    // own signature (dropped), row 4 reduces to zero.
    const std::vector<LabeledFpRow<Signature>> rows{{sig({0}, 0), {{1, 0}, {1, 1}}},
                                                    {sig({1}, 0), {{1, 0}, {1, 2}}},
                                                    {sig({2}, 0), {{1, 1}, {5, 2}}},
                                                    {sig({2}, 0), {{3, 1}, {1, 2}}},
                                                    {sig({3}, 0), {{2, 0}, {2, 1}}}};
    for (std::size_t threads : {1, 3}) {
        ThreadCount tc(threads);
        auto r = rows;
        const auto fate = echelonize_fp_signature(r, 3, 7);
        EXPECT_EQ(fate, (std::vector<RowFate>{RowFate::Kept, RowFate::New, RowFate::New, RowFate::Singular,
                                              RowFate::Zero}));
        EXPECT_EQ(r[1].entries, (FpEntries{{1, 1}, {6, 2}}));  // x^2 + 1 - (x^2 + x) = -x + 1, monic
        EXPECT_EQ(r[2].entries, (FpEntries{{1, 2}}));          // x + 5 - (x + 6) = 6, monic
        EXPECT_TRUE(r[3].entries.empty());
        EXPECT_TRUE(r[4].entries.empty());
    }
}

// Signature-safe elimination row by row with the merging kernel.
std::vector<RowFate> echelonize_signature_reference(std::vector<LabeledFpRow<Signature>>& rows, std::size_t ncols,
                                                    std::int64_t p) {
    std::vector<std::ptrdiff_t> pivot(ncols, -1);
    std::vector<RowFate> fate;
    FpEntries scratch;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto& e = rows[r].entries;
        const std::size_t lead = e.front().second;
        while (!e.empty() && pivot[e.front().second] >= 0 && rows[pivot[e.front().second]].sig < rows[r].sig)
            sub_scaled_fp_labeled(e, rows[pivot[e.front().second]].entries, e.front().first, p, scratch);
        if (e.empty()) {
            fate.push_back(RowFate::Zero);
        } else if (pivot[e.front().second] >= 0) {
            e.clear();
            fate.push_back(RowFate::Singular);
        } else {
            zelk_poly::groebner::f4::make_row_monic(e, p);
            pivot[e.front().second] = static_cast<std::ptrdiff_t>(r);
            fate.push_back(e.front().second == lead ? RowFate::Kept : RowFate::New);
        }
    }
    return fate;
}

TEST(F5FpMatrix, LargeSignatureEchelonMatchesTheRowByRowOneForAnyThreadCount) {
    // Many blocks of rows, signatures in runs of equal ones, few columns:
    // rows meet pivots of earlier blocks, of their own block and of their
    // own signature.
    const std::int64_t p = 2147483629;
    std::mt19937_64 rng(11);
    const std::size_t ncols = 100, n_rows = 900;
    std::vector<LabeledFpRow<Signature>> rows;
    for (std::size_t r = 0; r < n_rows; ++r) {
        FpEntries e;
        for (std::size_t c = rng() % 50; c < ncols; c += 1 + rng() % 7)
            e.emplace_back(static_cast<std::int32_t>(1 + rng() % (p - 1)), c);
        rows.push_back({sig({r / 3}, 0), std::move(e)});
    }
    auto want = rows;
    const auto want_fate = echelonize_signature_reference(want, ncols, p);
    for (std::size_t threads : {1, 4}) {
        ThreadCount tc(threads);
        auto got = rows;
        EXPECT_EQ(echelonize_fp_signature(got, ncols, static_cast<std::uint64_t>(p)), want_fate);
        for (std::size_t r = 0; r < n_rows; ++r) EXPECT_EQ(got[r].entries, want[r].entries) << "row " << r;
    }
}

// Monic pivots at random columns, dense and sparse ones; rows leading at
// pivot and free columns, empty rows, and combinations of pivots (which
// must vanish); groups of one to eight rows, each kernel. C: the rows'
// coefficient type (64-bit rows keep 128-bit sums, lane by lane). The same
// pivots read as coefficients beside columns (every other one, as a full
// reduction mixes reduced rows with reducers kept as columns) give the
// same rows.
template <class C>
void expect_rows_together_match_row_by_row(std::int64_t p, std::mt19937_64& rng) {
    using zelk_poly::groebner::f5::reduce_row_dense;
    using zelk_poly::groebner::f5::reduce_rows_together;
    using Entries = std::vector<std::pair<C, std::uint32_t>>;
    using u128 = unsigned __int128;
    const std::size_t ncols = 333;
    auto residue = [&]() { return static_cast<C>(1 + rng() % static_cast<std::uint64_t>(p - 1)); };
    std::vector<Entries> pivots(ncols);
    for (std::size_t c = 0; c < ncols; ++c) {
        if (rng() % 3 == 0) continue;
        pivots[c].emplace_back(1, c);
        const std::size_t step = rng() % 2 == 0 ? 1 + rng() % 3 : 20 + rng() % 60;
        for (std::size_t k = c + 1 + rng() % step; k < ncols; k += 1 + rng() % step) pivots[c].emplace_back(residue(), k);
    }
    auto pivot_of = [&](std::size_t c) -> const Entries* { return pivots[c].empty() ? nullptr : &pivots[c]; };
    using Pivot = zelk_poly::groebner::f5::PivotRef<C>;
    std::vector<std::vector<C>> coeffs(ncols);
    std::vector<std::vector<std::uint32_t>> columns(ncols);
    for (std::size_t c = 0; c < ncols; ++c) {
        for (const auto& [a, k] : pivots[c]) coeffs[c].push_back(a), columns[c].push_back(k);
    }
    auto split_of = [&](std::size_t c) -> Pivot {
        if (pivots[c].empty()) return {};
        if (c % 2 == 0) return zelk_poly::groebner::f5::as_pivot(&pivots[c]);
        return Pivot{nullptr, coeffs[c].data(), columns[c].data(), columns[c].size()};
    };
    auto random_row = [&]() {
        Entries e;
        if (rng() % 6 == 0) return e;
        if (rng() % 5 == 0) {
            // A combination of pivots.
            std::vector<u128> dense(ncols, 0);
            for (int t = 0; t < 3; ++t) {
                const std::size_t c = rng() % ncols;
                const u128 m = static_cast<std::uint64_t>(residue());
                for (const auto& [a, k] : pivots[c]) dense[k] = (dense[k] + m * static_cast<std::uint64_t>(a)) % p;
            }
            for (std::size_t k = 0; k < ncols; ++k)
                if (dense[k] != 0) e.emplace_back(static_cast<C>(dense[k]), k);
            return e;
        }
        for (std::size_t k = rng() % 200; k < ncols; k += 1 + rng() % 12) e.emplace_back(residue(), k);
        return e;
    };
    for (int round = 0; round < 40; ++round) {
        std::vector<Entries> rows(1 + rng() % 8);
        for (auto& r : rows) r = random_row();
        auto want = rows;
        for (auto& r : want) reduce_row_dense(r, p, ncols, pivot_of, true);
        using zelk_poly::groebner::f5::LaneKernel;
        for (const LaneKernel kernel : {LaneKernel::Best, LaneKernel::UpToAvx2, LaneKernel::Words}) {
            auto got = rows;
            std::vector<Entries*> group;
            for (auto& r : got) group.push_back(&r);
            reduce_rows_together(std::span<Entries* const>(group), p, ncols, pivot_of, kernel);
            EXPECT_EQ(got, want) << "p " << p << " round " << round << " kernel " << static_cast<int>(kernel);
            got = rows;
            reduce_rows_together(std::span<Entries* const>(group), p, ncols, split_of, kernel);
            EXPECT_EQ(got, want) << "split, p " << p << " round " << round << " kernel " << static_cast<int>(kernel);
        }
        auto split = rows;
        for (auto& r : split) reduce_row_dense(r, p, ncols, split_of, true);
        EXPECT_EQ(split, want) << "split row by row, p " << p << " round " << round;
    }
}

TEST(F5FpMatrix, RowsReducedTogetherMatchTheRowByRowKernel) {
    std::mt19937_64 rng(23);
    for (const std::int64_t p : {std::int64_t{7}, std::int64_t{2147483629}})
        expect_rows_together_match_row_by_row<std::int32_t>(p, rng);
    // 64-bit rows: just above 2^31 and the largest prime below 2^62.
    for (const std::int64_t p : {std::int64_t{2147483659}, std::int64_t{4611686018427387847}})
        expect_rows_together_match_row_by_row<std::uint64_t>(p, rng);
}

// The remainder of every S-polynomial and every input is zero.
void expect_groebner(const std::vector<GP>& inputs, const std::vector<GP>& g) {
    for (const GP& f : inputs) EXPECT_TRUE(f.reduce(g).is_zero()) << "an input does not reduce to 0";
    for (std::size_t i = 0; i < g.size(); ++i) {
        EXPECT_TRUE(g[i].domain().is_one(*g[i].leading_coeff()));
        for (std::size_t j = i + 1; j < g.size(); ++j) EXPECT_TRUE(g[i].spoly(g[j]).reduce(g).is_zero());
    }
}

TEST(F5Fp, SmallCases) {
    const FiniteField f7 = gf(7);
    EXPECT_TRUE(f5_fp({}, 7).empty());
    EXPECT_TRUE(f5_fp({GP(f7, 2), GP(f7, 2)}, 7).empty());
    EXPECT_EQ(f5_fp({parse<FiniteField>("3*x + 2*y", 2, f7)}, 7), (std::vector<GP>{parse<FiniteField>("x + 3*y", 2, f7)}));
    // x*y - 1, y^2 - 1 give [y^2 + 6, x + 6*y]; zeros anywhere and either order change nothing.
    const auto a = parse<FiniteField>("x*y - 1", 2, f7), b = parse<FiniteField>("y^2 - 1", 2, f7);
    const std::vector<GP> want{parse<FiniteField>("y^2 + 6", 2, f7), parse<FiniteField>("x + 6*y", 2, f7)};
    EXPECT_EQ(f5_fp({a, b}, 7), want);
    EXPECT_EQ(f5_fp({GP(f7, 2), b, GP(f7, 2), a}, 7), want);
}

// Both engines hold residues below 2^31: a larger prime is refused, not
// answered with a wrong basis (f5_fp_packed gave {1} for katsura-4 modulo
// 2^32 - 5 and primes up to 2^63).
TEST(F5Fp, PrimesPastTheirWordAreRefused) {
    const std::int64_t primes[] = {2147483659, 4294967291, 9223372036854775783};
    for (const std::int64_t p : primes) {
        SCOPED_TRACE(p);
        const FiniteField f = gf(p);
        const std::vector<GP> s{parse<FiniteField>("x*y - 1", 2, f), parse<FiniteField>("y^2 - 1", 2, f)};
        EXPECT_THROW(f5_fp(s, p), zelk_core::Panic);
        EXPECT_THROW(zelk_poly::groebner::f5::f5_fp_packed(s, p), zelk_core::Panic);
    }
}

std::vector<GP> random_system(std::mt19937_64& rng, const FiniteField& f, std::size_t n_polys, std::size_t n_terms) {
    std::vector<GP> r;
    for (std::size_t i = 0; i < n_polys; ++i) {
        GP g(f, 3);
        for (std::size_t t = 0; t < n_terms; ++t) {
            ExponentVector e{rng() % 3, rng() % 3, rng() % 3};
            g.append_monomial(f.element_i64(static_cast<std::int64_t>(rng() % 1000)), e);
        }
        r.push_back(std::move(g));
    }
    return r;
}

TEST(F5Fp, RandomSystemsAreBasesIndependentOfThreads) {
    const std::int64_t p = 2147483629;
    const FiniteField f = gf(p);
    std::mt19937_64 rng(7);
    for (int round = 0; round < 12; ++round) {
        const auto inputs = random_system(rng, f, 2 + round % 3, 3 + round % 4);
        std::vector<GP> one;
        {
            ThreadCount tc(1);
            one = f5_fp(inputs, p);
        }
        EXPECT_EQ(f5_fp(inputs, p), one) << "round " << round;
        expect_groebner(inputs, one);
        auto reversed = inputs;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(f5_fp(reversed, p), one) << "round " << round;
    }
}

TEST(F5Fp, ExponentOverflowInAParallelStageReachesTheCaller) {
    ThreadCount tc(4);
    const FiniteField f7 = gf(7);
    const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
    // x*y^big + 1 and x^2 + y: the pair row y^big * (x^2 + y) overflows in y.
    GP f(f7, 2), g(f7, 2);
    f.append_monomial(f7.one(), ExponentVector{1, big});
    f.append_monomial(f7.one(), ExponentVector{0, 0});
    g.append_monomial(f7.one(), ExponentVector{2, 0});
    g.append_monomial(f7.one(), ExponentVector{0, 1});
    try {
        f5_fp({f, g}, 7);
        FAIL() << "no overflow reported";
    } catch (const zelk_core::OverflowError& e) {
        EXPECT_STREQ(e.what(), "monomial exponent overflow");
    }
    EXPECT_EQ(f5_fp({parse<FiniteField>("x*y - 1", 2, f7)}, 7).size(), 1u);
}

TEST(F5Fp, NestedInPoolTasksWithOneWorker) {
    ThreadCount tc(1);
    const FiniteField f7 = gf(7);
    const std::vector<GP> sys{parse<FiniteField>("x*y - 1", 2, f7), parse<FiniteField>("y^2 - 1", 2, f7)};
    const std::vector<int> jobs{0, 1, 2, 3};
    const auto results = zelk_poly::pool::parallel_map(std::span<const int>(jobs), [&](int) { return f5_fp(sys, 7); });
    for (const auto& r : results) EXPECT_EQ(r, f5_fp(sys, 7));
}

// A stop between two pivots of a row must leave the thread's accumulator
// clean: the next row reduced on the thread (maybe another image's) starts
// from zero.
TEST(F5FpMatrix, RowStoppedBetweenPivotsLeavesNoTrace) {
    using zelk_poly::groebner::f5::reduce_row_dense;
    using Entries = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
    const std::int64_t p = 2147483629;
    const std::size_t ncols = 1 << 17;
    // Dense pivots at columns 0..63: each costs many polling steps.
    std::vector<Entries> pivots(ncols);
    for (std::size_t c = 0; c < 64; ++c) {
        pivots[c].emplace_back(1, static_cast<std::uint32_t>(c));
        for (std::size_t k = 64; k < ncols; k += 2) pivots[c].emplace_back(3 + c, static_cast<std::uint32_t>(k));
    }
    auto pivot_of = [&](std::size_t c) -> const Entries* { return pivots[c].empty() ? nullptr : &pivots[c]; };
    Entries big;
    for (std::size_t c = 0; c < 64; ++c) big.emplace_back(1 + c, static_cast<std::uint32_t>(c));
    {
        zelk_core::interrupt::Scope stop([] { return true; });
        EXPECT_THROW(reduce_row_dense(big, p, ncols, pivot_of, true), zelk_core::interrupt::Interrupted);
    }
    // A row with no pivot to apply comes back as it went in.
    Entries small{{5, 65}, {7, 99}, {11, ncols - 1}};
    const Entries want = small;
    reduce_row_dense(small, p, ncols, pivot_of, true);
    EXPECT_EQ(small, want);
}


// Dense random cubics in four variables: their Lex bases without criteria
// grow by gigabytes (the word-size engine ended in bad_alloc under a 6 GB
// address-space limit).
std::vector<GP> random_cubics(const FiniteField& f, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<GP> r;
    for (int i = 0; i < 4; ++i) {
        GP g(f, 4);
        for (std::uint64_t a = 0; a <= 3; ++a)
            for (std::uint64_t b = 0; a + b <= 3; ++b)
                for (std::uint64_t c = 0; a + b + c <= 3; ++c)
                    for (std::uint64_t d = 0; a + b + c + d <= 3; ++d)
                        g.append_monomial(f.element_i64(static_cast<std::int64_t>(rng() % 100000)),
                                          ExponentVector{a, b, c, d});
        r.push_back(std::move(g));
    }
    return r;
}

// The engines without criteria hold their basis and pairs to the budget
// beside each step's matrix, and stop when cancelled.
TEST(F5Fp, RandomCubicsDeclineAtTheBudgetAndStopWhenCancelled) {
    using zelk_poly::groebner::f4::set_f4_memory_budget;
    struct Restore {
        ~Restore() { set_f4_memory_budget(0); }
    } restore;
    const std::int64_t p = 2147483629;
    const auto sys = random_cubics(gf(p), 1);
    using Engine = std::vector<GP> (*)(const std::vector<GP>&);
    const Engine engines[] = {
        [](const std::vector<GP>& s) { return f5_fp(s, 2147483629); },
        [](const std::vector<GP>& s) { return zelk_poly::groebner::f5::f5_fp_packed(s, 2147483629); },
        [](const std::vector<GP>& s) { return zelk_poly::groebner::f5::f5_generic(std::span<const GP>(s)); },
    };
    set_f4_memory_budget(std::uint64_t{32} << 20);
    for (std::size_t k = 0; k < std::size(engines); ++k) {
        try {
            engines[k](sys);
            ADD_FAILURE() << "no MemoryBudgetError, engine " << k;
        } catch (const zelk_core::MemoryBudgetError& e) {
            EXPECT_STREQ(e.what(), "F5 modulo p needs more than its memory budget of 33554432 bytes") << k;
        }
    }
    // The system refusing memory below the budget is declined the same way.
    const zelk_poly::groebner::f4::Memory refused = zelk_poly::groebner::f5::word_size_memory(4);
    try {
        zelk_poly::groebner::f4::declining_refusals(refused, []() -> int { throw std::bad_alloc(); });
        ADD_FAILURE() << "no MemoryBudgetError from a refusal";
    } catch (const zelk_core::MemoryBudgetError& e) {
        EXPECT_STREQ(e.what(),
                     "F5 modulo p needs more memory than the system gives, within its memory budget of 33554432 bytes");
    }
    set_f4_memory_budget(0);
    static int checks = 0;
    zelk_core::interrupt::Scope stop([] { return ++checks > 20; });
    for (std::size_t k = 0; k < std::size(engines); ++k) {
        checks = 0;
        EXPECT_THROW(engines[k](sys), zelk_core::interrupt::Interrupted) << k;
    }
}

// By hand, under /usr/bin/time -v: the packed engine on the random cubic
// at a budget of ZELK_PROBE_MIB MiB (default 256); its peak resident
// memory and address space should stay within the budget and the
// process's own start.
TEST(F5Fp, DISABLED_ProbePackedPeakAtTheBudget) {
    using zelk_poly::groebner::f4::set_f4_memory_budget;
    const char* mib = std::getenv("ZELK_PROBE_MIB");
    set_f4_memory_budget((mib != nullptr ? std::stoull(mib) : 256) << 20);
    const auto sys = random_cubics(gf(2147483629), 1);
    const auto t0 = std::chrono::steady_clock::now();
    try {
        zelk_poly::groebner::f5::f5_fp_packed(sys, 2147483629);
        std::printf("finished");
    } catch (const zelk_core::MemoryBudgetError& e) {
        std::printf("%s", e.what());
    }
    std::printf(" after %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    // The address space too, which a limit on it (ulimit -v) counts.
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::string(line).rfind("VmPeak", 0) == 0) std::printf("%s", line);
        std::fclose(f);
    }
    set_f4_memory_budget(0);
}

}  // namespace
}  // namespace zelk_poly::sparse::test
