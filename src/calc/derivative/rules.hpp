#pragma once
// The calculus rule set: the default rules followed by identities of the
// elementary functions at special points (exp(0), log(1), sin(0), cos(0),
// tan(0), (-1)*(-1), 1^n).
#include <vector>

#include "rewrite/rules.hpp"

namespace zelk_calc::rules {

// Sixteen rules built in `arena`: the nine default rules, then the seven
// calculus rules. Build once per operation and reuse across passes.
std::vector<zelk_rewrite::rules::Rule> calculus_rules(zelk_atom::AtomArena& arena);

}  // namespace zelk_calc::rules
