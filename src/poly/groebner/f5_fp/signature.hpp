#pragma once
// The signature engine of the machine-word F5: its pairs, reducers, matrix
// step and loop, and its monomial operations on exponent vectors.
#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/interrupt.hpp"
#include "poly/groebner/f5_fp/matrix_step.hpp"
#include "poly/groebner/memory.hpp"

namespace zelk_poly::groebner::f5 {

namespace detail {

// ---- The signature engine ----
//
// Beyond the operations above the signature engine asks of M:
//   sig(e)                  e's signature (fields monomial and index)
//   mask(m)                 the support mask of m (bit k: variable k occurs)
//   divides(a, b)           a divides b
//   product_below(t, s, l)  t * s is Lex-smaller than l (false when unsure)

// A pair waiting for its degree: the multiple u * basis[elem] of the larger
// signature, sig = u * sig(basis[elem]), leading monomial lcm.
template <class M>
struct SigPair {
    typename M::Sig sig;
    typename M::Mono lcm;
    typename M::Mono u;
    std::size_t elem = 0;
    std::uint64_t degree = 0;
};

template <class M>
struct SigStep {
    std::vector<typename M::Elem> elements;  // ascending signature
    std::vector<typename M::Sig> syzygies;   // signatures of the rows that reduced to zero
};

// The reducer of a column monomial m in a signature matrix: the multiple
// u * basis[elem] of smallest signature among the elements whose leading
// monomial divides m (the one most rows may use). The candidates of each
// support mask are gathered once per matrix.
template <class M>
struct SignatureReducers {
    struct Found {
        std::size_t elem = 0;
        typename M::Mono u;
        typename M::Sig sig;
    };
    boost::unordered_flat_map<std::uint64_t, std::vector<std::size_t>> candidates;

    std::optional<Found> find(M& mono, const DivisorIndex& index, const std::vector<typename M::Elem>& basis,
                              const typename M::Mono& m) {
        const std::uint64_t mask = mono.mask(m);
        auto found = candidates.find(mask);
        if (found == candidates.end()) {
            std::vector<std::size_t> list;
            index.for_each_candidate(mask, [&](std::size_t k) { list.push_back(k); });
            std::sort(list.begin(), list.end());
            found = candidates.emplace(mask, std::move(list)).first;
        }
        std::optional<Found> best;
        for (std::size_t k : found->second) {
            const typename M::Mono* lm = mono.leading(basis.at(k));
            if (lm == nullptr || !mono.divides(*lm, m)) continue;
            typename M::Mono u = mono.quotient(m, *lm);
            typename M::Sig s = mono.sig_times(basis[k], u);
            if (!best || s < best->sig) best = Found{k, std::move(u), std::move(s)};
        }
        return best;
    }
};

// One signature matrix step: a row per selected pair, then for every column
// monomial a reducer row, the multiple of smallest signature among the basis
// elements whose leading monomial divides it (the one most rows may use);
// the signature-safe elimination; the rows whose leading monomial moved are
// the new elements, valid for their signatures.
template <class M>
SigStep<M> build_and_reduce_sig(M& mono, std::span<const SigPair<M>> selected,
                                const std::vector<typename M::Elem>& basis, const DivisorIndex& index,
                                std::int64_t p, const zelk_poly::groebner::f4::Memory& memory) {
    using Mono = typename M::Mono;
    using Sig = typename M::Sig;
    using Terms = std::vector<std::pair<Mono, std::int64_t>>;
    using Row = LabeledFpRow<Sig>;
    using Map = boost::unordered_flat_map<Mono, std::size_t, typename M::Hash>;

    const auto made = zelk_poly::pool::parallel_map(selected, [&](const SigPair<M>& q) {
        Terms terms;
        mono.product(basis.at(q.elem), q.u, terms);
        return terms;
    });
    Map column_map;
    std::vector<Mono> columns, pending;
    std::vector<Row> rows;
    std::size_t n_terms = 0;
    for (const Terms& t : made) n_terms += t.size();
    column_map.reserve(2 * n_terms);
    columns.reserve(2 * n_terms);
    rows.reserve(2 * selected.size());
    for (std::size_t k = 0; k < selected.size(); ++k) {
        if (made[k].empty()) continue;
        FpEntries entries;
        entries.reserve(made[k].size());
        for (const auto& [e, c] : made[k])
            entries.emplace_back(static_cast<std::int32_t>(c), column_of(e, column_map, columns, pending));
        rows.push_back(Row{selected[k].sig, std::move(entries)});
    }
    SigStep<M> out;
    if (rows.empty()) return out;

    SignatureReducers<M> reducers;
    memory.require_matrix(n_terms, rows.size(), columns.size());
    while (!pending.empty()) {
        zelk_core::interrupt::poll();
        const Mono m = std::move(pending.back());
        pending.pop_back();
        if (auto r = reducers.find(mono, index, basis, m)) {
            mono.add_row(mono.terms(basis[r->elem]), r->u, std::move(r->sig), rows, column_map, columns, pending);
            n_terms += rows.back().entries.size();
            memory.require_matrix(n_terms, rows.size(), columns.size());
        }
    }
    // The pair rows may fill every column.
    const std::size_t team =
        memory.require_matrix(n_terms, rows.size(), columns.size(), selected.size() * columns.size() * memory.entry_bytes);

    order_matrix(columns, rows, [&](const Mono& a, const Mono& b) { return mono.greater(a, b); });
    std::vector<RowFate> fate;
    {
        const zelk_poly::groebner::f4::TeamCharge within(memory, team);
        fate = echelonize_fp_signature(rows, columns.size(), static_cast<std::uint64_t>(p));
    }

    const std::uint64_t n_vars = mono.n_vars(basis.at(0));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (fate[r] == RowFate::Zero) out.syzygies.push_back(rows[r].sig);
        if (fate[r] != RowFate::New) continue;
        Terms terms;
        terms.reserve(rows[r].entries.size());
        for (const auto& [c, col] : rows[r].entries) terms.emplace_back(columns[col], zelk_poly::groebner::f4::reduce_fp(c, p));
        out.elements.push_back(mono.make(rows[r].sig, std::move(terms), n_vars));
    }
    return out;
}

// The signature loop's state (see run_signature) and its phases: a stage
// opens on the previous stages' reduced basis, an element joins with its
// pairs, a degree's pairs are filtered by the criteria and reduced.
template <class M>
struct SignatureLoop {
    using Mono = typename M::Mono;
    using Sig = typename M::Sig;
    using Elem = typename M::Elem;
    using K = zelk_poly::groebner::f4::PolyKind<Elem>;
    struct Syzygies {
        std::vector<Mono> monomials;
        DivisorIndex index;
    };

