#pragma once
// The rows of an F4 step modulo p: symbolic preprocessing and the
// elimination of the step's matrix, exact or by random combinations.

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <span>

#include "poly/groebner/f4_fp/monomials.hpp"
#include "poly/groebner/f4_fp/parallel.hpp"
#include "poly/groebner/f4_fp/phases.hpp"

namespace zelk_poly::groebner::f4::fp {

using zelk_poly::groebner::f5::as_pivot;

// A row per (terms, multiplier) of adds appended in order, with the
// columns add_row gives one row after another: a product met for the first
// time gets the next column, in row and term order. Many rows go on the
// pool in blocks: each product is looked up among the columns known before,
// each block keeps the products it met without a column, each once in the
// order first met; the column map's shards take them in block order, a
// shard to a thread, so that the first block to meet a product owns it;
// then each block numbers the products it owns after those of the blocks
// before it, and looks up the others (the column map filled on the calling
// thread was the matrix building's serial share, cyclic-8 and katsura-10,
// bench/groebner/groebner_fp.py --phases). The columns come out the same
// whatever the blocks, and so whatever the thread count.
template <class Ops, class Row = RowOf<Ops>>
void add_rows(F4Monos<Ops>& mono, std::span<const std::pair<const typename F4Monos<Ops>::Terms*, MonoOf<Ops>>> adds,
              std::vector<Row>& rows, typename F4Monos<Ops>::Map& column_map,
              std::vector<MonoOf<Ops>>& columns, std::vector<MonoOf<Ops>>& pending) {
    using Mono = MonoOf<Ops>;
    using Coeff = typename Ops::Coeff;
    using Map = typename F4Monos<Ops>::Map;
    const PhaseScope phase(F4Phases::Build);
    std::size_t terms = 0;
    for (const auto& a : adds) terms += a.first->size();
    // Fewer terms do not pay for waking the workers.
    constexpr std::size_t kParallelTerms = std::size_t{1} << 14;
    const std::size_t threads = zelk_poly::pool::thread_count();
    if (terms < kParallelTerms || threads < 2) {
        for (const auto& [t, u] : adds) {
            zelk_core::interrupt::poll();
            F4Monos<Ops>::add_row(*t, u, Rank{}, rows, column_map, columns, pending);
            mono.count_row(rows, columns.size());
            settle_rows(rows, rows.size() - 1, rows.size());
        }
        return;
    }
    // Into an empty map (a step's first rows) every product would miss and
    // pass through the shards: the first rows, a sixteenth of the terms,
    // go in first and fill the map for the others (the rest took a third
    // more CPU time, bench/groebner/groebner_fp.py --phases, row cyclic8).
    constexpr std::size_t kFirstShare = 16;
    if (column_map.empty()) {
        std::size_t first = 0;
        for (std::size_t done = 0; first + 1 < adds.size() && done < terms / kFirstShare; ++first)
            done += adds[first].first->size();
        if (first > 0) {
            add_rows<Ops, Row>(mono, adds.first(first), rows, column_map, columns, pending);
            add_rows<Ops, Row>(mono, adds.subspan(first), rows, column_map, columns, pending);
            return;
        }
    }
    const std::size_t n = adds.size();
    mono.memory->require_matrix(mono.entries + terms, rows.size() + n, columns.size());
    column_map.spread();
    const std::size_t base = rows.size();
    rows.resize(base + n);
    // Per block of rows, the products without a column yet, each once in
    // the order first met, with its hash; whether the block owns it, and
    // its column once known; per entry that holds one, its index there.
    struct Fresh {
        std::vector<Mono> distinct;
        std::vector<std::size_t> hash;
        std::vector<char> owns;
        std::vector<std::uint32_t> column;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> spots;  // (row k, entry)
        // distinct's indices by shard: those of shard s at [start[s], start[s + 1]).
        std::vector<std::uint32_t> by_shard;
        std::array<std::uint32_t, Map::kShards + 1> start{};
        std::size_t owned = 0, before = 0;
    };
    const std::size_t block = std::max<std::size_t>(1, n / (8 * threads));
    std::vector<Fresh> fresh((n + block - 1) / block);
    for_blocks(n, block, [&](std::size_t lo, std::size_t hi) {
        Fresh& f = fresh[lo / block];
        boost::unordered_flat_map<Mono, std::uint32_t, typename Map::KeyHash, typename Map::KeyEq> seen;
        for (std::size_t k = lo; k < hi; ++k) {
            const auto& [t, u] = adds[k];
            auto& e = rows[base + k].entries;
            e.reserve(t->size());
            for (const auto& [m, a] : *t) {
                Mono product = Ops::mul(m, u);
                const std::size_t h = column_map.hash(product);
                if (const std::size_t* c = column_map.find(product, h)) {
                    put_entry(e, static_cast<Coeff>(a), static_cast<std::uint32_t>(*c));
                    continue;
                }
                auto at = seen.find(typename Map::Hashed{product, h});
                if (at == seen.end()) {
                    at = seen.emplace(product, static_cast<std::uint32_t>(f.distinct.size())).first;
                    f.distinct.push_back(std::move(product));
                    f.hash.push_back(h);
                }
                f.spots.emplace_back(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(e.size()));
                put_entry(e, static_cast<Coeff>(a), at->second);
            }
        }
        for (std::size_t h : f.hash) ++f.start[Map::shard_at(h) + 1];
        for (std::size_t s = 0; s < Map::kShards; ++s) f.start[s + 1] += f.start[s];
        f.by_shard.resize(f.distinct.size());
        std::array<std::uint32_t, Map::kShards> at{};
        for (std::size_t i = 0; i < f.distinct.size(); ++i) {
            const std::size_t s = Map::shard_at(f.hash[i]);
            f.by_shard[f.start[s] + at[s]++] = static_cast<std::uint32_t>(i);
        }
        f.owns.assign(f.distinct.size(), 0);
        f.column.assign(f.distinct.size(), 0);
    });
    // Each shard takes its products block by block: the first block to
    // bring one owns it (its column is set below).
    for_tickets(Map::kShards, [&](std::size_t s) {
        auto& shard = column_map.shards[s];
        for (Fresh& f : fresh) {
            for (std::uint32_t x = f.start[s]; x < f.start[s + 1]; ++x) {
                const std::uint32_t i = f.by_shard[x];
                if (shard.contains(typename Map::Hashed{f.distinct[i], f.hash[i]})) continue;
                shard.emplace(f.distinct[i], 0);
                f.owns[i] = 1;
            }
        }
    });
    std::size_t added = 0;
    for (Fresh& f : fresh) {
        f.owned = static_cast<std::size_t>(std::count(f.owns.begin(), f.owns.end(), 1));
        f.before = added;
        added += f.owned;
    }
    const std::size_t old = columns.size();
    ZELK_ASSERT(old + added <= (std::size_t{1} << 32), "matrix has more than 2^32 columns");
    columns.resize(old + added);
    const std::size_t old_pending = pending.size();
    pending.resize(old_pending + added);
    // The owned products numbered in block order, then the others looked up.
    for_blocks(fresh.size(), 1, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t b = lo; b < hi; ++b) {
            Fresh& f = fresh[b];
            std::size_t next = old + f.before;
            for (std::size_t i = 0; i < f.distinct.size(); ++i) {
                if (!f.owns[i]) continue;
                f.column[i] = static_cast<std::uint32_t>(next);
                *column_map.find(f.distinct[i], f.hash[i]) = next;
                columns[next] = f.distinct[i];
                pending[old_pending + (next - old)] = f.distinct[i];
                ++next;
            }
        }
    });
    for_blocks(fresh.size(), 1, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t b = lo; b < hi; ++b) {
            Fresh& f = fresh[b];
            for (std::size_t i = 0; i < f.distinct.size(); ++i) {
                if (!f.owns[i]) f.column[i] = static_cast<std::uint32_t>(*column_map.find(f.distinct[i], f.hash[i]));
            }
            for (const auto& [k, j] : f.spots) {
                std::uint32_t& column = entry_column(rows[base + k].entries[j]);
                column = f.column[column];
            }
            f = Fresh{};
            settle_rows(rows, base + b * block, std::min(base + (b + 1) * block, rows.size()));
        }
    });
    mono.entries += terms;
    mono.memory->require_matrix(mono.entries, rows.size(), columns.size());
}

