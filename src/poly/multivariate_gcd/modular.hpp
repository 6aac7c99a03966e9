#pragma once
// A candidate for the integer gcd from its image modulo a word prime: the gcd
// over GF(p) by evaluation and dense interpolation in the last variable (the
// same recursion as over the integers, on machine words), scaled by the gcd
// of the Lex-leading coefficients and lifted to symmetric residues. Nothing
// proves it; callers check it by division over the integers.
#include <cstdint>
#include <optional>
#include <vector>

#include "poly/multivariate_gcd/gcd.hpp"

namespace zelk_poly::multivariate_gcd {

// The images sparse interpolation solves for, after the first of a level:
// bivariate in x_0 and x_1 (a dense gcd modulo p at each point of the other
// variables, far fewer points) where the estimated work falls (Auto),
// wherever they can (Bivariate), or always univariate in x_0 (the earlier
// route, kept as an oracle). All give the same candidate.
enum class SparseImages { Auto, Bivariate, Univariate };

// The gcd's image modulo kGcdPrime: its monomials (n_vars exponents each,
// end to end), the first the Lex-leading one in the images' order of the
// variables, with their residues, that one's 1; and scale, the gcd of f's
// and g's integer coefficients at their leading monomials in that order,
// a multiple of the gcd's own there (so scale times the image has the
// residues of an integer multiple of the gcd).
struct WordGcdImage {
    std::vector<std::uint64_t> monomials;
    std::vector<std::uint64_t> residues;
    zelk_domain::integer::Integer scale;
};
// Nothing when kGcdPrime divides scale or the images keep disagreeing.
std::optional<WordGcdImage> modular_gcd_image(const ZPolynomial& f, const ZPolynomial& g, const WordReduction& rf,
                                             const WordReduction& rg, SparseImages route = SparseImages::Auto);

// The primitive candidate with a positive Lex-leading coefficient for f and g
// (nonzero, the same n >= 1 variables); nothing when p divides the gcd of
// their leading coefficients or the images keep disagreeing.
std::optional<ZPolynomial> modular_gcd_candidate(const ZPolynomial& f, const ZPolynomial& g,
                                                 SparseImages route = SparseImages::Auto);
// The same from f's and g's reductions modulo kGcdPrime (f and g unchanged
// since, as the integer leading coefficient is read from them).
std::optional<ZPolynomial> modular_gcd_candidate(const ZPolynomial& f, const ZPolynomial& g, const WordReduction& rf,
                                                 const WordReduction& rg, SparseImages route = SparseImages::Auto);

}  // namespace zelk_poly::multivariate_gcd
