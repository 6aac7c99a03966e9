#include "poly/groebner/f5_fp.hpp"

#include <algorithm>
#include <numeric>

#include <boost/unordered/unordered_flat_set.hpp>

#include "poly/groebner/basis.hpp"

namespace zelk_poly::groebner::f5 {

namespace {

using Terms = std::vector<std::pair<ExponentVector, std::int64_t>>;
using MonomialSet = boost::unordered_flat_set<ExponentVector, zelk_poly::sparse::ExponentHash>;

// a - b entry-wise over the shorter length (b divides a there).
ExponentVector cofactor(const ExponentVector& a, const ExponentVector& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    ExponentVector q(n);
    for (std::size_t k = 0; k < n; ++k) q[k] = a[k] - b[k];
    return q;
}

}  // namespace

std::optional<std::pair<std::size_t, ExponentVector>> find_reducer_fp(const DivisorIndex& index,
                                                                      const std::vector<LabeledFpPoly>& basis,
                                                                      const ExponentVector& m) {
    const auto t = index.find_smallest(m, [&](std::size_t i) { return basis.at(i).poly.leading_monomial(); });
    if (!t) return std::nullopt;
    return std::pair{*t, cofactor(m, *basis[*t].poly.leading_monomial())};
}

std::vector<LabeledFpPoly> build_and_reduce_fp(std::span<const CriticalPair> selected,
                                               const std::vector<LabeledFpPoly>& basis, const DivisorIndex& index,
                                               std::int64_t p) {
    using Half = std::pair<Signature, Terms>;
    // Pair rows: the two halves of every pair, built in parallel, kept in pair order.
    const auto halves = zelk_poly::pool::parallel_map(selected, [&](const CriticalPair& pair) {
        std::vector<Half> out;
        for (std::size_t h : {pair.i, pair.j}) {
            const LabeledFpPoly& g = basis.at(h);
            ZELK_ASSERT(!g.poly.is_zero(), "critical pair refers to a zero basis element");
            const ExponentVector u = cofactor(pair.lcm, *g.poly.leading_monomial());
            Signature sig = g.sig.mul_monomial(u);
            Terms terms = FpPoly::mul_monomial(g.poly, u).terms;
            std::erase_if(terms, [](const auto& t) { return t.second == 0; });
            if (!terms.empty()) out.emplace_back(std::move(sig), std::move(terms));
        }
        return out;
    });

    ColumnMap column_map;
    std::vector<ExponentVector> columns, pending;
    std::vector<LabeledFpRow<Signature>> rows;
    MonomialSet done;
    column_map.reserve(4 * selected.size());
    columns.reserve(4 * selected.size());
    rows.reserve(2 * selected.size());
    auto column_of = [&](const ExponentVector& e) {
        auto it = column_map.find(e);
        if (it != column_map.end()) return it->second;
        const std::size_t c = columns.size();
        columns.push_back(e);
        pending.push_back(e);
        column_map.emplace(e, c);
        return c;
    };
    for (std::size_t k = 0; k < selected.size(); ++k) {
        done.insert(selected[k].lcm);
        for (const auto& [sig, terms] : halves[k]) {
            FpEntries entries;
            entries.reserve(terms.size());
            for (const auto& [e, c] : terms) entries.emplace_back(static_cast<std::int32_t>(c), column_of(e));
            rows.push_back(LabeledFpRow<Signature>{sig, std::move(entries)});
        }
    }
    if (rows.empty()) return {};

    // Symbolic preprocessing: a reducer row for every divisible monomial, newest first.
    while (!pending.empty()) {
        const ExponentVector m = std::move(pending.back());
        pending.pop_back();
        auto r = find_reducer_fp(index, basis, m);
        if (!r) continue;
        const LabeledFpPoly& g = basis[r->first];
        Signature sig = g.sig.mul_monomial(r->second);
        done.insert(m);
        add_scaled_fppoly_as_row(g.poly.terms, r->second, std::move(sig), rows, column_map, columns, pending);
    }

    // Columns by descending monomial, column 0 the largest.
    std::vector<std::size_t> order(columns.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return zelk_poly::sparse::Lex::compare(columns[a], columns[b]) > 0;
    });
    std::vector<std::size_t> rank(columns.size());
    std::vector<ExponentVector> sorted_columns;
    sorted_columns.reserve(columns.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        rank[order[k]] = k;
        sorted_columns.push_back(std::move(columns[order[k]]));
    }
    columns = std::move(sorted_columns);
    for (auto& row : rows) {
        for (auto& e : row.entries) e.second = rank[e.second];
        std::sort(row.entries.begin(), row.entries.end(),
                  [](const FpEntry& a, const FpEntry& b) { return a.second < b.second; });
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const LabeledFpRow<Signature>& a, const LabeledFpRow<Signature>& b) { return a.sig < b.sig; });

    echelonize_fp_labeled(rows, columns.size(), static_cast<std::uint64_t>(p));
    std::erase_if(rows, [](const LabeledFpRow<Signature>& r) { return r.entries.empty(); });

    MonomialSet basis_leads;
    for (const LabeledFpPoly& g : basis) {
        if (const ExponentVector* lm = g.poly.leading_monomial()) basis_leads.insert(*lm);
    }
    const std::uint64_t n_vars = basis.at(0).poly.n_vars;
    std::vector<LabeledFpPoly> out;
    for (const auto& row : rows) {
        const ExponentVector& lm = columns[row.entries.front().second];
        if (done.contains(lm) || basis_leads.contains(lm)) continue;
        FpPoly f;
        f.n_vars = n_vars;
        f.terms.reserve(row.entries.size());
        for (const auto& [c, col] : row.entries) {
            const std::int64_t v = zelk_poly::groebner::f4::reduce_fp(c, p);
            if (v != 0) f.terms.emplace_back(columns[col], v);
        }
        if (!f.terms.empty()) out.push_back(LabeledFpPoly{row.sig, std::move(f)});
    }
    return out;
}

