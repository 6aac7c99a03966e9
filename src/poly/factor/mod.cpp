#include "poly/factor/mod.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "domain/modular/word_field.hpp"
#include "poly/transform.hpp"

namespace zelk_poly::factor {

namespace {

// A square-free image modulo p that keeps the degree proves f square-free (a
// repeated factor of f would repeat in the image).
bool square_free_image(const DenseUnivariatePolynomial<IntegerDomain>& f, std::uint64_t p) {
    const zelk_domain::modular::WordField field(p);
    if (field.is_zero(field.from_integer(f.lcoeff()))) return false;
    DenseUnivariatePolynomial<zelk_domain::modular::WordField> image(field);
    image.coeffs.reserve(f.len());
    for (const auto& c : f.coeffs) image.coeffs.push_back(field.from_integer(c));
    return image.gcd(image.derivative()).len() == 1;
}

// The second is the largest prime below 2^62: together they divide the
// discriminant of a square-free image about once in 2^93 (never when it is
// below 2^93 in size), and an image that is not square-free pays for only two
// gcds.
constexpr std::uint64_t kImagePrimes[] = {2147483647, 4611686018427387847};

}  // namespace

bool is_square_free(const DenseUnivariatePolynomial<IntegerDomain>& f) {
    if (f.len() < 3) return true;
    // Only an image that fails pays for the gcd over the integers.
    if (square_free_image(f, kImagePrimes[0])) return true;
    return f.gcd(f.derivative()).len() == 1;
}

bool is_square_free_modular(const DenseUnivariatePolynomial<IntegerDomain>& f) {
    if (f.len() < 3) return true;
    return std::any_of(std::begin(kImagePrimes), std::end(kImagePrimes),
                       [&](std::uint64_t p) { return square_free_image(f, p); });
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
