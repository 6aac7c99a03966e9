#pragma once
// Full reduction of rows by a basis modulo p, and the recorded matrix
// layouts that runs modulo other primes reuse.

#include <numeric>

#include "poly/groebner/f4_fp/rows.hpp"

namespace zelk_poly::groebner::f4::fp {

// The matrix reduce_fully built, a function of the monomials it was given
// alone: those of the basis elements, the targets, those of the extra
// polynomials. Modulo another prime the same monomials give the same
// matrix up to its coefficients, so a run that meets them again copies its
// coefficients into the recorded rows and goes straight to the
// elimination, without the lookups, preprocessing and column sort (in a
// replayed image of cyclic-5 or katsura-4 + linear those took most of the
// certificate).
// Whether f's terms have the monomials of element k kept in ends and monos
// (the monomials of element k end at ends[k]).
template <class E, class Mono>
bool same_terms(const E& f, const std::vector<std::uint32_t>& ends, const std::vector<Mono>& monos, std::size_t k) {
    if (k >= ends.size()) return false;
    const std::size_t from = k == 0 ? 0 : ends[k - 1];
    if (ends[k] - from != f.terms.size()) return false;
    for (std::size_t j = 0; j < f.terms.size(); ++j)
        if (!(f.terms[j].first == monos[from + j])) return false;
    return true;
}
template <class E, class Mono>
void note_terms(const E& f, std::vector<std::uint32_t>& ends, std::vector<Mono>& monos) {
    for (const auto& t : f.terms) monos.push_back(t.first);
    ends.push_back(static_cast<std::uint32_t>(monos.size()));
}
template <class E>
const E& elem_ref(const E& e) {
    return e;
}
template <class E>
const E& elem_ref(const E* e) {
    return *e;
}

template <class Mono>
struct ReduceLayout {
    // What was reduced: the monomials of element k end at g_ends[k].
    std::vector<std::uint32_t> g_ends, extra_ends;
    std::vector<Mono> g_monos, extra_monos;
    std::vector<std::pair<std::size_t, Mono>> targets;
    // The matrix: columns in order, per row in matrix order its source
    // (element k, or g.size() + x for extra x), and the columns of the
    // entries, row after row.
    std::vector<Mono> columns;
    std::vector<std::uint32_t> sources, entry_columns;
    std::uint64_t led = 0;
    bool ready = false;

    // polys: elements or pointers to them.
    template <class P>
    static bool same_monos(const std::vector<P>& polys, const std::vector<std::uint32_t>& ends,
                           const std::vector<Mono>& monos) {
        if (ends.size() != polys.size()) return false;
        for (std::size_t k = 0; k < polys.size(); ++k)
            if (!same_terms(elem_ref(polys[k]), ends, monos, k)) return false;
        return true;
    }
    template <class P>
    static void note_monos(const std::vector<P>& polys, std::vector<std::uint32_t>& ends, std::vector<Mono>& monos) {
        for (const P& f : polys) note_terms(elem_ref(f), ends, monos);
    }
};

// Layouts past this many entries are not kept (they would hold about a
// third of their matrix), nor the steps' layouts of a trace past four times
// as many in all (about 16 MiB of column numbers).
constexpr std::size_t kMaxLayoutEntries = std::size_t{1} << 20;

// Fills the rows of a recorded layout: row r gets the coefficients of
// elem_of(sources[r]) at its recorded columns, and rank rank_of(r).
template <class Ops, class Row, class ElemOf, class RankOf>
void fill_laid_rows(std::vector<Row>& rows, const std::vector<std::uint32_t>& sources,
                    const std::vector<std::uint32_t>& entry_columns, ElemOf&& elem_of, RankOf&& rank_of) {
    rows.resize(sources.size());
    std::size_t at = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& terms = elem_of(sources[r]).terms;
        auto& e = rows[r].entries;
        e.reserve(terms.size());
        for (const auto& t : terms) e.emplace_back(static_cast<typename Ops::Coeff>(t.second), entry_columns[at++]);
        rows[r].sig = Rank{rank_of(r)};
    }
}

