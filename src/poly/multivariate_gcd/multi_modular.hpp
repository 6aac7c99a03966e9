#pragma once
// The integer gcd from images modulo several word primes: the first by the
// recursive images modulo kGcdPrime (modular.hpp), the others on its
// monomials (skeleton.hpp), combined by Chinese remaindering on words. The
// number of primes follows the gcd's coefficients: candidates are tried once
// the lifted coefficients settle well below the modulus, and the primes stop
// at a coefficient bound for a factor of either input.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "domain/modular/word_modulus.hpp"
#include "poly/multivariate_gcd/modular.hpp"

namespace zelk_poly::multivariate_gcd {

// floor(log2 P) for the product P of the primes, at least.
std::uint64_t modulus_bits(const std::vector<std::uint64_t>& primes);

// The number with these words (least significant first) modulo m: each word
// times 2^(64 k) mod m from radix (grown as needed; start it empty for each
// m), summed. The products do not wait on one another, where Horner's rule
// over the words is one chain of reductions.
std::uint64_t words_mod(std::span<const std::uint64_t> words, const zelk_domain::modular::WordModulus& m,
                        std::vector<std::uint64_t>& radix);

// The first primitive candidate with a positive Lex-leading coefficient that
// accept takes (accept proves it, by trial division of both inputs and
// coprime cofactors say: the first image's monomials are only likely right);
// nothing when the first image fails, when several primes in a row do not
// fit its monomials, or when the modulus passed twice the bound with no
// candidate taken. f and g as for modular_gcd_candidate.
std::optional<ZPolynomial> multi_modular_gcd(const ZPolynomial& f, const ZPolynomial& g, const WordReduction& rf,
                                             const WordReduction& rg,
                                             const std::function<bool(const ZPolynomial&)>& accept);

}  // namespace zelk_poly::multivariate_gcd
