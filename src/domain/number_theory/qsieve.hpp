#pragma once
// Self-initialising quadratic sieve with one large prime, for odd composites
// of roughly 20 to 100 digits that are not perfect powers. Its running time
// depends only on the size of n, not on its factors, which makes it the method
// of choice once rho has failed on a number of that size.
#include <optional>

#include "core/random.hpp"
#include "domain/integer.hpp"

namespace zelk_domain::number_theory::factor {

// A divisor 1 < d < n, or nothing when the relations yield only trivial splits.
std::optional<integer::Integer> quadratic_sieve(const integer::Integer& n,
                                                zelk_core::random::Xoshiro256pp& rng);

}  // namespace zelk_domain::number_theory::factor
