#include "poly/groebner/f4.hpp"

#include <limits>
#include <numeric>
#include <optional>

#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace zelk_poly::groebner::f4 {

namespace {

constexpr std::size_t kNoPivot = std::numeric_limits<std::size_t>::max();

ExponentVector difference(const ExponentVector& b, const ExponentVector& a) {
    ExponentVector d(b.size() < a.size() ? b.size() : a.size());
    for (std::size_t k = 0; k < d.size(); ++k) d[k] = b[k] - a[k];
    return d;
}

void make_monic(Row<Rational>& r) {
    if (r.front().first.is_one()) return;
    const Rational inv = r.front().first.inv();
    for (auto& e : r) e.first *= inv;
}

}  // namespace

void add_poly_to_matrix(const QPolynomial& p, std::vector<Row<Rational>>& rows, ColumnMap& column_map,
                        std::vector<ExponentVector>& columns, std::vector<ExponentVector>& pending) {
    if (p.is_zero()) return;
    const auto terms = p.sorted_terms();
    Row<Rational> row;
    row.reserve(terms.size());
    for (auto it = terms.rbegin(); it != terms.rend(); ++it) {
        if (it->second.is_zero()) continue;
        auto [slot, fresh] = column_map.try_emplace(it->first, columns.size());
        if (fresh) {
            columns.push_back(it->first);
            pending.push_back(it->first);
        }
        row.emplace_back(it->second, slot->second);
    }
    if (!row.empty()) rows.push_back(std::move(row));
}

void subtract_row(Row<Rational>& r, const Row<Rational>& q, Row<Rational>& scratch) {
    ZELK_ASSERT(!r.empty() && !q.empty() && r.front().second == q.front().second,
                "row operation on rows of different first columns");
    const Rational f = r.front().first;
    scratch.clear();
    std::size_t a = 1, b = 1;
    while (a < r.size() && b < q.size()) {
        if (r[a].second < q[b].second) {
            scratch.push_back(std::move(r[a++]));
        } else if (q[b].second < r[a].second) {
            scratch.emplace_back(-(f * q[b].first), q[b].second);
            ++b;
        } else {
            Rational c = r[a].first - f * q[b].first;
            if (!c.is_zero()) scratch.emplace_back(std::move(c), r[a].second);
            ++a;
            ++b;
        }
    }
    for (; a < r.size(); ++a) scratch.push_back(std::move(r[a]));
    for (; b < q.size(); ++b) scratch.emplace_back(-(f * q[b].first), q[b].second);
    std::swap(r, scratch);
    scratch.clear();
}

void Matrix::reset() {
    rows.clear();
    columns.clear();
    column_map.clear();
    pending.clear();
    done.clear();
    row_keys.clear();
    sorted_monomials.clear();
}

void Matrix::add_pair_rows(std::span<const CriticalPair> selected, const std::vector<QPolynomial>& basis,
                           const std::vector<ExponentVector>& lead, const StoredMultiples<QPolynomial>& multiples) {
    for (const CriticalPair& p : selected) {
        ZELK_ASSERT(p.i < basis.size() && p.j < basis.size() && !basis[p.i].is_zero() && !basis[p.j].is_zero(),
                    "critical pair refers to no basis element");
        done.insert(p.lcm);
        for (std::size_t k : {p.i, p.j}) {
            auto key = std::make_pair(k, difference(p.lcm, lead[k]));
            if (row_keys.contains(key)) continue;
            const QPolynomial row = get_simplified(multiples[k], key.second, basis[k]);
            row_keys.insert(std::move(key));
            add_poly_to_matrix(row, rows, column_map, columns, pending);
        }
    }
}

void Matrix::symbolic_preprocessing(const std::vector<QPolynomial>& basis, const std::vector<ExponentVector>& lead,
                                    const StoredMultiples<QPolynomial>& multiples, const DivisorIndex& index) {
    auto lead_of = [&](std::size_t k) -> const ExponentVector* {
        ZELK_ASSERT(k < basis.size(), "divisor index names no basis element");
        return basis[k].is_zero() ? nullptr : &lead[k];
    };
    auto size_of = [&](std::size_t k) { return basis[k].size(); };
    while (!pending.empty()) {
        zelk_core::interrupt::poll();
        ExponentVector m = std::move(pending.back());
        pending.pop_back();
        if (index.empty()) continue;
        const std::optional<std::size_t> r = index.find_fewest_terms(m, lead_of, size_of);
        if (!r) continue;
        const QPolynomial row = get_simplified(multiples[*r], difference(m, lead[*r]), basis[*r]);
        done.insert(std::move(m));
        add_poly_to_matrix(row, rows, column_map, columns, pending);
    }
}

