#include "poly/ideal/primary_pos_dim.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/groebner/dispatch.hpp"
#include "poly/ideal/radical_pos_dim.hpp"
#include "poly/ideal/saturate.hpp"
#include "poly/ideal/zero_dim.hpp"
#include "poly/multivariate_gcd/gcd.hpp"
#include "poly/multivariate_gcd/primitive.hpp"
#include "poly/core/pool.hpp"
#include "poly/factor/sparse_factor.hpp"

namespace zelk_poly::ideal {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::groebner::groebner_basis;
using zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly;
using zelk_poly::multivariate_gcd::zmpoly_to_qmpoly;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::ZPolynomial;

namespace {

// dim over Q(U) of Q(U)[Y] / J for a basis of J in the split's numbering: the
// monomials in Y that no leading monomial's Y part divides (Y first, so that
// part is the leading monomial over Q(U)). They form an order ideal, so the
// walk stops at the first multiple, and once the count passes limit (a
// caller comparing with a bound needs no more).
std::uint64_t standard_count(std::span<const QPolynomial> split_basis, std::size_t ny,
                             std::uint64_t limit = UINT64_MAX) {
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
        if (++count > limit) break;
        if ((count & 0xfff) == 0) zelk_core::interrupt::poll();
        for (std::size_t i = from; i < ny; ++i) {
            ExponentVector next = m;
            ++next[i];
            stack.emplace_back(std::move(next), i);
        }
    }
    return count;
}

// Polynomials in Y over Z[U]: one coefficient in U per monomial in Y, the
// monomials Lex-descending. The fraction-free road below works in these.
struct LexGreater {
    bool operator()(const ExponentVector& a, const ExponentVector& b) const {
        return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
    }
};
using YPoly = std::map<ExponentVector, ZPolynomial, LexGreater>;

// p (split numbering, Y first) over Z[U], denominators and content cleared.
YPoly to_ypoly(const QPolynomial& p, std::size_t ny) {
    const std::size_t nu = p.n_vars() - ny;
    std::map<ExponentVector, std::vector<std::pair<ExponentVector, Integer>>, LexGreater> groups;
    const ZPolynomial z = qmpoly_to_primitive_zmpoly(p);
    for (const auto& [e, c] : z.terms()) {
        groups[ExponentVector(e.begin(), e.begin() + ny)].emplace_back(ExponentVector(e.begin() + ny, e.end()), c);
    }
    YPoly out;
    for (auto& [y, terms] : groups) out.emplace(y, ZPolynomial::from_terms(nu, std::move(terms)));
    return out;
}

// Bytes held by a polynomial in U: per term its coefficient's limbs and its
// exponents (the budget's measure, not the allocator's).
std::size_t held_bytes(const ZPolynomial& p) {
    std::size_t bytes = 0;
    for (const auto& [e, c] : p.terms()) bytes += 8 * ((c.bits() + 63) / 64 + e.size() + 1);
    return bytes;
}

std::size_t held_bytes(const YPoly& p) {
    std::size_t bytes = 0;
    for (const auto& [y, c] : p) bytes += held_bytes(c) + 8 * y.size();
    return bytes;
}

void scale(YPoly& p, const ZPolynomial& f) {
    for (auto& [y, c] : p) c = c * f;
}

// The gcd over Z[U] of every coefficient of the lists, integer content
// included; polys must hold a nonzero one.
template <class Ptr>
ZPolynomial common_content(const std::vector<Ptr>& polys) {
    std::optional<ZPolynomial> g;
    for (const ZPolynomial* p : polys) {
        if (p->is_zero()) continue;
        if (!g) {
            g = *p;
        } else if (g->total_degree().value_or(0) > 0 || !g->leading_coeff()->is_one()) {
            auto next = zelk_poly::multivariate_gcd::multivariate_gcd_z(*g, *p);
            ZELK_ASSERT(next.has_value(), "common_content: gcd failed");
            g = std::move(*next);
        }
    }
    ZELK_ASSERT(g.has_value(), "common_content: every polynomial is zero");
    // With one variable the gcd leaves out the integer content.
    Integer k;
    for (const ZPolynomial* p : polys) {
        for (const auto& [e, c] : p->terms()) k = Integer::gcd(k, c);
    }
    ZPolynomial out = g->primitive_part();
    ExponentVector zero(out.n_vars(), 0);
    return out * ZPolynomial::from_terms(out.n_vars(), {{zero, k}});
}

void divide_all(const std::vector<ZPolynomial*>& polys, const ZPolynomial& d) {
    if (d.total_degree().value_or(0) == 0 && d.leading_coeff()->is_one()) return;
    for (ZPolynomial* p : polys) {
        auto q = p->checked_div_exact(d);
        ZELK_ASSERT(q.has_value(), "divide_all: content does not divide");
        *p = std::move(*q);
    }
}

// p reduced modulo the basis over Q(U)[Y], fraction-free: returns the
// multiplier m in Z[U] with p ≡ m·p_in. Each step cancels p's largest
// reducible monomial in Y, so the loop ends (Lex is a well-order).
ZPolynomial reduce_over(YPoly& p, std::span<const YPoly> basis, std::uint64_t nu) {
    ZPolynomial m = ZPolynomial(nu).one();
    for (;;) {
        zelk_core::interrupt::poll();
        const YPoly* by = nullptr;
        auto at = p.begin();
        for (; at != p.end() && by == nullptr; ++at) {
            for (const YPoly& g : basis) {
                if (zelk_poly::sparse::monomial_divides(g.begin()->first, at->first)) {
                    by = &g;
                    break;
                }
            }
        }
        if (by == nullptr) return m;
        --at;
        const ExponentVector y = at->first;
        const ZPolynomial c = at->second;
        const ZPolynomial& lc = by->begin()->second;
        scale(p, lc);
        m = m * lc;
        for (const auto& [gy, gc] : *by) {
            ExponentVector shifted = gy;
            for (std::size_t i = 0; i < y.size(); ++i) shifted[i] += y[i] - by->begin()->first[i];
            auto [it, fresh] = p.try_emplace(std::move(shifted), ZPolynomial(nu));
            it->second = it->second - c * gc;
            if (it->second.is_zero()) p.erase(it);
        }
    }
}

}  // namespace

