#pragma once
// Products of large natural numbers (64-bit limbs) by number-theoretic
// transforms over primes p = c 2^32 + 1 in (2^49, 2^50) held in doubles:
// residues are signed doubles, a product modulo p is an FMA pair (the rounded
// product and its exact error) less p times the rounded quotient, four lanes
// at a time with AVX2. The operands are cut into b-bit digits, b chosen with
// the number of primes (2 to 8) so that each digit convolution stays below
// the primes' product; the transforms' lengths are powers of two and the
// prime count is picked to keep the padding small. The residues are joined
// by Garner's form and added back at their digit offsets, so the work is
// linear in the length but for the transforms. Results are exact and
// identical on every path.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "domain/integer.hpp"
#include "domain/modular/word_modulus.hpp"

namespace zelk_domain::modular::limb_product {

// Whether the transforms beat GMP's product for these lengths (measured
// figures in limb_product.cpp); never without AVX2.
bool worthwhile(std::size_t an, std::size_t bn);

// r[0 .. an + bn) = a b, an, bn >= 1; r overlaps neither a nor b. a == b with
// an == bn squares (one transform per prime). Memory: scratch of about
// (2 + primes) transform lengths of 8 bytes plus the digit pieces, and root
// tables of 16 bytes per point and prime: about 13 times the operands' bytes
// at the largest size (2^23 by 2^23 limbs: 0.9 GiB scratch, 0.75 GiB roots).
// Scratch is kept per thread for the next product while it totals at most
// 64 MiB; root tables stay for the largest transform used so far. Polls
// Ctrl-C at each level of the whole-array passes and through the
// recombination, weighed by the work.
void mul(std::uint64_t* r, const std::uint64_t* a, std::size_t an, const std::uint64_t* b, std::size_t bn);

// Which butterfly kernel runs (tests run both; Auto takes AVX2 when the
// processor has it).
enum class Kernel { Auto, Plain, Avx2 };
void mul_with(Kernel kernel, std::uint64_t* r, const std::uint64_t* a, std::size_t an, const std::uint64_t* b,
              std::size_t bn);
bool has_avx2();
// AVX-512 with its 52-bit multiply-adds: Auto's coefficient-wise products
// from 13 primes take their residues, Garner's digits and the coefficients
// with them (Plain and Avx2 keep the double kernels and word products).
bool has_ifma();

// Polynomial products over Z coefficient by coefficient: residues modulo t
// of the same primes, t the least with 2^(49 t) above twice every product
// coefficient, transforms of the product's length rounded up to a power of
// two, and the coefficients rebuilt from Garner's digits. For coefficients
// of a few hundred to a few thousand bits this needs about half the
// transform points of Kronecker's digits (no digit holds a convolution of
// digits). out gets len a + len b - 1 entries, untrimmed (both nonempty).
// Memory: t + 2 rows of the transform length n in doubles, the operands'
// 48-bit pieces in doubles, and root tables of 16 n bytes for each of the t
// primes, kept for later products (so callers bound t n).
inline constexpr std::size_t kMaxCoefficientPrimes = 48;
// The quadratic product for short operands: one size check for all the
// multiply-adds (out_k is below min(len) 2^(bits a + bits b)) in place of
// one per term. False, out untouched, when the sizes come near the 2^32-bit
// limit: the checked product then says which term passes it.
bool schoolbook_product(std::span<const zelk_domain::integer::Integer> a,
                        std::span<const zelk_domain::integer::Integer> b,
                        std::vector<zelk_domain::integer::Integer>& out);
// The prime count for operands of an, bn entries whose largest
// coefficients' bits sum to `bits` (the route needs it at most
// kMaxCoefficientPrimes).
std::size_t coefficient_primes(std::size_t an, std::size_t bn, std::uint64_t bits);
void coefficient_product(std::span<const zelk_domain::integer::Integer> a,
                         std::span<const zelk_domain::integer::Integer> b,
                         std::vector<zelk_domain::integer::Integer>& out);
void coefficient_product_with(Kernel kernel, std::span<const zelk_domain::integer::Integer> a,
                              std::span<const zelk_domain::integer::Integer> b,
                              std::vector<zelk_domain::integer::Integer>& out);

// Products of residue vectors modulo a word m without Kronecker's digits:
// each residue is one coefficient of the transforms, modulo the first t
// primes with 2^(49 t) above shorter (m - 1)^2 (residue_primes), and
// each entry comes out of its Garner digits modulo m. One prime below 2^16
// up to 2^17 entries. out gets len a + len b - 1 entries, untrimmed (both
// nonempty). Memory: t + 2 rows of the transform length in doubles.
std::size_t residue_primes(const WordModulus& m, std::size_t shorter);
void residue_product(const WordModulus& m, std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                     std::vector<std::uint64_t>& out);

}  // namespace zelk_domain::modular::limb_product
