#pragma once
// Stage "elliptic": a rational function of x times the square root of a
// rational function whose cleared radicand is c0*(1 - x^2)*(1 - m*x^2)
// (Legendre form). The answer is G/sqrt(W) plus EllipticF and EllipticE at
// amplitude asin(x) and parameter m = c4/c0, by an exact Hermite reduction
// on even quartics. Anything else, and any exact-arithmetic failure, is a
// decline.
#include <cstdint>
#include <optional>
#include <utility>

#include "atom/atom.hpp"
#include "calc/integral/elliptic_coeff.hpp"

namespace zelk_calc::integral::elliptic {

inline constexpr std::uint64_t kMaxNodes = 400;
inline constexpr unsigned kDecomposeBudget = 4000;
inline constexpr std::int64_t kMaxHalfExp = 64;  // |a| of a^(a/2), exclusive
inline constexpr std::int64_t kMaxIntExp = 24;   // |a| of an integer power

// The normalised antiderivative of f in x, or nothing. unit_interval: x
// stays in [-1, 1] (x = sin(phi)), so the outer real interval of a root
// with m > 0 needs no care.
std::optional<Atom> integrate_elliptic(AtomArena& arena, Atom f, Symbol x, bool unit_interval = false);

// f as rat * sqrt(radicand); one budget unit per node looked at, nothing
// when it runs out or f has another shape.
std::optional<Dec> decompose(AtomArena& arena, Atom f, Symbol x, unsigned& budget);

// v^(a/d) for d = 1 or 2.
std::optional<Dec> apply_pow(Dec v, std::int64_t a, std::int64_t d);
// v^a for |a| <= kMaxIntExp.
std::optional<Dec> pow_int(const Dec& v, std::int64_t a);
// An x-free atom as a constant.
Dec dec_const(Atom a);

// An exponent read as a fraction n/k: a number, k^-1 with k > 0, or a
// product of at most one of each (not empty, nothing else). Not reduced.
std::optional<std::pair<std::int64_t, std::int64_t>> exp_fraction(Atom e);

// For W = w0 + w2 x^2 + w4 x^4 with w0 + w2 + w4 = 0 and r of degree <= 3:
// (G, h) with r = G'W - GW'/2 + hW, so r/W^(3/2) = (G/sqrt(W))' + h/sqrt(W).
// Nothing when w0 = w4 or a product overflows its caps.
std::optional<std::pair<Poly, Poly>> hermite_even(AtomArena& arena, const Poly& w, const Poly& r);

}  // namespace zelk_calc::integral::elliptic
