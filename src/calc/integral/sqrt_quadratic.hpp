#pragma once
// One square root of a quadratic Q = a*x^2 + b*x + c: closed forms for
// polynomials times sqrt(Q) or over it, Q^(±3/2), 1/(x*sqrt(Q)),
// 1/(x^2*sqrt(Q)), sqrt(a*x^2 + c)/x^k (a > 0 > c, real on both sides) and
// a linear denominator; Euler's substitution for any
// other integrand in sqrt(Q) when Q has two distinct rational roots.
// Coefficients may hold parameters. A negative rational leading (or
// constant) coefficient gives "asin", anything else "log" (no absolute
// values). Everything declines with nothing.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "atom/atom.hpp"

namespace zelk_calc::integral::sqrt_quadratic {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;

struct SqrtQuadratic {
    Atom c;         // constant coefficient
    Atom b;         // of var
    Atom a;         // of var^2
    Atom var;       // the variable atom
    Atom radicand;  // Q, normalised
    Atom root;      // sqrt(Q)
};

// p0 + p1*x + p2*x^2.
using Poly2 = std::array<Atom, 3>;

// The stage: nothing declines.
std::optional<Atom> integrate_sqrt_quadratic(AtomArena& arena, Atom f, Symbol x);

// b^2 - 4ac, folded to a number when it is one.
Atom delta(AtomArena& arena, const SqrtQuadratic& ctx);
// The exact root of a rational square, sqrt(e) for anything else but a
// negative rational, which gives nothing.
std::optional<Atom> sqrt_emit(AtomArena& arena, Atom e);
// -e, normalised.
Atom negated(AtomArena& arena, Atom e);
// The exact value of a numeric atom, (numerator, denominator > 0) in lowest
// terms; nothing when it is not numeric or a part leaves 64 bits.
std::optional<std::pair<std::int64_t, std::int64_t>> eval_rational(Atom e);
// e as a number when eval_rational gives one, else e.
Atom fold_rational(AtomArena& arena, Atom e);
// e with the numeric factors of every product multiplied into one fraction.
Atom fold_numeric_rationals(AtomArena& arena, Atom e);

std::optional<Atom> int_inv_sqrt(AtomArena& arena, const SqrtQuadratic& ctx);     // ∫ dx/S
std::optional<Atom> int_inv_x_sqrt(AtomArena& arena, const SqrtQuadratic& ctx);   // ∫ dx/(x S)
std::optional<Atom> int_inv_x2_sqrt(AtomArena& arena, const SqrtQuadratic& ctx);  // ∫ dx/(x^2 S)
// ∫ x dx/S, given ∫ dx/S (needed only when b is not 0).
std::optional<Atom> int_x_inv_sqrt(AtomArena& arena, const SqrtQuadratic& ctx, std::optional<Atom> i0);
// ∫ x S dx, given ∫ S dx (needed only when b is not 0).
std::optional<Atom> int_x_sqrt(AtomArena& arena, const SqrtQuadratic& ctx, std::optional<Atom> f);
std::optional<Atom> int_inv_q32(AtomArena& arena, const SqrtQuadratic& ctx, Atom p0);  // ∫ p0 dx/S^3
std::optional<Atom> poly_times_sqrt(AtomArena& arena, const SqrtQuadratic& ctx, const Poly2& p);
std::optional<Atom> poly_over_sqrt(AtomArena& arena, const SqrtQuadratic& ctx, const Poly2& p);

// p*q when its degree stays at most 2.
std::optional<Poly2> convolve(AtomArena& arena, const Poly2& p, const Poly2& q);
// ∫ p0 * S^sign / (m*x + n) dx by T = m*x + n.
std::optional<Atom> try_linear_den(AtomArena& arena, Atom f, const SqrtQuadratic& ctx, Atom p0, int sign, Atom m,
                                   Atom n, Symbol x);
// e with every sqrt(q) (argument compared in normal form) and every power
// of one, and every q^(k/2), written in s.
Atom replace_sqrt_forms(AtomArena& arena, Atom e, Atom q, Atom s);
// e with every call sqrt(q), q the same atom, replaced by s.
Atom replace_sqrt_atom(AtomArena& arena, Atom e, Atom q, Atom s);

}  // namespace zelk_calc::integral::sqrt_quadratic