// Symbolic preprocessing: a reducer row for every pending monomial that no
// row leads at yet and some element's leading monomial divides. The
// monomials go a generation at a time (those the last rows brought); a wide
// generation is read on the pool (whether a row leads there, the support
// masks, the candidate lists of masks met for the first time, the
// reducers), leaving the calling thread one pass over small maps (the
// symbolic preprocessing's serial share, bench/groebner/groebner_fp.py
// --phases, row cyclic8). The rows are those of any order (one per
// monomial of the closure, its reducer fixed by the monomial alone).
// With sources, each reducer row's (element, multiplier) is appended there.
template <class Ops, class Row = RowOf<Ops>>
void preprocess(F4Monos<Ops>& mono, const DivisorIndex& index, const std::vector<Elem<MonoOf<Ops>>>& basis,
                boost::unordered_flat_set<MonoOf<Ops>, typename Ops::Hash>& led, std::vector<Row>& rows,
                typename F4Monos<Ops>::Map& column_map, std::vector<MonoOf<Ops>>& columns,
                std::vector<MonoOf<Ops>>& pending,
                std::vector<std::pair<std::size_t, MonoOf<Ops>>>* sources = nullptr) {
    using Mono = MonoOf<Ops>;
    const PhaseScope phase(F4Phases::Symbolic);
    std::vector<Mono> generation;
    std::vector<std::uint64_t> masks, new_masks;
    std::vector<char> taken;  // some row leads at the monomial already
    std::vector<std::optional<std::pair<std::size_t, Mono>>> found;
    std::vector<std::pair<const typename F4Monos<Ops>::Terms*, Mono>> adds;
    // Fewer monomials do not pay for waking the workers (at 256 noon-6's
    // many small generations took twice the CPU time on four threads,
    // bench/groebner/groebner_fp.py --phases noon6).
    constexpr std::size_t kParallelMonomials = 1024;
    const std::size_t threads = zelk_poly::pool::thread_count();
    while (!pending.empty()) {
        zelk_core::interrupt::poll();
        generation.swap(pending);
        pending.clear();
        const std::size_t n = generation.size();
        const bool wide = n >= kParallelMonomials && threads >= 2;
        const std::size_t block = std::max<std::size_t>(64, n / (8 * threads));
        auto run = [&](auto&& f) {
            if (wide) {
                for_blocks(n, block, f);
                return;
            }
            for (std::size_t k = 0; k < n; ++k) {
                zelk_core::interrupt::poll();
                f(k, k + 1);
            }
        };
        masks.resize(n);
        taken.resize(n);
        run([&](std::size_t lo, std::size_t hi) {
            for (std::size_t k = lo; k < hi; ++k) {
                taken[k] = led.contains(generation[k]);
                masks[k] = Ops::mask(generation[k]);
            }
        });
        // The candidate lists of the masks met for the first time, made on the pool.
        new_masks.clear();
        for (std::size_t k = 0; k < n; ++k)
            if (!taken[k] && mono.candidates.try_emplace(masks[k]).second) new_masks.push_back(masks[k]);
        auto fill = [&](std::size_t lo, std::size_t hi) {
            for (std::size_t k = lo; k < hi; ++k)
                mono.fill_candidates(index, new_masks[k], mono.candidates.find(new_masks[k])->second);
        };
        if (new_masks.size() >= 8 && wide) {
            for_blocks(new_masks.size(), 1, fill);
        } else {
            fill(0, new_masks.size());
        }
        found.assign(n, std::nullopt);
        run([&](std::size_t lo, std::size_t hi) {
            for (std::size_t k = lo; k < hi; ++k)
                if (!taken[k])
                    found[k] = F4Monos<Ops>::best_reducer(mono.candidates.find(masks[k])->second, basis, generation[k]);
        });
        adds.clear();
        for (std::size_t k = 0; k < n; ++k) {
            if (!found[k]) continue;
            led.insert(generation[k]);
            adds.emplace_back(&basis[found[k]->first].terms, found[k]->second);
            if (sources != nullptr) sources->push_back(*found[k]);
        }
        add_rows<Ops, Row>(mono, adds, rows, column_map, columns, pending);
    }
}

