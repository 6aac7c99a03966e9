#include "poly/factor/mod.hpp"

#include <cmath>
#include <cstdint>

#include "domain/modular/word_field.hpp"
#include "poly/core/transform.hpp"

namespace zelk_poly::factor {

namespace {

// The second is the largest prime below 2^62: together they divide the
// discriminant of a square-free image about once in 2^93 (never when it is
// below 2^93 in size).
constexpr std::uint64_t kImagePrimes[] = {detail::kSquareFreeImagePrime,
                                          zelk_domain::modular::kLargestPrimeBelow2Pow62};

// Whether f has a square-free image modulo p of its degree: a proof that f
// is square-free (a repeated factor of f would repeat in the image).
bool square_free_image(const DenseUnivariatePolynomial<IntegerDomain>& f, std::uint64_t p) {
    return detail::square_free_image(f, p).has_value();
}

// Whether res(f, f') is surely below 2^60 in size: |res(f, f')| <=
// n^n ||f||^(2n - 1) (Hadamard's bound on the Sylvester matrix, with
// ||f'|| <= n ||f||), estimated in doubles with bits to spare.
bool small_resultant(const DenseUnivariatePolynomial<IntegerDomain>& f) {
    double norm2 = 0;
    for (const auto& c : f.coeffs) {
        if (c.bits() > 60) return false;
        const double x = c.to_double();
        norm2 += x * x;
    }
    const auto n = static_cast<double>(f.degree());
    return n * std::log2(n) + (2 * n - 1) * 0.5 * std::log2(norm2) < 60;
}

}  // namespace

namespace detail {

std::optional<DenseUnivariatePolynomial<zelk_domain::modular::WordField>> square_free_image(
    const DenseUnivariatePolynomial<IntegerDomain>& f, std::uint64_t p) {
    const zelk_domain::modular::WordField field(p);
    DenseUnivariatePolynomial<zelk_domain::modular::WordField> fp(field);
    fp.coeffs.reserve(f.coeffs.size());
    for (const auto& c : f.coeffs) fp.coeffs.push_back(field.from_integer(c));
    if (fp.coeffs.empty() || fp.coeffs.back() == 0) return std::nullopt;
    const auto d = fp.derivative();
    if (d.is_zero() || fp.gcd(d).len() >= 2) return std::nullopt;
    return fp;
}

}  // namespace detail

bool is_square_free(const DenseUnivariatePolynomial<IntegerDomain>& f) {
    if (f.len() < 3) return true;
    // Only an image that fails pays for the gcd over the integers.
    if (square_free_image(f, kImagePrimes[0])) return true;
    return f.gcd(f.derivative()).len() == 1;
}

bool is_square_free_modular(const DenseUnivariatePolynomial<IntegerDomain>& f) {
    if (f.len() < 3) return true;
    // Modulo the large prime first: when res(f, f') is smaller than it (and
    // so is the leading coefficient), a failed image means a zero resultant,
    // and an image that is not square-free pays for one gcd, not two.
    if (square_free_image(f, kImagePrimes[1])) return true;
    if (small_resultant(f)) return false;
    return square_free_image(f, kImagePrimes[0]);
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