// Appends the columns of row's entries to entry_columns, checking they hold
// terms times multiplier in order (as a monomial order keeps them); false
// where one does not.
template <class Ops, class Row, class Terms, class Mono>
bool note_entries(const Row& row, const Terms& terms, const Mono& multiplier, const std::vector<Mono>& columns,
                  std::vector<std::uint32_t>& entry_columns) {
    const auto& e = row.entries;
    if (e.size() != terms.size()) return false;
    for (std::size_t j = 0; j < e.size(); ++j) {
        const std::uint32_t c = entry_column(e[j]);
        if (!(columns[c] == Ops::mul(terms[j].first, multiplier))) return false;
        entry_columns.push_back(c);
    }
    return true;
}

// Every target row (target: element and multiplier) fully reduced by the
// elements of g (a minimal Groebner basis, no leading monomial dividing
// another): its leading monomial, then normal monomials only. The targets
// are settled from the smallest leading monomial up, each reduced by the
// settled ones and by the reducer rows as they were built: reduced rows
// hold about the normal monomials each, and the reducers were most of
// them (cyc5-2 in bench/groebner/groebner_fp.py: 2444 reducers for 15
// targets, their reduced forms most of its peak). A reducer row, an
// element times a monomial never changed, is built and kept as its columns
// alone beside the element's coefficients (f5::PivotRef): cyc6-2's 25,875
// reducer rows were 26 MB of its 34 MB heap as (coefficient, column) pairs.
//
// The extra polynomials are reduced fully too, leading term included, and
// come after the targets' rows in the answer.
//
// With follow, a layout recorded for the same monomials gives the matrix;
// with note, the matrix built is recorded there; a followed layout counts in laid_count.
// The calling thread's columns of one packed reducer row; out of line, for
// the reason poll_steps is (f5_fp/echelon.hpp).
[[gnu::noinline]] inline std::vector<std::uint32_t>& column_scratch() {
    thread_local std::vector<std::uint32_t> cols;
    return cols;
}

