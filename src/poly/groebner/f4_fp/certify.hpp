#pragma once
// The certificate of an F4 basis modulo p: the reduced basis of F4's
// elements, the test that it generates the inputs, and its multiplication
// maps with the layouts a trace hands on.

#include <type_traits>

#include "poly/groebner/f4_fp/quotient.hpp"

namespace zelk_poly::groebner::f4::fp {

// The reduced basis from F4's elements: of those no later one made
// redundant, the ones whose leading monomial no other one divides, tails
// fully reduced, ascending by leading monomial. An rvalue basis gives up
// its kept elements instead of copying them (one copy fewer of the basis
// beside the reduction's matrix).
template <class Ops, class Basis>
    requires std::is_same_v<std::remove_cvref_t<Basis>, std::vector<Elem<MonoOf<Ops>>>>
std::vector<Elem<MonoOf<Ops>>> reduce_basis(Basis&& basis, const std::vector<char>& redundant, std::int64_t p,
                                            MonoOrder o, const Memory& memory,
                                            const ReduceLayout<MonoOf<Ops>>* follow = nullptr,
                                            ReduceLayout<MonoOf<Ops>>* note = nullptr, int* laid_count = nullptr) {
    using E = Elem<MonoOf<Ops>>;
    std::vector<char> keep(basis.size(), 0);
    for (std::size_t i = 0; i < basis.size(); ++i) {
        if (redundant[i]) continue;
        bool k = true;
        for (std::size_t j = 0; j < basis.size() && k; ++j)
            k = j == i || redundant[j] || !zelk_poly::sparse::monomial_divides(basis[j].lm, basis[i].lm);
        keep[i] = k;
    }
    std::vector<E> minimal;
    for (std::size_t i = 0; i < basis.size(); ++i) {
        if (!keep[i]) continue;
        if constexpr (std::is_const_v<std::remove_reference_t<Basis>> || std::is_lvalue_reference_v<Basis>) {
            minimal.push_back(basis[i]);
        } else {
            minimal.push_back(std::move(basis[i]));
        }
    }
    if constexpr (!std::is_lvalue_reference_v<Basis>) basis = {};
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

}  // namespace zelk_poly::groebner::f4::fp
