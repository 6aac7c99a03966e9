#pragma once
// The AVX-512 kernels of limb_product's coefficient-wise route: 52-bit
// multiply-adds for residues of whole coefficients, Garner's digits and the
// values rebuilt from them. Called only when has_ifma() holds.
#include <cstddef>
#include <cstdint>

namespace zelk_domain::modular::limb_product::ifma {

// The values sum_j d_j P_j of 8 entries at once in radix-2^52 columns.
void column_values(const std::uint64_t* digits, std::size_t stride, std::size_t t, const std::uint64_t* pi,
                   const std::size_t* first, std::size_t width, std::uint64_t* out);
// Residues modulo p of whole coefficients given as 52-bit pieces.
void residues(const std::uint64_t* q, std::size_t stride, std::size_t pieces, const std::uint64_t* w,
              const double* sign, std::size_t count, const double* c, double p1, double pinv1, double* out);
// Garner's digits of signed residues, by sums instead of a chain.
void garner_digits(const double* r, std::size_t stride, std::size_t t, const double* p, const double* pinv,
                   const std::uint64_t* q, const double* qinv, const double* c, std::size_t count,
                   std::uint64_t* digits);

}  // namespace zelk_domain::modular::limb_product::ifma
