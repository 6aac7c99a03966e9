#include "poly/ideal/primary_pos_dim.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/ideal/radical_pos_dim.hpp"
#include "poly/ideal/zero_dim.hpp"
#include "poly/multivariate_gcd/gcd.hpp"
#include "poly/multivariate_gcd/primitive.hpp"
#include "poly/sparse_factor.hpp"

namespace zelk_poly::ideal {

using zelk_domain::rational::Rational;
using zelk_poly::groebner::groebner_basis;
using zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly;
using zelk_poly::multivariate_gcd::zmpoly_to_qmpoly;
using zelk_poly::sparse::ExponentVector;

namespace {

// dim over Q(U) of Q(U)[Y] / J for a basis of J in the split's numbering: the
// monomials in Y that no leading monomial's Y part divides (Y first, so that
// part is the leading monomial over Q(U)). They form an order ideal, so the
// walk stops at the first multiple.
std::uint64_t standard_count(std::span<const QPolynomial> split_basis, std::size_t ny) {
    std::vector<ExponentVector> leads;
    for (const QPolynomial& g : split_basis) {
        const ExponentVector& e = g.leading_term()->first;
        leads.emplace_back(e.begin(), e.begin() + ny);
    }
    auto standard = [&leads, ny](const ExponentVector& m) {
        return std::none_of(leads.begin(), leads.end(), [&m, ny](const ExponentVector& l) {
            for (std::size_t i = 0; i < ny; ++i) {
                if (l[i] > m[i]) return false;
            }
            return true;
        });
    };
    // Each monomial once: raise only variables at or after the last one raised.
    std::vector<std::pair<ExponentVector, std::size_t>> stack{{ExponentVector(ny, 0), 0}};
    std::uint64_t count = 0;
    while (!stack.empty()) {
        auto [m, from] = std::move(stack.back());
        stack.pop_back();
        if (!standard(m)) continue;
        ++count;
        if ((count & 0xfff) == 0) zelk_core::interrupt::poll();
        for (std::size_t i = from; i < ny; ++i) {
            ExponentVector next = m;
            ++next[i];
            stack.emplace_back(std::move(next), i);
        }
    }
    return count;
}

// The minimal polynomial over Q(U) of the form l (split numbering) modulo
// the ideal of gens (original numbering), cleared to Z[T, U]: T new and
// placed between Y and U, Y eliminated from J + <T - l>, and of what is left
// the element of least positive degree in T. In T (variable 0) and U.
QPolynomial minimal_polynomial_over(std::span<const QPolynomial> gens, const IndependentSplit& split,
                                    const QPolynomial& form) {
    const std::size_t ny = split.y.size();
    const std::size_t n = ny + split.u.size();
    const std::vector<std::size_t> order = split.order();
    std::vector<std::size_t> to(n, kNoVariable);
    std::vector<std::size_t> shift(n);
    for (std::size_t k = 0; k < n; ++k) {
        shift[k] = k < ny ? k : k + 1;
        to[order[k]] = shift[k];
    }
    std::vector<QPolynomial> with_t;
    for (const QPolynomial& g : gens) with_t.push_back(relabel(g, n + 1, to));
    ExponentVector t(n + 1, 0);
    t[ny] = 1;
    with_t.push_back(QPolynomial::from_terms(n + 1, {{t, Rational(1)}}) - relabel(form, n + 1, shift));
    const std::vector<QPolynomial> b = zelk_poly::groebner::eliminate(with_t, ny);
    const QPolynomial* best = nullptr;
    for (const QPolynomial& g : b) {
        const std::uint64_t d = g.degree_in(ny);
        if (d >= 1 && (best == nullptr || d < best->degree_in(ny))) best = &g;
    }
    ZELK_ASSERT(best != nullptr, "minimal_polynomial_over: no polynomial in T");
    std::vector<std::size_t> down(n + 1, kNoVariable);
    for (std::size_t k = ny; k <= n; ++k) down[k] = k - ny;
    return relabel(*best, n - ny + 1, down);
}

// f(l, U) in the original numbering for f in (T, U) and l in the split's.
QPolynomial substitute_form(const QPolynomial& f, const IndependentSplit& split, const QPolynomial& form) {
    const std::size_t n = split.y.size() + split.u.size();
    const QPolynomial l = relabel(form, n, split.order());
    std::vector<std::size_t> to_u(split.u.size() + 1, kNoVariable);
    for (std::size_t k = 0; k < split.u.size(); ++k) to_u[k + 1] = split.u[k];
    std::vector<QPolynomial> powers{l.one()};
    QPolynomial out = l.zero();
    for (const auto& [e, c] : f.terms()) {
        while (powers.size() <= e[0]) powers.push_back(powers.back() * l);
        ExponentVector rest = e;
        rest[0] = 0;
        const QPolynomial u = relabel(QPolynomial::from_terms(e.size(), {{rest, c}}), n, to_u);
        out = out + u * powers[e[0]];
    }
    return out;
}

std::vector<QPolynomial> with(std::span<const QPolynomial> basis, QPolynomial extra) {
    std::vector<QPolynomial> gens(basis.begin(), basis.end());
    gens.push_back(std::move(extra));
    return gens;
}

// The components of the contracted ideal S with contracted radical R: one
// per orbit of points of S·Q(U)[Y] over the algebraic closure of Q(U).
std::vector<PrimaryComponent> extension_components(const std::vector<QPolynomial>& s,
                                                   const std::vector<QPolynomial>& r, const IndependentSplit& split) {
    const std::size_t ny = split.y.size();
    const std::size_t n = ny + split.u.size();
    const std::uint64_t points = standard_count(basis_in_split_order(r, split), ny);
    ZELK_ASSERT(points >= 1, "extension_components: no points");
    if (points == 1) return {PrimaryComponent{s, r}};
    QPolynomial form(n);
    QPolynomial mu_r(n);
    // Only finitely many c fail to separate the points.
    for (std::uint64_t c = 0;; ++c) {
        form = linear_form(ny, n, c);  // y_0 + c y_1 + ... (Y first)
        mu_r = minimal_polynomial_over(r, split, form);
        if (mu_r.degree_in(0) == points) break;
        ZELK_ASSERT(c < points * points * ny + 2, "extension_components: no separating form");
    }
    const QPolynomial mu = s == r ? mu_r : minimal_polynomial_over(s, split, form);
    const auto factors = zelk_poly::sparse::factor(qmpoly_to_primitive_zmpoly(mu));
    if (!factors) throw zelk_core::NotImplementedError("primary decomposition: a minimal polynomial was not factored");
    std::vector<std::pair<QPolynomial, std::size_t>> split_by;
    for (const auto& [f, m] : *factors) {
        if (f.degree_in(0) >= 1) split_by.emplace_back(zmpoly_to_qmpoly(f), m);
    }
    if (split_by.size() <= 1) return {PrimaryComponent{s, r}};
    std::vector<PrimaryComponent> out;
    for (const auto& [f, m] : split_by) {
        QPolynomial power = f.one();
        for (std::size_t k = 0; k < m; ++k) power = power * f;
        out.push_back(PrimaryComponent{contract(with(s, substitute_form(power, split, form)), split),
                                       contract(with(r, substitute_form(f, split, form)), split)});
    }
    return out;
}

void decompose(const std::vector<QPolynomial>& basis, std::vector<PrimaryComponent>& out) {
    zelk_core::interrupt::poll();
    if (is_unit_basis(basis)) return;
    if (is_zero_dimensional(basis)) {
        for (PrimaryComponent& c : primary_decomp_zero_dim(basis)) out.push_back(std::move(c));
        return;
    }
    const PositiveDimSplit sp = split_positive_dim(basis);
    const std::vector<QPolynomial> r = contracted_radical(sp.saturated, sp.split);
    for (PrimaryComponent& c : extension_components(sp.saturated, r, sp.split)) out.push_back(std::move(c));
    if (sp.h.total_degree().value_or(0) == 0) return;
    QPolynomial power = sp.h.one();
    for (std::uint64_t k = 0; k < sp.power; ++k) power = power * sp.h;
    decompose(groebner_basis(with(basis, std::move(power))).polys, out);
}

}  // namespace

std::vector<PrimaryComponent> primary_decomp_pos_dim(std::span<const QPolynomial> basis) {
    std::vector<PrimaryComponent> found;
    decompose(std::vector<QPolynomial>(basis.begin(), basis.end()), found);
    // Components with one prime meet in a primary ideal for that prime.
    std::vector<PrimaryComponent> merged;
    for (PrimaryComponent& c : found) {
        auto same = std::find_if(merged.begin(), merged.end(), [&c](const auto& m) { return m.prime == c.prime; });
        if (same == merged.end()) {
            merged.push_back(std::move(c));
        } else {
            same->primary = ideal_intersect(same->primary, c.primary);
        }
    }
    // Only an embedded component Q (prime P above another one) can be left
    // out. Localised at P, the components whose primes are not inside P
    // become the whole ring: Q is redundant exactly when the components with
    // primes strictly inside P meet inside Q.
    for (std::size_t i = 0; i < merged.size();) {
        std::vector<QPolynomial> below;
        bool any = false;
        for (std::size_t j = 0; j < merged.size(); ++j) {
            if (j == i || !contains_all(merged[i].prime, merged[j].prime)) continue;
            below = any ? ideal_intersect(below, merged[j].primary) : merged[j].primary;
            any = true;
        }
        if (any && contains_all(merged[i].primary, below)) {
            merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    return merged;
}

}  // namespace zelk_poly::ideal
