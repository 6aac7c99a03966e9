#pragma once
// The matrix step of the machine-word engines, once over their monomials,
// and the incremental loop that feeds it a degree of pairs at a time.
#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/interrupt.hpp"
#include "poly/groebner/divisor_index.hpp"
#include "poly/groebner/f5_fp/echelon.hpp"
#include "poly/groebner/memory.hpp"
#include "poly/groebner/pairs.hpp"
#include "poly/core/pool.hpp"

namespace zelk_poly::groebner::f5 {

using zelk_poly::groebner::f4::CriticalPair;
using zelk_poly::groebner::f4::DivisorIndex;

namespace detail {

// The matrix step of both machine-word engines, written once over the
// monomial representation M (exponent vectors or packed words). M gives:
//   Mono, Sig, Elem, Hash                          the types
//   terms(e), sig(e), n_vars(e), leading(e)         element access (leading: null for zero)
//   from_lcm(lcm)                                   a pair lcm as a Mono
//   quotient(t, s)                                  t / s for s dividing t
//   sig_times(e, u)                                 e's signature times u
//   product(e, u, out)                              the nonzero terms of u*e into out
//   find_reducer(index, basis, m)                   smallest dividing position and quotient
//   add_row(terms, u, sig, rows, map, columns, pending)
//   greater(a, b)                                   a Lex-greater than b
//   make(sig, terms, n_vars)                        a new element
// M is passed as an object so that it may keep lookup state for one call;
// only product and quotient run on pool threads.
template <class M>
std::vector<typename M::Elem> build_and_reduce(M& mono, std::span<const CriticalPair> selected,
                                               const std::vector<typename M::Elem>& basis, const DivisorIndex& index,
                                               std::int64_t p, const zelk_poly::groebner::f4::Memory& memory) {
    using Mono = typename M::Mono;
    using Sig = typename M::Sig;
    using Elem = typename M::Elem;
    using Terms = std::vector<std::pair<Mono, std::int64_t>>;
    using Row = LabeledFpRow<Sig>;
    using Half = std::pair<Sig, Terms>;
    using Map = boost::unordered_flat_map<Mono, std::size_t, typename M::Hash>;
    using Set = boost::unordered_flat_set<Mono, typename M::Hash>;

    // Pair rows: the two halves of every pair, built in parallel, kept in pair order.
    // They last the whole step: charged first, at the terms they will hold,
    // with the column map and list reserved below for twice those terms
    // (address space that a limit on it counts).
    std::uint64_t half_terms = 0;
    for (const CriticalPair& pair : selected)
        for (std::size_t h : {pair.i, pair.j}) half_terms += mono.terms(basis.at(h)).size();
    const std::uint64_t reserved = std::max<std::uint64_t>(4 * selected.size(), 2 * half_terms);
    const std::uint64_t halves_bytes = half_terms * memory.term_bytes() + 2 * selected.size() * sizeof(Half) +
                                       reserved * (sizeof(Mono) + sizeof(typename Map::value_type) + 1);
    memory.require(halves_bytes);
    const auto halves = zelk_poly::pool::parallel_map(selected, [&](const CriticalPair& pair) {
        std::vector<Half> out;
        const Mono lcm = mono.from_lcm(pair.lcm);
        for (std::size_t h : {pair.i, pair.j}) {
            const Elem& g = basis.at(h);
            const Mono* lm = mono.leading(g);
            ZELK_ASSERT(lm != nullptr, "critical pair refers to a zero basis element");
            const Mono u = mono.quotient(lcm, *lm);
            Terms terms;
            mono.product(g, u, terms);
            if (!terms.empty()) out.emplace_back(mono.sig_times(g, u), std::move(terms));
        }
        return out;
    });

    Map column_map;
    std::vector<Mono> columns, pending;
    std::vector<Row> rows;
    Set done;
    // The pair rows' terms bound their columns from below; reserving for
    // twice that saves most rehashes of the column map during preprocessing.
    std::size_t n_terms = 0;
    for (const auto& pair_halves : halves)
        for (const auto& half : pair_halves) n_terms += half.second.size();
    column_map.reserve(std::max(4 * selected.size(), 2 * n_terms));
    columns.reserve(std::max(4 * selected.size(), 2 * n_terms));
    rows.reserve(2 * selected.size());
    for (std::size_t k = 0; k < selected.size(); ++k) {
        done.insert(mono.from_lcm(selected[k].lcm));
        for (const auto& [sig, terms] : halves[k]) {
            FpEntries entries;
            entries.reserve(terms.size());
            for (const auto& [e, c] : terms)
                entries.emplace_back(static_cast<std::int32_t>(c), column_of(e, column_map, columns, pending));
            rows.push_back(Row{sig, std::move(entries)});
        }
    }
    if (rows.empty()) return {};

    // Symbolic preprocessing: a reducer row for every divisible monomial, newest first.
    memory.require_matrix(n_terms, rows.size(), columns.size(), halves_bytes);
    while (!pending.empty()) {
        zelk_core::interrupt::poll();
        const Mono m = std::move(pending.back());
        pending.pop_back();
        auto r = mono.find_reducer(index, basis, m);
        if (!r) continue;
        const Elem& g = basis[r->first];
        done.insert(m);
        mono.add_row(mono.terms(g), r->second, mono.sig_times(g, r->second), rows, column_map, columns, pending);
        n_terms += rows.back().entries.size();
        memory.require_matrix(n_terms, rows.size(), columns.size(), halves_bytes);
    }
    // The pair rows may fill every column; the done set stays, and the
    // column sort takes a rank, a position and a monomial per column.
    const std::uint64_t kept = halves_bytes + done.size() * 2 * (sizeof(Mono) + 1);
    const std::uint64_t beside = kept + columns.size() * (2 * sizeof(std::size_t) + sizeof(Mono));
    const std::size_t team = memory.require_matrix(
        n_terms, rows.size(), columns.size(), beside + 2 * selected.size() * columns.size() * memory.entry_bytes);

    order_matrix(columns, rows, [&](const Mono& a, const Mono& b) { return mono.greater(a, b); });

    {
        const zelk_poly::groebner::f4::TeamCharge within(memory, team);
        echelonize_fp_labeled(rows, columns.size(), static_cast<std::uint64_t>(p));
    }
    std::erase_if(rows, [](const Row& r) { return r.entries.empty(); });

    Set basis_leads;
    for (const Elem& g : basis) {
        if (const Mono* lm = mono.leading(g)) basis_leads.insert(*lm);
    }
    auto fresh = [&](const Row& row) {
        const Mono& lm = columns[row.entries.front().second];
        return !done.contains(lm) && !basis_leads.contains(lm);
    };
    // The new elements are made while the matrix is held: their terms are
    // charged beside it.
    std::uint64_t left = 0, made = 0;
    for (const Row& row : rows) {
        left += row.entries.size();
        if (fresh(row)) made += row.entries.size();
    }
    memory.require_matrix(left, rows.size(), columns.size(), kept + made * memory.term_bytes());

    const std::uint64_t n_vars = mono.n_vars(basis.at(0));
    std::vector<Elem> out;
    for (const Row& row : rows) {
        if (!fresh(row)) continue;
        Terms terms;
        terms.reserve(row.entries.size());
        for (const auto& [c, col] : row.entries) {
            const std::int64_t v = zelk_poly::groebner::f4::reduce_fp(c, p);
            if (v != 0) terms.emplace_back(columns[col], v);
        }
        if (!terms.empty()) out.push_back(mono.make(row.sig, std::move(terms), n_vars));
    }
    return out;
}

// The incremental loop of every F5 engine: each generator joins
// the basis, then the pairs are worked off a degree at a time by step
// (selected pairs, basis, index) -> new elements. Returns the whole basis.
// What lasts from step to step (the elements, terms_of(e) terms each, and
// the pairs waiting) is kept in memory.basis and held to its budget, which
// the steps charge their matrices against.
template <class Elem, class Step, class TermsOf>
std::vector<Elem> run_incremental(std::vector<Elem> generators, Step&& step,
                                  zelk_poly::groebner::f4::Memory& memory, TermsOf&& terms_of) {
    using K = zelk_poly::groebner::f4::PolyKind<Elem>;
    std::vector<Elem> basis;
    std::vector<CriticalPair> pairs;
    DivisorIndex index;
    std::uint64_t n_terms = 0, pair_bytes = sizeof(CriticalPair);
    auto add = [&](Elem e) {
        n_terms += terms_of(e);
        // A pair's lcm: its exponents past those kept inline.
        pair_bytes = sizeof(CriticalPair) + 8 * K::n_vars(e);
        zelk_poly::groebner::f4::add_with_pairs(basis, pairs, std::move(e), [](std::size_t) { return true; });
        if (const ExponentVector* lm = K::leading_monomial(basis.back())) index.push(*lm, basis.size() - 1);
        // The vectors' capacities: a doubling leaves up to half of one unused.
        memory.basis = n_terms * memory.term_bytes() + basis.capacity() * sizeof(Elem) +
                       basis.size() * memory.mono_bytes + pairs.capacity() * pair_bytes;
        memory.require(0);
    };
    for (Elem& f : generators) {
        add(std::move(f));
        while (!pairs.empty()) {
            zelk_core::interrupt::poll_now();
            const std::vector<CriticalPair> selected = zelk_poly::groebner::f4::take_lowest_degree(pairs);
            for (Elem& e : step(std::span<const CriticalPair>(selected), basis, index)) add(std::move(e));
        }
    }
    return basis;
}

}  // namespace detail

}  // namespace zelk_poly::groebner::f5
