#pragma once
// Copies atoms from one store into another: every node of the source is
// rebuilt in the target store, so the copy shares no node with the source
// and outlives it. Each distinct source node is copied once; the walk keeps
// its own stack, so any depth the stores allow is copied without recursion.
#include <optional>

#include "atom/atom.hpp"

namespace zelk_atom::copy {

struct Options {
    // Rebuild every sum and product of n terms as n - 1 binary nodes nested
    // to the left, a + b + c as (a + b) + c: the raw atom that reading the
    // printed form back gives. Off: node for node, structurally equal.
    bool left_nested_chains = false;
    // When set, a variable or call whose name it rejects stops the copy.
    bool (*accept_name)(Symbol name) = nullptr;
    // The store `a` lives in. When given, a node it knows to be its own normal
    // form (normalize's memo) whose copy has the very same shape is recorded
    // as such in the target store, so normalising the copy does not redo it.
    const AtomArena* source = nullptr;
    // With left_nested_chains and a source: a sum or product that is its own
    // normal form there, with at most one number, is copied as it is rather
    // than as a chain, and recorded as a normal form. The raw atom then
    // differs from the chain, but its normal form (and that of any atom built
    // on it) is the same: for callers that normalise the copy at once. Only
    // the top two levels, all that normalising asks about, are recorded.
    bool keep_normal_lists = false;
};

// The copy of `a` (an atom of another store) in `to`; nothing when a name is
// rejected or, with left_nested_chains, a sum or product has fewer than two
// terms (no printed text reads back as such a node). Throws DepthError when a
// rebuilt node is too deep.
std::optional<Atom> copy(AtomArena& to, Atom a, const Options& options);

// The structural copy of `a` in `to`.
Atom copy(AtomArena& to, Atom a);

}  // namespace zelk_atom::copy
