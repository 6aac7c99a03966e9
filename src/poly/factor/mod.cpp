#include "poly/factor/mod.hpp"

#include "poly/transform.hpp"

namespace zelk_poly::factor {

bool is_square_free(const DenseUnivariatePolynomial<IntegerDomain>& f) {
    if (f.len() < 3) return true;
    return f.gcd(f.derivative()).len() == 1;
}

// The rational gcd and primitive part need not be monic, so every gcd and
// quotient is made monic here; the loop then meets b = 1 exactly and lists no
// constant part.
std::vector<std::pair<DenseUnivariatePolynomial<RationalDomain>, std::size_t>> square_free_factorization(
    const DenseUnivariatePolynomial<RationalDomain>& f) {
    if (f.is_zero()) return {};
    auto monic = [](const DenseUnivariatePolynomial<RationalDomain>& p) { return zelk_poly::transform::monic(p); };
    return detail::square_free_loop(monic(f), monic);
}

}  // namespace zelk_poly::factor
