#pragma once
// What the number-field factoriser's files share: the integer form of a
// rational polynomial, norms from a given shift on, the factoring of a norm,
// and the route for a field's own defining polynomial (defining.cpp).
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "poly/factor/algebraic.hpp"

namespace zelk_poly::factor::algebraic::internal {

// Where the modular gcds of the factoriser and of gcd_anf draw their primes:
// an image modulo a 30-bit prime costs what one modulo 3 costs and tells ten
// times the bits, so coefficients with large numerators and denominators
// need a few images, not dozens.
inline constexpr std::uint64_t kLargeGcdPrimes = std::uint64_t{1} << 30;

QPoly as_qpoly(const std::vector<Rational>& c);
// The primitive integer polynomial of a rational one (content and sign as the
// integer primitive part leaves them).
ZPoly primitive_integer_form(const std::vector<Rational>& coeffs);
// norm_with_shift over the shifts from `first` on; the shifts below must be
// known not to give a square-free norm.
std::optional<NormWithShift> norm_with_shift_from(const MinPoly& m, const AnfPoly& f, std::uint64_t first);
// The factors of factor_square_free_rationals(n), in its order unless
// `ordered` is false, comparing more primes first (those of compared_from
// when given).
std::vector<QPoly> factor_norm(const QPoly& n, bool ordered = true,
                               std::function<std::vector<std::uint64_t>()> compared_from = {});

// The factors of the defining polynomial f = monic m (integral) over its own
// field, as factor_square_free_in_field lists them: the conjugates of alpha
// that lie in the field give linear factors at once, the norm of what is
// left is the norm of f divided by theirs, and only that quotient is
// factored over Z; the norm factors are then put in the order in which
// factor_square_free lists the whole norm. Nothing when a step does not apply.
std::optional<std::vector<AnfPoly>> factor_defining(const MinPoly& m, const ZPoly& mz, const AnfPoly& f);

}  // namespace zelk_poly::factor::algebraic::internal
