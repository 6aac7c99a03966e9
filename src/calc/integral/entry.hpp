#pragma once
// The front door of integration. integrate_with_options normalises the
// integrand, resets the thread's budgets, runs the elementary pass and
// simplifies what it gives. integrate_raw, the elementary pass, integrates
// by table and linearity (numbers, the variable, powers and sin, cos, exp,
// log of linear arguments, sums term by term, constant factors of
// products) and hands everything else to the stage driver; the integrators
// call it again for their sub-integrals.
#include <string_view>

#include "atom/atom.hpp"
#include "calc/integral/call.hpp"

namespace zelk_calc::integral {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;

// An antiderivative of f in x, or the unevaluated Integral(f, x); normalised.
// `rules` lets the driver use the integral rule table. Never fails.
// Default rules for at most 20 passes, calculus rules for at most 10, normal form.
Atom tidy(AtomArena& arena, Atom r);

Atom integrate_with_options(AtomArena& arena, Atom f, Symbol x, bool rules);
inline Atom integrate_with_options(AtomArena& arena, Atom f, std::string_view x, bool rules) {
    return integrate_with_options(arena, f, Symbol::intern(x), rules);
}

// The heuristic integrator alone, as a top-level call: its antiderivative
// simplified and normalised, or the normal form of Integral(f, x).
Atom integrate_heuristic(AtomArena& arena, Atom f, Symbol x);

// The elementary pass at `call.depth` (Integral(f, x) from depth 9 on,
// without the driver). The result is raw; it may be or hold Integral nodes.
Atom integrate_raw(AtomArena& arena, Atom f, Symbol x, IntegrateCall call);
inline Atom integrate_raw(AtomArena& arena, Atom f, std::string_view x, IntegrateCall call) {
    return integrate_raw(arena, f, Symbol::intern(x), call);
}

// f with every three-term sum that is the square of a sum linear in x
// replaced by that square, bottom-up; `fold_here` says whether f itself may
// be folded (the arguments of sqrt and bases of non-numeric powers may not).
Atom fold_linear_squares(AtomArena& arena, Atom f, Symbol x, bool fold_here);

}  // namespace zelk_calc::integral
