#pragma once
// p-adic lifting of one reduced basis modulo p to a basis over the rationals:
// the engine's second road, tried once when many images have not given a
// verified candidate. Newton steps p^k -> p^(k+1) with a Jacobian measured by
// perturbing one coefficient at a time; rational reconstruction from the
// second step on; a candidate is returned when two steps in a row give it
// and it passes verify_candidate. Runs on the calling thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "poly/groebner/fp_poly.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::groebner::multi_modular {

// The lifting is a fast path: past these sizes it declines and the engine
// goes on with primes. Slots are the non-leading coefficients of the basis;
// entries are the nonzero values of one step's correction system.
inline constexpr std::size_t kMaxLiftSlots = 4096;
inline constexpr std::size_t kMaxLiftEntries = 20'000'000;
inline constexpr int kMaxLiftSteps = 64;

struct LiftSettings {
    std::size_t slots = kMaxLiftSlots;
    std::size_t entries = kMaxLiftEntries;
    // Measure the Jacobian at every step instead of once (for tests: the
    // outcome is the same).
    bool remeasure = false;
};

// A verified basis as primitive integer polynomials in the basis order, or
// nothing. basis is the reduced monic basis modulo p (2^30 < p < 2^31) of the
// ideal of inputs; poll runs between Newton steps and may throw to cancel.
std::optional<std::vector<zelk_poly::sparse::ZPolynomial>> hensel_lift_groebner(
    std::span<const zelk_poly::sparse::ZPolynomial> inputs, std::int64_t p,
    std::span<const zelk_poly::sparse::FPolynomial> basis, const std::function<void()>& poll = {},
    LiftSettings settings = {});
// The same from an image's word polynomials.
std::optional<std::vector<zelk_poly::sparse::ZPolynomial>> hensel_lift_groebner(
    std::span<const zelk_poly::sparse::ZPolynomial> inputs, std::int64_t p,
    std::span<const zelk_poly::groebner::f4::FpPoly> basis, const std::function<void()>& poll = {},
    LiftSettings settings = {});

}  // namespace zelk_poly::groebner::multi_modular
