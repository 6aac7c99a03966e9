#include "poly/ideal/zero_dim.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "poly/groebner/basis.hpp"
#include "poly/groebner/dispatch.hpp"

namespace zelk_poly::ideal {

using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::Rational;
using zelk_poly::sparse::RationalDomain;
using QPoly = zelk_poly::dense::DenseUnivariatePolynomial<RationalDomain>;

namespace {

// The variable whose pure power e is, or n for a constant or a mixed monomial.
std::size_t pure_power_of(const ExponentVector& e) {
    std::size_t v = e.size();
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (e[i] == 0) continue;
        if (v != e.size()) return e.size();
        v = i;
    }
    return v;
}

// poly in Q[x0, x1] as its coefficients in Q[x1] of x0^0 .. x0^d.
std::vector<QPoly> coefficients_in_x0(const QPolynomial& poly) {
    std::vector<std::vector<Rational>> c(poly.degree_in(0) + 1);
    for (const auto& [e, v] : poly.terms()) {
        auto& row = c[e[0]];
        if (row.size() <= e[1]) row.resize(e[1] + 1);
        row[e[1]] = v;
    }
    std::vector<QPoly> out;
    out.reserve(c.size());
    for (auto& row : c) out.push_back(QPoly::from_coeffs(std::move(row), RationalDomain{}));
    return out;
}

// Bounds of the two-variable road: g's coefficients a and b, and the number
// of powers of x0 in f.
constexpr std::uint64_t kShortDegree = 64;
constexpr std::ptrdiff_t kFewTerms = 8;

// The basis of <f, g>, g = b x0 - a: h = res_x0(f, g) = sum f_k a^k b^(d-k)
// lies in the ideal; with s b = 1 modulo h, s g = x0 - s a modulo h, so the
// ideal holds x0 - phi, phi = s a mod h. And b^d f(phi) = h = 0 modulo h,
// so f lies in <x0 - phi, h>: the ideal is exactly that, a basis with
// coprime leading monomials x0 and x1^deg h.
std::optional<std::vector<QPolynomial>> bivariate_basis(const QPolynomial& f, const QPolynomial& g) {
    const std::uint64_t budget = zelk_poly::groebner::kMaxGeneratorDegree;
    const std::uint64_t d = f.degree_in(0);
    if (d > budget || f.degree_in(1) > budget || g.degree_in(1) > budget) return std::nullopt;
    const std::vector<QPoly> fc = coefficients_in_x0(f);
    const std::vector<QPoly> gc = coefficients_in_x0(g);
    const QPoly a = gc[0].neg();
    const QPoly& b = gc[1];
    // deg h <= max_k deg f_k + k deg a + (d - k) deg b, held to the budget
    // the engine keeps (every number below 2^17 * 2^17 * 2).
    const std::uint64_t da = a.is_zero() ? 0 : static_cast<std::uint64_t>(a.degree());
    const std::uint64_t db = static_cast<std::uint64_t>(b.degree());
    // Kept narrow so that every step stays near linear in deg h: a few
    // powers, and a Euclid and a division with one short operand.
    if (da > kShortDegree || db > kShortDegree ||
        std::count_if(fc.begin(), fc.end(), [](const QPoly& c) { return !c.is_zero(); }) > kFewTerms) {
        return std::nullopt;
    }
    for (std::uint64_t k = 0; k <= d; ++k) {
        if (!fc[k].is_zero() && static_cast<std::uint64_t>(fc[k].degree()) + k * da + (d - k) * db > budget) {
            return std::nullopt;
        }
    }
    QPoly h(RationalDomain{});
    for (std::uint64_t k = 0; k <= d; ++k) {
        zelk_core::interrupt::poll();
        if (fc[k].is_zero()) continue;
        h = h.add(fc[k].mul(a.pow(static_cast<std::uint32_t>(k))).mul(b.pow(static_cast<std::uint32_t>(d - k))));
    }
    // f and g share a factor: infinitely many points.
    if (h.is_zero()) return std::nullopt;
    if (h.degree() == 0) return std::vector<QPolynomial>{f.one()};
    const auto [one, s, t] = b.extended_gcd_poly(h);
    if (one.degree() != 0) return std::nullopt;
    const auto qr = a.mul(s).div_rem(h);
    ZELK_ASSERT(qr.has_value(), "bivariate_basis: division by the resultant");
    QPolynomial x0_minus_phi = embed(qr->second.neg(), 1, 2);
    x0_minus_phi.append_monomial(Rational(1), ExponentVector{1, 0});
    zelk_poly::groebner::GroebnerBasis<RationalDomain, zelk_poly::sparse::Lex> out;
    out.polys.push_back(embed(h, 1, 2));
    out.polys.push_back(std::move(x0_minus_phi));
    return zelk_poly::groebner::auto_reduce(std::move(out)).polys;
}

// The nonzero gens when they are a reduced basis already (the radical's answer
// handed to the decomposition): monic, ascending by leading monomial, no
// term divisible by an earlier leading monomial (a later one is larger than
// every term), and every S-polynomial reducing to zero. Past the engine's
// degree budget a reduction could take as many steps as an exponent; past
// kReducedCheckTerms terms every pair's reduction over Q may cost more
// than the engine's run.
constexpr std::size_t kReducedCheckTerms = 2048;

std::optional<std::vector<QPolynomial>> reduced_already(const std::vector<const QPolynomial*>& gens) {
    std::size_t terms = 0;
    for (const QPolynomial* g : gens) terms += g->size();
    if (terms > kReducedCheckTerms) return std::nullopt;
    for (std::size_t i = 0; i < gens.size(); ++i) {
        const QPolynomial& g = *gens[i];
        if (!g.leading_coeff()->is_one() || g.total_degree().value_or(0) > zelk_poly::groebner::kMaxGeneratorDegree) {
            return std::nullopt;
        }
        for (std::size_t j = 0; j < i; ++j) {
            const ExponentVector& lead = gens[j]->leading_term()->first;
            if (!(lead < g.leading_term()->first)) return std::nullopt;
            for (const auto& [e, c] : g.terms()) {
                if (zelk_poly::sparse::monomial_divides(lead, e)) return std::nullopt;
            }
        }
    }
    zelk_poly::groebner::GroebnerBasis<RationalDomain, zelk_poly::sparse::Lex> basis;
    for (const QPolynomial* g : gens) basis.polys.push_back(*g);
    if (!zelk_poly::groebner::is_groebner_basis(basis)) return std::nullopt;
    return std::move(basis.polys);
}

}  // namespace

