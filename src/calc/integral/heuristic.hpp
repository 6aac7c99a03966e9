#pragma once
// Stage "heuristic", the last of the driver: by parts in LIATE order, six
// square-root patterns in asin, asinh and acosh, the tangent half-angle
// substitution for rational functions of sin and cos of one linear
// argument, and Euler's substitutions for square roots of quadratics. The
// first answer without an Integral wins; results are raw; every failure is
// a decline.
#include <cstdint>
#include <optional>

#include "atom/atom.hpp"

namespace zelk_calc::integral::heuristic {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;

// Node visits of the substitution walkers per entry of heuristic_integrate.
inline constexpr std::uint64_t kSubstNodeLimit = 100000;
// Largest substituted integrand either substitution integrates.
inline constexpr std::uint64_t kNodeGate = 100000;

// The four methods in order at heuristic depth `depth`; by parts only
// below depth 2. Nothing to decline.
std::optional<Atom> heuristic_integrate(AtomArena& arena, Atom f, Symbol x, unsigned depth);

// 0 log; 1 inverse trig and hyperbolic; 2 variables and their powers;
// 3 trig and hyperbolic; 4 exp; 5 everything else. A product takes its
// least factor's score, a power its innermost base's.
unsigned liate_score(Atom a);

// ---- Square-root readers ----

// u of u^(-1/2), or of w^-1 with w = u^(1/2).
std::optional<Atom> get_sqrt_base(Atom a);
// u of u^(1/2) (exponent 2^-1, or 1*2^-1 either order).
std::optional<Atom> get_sqrt_base_positive(Atom a);
// k of k^2 (k free of x), or the exact root of a positive square integer.
std::optional<Atom> extract_square_base(AtomArena& arena, Atom e, Symbol x);
// k when p + q is k^2 - x^2 (q = -1*x^2 either order).
std::optional<Atom> match_subtracted_squares(AtomArena& arena, Atom p, Atom q, Symbol x);
// k when the two-term sum s is x^2 + k^2, in either order.
std::optional<Atom> match_sum_squares_pattern(AtomArena& arena, Atom s, Symbol x);
// k when p + q is x^2 - k^2 (q = -1*s with s free of x, either order).
std::optional<Atom> match_x_minus_a_squared(AtomArena& arena, Atom p, Atom q, Symbol x);

// ---- Walkers of the substitutions ----

// x itself, numbers, sums of linear or x-free terms, products of variable
// nodes and x-free factors holding x.
bool is_linear_in(Atom a, Symbol x);
// Built from numbers, x-free atoms, sin and cos of arguments linear in x,
// sums, products and integer powers.
bool is_trig_rational(Atom a, Symbol x);
// Calls of sin or cos at any depth (saturating).
std::uint64_t trig_count(Atom a);

// The common argument of the sin and cos calls that hold x.
struct trig_linear_arg {
    // False when x occurs bare (outside sin, cos and x-free calls) or two
    // arguments differ; `state` keeps the first argument met.
    static bool visit(Atom a, Symbol x, std::optional<Atom>& state);
};

// a with sin(u) -> s and cos(u) -> c; nothing when x remains elsewhere, a
// sin or cos of another argument occurs, or SUBST_NODES runs out.
std::optional<Atom> substitute_trig_arg(AtomArena& arena, Atom a, Atom u, Symbol x, Atom s, Atom c);
// a with the variable x replaced by r, raw; nothing when SUBST_NODES runs out.
std::optional<Atom> substitute_atom(AtomArena& arena, Atom a, Symbol x, Atom r);
// a with sqrt(w) -> s where normalize(w) = r (not searched inside), and
// sqrt(w)^-1 -> s^-1.
Atom replace_sqrt(AtomArena& arena, Atom a, Atom r, Atom s);

// ---- Methods 3 and 4 ----

// Tangent half-angle: t = tan(u/2).
std::optional<Atom> try_half_angle(AtomArena& arena, Atom f, Symbol x);
// Euler's first (sqrt(Q) = rho*x + t) or second (sqrt(Q) = t*x + sigma)
// substitution, finished by the rational integrator; normalised.
std::optional<Atom> try_euler_substitution(AtomArena& arena, Atom f, Symbol x);

}  // namespace zelk_calc::integral::heuristic
