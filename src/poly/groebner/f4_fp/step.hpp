#pragma once
// One F4 matrix step modulo p, optionally following a trace or laid out as
// one recorded.

#include "poly/groebner/f4_fp/reduce_fully.hpp"

namespace zelk_poly::groebner::f4::fp {

// The matrix a step of a run following a trace built (the halves the
// trace keeps and their reducers), laid out as ReduceLayout keeps one:
// columns in order, per row in matrix order its element, rank and the
// columns of its entries, and per column whether a half or a reducer leads
// there. No rows: the step built no matrix. A run whose elements have the
// monomials of the run that laid it out (checked as each joins the basis)
// copies their coefficients in.
template <class Mono>
struct StepLayout {
    std::vector<Mono> columns;
    std::vector<std::uint32_t> sources, entry_columns;
    std::vector<std::uint8_t> ranks;
    std::vector<char> led;
    bool ready = false;
};

// Lays out a step's ordered matrix: sources and ranks in the order the rows
// were added (order_matrix's stable sort put rank 0 first); led holds the
// monomials a half or reducer leads at, entries the rows' entries in all.
template <class Ops, class Mono, class E, class Row, class Led>
void note_step_layout(StepLayout<Mono>& l, const std::vector<E>& basis,
                      const std::vector<std::pair<std::size_t, Mono>>& sources, const std::vector<std::uint8_t>& ranks,
                      const std::vector<Row>& rows, std::uint64_t entries, const std::vector<Mono>& columns,
                      const Led& led) {
    l = StepLayout<Mono>{};
    if (sources.size() != rows.size()) return;
    if (entries > kMaxLayoutEntries) return;
    l.columns = columns;
    l.led.resize(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) l.led[c] = led.contains(columns[c]);
    for (std::uint8_t rank : {std::uint8_t{0}, std::uint8_t{1}}) {
        for (std::size_t k = 0; k < sources.size(); ++k) {
            if (ranks[k] != rank) continue;
            const Row& row = rows[l.sources.size()];
            if (row.sig.pair != rank ||
                !note_entries<Ops>(row, basis[sources[k].first].terms, sources[k].second, columns, l.entry_columns))
                return;
            l.sources.push_back(static_cast<std::uint32_t>(sources[k].first));
            l.ranks.push_back(rank);
        }
    }
    l.ready = true;
}

// The distinct halves u * g of the selected pairs, in pair order.
template <class Ops>
std::vector<std::pair<std::size_t, MonoOf<Ops>>> distinct_halves(std::span<const CriticalPair> selected,
                                                                  const std::vector<Elem<MonoOf<Ops>>>& basis) {
    using Half = std::pair<std::size_t, MonoOf<Ops>>;
    std::vector<Half> halves;
    boost::unordered_flat_set<Half, HalfHash<typename Ops::Hash>> seen;
    for (const CriticalPair& pair : selected) {
        const MonoOf<Ops> lcm = Ops::from_exponents(pair.lcm);
        for (std::size_t h : {pair.i, pair.j}) {
            Half half{h, Ops::quotient(lcm, basis.at(h).terms.front().first)};
            if (seen.insert(half).second) halves.push_back(std::move(half));
        }
    }
    return halves;
}

// Builds the ordered matrix of a step not laid out before (see f4_step):
// the halves' rows (rank 0 the pivot halves, rank 1 those to reduce),
// their reducers, the columns, and in led the monomials some half or
// reducer leads at. False when the plan keeps no half to reduce: the step
// builds no matrix.
template <class Ops>
bool build_step_matrix(F4Monos<Ops>& mono, std::span<const CriticalPair> selected,
                       const std::vector<Elem<MonoOf<Ops>>>& basis, const DivisorIndex& index,
                       const F4Trace::Step* plan, StepLayout<MonoOf<Ops>>* layout, std::vector<RowOf<Ops>>& rows,
                       std::vector<MonoOf<Ops>>& columns,
                       boost::unordered_flat_set<MonoOf<Ops>, typename Ops::Hash>& led) {
    using Mono = MonoOf<Ops>;
    using Monos = F4Monos<Ops>;
    using Row = RowOf<Ops>;
    using Half = std::pair<std::size_t, Mono>;
    const PhaseScope phase(F4Phases::Build);
    const std::vector<Half> halves = distinct_halves<Ops>(selected, basis);
    typename Monos::Map column_map;
    std::vector<Mono> pending;
    // The pivot half of each leading monomial: the fewest terms, then the first.
    std::vector<Mono> half_lead;
    half_lead.reserve(halves.size());
    boost::unordered_flat_map<Mono, std::size_t, typename Ops::Hash> pivot_half;
    for (std::size_t k = 0; k < halves.size(); ++k) {
        const auto& terms = basis[halves[k].first].terms;
        half_lead.push_back(Ops::mul(terms.front().first, halves[k].second));
        auto [it, fresh] = pivot_half.try_emplace(half_lead.back(), k);
        if (!fresh && terms.size() < basis[halves[it->second].first].terms.size()) it->second = k;
    }
    // The halves to reduce, in order: after order_matrix's stable sort their
    // rows stand in this order from `first` on.
    std::vector<char> reduce(halves.size(), 0);
    std::size_t n_reduce = 0;
    for (std::size_t k = 0; k < halves.size(); ++k) {
        reduce[k] = pivot_half.at(half_lead[k]) != k;
        n_reduce += reduce[k];
    }
    if (plan != nullptr && !plan->all) {
        if (plan->keep.size() != n_reduce) throw TraceDeparted();
        if (std::none_of(plan->keep.begin(), plan->keep.end(), [](char c) { return c != 0; })) {
            if (layout != nullptr) {
                *layout = StepLayout<Mono>{};
                layout->ready = true;
            }
            return false;
        }
    }
    // Each row's element and multiplier in the order added, when laying out.
    std::vector<Half> sources;
    std::vector<std::pair<const typename Monos::Terms*, Mono>> adds;
    std::vector<std::uint8_t> add_ranks;
    for (std::size_t k = 0, t = 0; k < halves.size(); ++k) {
        if (reduce[k] && plan != nullptr && !plan->all && !plan->keep[t++]) continue;
        adds.emplace_back(&basis[halves[k].first].terms, halves[k].second);
        add_ranks.push_back(static_cast<std::uint8_t>(reduce[k]));
        led.insert(half_lead[k]);
        if (layout != nullptr) sources.push_back(halves[k]);
    }
    add_rows<Ops>(mono, adds, rows, column_map, columns, pending);
    for (std::size_t k = 0; k < add_ranks.size(); ++k) rows[k].sig = Rank{add_ranks[k]};
    preprocess(mono, index, basis, led, rows, column_map, columns, pending, layout != nullptr ? &sources : nullptr);
    std::vector<std::uint8_t> ranks;
    if (layout != nullptr)
        for (const Row& r : rows) ranks.push_back(r.sig.pair);
    // Rank 0 first, each rank in the order added: order_matrix's stable
    // sort of the rows in one pass, not n log n moves on the calling
    // thread (bench/groebner/groebner_fp.py --phases, row cyclic8).
    std::stable_partition(rows.begin(), rows.end(), [](const Row& r) { return r.sig.pair == 0; });
    zelk_poly::groebner::f5::order_matrix(columns, rows,
                                          [&](const Mono& a, const Mono& b) { return mono.greater(a, b); });
    if (layout != nullptr) note_step_layout<Ops>(*layout, basis, sources, ranks, rows, mono.entries, columns, led);
    return true;
}

// Fewer rows are freed sooner than the workers wake.
constexpr std::size_t kParallelFree = 4096;

// The new elements of an echelonized step: its rows leading where no half
// or reducer led (is_led(column)), monic, tails reduced. The rows are
// freed.
//
// The new rows come out top-reduced only; reducing their tails by every
// pivot of the matrix (new ones last, from the smallest leading
// monomial up) makes the new elements reduced against the basis as far
// as the matrix sees it. Their multiples then bring few monomials that
// need reducers into later matrices: katsura-8's last matrix shrinks
// from 32413 to 7102 rows (bench/groebner/groebner_fp.py, row katsura8).
template <class Ops, class IsLed>
std::vector<Elem<MonoOf<Ops>>> step_elements(std::vector<RowOf<Ops>>& rows, const std::vector<MonoOf<Ops>>& columns,
                                             const IsLed& is_led, std::int64_t p, std::uint64_t n_vars) {
    using Row = RowOf<Ops>;
    const PhaseScope phase(F4Phases::Tails);
    std::vector<std::uint32_t> pivot(columns.size(), kNoRow), fresh;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].entries.empty()) continue;
        const std::uint32_t lead = rows[r].entries.front().second;
        pivot[lead] = static_cast<std::uint32_t>(r);
        if (!is_led(lead)) fresh.push_back(static_cast<std::uint32_t>(r));
    }
    reduce_tails_upward(rows, fresh, p, columns.size(), [&](std::size_t c) -> const typename Row::Entries* {
        return pivot[c] == kNoRow ? nullptr : &rows[pivot[c]].entries;
    });
    std::sort(fresh.begin(), fresh.end());
    std::vector<Elem<MonoOf<Ops>>> out(fresh.size());
    auto make = [&](std::size_t lo, std::size_t hi) {
        for (std::size_t k = lo; k < hi; ++k) {
            const Row& row = rows[fresh[k]];
            typename F4Monos<Ops>::Terms terms;
            terms.reserve(row.entries.size());
            for (const auto& [c, col] : row.entries) terms.emplace_back(columns[col], static_cast<std::int64_t>(c));
            out[k] = F4Monos<Ops>::make(Rank{}, std::move(terms), n_vars);
        }
    };
    // The new elements made and the matrix freed on the pool: both were
    // shares of the calling thread (bench/groebner/groebner_fp.py --phases,
    // row cyclic8).
    constexpr std::size_t kParallelEntries = std::size_t{1} << 14;
    std::size_t entries = 0;
    for (std::size_t k = 0; k < fresh.size() && entries < kParallelEntries; ++k)
        entries += rows[fresh[k]].entries.size();
    const std::size_t threads = zelk_poly::pool::thread_count();
    if (entries < kParallelEntries || threads < 2) {
        make(0, fresh.size());
    } else {
        for_blocks(fresh.size(), std::max<std::size_t>(1, fresh.size() / (8 * threads)), make);
    }
    if (rows.size() >= kParallelFree && threads >= 2) {
        const std::size_t block = std::max<std::size_t>(64, rows.size() / (8 * threads));
        for_blocks(rows.size(), block, [&](std::size_t lo, std::size_t hi) {
            for (std::size_t r = lo; r < hi; ++r) rows[r].entries = {};
        });
    }
    return out;
}