    M& mono;
    zelk_poly::groebner::f4::Memory* memory;
    std::vector<Elem> basis;
    DivisorIndex leads, sigs;
    std::vector<Syzygies> syzygies;  // by generator index
    // Pending pairs by degree, each degree's in the order they were made
    // (a scan of one list per step dominated cyclic-6;
    // bench/groebner/groebner_f5_packed.py, row cyclic6).
    std::map<std::uint64_t, std::vector<SigPair<M>>> pairs;
    // What the run holds from step to step, against the budget if one is given.
    std::uint64_t n_terms = 0, n_pairs = 0, n_syzygies = 0;
    // The signature monomial and leading monomial of every element filed in
    // sigs, side by side: the rewrite check reads little else.
    std::vector<std::pair<Mono, Mono>> sig_lead;

    SignatureLoop(M& m, zelk_poly::groebner::f4::Memory* budget) : mono(m), memory(budget) {}

    // Stage i opens: the finished stages' elements only reduce from now on,
    // and their reduced basis does that with far fewer and shorter rows.
    // Its elements all get signature 1 * e_(i-1), below every signature to
    // come.
    void open_stage(std::uint64_t i) {
        syzygies.emplace_back();
        if (i == 0) return;
        basis = mono.interreduce(std::move(basis), i - 1);
        leads = DivisorIndex();
        sigs = DivisorIndex();
        n_terms = 0;
        for (std::size_t k = 0; k < basis.size(); ++k) {
            leads.push(*K::leading_monomial(basis[k]), k);
            add_syzygy(i, mono.from_lcm(*K::leading_monomial(basis[k])));
            n_terms += mono.terms(basis[k]).size();
        }
        account();
    }

