#include "poly/factor/sparse_factor.hpp"

#include <algorithm>
#include "core/interrupt.hpp"
#include "poly/factor/eez/driver.hpp"
#include "poly/sparse/sparse_images.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/factor/multivariate.hpp"
#include "poly/multivariate_gcd/bivariate.hpp"
#include "poly/multivariate_gcd/gcd.hpp"

namespace zelk_poly::sparse {

namespace {

namespace mf = zelk_poly::factor::multivariate;
namespace mg = zelk_poly::multivariate_gcd;

ZPolynomial constant(std::uint64_t n, const Integer& c) {
    ZPolynomial p(n);
    if (!c.is_zero()) p.set_term(ExponentVector(n, 0), c);
    return p;
}

// Factors of the primitive part p with positive leading coefficients,
// completed by the unit that makes the product exactly f.
std::optional<FactorPairs> finish(const ZPolynomial& f, FactorPairs fs) {
    std::stable_sort(fs.begin(), fs.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    ZPolynomial prod = constant(f.n_vars(), Integer(1));
    for (auto& [p, m] : fs) {
        p = p.primitive_part();
        for (std::size_t k = 0; k < m; ++k) prod = prod * p;
    }
    // f = u * prod for an integer u exactly when u is the ratio of the
    // Lex-leading coefficients and the scaled product is f
    const Integer* lf = f.leading_coeff();
    const Integer* lp = prod.leading_coeff();
    if (lf == nullptr || lp == nullptr || !lf->divisible_by(*lp)) return std::nullopt;
    const Integer u = Integer::divexact(*lf, *lp);
    if (u.is_one() ? prod != f : prod.mul_scalar(u) != f) return std::nullopt;
    if (!u.is_one()) fs.insert(fs.begin(), {constant(f.n_vars(), u), 1});
    return fs;
}

std::optional<FactorPairs> by_eez(const ZPolynomial& f, const ZPolynomial& p) {
    auto fs = zelk_poly::factor::eez::multivariate_factor_z(p);
    if (!fs) return std::nullopt;
    return finish(f, std::move(*fs));
}

// Musser's loop over bivariate gcds: the square-free parts of p with their
// multiplicities, nothing once a gcd or a quotient is not proved.
std::optional<FactorPairs> square_free_parts(const ZPolynomial& p) {
    auto first = mg::bivariate_gcd_cofactors(p, mf::derivative_in_var(p, 0));
    if (!first) return std::nullopt;
    // the gcd comes with the exact quotients that proved it
    std::optional<ZPolynomial> c = std::move(first->gcd), w = std::move(first->f_over);
    FactorPairs parts;
    for (std::size_t i = 1; w->degree_in(0) > 0; ++i) {
        zelk_core::interrupt::poll();
        const std::uint64_t before = w->degree_in(0) + c->degree_in(0);
        auto y = mg::bivariate_gcd_cofactors(*w, *c);
        if (!y) return std::nullopt;
        ZPolynomial& z = y->f_over;
        if (z.degree_in(0) > 0) parts.emplace_back(z.primitive_part(), i);
        w = std::move(y->gcd);
        c = std::move(y->g_over);
        if (w->degree_in(0) + c->degree_in(0) >= before) return std::nullopt;  // no progress
    }
    if (c->degree_in(0) != 0) return std::nullopt;
    return parts;
}

}  // namespace

std::optional<FactorPairs> factor(const ZPolynomial& f) {
    const std::uint64_t n = f.n_vars();
    if (f.is_zero()) return FactorPairs{{f, 1}};
    const ZPolynomial p = f.primitive_part();
    if (n > 2) return by_eez(f, p);
    if (n == 2 && f.leading_coeff_in().degree_in(1) != 0) return by_eez(f, p);
    if (p.degree_in(0) == 0) return finish(f, {});  // a constant
    if (n == 1 || p.degree_in(1) == 0) {
        FactorPairs fs;
        for (const auto& [d, m] : zelk_poly::factor::hensel::factor_primitive(mg::mpoly_to_dense_x(p))) {
            fs.emplace_back(zelk_poly::factor::eez::dense_to_mpoly(d, n), m);
        }
        return finish(f, std::move(fs));
    }
    // A power of x dividing p comes off by its exponents: Musser's loop would
    // spend gcds on each multiplicity up to its own
    // (bench/factor/factor_bivariate.py, "random 2 factors, deg 15"). The
    // rest of p has an integer leading coefficient in x and y in it, so a
    // positive degree in x.
    std::uint64_t low = p.degree_in(0);
    for (const auto& [e, c] : p.terms()) low = std::min<std::uint64_t>(low, e[0]);
    std::optional<FactorPairs> parts;
    if (low == 0) {
        parts = square_free_parts(p);
    } else {
        ZPolynomial::TermMap terms;
        for (const auto& [e, c] : p.terms()) terms.emplace(ExponentVector{e[0] - low, e[1]}, c);
        parts = square_free_parts(ZPolynomial::from_map({}, 2, std::move(terms)));
        if (parts) {
            // x joins the part of its multiplicity, as Musser's loop on p
            // would have found it
            ZPolynomial x(2);
            x.set_term(ExponentVector{1, 0}, Integer(1));
            auto at = std::find_if(parts->begin(), parts->end(), [&](const auto& q) { return q.second >= low; });
            if (at != parts->end() && at->second == low) {
                at->first = at->first * x;
            } else {
                parts->insert(at, {std::move(x), low});
            }
        }
    }
    if (!parts) return by_eez(f, p);
    FactorPairs fs;
    for (const auto& [z, m] : *parts) {
        auto split = mf::bivariate_factor_square_free_monic(z);
        if (!split) return by_eez(f, p);
        for (ZPolynomial& g : *split) fs.emplace_back(std::move(g), m);
    }
    return finish(f, std::move(fs));
}

}  // namespace zelk_poly::sparse