// Reduces every entry of row after its leading one by the pivots (tail
// reduction); the leading entry stays. tail is scratch space.
template <class Entries, class PivotOf>
void reduce_tail(Entries& row, std::int64_t p, std::size_t ncols, PivotOf&& pivot_of, Entries& tail) {
    tail.assign(row.begin() + 1, row.end());
    zelk_poly::groebner::f5::reduce_row_dense(tail, p, ncols, pivot_of, true);
    row.resize(1);
    row.insert(row.end(), tail.begin(), tail.end());
}

// The tails of the listed rows (leading at distinct columns) reduced by the
// pivots pivot_of gives, from the smallest leading monomial up (columns run
// from the largest monomial), so every listed pivot a row meets is mostly
// reduced itself. A tail reduced at every pivot column is the one
// combination of the pivots that vanishes there, whichever of them were
// reduced before: so kLanes rows with nearby leads go together, taken in
// order by the threads, each group reading the listed rows already done in
// their reduced form and the others (still in flight) as they stood; the
// results are written back at the end.
template <class Row, class Index, class PivotOf>
void reduce_tails_upward(std::vector<Row>& rows, std::vector<Index>& listed, std::int64_t p, std::size_t ncols,
                         PivotOf&& pivot_of) {
    using zelk_poly::groebner::f5::kLanes;
    using Entries = typename Row::Entries;
    std::sort(listed.begin(), listed.end(), [&](Index a, Index b) {
        return rows[a].entries.front().second > rows[b].entries.front().second;
    });
    std::size_t work = 0;
    for (Index r : listed) work += rows[r].entries.size();
    // Small matrices do not pay for the lanes' setup; large ones go in
    // lanes at one thread too, which reads each pivot once for kLanes rows
    // (bench/groebner/groebner_fp.py, row katsura10: a third of the time).
    constexpr std::size_t kParallelEntries = std::size_t{1} << 15;
    if (work < kParallelEntries) {
        Entries tail;
        for (Index r : listed) {
            zelk_core::interrupt::poll();
            reduce_tail(rows[r].entries, p, ncols, pivot_of, tail);
        }
        return;
    }
    const std::size_t n = listed.size();
    std::vector<std::uint32_t> slot(ncols, kNoRow);
    for (std::size_t k = 0; k < n; ++k) slot[rows[listed[k]].entries.front().second] = static_cast<std::uint32_t>(k);
    // done[k]: listed row k reduced, read by others once ready[k] is set.
    std::vector<Entries> done(n);
    const std::unique_ptr<std::atomic<bool>[]> ready(new std::atomic<bool>[n]);
    for (std::size_t k = 0; k < n; ++k) ready[k].store(false, std::memory_order_relaxed);
    auto current = [&](std::size_t c) {
        const std::uint32_t k = slot[c];
        if (k != kNoRow && ready[k].load(std::memory_order_acquire)) return as_pivot(&done[k]);
        return as_pivot(pivot_of(c));
    };
    for_tickets((n + kLanes - 1) / kLanes, [&](std::size_t g) {
        const std::size_t first = g * kLanes, m = std::min(kLanes, n - first);
        std::array<Entries*, kLanes> group{};
        for (std::size_t k = first; k < first + m; ++k) {
            const Entries& e = rows[listed[k]].entries;
            done[k].assign(e.begin() + 1, e.end());
            group[k - first] = &done[k];
        }
        zelk_poly::groebner::f5::reduce_rows_together(std::span<Entries* const>(group.data(), m), p, ncols, current);
        for (std::size_t k = first; k < first + m; ++k) {
            done[k].insert(done[k].begin(), rows[listed[k]].entries.front());
            ready[k].store(true, std::memory_order_release);
        }
    });
    for (std::size_t k = 0; k < n; ++k) rows[listed[k]].entries = std::move(done[k]);
}