    // The element e of the running stage joins the basis, with the pairs it
    // makes with every element before it that no criterion drops yet.
    void add(Elem e) {
        const std::size_t k = basis.size();
        basis.push_back(std::move(e));
        const Elem& h = basis.back();
        n_terms += mono.terms(h).size();
        const ExponentVector* lh = K::leading_monomial(h);
        ZELK_ASSERT(lh != nullptr, "a zero element joins the signature basis");
        leads.push(*lh, k);
        // Only elements of the running stage's index are filed, so the
        // rewrite check needs no index test.
        ZELK_ASSERT(mono.sig(h).index + 1 == syzygies.size(), "an element of another stage joins the rewriters");
        sigs.push_mask(mono.mask(mono.sig(h).monomial), k);
        if (sig_lead.size() <= k) sig_lead.resize(k + 1);
        sig_lead[k] = {mono.sig(h).monomial, *mono.leading(h)};
        const std::size_t n = lh->size();
        ExponentVector lcm(n), uh(n), ug(n);
        for (std::size_t j = 0; j < k; ++j) {
            // Every pair: poll() asks the host once per 4096 calls, and a
            // pair's syzygy test may scan many stored signatures.
            zelk_core::interrupt::poll();
            const ExponentVector& lg = *K::leading_monomial(basis[j]);
            bool coprime = true;
            std::uint64_t degree = 0;
            for (std::size_t v = 0; v < n; ++v) {
                lcm[v] = std::max((*lh)[v], lg[v]);
                uh[v] = lcm[v] - (*lh)[v];
                ug[v] = lcm[v] - lg[v];
                coprime = coprime && ((*lh)[v] == 0 || lg[v] == 0);
                degree += lcm[v];
            }
            if (coprime) continue;
            Mono mh = mono.from_lcm(uh), mg = mono.from_lcm(ug);
            Sig sh = mono.sig_times(h, mh), sg = mono.sig_times(basis[j], mg);
            if (sh == sg) continue;
            SigPair<M> q = sg < sh ? SigPair<M>{std::move(sh), mono.from_lcm(lcm), std::move(mh), k, degree}
                                   : SigPair<M>{std::move(sg), mono.from_lcm(lcm), std::move(mg), j, degree};
            if (is_syzygy(q.sig)) continue;
            pairs[degree].push_back(std::move(q));
            ++n_pairs;
        }
        account();
    }

    // The pairs of the lowest degree waiting, one per signature (the one of
    // smallest lcm), without those a criterion drops.
    std::vector<SigPair<M>> select() {
        std::vector<SigPair<M>> selected = std::move(pairs.begin()->second);
        pairs.erase(pairs.begin());
        n_pairs -= selected.size();
        // One pair per signature before the criteria: both depend on the
        // signature and the lcm only, and a larger lcm of the same
        // signature is rewritable whenever the smallest is, so the outcome
        // is that of filtering first.
        // A degree may hold millions of pairs: the sort and the criteria
        // poll as they go (an interrupt leaves the batch half sorted, and
        // it is dropped with the run).
        std::stable_sort(selected.begin(), selected.end(), [&](const SigPair<M>& a, const SigPair<M>& b) {
            zelk_core::interrupt::poll();
            if (a.sig != b.sig) return a.sig < b.sig;
            return mono.greater(b.lcm, a.lcm);
        });
        selected.erase(std::unique(selected.begin(), selected.end(),
                                   [](const SigPair<M>& a, const SigPair<M>& b) { return a.sig == b.sig; }),
                       selected.end());
        std::erase_if(selected, [&](const SigPair<M>& q) {
            zelk_core::interrupt::poll();
            return is_syzygy(q.sig) || rewritable(q);
        });
        return selected;
    }

    // What a step of stage i made: its zero rows' signatures become
    // syzygies, its new elements join. Rows of an earlier stage's signature
    // that moved are members of its ideal, which the reduced basis that
    // opened the stage already reduces.
    void absorb(std::uint64_t i, SigStep<M> made) {
        for (const Sig& s : made.syzygies)
            if (s.index == i) add_syzygy(i, s.monomial);
        for (Elem& e : made.elements)
            if (mono.sig(e).index == i) add(std::move(e));
    }

private:
    void account() {
        if (memory == nullptr) return;
        memory->basis = n_terms * memory->term_bytes() + basis.size() * (sizeof(Elem) + memory->mono_bytes) +
                        n_pairs * (sizeof(SigPair<M>) + 3 * memory->mono_bytes) + n_syzygies * memory->mono_bytes;
        memory->require(0);
    }

    bool divisible(std::uint64_t i, const Mono& m) const {
        const Syzygies& z = syzygies.at(i);
        return z.index.any_candidate(mono.mask(m), [&](std::size_t k) { return mono.divides(z.monomials[k], m); });
    }

