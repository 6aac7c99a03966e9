/*
 * Moves integer polynomials into a prime field and back by symmetric residues, and compiles
 * mpoly_to_dense once for GF(p) and the rationals, so units that see the header's extern
 * declarations link to these copies.
 */
#include "poly/sparse/sparse_images.hpp"

#include <string>
#include <utility>
#include <vector>

namespace zelk_poly::factor::eez {

using zelk_domain::integer::Integer;

FPolynomial zmp_to_fmp(const ZPolynomial& f, const FiniteField& field) {
    // The exponents are distinct and normalised already: straight into a sized map.
    FPolynomial::TermMap terms;
    terms.reserve(f.size());
    for (const auto& [e, c] : f.terms()) {
        FiniteFieldElement r = field.element(c);
        if (!field.is_zero(r)) terms.emplace(e, std::move(r));
    }
    return FPolynomial::from_map(field, f.n_vars(), std::move(terms));
}

ZPolynomial fp_to_z_symmetric(const FPolynomial& f) {
    const Integer& p = f.domain().modulus();
    Integer half = p;
    // Shifting right by one gives floor(p/2): for p = 7, half is 3, so residue 5 becomes 5 - 7 =
    // -2 while residue 3 stays 3.
    half >>= 1;
    ZPolynomial::TermMap terms;
    terms.reserve(f.size());
    for (const auto& [e, c] : f.terms()) terms.emplace(e, c.value > half ? c.value - p : c.value);
    return ZPolynomial::from_map(IntegerDomain{}, f.n_vars(), std::move(terms));
}

template DenseUnivariatePolynomial<FiniteField> mpoly_to_dense(const FPolynomial&);
template DenseUnivariatePolynomial<RationalDomain> mpoly_to_dense(const SparseMultivariatePolynomial<RationalDomain, Lex>&);

}  // namespace zelk_poly::factor::eez
