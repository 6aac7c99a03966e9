#include "poly/multivariate_gcd/gcd.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/integer.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/gcd_modular.hpp"
#include "poly/multivariate_gcd/budget.hpp"
#include "poly/multivariate_gcd/dense_pair.hpp"
#include "poly/multivariate_gcd/modular.hpp"
#include "poly/multivariate_gcd/multi_modular.hpp"
#include "poly/multivariate_gcd/primitive.hpp"
#include "poly/core/newton.hpp"
#include "poly/core/pool.hpp"
#include "poly/sparse/sparse_packed.hpp"
#include "poly/core/splitmix.hpp"
#include "poly/core/transform.hpp"
#include "poly/sparse/word_image.hpp"
#include "domain/clear_denominators.hpp"

namespace zelk_poly::multivariate_gcd {
namespace {

// The recursion runs over Z on primitive polynomials: evaluation at integer
// points keeps integers, and a gcd over Q is the monic form of the primitive
// integer gcd of the cleared inputs. Only the interpolation uses fractions.

using zelk_domain::integer::Integer;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::dense::QPoly;
using zelk_poly::dense::ZPoly;
template <class D>
using Poly = SparseMultivariatePolynomial<D, Lex>;
using QTerms = std::vector<std::pair<ExponentVector, Rational>>;
using ZTerms = std::vector<std::pair<ExponentVector, Integer>>;

constexpr Lex lex_less{};

// Terms of f and g from which the candidate's two trial divisions run in
// parallel (fewer: waking a worker costs more than it saves).
constexpr std::size_t kSideBySideTerms = std::size_t{1} << 13;

template <class D>
bool is_constant(const Poly<D>& p) {
    // Two terms or more have two exponents, one of them not zero.
    return p.size() <= 1 && p.total_degree().value_or(0) == 0;
}

QPolynomial make_q(std::uint64_t n_vars, QTerms terms) {
    return QPolynomial::from_terms(RationalDomain{}, n_vars, std::move(terms));
}
ZPolynomial make_z(std::uint64_t n_vars, ZTerms terms) {
    return ZPolynomial::from_terms(IntegerDomain{}, n_vars, std::move(terms));
}
QPolynomial q_one(std::uint64_t n_vars) { return make_q(n_vars, QTerms{{ExponentVector(n_vars, 0), Rational(1)}}); }
ZPolynomial z_one(std::uint64_t n_vars) { return make_z(n_vars, ZTerms{{ExponentVector(n_vars, 0), Integer(1)}}); }

// The coefficients of f with respect to variable 0, each in the other n - 1 variables.
template <class D>
std::vector<Poly<D>> main_coefficients(const Poly<D>& f) {
    std::vector<std::vector<std::pair<ExponentVector, typename D::Element>>> groups(
        f.is_zero() ? 0 : f.degree_in(0) + 1);
    for (const auto& [e, c] : f.terms()) groups[e[0]].emplace_back(ExponentVector(e.begin() + 1, e.end()), c);
    std::vector<Poly<D>> out;
    out.reserve(groups.size());
    for (auto& g : groups) out.push_back(Poly<D>::from_terms(f.domain(), f.n_vars() - 1, std::move(g)));
    return out;
}

// f / c for a primitive content c of f (positive, free of variable 0, n - 1 variables).
ZPolynomial divide_by_content(const ZPolynomial& f, const ZPolynomial& c) {
    if (is_constant(c)) return f;
    std::optional<ZPolynomial> q = f.checked_div_exact(c.embed_new_main());
    ZELK_ASSERT(q, "a content does not divide its polynomial");
    return std::move(*q);
}

// The coefficient of the Lex-largest monomial in all variables but the last:
// a polynomial in the last variable.
ZPoly lead_in_last(const ZPolynomial& p) {
    const std::size_t v = p.n_vars() - 1;
    auto prefix_less = [v](const ExponentVector& a, const ExponentVector& b) {
        return std::lexicographical_compare(a.begin(), a.begin() + v, b.begin(), b.begin() + v);
    };
    const ExponentVector* best = nullptr;
    for (const auto& [e, c] : p.terms()) {
        if (!best || prefix_less(*best, e)) best = &e;
    }
    std::vector<Integer> coeffs;
    for (const auto& [e, c] : p.terms()) {
        if (!std::equal(e.begin(), e.begin() + v, best->begin())) continue;
        if (coeffs.size() <= e[v]) coeffs.resize(e[v] + 1);
        coeffs[e[v]] = c;
    }
    return ZPoly::from_coeffs(std::move(coeffs), IntegerDomain{});
}

Integer value_at(const ZPoly& p, const Integer& a) {
    Integer r;
    for (std::size_t i = p.coeffs.size(); i-- > 0;) {
        r *= a;
        r += p.coeffs[i];
    }
    return r;
}

Integer dense_content(const ZPoly& p) {
    Integer c;
    for (const Integer& x : p.coeffs) c = Integer::gcd(c, x);
    return c;
}

// Univariate gcd over Q through the integers (the modular and heuristic
// shortcuts live there), made monic.
QPoly dense_gcd_q(const QPoly& a, const QPoly& b) {
    auto to_z = [](const QPoly& p) {
        auto cleared = zelk_domain::rational::clear_denominators(p.coeffs);
        return ZPoly::from_coeffs(std::move(cleared.numerators), IntegerDomain{});
    };
    ZPoly g = to_z(a).gcd(to_z(b));
    std::vector<Rational> c;
    c.reserve(g.coeffs.size());
    for (const Integer& x : g.coeffs) c.emplace_back(x);
    return zelk_poly::transform::monic(QPoly::from_coeffs(std::move(c), RationalDomain{}));
}

template <class D>
Poly<D> dense_to_sparse_x(const DenseUnivariatePolynomial<D>& p) {
    std::vector<std::pair<ExponentVector, typename D::Element>> terms;
    for (std::size_t i = 0; i < p.coeffs.size(); ++i) {
        if (!p.domain.is_zero(p.coeffs[i])) terms.emplace_back(ExponentVector{i}, p.coeffs[i]);
    }
    return Poly<D>::from_terms(p.domain, 1, std::move(terms));
}

// Images in n - 1 variables interpolated in a new last one.
using ImageNewton = zelk_poly::newton::SparseNewton<RationalDomain, ExponentVector, Lex>;

QPolynomial interpolant(const ImageNewton& newton, std::uint64_t n_vars) {
    QTerms terms;
    newton.for_each([&](const ExponentVector& e, const std::vector<Rational>& values) {
        for (std::size_t t = 0; t < values.size(); ++t) {
            if (values[t].is_zero()) continue;
            ExponentVector et = e;
            et.push_back(t);
            terms.emplace_back(std::move(et), values[t]);
        }
    });
    return make_q(n_vars, std::move(terms));
}

}  // namespace

// True only when the gcd of a and b (nonzero, same variables) is a constant.
// For each variable x_j, fix the others at a point modulo a word prime p:
// when both images keep their degree in x_j, the image of gcd(a, b) keeps
// its degree too (its leading coefficient in x_j divides theirs) and divides
// the gcd of the images over GF(p); a constant one bounds that degree by 0.
// Pseudo-random points from a fixed seed, up to two per variable.
bool surely_coprime(const ZPolynomial& a, const ZPolynomial& b) {
    const zelk_domain::modular::WordField field(kGcdPrime);
    return surely_coprime(zelk_poly::word_image::reduce(a, field), zelk_poly::word_image::reduce(b, field));
}

bool surely_coprime(const WordReduction& a, const WordReduction& b) {
    const zelk_domain::modular::WordField field(kGcdPrime);
    const std::size_t n = a.n_vars;
    const zelk_poly::word_image::WordImages ia(a, field), ib(b, field);
    zelk_poly::splitmix::SplitMix points(0x2545F4914F6CDD1DULL);
    std::vector<std::uint64_t> point(n, 0);
    using WordDense = DenseUnivariatePolynomial<zelk_domain::modular::WordField>;
    // Whether the gcd of the images in x_j bounds the degree in x_j by 0;
    // nothing when a leading coefficient vanished there.
    auto constant = [&](std::vector<std::uint64_t> ca, std::vector<std::uint64_t> cb) -> std::optional<bool> {
        if (ca.back() == 0 || cb.back() == 0) return std::nullopt;
        return WordDense::from_coeffs(std::move(ca), field).gcd(WordDense::from_coeffs(std::move(cb), field)).degree() <= 0;
    };
    // First every variable's images at one point, in one pass over the terms.
    for (std::size_t i = 0; i < n; ++i) point[i] = field.cast_u64(points.next());
    std::vector<std::vector<std::uint64_t>> all_a = ia.all_coeffs(point), all_b = ib.all_coeffs(point);
    for (std::size_t j = 0; j < n; ++j) {
        if (ia.degree_in(j) == 0 || ib.degree_in(j) == 0) continue;
        const std::optional<bool> first = constant(std::move(all_a[j]), std::move(all_b[j]));
        if (first) {
            if (!*first) return false;
            continue;
        }
        // A leading coefficient vanished there: one point of its own.
        for (std::size_t i = 0; i < n; ++i) {
            if (i != j) point[i] = field.cast_u64(points.next());
        }
        const std::optional<bool> second = constant(ia.coeffs(j, point), ib.coeffs(j, point));
        if (!second || !*second) return false;
    }
    return true;
}

namespace {

// p (primitive) divided by the primitive gcd in Z[v] (v the last variable)
// of its coefficients seen as a polynomial in the other variables.
ZPolynomial remove_content_in_last(const ZPolynomial& p) {
    const std::size_t v = p.n_vars() - 1;
    std::vector<std::pair<const ExponentVector*, const Integer*>> terms;
    for (const auto& [e, c] : p.terms()) terms.emplace_back(&e, &c);
    auto prefix_less = [v](const ExponentVector& a, const ExponentVector& b) {
        return std::lexicographical_compare(a.begin(), a.begin() + v, b.begin(), b.begin() + v);
    };
    std::sort(terms.begin(), terms.end(), [&](const auto& a, const auto& b) { return prefix_less(*a.first, *b.first); });
    std::optional<ZPoly> content;
    for (std::size_t lo = 0; lo < terms.size();) {
        std::size_t hi = lo;
        std::vector<Integer> c;
        for (; hi < terms.size() && !prefix_less(*terms[lo].first, *terms[hi].first); ++hi) {
            const std::uint64_t k = (*terms[hi].first)[v];
            if (c.size() <= k) c.resize(k + 1);
            c[k] = *terms[hi].second;
        }
        ZPoly coeff = ZPoly::from_coeffs(std::move(c), IntegerDomain{});
        content = content ? content->gcd(coeff) : coeff.primitive_part();
        if (content->degree() == 0) return p;
        lo = hi;
    }
    ZTerms divisor;
    for (std::size_t k = 0; k < content->coeffs.size(); ++k) {
        if (content->coeffs[k].is_zero()) continue;
        ExponentVector e(p.n_vars(), 0);
        e[v] = k;
        divisor.emplace_back(std::move(e), content->coeffs[k]);
    }
    std::optional<ZPolynomial> q = p.checked_div_exact(make_z(p.n_vars(), std::move(divisor)));
    ZELK_ASSERT(q, "a content does not divide its polynomial");
    return make_lc_positive(std::move(*q));
}

// The least exponent of each variable over the terms of p.
ExponentVector low_exponents(const ZPolynomial& p) {
    ExponentVector low = p.terms().begin()->first;
    std::size_t positive = std::count_if(low.begin(), low.end(), [](std::uint64_t x) { return x != 0; });
    for (const auto& [e, c] : p.terms()) {
        if (positive == 0) break;  // all zero already
        for (std::size_t i = 0; i < low.size(); ++i) {
            if (low[i] != 0 && e[i] < low[i]) {
                low[i] = e[i];
                positive -= e[i] == 0;
            }
        }
    }
    return low;
}

bool is_zero_vector(const ExponentVector& e) {
    return std::all_of(e.begin(), e.end(), [](std::uint64_t x) { return x == 0; });
}

// p divided by the monomial with exponents low (which divides every term).
ZPolynomial shift_down(const ZPolynomial& p, const ExponentVector& low) {
    if (is_zero_vector(low)) return p;
    ZTerms terms;
    terms.reserve(p.size());
    for (const auto& [e, c] : p.terms()) {
        ExponentVector d = e;
        for (std::size_t i = 0; i < d.size(); ++i) d[i] -= low[i];
        terms.emplace_back(std::move(d), c);
    }
    return make_z(p.n_vars(), std::move(terms));
}

// A monomial's divisors are monomials: the gcd takes the least exponent of
// each variable over the terms of both.
ZPolynomial monomial_gcd(const ZPolynomial& f, const ZPolynomial& g) {
    ExponentVector low = low_exponents(f);
    const ExponentVector lg = low_exponents(g);
    for (std::size_t i = 0; i < low.size(); ++i) low[i] = std::min(low[i], lg[i]);
    return make_z(f.n_vars(), ZTerms{{std::move(low), Integer(1)}});
}

using ZTermList = ZPolynomial::TermList;

// Whether b divides a, read from their term lists la and lb, and when it
// does and quotient is given, the quotient's reduction modulo field.
bool divides_listed(const ZPolynomial& a, const ZTermList& la, const ZPolynomial& b, const ZTermList& lb,
                    WordReduction* quotient, const zelk_domain::modular::WordField& field) {
    auto q = zelk_poly::sparse_packed::div_exact(la, lb);
    switch (q.status) {
        case zelk_poly::sparse_packed::Division::kExact:
            if (quotient) *quotient = zelk_poly::word_image::reduce(q.quotient, field);
            return true;
        case zelk_poly::sparse_packed::Division::kInexact: return false;
        case zelk_poly::sparse_packed::Division::kDeclined: break;
    }
    std::optional<ZPolynomial> p = a.checked_div_exact(b);
    if (p && quotient) *quotient = zelk_poly::word_image::reduce(*p, field);
    return p.has_value();
}

// The Lex-largest term of a nonzero term list: its exponents and coefficient.
struct Lead {
    std::vector<std::uint64_t> exps;
    const Integer* coeff;
};
Lead list_lead(const ZTermList& t) {
    const std::size_t n = t.n_vars;
    std::size_t best = 0;
    if (t.packed()) {
        // Word order is Lex.
        best = std::size_t(std::max_element(t.exps.begin(), t.exps.end()) - t.exps.begin());
    } else {
        for (std::size_t k = 1; k < t.size(); ++k) {
            const std::uint64_t *e = t.exps.data() + k * n, *b = t.exps.data() + best * n;
            if (std::lexicographical_compare(b, b + n, e, e + n)) best = k;
        }
    }
    Lead l{std::vector<std::uint64_t>(n), &t.coeffs[best]};
    for (std::size_t i = 0; i < n; ++i) l.exps[i] = t.exponent(best, i);
    return l;
}

// Whether a divides b (both nonzero, la and lb their leading terms, ta and
// tb their term lists); the leading terms (which multiply under Lex) and the
// degrees in each variable rule most cases out before a division.
bool divides(const ZPolynomial& a, const ZTermList& ta, const Lead& la, const ZPolynomial& b, const ZTermList& tb,
             const Lead& lb, const zelk_domain::modular::WordField& field) {
    if (a.size() > b.size()) return false;
    for (std::size_t i = 0; i < a.n_vars(); ++i) {
        if (la.exps[i] > lb.exps[i]) return false;
    }
    if (!lb.coeff->divisible_by(*la.coeff)) return false;
    for (std::size_t i = 0; i < a.n_vars(); ++i) {
        if (a.degree_in(i) > b.degree_in(i)) return false;
    }
    return divides_listed(b, tb, a, ta, nullptr, field);
}

// check_coprime: try surely_coprime first (callers whose inputs share a
// factor by construction, or were just tested, skip it).
ZPolynomial zgcd(const ZPolynomial& f, const ZPolynomial& g, bool check_coprime = true);

// The primitive gcd of the coefficients of f (nonzero, n >= 1 variables) with
// respect to variable 0, positive, in the other n - 1 variables.
ZPolynomial content_main(const ZPolynomial& f) {
    std::vector<ZPolynomial> coeffs = main_coefficients(f);
    std::erase_if(coeffs, [](const ZPolynomial& c) { return c.is_zero(); });
    // The gcd of them all does not depend on the order: small ones first.
    std::stable_sort(coeffs.begin(), coeffs.end(), [](const ZPolynomial& a, const ZPolynomial& b) { return a.size() < b.size(); });
    ZPolynomial acc = coeffs[0].primitive_part();
    for (std::size_t i = 1; i < coeffs.size() && !is_constant(acc); ++i) {
        if (surely_coprime(acc, coeffs[i])) return z_one(f.n_vars() - 1);
        acc = zgcd(acc, coeffs[i], false);
    }
    return acc;
}

// Brown's normalisation over the evaluation variable v = n - 1 for pf, pg
// primitive with respect to variable 0. gamma(v), the gcd in Z[v] of their
// leading coefficients in the other variables, is a multiple of the gcd G's
// leading coefficient, so G* = G gamma / lc(G) has integer coefficients and
// degree in v at most deg gamma + l. A point is usable when it keeps both
// leading monomials; there the image gcd h is a multiple of G(a), and equal
// to it up to a constant exactly when its leading monomial is G's, the
// smallest any image can have; then lc(h) divides gamma(a) and
// h gamma(a) / lc(h) = G*(a). A scale that is not an integer marks an
// unlucky point at once.
ZPolynomial gcd_primitive(const ZPolynomial& pf, const ZPolynomial& pg, bool check_coprime) {
    const std::uint64_t n = pf.n_vars();
    const std::size_t v = n - 1;
    if (check_coprime && surely_coprime(pf, pg)) return z_one(n);
    const ZPoly lf = lead_in_last(pf), lg = lead_in_last(pg);
    const ZPoly gamma = lf.gcd(lg).mul_scalar(Integer::gcd(dense_content(lf), dense_content(lg)));
    const std::uint64_t dvf = pf.degree_in(v), dvg = pg.degree_in(v);
    const std::uint64_t base = static_cast<std::uint64_t>(gamma.degree()) + std::min(dvf, dvg) + 1;
    // Bad and unlucky points are roots of nonzero polynomials in v whose
    // degrees these products bound; far more points than that is a bug.
    const std::uint64_t limit =
        base + 64 + (dvf + dvg) * (pf.total_degree().value_or(0) + pg.total_degree().value_or(0) + 2);

    // the scaled images in Newton form
    ImageNewton newton(RationalDomain{});
    ExponentVector best;
    std::uint64_t needed = base;
    for (std::uint64_t m = 0; m < limit; ++m) {
        zelk_core::interrupt::poll();
        const Integer a(m);
        if (value_at(lf, a).is_zero() || value_at(lg, a).is_zero()) continue;
        const ZPolynomial h = zgcd(pf.eval(v, a), pg.eval(v, a), false);
        const ExponentVector& lm = h.leading_term()->first;
        if (std::all_of(lm.begin(), lm.end(), [](std::uint64_t x) { return x == 0; })) return z_one(n);
        auto qr = IntegerDomain{}.div_rem(value_at(gamma, a), *h.leading_coeff());
        if (!qr->second.is_zero()) continue;  // h is a proper multiple of G(a): unlucky
        if (newton.size() == 0 || lex_less(lm, best)) {
            newton.clear();
            needed = base;
            best = lm;
        } else if (lex_less(best, lm)) {
            continue;  // unlucky: a proper multiple of G(a)
        }
        for (const auto& [e, c] : h.terms()) newton.set(e, Rational(c * qr->first));
        // Early try: the images so far already predict this one, so their
        // interpolant is likely complete. Any candidate interpolating an
        // image of the list that passes the trial division is the gcd.
        const bool stable = newton.add(Rational(a)) && newton.size() < needed;
        if (newton.size() < needed && !stable) continue;
        const QPolynomial cand = interpolant(newton, n);
        // The candidate is G times a polynomial in v when the images are
        // right; a wrong one fails the divisions whatever content remains.
        ZPolynomial p = remove_content_in_last(qmpoly_to_primitive_zmpoly(cand));
        if (pf.checked_div_exact(p) && pg.checked_div_exact(p)) return p;
        if (newton.size() >= needed) ++needed;  // the list still holds unlucky images: wait for more
    }
    zelk_core::panic("multivariate gcd: no candidate verified within " + std::to_string(limit) + " points");
}

// ---- Two variables: the same algorithm on dense polynomials in y (= x_1)
// indexed by the degree in x (= x_0), the level that most calls reach. ----

using TwoVars = std::vector<ZPoly>;  // entry i: the coefficient of x^i; no trailing zero

TwoVars to_two_vars(const ZPolynomial& p) {
    std::vector<std::vector<Integer>> c(p.is_zero() ? 0 : p.degree_in(0) + 1);
    for (const auto& [e, x] : p.terms()) {
        std::vector<Integer>& row = c[e[0]];
        if (row.size() <= e[1]) row.resize(e[1] + 1);
        row[e[1]] = x;
    }
    TwoVars out;
    out.reserve(c.size());
    for (auto& row : c) out.push_back(ZPoly::from_coeffs(std::move(row), IntegerDomain{}));
    return out;
}

ZPolynomial from_two_vars(const TwoVars& b) {
    ZTerms terms;
    for (std::size_t i = 0; i < b.size(); ++i) {
        for (std::size_t j = 0; j < b[i].coeffs.size(); ++j) {
            if (!b[i].coeffs[j].is_zero()) terms.emplace_back(ExponentVector{i, j}, b[i].coeffs[j]);
        }
    }
    return make_z(2, std::move(terms));
}

ZPoly positive(ZPoly p) { return !p.is_zero() && p.lcoeff().is_negative() ? p.neg() : p; }

// The primitive gcd in Z[y] of the coefficients, positive.
ZPoly content_in_x(const TwoVars& b) {
    // Lowest degree first: a constant coefficient settles it at once.
    std::vector<const ZPoly*> order;
    for (const ZPoly& c : b) {
        if (!c.is_zero()) order.push_back(&c);
    }
    std::stable_sort(order.begin(), order.end(), [](const ZPoly* x, const ZPoly* y) { return x->degree() < y->degree(); });
    ZPoly acc = order[0]->degree() == 0 ? ZPoly::one(IntegerDomain{}) : order[0]->primitive_part();
    for (std::size_t i = 1; i < order.size() && acc.degree() > 0; ++i) acc = acc.gcd(*order[i]);
    return positive(std::move(acc));
}

TwoVars divide_each(TwoVars b, const ZPoly& c) {
    if (c.degree() <= 0) return b;
    for (ZPoly& x : b) {
        if (x.is_zero()) continue;
        std::optional<ZPoly> q = zelk_poly::gcd::exact_quotient(x, c);
        ZELK_ASSERT(q, "a content does not divide its polynomial");
        x = std::move(*q);
    }
    return b;
}

// a / d by long division in x with exact quotients in Z[y]; nothing when inexact.
std::optional<TwoVars> divide_two_vars(TwoVars r, const TwoVars& d) {
    TwoVars q(r.size() >= d.size() ? r.size() - d.size() + 1 : 0, ZPoly(IntegerDomain{}));
    while (!r.empty() && r.size() >= d.size()) {
        const std::size_t k = r.size() - d.size();
        std::optional<ZPoly> t = zelk_poly::gcd::exact_quotient(r.back(), d.back());
        if (!t) return std::nullopt;
        for (std::size_t i = 0; i < d.size(); ++i) r[k + i] = r[k + i] - *t * d[i];
        q[k] = std::move(*t);
        while (!r.empty() && r.back().is_zero()) r.pop_back();
    }
    if (!r.empty()) return std::nullopt;
    return q;
}

ZPoly divide_coeffs(ZPoly p, const Integer& c) {
    if (c.is_one()) return p;
    for (Integer& x : p.coeffs) x = IntegerDomain{}.divexact(x, c);
    return p;
}

// c made primitive in x over Z[y], with a positive leading coefficient.
TwoVars primitive_in_x(TwoVars c) {
    c = divide_each(std::move(c), content_in_x(c));
    Integer content;
    for (const ZPoly& x : c) content = Integer::gcd(content, dense_content(x));
    if (c.back().lcoeff().is_negative()) content = -content;
    for (ZPoly& x : c) x = divide_coeffs(std::move(x), content);
    return c;
}

// f and g (two variables) by powers of x made primitive in x, the gcd of
// their contents in Z[y], and gamma: the gcd of the leading coefficients
// times that of their contents (a multiple of the gcd's own).
struct PrimitivePair {
    TwoVars pf, pg;
    ZPoly gc, gamma;
};
PrimitivePair primitive_pair(const ZPolynomial& f, const ZPolynomial& g) {
    const TwoVars F = to_two_vars(f), G = to_two_vars(g);
    const ZPoly cf = content_in_x(F), cg = content_in_x(G);
    PrimitivePair out{divide_each(F, cf), divide_each(G, cg), positive(cf.gcd(cg)), ZPoly(IntegerDomain{})};
    const ZPoly& lf = out.pf.back();
    const ZPoly& lg = out.pg.back();
    out.gamma = lf.gcd(lg).mul_scalar(Integer::gcd(dense_content(lf), dense_content(lg)));
    return out;
}

// The gcd of f and g in two variables (nonzero) by the dense route
// (dense_pair.hpp), primitive and positive; nothing when it declines.
std::optional<ZPolynomial> dense_two_vars(const ZPolynomial& f, const ZPolynomial& g) {
    const PrimitivePair p = primitive_pair(f, g);
    if (p.pf.size() == 1 || p.pg.size() == 1) return from_two_vars({p.gc});
    std::optional<TwoVars> h = dense_pair_gcd(p.pf, p.pg, p.gamma);
    if (!h) return std::nullopt;
    TwoVars cand = primitive_in_x(std::move(*h));
    if (p.gc.degree() > 0) {
        for (ZPoly& c : cand) c = c * p.gc;
    }
    return from_two_vars(cand);
}

// The primitive gcd, positive, of f and g in two variables (nonzero).
ZPolynomial gcd_two_vars(const ZPolynomial& f, const ZPolynomial& g) {
    const PrimitivePair pair = primitive_pair(f, g);
    const TwoVars& pf = pair.pf;
    const TwoVars& pg = pair.pg;
    const ZPoly& gc = pair.gc;
    const ZPoly& gamma = pair.gamma;
    if (pf.size() == 1 || pg.size() == 1) return from_two_vars({gc});
    const ZPoly& lf = pf.back();
    const ZPoly& lg = pg.back();
    auto degree_y = [](const TwoVars& b) {
        std::uint64_t d = 0;
        for (const ZPoly& c : b) d = std::max<std::uint64_t>(d, c.is_zero() ? 0 : c.degree());
        return d;
    };
    const std::uint64_t dvf = degree_y(pf), dvg = degree_y(pg);
    const std::uint64_t base = static_cast<std::uint64_t>(gamma.degree()) + std::min(dvf, dvg) + 1;
    const std::uint64_t limit = base + 64 + (dvf + dvg) * (pf.size() + pg.size() + dvf + dvg);

    // the scaled images' coefficients in x, interpolated in y
    zelk_poly::newton::NewtonInterpolator<RationalDomain> newton(RationalDomain{});
    std::vector<Rational> values;
    std::size_t best = 0;
    std::uint64_t needed = base;
    for (std::uint64_t m = 0; m < limit; ++m) {
        zelk_core::interrupt::poll();
        const Integer a(m);
        if (value_at(lf, a).is_zero() || value_at(lg, a).is_zero()) continue;
        auto at_a = [&](const TwoVars& b) {
            std::vector<Integer> c;
            c.reserve(b.size());
            for (const ZPoly& x : b) c.push_back(value_at(x, a));
            return ZPoly::from_coeffs(std::move(c), IntegerDomain{});
        };
        const ZPoly h = at_a(pf).gcd(at_a(pg));
        const std::size_t d = static_cast<std::size_t>(h.degree());
        if (d == 0) return from_two_vars({gc});
        auto qr = IntegerDomain{}.div_rem(value_at(gamma, a), h.lcoeff());
        if (!qr->second.is_zero()) continue;  // unlucky
        if (newton.size() == 0 || d < best) {
            newton.clear();
            needed = base;
            best = d;
        } else if (d > best) {
            continue;  // unlucky
        }
        const ZPoly scaled = h.mul_scalar(qr->first);
        values.assign(scaled.coeffs.begin(), scaled.coeffs.end());
        // the images so far predict this one: their interpolant is likely complete
        const bool stable = newton.add(Rational(a), values) && newton.size() < needed;
        if (newton.size() < needed && !stable) continue;
        // The scaled gcd has integer coefficients.
        TwoVars cand;
        bool integral = true;
        for (std::size_t s = 0; s <= best && integral; ++s) {
            const std::vector<Rational> v = newton.monomial(s);
            std::vector<Integer> c(v.size());
            for (std::size_t t = 0; t < v.size() && integral; ++t) {
                integral = v[t].denom().is_one();
                c[t] = v[t].numer();
            }
            cand.push_back(ZPoly::from_coeffs(std::move(c), IntegerDomain{}));
        }
        if (integral) {
            cand = primitive_in_x(std::move(cand));
            // Division proves it here, unlike a word image's candidate: each
            // image is an exact gcd over Z at a point where neither leading
            // coefficient vanishes, so of degree at least the gcd H's in x;
            // cand, primitive of degree best, divides H, and H / cand is then
            // a unit of Z[y] (H primitive).
            if (divide_two_vars(pf, cand) && divide_two_vars(pg, cand)) {
                if (gc.degree() > 0) {
                    for (ZPoly& c : cand) c = c * gc;
                }
                return from_two_vars(cand);
            }
        }
        if (newton.size() >= needed) ++needed;
    }
    zelk_core::panic("multivariate gcd: no candidate verified within " + std::to_string(limit) + " points");
}

// The primitive gcd with a positive leading coefficient of two nonzero
// integer polynomials in the same variables (integer contents left out).
ZPolynomial zgcd(const ZPolynomial& f, const ZPolynomial& g, bool check_coprime) {
    const std::uint64_t n = f.n_vars();
    if (n == 0 || is_constant(f) || is_constant(g)) return z_one(n);
    if (f.size() == 1 || g.size() == 1) return monomial_gcd(f, g);
    // The variables are primes: the gcd of the monomial contents times the
    // gcd of what remains.
    const ExponentVector lf = low_exponents(f), lg = low_exponents(g);
    if (!is_zero_vector(lf) || !is_zero_vector(lg)) {
        const ZPolynomial r = zgcd(shift_down(f, lf), shift_down(g, lg), check_coprime);
        ExponentVector m(n, 0);
        for (std::size_t i = 0; i < n; ++i) m[i] = std::min(lf[i], lg[i]);
        return is_zero_vector(m) ? r : r.mul_monomial(m);
    }
    if (n == 1) return dense_to_sparse_x(mpoly_to_dense_x(f).gcd(mpoly_to_dense_x(g))).primitive_part();
    const zelk_domain::modular::WordField field(kGcdPrime);
    // The inputs' terms listed once, back to back: the reductions, the
    // leading terms and every trial division read them, not the maps, whose
    // exponents past the inline size each sit in a heap block of their own.
    ZTermList sf, sg;
    const ZTermList& listf = f.term_list(sf);
    const ZTermList& listg = g.term_list(sg);
    // One reduction of each input for the coprime test and the candidate, in
    // the order of terms(): a kernel's kept list has another.
    auto reduction = [&](const ZPolynomial& p, const ZTermList& l, const ZTermList& scratch) {
        return &l == &scratch ? zelk_poly::word_image::reduce(l, field) : zelk_poly::word_image::reduce(p, field);
    };
    std::optional<WordReduction> rf, rg;
    auto reduce_inputs = [&] {
        rf = reduction(f, listf, sf);
        rg = reduction(g, listg, sg);
    };
    if (check_coprime) {
        reduce_inputs();
        if (surely_coprime(*rf, *rg)) return z_one(n);
    }
    // Dense inputs in two variables: no trial division, as the dense route
    // proves its gcd without one (a divisor among the inputs included).
    if (n == 2 && dense_pair_fits(f, g)) {
        if (std::optional<ZPolynomial> h = dense_two_vars(f, g)) return std::move(*h);
    }
    const Lead tf = list_lead(listf), tg = list_lead(listg);
    if (divides(f, listf, tf, g, listg, tg, field)) return f.primitive_part();
    if (divides(g, listg, tg, f, listf, tf, field)) return g.primitive_part();
    if (!rf) reduce_inputs();
    // A primitive candidate c that divides both inputs divides their gcd h;
    // h / c divides both cofactors, so when surely_coprime proves those
    // coprime h / c is a unit and c is the gcd. The division alone is no
    // proof: the candidate has the leading monomial of the first image,
    // which is the gcd's modulo kGcdPrime only with high probability (its
    // interpolation may stop early), and a smaller one could make c a proper
    // factor of h. Large inputs are divided side by side on the pool.
    auto proven = [&](const ZPolynomial& c) {
        ZTermList sc;
        const ZTermList& lc = c.term_list(sc);
        bool exact[2] = {false, false};
        WordReduction cofactor[2];
        auto divide = [&](std::size_t i) {
            exact[i] = divides_listed(i == 0 ? f : g, i == 0 ? listf : listg, c, lc, &cofactor[i], field);
        };
        if (f.size() + g.size() >= kSideBySideTerms) {
            zelk_poly::pool::parallel_for_index(2, divide);
        } else {
            divide(0);
            if (exact[0]) divide(1);
        }
        return exact[0] && exact[1] && surely_coprime(cofactor[0], cofactor[1]);
    };
    if (std::optional<ZPolynomial> c = multi_modular_gcd(f, g, *rf, *rg, proven)) return std::move(*c);
    // Two variables go the word images' way first (dense ones with large
    // coefficients took the dense route above; its rule in dense_pair.cpp)
    // (dense images in x_1, word kernels in x_0): the recursion over Z
    // below costs several times more from total degree 5 up (rows dense2
    // and variables=2 of bench/poly/multivariate_gcd_sweep).
    if (n == 2) return gcd_two_vars(f, g);
    const ZPolynomial cf = content_main(f), cg = content_main(g);
    const ZPolynomial q = zgcd(cf, cg).embed_new_main();
    const ZPolynomial pf = divide_by_content(f, cf), pg = divide_by_content(g, cg);
    if (pf.degree_in(0) == 0 || pg.degree_in(0) == 0) return q;
    ZPolynomial p = gcd_primitive(pf, pg, check_coprime);
    return is_constant(q) ? p : q.mul(p).primitive_part();
}

// The monic gcd over Q of two nonzero polynomials in n >= 2 variables.
QPolynomial gcd_q(const QPolynomial& f, const QPolynomial& g) {
    return normalize_unit_lc(zmpoly_to_qmpoly(zgcd(qmpoly_to_primitive_zmpoly(f), qmpoly_to_primitive_zmpoly(g))));
}

}  // namespace

template <class D>
std::optional<SparseMultivariatePolynomial<D, Lex>> multivariate_gcd_field(
    const SparseMultivariatePolynomial<D, Lex>& f, const SparseMultivariatePolynomial<D, Lex>& g) {
    static_assert(std::is_same_v<D, RationalDomain>, "multivariate_gcd_field is built over the rationals");
    const GcdScope scope;
    if (f.is_zero()) return normalize_unit_lc(g);
    if (g.is_zero()) return normalize_unit_lc(f);
    if (f.n_vars() != g.n_vars()) return std::nullopt;
    const std::uint64_t n = f.n_vars();
    if (n == 0) return q_one(0);
    if (n == 1) return normalize_unit_lc(dense_to_sparse_x(dense_gcd_q(mpoly_to_dense_x(f), mpoly_to_dense_x(g))));
    return gcd_q(f, g);
}
template std::optional<QPolynomial> multivariate_gcd_field(const QPolynomial&, const QPolynomial&);

std::optional<QPolynomial> gcd_content_main(const QPolynomial& f) {
    ZELK_ASSERT(f.n_vars() >= 1, "gcd_content_main needs a variable");
    std::vector<QPolynomial> coeffs = main_coefficients(f);
    std::erase_if(coeffs, [](const QPolynomial& c) { return c.is_zero(); });
    if (coeffs.empty()) return make_q(f.n_vars() - 1, {});
    if (coeffs.size() == 1) return std::move(coeffs[0]);
    return normalize_unit_lc(zmpoly_to_qmpoly(content_main(qmpoly_to_primitive_zmpoly(f))));
}

std::optional<QPolynomial> interpolate_gcd_images(const std::vector<GcdImage>& images, std::uint64_t n_vars) {
    if (images.empty()) return std::nullopt;
    for (std::size_t i = 0; i < images.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (images[i].first == images[j].first) return std::nullopt;
        }
    }
    ImageNewton newton(RationalDomain{});
    for (const auto& [point, image] : images) {
        ZELK_ASSERT(image.n_vars() + 1 == n_vars, "gcd image has the wrong number of variables");
        for (const auto& [e, c] : image.terms()) newton.set(e, c);
        newton.add(point);
    }
    return interpolant(newton, n_vars);
}

