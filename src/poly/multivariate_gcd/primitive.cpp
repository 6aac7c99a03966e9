#include "poly/multivariate_gcd/primitive.hpp"

namespace zelk_poly::multivariate_gcd {

using zelk_poly::sparse::QPolynomial;
using zelk_poly::sparse::ZPolynomial;

Integer bigint_gcd(const Integer& a, const Integer& b) { return Integer::gcd(a, b); }

ZPolynomial qmpoly_to_primitive_zmpoly(const QPolynomial& q) {
    Integer l(1);
    for (const auto& [e, c] : q.terms()) {
        const Integer d = c.denom();
        if (!d.is_one()) l = Integer::divexact(l * d, bigint_gcd(l, d));
    }
    ZPolynomial::TermMap terms;
    terms.reserve(q.size());
    for (const auto& [e, c] : q.terms()) {
        terms.emplace(e, l.is_one() ? c.numer() : c.numer() * Integer::divexact(l, c.denom()));
    }
    // The content is divided out with the sign that makes the Lex-leading
    // coefficient positive, as primitive_part does.
    return ZPolynomial::from_map({}, q.n_vars(), std::move(terms)).primitive_part();
}

}  // namespace zelk_poly::multivariate_gcd
