#pragma once
// Matching a pattern against an atom. Calls and powers match in order; sums
// and products associatively and commutatively, backtracking over which terms
// a wildcard takes. Every match is bounded by a step budget: running out is a
// failed match, never an error. The search needs no C stack per level of the
// pattern or element of its lists, so patterns read from the deepest atoms
// match on any thread.
#include <cstdint>
#include <span>

#include "core/small_vector.hpp"

#include "atom/atom.hpp"
#include "rewrite/pattern.hpp"

namespace zelk_rewrite::matcher {

using zelk_atom::Atom;
using zelk_atom::Symbol;
using zelk_rewrite::pattern::Pattern;

// Counted steps one top-level match may take; the step after the last
// allowed one reports Exhausted.
inline constexpr std::uint32_t MATCH_STEP_BUDGET = 10000;

enum class MatchOutcome : std::uint8_t { Matched, NoMatch, Exhausted };

using AtomList = boost::container::small_vector<Atom, 4>;

// One atom (Single) or an ordered, possibly empty list of atoms (Sequence).
class MatchValue {
public:
    static MatchValue single(Atom a) {
        MatchValue v;
        v.single_ = a;
        return v;
    }
    static MatchValue sequence(std::span<const Atom> atoms) {
        MatchValue v;
        v.is_sequence_ = true;
        v.items_.assign(atoms.begin(), atoms.end());
        return v;
    }
    bool is_single() const { return !is_sequence_; }
    bool is_sequence() const { return is_sequence_; }
    Atom atom() const { return single_; }                           // Single
    std::span<const Atom> atoms() const { return {items_.data(), items_.size()}; }  // Sequence

private:
    bool is_sequence_ = false;
    Atom single_;
    AtomList items_;
};

// Wildcard name -> bound value. Small: one entry per wildcard name.
class Bindings {
public:
    Bindings() noexcept {}  // user-provided: value-initialising must not zero the inline storage
    // Binds an unbound name; a name bound to an equal Single is Matched
    // unchanged; anything else is NoMatch.
    MatchOutcome insert_single(Symbol name, Atom atom);
    // The same for sequences: equal length and pairwise equal atoms.
    MatchOutcome insert_sequence(Symbol name, std::span<const Atom> atoms);
    // The value bound to `name`, or null.
    const MatchValue* get(Symbol name) const;
    void remove(Symbol name);
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        Symbol name;
        MatchValue value;
    };
    boost::container::small_vector<Entry, 4> entries_;
};

struct MatchResult {
    explicit MatchResult(MatchOutcome o) noexcept : outcome(o) {}
    MatchOutcome outcome;  // Matched, or why not
    Bindings bindings;     // meaningful when Matched
    explicit operator bool() const { return outcome == MatchOutcome::Matched; }
};

// Matches `pattern` against `atom` with fresh bindings and a fresh budget.
MatchResult match_pattern_with_budget(const Pattern& pattern, Atom atom);

}  // namespace zelk_rewrite::matcher
