#pragma once
// The F4 loop modulo p in phases: what it holds between steps, how a step's
// pairs are chosen (a Hilbert series may drop them), how a step follows or
// records a trace, and the tests that end a zero-dimensional run early.

#include <any>
#include <limits>
#include <memory>

#include "poly/groebner/f4_fp/certify.hpp"

namespace zelk_poly::groebner::f4::fp {

// The Hilbert-driven run's pairs per matrix at least (see select), and
// its memory budget: the elements hold at most 2^24 terms in all (about
// 400 MiB of packed terms; cyclic-7 without its last generator holds
// 1% of it), past which it raises OverflowError rather than grow on.
constexpr std::size_t kHilbertBatch = 16;
constexpr std::size_t kHilbertMaxTerms = std::size_t{1} << 24;

// What select decided for a step: its pairs go to a matrix, the degree
// owes no new leading monomial (its pairs are dropped), or the Hilbert
// series is met (the basis is complete).
enum class Gate { Reduce, Owed, Complete };

// The state of one F4 run and its phases, which f4_reduced (reduced.hpp,
// where its arguments are described) drives.
template <class Ops>
struct F4Loop {
    using E = Elem<MonoOf<Ops>>;
    using Layouts = CertLayouts<MonoOf<Ops>>;
    static constexpr std::uint64_t kMaxCheckDim = 1200, kMaxCertifyDim = 4096;

    std::int64_t p;
    MonoOrder o;
    bool exact;
    const hilbert::HilbertSeries* known;
    F4Trace* record;
    const F4Trace* replay;
    std::unique_ptr<Certified<Ops>>* keep;
    bool checked;
    F4Run& run;
    bool early_test;

    // Following a trace: its layouts when it has some on these monomials,
    // else (none yet) this run lays them out and offers them at its end.
    std::shared_ptr<const Layouts> laid;
    std::shared_ptr<Layouts> noted;
    // The steps are laid out while every element joined with the monomials
    // it had in the run that laid them out.
    bool steps_laid = false;
    std::size_t joined = 0, noted_entries = 0;

    std::vector<E> inputs;
    std::uint64_t n = 0;
    Memory memory;
    // The quotient size at the last failed test: the next runs once it shrank.
    std::size_t last_dim = std::numeric_limits<std::size_t>::max();
    std::vector<E> basis;
    std::vector<CriticalPair> pairs;
    std::vector<char> redundant;
    DivisorIndex index;
    // While every step up to the test is laid out, the layouts name each
    // step's rows and no pairs are formed (their update is a visible share
    // of replayed images of cyclic-5; bench/groebner/groebner_multi_modular.py,
    // row cyclic-5); an element that leaves the
    // layouts then is a departure.
    bool pairless = false;
    // Whether a step let random combinations stand in for its rows.
    bool guessed = false;
    // Bit v: some element's leading monomial is a power of x_v.
    std::vector<char> pure;
    // The degree in progress and how many new leading monomials it still owes.
    std::uint64_t owed_degree = std::numeric_limits<std::uint64_t>::max(), owed = 0;
    // Batches of a degree in a row that brought nothing new.
    std::size_t barren = 0;
    // Terms held by the elements, against kHilbertMaxTerms.
    std::size_t held = 0;
    // Whether a degree since the last test brought new elements.
    bool grew_since = false;
    // Under a Hilbert series, without criterion M, the pairs waiting count
    // too: tens of thousands on a Lex basis past the budget.
    std::uint64_t pair_bytes = 0;

    F4Loop(std::int64_t p_, MonoOrder o_, bool exact_, const hilbert::HilbertSeries* known_, F4Trace* record_,
           const F4Trace* replay_, std::unique_ptr<Certified<Ops>>* keep_, bool checked_, F4Run& run_)
        : p(p_), o(o_), exact(exact_ || known_ != nullptr), known(known_), record(known_ ? nullptr : record_),
          replay(known_ ? nullptr : replay_), keep(keep_), checked(checked_), run(run_),
          early_test(keep_ != nullptr || record_ != nullptr) {
        if (record != nullptr) *record = F4Trace{};
    }

