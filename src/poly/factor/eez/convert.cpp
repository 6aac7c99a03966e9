#include "poly/factor/eez/convert.hpp"

#include <string>
#include <vector>

#include "core/error.hpp"

namespace zelk_poly::factor::eez {

bool equal_up_to_unit(const ZPolynomial& a, const ZPolynomial& b) {
    if (a.is_zero() || b.is_zero()) return a.is_zero() && b.is_zero();
    if (a.size() != b.size()) return false;
    const auto& [e, alpha] = *a.terms().begin();
    const Integer beta = b.coeff(e);
    if (beta.is_zero() || !alpha.divisible_by(beta)) return false;
    const Integer u = Integer::divexact(alpha, beta);
    for (const auto& [m, c] : a.terms()) {
        if (c != u * b.coeff(m)) return false;
    }
    return true;
}

ZDense eval_to_image_z(const ZPolynomial& f, std::span<const Integer> point) {
    const std::uint64_t n = f.n_vars();
    ZELK_ASSERT(point.size() >= n, "evaluation point has " + std::to_string(point.size()) + " entries for " +
                                       std::to_string(n) + " variables");
    // Straight into the dense coefficients: evaluating one variable at a
    // time built a term map per variable, and the sample search does this
    // for every point it tries.
    std::vector<std::vector<Integer>> powers(n);
    for (std::uint64_t i = 1; i < n; ++i) {
        powers[i].push_back(Integer(1));
        for (std::uint64_t k = f.degree_in(i); k > 0; --k) powers[i].push_back(powers[i].back() * point[i]);
    }
    ZDense::Coeffs c;
    for (const auto& [e, x] : f.terms()) {
        const std::size_t deg = e.empty() ? 0 : static_cast<std::size_t>(e[0]);
        if (c.size() <= deg) c.resize(deg + 1, Integer());
        Integer t = x;
        for (std::uint64_t i = 1; i < n && !t.is_zero(); ++i) {
            if (e[i] != 0) t *= powers[i][e[i]];
        }
        c[deg] += t;
    }
    return ZDense::from_coeffs(std::move(c), IntegerDomain{});
}

Integer content_z(const ZPolynomial& f) {
    Integer c;
    for (const auto& [e, x] : f.terms()) {
        c = Integer::gcd(c, x);
        if (c.is_one()) break;
    }
    return c.abs();
}

ZPolynomial div_exact_scalar(const ZPolynomial& f, const Integer& c) {
    if (c.is_one()) return f;
    std::vector<std::pair<ExponentVector, Integer>> terms;
    terms.reserve(f.size());
    for (const auto& [e, x] : f.terms()) terms.emplace_back(e, Integer::divexact(x, c));
    return ZPolynomial::from_terms(IntegerDomain{}, f.n_vars(), std::move(terms));
}

ZPolynomial product_of(std::span<const ZPolynomial> factors, std::uint64_t n) {
    ZPolynomial p = one_mpoly(IntegerDomain{}, n);
    for (const ZPolynomial& g : factors) p = p.mul(g);
    return p;
}

ZPolynomial product_of(std::span<const std::pair<ZPolynomial, std::size_t>> factors, std::uint64_t n) {
    ZPolynomial p = one_mpoly(IntegerDomain{}, n);
    for (const auto& [g, m] : factors) {
        for (std::size_t i = 0; i < m; ++i) p = p.mul(g);
    }
    return p;
}

}  // namespace zelk_poly::factor::eez
