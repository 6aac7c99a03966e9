#pragma once
// Products over GF(2) on bits: 64 coefficients a word, words multiplied
// carry-less (PCLMULQDQ), Karatsuba on blocks of words above a few dozen.
// Word products modulo 2 take this route where the processor has the
// instruction (and AVX2 for the packing); the results are those of every
// other route.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zelk_poly::dense::detail {

// Whether the processor runs the kernels below (PCLMULQDQ and AVX2).
bool gf2_available();

// r[0 .. na + nb) = a b for bit-packed a (na words) and b (nb words), both
// nonempty; r overlaps neither.
void gf2_mul_words(const std::uint64_t* a, std::size_t na, const std::uint64_t* b, std::size_t nb,
                   std::uint64_t* r);

// One coefficient (0 or 1) a word <-> 64 coefficients a word.
std::vector<std::uint64_t> gf2_pack(std::span<const std::uint64_t> a);
void gf2_unpack(const std::uint64_t* bits, std::size_t n, std::uint64_t* out);

// a b modulo 2 for residue vectors (entries 0 or 1, both nonempty): out
// gets len a + len b - 1 entries, untrimmed. Needs gf2_available().
void gf2_product(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b, std::vector<std::uint64_t>& out);

}  // namespace zelk_poly::dense::detail
