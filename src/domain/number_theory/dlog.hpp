#pragma once
// Discrete logarithm: g^x = h (mod p) by baby-step giant-step, or by
// Pohlig-Hellman over the prime-power factors of the order of g for prime p.
// Every answer is the smallest exponent in the range searched and is checked
// by one modular power. A baby-step table larger than kMaxBabySteps entries is
// refused with a UserError before anything is allocated.
#include <cstdint>
#include <optional>

#include "domain/integer.hpp"

namespace zelk_domain::number_theory::dlog {

using integer::Integer;

inline constexpr std::uint64_t kMaxBabySteps = std::uint64_t{1} << 22;

// x in [0, ord(g mod p)) with g^x = h (mod p), p meant to be prime; nothing otherwise.
std::optional<Integer> dlog_pohlig_hellman(const Integer& g, const Integer& h, const Integer& p);
// x >= 0 with g^x = h (mod p), searched over [0, p); any modulus (g invertible).
std::optional<Integer> dlog_bsgs(const Integer& g, const Integer& h, const Integer& p);
// Smallest x < (m + 1) * m with g^x = h (mod p), m = isqrt(n) + 1; n >= 0.
std::optional<Integer> bsgs_bounded(const Integer& g, const Integer& h, const Integer& p,
                                    const Integer& n);

}  // namespace zelk_domain::number_theory::dlog