// A splitmix64 stream: the random combinations of a step, the same on
// every run and thread count.
struct SplitMix {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
};

// Reduces each listed row at every column where pivot_of gives a pivot,
// keeping its other entries (and makes it monic when asked): rows with
// nearby leads go together, kLanes at a time (they need mostly the same
// pivots), the groups dealt to the threads as tickets. `extra` more tickets
// of the caller's (extra_work(t), with `extra_cost` products of entries in
// all) go first in the same stage: a stage costs a wake-up and a join
// whatever its size.
template <class Entries, class PivotOf, class Extra>
void reduce_together(std::vector<Entries*>& todo, std::size_t ncols, std::int64_t p, PivotOf&& pivot_of, bool monic,
                     std::size_t extra, std::size_t extra_cost, Extra&& extra_work) {
    using zelk_poly::groebner::f5::kLanes;
    std::erase_if(todo, [](const Entries* e) { return e->empty(); });
    std::stable_sort(todo.begin(), todo.end(),
                     [](const Entries* a, const Entries* b) { return a->front().second < b->front().second; });
    std::vector<std::span<Entries* const>> groups;
    for (std::size_t g = 0; g < todo.size(); g += kLanes)
        groups.emplace_back(todo.data() + g, std::min(kLanes, todo.size() - g));
    auto group = [&](std::size_t g) {
        zelk_poly::groebner::f5::reduce_rows_together(groups[g], p, ncols, pivot_of);
        if (!monic) return;
        for (Entries* e : groups[g])
            if (!e->empty()) zelk_poly::groebner::f4::make_row_monic(*e, p);
    };
    // The products the rows meet first, a floor on the work.
    constexpr std::size_t kParallelWork = zelk_poly::groebner::f5::kParallelRowWork;
    std::size_t work = extra_cost;
    for (const Entries* e : todo) {
        if (work >= kParallelWork) break;
        for (const auto& entry : *e) {
            work += as_pivot(pivot_of(entry.second)).size();
        }
    }
    const std::size_t tickets = extra + groups.size();
    if (work < kParallelWork || tickets < 2 || zelk_poly::pool::thread_count() < 2) {
        for (std::size_t t = 0; t < extra; ++t) {
            zelk_core::interrupt::poll();
            extra_work(t);
        }
        for (std::size_t g = 0; g < groups.size(); ++g) {
            zelk_core::interrupt::poll();
            group(g);
        }
        return;
    }
    for_tickets(tickets, [&](std::size_t t) {
        if (t < extra) {
            extra_work(t);
        } else {
            group(t - extra);
        }
    });
}
template <class Entries, class PivotOf>
void reduce_together(std::vector<Entries*>& todo, std::size_t ncols, std::int64_t p, PivotOf&& pivot_of,
                     bool monic = false) {
    reduce_together(todo, ncols, p, pivot_of, monic, 0, 0, [](std::size_t) {});
}

