#pragma once
// F4 modulo p to the reduced basis: the run, its certificate, and the
// dispatch on monomials and row storage.

#include "poly/groebner/f4_fp/quotient.hpp"

namespace zelk_poly::groebner::f4::fp {

// The reduced basis from F4's elements: of those no later one made
// redundant, the ones whose leading monomial no other one divides, tails
// fully reduced, ascending by leading monomial.
template <class Ops>
std::vector<Elem<MonoOf<Ops>>> reduce_basis(const std::vector<Elem<MonoOf<Ops>>>& basis,
                                            const std::vector<char>& redundant, std::int64_t p, MonoOrder o,
                                            const Memory& memory, const ReduceLayout<MonoOf<Ops>>* follow = nullptr,
                                            ReduceLayout<MonoOf<Ops>>* note = nullptr, int* laid_count = nullptr) {
    using E = Elem<MonoOf<Ops>>;
    std::vector<E> minimal;
    for (std::size_t i = 0; i < basis.size(); ++i) {
        if (redundant[i]) continue;
        bool keep = true;
        for (std::size_t j = 0; j < basis.size() && keep; ++j)
            keep = j == i || redundant[j] || !zelk_poly::sparse::monomial_divides(basis[j].lm, basis[i].lm);
        if (keep) minimal.push_back(basis[i]);
    }
    std::sort(minimal.begin(), minimal.end(), [&](const E& a, const E& b) {
        return Ops::greater(b.terms.front().first, a.terms.front().first, o);
    });
    std::vector<std::pair<std::size_t, MonoOf<Ops>>> targets;
    for (std::size_t k = 0; k < minimal.size(); ++k) targets.emplace_back(k, Ops::one(minimal[k].n_vars));
    auto reduced = reduce_fully<Ops>(minimal, targets, p, o, memory, {}, follow, note, laid_count);
    for (std::size_t k = 0; k < minimal.size(); ++k) minimal[k].terms = std::move(reduced[k]);
    return minimal;
}

// Whether every input reduces to zero by the reduced basis g, so that g
// generates the whole ideal (g's own elements lie in it).
template <class Ops>
bool generates(const std::vector<Elem<MonoOf<Ops>>>& g, const std::vector<Elem<MonoOf<Ops>>>& inputs,
               std::int64_t p, MonoOrder o, const Memory& memory, const ReduceLayout<MonoOf<Ops>>* follow = nullptr,
               ReduceLayout<MonoOf<Ops>>* note = nullptr, int* laid_count = nullptr) {
    std::vector<const Elem<MonoOf<Ops>>*> extra;
    for (const auto& e : inputs) extra.push_back(&e);
    const auto rows = reduce_fully<Ops>(g, {}, p, o, memory, extra, follow, note, laid_count);
    return std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.empty(); });
}

// The layouts a trace hands on to the runs following it: the monomials of
// each element as it joined the basis, the matrix of each step, and the
// certificate's matrices (the reduced basis, the inputs reduced by it, the
// normal forms of x_v times the staircase).
template <class Mono>
struct CertLayouts {
    std::vector<std::uint32_t> elem_ends;
    std::vector<Mono> elem_monos;
    std::vector<StepLayout<Mono>> steps;
    ReduceLayout<Mono> basis, inputs, border;
};

// A reduced basis certified by its multiplication maps, with the quotient
// whose columns the test filled (every x_v times every staircase monomial,
// but for variables an element leads when the test samples): FGLM goes on
// with them instead of reducing them again.
template <class Ops>
struct Certified {
    Memory memory;
    std::vector<Elem<MonoOf<Ops>>> g;
    std::optional<Quotient<Ops>> q;

    Certified(const Memory& m, std::vector<Elem<MonoOf<Ops>>> basis) : memory(m), g(std::move(basis)) {}
    // Whether g passes: zero-dimensional within max_dim, the inputs reduce
    // to zero by it, the maps commute; its matrices follow the layouts of
    // follow where they fit and are recorded in note.
    // With sampled, the maps commute on random vectors (Quotient::commute_sampled).
    bool passes(const std::vector<Elem<MonoOf<Ops>>>& inputs, std::uint64_t n, std::int64_t p, MonoOrder o,
                std::uint64_t max_dim, const CertLayouts<MonoOf<Ops>>* follow = nullptr,
                CertLayouts<MonoOf<Ops>>* note = nullptr, bool sampled = false, int* laid_count = nullptr) {
        q.emplace(g, n, p, o, max_dim, memory);
        if (!q->ok || !generates<Ops>(g, inputs, p, o, memory, follow != nullptr ? &follow->inputs : nullptr,
                                      note != nullptr ? &note->inputs : nullptr, laid_count))
            return false;
        q->follow = follow != nullptr ? &follow->border : nullptr;
        q->note = note != nullptr ? &note->border : nullptr;
        q->laid_count = laid_count;
        const bool commute = sampled ? q->commute_sampled() : q->commute();
        q->follow = nullptr;
        q->note = nullptr;
        q->laid_count = nullptr;
        return commute;
    }
};

