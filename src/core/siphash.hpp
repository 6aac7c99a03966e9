#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds): the stable
// hash of printed expressions and double-double numbers, equal in every run.
#include <cstddef>
#include <cstdint>

namespace zelk_core::siphash {

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const void* data, std::size_t len);

}  // namespace zelk_core::siphash
