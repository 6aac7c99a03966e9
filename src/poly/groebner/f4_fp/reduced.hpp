#pragma once
// F4 modulo p to the reduced basis: the run driven through its phases
// (loop.hpp), and the dispatch on monomials and row storage.

#include <type_traits>

#include "poly/groebner/f4_fp/loop.hpp"

namespace zelk_poly::groebner::f4::fp {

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
// (bench/groebner/groebner_fp.py --grevlex-rows, rows noon6 and katsura10),
// and without a trace only after a step that guessed (see
// F4Loop::early_certificate).
//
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
// With known and release (the vector polys refers to), the inputs are let
// go once the run holds them in its own form: such a run is exact and is
// never redone from them.
template <class Ops, class P>
std::vector<Elem<MonoOf<Ops>>> f4_reduced(const std::vector<P>& polys, std::int64_t p, MonoOrder o,
                                          bool exact = false, const hilbert::HilbertSeries* known = nullptr,
                                          F4Trace* record = nullptr, const F4Trace* replay = nullptr,
                                          std::unique_ptr<Certified<Ops>>* keep = nullptr, bool checked = false,
                                          F4Run* ran = nullptr, std::vector<P>* release = nullptr) {
    F4Run own;
    F4Run& run = ran != nullptr ? *ran : own;
    const PhaseRecording recording(run.phases);
    F4Loop<Ops> loop(p, o, exact, known, record, replay, keep, checked, run);
    if (!loop.start(polys)) return {};
    if (known != nullptr && release != nullptr) *release = {};
    std::vector<CriticalPair> selected;
    for (std::size_t step = 0; loop.waiting(); ++step) {
        zelk_core::interrupt::poll_now();
        Gate gate;
        {
            const PhaseScope phase(F4Phases::Update);
            std::optional<zelk_poly::pool::TeamScope> alone;
            if (loop.small()) alone.emplace(1);
            gate = loop.select(selected);
        }
        if (gate == Gate::Complete) break;
        if (gate == Gate::Owed) continue;
        auto fresh = loop.reduce_step(step, selected);
        const bool grew = !fresh.empty();
        {
            const PhaseScope phase(F4Phases::Update);
            std::optional<zelk_poly::pool::TeamScope> alone;
            if (loop.small()) alone.emplace(1);
            loop.absorb(std::move(fresh));
        }
        if (loop.replay != nullptr) {
            if (run.leads_at_test != nullptr && step == loop.replay->certify_after) {
                loop.leads_before_test(*run.leads_at_test);
                return {};
            }
            if (auto done = loop.replay_test(step)) return std::move(*done);
            continue;
        }
        if (auto done = loop.early_certificate(step, grew, selected.size())) return std::move(*done);
    }
    {
        const PhaseScope phase(F4Phases::Reduced);
        if (auto done = loop.finish()) return std::move(*done);
    }
    run.reran = true;
    ZELK_ASSERT(known == nullptr, "a run under a Hilbert series guessed");
    return f4_reduced<Ops>(polys, p, o, true, nullptr, record, nullptr, keep, checked, &run);
}

// An rvalue basis lets each element go once converted.
template <class Ops, class Basis>
    requires std::is_same_v<std::remove_cvref_t<Basis>, std::vector<Elem<MonoOf<Ops>>>>
std::vector<FpPoly> to_fppoly(Basis&& basis) {
    std::vector<FpPoly> out;
    out.reserve(basis.size());
    for (auto& e : basis) {
        FpPoly f;
        f.n_vars = e.n_vars;
        f.terms.reserve(e.terms.size());
        for (const auto& [m, c] : e.terms) f.terms.emplace_back(Ops::to_exponents(m, e.n_vars), c);
        out.push_back(std::move(f));
        if constexpr (!std::is_lvalue_reference_v<Basis>) e = {};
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
// below 2^31, 64 bits below 2^63.
template <class F>
auto with_coeff(std::int64_t p, F&& f) {
    ZELK_ASSERT(p > 1, "F4 modulo p needs a prime");
    if (p < (std::int64_t{1} << 31)) return f.template operator()<std::int32_t>();
    return f.template operator()<std::uint64_t>();
}

}  // namespace zelk_poly::groebner::f4::fp