// rows[r] made monic for r of [lo, hi) (of at, if given), on the pool
// when they hold enough entries.
template <class Row>
void make_monic(std::vector<Row>& rows, const std::vector<std::size_t>* at, std::size_t lo, std::size_t hi,
                std::int64_t p) {
    auto row = [&](std::size_t k) -> typename Row::Entries& { return rows[at != nullptr ? (*at)[k] : k].entries; };
    auto monic = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k)
            if (!row(k).empty()) zelk_poly::groebner::f4::make_row_monic(row(k), p);
    };
    // Fewer entries do not pay for waking the workers.
    constexpr std::size_t kParallelEntries = std::size_t{1} << 14;
    std::size_t entries = 0;
    for (std::size_t k = lo; k < hi && entries < kParallelEntries; ++k) entries += row(k).size();
    if (entries < kParallelEntries || zelk_poly::pool::thread_count() < 2) {
        monic(lo, hi);
        return;
    }
    for_blocks(hi - lo, std::max<std::size_t>(1, (hi - lo) / (8 * zelk_poly::pool::thread_count())),
               [&](std::size_t a, std::size_t b) { monic(lo + a, lo + b); });
}
template <class Row>
void make_monic(std::vector<Row>& rows, std::size_t lo, std::size_t hi, std::int64_t p) {
    make_monic(rows, nullptr, lo, hi, p);
}
template <class Row>
void make_monic(std::vector<Row>& rows, const std::vector<std::size_t>& at, std::size_t lo, std::size_t hi,
                std::int64_t p) {
    make_monic(rows, &at, lo, hi, p);
}