// F4: the reduced basis in order o, ascending by leading monomial.
//
// Zero-dimensional ideals end early: once the leading monomials leave
// finitely many monomials out, the reduced basis g of the elements so far
// is a Groebner basis when the inputs reduce to zero by it and its
// multiplication maps commute (the border prebasis is then a border basis
// of the whole ideal, whose quotient has g's staircase as a basis), and
// then the pairs still waiting, which all reduce to zero (on katsura-7 85%
// of the matrix rows), are dropped. The test runs once a degree brought
// new elements (this one or one since the last test) and the next degree
// holds fewer pairs than this one, when the quotient has shrunk since the
// last test and has at most kMaxCheckDim monomials (its cost grows as the
// cube). While the pairs still grow from degree to degree the basis is
// seldom complete, and a failed test fills every multiplication column in
// vain: cyclic-5 failed at degree 8 (10 pairs, 14 waiting) and passed at
// degree 9; the other systems test where they did (katsura-n: 3-6 pairs
// left after 9-36). Defended by bench/groebner/groebner_multi_modular.py,
// rows cyclic-5 and katsura-4. The test pays only where its quotient is
// handed on (FGLM takes it) or a trace records the step it passed: for the
// basis alone the waiting pairs cost less than the test
// (bench/groebner/groebner_fp.py --grevlex-rows, rows noon6 and katsura10).
//
// The Hilbert-driven run's pairs per matrix at least (see f4_reduced), and
// its memory budget: the elements hold at most 2^24 terms in all (about
// 400 MiB of packed terms; cyclic-7 without its last generator holds
// 1% of it), past which it raises OverflowError rather than grow on.
constexpr std::size_t kHilbertBatch = 16;
constexpr std::size_t kHilbertMaxTerms = std::size_t{1} << 24;

