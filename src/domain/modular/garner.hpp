#pragma once
// Chinese remaindering modulo distinct word primes p_0 .. p_(t-1) by Garner's
// mixed-radix form x = d_0 + p_0 (d_1 + p_1 (d_2 + ...)), 0 <= d_j < p_j:
// the digits by word products with precomputed inverses, then either the
// value modulo another word (Horner on words) or the symmetric integer
// (Horner on limbs). No big-number arithmetic until the result is built.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "domain/integer.hpp"
#include "domain/modular/word_modulus.hpp"

namespace zelk_domain::modular {

class Garner {
public:
    // Distinct primes below 2^63.
    explicit Garner(std::span<const std::uint64_t> primes);

    std::size_t size() const { return mods_.size(); }

    // The digits d[0 .. t) of the x in [0, M) with x = r[j * stride] mod p_j;
    // each residue must lie below its prime.
    void digits(const std::uint64_t* r, std::size_t stride, std::uint64_t* d) const {
        const std::size_t t = mods_.size();
        for (std::size_t j = 0; j < t; ++j) {
            const WordModulus& m = mods_[j];
            std::uint64_t x = r[j * stride];
            for (std::size_t i = 0; i < j; ++i) {
                const std::size_t ij = i * t + j;
                // d_i mod p_j by Shoup's product with 1: any word is accepted.
                x = m.mul_shoup(m.sub(x, m.mul_shoup(d[i], 1, one_q_[j])), inverse_[ij], inverse_q_[ij]);
            }
            d[j] = x;
        }
    }

    // x mod m from its digits.
    std::uint64_t reduce(const WordModulus& m, const std::uint64_t* d) const {
        std::size_t j = mods_.size() - 1;
        if (j == 0) return m.reduce(d[0]);
        std::uint64_t v = d[j];  // any word: reduce_wide takes the whole product
        while (j-- > 0) v = m.reduce_wide(u128{v} * mods_[j].modulus() + d[j]);
        return v;
    }

    // The x in (-M/2, M/2] with x = r[j * stride] mod p_j (residues below
    // their primes). Not const: it reuses its buffers.
    zelk_domain::integer::Integer symmetric(const std::uint64_t* r, std::size_t stride);

private:
    std::vector<WordModulus> mods_;
    std::vector<std::uint64_t> one_q_;                 // shoup(1) modulo p_j
    std::vector<std::uint64_t> inverse_, inverse_q_;  // [i * t + j]: p_i^-1 modulo p_j, i < j
    std::vector<std::uint64_t> modulus_, half_;       // M and floor(M / 2) on t + 1 limbs
    std::vector<std::uint64_t> digits_, value_;
};

}  // namespace zelk_domain::modular