// The exact elimination of a step's matrix: rows[0, first) lead at distinct
// columns and are monic (the reducers and pivot halves); rows[first, end)
// are to be reduced. Afterwards each of those is empty or a monic pivot at a
// column no other row leads at, the same rows at the same columns as
// echelonize_fp_labeled gives: the first row leading at a column is its
// pivot from the start, the others are reduced in order, and a row reduced
// at every column by the pivots so far leads where reducing it at its
// leading columns only would stop. The caller reduces the new pivots' tails.
//
// First the rows are reduced by the reducers at every column: then they
// meet only each other's columns, where reduced only at their leading
// columns, a new pivot's tail would bring the reducers' columns back into
// every row it reduces (cyclic-8: most of the time). Then a block of rows
// at a time is reduced together by the pivots standing at its start, and
// row by row by the new ones of its own block.
template <class Row>
void eliminate_exact(std::vector<Row>& rows, std::size_t first, std::size_t ncols, std::int64_t p) {
    if (first == rows.size()) return;
    std::vector<std::uint32_t> pivot(ncols, kNoRow);
    using Entries = typename Row::Entries;
    auto pivot_of = [&](std::size_t c) -> const Entries* {
        return pivot[c] == kNoRow ? nullptr : &rows[pivot[c]].entries;
    };
    for (std::size_t r = 0; r < first; ++r) pivot[rows[r].entries.front().second] = static_cast<std::uint32_t>(r);
    std::vector<Entries*> todo;
    for (std::size_t r = first; r < rows.size(); ++r) todo.push_back(&rows[r].entries);
    // Every row made monic first, in the same stage: a row reduced
    // afterwards comes out a multiple of what it would have been, made
    // monic again.
    if (first > 0) {
        const PhaseScope phase(F4Phases::Pivots);
        reduce_together(todo, ncols, p, pivot_of, true);
    } else {
        make_monic(rows, first, rows.size(), p);
    }
    const PhaseScope phase(F4Phases::NewPivots);
    // The rows now vanish at the reducers' columns: only their own pivots count.
    std::fill(pivot.begin(), pivot.end(), kNoRow);
    std::vector<std::size_t> left;
    for (std::size_t r = first; r < rows.size(); ++r) {
        Entries& e = rows[r].entries;
        if (e.empty()) continue;
        if (pivot[e.front().second] != kNoRow) {
            left.push_back(r);
            continue;
        }
        pivot[e.front().second] = static_cast<std::uint32_t>(r);
    }
    // Each row of a block is reduced by the block's earlier new pivots. Only
    // where that moves its lead does it wait on them, on the calling thread,
    // and only up to its new lead; the rest of it, and the rows that meet
    // them past their leads, are reduced afterwards on the pool. Small
    // blocks keep that serial share small; blocks of two lane groups left
    // at most two threads busy on katsura-10 and cyclic-8 (about a
    // thousand rows here): blocks of up to eight groups, a sixteenth of the
    // rows (bench/groebner/groebner_fp.py --phases).
    // A row's result is the one element of it plus the span of the pivots
    // before it that vanishes at their columns, whatever form of them it
    // meets; born[c] tells which pivots were before it.
    //
    // The rows of a block are reduced (and made monic) beside the rows of
    // the block before that wait to be reduced in full. Those stand as
    // pivots already (their leads are final), and a row reduced at every
    // pivot column is the same whatever form of them it meets; their reduced
    // forms go into copies and replace them after the round.
    using zelk_poly::groebner::f5::kLanes;
    const std::size_t block = std::max<std::size_t>(2 * kLanes, std::min<std::size_t>(8 * kLanes, left.size() / 16));
    std::vector<std::uint32_t> leads, born(ncols, 0);
    std::uint32_t ordinal = 0;
    std::vector<std::pair<std::size_t, std::uint32_t>> later;  // (row, its ordinal)
    std::vector<Entries> reduced;
    auto finish = [&](std::size_t k) {
        const auto [r, before] = later[k];
        reduced[k] = rows[r].entries;
        zelk_poly::groebner::f5::reduce_row_dense(reduced[k], p, ncols,
            [&, before](std::size_t c) -> const Entries* {
                return pivot[c] == kNoRow || born[c] >= before ? nullptr : &rows[pivot[c]].entries;
            }, true);
    };
    auto write_back = [&] {
        for (std::size_t k = 0; k < later.size(); ++k) rows[later[k].first].entries = std::move(reduced[k]);
        later.clear();
    };
    // The rounds: round b reduces block b's rows (groups of kLanes) beside
    // the rows of block b - 1 that wait; between rounds, on one thread, the
    // rows of block b are read against the block's new pivots. One team of
    // threads for all rounds: a stage per block cost a wake-up and a join
    // each, and the calling thread waited on both (katsura-10 at 4 threads:
    // 255 stages, the phase 1.2x faster than at one thread).
    const std::size_t rounds = (left.size() + block - 1) / block;
    // The products of the new pivots the rows meet as they stand, a floor on
    // the work: below 2^21 the team's rounds (a wake-up each) took longer
    // than the calling thread alone (cyclic-7, cyclic-8, katsura-9 at 4
    // threads: 0.4-0.9 of its time; from 2^21 up 1.2-2.5x faster).
    constexpr std::size_t kTeamWork = std::size_t{1} << 21;
    std::size_t work = 0;
    for (std::size_t k = 0; k < left.size() && work < kTeamWork; ++k)
        for (const auto& entry : rows[left[k]].entries)
            if (const auto* piv = pivot_of(entry.second)) work += piv->size();
    std::optional<zelk_poly::pool::TeamScope> alone;
    if (work < kTeamWork || rounds < 2) alone.emplace(1);
    const bool defer = zelk_poly::pool::thread_count() >= 2;
    std::vector<std::span<Entries* const>> groups;
    std::size_t round = 0;
    std::atomic<std::size_t> next_item{0};
    auto prepare = [&] {
        todo.clear();
        groups.clear();
        for (std::size_t k = round * block; k < std::min(left.size(), (round + 1) * block); ++k)
            todo.push_back(&rows[left[k]].entries);
        std::erase_if(todo, [](const Entries* e) { return e->empty(); });
        std::stable_sort(todo.begin(), todo.end(),
                         [](const Entries* a, const Entries* b) { return a->front().second < b->front().second; });
        for (std::size_t g = 0; g < todo.size(); g += kLanes)
            groups.emplace_back(todo.data() + g, std::min(kLanes, todo.size() - g));
        reduced.resize(later.size());
        next_item.store(0, std::memory_order_relaxed);
    };
    // Reduced by every pivot standing at the block's start, a row meets
    // only the block's own new pivots: one that holds none of their
    // columns (sorted entries, searched) is a pivot as it stands.
    auto scan = [&] {
        leads.clear();
        for (std::size_t k = round * block; k < std::min(left.size(), (round + 1) * block); ++k) {
            zelk_core::interrupt::poll();
            Entries& e = rows[left[k]].entries;
            if (e.empty()) continue;
            const bool meets = std::any_of(leads.begin(), leads.end(), [&](std::uint32_t c) {
                const auto at = std::lower_bound(e.begin(), e.end(), c,
                                                 [](const auto& entry, std::uint32_t x) { return entry.second < x; });
                return at != e.end() && at->second == c;
            });
            // At one thread nothing waits: the row is reduced in full at once.
            if (meets && (!defer || pivot[e.front().second] != kNoRow)) {
                zelk_poly::groebner::f5::reduce_row_dense(e, p, ncols, pivot_of, !defer);
                if (e.empty()) continue;
                zelk_poly::groebner::f4::make_row_monic(e, p);
            }
            ++ordinal;
            if (meets && defer) later.emplace_back(left[k], ordinal);
            pivot[e.front().second] = static_cast<std::uint32_t>(left[k]);
            born[e.front().second] = ordinal;
            leads.push_back(e.front().second);
        }
    };
    // The round's items, dealt one at a time to whichever member asks.
    auto items = [&](std::size_t) {
        const std::size_t waiting = later.size(), n = waiting + groups.size();
        for (std::size_t i; (i = next_item.fetch_add(1, std::memory_order_relaxed)) < n;) {
            if (i < waiting) {
                finish(i);
                continue;
            }
            const auto g = groups[i - waiting];
            zelk_poly::groebner::f5::reduce_rows_together(g, p, ncols, pivot_of);
            for (Entries* e : g)
                if (!e->empty()) zelk_poly::groebner::f4::make_row_monic(*e, p);
        }
    };
    auto between = [&] {
        write_back();
        if (round < rounds) scan();
        if (++round > rounds) return false;
        prepare();
        return true;
    };
    prepare();
    lockstep(zelk_poly::pool::thread_count(), 1, items, between);
}

