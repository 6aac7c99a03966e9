#pragma once
// Antiderivatives through t = tan(v) hold atan(alpha + beta*tan(v)), which
// jumps by pi where tan(v) has a pole even when the integrand is continuous
// there. Written through v and sine and cosine instead, the same derivative
// holds on the whole line.
#include "atom/atom.hpp"

namespace zelk_calc::integral {

// r with each atan(alpha + beta*tan(v)), alpha and beta numbers, written
//   s*v + atan(N/D), N = alpha*C^2 + (beta - s)*S*C, D = C^2 + s*alpha*S*C + |beta|*S^2,
// s the sign of beta, S = sin(v), C = cos(v); atan(tan(v)) is v. When D has
// zeros (alpha^2 >= 4|beta|) the angle is shifted by a constant atan(tau):
// atan((N - tau*D)/(D + tau*N)), tau chosen so that D + tau*N has none. Both differ
// by a constant between two poles of tan(v), so r' is unchanged; only
// where that atan enters r linearly with a coefficient free of x. cot(v)
// is read as tan(pi/2 - v).
// With symbols in alpha or beta (or atanh in place of atan), a staircase in
// v beside the atan instead, times beta's sign (beta*(beta^2)^(-1/2) when
// its factors do not tell it; see staircase in the source). staircases_only leaves the number forms and
// atan(tan(v)) alone: the steps other stages wrote stay.
zelk_atom::Atom continuous_tan_atans(zelk_atom::AtomArena& arena, zelk_atom::Atom r, zelk_atom::Symbol x,
                                     bool staircases_only = false);

// r with the share c*atan(k/P) of each atan(k/P) (P linear in x, k and c
// free of x) written as -c*atan(P/k): the two differ by c*pi/2 times the
// sign of P/k, a constant on each side of P = 0, where atan(k/P) jumps and
// the integrand need not (x*atan(1/x) through t = 1/x gives atan(1/x)/2).
zelk_atom::Atom continuous_reciprocal_atans(zelk_atom::AtomArena& arena, zelk_atom::Atom r, zelk_atom::Symbol x);

}  // namespace zelk_calc::integral
