#pragma once
// Multiplicative functions from the factorisation of |n|: divisor count,
// Euler's totient, Moebius, divisor sums and Liouville's lambda. Each is 0 at
// n = 0 and depends only on |n|.
#include <cstdint>

#include "domain/integer.hpp"

namespace zelk_domain::number_theory::functions {

using integer::Integer;

// sigma_k results are refused (UserError) when k * bits(|n|) exceeds this.
inline constexpr std::uint64_t kMaxSigmaBits = std::uint64_t{1} << 27;

Integer divisor_tau(const Integer& n);
Integer euler_phi(const Integer& n);
int mobius(const Integer& n);
Integer divisor_sigma(const Integer& n, std::uint32_t k);
int liouville_lambda(const Integer& n);

}  // namespace zelk_domain::number_theory::functions
