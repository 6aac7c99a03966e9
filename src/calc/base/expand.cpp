#include "calc/base/expand.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "atom/traverse.hpp"
#include "core/interrupt.hpp"

namespace zelk_calc::expand {

using zelk_atom::Atom;
using zelk_atom::AtomArena;

namespace {

// One worker for both expanders: without a counter nothing is charged. A
// post-order walk: a sum or product is rebuilt from its expanded children
// (a product then distributed), in the order plain recursion would take, so
// the charges come in the same order too. Shared subterms are expanded anew
// each time they occur: each occurrence is charged.
class Expander {
public:
    Expander(AtomArena& arena, std::uint64_t* budget) : arena_(arena), budget_(budget) {}

    std::optional<Atom> run(Atom a) {
        Atom r = zelk_atom::traverse::post_order<Atom>(a, *this);
        if (failed_) return std::nullopt;
        return r;
    }

    // The walk's hooks (see atom/traverse.hpp). A failed expansion walks on
    // without looking at anything.
    bool known(Atom a, Atom& out) {
        if (failed_) {
            out = Atom();
            return true;
        }
        if (a.is_add() || a.is_mul()) return false;
        out = a.is_pow() ? power(a) : a;
        return true;
    }

    Atom leave(const zelk_atom::traverse::Node<Atom>& n) {
        if (failed_) return Atom();
        std::span<const Atom> kids = n.kids;
        if (n.atom.is_add()) {
            if (std::equal(kids.begin(), kids.end(), n.atom.args().begin(), [](Atom x, Atom y) { return x.same(y); }))
                return n.atom;
            return arena_.add(kids);
        }
        factors_.assign(kids.begin(), kids.end());
        return distribute();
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

    Atom fail() {
        failed_ = true;
        return Atom();
    }

    // A small power of a sum, multiplied out one factor at a time.
    Atom power(Atom a) {
        Atom base = a.base(), e = a.exp();
        if (!base.is_add() || !e.is_num() || e.num() < 2 || e.num() > 8) return a;
        if (budget_) {
            std::uint64_t t = base.children().size(), cost = 1;
            for (std::int64_t i = 0; i < e.num(); ++i) {
                if (__builtin_mul_overflow(cost, t, &cost)) {
                    *budget_ = UINT64_MAX;
                    return fail();
                }
            }
            if (!charge(cost)) return fail();
        }
        // Nested walks: each level of powers within powers at least squares
        // the work, so this nests only a few levels before the budget (or the
        // user's patience) runs out.
        Atom acc = base;
        for (std::int64_t i = 1; i < e.num(); ++i) {
            auto next = run(arena_.mul({acc, base}));
            if (!next) return Atom();
            acc = *next;
        }
        return acc;
    }

    // The product of the expanded factors in `factors_`, spread over its
    // first sum, then each resulting product over its next one: the
    // recursion "replace the sum by each of its terms and distribute again"
    // on an explicit stack, charging in the same order. A term that is itself
    // a sum is spread at the same position in turn.
    Atom distribute() {
        struct Level {
            std::size_t at;       // position of the sum in factors_
            Atom sum;
            std::size_t next;     // its next term
            std::size_t results;  // where its products start in done
        };
        std::vector<Level> levels;
        std::vector<Atom> done;
        std::vector<Atom>& factors = factors_;
        // The product as it stands, or a new level over its first sum.
        auto open = [&]() -> bool {
            zelk_core::interrupt::poll();
            std::size_t j = 0;
            while (j < factors.size() && !factors[j].is_add()) ++j;
            if (j == factors.size()) {
                done.push_back(arena_.mul(factors));
                return true;
            }
            if (!charge(factors[j].children().size())) return false;
            levels.push_back(Level{j, factors[j], 0, done.size()});
            return true;
        };
        if (!open()) return fail();
        while (!levels.empty()) {
            Level& top = levels.back();
            auto terms = top.sum.children();
            if (top.next < terms.size()) {
                factors[top.at] = terms[top.next++];
                if (!open()) return fail();
                continue;
            }
            factors[top.at] = top.sum;
            Atom s = arena_.add(std::span<const Atom>(done.data() + top.results, done.size() - top.results));
            done.resize(top.results);
            done.push_back(s);
            levels.pop_back();
        }
        return done.back();
    }

    AtomArena& arena_;
    std::uint64_t* budget_;
    bool failed_ = false;
    std::vector<Atom> factors_;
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