    // The generators join the basis; false when every input is zero.
    template <class P>
    bool start(const std::vector<P>& polys) {
        take_layouts();
        std::vector<E> generators = prepare<Ops>(polys, p, o);
        if (generators.empty()) return false;
        n = generators.front().n_vars;
        memory = memory_for<Ops>(n);
        // Kept for the certificates; a run under a Hilbert series is exact
        // and certifies nothing.
        if (known == nullptr) {
            inputs = generators;
            for (const E& g : inputs) memory.basis += g.terms.size() * memory.term_bytes();
        }
        pure.assign(n, 0);
        for (const E& g : generators) join(g);
        if (steps_laid && laid->steps.size() > replay->certify_after) {
            pairless = true;
            for (std::size_t k = 0; k <= replay->certify_after; ++k) pairless = pairless && laid->steps[k].ready;
        }
        for (const E& g : generators) note_pure(g.lm);
        add_all(std::move(generators));
        if (known != nullptr)
            for (const E& e : basis) held += e.terms.size();
        return true;
    }

    bool waiting() const { return !pairs.empty() || pairless; }

    // The pairs of the next step: those of the lowest degree, under a
    // Hilbert series only as many as the degree may still need.
    Gate select(std::vector<CriticalPair>& selected) {
        if (known != nullptr) {
            memory.basis -= pair_bytes;
            pair_bytes = pairs.size() * (sizeof(CriticalPair) + n * sizeof(std::uint64_t));
            memory.basis += pair_bytes;
            memory.require(0);
        }
        selected = take_lowest_degree(pairs);
        if (known == nullptr) return Gate::Reduce;
        const std::uint64_t d = selected.front().degree;
        if (d != owed_degree) {
            std::vector<ExponentVector> lms;
            for (std::size_t k = 0; k < basis.size(); ++k)
                if (!redundant[k]) lms.push_back(basis[k].lm);
            const hilbert::HilbertSeries now = hilbert::hilbert_series(lms, n);
            if (now == *known) return Gate::Complete;
            const hilbert::Integer gap = hilbert::hilbert_function(now, d) - hilbert::hilbert_function(*known, d);
            ZELK_ASSERT(!gap.is_negative(), "Hilbert function below the ideal's");
            owed = gap.to_u64().value_or(~std::uint64_t{0});
            owed_degree = d;
            barren = 0;
        }
        if (owed == 0) return Gate::Owed;
        // A degree owes few new leading monomials beside its pairs (cyclic-7
        // without its last generator: 1-2 against 120-220 pairs from degree
        // 30 on), so its pairs go a batch at a time, smallest lcm first, and
        // the rest fall once the count is met; whole degrees do not finish
        // there. Batches of 4-64 pairs measure alike, 256 far slower
        // (bench/groebner/groebner_fp.py, row cyc7-6). A batch that brings
        // nothing doubles the next of its degree: five dense quadrics in seven variables
        // owe 20-35 monomials a degree that only the last of 40-160
        // batches bring.
        // Capped before the shift: a wrapped batch of 0 would select nothing, forever.
        const std::size_t shift = std::min<std::size_t>(barren, 20);
        const std::size_t batch =
                std::min(std::max<std::size_t>(kHilbertBatch, owed), std::numeric_limits<std::size_t>::max() >> shift)
                << shift;
        if (selected.size() > batch) {
            std::stable_sort(selected.begin(), selected.end(), [&](const CriticalPair& a, const CriticalPair& b) {
                return packed::greater(b.lcm, a.lcm, o);
            });
            for (std::size_t k = batch; k < selected.size(); ++k) pairs.push_back(std::move(selected[k]));
            selected.resize(batch);
        }
        return Gate::Reduce;
    }

    // The entries of the last matrix built: a step after a small one is
    // most often small too, and its pair update and matrix building stay
    // on the calling thread (see f4_serial_step_entries).
    std::uint64_t last_entries = 0;
    bool small() const { return last_entries < f4_serial_step_entries; }

    // The matrix step of the selected pairs: its new elements, checked
    // against the trace followed and noted in the one recorded.
    std::vector<E> reduce_step(std::size_t step, const std::vector<CriticalPair>& selected) {
        const F4Trace::Step* plan = nullptr;
        if (replay != nullptr) {
            if (step >= replay->steps.size()) throw TraceDeparted();
            plan = &replay->steps[step];
        }
        F4Trace::Step* note = nullptr;
        if (record != nullptr) note = &record->steps.emplace_back();
        F4Monos<Ops> mono{o, &redundant, &memory, {}};
        mono.alone = small();
        const StepLayout<MonoOf<Ops>>* follow =
            steps_laid && step < laid->steps.size() && laid->steps[step].ready ? &laid->steps[step] : nullptr;
        run.laid_steps += follow != nullptr;
        StepLayout<MonoOf<Ops>>* lay_out = nullptr;
        if (noted) {
            lay_out = &noted->steps.emplace_back();
            if (noted_entries > 4 * kMaxLayoutEntries) lay_out = nullptr;
        }
        auto fresh = f4_step(mono, std::span<const CriticalPair>(selected), basis, index, p, exact, guessed, plan, note,
                             follow, lay_out);
        if (lay_out != nullptr) noted_entries += lay_out->entry_columns.size() + lay_out->columns.size();
        if (mono.step_rows != 0) last_entries = mono.entries;
        run.rows += mono.step_rows;
        run.columns += mono.step_columns;
        run.entries += mono.step_rows != 0 ? mono.entries : 0;
        if (plan != nullptr) {
            if (fresh.size() != plan->leads.size()) throw TraceDeparted();
            for (std::size_t k = 0; k < fresh.size(); ++k)
                if (fresh[k].lm != plan->leads[k]) throw TraceDeparted();
        }
        if (note != nullptr)
            for (const E& e : fresh) note->leads.push_back(e.lm);
        return fresh;
    }

