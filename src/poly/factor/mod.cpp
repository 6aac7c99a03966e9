#include "poly/factor/mod.hpp"

#include "domain/modular/word_field.hpp"
#include "poly/transform.hpp"

namespace zelk_poly::factor {

bool is_square_free(const DenseUnivariatePolynomial<IntegerDomain>& f) {
    if (f.len() < 3) return true;
    // A square-free image modulo a prime that keeps the degree proves f
    // square-free (a repeated factor of f would repeat in the image); only an
    // image that fails pays for the gcd over the integers.
    const zelk_domain::modular::WordField field(2147483647);
    if (!field.is_zero(field.from_integer(f.lcoeff()))) {
        DenseUnivariatePolynomial<zelk_domain::modular::WordField> image(field);
        image.coeffs.reserve(f.len());
        for (const auto& c : f.coeffs) image.coeffs.push_back(field.from_integer(c));
        if (image.gcd(image.derivative()).len() == 1) return true;
    }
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