// With the Hilbert series `known` of a homogeneous ideal (the inputs must
// then be homogeneous), a degree whose count of standard monomials the
// leading monomials found so far already meet brings no new leading
// monomial, so its pairs are dropped unreduced, and once the whole series
// is met the basis is complete.
//
// Unless exact, steps may reduce random combinations of their rows
// (echelonize_step); the same test then certifies the result (at the end
// for quotients of up to kMaxCertifyDim monomials, FGLM's own limit), and
// when it cannot (positive dimension, or a step that missed an element)
// the whole computation is redone exactly.
// With `known`, steps are always exact: the Hilbert count then decides.
//
// Without `known`, record (if given) receives the trace of the run (see
// F4Trace), usable when the run ended certified or its basis can be; with
// replay the run follows that trace, tests its basis after the step the
// trace names and throws TraceDeparted when a step or the test goes
// otherwise. A certified basis comes with its quotient in keep, if given.
// With checked (the caller tests the answer again), the runs that do not
// follow a trace test their maps on random vectors too, as replays do.
// How the run went is added to ran, if given. polys: FpSparse or FpPoly.
template <class Ops, class P>
std::vector<Elem<MonoOf<Ops>>> f4_reduced(const std::vector<P>& polys, std::int64_t p, MonoOrder o,
                                          bool exact = false, const hilbert::HilbertSeries* known = nullptr,
                                          F4Trace* record = nullptr, const F4Trace* replay = nullptr,
                                          std::unique_ptr<Certified<Ops>>* keep = nullptr, bool checked = false,
                                          F4Run* ran = nullptr) {
    F4Run own;
    F4Run& run = ran != nullptr ? *ran : own;
    constexpr std::uint64_t kMaxCheckDim = 1200, kMaxCertifyDim = 4096;
    const bool early_test = keep != nullptr || record != nullptr;
    if (known != nullptr) exact = true;
    if (known != nullptr) record = nullptr, replay = nullptr;
    if (record != nullptr) *record = F4Trace{};
    using E = Elem<MonoOf<Ops>>;
    using Layouts = CertLayouts<MonoOf<Ops>>;
    // Following a trace: its layouts when it has some on these monomials,
    // else (none yet) this run lays them out and offers them at its end.
    std::shared_ptr<const Layouts> laid;
    std::shared_ptr<Layouts> noted;
    if (replay != nullptr) {
        const std::any held = replay->layouts.get();
        if (const auto* h = std::any_cast<std::shared_ptr<const Layouts>>(&held)) {
            laid = *h;
        } else if (!held.has_value()) {
            noted = std::make_shared<Layouts>();
        }
    }
    // The steps are laid out while every element joined with the monomials
    // it had in the run that laid them out.
    bool steps_laid = laid != nullptr;
    std::size_t joined = 0, noted_entries = 0;
    auto join = [&](const E& e) {
        if (steps_laid) steps_laid = same_terms(e, laid->elem_ends, laid->elem_monos, joined);
        if (noted) note_terms(e, noted->elem_ends, noted->elem_monos);
        ++joined;
    };
    std::vector<E> generators = prepare<Ops>(polys, p, o);
    if (generators.empty()) return {};
    const std::uint64_t n = generators.front().n_vars;
    const std::vector<E> inputs = generators;
    Memory memory = memory_for<Ops>(n);
    for (const E& g : inputs) memory.basis += g.terms.size() * memory.term_bytes();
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
    auto add = [&](E e) {
        memory.basis += e.terms.size() * memory.term_bytes();
        // Every proper divisor removes a new pair (criterion M in full), but
        // not under a Hilbert series: its batches of smallest lcms then meet
        // the count later (bench/groebner/groebner_fp.py, row cyc7-6).
        if (pairless) {
            basis.push_back(std::move(e));
        } else {
            add_with_pairs(basis, pairs, std::move(e), [&](std::size_t i) { return !redundant[i]; }, known == nullptr);
        }
        const ExponentVector& lm = basis.back().lm;
        for (std::size_t i = 0; i + 1 < basis.size(); ++i) {
            if (!redundant[i] && zelk_poly::sparse::monomial_divides(lm, basis[i].lm)) redundant[i] = 1;
        }
        redundant.push_back(0);
        index.push(lm, basis.size() - 1);
    };
    // Whether a step let random combinations stand in for its rows.
    bool guessed = false;
    // Bit v: some element's leading monomial is a power of x_v.
    std::vector<char> pure(n, 0);
    auto note_pure = [&](const ExponentVector& lm) {
        std::size_t nonzero = 0, at = 0;
        for (std::size_t v = 0; v < n; ++v)
            if (lm[v] != 0) ++nonzero, at = v;
        if (nonzero == 1) pure[at] = 1;
    };
    for (const E& g : generators) join(g);
    if (steps_laid && laid->steps.size() > replay->certify_after) {
        pairless = true;
        for (std::size_t k = 0; k <= replay->certify_after; ++k) pairless = pairless && laid->steps[k].ready;
    }
    for (E& g : generators) {
        note_pure(g.lm);
        add(std::move(g));
    }
    // The degree in progress and how many new leading monomials it still owes.
    std::uint64_t owed_degree = std::numeric_limits<std::uint64_t>::max(), owed = 0;
    // Batches of a degree in a row that brought nothing new.
    std::size_t barren = 0;
    // Terms held by the elements, against kHilbertMaxTerms.
    std::size_t held = 0;
    if (known != nullptr)
        for (const E& e : basis) held += e.terms.size();
    auto all_pure = [&] { return std::all_of(pure.begin(), pure.end(), [](char c) { return c != 0; }); };
    // The certified basis, its quotient handed on when asked for.
    auto certified = [&](std::unique_ptr<Certified<Ops>> c) {
        run.guessed = run.guessed || guessed;
        std::vector<E> out = keep != nullptr ? c->g : std::move(c->g);
        if (keep != nullptr) *keep = std::move(c);
        return out;
    };
    // Whether a degree since the last test brought new elements; whether
    // the next degree holds at least `now` pairs (see above).
    bool grew_since = false;
    auto still_growing = [&](std::size_t now) {
        std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
        std::size_t count = 0;
        for (const CriticalPair& pr : pairs) {
            if (pr.degree < lowest) lowest = pr.degree, count = 0;
            count += pr.degree == lowest;
        }
        return count >= now;
    };
    // Under a Hilbert series, without criterion M, the pairs waiting count
    // too: tens of thousands on a Lex basis past the budget.
    std::uint64_t pair_bytes = 0;
    for (std::size_t step = 0; !pairs.empty() || pairless; ++step) {
        zelk_core::interrupt::poll_now();
        if (known != nullptr) {
            memory.basis -= pair_bytes;
            pair_bytes = pairs.size() * (sizeof(CriticalPair) + n * sizeof(std::uint64_t));
            memory.basis += pair_bytes;
            memory.require(0);
        }
        std::vector<CriticalPair> selected = take_lowest_degree(pairs);
        if (known != nullptr) {
            const std::uint64_t d = selected.front().degree;
            if (d != owed_degree) {
                std::vector<ExponentVector> lms;
                for (std::size_t k = 0; k < basis.size(); ++k)
                    if (!redundant[k]) lms.push_back(basis[k].lm);
                const hilbert::HilbertSeries now = hilbert::hilbert_series(lms, n);
                if (now == *known) break;
                const hilbert::Integer gap = hilbert::hilbert_function(now, d) - hilbert::hilbert_function(*known, d);
                ZELK_ASSERT(!gap.is_negative(), "Hilbert function below the ideal's");
                owed = gap.to_u64().value_or(~std::uint64_t{0});
                owed_degree = d;
                barren = 0;
            }
            if (owed == 0) continue;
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
        }
        const F4Trace::Step* plan = nullptr;
        if (replay != nullptr) {
            if (step >= replay->steps.size()) throw TraceDeparted();
            plan = &replay->steps[step];
        }
        F4Trace::Step* note = nullptr;
        if (record != nullptr) note = &record->steps.emplace_back();
        F4Monos<Ops> mono{o, &redundant, &memory, {}};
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
        const bool grew = !fresh.empty();
        if (plan != nullptr) {
            if (fresh.size() != plan->leads.size()) throw TraceDeparted();
            for (std::size_t k = 0; k < fresh.size(); ++k)
                if (fresh[k].lm != plan->leads[k]) throw TraceDeparted();
        }
        if (note != nullptr)
            for (const E& e : fresh) note->leads.push_back(e.lm);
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
        for (E& e : fresh) {
            note_pure(e.lm);
            add(std::move(e));
        }
        if (replay != nullptr) {
            // Only the test the trace passed: it certifies whatever rows were left out.
            if (step != replay->certify_after) continue;
            auto c = std::make_unique<Certified<Ops>>(
                memory, reduce_basis<Ops>(basis, redundant, p, o, memory, laid ? &laid->basis : nullptr,
                                          noted ? &noted->basis : nullptr, &run.layouts));
            if (!c->passes(inputs, n, p, o, kMaxCertifyDim, laid.get(), noted.get(), true, &run.layouts))
                throw TraceDeparted();
            run.followed = true;
            if (noted) replay->layouts.offer(std::shared_ptr<const Layouts>(noted));
            return certified(std::move(c));
        }
        grew_since = grew_since || grew;
        if (early_test && grew_since && !pairs.empty() && all_pure() && !still_growing(selected.size())) {
            grew_since = false;
            auto c = std::make_unique<Certified<Ops>>(memory, reduce_basis<Ops>(basis, redundant, p, o, memory));
            Quotient<Ops>& q = c->q.emplace(c->g, n, p, o, kMaxCheckDim, c->memory);
            if (q.ok && q.basis.size() < last_dim) {
                last_dim = q.basis.size();
                if (generates<Ops>(c->g, inputs, p, o, memory) && (checked ? q.commute_sampled() : q.commute())) {
                    if (record != nullptr) record->certify_after = step;
                    return certified(std::move(c));
                }
            }
        }
    }
    if (replay != nullptr) throw TraceDeparted();
    auto reduced = reduce_basis<Ops>(basis, redundant, p, o, memory);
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
    run.reran = true;
    return f4_reduced<Ops>(polys, p, o, true, nullptr, record, nullptr, keep, checked, &run);
}

