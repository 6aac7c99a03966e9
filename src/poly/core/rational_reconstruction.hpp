#pragma once
// A small fraction n/d with n = a d (mod m), found by the extended Euclidean
// algorithm with Wang's bound |n|, d <= isqrt(floor(m / 2)); nothing when no
// such fraction shows up in the remainder sequence, or when m = 0.
#include <optional>

#include "domain/integer.hpp"
#include "domain/rational.hpp"

namespace zelk_poly {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;

// |x| <= b, for b >= 0.
bool abs_le(const Integer& x, const Integer& b);
bool is_negative(const Integer& x);

// The fraction as a reduced Rational (denominator positive). a may be any
// integer; it is reduced into [0, m) first. m = 1 answers 0 for every a. A
// negative m is a broken precondition: the bound's square root panics
// "square root is imaginary" (unless a is a multiple of m, which answers 0).
std::optional<Rational> rational_reconstruction(const Integer& a, const Integer& m);

// rational_reconstruction(c, m), tried first as the symmetric residue of
// c den over den: a fraction within Wang's bound that matches c is the one
// the Euclidean sequence ends at (it is unique), so only the misses pay for
// the sequence. den >= 1 is any guess (the result never depends on it).
std::optional<Rational> rational_reconstruction_near(const Integer& c, const Integer& m, const Integer& den);

}  // namespace zelk_poly
