#pragma once
// The Diophantine equation of Hensel lifting solved by sparse
// interpolation when the support of every solution is known (a skeleton per
// solution): x_1 .. x_{n-1} are evaluated at powers of a random base point,
// one univariate equation in x_0 is solved per image, and each group of
// skeleton monomials sharing a power of x_0 is recovered by a shifted
// transposed Vandermonde solve. A result is returned only after it satisfies
// the equation exactly; otherwise nothing, and the caller solves densely.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/random.hpp"
#include "domain/finite_field.hpp"
#include "poly/core/dense.hpp"
#include "poly/sparse/sparse_images.hpp"
#include "poly/sparse/sparse.hpp"

namespace zelk_poly::factor::eez {

// Skeleton monomials with the same exponent of x_0.
struct SkeletonGroup {
    std::uint64_t degree;
    std::vector<ExponentVector> monomials;
};

// The caps: skeleton terms in total, and attempts with fresh base points
// (bench/factor/eez_diophantine.py, dense against sparse).
inline constexpr std::size_t kMaxSkeletonTerms = 512;
inline constexpr int kSparseAttempts = 4;

// sigma_i with sum sigma_i B_i = c (B_i = prod_{j != i} f_j) and the support
// of sigma_i inside skeletons[i]; two entries for two factors, one per
// skeleton otherwise. The base points come from one SplitMix64 stream seeded
// with `seed`. Nothing when ZELK_DISABLE_SPARSE_DIO is set, r < 2, the
// skeletons are empty, exceed 512 terms or have a group of p or more
// monomials, or four attempts fail. A skeleton count other than the factor
// count panics.
std::optional<std::vector<FPolynomial>> sparse_diophantine_fp(std::span<const FPolynomial> factors,
                                                              const FPolynomial& c,
                                                              std::span<const FPolynomial> skeletons,
                                                              std::uint64_t seed);

// The terms of p grouped by their exponent of x_0: groups in the order their
// exponent is first met in p's map order, monomials in that order too.
std::vector<SkeletonGroup> group_skeleton(const FPolynomial& p);

// The terms of p, copied in map order.
std::vector<std::pair<ExponentVector, FiniteFieldElement>> snapshot_terms(const FPolynomial& p);

// n - 1 nonzero residues for x_1 .. x_{n-1} (none for n <= 1): SplitMix64
// outputs reduced modulo p, a zero residue drawn again.
std::vector<FiniteFieldElement> random_base_fp(const FiniteField& field, std::uint64_t n,
                                               zelk_core::random::SplitMix64& state);

// prod_{j >= 1} beta_j^(m_j): the weight of monomial m under the base point
// beta (beta[j - 1] belongs to x_j; x_0 never counts).
FiniteFieldElement monomial_eval_fp(const FiniteField& field, const ExponentVector& m,
                                    std::span<const FiniteFieldElement> beta);

// The dense polynomial in x_0 whose coefficient of x_0^d is the sum of
// coefficient times weight over the terms with x_0 exponent d; terms and
// weights are paired up to the shorter list.
DenseUnivariatePolynomial<FiniteField> build_image_fp(
    const FiniteField& field, std::span<const std::pair<ExponentVector, FiniteFieldElement>> terms,
    std::span<const FiniteFieldElement> weights);

}  // namespace zelk_poly::factor::eez
