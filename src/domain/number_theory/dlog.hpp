#pragma once
// Discrete logarithm: g^x = h (mod p) by baby-step giant-step, or by
// Pohlig-Hellman over the prime-power factors of the order of g for prime p.
// Every answer is the smallest exponent in the range searched and is checked
// by one modular power. A baby-step table larger than kMaxBabySteps entries is
// refused with a UserError before anything is allocated. Inside
// Pohlig-Hellman, prime orders past 2^30 are solved by Pollard's rho in
// constant memory instead (faster once the table leaves the caches), up to
// orders below 2^kMaxRhoOrderBits.
#include <cstdint>
#include <optional>

#include "domain/integer.hpp"

namespace zelk_domain::number_theory::dlog {

using integer::Integer;

inline constexpr std::uint64_t kMaxBabySteps = std::uint64_t{1} << 22;
// Rho takes about 1.25 sqrt(q) products: about 2^32 for a 64-bit order;
// much wider ones would not finish, and are refused like an oversized table.
inline constexpr std::uint64_t kMaxRhoOrderBits = 64;

// x in [0, ord(g mod p)) with g^x = h (mod p), p meant to be prime; nothing otherwise.
std::optional<Integer> dlog_pohlig_hellman(const Integer& g, const Integer& h, const Integer& p);
// Smallest x >= 0 with g^x = h (mod p), any modulus p. A base sharing a factor
// with p is handled by trying the first exponents directly and then dividing
// the common factor out of the congruence.
std::optional<Integer> dlog_bsgs(const Integer& g, const Integer& h, const Integer& p);
// Smallest x < (m + 1) * m with g^x = h (mod p), m = isqrt(n) + 1; n >= 0.
std::optional<Integer> bsgs_bounded(const Integer& g, const Integer& h, const Integer& p,
                                    const Integer& n);
// The x in [0, q) with g^x = h (mod p), where p is an odd prime and g has prime
// order q; h must lie in the group of g. Pollard's rho (parallel collision
// search on a 32-adding walk, distinguished points in a table of a few
// thousand entries); nothing only if the final check fails.
std::optional<Integer> dlog_rho(const Integer& g, const Integer& h, const Integer& p,
                                const Integer& q);

}  // namespace zelk_domain::number_theory::dlog