std::vector<FpSparse> f5_fp(const std::vector<FpSparse>& polys, std::int64_t p) {
    using zelk_poly::groebner::f4::StoredMultiples;
    std::vector<FpPoly> inputs;
    for (const FpSparse& f : polys) {
        if (f.is_zero()) continue;
        inputs.push_back(FpPoly::from_sparse(f, p));
    }
    if (inputs.empty()) return {};
    for (FpPoly& f : inputs) {
        if (!f.is_zero()) FpPoly::make_monic(f, p);
    }
    const std::uint64_t n = polys[0].n_vars();
    std::vector<LabeledFpPoly> basis;
    std::vector<CriticalPair> pairs;
    StoredMultiples<LabeledFpPoly> multiples;
    DivisorIndex index;
    auto add = [&](LabeledFpPoly e) {
        zelk_poly::groebner::f4::update_pairs(basis, pairs, multiples, std::move(e));
        if (const ExponentVector* lm = basis.back().poly.leading_monomial()) index.push(*lm, basis.size() - 1);
    };
    std::uint64_t k = 0;
    for (FpPoly& f : inputs) {
        add(LabeledFpPoly{Signature::unit(k, n), std::move(f)});
        while (!pairs.empty()) {
            std::uint64_t d = pairs.front().degree;
            for (const CriticalPair& c : pairs) d = std::min(d, c.degree);
            std::vector<CriticalPair> selected, rest;
            for (CriticalPair& c : pairs) (c.degree == d ? selected : rest).push_back(std::move(c));
            pairs = std::move(rest);
            for (LabeledFpPoly& e : build_and_reduce_fp(selected, basis, index, p)) add(std::move(e));
        }
        ++k;
    }
    GroebnerBasis<FiniteField, zelk_poly::sparse::Lex> g;
    g.polys.reserve(basis.size());
    for (const LabeledFpPoly& e : basis) g.polys.push_back(FpPoly::to_sparse(e.poly, polys[0].domain()));
    return zelk_poly::groebner::auto_reduce(zelk_poly::groebner::minimize(std::move(g))).polys;
}

}  // namespace zelk_poly::groebner::f5
