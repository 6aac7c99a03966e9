#pragma once
// The calculus rule set: the default rules followed by identities of the
// elementary functions at special points (exp(0), log(1), sin(0), cos(0),
// tan(0), (-1)*(-1), 1^n).
#include <span>

#include "rewrite/rules.hpp"

namespace zelk_calc::rules {

// Sixteen rules built in `arena`: the nine default rules, then the seven
// calculus rules. Built on the first call for a store and kept with it, so
// the span lives as long as `arena`.
std::span<const zelk_rewrite::rules::Rule> calculus_rules(zelk_atom::AtomArena& arena);

}  // namespace zelk_calc::rules
