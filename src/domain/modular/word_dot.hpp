#pragma once
// Unreduced dot products of 32-bit residues, the inner loop of the kernels
// that sum many small products before one reduction (compositions over
// GF(p) below 2^26, Dixon's matrix-vector products below 2^28).
#include <cstddef>
#include <cstdint>

namespace zelk_domain::modular {

// sum x[i] y[i] over i < len as a plain 64-bit sum: the caller bounds the
// entries and len so that it does not wrap. Eight entries a step by AVX2
// where the machine has it.
std::uint64_t dot32(const std::uint32_t* x, const std::uint32_t* y, std::size_t len);

}  // namespace zelk_domain::modular
