#pragma once
// The ODE solver: simplifies the equation, runs the forced method or the
// classified ones in order, and returns the first solution that passes the
// check of solution_check; "unsolved" when every method declines.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "atom/atom.hpp"
#include "calc/ode/classify.hpp"
#include "rewrite/rules.hpp"

namespace zelk_calc::ode {

using classify::ODEInput;
using classify::ODEType;

struct ODESolution {
    // Fixed numbers: the text renderer switches on them.
    enum class Tag : std::uint8_t { Explicit = 0, Implicit = 1, Parametric = 2, Series = 3, System = 4, Unsolved = 5 };

    Tag tag = Tag::Unsolved;
    // Explicit: y = atoms[0]; Implicit: atoms[0] = C; Parametric: x, y;
    // Series: atoms[0]; System: every atom; Unsolved: the simplified equation.
    std::vector<zelk_atom::Atom> atoms;
    std::uint32_t terms = 0;  // Series
    zelk_atom::Atom func;     // Unsolved
    std::string var;          // Unsolved
    std::string constant = "C";  // Implicit: the name on the right, free in the equation

    static ODESolution explicit_solution(zelk_atom::Atom y) { return {Tag::Explicit, {y}, 0, {}, {}}; }
    static ODESolution implicit_solution(zelk_atom::Atom f) { return {Tag::Implicit, {f}, 0, {}, {}}; }
    static ODESolution series(std::uint32_t count, zelk_atom::Atom s) { return {Tag::Series, {s}, count, {}, {}}; }
};

// No forced method.
inline constexpr std::uint8_t kNoHint = 255;

// `method` is an ODEType code (0-8) to force that method alone, or kNoHint.
ODESolution dsolve(zelk_atom::AtomArena& arena, const ODEInput& in, std::uint8_t method);
// The same with the calculus rule set of `arena` built already (a method
// that solves a lowered equation passes its own).
ODESolution dsolve(zelk_atom::AtomArena& arena, const ODEInput& in, std::uint8_t method,
                   std::span<const zelk_rewrite::rules::Rule> calculus_rules);

}  // namespace zelk_calc::ode