template <class D>
SparseMultivariatePolynomial<D, Lex> normalize_unit_lc(const SparseMultivariatePolynomial<D, Lex>& p) {
    if (p.terms().empty()) return p;
    const typename D::Element& lc = *p.leading_coeff();
    if (p.domain().is_one(lc)) return p;
    std::optional<typename D::Element> inv = p.domain().inv(lc);
    ZELK_ASSERT(inv, "normalize_unit_lc: coefficient domain must be a field");
    return p.mul_scalar(*inv);
}
template QPolynomial normalize_unit_lc(const QPolynomial&);

ZPolynomial make_lc_positive(ZPolynomial p) {
    if (p.is_zero() || !p.leading_coeff()->is_negative()) return p;
    return p.neg();
}

template <class D>
DenseUnivariatePolynomial<D> mpoly_to_dense_x(const SparseMultivariatePolynomial<D, Lex>& p) {
    std::vector<typename D::Element> c;
    for (const auto& [e, x] : p.terms()) {
        const std::uint64_t i = e.empty() ? 0 : e[0];
        if (c.size() <= i) c.resize(i + 1, p.domain().zero());
        zelk_domain::domain::add_assign(p.domain(), c[i], x);
    }
    return DenseUnivariatePolynomial<D>::from_coeffs(std::move(c), p.domain());
}
template DenseUnivariatePolynomial<IntegerDomain> mpoly_to_dense_x(const ZPolynomial&);
template DenseUnivariatePolynomial<RationalDomain> mpoly_to_dense_x(const QPolynomial&);

