#pragma once
// Products of residue vectors by number-theoretic transforms over word primes
// p = c 2^32 + 1 in (2^61, 2^62): a forward transform of each operand in
// place (decimation in frequency, bit-reversed out), the pointwise products,
// the inverse (decimation in time, natural order out) with 1/n folded into
// the pointwise step. Butterflies keep values in [0, 2p) (4p < 2^64) and
// multiply by the fixed roots with Shoup's precomputed quotients. The lengths
// are powers of two; the root tables (16 bytes per point of the longest
// transform so far, per prime) are kept for the process.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "domain/integer.hpp"
#include "domain/modular/word_modulus.hpp"

namespace zelk_domain::modular::ntt {

// The i-th transform prime, largest first (found on first use).
std::uint64_t prime(std::size_t i);

// Primes p = c 2^32 + 1 for transforms up to 2^32 points (here and in
// limb_product): the largest one below `below` (at least 2^33), a root of
// unity of order 2^32 modulo it (a power of a quadratic non-residue holds
// the whole 2-part of the group), and the powers of the roots of each
// transform level: put(half + j, w^j) for half = 1, 2, 4, ... below n and
// j < half, w = root^(2^32 / (2 half)) of order 2 half.
std::uint64_t transform_prime_below(std::uint64_t below);
std::uint64_t root_of_order_2_32(const WordModulus& m);
template <class Put>
void level_root_powers(const WordModulus& m, std::uint64_t root, std::size_t n, Put&& put) {
    for (std::size_t half = 1; half < n; half *= 2) {
        const std::uint64_t w = m.pow(root, (std::uint64_t{1} << 32) / (2 * half));
        std::uint64_t x = 1;
        for (std::size_t j = 0; j < half; ++j) {
            put(half + j, x);
            x = m.mul(x, w);
        }
    }
}

// From this length of the shorter operand on, a product modulo m is
// cheaper here than by Kronecker substitution (never, for small m).
std::size_t product_length(const WordModulus& m);

// The length of the transforms for a product of la by lb entries.
std::size_t transform_length(std::size_t la, std::size_t lb);

// a * b reduced modulo m.modulus() < 2^63, into out's len a + len b - 1
// entries (both operands nonempty, entries below m); with cyclic = n (a power
// of two, at least both lengths) a * b mod (x^n - 1) instead, into
// min(n, len a + len b - 1) entries. One transform prime when
// 2 min(len) (m - 1)^2 is below it, two when below their product, else three
// (exact up to 2^120 entries); Garner's formula then reduces each
// coefficient modulo m.
// Memory: 2 transforms of the transform length in words per prime used.
void word_product(const WordModulus& m, std::span<const std::uint64_t> a, std::span<const std::uint64_t> b,
                  std::vector<std::uint64_t>& out, std::size_t cyclic = 0);

// Rows of a 2 x 2 matrix S = (s0 s1; s2 s3) times columns (x, y): for each
// column c (cols[2c], cols[2c + 1]) the two entries s0 x + s1 y and
// s2 x + s3 y modulo m, into out[2c] and out[2c + 1] (untrimmed, as long as
// the longest of their terms; empty when both terms are). Each operand is
// transformed once however often it is used, so 2 x 2 by 2 x 2 costs 8
// transforms and 4 inverses in place of 8 products' 24. Entries below m;
// empty spans are zero polynomials. With cyclic = n (a power of two) every
// entry is taken modulo x^n - 1 (operands of any length, folded), into at
// most n entries: when the sums are known to be shorter than n, as where
// the top coefficients cancel, they come out whole from shorter transforms.
// Memory: (4 + 2 k) transform lengths per prime for k columns, plus the
// outputs.
void word_matrix_product(const WordModulus& m, std::span<const std::span<const std::uint64_t>> s,
                         std::span<const std::span<const std::uint64_t>> cols,
                         std::vector<std::vector<std::uint64_t>>& out, std::size_t cyclic = 0);

// a * b over the integers, multi-modular: each coefficient reduced modulo
// enough transform primes to hold 2 min(len) 2^(bits a + bits b), the
// products there, and the symmetric residues rebuilt by the CRT as a sum of
// y_i M / p_i (y_i from one product per prime) less the multiple of M that a
// floating estimate of sum y_i / p_i gives. out gets len a + len b - 1
// entries, untrimmed (both operands nonempty); with cyclic = n (a power of
// two, at least both lengths) a * b mod (x^n - 1) in min(n, len a + len b - 1)
// entries instead. Memory: one word per prime per output coefficient, two
// transforms, and the limbs of the inputs.
void integer_product(std::span<const zelk_domain::integer::Integer> a,
                     std::span<const zelk_domain::integer::Integer> b,
                     std::vector<zelk_domain::integer::Integer>& out, std::size_t cyclic = 0);
// The bit size of the largest |c_i| (0 when all are zero): what the
// multi-modular products size their primes by.
std::uint64_t max_bits(std::span<const zelk_domain::integer::Integer> c);

// How many transform primes integer_product takes for these operands.
std::size_t integer_primes(std::span<const zelk_domain::integer::Integer> a,
                           std::span<const zelk_domain::integer::Integer> b);

// The cyclic product modulo prime(i) on buffers of one power-of-two length n
// with entries below prime(i): fa becomes fa * fb mod (x^n - 1), fb is
// overwritten (square when fb is empty: fa * fa).
void cyclic_product(std::size_t i, std::span<std::uint64_t> fa, std::span<std::uint64_t> fb);

}  // namespace zelk_domain::modular::ntt
