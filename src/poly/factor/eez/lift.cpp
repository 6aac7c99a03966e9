/*
 * Specialises eez_lift_imposed to GF(p). After checking the argument shapes, it hands the lift to
 * the packed-word kernel. When that kernel gives no answer, the generic exponent-vector kernel
 * runs on the same arguments. Either kernel sees only the first r imposed coefficients.
 */
#include "poly/factor/eez/lift.hpp"

#include "poly/factor/eez/word_lift.hpp"

namespace zelk_poly::factor::eez {

template <>
std::optional<std::vector<FPolynomial>> eez_lift_imposed<FiniteField>(const FPolynomial& f,
                                                                      std::span<const FiniteFieldElement> point,
                                                                      std::span<const FPolynomial> factors,
                                                                      std::span<const FPolynomial> lcs,
                                                                      bool* misses) {
    const std::uint64_t n = f.n_vars();
    // This returns before the shape checks below, so they are not enforced when there is at most
    // one variable.
    if (n <= 1) return std::vector<FPolynomial>(factors.begin(), factors.end());
    const std::size_t r = factors.size();
    ZELK_ASSERT(lcs.size() >= r, "one imposed leading coefficient per factor");
    ZELK_ASSERT(point.size() >= n, "evaluation point needs a value per variable");
    for (std::size_t i = 0; i < r; ++i) {
        ZELK_ASSERT(factors[i].n_vars() == n && lcs[i].n_vars() == n,
                    "polynomials must have the same number of variables");
    }
    if (r == 0) return std::vector<FPolynomial>{};
    // One kernel: on packed words where they hold the monomials and p fits a
    // word, else on exponent vectors.
    if (auto w = word::lift_imposed(f, point, factors, lcs.first(r), misses != nullptr)) {
        // The word kernel is told only whether misses is wanted, and the flag is only ever set to
        // true here, never cleared, so the caller must start it at false.
        if (misses && w->misses) *misses = true;
        return std::move(w->lifted);
    }
    return detail::lift_imposed_generic(f, point, factors, lcs.first(r), misses);
}

}  // namespace zelk_poly::factor::eez
