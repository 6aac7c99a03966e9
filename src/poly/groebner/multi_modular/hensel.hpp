#pragma once
// p-adic lifting of one reduced basis modulo p to a basis over the rationals:
// the engine's second road, tried once when many images have not given a
// verified candidate.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "poly/sparse.hpp"

namespace zelk_poly::groebner::multi_modular {

// A verified basis as primitive integer polynomials in the basis order, or
// nothing. The lifting is not built yet, so for now it always declines and
// the engine goes on with more primes.
std::optional<std::vector<zelk_poly::sparse::ZPolynomial>> hensel_lift_groebner(
    std::span<const zelk_poly::sparse::ZPolynomial> inputs, std::int64_t p,
    std::span<const zelk_poly::sparse::FPolynomial> basis);

}  // namespace zelk_poly::groebner::multi_modular