// The F4 matrix step for the selected pairs: the new elements, monic, with
// leading monomials no basis element's divides. Each distinct half u * g of
// the pairs makes one row; of the halves leading at one monomial the one
// with the fewest terms is the pivot there and the others are reduced, so
// preprocessing adds reducers only for the monomials no half leads at.
//
// With a plan (the trace of this step modulo another prime), only the
// halves to reduce that gave a new element there get a row: the matrix then
// spans a subspace of the full one that, when this prime agrees, still
// holds every new element, and since those come out zero at every pivot
// column but their own, they are the same polynomials. A step with no such
// half builds no matrix. With note, the step writes its own trace there.
template <class Ops>
std::vector<Elem<MonoOf<Ops>>> f4_step(F4Monos<Ops>& mono, std::span<const CriticalPair> selected,
                                       const std::vector<Elem<MonoOf<Ops>>>& basis, const DivisorIndex& index,
                                       std::int64_t p, bool exact, bool& guessed, const F4Trace::Step* plan = nullptr,
                                       F4Trace::Step* note = nullptr, const StepLayout<MonoOf<Ops>>* follow = nullptr,
                                       StepLayout<MonoOf<Ops>>* layout = nullptr) {
    using Mono = MonoOf<Ops>;
    using Row = RowOf<Ops>;
    // The columns and where some half or reducer leads (then it is no new
    // element): the layout's, or built here.
    std::vector<Mono> built_columns;
    boost::unordered_flat_set<Mono, typename Ops::Hash> led;
    std::vector<Row> rows;
    // A small step stays on the calling thread (see f4_serial_step_entries):
    // its matrix is built so when the step before was small, and
    // eliminated so when it is small itself.
    std::optional<zelk_poly::pool::TeamScope> alone;
    if (mono.alone) alone.emplace(1);
    if (follow != nullptr) {
        if (follow->sources.empty()) return {};
        mono.entries = follow->entry_columns.size();
        mono.memory->require_matrix(mono.entries, follow->sources.size(), follow->columns.size());
        fill_laid_rows<Ops>(
            rows, follow->sources, follow->entry_columns, [&](std::uint32_t s) -> const auto& { return basis[s]; },
            [&](std::size_t r) { return follow->ranks[r]; });
    } else if (!build_step_matrix<Ops>(mono, selected, basis, index, plan, layout, rows, built_columns, led)) {
        return {};
    }
    const std::vector<Mono>& columns = follow != nullptr ? follow->columns : built_columns;
    mono.step_rows = rows.size();
    mono.step_columns = columns.size();
    const std::size_t first = static_cast<std::size_t>(
        std::partition_point(rows.begin(), rows.end(), [](const Row& r) { return r.sig.pair == 0; }) - rows.begin());
    // Before the charge, whose team scope must end first.
    alone.reset();
    if (mono.entries < f4_serial_step_entries) alone.emplace(1);
    // The rows to reduce (or as many combinations) may fill every column.
    const TeamCharge within(*mono.memory, mono.memory->require_matrix(
        mono.entries, rows.size(), columns.size(), (rows.size() - first) * columns.size() * mono.memory->entry_bytes));
    bool in_place = false;
    guessed = echelonize_step(rows, first, columns.size(), p, exact, in_place) || guessed;
    if (note != nullptr) {
        note->all = !in_place;
        note->keep.clear();
        if (in_place) {
            for (std::size_t r = first; r < rows.size(); ++r) note->keep.push_back(!rows[r].entries.empty());
        }
    }
    auto is_led = [&](std::uint32_t c) { return follow != nullptr ? follow->led[c] != 0 : led.contains(columns[c]); };
    return step_elements<Ops>(rows, columns, is_led, p, basis.front().n_vars);
}

}  // namespace zelk_poly::groebner::f4::fp
