#pragma once
// Stage "special": antiderivatives in error functions, Fresnel integrals,
// sine/cosine (and hyperbolic) integrals and exponential integrals. Gaussians
// and sin/cos of x^2, the quotients exp(c*x)/x, sin(x)/x, ..., and a
// polynomial of degree <= 8 times one special function (or its square, or
// Ei(p, u)) of a linear argument u. Results are raw; the driver normalises.
//
// The closed forms below are recurrences, each with a step budget: a spent
// budget or an unsupported parameter gives nothing.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "atom/atom.hpp"

namespace zelk_calc::integral::special {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;

// Step budgets the stage hands to the recurrences.
inline constexpr unsigned kBudget = 14;
inline constexpr unsigned kEiBudget = 16;
// Coefficient lists hold at most this many entries (degree 8).
inline constexpr std::size_t kMaxCoeffs = 9;

// Heads of special factors, by code.
struct Head {
    enum Code : std::uint8_t { Erf = 0, Erfc = 1, Erfi = 2, Si = 3, Ci = 4, Shi = 5, Chi = 6, Ei = 7 };
    Code code;
    static std::optional<Head> from_name(std::string_view name);
    std::string_view name() const;
};

// u = a*x + b, a and b normalised and free of x, a not 0.
struct Linear {
    Atom u;
    Atom b;
    Atom a;
    Atom x;
    bool b_zero;
};

using Coeffs = std::vector<Atom>;

std::optional<Atom> integrate_special(AtomArena& arena, Atom f, Symbol x);
// exp, sin, cos, sinh or cosh of a linear form times a rational function over
// Q, by its partial fractions (special_fractions.cpp); nothing when a term
// does not close.
std::optional<Atom> integrate_special_fractions(AtomArena& arena, Atom f, Symbol x);

// Atom builders that clean as they go (ones and zeros dropped).
Atom muln(AtomArena& arena, std::span<const Atom> factors);
Atom muln(AtomArena& arena, std::initializer_list<Atom> factors);
Atom addn(AtomArena& arena, std::span<const Atom> terms);
Atom addn(AtomArena& arena, std::initializer_list<Atom> terms);
// base^n: numbers by repeated squaring when n > 0 and it fits 64 bits,
// else the power node (the base for n = 1).
Atom powi_clean(AtomArena& arena, Atom base, std::int64_t n);
// A number with the opposite value, else -1*t.
Atom negate(AtomArena& arena, Atom t);

// Coefficients c_0..c_d of a polynomial in x, d <= 8; nothing for anything else.
std::optional<Coeffs> poly_coeffs(AtomArena& arena, Atom f, Symbol x);
std::optional<Coeffs> poly_mul(AtomArena& arena, const Coeffs& p, const Coeffs& q);
// (true, e) for x or x^e with a number e >= 1.
std::pair<bool, std::int64_t> x_power(Atom f, Symbol x);
// (c, n) for c * (x^e)^d with d < 0, n = e*(-d) > 0, c free of x.
std::optional<std::pair<Atom, std::int64_t>> neg_power_monomial(AtomArena& arena, Atom f, Symbol x);

// x^2, or (-1*...*x*...*-1)^2 with exactly one x.
bool is_x_squared(Atom w, Atom x);
std::optional<Linear> lin_of(AtomArena& arena, Atom u, Symbol x);

// Functions of int_pow_trig.
enum class Trig : std::uint8_t { Sin = 0, Cos = 1, Sinh = 2, Cosh = 3 };
enum class Family : std::uint8_t { Circular, Hyperbolic };

// Antiderivatives in x (x may be any atom standing for the variable).
std::optional<Atom> int_pow_exp(AtomArena& arena, Atom x, Atom k, std::int64_t n, unsigned budget);
std::optional<Atom> int_pow_trig(AtomArena& arena, Atom x, std::int64_t n, Trig fn, unsigned budget);
std::optional<Atom> int_pow_exp_quad(AtomArena& arena, Atom x, std::int64_t n, std::int64_t k, unsigned budget);
std::optional<Atom> int_exp_over_pow(AtomArena& arena, Atom x, Atom k, std::int64_t n, unsigned budget);
// x^m * G(x) * exp(s*x^2), G = erfi for s = 1, erf for s = -1.
std::optional<Atom> m_gauss(AtomArena& arena, Atom x, std::int64_t s, std::int64_t m, unsigned budget);
// (x^m S C, x^m S Sn); which 0: Si/Shi, 1: Ci/Chi.
std::optional<std::pair<Atom, Atom>> ab_pair(AtomArena& arena, Atom x, Family family, int which, std::int64_t m,
                                             unsigned budget);
// x^m * Ei(p, u) in the record's variable.
std::optional<Atom> j_ei(AtomArena& arena, const Linear& rec, std::int64_t m, std::int64_t p, unsigned budget);
// u^-n * Ei(p, u) in u.
std::optional<Atom> d_order(AtomArena& arena, Atom u, std::int64_t n, std::int64_t p, unsigned budget);

}  // namespace zelk_calc::integral::special
