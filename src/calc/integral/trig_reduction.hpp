#pragma once
// Stage "trig_reduction": closed forms for
//   A  c / (a + b*T(u))^n,
//   B  (p + q*T(u)) / (a + b*T(u))^n, T = sin or cos, n = 2..6, by the
//      classical reduction down to order 1 (integrated again, else by the
//      half-angle substitution);
//   C  polynomial (degree <= 6, or a power <= 4 of a linear factor) times
//      sin(u) or cos(u), by repeated integration by parts;
// u = k*x + c0. Every failure is a decline; results are not checked.
#include <cstdint>
#include <optional>
#include <vector>

#include "atom/atom.hpp"

namespace zelk_calc::integral::trig_reduction {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;

// Integrands past this size are not looked at.
inline constexpr std::uint64_t kMaxNodes = 200;

// f = constants * rest * denominator^-order, denominator = a + b*T(arg).
struct DenomMatch {
    std::vector<Atom> constants;
    std::vector<Atom> rest;  // empty, or the product of the other factors
    Atom denominator;
    Atom a;
    Atom b;
    Atom arg;
    Atom slope;
    Atom disc;  // a^2 - b^2, never 0
    std::int64_t order = 0;
    bool is_sin = false;
};

// One term of a sum: free of x, coeff * sin/cos(arg), or anything else.
struct TrigTerm {
    enum class Kind : std::uint8_t { Constant, Trig, Other } kind = Kind::Other;
    Atom coeff;
    bool is_sin = false;
    Atom arg;
};

// coeff * x^power.
struct PolyTerm {
    Atom coeff;
    std::int64_t power;
};

std::optional<Atom> integrate_trig_reduction(AtomArena& arena, Atom f, Symbol x);

std::optional<DenomMatch> match_trig_denom(AtomArena& arena, Atom f, Symbol x);
// An antiderivative of denominator^-n.
std::optional<Atom> denom_integral(AtomArena& arena, const DenomMatch& m, std::int64_t n, Symbol x);
// The order-1 integral by h = tan(u/2): 2*s/(k*sqrt(disc)) * atan(w). Needs
// disc not a negative integer, and for a cosine an integer a != 0 (s is its
// sign).
std::optional<Atom> half_angle(AtomArena& arena, const DenomMatch& m, Symbol x);
TrigTerm split_trig_term(AtomArena& arena, Atom term, Symbol x);

// 1 and -1 for themselves, else atom^-1 raw. (Not the integrators' inv,
// which also inverts other numbers.)
Atom inv(AtomArena& arena, Atom atom);
// 1 for n = 0, the atom for n = 1, the exact power of an integer number
// (nothing on overflow), else the raw power.
std::optional<Atom> int_pow(AtomArena& arena, Atom atom, std::int64_t n);
// Even powers of sqrt(y) replaced by powers of y, through sums, products
// and powers; the result normalised where rebuilt.
Atom fold_sqrt_squares(AtomArena& arena, Atom atom);

}  // namespace zelk_calc::integral::trig_reduction
