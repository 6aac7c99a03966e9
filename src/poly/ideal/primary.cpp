#include "poly/ideal/primary.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "poly/factor/algebraic.hpp"
#include "poly/groebner/basis.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/ideal/primary_pos_dim.hpp"
#include "poly/ideal/radical.hpp"
#include "poly/ideal/zero_dim.hpp"

namespace zelk_poly::ideal {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::RationalDomain;

namespace {

std::vector<QPolynomial> basis_with(std::span<const QPolynomial> basis, QPolynomial extra) {
    std::vector<QPolynomial> gens(basis.begin(), basis.end());
    gens.push_back(std::move(extra));
    return zelk_poly::groebner::groebner_basis(gens).polys;
}

// Up to this quotient dimension a component's basis comes from linear
// algebra in the quotient (cubed line 4.9 -> 1.8 ms, cyclic-4 16 -> 10 ms);
// over Q its cost grows past the cube (dimension 104: twice the
// multi-modular engine's).
constexpr std::uint64_t kQuotientAlgebraDim = 64;

// A basis in shape position: x_i - g_i(x_last) for every other variable and
// h(x_last), x_last the least variable.
bool in_shape_position(std::span<const QPolynomial> basis) {
    if (basis.empty()) return false;
    const std::size_t n = basis.front().n_vars();
    if (basis.size() != n) return false;
    std::vector<bool> seen(n, false);
    for (const QPolynomial& g : basis) {
        const ExponentVector& lm = g.leading_term()->first;
        std::size_t var = n - 1;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            if (lm[i] != 0) var = i;
        }
        if (var != n - 1 && lm[var] != 1) return false;
        if (seen[var]) return false;
        seen[var] = true;
        for (const auto& [e, c] : g.terms()) {
            if (e == lm) continue;
            for (std::size_t i = 0; i + 1 < n; ++i) {
                if (e[i] != 0) return false;
            }
        }
    }
    return true;
}

// The ideal of a shape basis plus p(x_last), for p dividing its h: the
// reduced basis is p and the other polynomials' remainders by it (leading
// monomials pairwise coprime, tails below deg p), no Groebner basis needed.
std::vector<QPolynomial> shape_with(std::span<const QPolynomial> basis, QPolynomial p) {
    zelk_poly::groebner::GroebnerBasis<RationalDomain, zelk_poly::sparse::Lex> g;
    const std::size_t last = p.n_vars() - 1;
    for (const QPolynomial& b : basis) {
        if (b.leading_term()->first[last] == 0) g.polys.push_back(b.reduce(std::span<const QPolynomial>(&p, 1)));
    }
    g.polys.push_back(std::move(p));
    return zelk_poly::groebner::auto_reduce(zelk_poly::groebner::minimize(std::move(g))).polys;
}

}  // namespace

QPolynomial linear_form(std::uint64_t count, std::uint64_t n, std::uint64_t c) {
    std::vector<std::pair<ExponentVector, Rational>> terms;
    Rational coeff(1);
    for (std::uint64_t i = 0; i < count; ++i) {
        ExponentVector e(n, 0);
        e[i] = 1;
        terms.emplace_back(std::move(e), coeff);
        coeff *= Rational(Integer(c));
    }
    return QPolynomial::from_terms(n, std::move(terms));
}

