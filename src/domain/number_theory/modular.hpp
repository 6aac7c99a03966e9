#pragma once
// Modular toolkit on Integer: extended gcd, inverse, balanced remainder,
// Chinese remainders (moduli need not be coprime) and the Jacobi symbol.
// "mod" below is the floor remainder: it takes the sign of the modulus.
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "domain/integer.hpp"

namespace zelk_domain::number_theory {

using integer::Integer;

// (g, x, y) with g = gcd(a, b) >= 0 and a*x + b*y = g (iterative, truncated division).
std::tuple<Integer, Integer, Integer> extended_gcd(const Integer& a, const Integer& b);

// x in [0, m) with a*x = 1 (mod m); nothing when m < 2 or gcd(a, m) != 1.
std::optional<Integer> mod_inv(const Integer& a, const Integer& m);

// a mod m moved into (-m/2, m/2]; m/2 itself stays positive. m must be nonzero.
Integer symmetric_mod(const Integer& a, const Integer& m);

// Jacobi symbol (a / n); 0 when n <= 0 or n is even.
std::int8_t jacobi(const Integer& a, const Integer& n);

// Floor remainder a mod m (sign of m); m must be nonzero.
Integer floor_mod(const Integer& a, const Integer& m);

namespace crt {

// x = r1 (mod m1), x = r2 (mod m2): (x, L) with L = (m1 / g) * m2, g = gcd(m1, m2),
// x = solution mod L. Nothing when r1 != r2 (mod g). A zero modulus is a UserError.
std::optional<std::pair<Integer, Integer>> crt(const Integer& r1, const Integer& m1,
                                               const Integer& r2, const Integer& m2);

// The (residue, modulus) pairs folded left to right with crt; nothing for an
// empty list or an inconsistent system. A zero modulus is a UserError.
std::optional<std::pair<Integer, Integer>> crt_many(
    const std::vector<std::pair<Integer, Integer>>& pairs);

}  // namespace crt

// The message for a zero modulus given to crt.
inline constexpr const char* kZeroModulusMessage = "crt modulus must be nonzero";

}  // namespace zelk_domain::number_theory
