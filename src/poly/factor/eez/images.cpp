#include "poly/factor/eez/images.hpp"

#include <string>
#include <utility>
#include <vector>

namespace zelk_poly::factor::eez {

using zelk_domain::integer::Integer;

FPolynomial zmp_to_fmp(const ZPolynomial& f, const FiniteField& field) {
    std::vector<std::pair<ExponentVector, FiniteFieldElement>> terms;
    terms.reserve(f.size());
    for (const auto& [e, c] : f.terms()) {
        FiniteFieldElement r = field.element(c);
        if (!field.is_zero(r)) terms.emplace_back(e, std::move(r));
    }
    return FPolynomial::from_terms(field, f.n_vars(), std::move(terms));
}

ZPolynomial fp_to_z_symmetric(const FPolynomial& f) {
    const Integer& p = f.domain().modulus();
    Integer half = p;
    half >>= 1;
    std::vector<std::pair<ExponentVector, Integer>> terms;
    terms.reserve(f.size());
    for (const auto& [e, c] : f.terms()) terms.emplace_back(e, c.value > half ? c.value - p : c.value);
    return ZPolynomial::from_terms(IntegerDomain{}, f.n_vars(), std::move(terms));
}

FPolynomial x_minus_a_pow(const FiniteField& field, std::uint64_t n, std::size_t v, const FiniteFieldElement& a,
                          std::uint64_t k) {
    ZELK_ASSERT(v < n, "var_index (" + std::to_string(v) + ") must be < n_vars (" + std::to_string(n) + ")");
    FPolynomial out(field, n);
    Integer binom(1);  // C(k, i), exact
    for (std::uint64_t i = 0; i <= k; ++i) {
        if (i > 0) binom = Integer::divexact(binom * Integer(k - i + 1), Integer(i));
        FiniteFieldElement c = field.mul(field.element(binom), field.pow(a, k - i));
        if ((k - i) % 2 == 1) c = field.neg(c);
        if (field.is_zero(c)) continue;
        ExponentVector e(n, 0);
        e[v] = i;
        out.set_term(std::move(e), std::move(c));
    }
    return out;
}

template DenseUnivariatePolynomial<FiniteField> mpoly_to_dense(const FPolynomial&);
template DenseUnivariatePolynomial<RationalDomain> mpoly_to_dense(const SparseMultivariatePolynomial<RationalDomain, Lex>&);

}  // namespace zelk_poly::factor::eez
