#pragma once
// Antiderivatives through t = tan(v) hold atan(alpha + beta*tan(v)), which
// jumps by pi where tan(v) has a pole even when the integrand is continuous
// there. Written through v and sine and cosine instead, the same derivative
// holds on the whole line.
#include "atom/atom.hpp"

namespace zelk_calc::integral {

// r with each atan(alpha + beta*tan(v)), alpha and beta numbers with
// alpha^2 < 4|beta| (so that the form below has no pole), written
//   s*v + atan((alpha*C^2 + (beta - s)*S*C)/(C^2 + s*alpha*S*C + |beta|*S^2)),
// s the sign of beta, S = sin(v), C = cos(v); atan(tan(v)) is v. Both differ
// by a constant between two poles of tan(v), so r' is unchanged; only
// where that atan enters r linearly with a coefficient free of x. cot(v)
// is read as tan(pi/2 - v).
zelk_atom::Atom continuous_tan_atans(zelk_atom::AtomArena& arena, zelk_atom::Atom r, zelk_atom::Symbol x);

}  // namespace zelk_calc::integral
