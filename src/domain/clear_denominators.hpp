#pragma once
// A vector of rationals as integers over one common denominator: x_i = n_i / d
// with d the lcm of the denominators (d = 1 for an empty or all-integer vector).
#include <span>
#include <vector>

#include "domain/integer.hpp"
#include "domain/rational.hpp"

namespace zelk_domain::rational {

struct ClearedDenominators {
    std::vector<zelk_domain::integer::Integer> numerators;
    zelk_domain::integer::Integer denominator;
};

ClearedDenominators clear_denominators(std::span<const Rational> xs);

}  // namespace zelk_domain::rational
