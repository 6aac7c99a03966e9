/*
 * Chinese remaindering into a signed integer: the constructor stores, for each pair i < j, p_i^-1
 * mod p_j with its Shoup quotient, plus M = p_0 .. p_(t-1) and floor(M / 2) on t + 1 limbs.
 * symmetric then turns residues into Garner digits and runs Horner on limbs, reusing its member
 * buffers.
 */
#include "domain/modular/garner.hpp"

#include "core/error.hpp"

namespace zelk_domain::modular {

Garner::Garner(std::span<const std::uint64_t> primes)
    : one_q_(primes.size()),
      inverse_(primes.size() * primes.size()),
      inverse_q_(primes.size() * primes.size()),
      modulus_(primes.size() + 1, 0),
      digits_(primes.size()) {
    ZELK_ASSERT(!primes.empty(), "Garner needs a prime");
    const std::size_t t = primes.size();
    mods_.reserve(t);
    for (std::uint64_t p : primes) mods_.emplace_back(p);
    for (std::size_t j = 0; j < t; ++j) {
        const WordModulus& m = mods_[j];
        one_q_[j] = m.shoup(1);
        for (std::size_t i = 0; i < j; ++i) {
            // p_i may exceed p_j, so it is reduced first; equal primes leave residue 0, which has
            // no inverse, and the assert fires.
            const auto inverse = m.inv(m.reduce(primes[i]));
            ZELK_ASSERT(inverse.has_value(), "Garner primes must be distinct");
            inverse_[i * t + j] = *inverse;
            inverse_q_[i * t + j] = m.shoup(*inverse);
        }
    }
    modulus_[0] = 1;
    // Starting from one limb, each multiply by a word adds at most one limb, so t + 1 limbs hold
    // M.
    for (std::uint64_t p : primes) zelk_domain::integer::limbs::mul_add_1(modulus_.data(), t + 1, p, 0);
    half_ = modulus_;
    zelk_domain::integer::limbs::rshift(half_.data(), half_.data(), t + 1, 1);
}

zelk_domain::integer::Integer Garner::symmetric(const std::uint64_t* r, std::size_t stride) {
    const std::size_t t = mods_.size(), limbs = t + 1;
    digits(r, stride, digits_.data());
    value_.assign(limbs, 0);
    // Horner from the top digit: for t = 2, value = d_1 p_0 + d_0.
    for (std::size_t j = t; j-- > 0;) zelk_domain::integer::limbs::mul_add_1(value_.data(), limbs, mods_[j].modulus(), digits_[j]);
    bool negative = false;
    // Values above floor(M / 2) stand for x - M: with M = 15 and half 7, x = 8 becomes magnitude 7
    // and negative.
    if (zelk_domain::integer::limbs::cmp(value_.data(), half_.data(), limbs) > 0) {
        zelk_domain::integer::limbs::sub(value_.data(), modulus_.data(), limbs, value_.data(), limbs);
        negative = true;
    }
    return zelk_domain::integer::Integer::from_words(value_, negative);
}

}  // namespace zelk_domain::modular