template <class Ops>
std::vector<std::vector<std::pair<MonoOf<Ops>, std::int64_t>>> reduce_fully(
    const std::vector<Elem<MonoOf<Ops>>>& g, const std::vector<std::pair<std::size_t, MonoOf<Ops>>>& targets,
    std::int64_t p, MonoOrder o, const Memory& memory, const std::vector<const Elem<MonoOf<Ops>>*>& extra = {},
    const ReduceLayout<MonoOf<Ops>>* follow = nullptr, ReduceLayout<MonoOf<Ops>>* note = nullptr,
    int* laid_count = nullptr) {
    using Mono = MonoOf<Ops>;
    using Monos = F4Monos<Ops>;
    using Row = RowOf<Ops>;
    using Coeff = typename Ops::Coeff;
    using Pivot = zelk_poly::groebner::f5::PivotRef<Coeff>;
    using E = Elem<Mono>;
    const auto elem_of = [&](std::uint32_t s) -> const E& { return s < g.size() ? g[s] : *extra[s - g.size()]; };
    std::vector<Mono> built_columns;
    // Targets, then extras; a followed layout's reducers stand between them.
    std::vector<Row> rows;
    // The reducers of a built matrix, each with the element it multiplies,
    // and the coefficients of those elements.
    std::vector<ColumnRow> reducers;
    std::vector<std::uint32_t> reducer_elem;
    std::vector<std::vector<Coeff>> elem_coeffs;
    std::size_t team = 1;
    const bool laid = follow != nullptr && follow->ready && follow->targets == targets &&
        ReduceLayout<Mono>::same_monos(g, follow->g_ends, follow->g_monos) &&
        ReduceLayout<Mono>::same_monos(extra, follow->extra_ends, follow->extra_monos);
    if (laid) {
        zelk_core::interrupt::poll();
        if (laid_count != nullptr) ++*laid_count;
        const ReduceLayout<Mono>& l = *follow;
        team = memory.require_matrix(l.entry_columns.size(), l.sources.size(), l.columns.size(),
                                     (targets.size() + extra.size()) * (l.columns.size() - l.led + 1) *
                                         memory.entry_bytes);
        fill_laid_rows<Ops>(rows, l.sources, l.entry_columns, elem_of,
                            [&](std::size_t r) { return static_cast<std::uint8_t>(l.sources[r] >= g.size()); });
    } else {
        std::vector<Mono>& columns = built_columns;
        std::vector<char> none_redundant(g.size(), 0);
        Monos mono{o, &none_redundant, &memory, {}};
        DivisorIndex index;
        for (std::size_t k = 0; k < g.size(); ++k) index.push(g[k].lm, k);
        typename Monos::Map column_map;
        std::vector<Mono> pending;
        boost::unordered_flat_set<Mono, typename Ops::Hash> leads;
        // Each reducer row's (element, multiplier), in the order added.
        std::vector<std::pair<std::size_t, Mono>> sources;
        std::vector<std::pair<const typename Monos::Terms*, Mono>> adds;
        for (const auto& [k, u] : targets) adds.emplace_back(&g.at(k).terms, u);
        add_rows<Ops>(mono, adds, rows, column_map, columns, pending);
        for (const Row& row : rows) leads.insert(columns[row.entries.front().second]);
        for (const auto* f : extra) {
            Monos::add_row(f->terms, Ops::one(f->n_vars), Rank{}, rows, column_map, columns, pending);
            mono.count_row(rows, columns.size());
            rows.back().sig = Rank{1};
        }
        const std::uint64_t row_entries = mono.entries;
        preprocess<Ops, ColumnRow>(mono, index, g, leads, reducers, column_map, columns, pending, &sources);
        column_map = typename Monos::Map{};
        pending = {};
        const std::uint64_t led = leads.size();
        leads = {};
        ZELK_ASSERT(sources.size() == reducers.size(), "a reducer row without its element");
        reducer_elem.reserve(sources.size());
        elem_coeffs.resize(g.size());
        std::uint64_t coeff_terms = 0;
        for (const auto& [k, u] : sources) {
            reducer_elem.push_back(static_cast<std::uint32_t>(k));
            if (!elem_coeffs[k].empty()) continue;
            elem_coeffs[k].reserve(g[k].terms.size());
            for (const auto& t : g[k].terms) elem_coeffs[k].push_back(static_cast<Coeff>(t.second));
            coeff_terms += g[k].terms.size();
        }
        // Every target and extra row ends with its leading entry and normal
        // monomials only; a reducer entry is its column.
        const std::uint64_t reducer_entries = mono.entries - row_entries;
        team = memory.require_matrix(
            row_entries, rows.size() + reducers.size(), columns.size(),
            (targets.size() + extra.size()) * (columns.size() - led + 1) * memory.entry_bytes +
                reducer_entries * sizeof(std::uint32_t) + coeff_terms * sizeof(Coeff) +
                sources.size() * (sizeof(std::pair<std::size_t, Mono>) + sizeof(std::uint32_t)));
        // The reducers' columns renumbered as the rows' are; a monomial order
        // keeps their entries in the order of their element's terms.
        bool in_order = true;
        zelk_poly::groebner::f5::order_matrix(
            columns, rows, [&](const Mono& a, const Mono& b) { return Ops::greater(a, b, o); },
            [&](const std::vector<std::size_t>& rank) {
                std::atomic<bool> sorted{true};
                auto renumber = [&](ColumnRow& r) {
                    zelk_core::interrupt::poll(static_cast<std::uint32_t>(r.count >> 6) + 1);
                    std::vector<std::uint32_t>& cols = column_scratch();
                    columns_of(r, cols);
                    for (std::uint32_t& c : cols) c = static_cast<std::uint32_t>(rank[c]);
                    if (!std::is_sorted(cols.begin(), cols.end())) sorted.store(false, std::memory_order_relaxed);
                    settle_row(r, &cols);
                };
                if (reducer_entries < (std::uint64_t{1} << 16)) {
                    for (ColumnRow& r : reducers) renumber(r);
                } else {
                    zelk_poly::pool::parallel_for_each(std::span<ColumnRow>(reducers), renumber);
                }
                in_order = sorted.load();
            });
        ZELK_ASSERT(in_order, "a reducer row out of its element's order");
        if (note != nullptr) *note = ReduceLayout<Mono>{};
        if (note != nullptr && mono.entries <= kMaxLayoutEntries) {
            // The layout's rows: targets, reducers, then extras (rank 1).
            ReduceLayout<Mono>& l = *note;
            ReduceLayout<Mono>::note_monos(g, l.g_ends, l.g_monos);
            ReduceLayout<Mono>::note_monos(extra, l.extra_ends, l.extra_monos);
            l.targets = targets;
            l.columns = columns;
            bool kept = rows.size() == targets.size() + extra.size();
            for (std::size_t t = 0; t < targets.size() && kept; ++t) {
                l.sources.push_back(static_cast<std::uint32_t>(targets[t].first));
                kept = note_entries<Ops>(rows[t], g[targets[t].first].terms, targets[t].second, columns,
                                         l.entry_columns);
            }
            ColumnRow unpacked;
            for (std::size_t r = 0; r < reducers.size() && kept; ++r) {
                l.sources.push_back(static_cast<std::uint32_t>(sources[r].first));
                columns_of(reducers[r], unpacked.entries);
                kept = note_entries<Ops>(unpacked, g[sources[r].first].terms, sources[r].second, columns,
                                         l.entry_columns);
            }
            for (std::size_t x = 0; x < extra.size() && kept; ++x) {
                l.sources.push_back(static_cast<std::uint32_t>(g.size() + x));
                kept = note_entries<Ops>(rows[targets.size() + x], extra[x]->terms, Ops::one(extra[x]->n_vars),
                                         columns, l.entry_columns);
            }
            l.led = led;
            l.ready = kept;
        }
    }
    const std::vector<Mono>& columns = laid ? follow->columns : built_columns;
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> pivot(columns.size(), none);
    // The extra rows come last (rank 1); the others all lead at distinct
    // monomials, and so do the reducers, numbered after the rows.
    const std::size_t n_pivots = rows.size() - extra.size();
    // A row's tail holds only columns right of its lead, so all pivots may
    // be known from the start, reduced or not.
    for (std::size_t r = 0; r < n_pivots; ++r) pivot[rows[r].entries.front().second] = r;
    for (std::size_t i = 0; i < reducers.size(); ++i) pivot[reducers[i].lead] = rows.size() + i;
    std::vector<std::size_t> by_lead(targets.size());
    std::iota(by_lead.begin(), by_lead.end(), std::size_t{0});
    auto pivot_of = [&](std::size_t c) -> Pivot {
        const std::size_t r = pivot[c];
        if (r == none) return {};
        if (r < rows.size()) return as_pivot(&rows[r].entries);
        // Unpacked into the thread's scratch, read before its next pivot.
        const std::size_t i = r - rows.size();
        std::vector<std::uint32_t>& e = column_scratch();
        columns_of(reducers[i], e);
        return Pivot{nullptr, elem_coeffs[reducer_elem[i]].data(), e.data(), e.size()};
    };
    const TeamCharge within(memory, team);
    reduce_tails_upward(rows, by_lead, p, columns.size(), pivot_of);
    // Targets' rows are the first ones added, in target order, before order_matrix's
    // stable sort by an equal rank.
    for (std::size_t x = 0; x < extra.size(); ++x)
        zelk_poly::groebner::f5::reduce_row_dense(rows[n_pivots + x].entries, p, columns.size(), pivot_of, true);
    reducers = {};
    elem_coeffs = {};
    std::vector<std::vector<std::pair<Mono, std::int64_t>>> out(targets.size() + extra.size());
    for (std::size_t t = 0; t < targets.size(); ++t) {
        out[t].reserve(rows[t].entries.size());
        for (const auto& [c, col] : rows[t].entries) out[t].emplace_back(columns[col], c);
        rows[t].entries = {};
    }
    for (std::size_t x = 0; x < extra.size(); ++x) {
        const auto& e = rows[n_pivots + x].entries;
        out[targets.size() + x].reserve(e.size());
        for (const auto& [c, col] : e) out[targets.size() + x].emplace_back(columns[col], c);
    }
    return out;
}

}  // namespace zelk_poly::groebner::f4::fp
