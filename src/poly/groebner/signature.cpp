/*
 * Builds and orders F5 signatures: unit gives generator index times the all-zero monomial,
 * mul_monomial adds exponents while keeping the index, and compare ranks by index before Lex.
 */
#include "poly/groebner/signature.hpp"

#include <algorithm>

namespace zelk_poly::groebner::f5 {

Signature Signature::unit(std::uint64_t index, std::uint64_t n_vars) {
    return Signature{ExponentVector(n_vars, std::uint64_t{0}), index};
}

Signature Signature::mul_monomial(std::span<const std::uint64_t> m) const {
    // Entries past the shorter length are dropped: a 3-entry monomial times a 2-entry m gives 2
    // entries.
    const std::size_t n = std::min(monomial.size(), m.size());
    Signature r{ExponentVector(), index};
    r.monomial.reserve(n);
    for (std::size_t k = 0; k < n; ++k) r.monomial.push_back(zelk_poly::sparse::add_exponents(monomial[k], m[k]));
    return r;
}

std::strong_ordering Signature::compare(const Signature& a, const Signature& b) {
    if (a.index != b.index) return a.index <=> b.index;
    return zelk_poly::sparse::Lex::compare(a.monomial, b.monomial);
}

}  // namespace zelk_poly::groebner::f5
