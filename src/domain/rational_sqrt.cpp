#include "domain/rational_sqrt.hpp"

namespace zelk_domain::rational {

std::optional<Rational> exact_sqrt(const Rational& x) {
    if (x.sign() < 0) return std::nullopt;
    // Numerator and denominator are coprime: so are their roots, and x is a
    // square exactly when both are.
    Integer root, rest;
    fmpz_sqrtrem(root.raw(), rest.raw(), fmpq_numref(x.raw()));
    if (!rest.is_zero()) return std::nullopt;
    Integer denom_root;
    fmpz_sqrtrem(denom_root.raw(), rest.raw(), fmpq_denref(x.raw()));
    if (!rest.is_zero()) return std::nullopt;
    return Rational::from_reduced(root, denom_root);
}

}  // namespace zelk_domain::rational