std::vector<PrimaryComponent> primary_decomp_zero_dim(std::span<const QPolynomial> basis,
                                                     std::span<const QPolynomial> gens) {
    if (gens.empty()) gens = basis;
    const std::vector<QPolynomial> radical = radical_zero_dim(basis);
    const std::uint64_t n = basis.front().n_vars();
    const std::uint64_t points = quotient_dimension(radical);
    ZELK_ASSERT(points >= 1, "primary_decomp_zero_dim: no points");
    QPolynomial form(n);
    QPoly mu_radical;
    std::optional<std::size_t> separating = separating_variable(radical, points);
    if (auto v = separating; v && *v != 0) {
        // A variable that separates on its own spares the normal forms.
        form = QPolynomial(n);
        ExponentVector e(n, 0);
        e[*v] = 1;
        form.append_monomial(Rational(1), e);
        mu_radical = minimal_polynomial_mod(radical, form);
    } else {
        // Only finitely many c fail to separate the points; c = 0 keeps x0 when x0 does.
        for (std::uint64_t c = 0;; ++c) {
            form = linear_form(n, n, c);
            mu_radical = minimal_polynomial_mod(radical, form);
            if (static_cast<std::uint64_t>(mu_radical.degree()) == points) break;
            ZELK_ASSERT(c < points * points * n + 2, "primary_decomp_zero_dim: no separating form");
        }
    }
    const bool is_radical = radical.size() == basis.size() && std::equal(radical.begin(), radical.end(), basis.begin());
    const QPoly mu = is_radical ? mu_radical : minimal_polynomial_mod(basis, form);
    const QPoly s = square_free_part(mu);
    const std::vector<QPoly> factors = zelk_poly::factor::algebraic::factor_square_free_rationals(s.coeffs);
    if (factors.size() <= 1) {
        return {PrimaryComponent{std::vector<QPolynomial>(basis.begin(), basis.end()), radical}};
    }
    // Shape bases, separated by their least variable, split by remainders.
    const bool shape = separating == n - 1 && n >= 2 && in_shape_position(basis) &&
                       (is_radical || in_shape_position(radical));
    // Read only off the shape route.
    const std::uint64_t dimension = is_radical || shape ? points : quotient_dimension(basis);
    std::vector<PrimaryComponent> out;
    out.reserve(factors.size());
    for (const QPoly& f : factors) {
        // The multiplicity of f in mu gives the power that cuts out its primary part.
        QPoly rest = mu;
        QPoly power = QPoly::one(RationalDomain{});
        std::size_t multiplicity = 0;
        for (;;) {
            auto qr = rest.div_rem(f);
            if (!qr || !qr->second.is_zero()) break;
            rest = std::move(qr->first);
            power = power.mul(f);
            ++multiplicity;
        }
        // The caller's generators make smaller images than the Lex basis
        // (whose high powers swell the graded matrices); they generate the
        // radical too when the ideal is radical.
        if (shape) {
            std::vector<QPolynomial> primary = shape_with(basis, eval_mod(power, form, basis));
            std::vector<QPolynomial> prime =
                multiplicity == 1 && is_radical ? primary : shape_with(radical, eval_mod(f, form, radical));
            out.push_back(PrimaryComponent{std::move(primary), std::move(prime)});
            continue;
        }
        std::vector<QPolynomial> primary = dimension <= kQuotientAlgebraDim
                                               ? zero_dim_with(basis, eval_mod(power, form, basis))
                                               : basis_with(gens, eval_mod(power, form, basis));
        std::vector<QPolynomial> prime;
        if (multiplicity == 1 && is_radical) {
            prime = primary;  // the same ideal: the prime is its own primary part
        } else if (points <= kQuotientAlgebraDim) {
            prime = zero_dim_with(radical, eval_mod(f, form, radical));
        } else {
            prime = basis_with(is_radical ? gens : std::span<const QPolynomial>(radical), eval_mod(f, form, radical));
        }
        out.push_back(PrimaryComponent{std::move(primary), std::move(prime)});
    }
    return out;
}

std::vector<PrimaryComponent> primary_decomposition(std::span<const QPolynomial> polys) {
    if (polys.empty()) return {};
    std::vector<QPolynomial> g = zelk_poly::groebner::groebner_basis(polys).polys;
    if (g.empty()) return {PrimaryComponent{}};
    // The unit ideal is not primary and has no associated primes.
    if (g.size() == 1 && g.front().total_degree() == 0) return {};
    // A prime principal ideal is its own one component.
    if (g.size() == 1 && linear_irreducible(g.front())) return {PrimaryComponent{g, g}};
    if (!is_zero_dimensional(g)) return primary_decomp_pos_dim(g, polys);
    return primary_decomp_zero_dim(g, polys);
}

}  // namespace zelk_poly::ideal
