#include "poly/groebner/f5_fp.hpp"

#include "poly/groebner/basis.hpp"

namespace zelk_poly::groebner::f5 {

namespace {

using Terms = std::vector<std::pair<ExponentVector, std::int64_t>>;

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
    for (std::size_t k = 0; k < selected.size(); ++k) {
        done.insert(selected[k].lcm);
        for (const auto& [sig, terms] : halves[k]) {
            FpEntries entries;
            entries.reserve(terms.size());
            for (const auto& [e, c] : terms)
                entries.emplace_back(static_cast<std::int32_t>(c), column_of(e, column_map, columns, pending));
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

    order_matrix(columns, rows);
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
    std::vector<FpPoly> inputs;
    for (const FpSparse& f : polys) {
        if (f.is_zero()) continue;
        inputs.push_back(FpPoly::from_sparse(f, p));
    }
    if (inputs.empty()) return {};
    for (FpPoly& f : inputs) {
        if (!f.is_zero()) FpPoly::make_monic(f, p);
    }
    const std::vector<LabeledFpPoly> basis = run_incremental<LabeledFpPoly>(
        std::move(inputs), polys[0].n_vars(),
        [p](std::span<const CriticalPair> selected, const std::vector<LabeledFpPoly>& basis,
            const DivisorIndex& index) { return build_and_reduce_fp(selected, basis, index, p); });
    GroebnerBasis<FiniteField, zelk_poly::sparse::Lex> g;
    g.polys.reserve(basis.size());
    for (const LabeledFpPoly& e : basis) g.polys.push_back(FpPoly::to_sparse(e.poly, polys[0].domain()));
    return zelk_poly::groebner::auto_reduce(zelk_poly::groebner::minimize(std::move(g))).polys;
}

}  // namespace zelk_poly::groebner::f5