    // The new elements join the basis, counted against what the Hilbert
    // series still owes.
    void absorb(std::vector<E> fresh) {
        if (known != nullptr) {
            // Each new element brings a new leading monomial of degree d.
            ZELK_ASSERT(fresh.size() <= owed, "more leading monomials than the Hilbert function allows");
            owed -= fresh.size();
            barren = fresh.empty() ? barren + 1 : 0;
            for (const E& e : fresh) held += e.terms.size();
            if (held > kHilbertMaxTerms)
                throw zelk_core::OverflowError("Groebner basis past the budget of " +
                                               std::to_string(kHilbertMaxTerms) + " terms");
        }
        for (const E& e : fresh) join(e);
        if (pairless && !steps_laid) throw TraceDeparted();
        for (const E& e : fresh) note_pure(e.lm);
        add_all(std::move(fresh));
    }

    // Following a trace, only the test the trace passed, after the step it
    // names: it certifies whatever rows were left out.
    std::optional<std::vector<E>> replay_test(std::size_t step) {
        if (step != replay->certify_after) return std::nullopt;
        auto c = std::make_unique<Certified<Ops>>(
            memory, reduce_basis<Ops>(basis, redundant, p, o, memory, laid ? &laid->basis : nullptr,
                                      noted ? &noted->basis : nullptr, &run.layouts));
        if (!c->passes(inputs, n, p, o, kMaxCertifyDim, laid.get(), noted.get(), true, &run.layouts))
            throw TraceDeparted();
        run.followed = true;
        if (noted) replay->layouts.offer(std::shared_ptr<const Layouts>(noted));
        return certified(std::move(c));
    }

    // Following a trace and stopped before its test: the elements' leading
    // monomials, and the steps' layouts for the runs after it (the test's
    // stay unlaid: a full run lays them out). The test (the reduction of the
    // basis and the random products of its maps) is a third of a replayed
    // image of cyclic-5 and says nothing a count of standard monomials needs
    // (bench/groebner/groebner_q.py, row cyclic-5).
    void leads_before_test(std::vector<ExponentVector>& out) const {
        if (noted) replay->layouts.offer(std::shared_ptr<const Layouts>(noted));
        out.clear();
        out.reserve(basis.size());
        for (const E& e : basis) out.push_back(e.lm);
    }

    // The early test (see f4_reduced) once a step of `width` pairs, which
    // grew the basis or not, is done. Unless a trace records the step, it
    // waits for a step that guessed: an exact run ends in a basis that needs
    // no test, so the test would cost its inputs' reduction and its maps
    // against waiting pairs of steps too small to guess (more than those
    // on katsura-4/5, cyclic-5 and quadrics-5/6; even on noon-4;
    // bench/groebner/groebner_f5_packed.py, column route).
    std::optional<std::vector<E>> early_certificate(std::size_t step, bool grew, std::size_t width) {
        grew_since = grew_since || grew;
        if (!early_test || (record == nullptr && !guessed) || !grew_since || pairs.empty() || !all_pure() ||
            still_growing(width))
            return std::nullopt;
        grew_since = false;
        auto c = std::make_unique<Certified<Ops>>(memory, reduce_basis<Ops>(basis, redundant, p, o, memory));
        Quotient<Ops>& q = c->q.emplace(c->g, n, p, o, kMaxCheckDim, c->memory);
        if (!q.ok || q.basis.size() >= last_dim) return std::nullopt;
        last_dim = q.basis.size();
        // A test that fails does not pay: a basis still missing elements
        // is mostly refuted by two maps on one vector, before the inputs'
        // reduction and the full test (cyclic-6 tested a step early;
        // bench/groebner/groebner_fp.py, row cyclic6).
        if (q.refuted_at_once()) return std::nullopt;
        if (!generates<Ops>(c->g, inputs, p, o, memory) || !(checked ? q.commute_sampled() : q.commute()))
            return std::nullopt;
        if (record != nullptr) record->certify_after = step;
        return certified(std::move(c));
    }