QPolynomial zmpoly_to_qmpoly(const ZPolynomial& p) {
    QTerms terms;
    terms.reserve(p.terms().size());
    for (const auto& [e, c] : p.terms()) terms.emplace_back(e, Rational(c));
    return make_q(p.n_vars(), std::move(terms));
}

std::optional<ZPolynomial> multivariate_gcd_z(const ZPolynomial& f, const ZPolynomial& g) {
    const GcdScope scope;
    if (f.terms().empty()) return g.primitive_part();
    if (g.terms().empty()) return f.primitive_part();
    if (f.n_vars() != g.n_vars()) return std::nullopt;
    const std::uint64_t n = f.n_vars();
    if (n == 0) return ZPolynomial::from_terms(IntegerDomain{}, 0, {{ExponentVector{}, Integer(1)}});
    if (n == 1) {
        ZPoly h = mpoly_to_dense_x(f).gcd(mpoly_to_dense_x(g));
        return dense_to_sparse_x(h).primitive_part();
    }
    auto content = [](const ZPolynomial& p) {
        Integer c;
        for (const auto& [e, x] : p.terms()) {
            c = Integer::gcd(c, x);
            if (c.is_one()) break;
        }
        return c;
    };
    const Integer cf = content(f), cg = content(g);
    const Integer gc = Integer::gcd(cf, cg);
    // Large inputs are mostly primitive already: no copy then; else the
    // terms divided by the content found (zgcd's result has a positive
    // leading coefficient whatever the inputs' signs).
    std::optional<ZPolynomial> pf, pg;
    auto primitive = [n](const ZPolynomial& p, const Integer& c, std::optional<ZPolynomial>& store) -> const ZPolynomial& {
        if (c.is_one()) return p;
        ZTerms terms;
        terms.reserve(p.size());
        for (const auto& [e, x] : p.terms()) terms.emplace_back(e, IntegerDomain{}.divexact(x, c));
        store = make_z(n, std::move(terms));
        return *store;
    };
    const ZPolynomial z = zgcd(primitive(f, cf, pf), primitive(g, cg, pg));
    return gc.is_one() ? z : z.mul_scalar(gc);
}

}  // namespace zelk_poly::multivariate_gcd
