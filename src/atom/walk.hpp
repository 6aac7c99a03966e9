#pragma once
// Small walks over atoms that every layer needs (all built on atom/traverse.hpp).
#include <utility>
#include <vector>

#include "atom/atom.hpp"

namespace zelk_atom::walk {

// Appends every distinct function sub-expression of `a` with its name: inner
// before outer, each structurally distinct one once (also not if `out`
// already held it), in order of completion: sin(cos(x)) + cos(x) gives
// cos(x), then sin(cos(x)).
void collect_funs_into(Atom a, std::vector<std::pair<Symbol, Atom>>& out);

// The left spine of a sum or product: `a`, then its first child while that
// has the same kind, and so on (top first). Raw chains a + b + c + ... are
// left spines of unbounded length. For other atoms: just `a`. (A walk gets
// a chain's levels from traverse::post_order with kFlattenChains.)
std::vector<Atom> left_spine(Atom a);

// The bottom of the left spine (the first node of the chain to complete).
Atom spine_bottom(Atom a);

}  // namespace zelk_atom::walk