    // The reduced basis once the pairs ran out, or nothing when a step
    // guessed and the certificate fails: the exact run then decides.
    std::optional<std::vector<E>> finish() {
        if (replay != nullptr) throw TraceDeparted();
        // The run ends here: its elements move into the reduction rather
        // than being copied beside it (cyc7-6 of bench/groebner/groebner_fp.py
        // held both copies at its peak).
        auto reduced = reduce_basis<Ops>(std::move(basis), redundant, p, o, memory);
        run.guessed = run.guessed || guessed;
        if (!guessed) {
            // A trace is worth keeping when a run following it can certify its
            // basis: a finite staircase within the test's limit.
            if (record != nullptr && !record->steps.empty() && all_pure() &&
                Quotient<Ops>(reduced, n, p, o, kMaxCertifyDim, memory).ok)
                record->certify_after = record->steps.size() - 1;
            return reduced;
        }
        // A step reduced random combinations: the basis stands only once
        // certified as above, else the exact computation decides.
        if (all_pure()) {
            auto c = std::make_unique<Certified<Ops>>(memory, std::move(reduced));
            if (c->passes(inputs, n, p, o, kMaxCertifyDim, nullptr, nullptr, checked)) {
                if (record != nullptr) record->certify_after = record->steps.size() - 1;
                return certified(std::move(c));
            }
        }
        return std::nullopt;
    }

private:
    void take_layouts() {
        if (replay == nullptr) return;
        const std::any held_layouts = replay->layouts.get();
        if (const auto* h = std::any_cast<std::shared_ptr<const Layouts>>(&held_layouts)) {
            laid = *h;
        } else if (!held_layouts.has_value()) {
            noted = std::make_shared<Layouts>();
        }
        steps_laid = laid != nullptr;
    }

    void join(const E& e) {
        if (steps_laid) steps_laid = same_terms(e, laid->elem_ends, laid->elem_monos, joined);
        if (noted) note_terms(e, noted->elem_ends, noted->elem_monos);
        ++joined;
    }

    // The elements join the basis in order, each marking the earlier ones
    // whose leading monomials its own divides as redundant.
    void add_all(std::vector<E> es) {
        const std::size_t t0 = basis.size();
        for (const E& e : es) memory.basis += e.terms.size() * memory.term_bytes();
        if (pairless) {
            for (E& e : es) {
                basis.push_back(std::move(e));
                const ExponentVector& lm = basis.back().lm;
                for (std::size_t i = 0; i + 1 < basis.size(); ++i) {
                    if (!redundant[i] && zelk_poly::sparse::monomial_divides(lm, basis[i].lm)) redundant[i] = 1;
                }
                redundant.push_back(0);
            }
        } else {
            // Every proper divisor removes a new pair (criterion M in full), but
            // not under a Hilbert series: its batches of smallest lcms then meet
            // the count later (bench/groebner/groebner_fp.py, row cyc7-6).
            add_all_with_pairs(basis, pairs, std::move(es), redundant, known == nullptr);
        }
        for (std::size_t k = t0; k < basis.size(); ++k) index.push(basis[k].lm, k);
    }

    void note_pure(const ExponentVector& lm) {
        std::size_t nonzero = 0, at = 0;
        for (std::size_t v = 0; v < n; ++v)
            if (lm[v] != 0) ++nonzero, at = v;
        if (nonzero == 1) pure[at] = 1;
    }

    bool all_pure() const { return std::all_of(pure.begin(), pure.end(), [](char c) { return c != 0; }); }

    // Whether the next degree holds at least `now` pairs.
    bool still_growing(std::size_t now) const {
        std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
        std::size_t count = 0;
        for (const CriticalPair& pr : pairs) {
            if (pr.degree < lowest) lowest = pr.degree, count = 0;
            count += pr.degree == lowest;
        }
        return count >= now;
    }

    // The certified basis, its quotient handed on when asked for.
    std::vector<E> certified(std::unique_ptr<Certified<Ops>> c) {
        run.guessed = run.guessed || guessed;
        std::vector<E> out = keep != nullptr ? c->g : std::move(c->g);
        if (keep != nullptr) *keep = std::move(c);
        return out;
    }
};

}  // namespace zelk_poly::groebner::f4::fp
