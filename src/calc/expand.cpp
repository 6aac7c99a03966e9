#include "calc/expand.hpp"

#include <vector>

#include "atom/walk.hpp"
#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace zelk_calc::expand {

using zelk_atom::Atom;
using zelk_atom::AtomArena;

namespace {

// One worker for both expanders: without a counter nothing is charged.
class Expander {
public:
    Expander(AtomArena& arena, std::uint64_t* budget) : arena_(arena), budget_(budget) {}

    std::optional<Atom> run(Atom a) {
        zelk_core::interrupt::poll();
        if (a.is_pow()) return power(a);
        if (a.is_add() || a.is_mul()) return chain(a);
        return a;
    }

private:
    // False once the counter has passed the budget.
    bool charge(std::uint64_t amount) {
        if (!budget_) return true;
        std::uint64_t sum;
        if (__builtin_add_overflow(*budget_, amount, &sum)) sum = UINT64_MAX;
        *budget_ = sum;
        return sum <= kTermBudget;
    }

    std::optional<Atom> power(Atom a) {
        Atom base = a.base(), e = a.exp();
        if (!base.is_add() || !e.is_num() || e.num() < 2 || e.num() > 8) return a;
        if (budget_) {
            std::uint64_t t = base.children().size(), cost = 1;
            for (std::int64_t i = 0; i < e.num(); ++i) {
                if (__builtin_mul_overflow(cost, t, &cost)) {
                    *budget_ = UINT64_MAX;
                    return std::nullopt;
                }
            }
            if (!charge(cost)) return std::nullopt;
        }
        Atom acc = base;
        for (std::int64_t i = 1; i < e.num(); ++i) {
            auto next = run(arena_.mul({acc, base}));
            if (!next) return std::nullopt;
            acc = *next;
        }
        return acc;
    }

    // Sums and products. Raw chains nest to the left without bound, so the
    // left spine is walked in a loop (bottom first) and only the other
    // children are expanded recursively; the order of the work, and so of
    // the charges, is that of plain recursion.
    std::optional<Atom> chain(Atom a) {
        std::vector<Atom> spine = zelk_atom::walk::left_spine(a);
        std::optional<Atom> below;
        for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
            auto children = it->children();
            std::vector<Atom> parts;
            parts.reserve(children.size());
            for (std::size_t i = 0; i < children.size(); ++i) {
                if (i == 0 && below) {
                    parts.push_back(*below);
                    continue;
                }
                auto r = run(children[i]);
                if (!r) return std::nullopt;
                parts.push_back(*r);
            }
            below = it->is_add() ? std::optional<Atom>(arena_.add(parts)) : distribute(parts);
            if (!below) return std::nullopt;
        }
        return below;
    }

    // The product of already expanded factors, spread over its first sum.
    // An expanded atom expands to itself at no charge, so the product with
    // one factor replaced by a term of its (expanded) sum is distributed
    // directly: the same result and charges as expanding that product anew.
    std::optional<Atom> distribute(std::vector<Atom>& factors) {
        zelk_core::interrupt::poll();
        std::size_t j = 0;
        while (j < factors.size() && !factors[j].is_add()) ++j;
        if (j == factors.size()) return arena_.mul(factors);
        Atom sum = factors[j];
        ZELK_ASSERT(sum.is_add(), "distributed factor is a sum");
        if (!charge(sum.children().size())) return std::nullopt;
        std::vector<Atom> terms;
        terms.reserve(sum.children().size());
        for (Atom term : sum.children()) {
            factors[j] = term;
            auto r = distribute(factors);
            if (!r) return std::nullopt;
            terms.push_back(*r);
        }
        factors[j] = sum;
        return arena_.add(terms);
    }

    AtomArena& arena_;
    std::uint64_t* budget_;
};

}  // namespace

std::optional<Atom> expand_rec(AtomArena& arena, Atom a, std::uint64_t& budget) {
    return Expander(arena, &budget).run(a);
}

std::optional<Atom> expand_bounded(AtomArena& arena, Atom a) {
    std::uint64_t budget = 0;
    std::optional<Atom> r;
    try {
        r = expand_rec(arena, a, budget);
    } catch (const zelk_atom::DepthError&) {
        return std::nullopt;  // too deep to build: keep the unexpanded form
    }
    if (!r || *r == a) return std::nullopt;
    return r;
}

Atom expand_unbounded(AtomArena& arena, Atom a) { return *Expander(arena, nullptr).run(a); }

}  // namespace zelk_calc::expand