template <class Ops>
std::vector<FpPoly> to_fppoly(const std::vector<Elem<MonoOf<Ops>>>& basis) {
    std::vector<FpPoly> out;
    for (const auto& e : basis) {
        FpPoly f;
        f.n_vars = e.n_vars;
        for (const auto& [m, c] : e.terms) f.terms.emplace_back(Ops::to_exponents(m, e.n_vars), c);
        out.push_back(std::move(f));
    }
    return out;
}

// f.template operator()<Ops>() on the first monomials that fit polys:
// 16-bit fields, 8-bit fields, exponent vectors; row coefficients stored
// as C. A product that leaves a packed layout moves the whole computation
// on to exponent vectors.
template <class C, class P, class F>
auto with_monomials(const std::vector<P>& polys, F&& f) {
    try {
        if (WideOps::fits(polys)) return f.template operator()<WithCoeff<WideOps, C>>();
        if (NarrowOps::fits(polys)) return f.template operator()<WithCoeff<NarrowOps, C>>();
    } catch (const PackedOverflow&) {
    }
    return f.template operator()<WithCoeff<VectorOps, C>>();
}

// f.template operator()<C>() with the row storage for primes p: 32 bits
// below 2^31, 64 bits below 2^62.
template <class F>
auto with_coeff(std::int64_t p, F&& f) {
    ZELK_ASSERT(p > 1 && p < (std::int64_t{1} << 62), "F4 modulo p needs a prime below 2^62");
    if (p < (std::int64_t{1} << 31)) return f.template operator()<std::int32_t>();
    return f.template operator()<std::uint64_t>();
}

}  // namespace zelk_poly::groebner::f4::fp
