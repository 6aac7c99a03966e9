#pragma once
// What the polynomial-operator methods share: atoms of rationals, the frame
// of the operator's variable, the basis from p factored over Q, forcing
// terms with their particular solutions, and the assembled answer.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "atom/atom.hpp"
#include "calc/ode/dsolve.hpp"
#include "calc/ode/first_order.hpp"
#include "calc/ode/util.hpp"
#include "domain/rational.hpp"

namespace zelk_calc::ode::polynomial_operator {

using zelk_domain::rational::Rational;

// Orders and forcing degrees beyond these decline: the work grows with
// their product and no textbook equation comes near.
inline constexpr std::size_t kMaxOrder = 12;
inline constexpr std::int64_t kMaxForcingDegree = 32;

// Atoms of rationals; `ok` turns false once one leaves the 64-bit range and
// the caller then declines.
struct Builder {
    zelk_atom::AtomArena& arena;
    bool ok = true;

    zelk_atom::Atom num(const Rational& r);
    zelk_atom::Atom power(zelk_atom::Atom base, std::int64_t k) {
        return k == 0 ? arena.num(1) : k == 1 ? base : arena.pow(base, arena.num(k));
    }
};

// The variable t of the operator: x, or log(L) for Cauchy-Euler.
struct Frame {
    zelk_atom::Atom x;
    std::optional<zelk_atom::Atom> base;  // L
    // the variable of the powers t^j at a repeated root when not t: x for
    // t = m*x (C*x*cos(k*x) rather than C*k*x*cos(k*x))
    std::optional<zelk_atom::Atom> plain = std::nullopt;

    zelk_atom::Atom t(zelk_atom::AtomArena& arena) const { return base ? arena.fun("log", {*base}) : x; }
    // exp(r*t) for a collected exponent r.
    zelk_atom::Atom exp_t(zelk_atom::AtomArena& arena, zelk_atom::Atom r) const {
        if (r.is_num(0)) return arena.num(1);
        if (base) return r.is_num(1) ? *base : arena.pow(*base, r);
        return arena.fun("exp", {r.is_num(1) ? x : arena.mul({r, x})});
    }
};

// One forcing term coeff * scale * t^m * exp(a*t) * {1, cos(b*t), sin(b*t)}.
enum class Wave { None, Cos, Sin };
struct ForcingTerm {
    zelk_atom::Atom coeff;
    Rational scale{1};
    Rational a, b;
    std::int64_t m = 0;
    Wave wave = Wave::None;
};

// sqrt(r) for r >= 0, square factors taken out as sqrt_atom does; nothing
// when a number leaves 64 bits.
std::optional<zelk_atom::Atom> surd(Builder& b, const Rational& r);
// The real cube root of q, cube factors taken out; nothing when a number
// leaves 64 bits.
std::optional<zelk_atom::Atom> real_cube_root(Builder& b, const Rational& q);
// The basis of p(D) y = 0 in the frame; nothing when p has an irreducible
// factor of degree 4 or more over Q (but r^4 + P r^2 + s^2), or a number
// leaves 64 bits. Cubic factors take their roots by radicals, or in cosine
// form when all three are real.
std::optional<std::vector<zelk_atom::Atom>> basis(Builder& b, const std::vector<Rational>& p, const Frame& frame);
// The rational roots of p (entry i the coefficient of D^i), each as often
// as its multiplicity.
std::vector<Rational> rational_roots(const std::vector<Rational>& p);
// The polynomial coefficients of `a` in v (entry i for v^i), or nothing
// when `a` is no polynomial with rational coefficients.
std::optional<std::vector<Rational>> rational_polynomial(zelk_atom::AtomArena& arena, zelk_atom::Atom a,
                                                         std::string_view v);
// The forcing g as a list of terms in t. For constant coefficients t = x;
// for Cauchy-Euler g is written in T = L and t = log(T), T^a is exp(a*t).
std::optional<std::vector<ForcingTerm>> forcing_terms(zelk_atom::AtomArena& arena, zelk_atom::Atom g,
                                                      zelk_atom::Atom var, bool euler);
// A particular solution of p(D) y = the forcing terms; nothing when a
// number leaves 64 bits.
std::optional<zelk_atom::Atom> particular(Builder& b, const std::vector<Rational>& p,
                                          const std::vector<ForcingTerm>& fs, const Frame& frame);
// C1*y1 + ... + Cn*yn.
zelk_atom::Atom general(zelk_atom::AtomArena& arena, const std::vector<zelk_atom::Atom>& basis);
zelk_atom::Atom simplify20(const first_order::MethodInput& in, zelk_atom::Atom a);
// The answer C1*y1 + ... + Cn*yn + yp of p(D) y = g in the frame, with g
// read as the forcing terms `fs`; for a second-order equation whose forcing
// is no sum of such terms, the particular part by variation of parameters
// with g/a2.
std::optional<ODESolution> solve(const first_order::MethodInput& in, const std::vector<Rational>& p,
                                 zelk_atom::Atom g, const std::optional<std::vector<ForcingTerm>>& fs,
                                 const Frame& frame, zelk_atom::Atom a2);

}  // namespace zelk_calc::ode::polynomial_operator
