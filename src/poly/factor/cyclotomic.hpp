#pragma once
// Cyclotomic factors of integer polynomials: which Phi_d divide f, found from
// its image modulo one prime and certified by exact division. Products of
// cyclotomic polynomials (x^n +- 1 among them) split into many modular
// factors of one degree at every prime, which makes their recombination the
// costliest there is, while each Phi_d is known to be irreducible.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "poly/core/dense.hpp"

namespace zelk_poly::factor::cyclotomic {

using zelk_poly::dense::WPoly;
using zelk_poly::dense::ZPoly;

// The d-th cyclotomic polynomial (d >= 1).
ZPoly cyclotomic_polynomial(std::uint64_t d);

// Phi_d for every d with Phi_d | f, by increasing d, and the cofactor f / prod
// Phi_d; nothing when f has no cyclotomic factor. f is square-free modulo the
// word prime p, with its monic image's distinct-degree pieces (product of the
// factors of degree e, e) given: Phi_d splits there into factors of degree
// ord_d(p), which rules out all but a few d. Degrees beyond
// kMaxCyclotomicDegree are not searched (nothing is returned).
struct CyclotomicPart {
    std::vector<std::uint64_t> orders;
    std::vector<ZPoly> factors;
    ZPoly rest;
};
std::optional<CyclotomicPart> cyclotomic_part(const ZPoly& f, std::uint64_t p,
                                              const std::vector<std::pair<WPoly, std::uint64_t>>& pieces);

inline constexpr std::uint64_t kMaxCyclotomicDegree = 1u << 20;

}  // namespace zelk_poly::factor::cyclotomic