    // Only monomials that no stored one divides are stored.
    void add_syzygy(std::uint64_t i, const Mono& m) {
        if (divisible(i, m)) return;
        Syzygies& z = syzygies.at(i);
        z.index.push_mask(mono.mask(m), z.monomials.size());
        z.monomials.push_back(m);
        ++n_syzygies;
    }

    bool is_syzygy(const Sig& s) const { return divisible(s.index, s.monomial); }

    bool rewritable(const SigPair<M>& q) const {
        return sigs.any_candidate(mono.mask(q.sig.monomial), [&](std::size_t k) {
            const auto& [s, lead] = sig_lead[k];
            return mono.divides(s, q.sig.monomial) &&
                   mono.product_below(mono.quotient(q.sig.monomial, s), lead, q.lcm);
        });
    }
};

// The signature-based loop of the machine-word engines: generators join one
// at a time (generator i has signature 1 * e_i) and pairs are worked off a
// degree at a time, as in run_incremental, but a pair is kept only as the
// multiple of its larger signature and is dropped when that signature is
//  - equal to the other half's (the pair is singular);
//  - a Koszul syzygy's: the leading monomials are coprime;
//  - divisible by a known syzygy signature of its index: lm(g) * e_i for
//    every element g of a smaller index (principal syzygies), and the
//    signatures of rows that reduced to zero;
//  - rewritable: some element g of the same index has sig(g) dividing it
//    with (sig / sig(g)) * lm(g) Lex-smaller than the pair's lcm, so the
//    pair's multiple is the same signature as a smaller multiple of g;
//    among pairs of one signature only the one of smallest lcm stays.
// Every dropped pair is thus covered by an element or a syzygy of the
// final basis, and every processed one is covered by what its row becomes
// (rows are reduced only by smaller signatures), which makes the final
// basis a Groebner basis whatever order the degrees come in. Once a stage
// is done its elements are replaced by their reduced basis
// (mono.interreduce(elements, index) -> elements of signature 1 * e_index),
// since from then on they only reduce rows and give principal syzygies.
// step(selected pairs, basis, leading-monomial index) -> SigStep<M> is the
// matrix step of the engine's coefficients. With memory given, what the
// loop holds between steps (elements, pending pairs, syzygy monomials) is
// kept in memory->basis and held to its budget. Returns every element made;
// the caller reduces them.
template <class M, class Step>
std::vector<typename M::Elem> run_signature(M& mono, std::vector<typename M::Elem> generators, Step&& step,
                                            zelk_poly::groebner::f4::Memory* memory = nullptr) {
    SignatureLoop<M> loop(mono, memory);
    for (std::uint64_t i = 0; i < generators.size(); ++i) {
        loop.open_stage(i);
        loop.add(std::move(generators[i]));
        while (!loop.pairs.empty()) {
            zelk_core::interrupt::poll_now();
            std::vector<SigPair<M>> selected = loop.select();
            if (selected.empty()) continue;
            loop.absorb(i, step(std::span<const SigPair<M>>(selected), loop.basis, loop.leads));
        }
    }
    return std::move(loop.basis);
}

// The monomial operations of the signature loop on exponent vectors under
// Lex, whatever the coefficients: the word-size and the generic engine
// derive their M from this.
struct ExponentSigMonos {
    using Mono = ExponentVector;
    using Sig = Signature;
    using Hash = zelk_poly::sparse::ExponentHash;

    static const Mono& from_lcm(const ExponentVector& lcm) { return lcm; }
    static Mono quotient(const Mono& t, const Mono& s) { return cofactor(t, s); }
    template <class Elem>
    static Sig sig_times(const Elem& e, const Mono& u) {
        return e.sig.mul_monomial(u);
    }
    template <class Elem>
    static const Sig& sig(const Elem& e) {
        return e.sig;
    }
    static bool greater(const Mono& a, const Mono& b) { return zelk_poly::sparse::Lex::compare(a, b) > 0; }
    static std::uint64_t mask(const Mono& m) { return DivisorIndex::support_mask(m); }
    static bool divides(const Mono& a, const Mono& b) { return zelk_poly::sparse::monomial_divides(a, b); }
    static bool product_below(const Mono& t, const Mono& s, const Mono& l) {
        for (std::size_t k = 0; k < l.size(); ++k) {
            const std::uint64_t a = k < t.size() ? t[k] : 0, b = k < s.size() ? s[k] : 0;
            if (a + b < a) return false;
            if (a + b != l[k]) return a + b < l[k];
        }
        return false;
    }
};

}  // namespace detail

}  // namespace zelk_poly::groebner::f5
