#pragma once
// Rule-based simplification: bottom-up passes in which each node gets the
// first rule of the list that fires on it, until a pass changes nothing or
// the pass limit is reached.
#include <span>

#include "atom/atom.hpp"
#include "rewrite/rules.hpp"

namespace zelk_rewrite::simplify {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using rules::Rule;

// At least two passes (the first is never compared with the input) and at
// most max_passes; a limit below 2 makes exactly one pass. The result is raw:
// callers normalise it.
Atom simplify(AtomArena& arena, Atom a, std::span<const Rule> rules, unsigned max_passes);

}  // namespace zelk_rewrite::simplify