void Matrix::order() {
    const std::size_t n = columns.size();
    std::vector<std::size_t> by_rank(n);
    std::iota(by_rank.begin(), by_rank.end(), std::size_t{0});
    std::sort(by_rank.begin(), by_rank.end(),
              [&](std::size_t a, std::size_t b) { return Lex::compare(columns[a], columns[b]) > 0; });
    std::vector<std::size_t> rank(n);
    sorted_monomials.resize(n);
    for (std::size_t r = 0; r < n; ++r) {
        rank[by_rank[r]] = r;
        sorted_monomials[r] = columns[by_rank[r]];
    }
    for (Row<Rational>& row : rows) {
        for (auto& e : row) e.second = rank[e.second];
    }
    sort_rows(rows);
}

void Matrix::eliminate() {
    std::vector<std::size_t> pivot(sorted_monomials.size(), kNoPivot);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].empty()) continue;
        std::size_t& slot = pivot[rows[r].front().second];
        if (slot != kNoPivot) continue;
        slot = r;
        make_monic(rows[r]);
    }
    for (std::size_t r = 0; r < rows.size(); ++r) {
        Row<Rational>& row = rows[r];
        while (!row.empty()) {
            zelk_core::interrupt::poll();
            const std::size_t c = row.front().second;
            ZELK_ASSERT(c < pivot.size(), "column beyond the matrix");
            if (pivot[c] == kNoPivot) {
                make_monic(row);
                pivot[c] = r;
                break;
            }
            if (pivot[c] == r) break;
            subtract_row(row, rows[pivot[c]], scratch);
        }
    }
    std::erase_if(rows, [](const Row<Rational>& row) { return row.empty(); });
}

GroebnerBasis<RationalDomain, Lex> f4(std::span<const QPolynomial> polys) {
    std::vector<QPolynomial> inputs;
    for (const QPolynomial& p : polys) {
        if (p.is_zero()) continue;
        inputs.push_back(p.mul_scalar(p.leading_coeff()->inv()));
    }
    if (inputs.empty()) return {};

    std::vector<QPolynomial> basis;
    std::vector<ExponentVector> lead;  // cached leading monomials of basis
    std::vector<CriticalPair> pairs;
    StoredMultiples<QPolynomial> multiples;
    DivisorIndex index;
    MonomialSet leads;
    const std::uint64_t n_vars = inputs.front().n_vars();

    auto add = [&](QPolynomial h) {
        update_pairs(basis, pairs, multiples, std::move(h));
        const QPolynomial& g = basis.back();
        if (g.is_zero()) {
            lead.emplace_back();
            return;
        }
        lead.push_back(g.leading_term()->first);
        index.push(lead.back(), basis.size() - 1);
        leads.insert(lead.back());
    };
    for (QPolynomial& h : inputs) add(std::move(h));

    Matrix m;
    std::vector<CriticalPair> selected;
    while (!pairs.empty()) {
        zelk_core::interrupt::poll_now();
        // Pairs of one (i, j) share their lcm, so selecting by degree
        // removes exactly the selected index pairs.
        selected = take_lowest_degree(pairs);

        m.reset();
        m.add_pair_rows(selected, basis, lead, multiples);
        if (m.rows.empty()) continue;
        m.symbolic_preprocessing(basis, lead, multiples, index);
        if (m.columns.empty()) continue;
        m.order();
        m.eliminate();

        for (const Row<Rational>& row : m.rows) {
            const ExponentVector& lm = m.sorted_monomials[row.front().second];
            if (m.done.contains(lm)) continue;
            QPolynomial h(n_vars);
            for (auto it = row.rbegin(); it != row.rend(); ++it) h.append_monomial(it->first, m.sorted_monomials[it->second]);
            if (h.is_zero() || leads.contains(h.leading_term()->first)) continue;
            add(std::move(h));
        }
    }
    return auto_reduce(minimize(GroebnerBasis<RationalDomain, Lex>{std::move(basis)}));
}

}  // namespace zelk_poly::groebner::f4
