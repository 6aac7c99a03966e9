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

}  // namespace zelk_atom::walk
