// Real-root isolation: the numeric locator when it proves its cells, else the
// Sturm bisection, which ends in the same cells.
#include <optional>

#include "poly/core/roots.hpp"
#include "poly/core/roots/bisection.hpp"
#include "poly/core/roots/locator.hpp"

namespace zelk_poly::dense {

template <zelk_domain::domain::EuclideanDomain D>
std::vector<zelk_poly::roots::RootInterval> DenseUnivariatePolynomial<D>::isolate_real_roots() const
    requires std::is_same_v<D, RationalDomain>
{
    namespace detail = zelk_poly::roots::detail;
    if (degree() < 1) return {};
    // The Sturm sequence is computed only when needed, and then once.
    std::optional<std::vector<DenseUnivariatePolynomial>> seq;
    auto sequence = [&]() -> const std::vector<DenseUnivariatePolynomial>& {
        if (!seq) seq = detail::squarefree_sturm_sequence(*this);
        return *seq;
    };
    auto count = [&] { return detail::distinct_real_roots(sequence()); };
    if (auto located = detail::located_roots(*this, count)) return std::move(*located);
    return detail::bisected_roots(*this, sequence());
}

template std::vector<zelk_poly::roots::RootInterval>
DenseUnivariatePolynomial<RationalDomain>::isolate_real_roots() const;

}  // namespace zelk_poly::dense