// The minimal polynomial over Q(U) of the form l (split numbering) modulo
// the contracted ideal of gens, from the powers of l reduced modulo its
// basis over Q(U)[Y] and the first linear relation among them, found by
// fraction-free elimination over Z[U]: a Lex basis in Y then U (no new
// variable) and linear algebra of size the quotient's dimension d over
// Q(U), at most d + 1 rows of d entries each. The elimination of Y from
// J + <T - l> over Q gives the same polynomial (the contracted ideal's
// elimination ideal is principal) but its Lex basis carries the whole
// shape of J in T. The gcds over Z[U] are the cost here: cheap with one
// parameter, dearer than the elimination with more.
namespace {

// The fraction-free road from the contracted ideal's Lex basis in the split's
// order (numbered as the split), which the caller may hold already.
std::optional<QPolynomial> fraction_free_from(std::span<const QPolynomial> split_basis, const IndependentSplit& split,
                                              const QPolynomial& form, std::size_t budget_bytes) {
    const std::size_t ny = split.y.size();
    const std::uint64_t nu = split.u.size();
    std::vector<YPoly> basis;
    for (const QPolynomial& g : split_basis) {
        basis.push_back(to_ypoly(g, ny));
        ZELK_ASSERT(std::any_of(basis.back().begin()->first.begin(), basis.back().begin()->first.end(),
                                [](std::uint64_t k) { return k != 0; }),
                    "minimal_polynomial_fraction_free: the ideal meets Q[U]");
    }
    const YPoly l = to_ypoly(form, ny);
    const ZPolynomial one = ZPolynomial(nu).one();
    // Row k: l^k reduced, p_k ≡ num_k / den_k · l^k, and the combination of
    // the rows it was eliminated with, aug.
    struct Row {
        YPoly vec;
        std::vector<ZPolynomial> aug;
    };
    std::vector<Row> pivots;
    std::vector<ZPolynomial> num{one};
    std::vector<ZPolynomial> den{one};
    YPoly power{{ExponentVector(ny, 0), one}};
    // Bytes of the pivot rows and scalings, which never change once kept.
    std::size_t kept = 2 * held_bytes(one);
    for (std::size_t k = 0;; ++k) {
        if (k > 0) {
            YPoly next;
            for (const auto& [y, c] : power) {
                for (const auto& [ly, lc] : l) {
                    ExponentVector e = y;
                    for (std::size_t i = 0; i < ny; ++i) e[i] += ly[i];
                    auto [it, fresh] = next.try_emplace(std::move(e), ZPolynomial(nu));
                    it->second = it->second + c * lc;
                    if (it->second.is_zero()) next.erase(it);
                }
            }
            ZPolynomial n = num.back() * reduce_over(next, basis, nu);
            ZPolynomial d = den.back();
            // Empty when l is nilpotent: then the relation is T^k.
            if (!next.empty()) {
                std::vector<ZPolynomial*> entries;
                for (auto& [y, c] : next) entries.push_back(&c);
                const ZPolynomial cont = common_content(entries);
                divide_all(entries, cont);
                d = d * cont;
            }
            std::vector<ZPolynomial*> nd{&n, &d};
            const ZPolynomial g = common_content(nd);
            divide_all(nd, g);
            kept += held_bytes(n) + held_bytes(d);
            num.push_back(std::move(n));
            den.push_back(std::move(d));
            power = std::move(next);
        }
        Row r{power, std::vector<ZPolynomial>(k + 1, ZPolynomial(nu))};
        r.aug[k] = one;
        for (const Row& p : pivots) {
            zelk_core::interrupt::poll();
            auto hit = r.vec.find(p.vec.begin()->first);
            if (hit == r.vec.end()) continue;
            const ZPolynomial b = hit->second;
            const ZPolynomial& a = p.vec.begin()->second;
            scale(r.vec, a);
            for (ZPolynomial& x : r.aug) x = x * a;
            for (const auto& [y, c] : p.vec) {
                auto [it, fresh] = r.vec.try_emplace(y, ZPolynomial(nu));
                it->second = it->second - b * c;
                if (it->second.is_zero()) r.vec.erase(it);
            }
            for (std::size_t i = 0; i < p.aug.size(); ++i) r.aug[i] = r.aug[i] - b * p.aug[i];
            std::vector<ZPolynomial*> entries;
            for (auto& [y, c] : r.vec) entries.push_back(&c);
            for (ZPolynomial& x : r.aug) entries.push_back(&x);
            divide_all(entries, common_content(entries));
        }
        if (!r.vec.empty()) {
            kept += held_bytes(r.vec);
            for (const ZPolynomial& x : r.aug) kept += held_bytes(x);
            pivots.push_back(std::move(r));
            // What the loop holds now: the rows, the power and its scalings.
            if (held_bytes(power) + kept > budget_bytes) return std::nullopt;
            continue;
        }
        // sum aug_j num_j / den_j · l^j lies in the ideal: clear the dens.
        ZPolynomial lcm = one;
        for (const ZPolynomial& d : den) {
            std::vector<const ZPolynomial*> pair{&lcm, &d};
            lcm = *(lcm * d).checked_div_exact(common_content(pair));
        }
        std::vector<ZPolynomial> coeffs;
        for (std::size_t j = 0; j <= k; ++j) coeffs.push_back(r.aug[j] * num[j] * *lcm.checked_div_exact(den[j]));
        std::vector<ZPolynomial*> entries;
        for (ZPolynomial& c : coeffs) entries.push_back(&c);
        divide_all(entries, common_content(entries));
        std::vector<std::pair<ExponentVector, Rational>> terms;
        for (std::size_t j = 0; j <= k; ++j) {
            for (const auto& [u, c] : coeffs[j].terms()) {
                ExponentVector e(nu + 1, 0);
                e[0] = j;
                std::copy(u.begin(), u.end(), e.begin() + 1);
                terms.emplace_back(std::move(e), Rational(c));
            }
        }
        QPolynomial mu = QPolynomial::from_terms(nu + 1, std::move(terms));
        return mu.div_scalar(*mu.leading_coeff());
    }
}

}  // namespace