std::optional<std::vector<QPolynomial>> basis_without_engine(std::span<const QPolynomial> polys) {
    const std::uint64_t n = zelk_poly::groebner::require_same_n_vars(polys);
    std::vector<const QPolynomial*> gens;
    for (const QPolynomial& p : polys) {
        if (!p.is_zero()) gens.push_back(&p);
    }
    if (gens.empty()) return std::nullopt;
    if (auto g = zelk_poly::groebner::coprime_leads_basis(polys)) return g;
    // One pass over the S-pairs costs far less than an engine's run
    // (bench/groebner/ideal_radical.py, row minors*quadric).
    if (gens.size() > 1) {
        if (auto g = reduced_already(gens)) return g;
    }
    if (n == 2 && gens.size() == 2) {
        if (gens[1]->degree_in(0) == 1) return bivariate_basis(*gens[0], *gens[1]);
        if (gens[0]->degree_in(0) == 1) return bivariate_basis(*gens[1], *gens[0]);
    }
    return std::nullopt;
}

std::vector<QPolynomial> reduced_basis(std::span<const QPolynomial> polys) {
    // Products of generator lists repeat elements, which the engine checks
    // one by one over Z (planes squared: 64 products, 36 distinct; row
    // planes3^2 of bench/groebner/ideal_radical.py) and which defeat the
    // shortcuts (equal leads). First
    // occurrences in order: the same ideal. Pairwise comparisons: long lists
    // go as they are.
    constexpr std::size_t kMostCompared = 512;
    std::span<const QPolynomial> in = polys;
    std::vector<QPolynomial> distinct;
    if (polys.size() <= kMostCompared) {
        distinct.reserve(polys.size());
        for (const QPolynomial& f : polys) {
            zelk_core::interrupt::poll();
            if (std::find(distinct.begin(), distinct.end(), f) == distinct.end()) distinct.push_back(f);
        }
        in = distinct;
    }
    if (auto g = basis_without_engine(in)) return std::move(*g);
    return zelk_poly::groebner::groebner_basis(in).polys;
}

bool is_zero_dimensional(std::span<const QPolynomial> basis) {
    const std::uint64_t n = zelk_poly::groebner::require_same_n_vars(basis);
    if (basis.empty()) return false;
    std::vector<bool> covered(n, false);
    std::uint64_t left = n;
    for (const QPolynomial& p : basis) {
        if (p.is_zero()) continue;
        const std::size_t v = pure_power_of(p.leading_term()->first);
        if (v < n && !covered[v]) {
            covered[v] = true;
            --left;
        }
    }
    return left == 0;
}

QPolynomial embed(const QPoly& p, std::size_t var, std::uint64_t n_vars) {
    std::vector<std::pair<ExponentVector, Rational>> terms;
    for (std::size_t k = 0; k < p.coeffs.size(); ++k) {
        if (p.coeffs[k].is_zero()) continue;
        ExponentVector e(n_vars, 0);
        e[var] = k;
        terms.emplace_back(std::move(e), p.coeffs[k]);
    }
    return QPolynomial::from_terms(n_vars, std::move(terms));
}

zelk_poly::dense::DenseUnivariatePolynomial<RationalDomain> extract_univariate(const QPolynomial& poly,
                                                                                std::size_t var) {
    auto exponent = [var](const ExponentVector& e) { return var < e.size() ? e[var] : 0; };
    std::uint64_t top = 0;
    for (const auto& [e, c] : poly.terms()) top = std::max(top, exponent(e));
    std::vector<Rational> coeffs(top + 1, poly.domain().zero());
    for (const auto& [e, c] : poly.terms()) coeffs[exponent(e)] += c;
    return zelk_poly::dense::DenseUnivariatePolynomial<RationalDomain>::from_coeffs(std::move(coeffs),
                                                                                     poly.domain());
}

}  // namespace zelk_poly::ideal