// Brings rows[start, end) to echelon form against the monic pivots among
// rows[0, start) (empty rows or distinct leads): afterwards each is empty or
// a monic pivot at a column no other row leads at, reduced at every pivot
// column of the rows before it. Random combinations all lead at the same
// column and nearly all become pivots, so a row-by-row pass would reduce
// each by every pivot made before it on one thread; here only the few of
// its own block are, and the rows after a block are reduced by its pivots
// on the pool. Row r's result is the one element of r plus the span of the
// rows before it that vanishes at their pivot columns, whatever the blocks,
// so the outcome does not depend on the thread count.
template <class Row>
void echelonize_new_rows(std::vector<Row>& rows, std::size_t start, std::size_t ncols, std::int64_t p) {
    using Entries = typename Row::Entries;
    std::vector<std::uint32_t> pivot(ncols, kNoRow);
    for (std::size_t r = 0; r < start; ++r)
        if (!rows[r].entries.empty()) pivot[rows[r].entries.front().second] = static_cast<std::uint32_t>(r);
    auto pivot_of = [&](std::size_t c) -> const Entries* {
        return pivot[c] == kNoRow ? nullptr : &rows[pivot[c]].entries;
    };
    std::vector<Entries*> todo;
    auto reduce_from = [&](std::size_t from) {
        todo.clear();
        for (std::size_t r = from; r < rows.size(); ++r) todo.push_back(&rows[r].entries);
        reduce_together(todo, ncols, p, pivot_of);
    };
    reduce_from(start);
    // Rows a block: the serial share of the pass is about kBlock / 2
    // reductions per row.
    constexpr std::size_t kBlock = 2 * zelk_poly::groebner::f5::kLanes;
    for (std::size_t block = start; block < rows.size(); block += kBlock) {
        const std::size_t stop = std::min(rows.size(), block + kBlock);
        for (std::size_t r = block; r < stop; ++r) {
            zelk_core::interrupt::poll();
            Entries& e = rows[r].entries;
            zelk_poly::groebner::f5::reduce_row_dense(e, p, ncols, pivot_of, true);
            if (e.empty()) continue;
            zelk_poly::groebner::f4::make_row_monic(e, p);
            pivot[e.front().second] = static_cast<std::uint32_t>(r);
        }
        if (stop < rows.size()) reduce_from(stop);
    }
}