std::optional<QPolynomial> minimal_polynomial_fraction_free(std::span<const QPolynomial> gens,
                                                            const IndependentSplit& split, const QPolynomial& form,
                                                            std::size_t budget_bytes) {
    return fraction_free_from(basis_in_split_order(gens, split), split, form, budget_bytes);
}

namespace {

// minimal_polynomial_over with the Lex basis of gens in the split's order
// given: one basis for every form the caller tries.
QPolynomial minimal_polynomial_with(std::span<const QPolynomial> gens, std::span<const QPolynomial> split_basis,
                                    const IndependentSplit& split, const QPolynomial& form) {
    // Over Q(u) the linear algebra wins (row minors*quadric); with two or
    // more parameters its gcds in Z[U] cost more than the elimination (row
    // planes3^2), unless the quotient over Q(U) has dimension at most three:
    // one relation among 1, l, l^2, l^3 (the 6-variable minors*quadric, four
    // parameters). Rows of bench/groebner/ideal_radical.py.
    if (split.u.size() == 1 || (!split_basis.empty() && standard_count(split_basis, split.y.size(), 3) <= 3)) {
        if (std::optional<QPolynomial> mu = fraction_free_from(split_basis, split, form, kFractionFreeBudget)) {
            return std::move(*mu);
        }
    }
    return minimal_polynomial_by_elimination(gens, split, form);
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

// The component of a contracted ideal J (every associated prime meets Q[U]
// in 0) for the factor f^m of mu_J, l's minimal polynomial over Q(U) modulo
// J, l separating J's points: J : q(l)^inf for q = mu_J / f^m. Over Q(U)
// the components J_j of J for the other factors f_j^(m_j) hold
// f_j(l)^(m_j), so q(l), while q(l) is a unit modulo the one for f: the
// saturation by q(l) keeps exactly that one, and J contracted makes the
// saturation the contraction of it. One saturation by one element, with
// any number of parameters, against a basis in the split's order and a
// saturation by its leading coefficients; q(l) taken modulo J (expanded it
// is dense in Y). q is exact over Z[T, U]: f^m is a factor of mu_J's
// primitive part, or f (irreducible, primitive over Z[U]) divides the
// square-free mu_R over Q(U) and so over Z[U] (Gauss).
// q(l) modulo J, which component_by_quotient saturates J by.
QPolynomial quotient_element(const std::vector<QPolynomial>& j, const QPolynomial& mu_j, const QPolynomial& f_power,
                             const IndependentSplit& split, const QPolynomial& form) {
    const auto q = qmpoly_to_primitive_zmpoly(mu_j).checked_div_exact(qmpoly_to_primitive_zmpoly(f_power));
    ZELK_ASSERT(q.has_value(), "component_by_quotient: mu_J / f^m not exact");
    return substitute_form(zmpoly_to_qmpoly(*q), split, form).reduce(j);
}

std::vector<QPolynomial> component_by_quotient(const std::vector<QPolynomial>& j, const QPolynomial& mu_j,
                                               const QPolynomial& f_power, const IndependentSplit& split,
                                               const QPolynomial& form) {
    return ideal_saturate(j, quotient_element(j, mu_j, f_power, split, form));
}

// The two primes of a contracted radical R = P_0 ∩ P_1, its minimal
// polynomial's factors f_0 and f_1: the one whose q(l) is smaller by its
// saturation, the other as R : g^inf for the smallest g of that prime
// outside R (g lies in P_0 ∩ P_1 = R otherwise): on minors times a quadric
// q(l) has degree 2 against 4 (bench/groebner/ideal_radical.py, row
// minors*quadric). With threads
// to spare only when the other q(l) has the higher degree, else both
// saturations by q(l) at once; nothing then. q: the two q(l) modulo R.
std::optional<std::array<std::vector<QPolynomial>, 2>> two_primes(const std::vector<QPolynomial>& r,
                                                                  const std::array<QPolynomial, 2>& q) {
    auto smaller = [](const QPolynomial& a, const QPolynomial& b) {
        const std::uint64_t da = a.total_degree().value_or(0);
        const std::uint64_t db = b.total_degree().value_or(0);
        return da != db ? da < db : a.size() < b.size();
    };
    const std::size_t first = smaller(q[1], q[0]) ? 1 : 0;
    if (zelk_poly::pool::thread_count() > 1 &&
        q[first].total_degree().value_or(0) >= q[1 - first].total_degree().value_or(0)) {
        return std::nullopt;
    }
    std::array<std::vector<QPolynomial>, 2> primes;
    primes[first] = ideal_saturate(r, q[first]);
    const QPolynomial* g = nullptr;
    for (const QPolynomial& p : primes[first]) {
        if ((g == nullptr || smaller(p, *g)) && !p.reduce(r).is_zero()) g = &p;
    }
    ZELK_ASSERT(g != nullptr, "two_primes: a prime equals the radical");
    primes[1 - first] = ideal_saturate(r, *g);
    return primes;
}

// The components of a contracted principal ideal <g> (one variable in Y):
// l = y, so mu is g itself in (T, U), and <g> saturated by g / f^m is
// <f^m>. The general road's components in its order (the same factors),
// without its eliminations and saturations (lines squared: 8 of them).
std::vector<PrimaryComponent> principal_components(const QPolynomial& g, const IndependentSplit& split) {
    const std::size_t n = split.y.size() + split.u.size();
    const std::vector<std::size_t> back = split.order();  // (T, U) to the original numbering
    const auto factors = zelk_poly::sparse::factor(qmpoly_to_primitive_zmpoly(relabel(g, n, inverse(back, n))));
    if (!factors) throw zelk_core::NotImplementedError("primary decomposition: a minimal polynomial was not factored");
    std::vector<PrimaryComponent> out;
    for (const auto& [f, m] : *factors) {
        if (f.degree_in(0) == 0) continue;
        const QPolynomial prime = relabel(zmpoly_to_qmpoly(f), n, back);
        QPolynomial power = prime.one();
        for (std::size_t k = 0; k < m; ++k) power = power * prime;
        out.push_back(PrimaryComponent{groebner_basis(std::vector{power}).polys,
                                       groebner_basis(std::vector{prime}).polys});
    }
    return out;
}

// The components of the contracted ideal S with contracted radical R: one
// per orbit of points of S·Q(U)[Y] over the algebraic closure of Q(U).
// s_split: S's basis in the split's order when at hand, else empty; mu_s0:
// S's minimal polynomial for the first form, when known.
std::vector<PrimaryComponent> extension_components(const std::vector<QPolynomial>& s,
                                                   const std::vector<QPolynomial>& r, const IndependentSplit& split,
                                                   std::span<const QPolynomial> s_split,
                                                   std::optional<QPolynomial> mu_s0 = std::nullopt) {
    const std::size_t ny = split.y.size();
    const std::size_t n = ny + split.u.size();
    const bool radical = s == r;  // S is its own radical
    const bool at_hand = radical && !s_split.empty();
    std::vector<QPolynomial> own;
    if (!at_hand) own = basis_in_split_order(r, split, true);
    const std::span<const QPolynomial> r_split = at_hand ? s_split : std::span<const QPolynomial>(own);
    const std::uint64_t points = standard_count(r_split, ny);
    ZELK_ASSERT(points >= 1, "extension_components: no points");
    if (points == 1) return {PrimaryComponent{s, r}};
    if (s.size() == 1 && ny == 1) {
        std::vector<PrimaryComponent> out = principal_components(s.front(), split);
        if (out.size() <= 1) return {PrimaryComponent{s, r}};
        return out;
    }
    // S's minimal polynomial for a form; s is a reduced basis (a split's
    // saturation).
    auto mu_s = [&](const QPolynomial& l) {
        return s_split.empty() ? minimal_polynomial_over(s, split, l, true)
                               : minimal_polynomial_with(s, s_split, split, l);
    };
    // With threads to spare, S's polynomial for the first form beside R's:
    // that form mostly separates (bench/groebner/ideal_radical.py, row
    // planes3^2).
    QPolynomial form = linear_form(ny, n, 0);  // y_0 + c y_1 + ... (Y first)
    QPolynomial mu_r(n);
    auto r_polynomial = [&] { mu_r = minimal_polynomial_with(r, r_split, split, form); };
    std::optional<QPolynomial> mu_first = std::move(mu_s0);
    if (radical && mu_first) {
        mu_r = std::move(*mu_first);
        mu_first.reset();
    } else if (!radical && !mu_first && zelk_poly::pool::thread_count() > 1) {
        zelk_poly::pool::parallel_for_index(2, [&](std::size_t task) {
            zelk_core::interrupt::poll();
            if (task == 0) {
                r_polynomial();
            } else {
                mu_first = mu_s(form);
            }
        });
    } else {
        r_polynomial();
    }
    // Only finitely many c fail to separate the points.
    for (std::uint64_t c = 1; mu_r.degree_in(0) != points; ++c) {
        ZELK_ASSERT(c < points * points * ny + 3, "extension_components: no separating form");
        form = linear_form(ny, n, c);
        r_polynomial();
        mu_first.reset();
    }
    const QPolynomial mu = radical ? mu_r : mu_first ? std::move(*mu_first) : mu_s(form);
    const auto factors = zelk_poly::sparse::factor(qmpoly_to_primitive_zmpoly(mu));
    if (!factors) throw zelk_core::NotImplementedError("primary decomposition: a minimal polynomial was not factored");
    std::vector<std::pair<QPolynomial, std::size_t>> split_by;
    for (const auto& [f, m] : *factors) {
        if (f.degree_in(0) >= 1) split_by.emplace_back(zmpoly_to_qmpoly(f), m);
    }
    if (split_by.size() <= 1) return {PrimaryComponent{s, r}};
    // R and S are contracted (S saturated, R its contracted radical). Every
    // prime and primary part is a saturation of its own: one task each,
    // placed by index.
    const std::size_t k = split_by.size();
    std::vector<std::vector<QPolynomial>> parts(2 * k);
    bool chained = false;
    // Both q(l) once: the saturations below reuse them when two_primes
    // declines.
    std::optional<std::array<QPolynomial, 2>> q;
    if (k == 2) {
        q.emplace(std::array<QPolynomial, 2>{quotient_element(r, mu_r, split_by[0].first, split, form),
                                             quotient_element(r, mu_r, split_by[1].first, split, form)});
        if (auto primes = two_primes(r, *q)) {
            parts[0] = std::move((*primes)[0]);
            parts[2] = std::move((*primes)[1]);
            chained = true;
        }
    }
    zelk_poly::pool::parallel_for_index(2 * k, [&](std::size_t at) {
        zelk_core::interrupt::poll();
        const auto& [f, m] = split_by[at / 2];
        if (at % 2 == 0) {
            if (chained) return;
            parts[at] = q ? ideal_saturate(r, (*q)[at / 2]) : component_by_quotient(r, mu_r, f, split, form);
        } else if (m != 1 || !radical) {
            QPolynomial power = f.one();
            for (std::size_t e = 0; e < m; ++e) power = power * f;
            parts[at] = component_by_quotient(s, mu, power, split, form);
        }
    });
    std::vector<PrimaryComponent> out;
    for (std::size_t c = 0; c < k; ++c) {
        std::vector<QPolynomial> prime = std::move(parts[2 * c]);
        std::vector<QPolynomial> primary =
            split_by[c].second == 1 && radical ? prime : std::move(parts[2 * c + 1]);
        out.push_back(PrimaryComponent{std::move(primary), std::move(prime)});
    }
    return out;
}

// An ideal met on the way down and the components found for it, which
// meet in it: a saturation S_j, or the last ideal when it has finitely many
// points. The descent needs only the ideals, so a level's components are
// found beside the descent below it.
struct Level {
    std::vector<QPolynomial> ideal;
    std::size_t first = 0;
    std::size_t count = 0;
    bool zero_dim = false;
    IndependentSplit split;                // a saturation's split
    std::vector<QPolynomial> split_basis;  // its basis in the split's order, or empty
    std::vector<PrimaryComponent> found;   // written by the level's own task only
};

// The levels met on the way down from the ideal of basis `top`.
struct Descent {
    std::span<const QPolynomial> top;
    bool stop_early;
    std::deque<Level> levels;  // grows while earlier levels are being worked on
};

// Whether the saturations met so far meet inside top. Their products, and
// their generators that lie in every other one, lie in the intersection:
// one outside top answers no before any intersection.
bool saturations_meet_inside(const Descent& d) {
    std::size_t widest = 0;
    for (const Level& l : d.levels) widest = std::max(widest, l.ideal.size());
    for (std::size_t i = 0; i < widest; ++i) {
        QPolynomial p = d.top.front().one();
        for (const Level& l : d.levels) p = (p * l.ideal[i % l.ideal.size()]).reduce(d.top);
        if (!p.is_zero()) return false;
    }
    for (const Level& l : d.levels) {
        for (const QPolynomial& g : l.ideal) {
            zelk_core::interrupt::poll();
            const bool in_all = std::all_of(d.levels.begin(), d.levels.end(), [&g, &l](const Level& m) {
                return &m == &l || g.reduce(m.ideal).is_zero();
            });
            if (in_all && !g.reduce(d.top).is_zero()) return false;
        }
    }
    std::vector<QPolynomial> meet = d.levels.front().ideal;
    for (std::size_t j = 1; j < d.levels.size(); ++j) meet = ideal_intersect(meet, d.levels[j].ideal);
    return contains_all(d.top, meet);
}

// The components of a level, which meet in its ideal.
std::vector<PrimaryComponent> level_components(const Level& l) {
    // Here the reduced basis makes smaller images than I's generators with
    // h^s (bench/groebner/ideal_radical.py, row cyclic-4^2).
    if (l.zero_dim) return primary_decomp_zero_dim(l.ideal);
    const std::size_t ny = l.split.y.size();
    // With S's split basis at hand and several points over Q(U), S's
    // polynomial for the first form comes first: square-free of degree the
    // number of points, it makes Q(U)[Y]/S a product of fields, so S
    // (contracted) is radical and its own contracted radical, with no basis
    // in another order (bench/groebner/ideal_radical.py, row
    // minors*quadric). All on this
    // thread, which answers to the host's Ctrl-C.
    if (!l.split_basis.empty() && !(l.ideal.size() == 1 && ny == 1)) {
        const std::uint64_t points = standard_count(l.split_basis, ny);
        if (points > 1) {
            QPolynomial mu = minimal_polynomial_with(l.ideal, l.split_basis, l.split,
                                                     linear_form(ny, ny + l.split.u.size(), 0));
            const bool radical = mu.degree_in(0) == points &&
                                 square_free_in_main(qmpoly_to_primitive_zmpoly(mu)).degree_in(0) == points;
            const std::vector<QPolynomial> r = radical ? l.ideal : contracted_radical(l.ideal, l.split, l.split_basis);
            return extension_components(l.ideal, r, l.split, l.split_basis, std::move(mu));
        }
    }
    const std::vector<QPolynomial> r = contracted_radical(l.ideal, l.split, l.split_basis);
    return extension_components(l.ideal, r, l.split, l.split_basis);
}

// The levels below the ideal of basis; gens: generators of it, or none.
void decompose(const std::vector<QPolynomial>& basis, std::span<const QPolynomial> gens, Descent& descent) {
    zelk_core::interrupt::poll();
    if (is_unit_basis(basis)) return;
    if (is_zero_dimensional(basis)) {
        Level& level = descent.levels.emplace_back(Level{basis, 0, 0, true, {}, {}, {}});
        level.found = level_components(level);
        return;
    }
    PositiveDimSplit sp = split_positive_dim(basis, gens);
    Level& level = descent.levels.emplace_back(
        Level{sp.saturated, 0, 0, false, std::move(sp.split), std::move(sp.split_basis), {}});
    if (sp.h.total_degree().value_or(0) == 0) {
        level.found = level_components(level);
        return;
    }
    // I = S_0 ∩ ... ∩ S_k ∩ (I_k + <h^s>) for the saturations S_j met so
    // far. Once the S_j alone meet in I, every component below is embedded
    // over primes of theirs that the redundancy check drops (localised at
    // its prime, which no S_j's prime equals, the S_j's components inside
    // it meet inside it): minors2*q, 5 of 19 components kept, the last two
    // levels never computed.
    QPolynomial power = sp.h.one();
    for (std::uint64_t k = 0; k < sp.power; ++k) power = power * sp.h;
    // I + <h^s> from I's smaller generators: the same basis at less cost.
    const std::vector<QPolynomial> rest = with(smaller_generators(basis, gens), std::move(power));
    // The levels below, unless the stop holds. With threads to spare the
    // next basis is found beside the stop's test (row planes3^2 of
    // bench/groebner/ideal_radical.py), for nothing when it stops.
    auto below = [&] {
        bool stop = false;
        std::vector<QPolynomial> next;
        if (descent.stop_early && zelk_poly::pool::thread_count() > 1) {
            // The basis on this thread: the engine answers to the host's Ctrl-C here.
            zelk_poly::pool::parallel_for_index(2, [&](std::size_t task) {
                if (task == 0) {
                    next = groebner_basis(rest).polys;
                } else {
                    stop = saturations_meet_inside(descent);
                }
            });
        } else {
            stop = descent.stop_early && saturations_meet_inside(descent);
            if (!stop) next = groebner_basis(rest).polys;
        }
        if (stop) return;
        decompose(next, rest, descent);
    };
    // This level's components beside the levels below: each task writes its
    // own levels, so the answer does not depend on the timing. The descent
    // stays on this thread, which answers to the host's Ctrl-C.
    zelk_poly::pool::Beside beside;
    beside.run([&level] { level.found = level_components(level); });
    below();
    beside.wait();
}

}  // namespace

// The minimal polynomial over Q(U) of the form l (split numbering) modulo
// the ideal of gens (original numbering), cleared to Z[T, U]: T new and
// placed between Y and U, Y eliminated from J + <T - l>, and of what is left
// the element of least positive degree in T. In T (variable 0) and U.
QPolynomial minimal_polynomial_by_elimination(std::span<const QPolynomial> gens, const IndependentSplit& split,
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

QPolynomial minimal_polynomial_over(std::span<const QPolynomial> gens, const IndependentSplit& split,
                                    const QPolynomial& form, bool reduced) {
    return minimal_polynomial_with(gens, split.u.size() == 1 ? basis_in_split_order(gens, split, reduced)
                                                             : std::vector<QPolynomial>{},
                                   split, form);
}

std::vector<PrimaryComponent> primary_decomp_pos_dim(std::span<const QPolynomial> basis,
                                                     std::span<const QPolynomial> gens, bool stop_early) {
    Descent descent{basis, stop_early, {}};
    decompose(std::vector<QPolynomial>(basis.begin(), basis.end()), gens, descent);
    std::vector<PrimaryComponent> found;
    for (Level& l : descent.levels) {
        l.first = found.size();
        l.count = l.found.size();
        for (PrimaryComponent& c : l.found) found.push_back(std::move(c));
    }
    // Components with one prime meet in a primary ideal for that prime.
    // origin: the found component a merged one still is, else none.
    constexpr std::size_t kMerged = static_cast<std::size_t>(-1);
    std::vector<PrimaryComponent> merged;
    std::vector<std::size_t> origin;
    for (std::size_t k = 0; k < found.size(); ++k) {
        PrimaryComponent& c = found[k];
        auto same = std::find_if(merged.begin(), merged.end(), [&c](const auto& m) { return m.prime == c.prime; });
        if (same == merged.end()) {
            merged.push_back(std::move(c));
            origin.push_back(k);
        } else {
            same->primary = ideal_intersect(same->primary, c.primary);
            origin[static_cast<std::size_t>(same - merged.begin())] = kMerged;
        }
    }
    // Only an embedded component Q (prime P above another one) can be left
    // out. Localised at P, the components whose primes are not inside P
    // become the whole ring: Q is redundant exactly when the components with
    // primes strictly inside P meet inside Q. A level whose components all
    // stand among those, as found, stands in for them: they meet in its
    // ideal (planes squared: the embedded one's check intersects nothing).
    for (std::size_t i = 0; i < merged.size();) {
        std::vector<bool> inside(found.size(), false);
        std::vector<std::size_t> js;
        for (std::size_t j = 0; j < merged.size(); ++j) {
            if (j == i || !contains_all(merged[i].prime, merged[j].prime)) continue;
            js.push_back(j);
            if (origin[j] != kMerged) inside[origin[j]] = true;
        }
        std::vector<QPolynomial> below;
        bool any = false;
        auto meet = [&below, &any](std::span<const QPolynomial> q) {
            below = any ? ideal_intersect(below, q) : std::vector<QPolynomial>(q.begin(), q.end());
            any = true;
        };
        std::vector<bool> covered(found.size(), false);
        for (const Level& l : descent.levels) {
            if (l.count == 0 || !std::all_of(inside.begin() + static_cast<std::ptrdiff_t>(l.first),
                                             inside.begin() + static_cast<std::ptrdiff_t>(l.first + l.count),
                                             [](bool b) { return b; })) {
                continue;
            }
            std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(l.first), l.count, true);
            meet(l.ideal);
        }
        for (std::size_t j : js) {
            if (origin[j] == kMerged || !covered[origin[j]]) meet(merged[j].primary);
        }
        if (any && contains_all(merged[i].primary, below)) {
            merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(i));
            origin.erase(origin.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    return merged;
}

}  // namespace zelk_poly::ideal
