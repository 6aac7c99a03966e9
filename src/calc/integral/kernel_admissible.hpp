#pragma once
// Tidying of integrands after a kernel substitution: the test that a form in
// t can go to the algebraic integrator, the merging of powers of equal bases
// (the normal form keeps t*t apart), and the split of factors free of t.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "atom/atom.hpp"

namespace zelk_calc::integral::kernel_subst {

// Largest exponent denominator of a power of t that is admissible.
inline constexpr std::int64_t kMaxRootDegree = 6;
// Distinct bases merged in one product.
inline constexpr std::size_t kMaxMergedBases = 32;
// Largest |numerator| and denominator of a merged exponent written as a power.
inline constexpr std::int64_t kMaxMergedExponent = 64;

// The exponent e as n/d in lowest terms, d > 0, when it is an integer n,
// n*p^-1 or p^-1 (p a positive integer).
std::optional<std::pair<std::int64_t, std::int64_t>> rational_exponent(zelk_atom::Atom e);

// No variable x, no call holding t, and every power whose base holds t has
// a rational exponent with denominator at most 6.
bool is_admissible_t(zelk_atom::Atom a, std::string_view x, std::string_view t);

// (factors free of t, in order; the rest): for a product the rest is 1, its
// one factor holding t, or the normal form of the product of those; a
// non-product free of t gives ([a], 1), any other atom ([], a).
std::pair<std::vector<zelk_atom::Atom>, zelk_atom::Atom> split_constants(zelk_atom::AtomArena& arena,
                                                                         zelk_atom::Atom a, std::string_view t);

// Every (c*g)^(n/d) with d >= 2, c free of t and g holding t, becomes
// c^(n/d) * g^(n/d); other powers are normalised, calls left alone.
zelk_atom::Atom split_constant_powers(zelk_atom::AtomArena& arena, zelk_atom::Atom a, std::string_view t);

// split_constant_powers, then in every product the powers of equal bases
// holding t merged into one (a factor whose merged exponent would leave 64
// bits or exceed 64 stays as it was), and (b^(2k))^(n/d) as b^(2kn/d) when
// that exponent is an even integer.
zelk_atom::Atom combine_like_powers(zelk_atom::AtomArena& arena, zelk_atom::Atom a, std::string_view t);

}  // namespace zelk_calc::integral::kernel_subst