// The echelon form of a step's matrix: rows[0, first) lead at distinct
// columns and are monic (the pivots); rows[first, end) are to be reduced.
// What the step keeps of the result, the rows leading outside the pivots'
// columns brought to reduced form, depends only on the space all rows span,
// so when there are many rows to reduce and few of them are expected to
// survive, random combinations of them may stand in for them: each is a
// uniform element of their span modulo the pivots, and it reduces to zero
// with probability at most 1/p while the rows found so far span less.
// Combinations are reduced in doubling batches until `zeros` of them have
// reduced to zero (the span is then complete but with probability below
// p^-zeros per event); when that takes about as many rows as there are,
// the rows themselves are reduced. Returns whether the combinations stood in
// (the caller then has a basis to certify); in_place tells whether each row
// to reduce was reduced where it stood (by eliminate_exact).
template <class Row>
bool echelonize_step(std::vector<Row>& rows, std::size_t first, std::size_t ncols, std::int64_t p, bool exact,
                     bool& in_place) {
    using C = typename Row::Entries::value_type::first_type;
    using Acc = typename FpArith<C>::Acc;
    const FpArith<C> arith(static_cast<std::uint64_t>(p));
    const std::size_t m = rows.size() - first;
    const PhaseScope phase(F4Phases::NewPivots);
    constexpr std::size_t kMinRows = 48;
    const auto up = static_cast<std::uint64_t>(p);
    in_place = exact || m < kMinRows;
    if (in_place) {
        eliminate_exact(rows, first, ncols, p);
        return false;
    }
    // Zero results wanted: p^zeros >= 2^32.
    std::size_t zeros = 1;
    for (double q = static_cast<double>(p); q < 4294967296.0; q *= static_cast<double>(p)) ++zeros;
    std::vector<Row> pending(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(first)),
                             std::make_move_iterator(rows.end()));
    rows.resize(first);
    const std::uint64_t seed = SplitMix{0x5eed ^ (ncols << 20) ^ m}.next();
    std::size_t pending_entries = 0;
    for (const Row& r : pending) pending_entries += r.entries.size();
    // Combinations of few entries do not pay for waking the workers.
    constexpr std::size_t kParallelEntries = std::size_t{1} << 14;
    const Acc p2 = arith.p2;
    std::size_t made = 0, found_zero = 0;
    for (std::size_t batch = zeros + 4;; batch *= 2) {
        if (made + batch >= m / 2) {
            for (Row& r : pending) rows.push_back(std::move(r));
            zelk_poly::groebner::f5::echelonize_fp_labeled(rows, ncols, up);
            return false;
        }
        // Each combination draws from its own stream, whatever the thread
        // that makes it.
        const std::size_t start = rows.size();
        rows.resize(start + batch);
        for_blocks(batch, pending_entries < kParallelEntries ? batch : 4, [&](std::size_t lo, std::size_t hi) {
            std::vector<Acc> acc(ncols, 0);
            std::vector<std::uint32_t> touched;
            for (std::size_t b = lo; b < hi; ++b) {
                touched.clear();
                SplitMix draw{SplitMix{seed ^ (made + b)}.next()};
                for (std::size_t r = 0; r < pending.size(); ++r) {
                    const std::uint64_t c = draw.next() % up;
                    if (c == 0) continue;
                    for (const auto& [a, k] : pending[r].entries) {
                        if (acc[k] == 0) touched.push_back(k);
                        Acc x = arith.add_product(acc[k], c, static_cast<std::uint64_t>(a));
                        // A sum that is a multiple of p stays marked with p2.
                        acc[k] = x == 0 ? p2 : x;
                    }
                }
                std::sort(touched.begin(), touched.end());
                typename Row::Entries e;
                for (std::uint32_t k : touched) {
                    const std::uint64_t v = arith.reduce(acc[k]);
                    acc[k] = 0;
                    if (v != 0) e.emplace_back(static_cast<C>(v), k);
                }
                rows[start + b] = Row{Rank{1}, std::move(e)};
            }
        });
        made += batch;
        echelonize_new_rows(rows, start, ncols, p);
        for (std::size_t r = start; r < rows.size(); ++r) found_zero += rows[r].entries.empty();
        if (found_zero >= zeros) return true;
    }
}

}  // namespace zelk_poly::groebner::f4::fp
