#include "poly/ideal/zero_dim.hpp"

#include <cstdint>
#include <vector>

#include "poly/groebner/dispatch.hpp"

namespace zelk_poly::ideal {

using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::Rational;
using zelk_poly::sparse::RationalDomain;

namespace {

// The variable whose pure power e is, or n for a constant or a mixed monomial.
std::size_t pure_power_of(const ExponentVector& e) {
    std::size_t v = e.size();
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (e[i] == 0) continue;
        if (v != e.size()) return e.size();
        v = i;
    }
    return v;
}

}  // namespace

bool is_zero_dimensional(std::span<const QPolynomial> basis) {
    const std::uint64_t n = zelk_poly::groebner::require_same_n_vars(basis);
    if (basis.empty()) return false;
    std::vector<bool> covered(n, false);
    std::uint64_t left = n;
    for (const QPolynomial& p : basis) {
        if (p.is_zero()) continue;
        const std::size_t v = pure_power_of(p.leading_term()->first);
        if (v < n && !covered[v]) {
            covered[v] = true;
            --left;
        }
    }
    return left == 0;
}

zelk_poly::dense::DenseUnivariatePolynomial<RationalDomain> extract_univariate(const QPolynomial& poly,
                                                                                std::size_t var) {
    auto exponent = [var](const ExponentVector& e) { return var < e.size() ? e[var] : 0; };
    std::uint64_t top = 0;
    for (const auto& [e, c] : poly.terms()) top = std::max(top, exponent(e));
    std::vector<Rational> coeffs(top + 1, poly.domain().zero());
    for (const auto& [e, c] : poly.terms()) coeffs[exponent(e)] += c;
    return zelk_poly::dense::DenseUnivariatePolynomial<RationalDomain>::from_coeffs(std::move(coeffs),
                                                                                     poly.domain());
}

}  // namespace zelk_poly::ideal
