#pragma once
// Lowest terms for the coefficients of a product a * b over Q, from the
// integer product of the cleared numerators. Coefficient k sums a_i b_(k-i)
// over a window of i, so its denominator divides the lcm of a's denominators
// in that window times b's: every coefficient divides out the rest of
// da * db exactly. What it shares with the windows' lcms then comes from the
// denominators' factor base when they are words (word_denominators.hpp), or
// else from gcds against those lcms, far smaller than da and db for the
// early and late coefficients.
#include <span>
#include <vector>

#include "domain/integer.hpp"
#include "domain/rational.hpp"

namespace zelk_domain::rational {

// out[k] = num[k] / (da db) in lowest terms, with da and db the lcms of a's
// and b's denominators and num the product of the numerators cleared over
// them (num is consumed).
void reduce_product(std::vector<zelk_domain::integer::Integer>& num, std::span<const Rational> a,
                    std::span<const Rational> b, const zelk_domain::integer::Integer& da,
                    const zelk_domain::integer::Integer& db, std::vector<Rational>& out);

}  // namespace zelk_domain::rational
