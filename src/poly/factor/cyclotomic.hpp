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
    // the degree ord_d(p) of the modular factors of each Phi_d
    std::vector<std::uint64_t> modular_degrees;
    ZPoly rest;
};
std::optional<CyclotomicPart> cyclotomic_part(const ZPoly& f, std::uint64_t p,
                                              const std::vector<std::pair<WPoly, std::uint64_t>>& pieces);

// An upper bound on the degree of the cyclotomic part of f (degree >= 1):
// most polynomials give 0. cyclotomic_part(f, p, pieces, bound) takes it in
// place of computing it.
std::size_t cyclotomic_degree_bound(const ZPoly& f);
std::optional<CyclotomicPart> cyclotomic_part(const ZPoly& f, std::uint64_t p,
                                              const std::vector<std::pair<WPoly, std::uint64_t>>& pieces,
                                              std::size_t bound);

// f (monic, square-free) as a product of distinct Phi_d, by increasing d,
// with the first odd prime where f is square-free and the degree of the modular
// factors of each Phi_d there; nothing when f is no such product. Needs no
// factorisation modulo a prime: the d come from the power sums of f's roots.
// bound: cyclotomic_degree_bound(f).
struct CyclotomicProduct {
    std::vector<std::uint64_t> orders;
    std::vector<ZPoly> factors;
    std::uint64_t prime = 0;
    std::vector<std::uint64_t> modular_degrees;
};
std::optional<CyclotomicProduct> cyclotomic_product(const ZPoly& f, std::size_t bound);

// False when f (monic) is certainly no product of distinct Phi_d: such a
// product is palindromic up to its sign and its roots' power sums are at most
// deg f in absolute value. Costs a pass over f, not the degree bound's products.
bool may_be_cyclotomic_product(const ZPoly& f);

inline constexpr std::uint64_t kMaxCyclotomicDegree = 1u << 20;

}  // namespace zelk_poly::factor::cyclotomic
