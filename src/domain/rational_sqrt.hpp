#pragma once
// Exact square roots of rationals, for the callers that keep an answer
// rational when it can be and write a surd otherwise.
#include <optional>

#include "domain/rational.hpp"

namespace zelk_domain::rational {

// The rational r >= 0 with r^2 = x, when x is such a square; nothing else
// (negative x included).
std::optional<Rational> exact_sqrt(const Rational& x);

}  // namespace zelk_domain::rational
