#include "poly/multivariate_gcd/gcd.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/integer.hpp"
#include "poly/gcd.hpp"
#include "poly/multivariate_gcd/primitive.hpp"
#include "poly/transform.hpp"
#include "domain/clear_denominators.hpp"

namespace zelk_poly::multivariate_gcd {
namespace {

using zelk_domain::integer::Integer;
using zelk_poly::sparse::ExponentVector;
using QDense = DenseUnivariatePolynomial<RationalDomain>;
using ZDense = DenseUnivariatePolynomial<IntegerDomain>;
template <class D>
using Poly = SparseMultivariatePolynomial<D, Lex>;
using QTerms = std::vector<std::pair<ExponentVector, Rational>>;

constexpr Lex lex_less{};

std::uint64_t degree_in(const QPoly& p, std::size_t k) { return p.degree_in(k); }
std::uint64_t total_degree(const QPoly& p) { return p.total_degree().value_or(0); }

QPoly make_q(std::uint64_t n_vars, QTerms terms) {
    return QPoly::from_terms(RationalDomain{}, n_vars, std::move(terms));
}

QPoly constant_one(std::uint64_t n_vars) { return make_q(n_vars, QTerms{{ExponentVector(n_vars, 0), Rational(1)}}); }

// The coefficients of f with respect to variable 0, each in the other n - 1 variables.
std::vector<QPoly> main_coefficients(const QPoly& f) {
    std::vector<QTerms> groups(f.terms().empty() ? 0 : degree_in(f, 0) + 1);
    for (const auto& [e, c] : f.terms()) groups[e[0]].emplace_back(ExponentVector(e.begin() + 1, e.end()), c);
    std::vector<QPoly> out;
    out.reserve(groups.size());
    for (QTerms& g : groups) out.push_back(make_q(f.n_vars() - 1, std::move(g)));
    return out;
}

// f / c for a content c of f free of variable 0 (n - 1 variables).
QPoly divide_by_content(const QPoly& f, const QPoly& c) {
    ZELK_ASSERT(!c.terms().empty(), "content of a nonzero polynomial is zero");
    if (c.terms().size() == 1 && total_degree(c) == 0) {
        const Rational& k = c.terms().begin()->second;
        return k.is_one() ? f : f.mul_scalar(*RationalDomain{}.inv(k));
    }
    std::optional<QPoly> q = f.checked_div_exact(c.embed_new_main());
    ZELK_ASSERT(q, "a content does not divide its polynomial");
    return std::move(*q);
}

bool divides(const QPoly& d, const QPoly& p) { return p.checked_div_exact(d).has_value(); }

// The coefficient of the Lex-largest monomial in all variables but the last:
// a polynomial in the last variable.
QDense lead_in_last(const QPoly& p) {
    const std::size_t v = p.n_vars() - 1;
    auto prefix_less = [v](const ExponentVector& a, const ExponentVector& b) {
        return std::lexicographical_compare(a.begin(), a.begin() + v, b.begin(), b.begin() + v);
    };
    const ExponentVector* best = nullptr;
    for (const auto& [e, c] : p.terms()) {
        if (!best || prefix_less(*best, e)) best = &e;
    }
    std::vector<Rational> coeffs;
    for (const auto& [e, c] : p.terms()) {
        if (!std::equal(e.begin(), e.begin() + v, best->begin())) continue;
        if (coeffs.size() <= e[v]) coeffs.resize(e[v] + 1);
        coeffs[e[v]] = c;
    }
    return QDense::from_coeffs(std::move(coeffs), RationalDomain{});
}

Rational value_at(const QDense& p, const Rational& a) {
    Rational r;
    for (std::size_t i = p.coeffs.size(); i-- > 0;) r = r * a + p.coeffs[i];
    return r;
}

// Univariate gcd over Q through the integers (the modular and heuristic
// shortcuts live there), made monic.
QDense dense_gcd_q(const QDense& a, const QDense& b) {
    auto to_z = [](const QDense& p) {
        auto cleared = zelk_domain::rational::clear_denominators(p.coeffs);
        return ZDense::from_coeffs(std::move(cleared.numerators), IntegerDomain{});
    };
    ZDense g = to_z(a).gcd(to_z(b));
    std::vector<Rational> c;
    c.reserve(g.coeffs.size());
    for (const Integer& x : g.coeffs) c.emplace_back(x);
    return zelk_poly::transform::monic(QDense::from_coeffs(std::move(c), RationalDomain{}));
}

template <class D>
Poly<D> dense_to_sparse_x(const DenseUnivariatePolynomial<D>& p) {
    std::vector<std::pair<ExponentVector, typename D::Element>> terms;
    for (std::size_t i = 0; i < p.coeffs.size(); ++i) {
        if (!p.domain.is_zero(p.coeffs[i])) terms.emplace_back(ExponentVector{i}, p.coeffs[i]);
    }
    return Poly<D>::from_terms(p.domain, 1, std::move(terms));
}

std::optional<QPoly> gcd_q(const QPoly& f, const QPoly& g);

// p with every variable but x_j set to the point `at` (entry j unused): a
// dense polynomial in x_j.
QDense restrict_to(const QPoly& p, std::size_t j, const std::vector<Rational>& at) {
    std::vector<std::vector<Rational>> powers(p.n_vars());
    std::vector<Rational> c;
    for (const auto& [e, x] : p.terms()) {
        Rational t = x;
        for (std::size_t i = 0; i < e.size(); ++i) {
            if (i == j || e[i] == 0) continue;
            std::vector<Rational>& pw = powers[i];
            if (pw.empty()) pw.push_back(Rational(1));
            while (pw.size() <= e[i]) pw.push_back(pw.back() * at[i]);
            t = t * pw[e[i]];
        }
        if (c.size() <= e[j]) c.resize(e[j] + 1);
        c[e[j]] = c[e[j]] + t;
    }
    return QDense::from_coeffs(std::move(c), RationalDomain{});
}

// True only when the gcd of a and b (nonzero, same variables) is a constant.
// For each variable x_j, an image with the other variables fixed that keeps
// both degrees in x_j keeps the degree of gcd(a, b) too (its leading
// coefficient divides theirs) and divides both images; a constant gcd of the
// images then bounds that degree by 0. Fixed points, up to three per variable.
bool surely_coprime(const QPoly& a, const QPoly& b) {
    static constexpr std::int64_t kPoints[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    const std::size_t n = a.n_vars();
    std::vector<Rational> at(n);
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint64_t da = degree_in(a, j), db = degree_in(b, j);
        if (da == 0 || db == 0) continue;
        bool proved = false;
        for (std::size_t attempt = 0; attempt < 3 && !proved; ++attempt) {
            for (std::size_t i = 0; i < n; ++i) at[i] = Rational(kPoints[(i + 5 * attempt + j) % std::size(kPoints)]);
            const QDense ia = restrict_to(a, j, at), ib = restrict_to(b, j, at);
            if (ia.degree() != static_cast<std::ptrdiff_t>(da) || ib.degree() != static_cast<std::ptrdiff_t>(db)) continue;
            if (dense_gcd_q(ia, ib).degree() > 0) return false;
            proved = true;
        }
        if (!proved) return false;
    }
    return true;
}

// The gcd in Q[v] (v the last variable) of the coefficients of p seen as a
// polynomial in the other variables, and p divided by it.
QPoly remove_content_in_last(const QPoly& p) {
    const std::size_t v = p.n_vars() - 1;
    std::vector<std::pair<const ExponentVector*, const Rational*>> terms;
    for (const auto& [e, c] : p.terms()) terms.emplace_back(&e, &c);
    auto prefix_less = [v](const ExponentVector& a, const ExponentVector& b) {
        return std::lexicographical_compare(a.begin(), a.begin() + v, b.begin(), b.begin() + v);
    };
    std::sort(terms.begin(), terms.end(), [&](const auto& a, const auto& b) { return prefix_less(*a.first, *b.first); });
    std::optional<QDense> content;
    for (std::size_t lo = 0; lo < terms.size();) {
        std::size_t hi = lo;
        std::vector<Rational> c;
        for (; hi < terms.size() && !prefix_less(*terms[lo].first, *terms[hi].first); ++hi) {
            const std::uint64_t k = (*terms[hi].first)[v];
            if (c.size() <= k) c.resize(k + 1);
            c[k] = *terms[hi].second;
        }
        QDense coeff = QDense::from_coeffs(std::move(c), RationalDomain{});
        content = content ? dense_gcd_q(*content, coeff) : zelk_poly::transform::monic(coeff);
        if (content->degree() == 0) return p;
        lo = hi;
    }
    QTerms divisor;
    for (std::size_t k = 0; k < content->coeffs.size(); ++k) {
        if (content->coeffs[k].is_zero()) continue;
        ExponentVector e(p.n_vars(), 0);
        e[v] = k;
        divisor.emplace_back(std::move(e), content->coeffs[k]);
    }
    std::optional<QPoly> q = p.checked_div_exact(make_q(p.n_vars(), std::move(divisor)));
    ZELK_ASSERT(q, "a content does not divide its polynomial");
    return std::move(*q);
}

// The value at a of the interpolant of the images (Lagrange form), a not
// among their points.
QPoly predict(const std::vector<GcdImage>& images, const Rational& a) {
    QPoly acc = images[0].second.zero();
    for (std::size_t i = 0; i < images.size(); ++i) {
        Rational w(1);
        for (std::size_t j = 0; j < images.size(); ++j) {
            if (j != i) w = w * (a - images[j].first) / (images[i].first - images[j].first);
        }
        acc = acc.add(images[i].second.mul_scalar(w));
    }
    return acc;
}

// Brown's normalisation over the evaluation variable v = n - 1. gamma(v), the
// gcd of the leading coefficients of pf and pg in the other variables, is a
// multiple of the gcd's leading coefficient, so every image made monic and
// scaled by gamma(a) is the value at a of one polynomial in v of degree at
// most deg gamma + l. A point is usable when it keeps both leading monomials;
// there the image gcd is a multiple of the true one, so of two images the one
// with the smaller leading monomial is nearer to it, and an image equal to it
// has the smallest leading monomial of all.
QPoly gcd_primitive(const QPoly& pf, const QPoly& pg) {
    const std::uint64_t n = pf.n_vars();
    const std::size_t v = n - 1;
    if (surely_coprime(pf, pg)) return constant_one(n);
    const QDense lf = lead_in_last(pf), lg = lead_in_last(pg);
    const QDense gamma = dense_gcd_q(lf, lg);
    const std::uint64_t dvf = degree_in(pf, v), dvg = degree_in(pg, v);
    const std::uint64_t base = static_cast<std::uint64_t>(gamma.degree()) + std::min(dvf, dvg) + 1;
    // Bad and unlucky points are roots of nonzero polynomials in v whose
    // degrees these products bound; far more points than that is a bug.
    const std::uint64_t limit = base + 64 + (dvf + dvg) * (total_degree(pf) + total_degree(pg) + 2);

    std::vector<GcdImage> images;
    ExponentVector best;
    std::uint64_t needed = base;
    for (std::uint64_t m = 0; m < limit; ++m) {
        zelk_core::interrupt::poll();
        const Rational a{Integer(m)};
        const Rational gamma_a = value_at(gamma, a);
        if (value_at(lf, a).is_zero() || value_at(lg, a).is_zero()) continue;
        QPoly h = *gcd_q(pf.eval(v, a), pg.eval(v, a));
        const ExponentVector& lm = h.leading_term()->first;
        if (std::all_of(lm.begin(), lm.end(), [](std::uint64_t x) { return x == 0; })) return constant_one(n);
        if (images.empty() || lex_less(lm, best)) {
            images.clear();
            needed = base;
            best = lm;
        } else if (lex_less(best, lm)) {
            continue;  // unlucky: a proper multiple of the gcd's image
        }
        QPoly scaled = h.mul_scalar(gamma_a);
        // Early try: the images so far already predict this one, so their
        // interpolant is likely complete. Any candidate interpolating an
        // image of the list that passes the trial division is the gcd.
        const bool stable = !images.empty() && images.size() + 1 < needed && predict(images, a) == scaled;
        images.emplace_back(a, std::move(scaled));
        if (images.size() < needed && !stable) continue;
        std::optional<QPoly> cand = interpolate_gcd_images(images, n);
        ZELK_ASSERT(cand, "gcd images at distinct points do not interpolate");
        QPoly p = normalize_unit_lc(*cand);
        // The candidate is the gcd times a polynomial in v when the images are
        // right; a wrong one fails the divisions whatever content remains.
        QPoly p2 = remove_content_in_last(p);
        if (divides(p2, pf) && divides(p2, pg)) return normalize_unit_lc(p2);
        if (images.size() >= needed) ++needed;  // the list still holds unlucky images: wait for more
    }
    zelk_core::panic("multivariate gcd: no candidate verified within " + std::to_string(limit) + " points");
}

std::optional<QPoly> gcd_q(const QPoly& f, const QPoly& g) {
    if (f.terms().empty()) return normalize_unit_lc(g);
    if (g.terms().empty()) return normalize_unit_lc(f);
    if (f.n_vars() != g.n_vars()) return std::nullopt;
    const std::uint64_t n = f.n_vars();
    if (n == 0 || total_degree(f) == 0 || total_degree(g) == 0) return constant_one(n);
    if (n == 1) return normalize_unit_lc(dense_to_sparse_x(dense_gcd_q(mpoly_to_dense_x(f), mpoly_to_dense_x(g))));

    const QPoly cf = *gcd_content_main(f), cg = *gcd_content_main(g);
    const QPoly gc = *gcd_q(cf, cg);
    const QPoly pf = divide_by_content(f, cf), pg = divide_by_content(g, cg);
    QPoly q = gc.embed_new_main();
    if (degree_in(pf, 0) == 0 || degree_in(pg, 0) == 0) return normalize_unit_lc(q);
    QPoly p = gcd_primitive(pf, pg);
    if (total_degree(q) == 0) return p;
    return normalize_unit_lc(q.mul(p));
}

}  // namespace

template <class D>
std::optional<SparseMultivariatePolynomial<D, Lex>> multivariate_gcd_field(
    const SparseMultivariatePolynomial<D, Lex>& f, const SparseMultivariatePolynomial<D, Lex>& g) {
    static_assert(std::is_same_v<D, RationalDomain>, "multivariate_gcd_field is built over the rationals");
    return gcd_q(f, g);
}
template std::optional<QPoly> multivariate_gcd_field(const QPoly&, const QPoly&);

std::optional<QPoly> gcd_content_main(const QPoly& f) {
    ZELK_ASSERT(f.n_vars() >= 1, "gcd_content_main needs a variable");
    std::vector<QPoly> coeffs = main_coefficients(f);
    std::erase_if(coeffs, [](const QPoly& c) { return c.terms().empty(); });
    if (coeffs.empty()) return make_q(f.n_vars() - 1, {});
    if (coeffs.size() == 1) return std::move(coeffs[0]);
    // The monic gcd of them all does not depend on the order: small ones first.
    std::stable_sort(coeffs.begin(), coeffs.end(),
                     [](const QPoly& a, const QPoly& b) { return a.terms().size() < b.terms().size(); });
    QPoly acc = std::move(coeffs[0]);
    for (std::size_t i = 1; i < coeffs.size(); ++i) {
        if (surely_coprime(acc, coeffs[i])) return constant_one(f.n_vars() - 1);
        std::optional<QPoly> g = gcd_q(acc, coeffs[i]);
        if (!g) return std::nullopt;
        acc = std::move(*g);
        if (total_degree(acc) == 0) break;
    }
    return acc;
}

std::optional<QPoly> interpolate_gcd_images(const std::vector<GcdImage>& images, std::uint64_t n_vars) {
    if (images.empty()) return std::nullopt;
    const std::size_t k = images.size();
    // basis[i](t) = prod_{j != i} (t - a_j) / (a_i - a_j), coefficients ascending.
    std::vector<std::vector<Rational>> basis(k);
    for (std::size_t i = 0; i < k; ++i) {
        Rational denom(1);
        std::vector<Rational> l{Rational(1)};
        for (std::size_t j = 0; j < k; ++j) {
            if (j == i) continue;
            const Rational diff = images[i].first - images[j].first;
            if (diff.is_zero()) return std::nullopt;
            denom = denom * diff;
            l.emplace_back();
            for (std::size_t t = l.size() - 1; t > 0; --t) l[t] = l[t - 1] - images[j].first * l[t];
            l[0] = -(images[j].first * l[0]);
        }
        const Rational inv = *RationalDomain{}.inv(denom);
        for (Rational& c : l) c = c * inv;
        basis[i] = std::move(l);
    }
    struct Entry {
        const ExponentVector* e;
        std::size_t image;
        const Rational* c;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < k; ++i) {
        ZELK_ASSERT(images[i].second.n_vars() + 1 == n_vars, "gcd image has the wrong number of variables");
        for (const auto& [e, c] : images[i].second.terms()) entries.push_back({&e, i, &c});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return lex_less(*a.e, *b.e); });
    QTerms out;
    std::vector<Rational> values(k);
    for (std::size_t lo = 0; lo < entries.size();) {
        std::size_t hi = lo;
        while (hi < entries.size() && *entries[hi].e == *entries[lo].e) ++hi;
        std::fill(values.begin(), values.end(), Rational());
        for (std::size_t r = lo; r < hi; ++r) {
            const std::vector<Rational>& b = basis[entries[r].image];
            for (std::size_t t = 0; t < k; ++t) values[t] = values[t] + *entries[r].c * b[t];
        }
        for (std::size_t t = 0; t < k; ++t) {
            if (values[t].is_zero()) continue;
            ExponentVector e(entries[lo].e->begin(), entries[lo].e->end());
            e.push_back(t);
            out.emplace_back(std::move(e), values[t]);
        }
        lo = hi;
    }
    return make_q(n_vars, std::move(out));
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
template QPoly normalize_unit_lc(const QPoly&);

ZPoly make_lc_positive(ZPoly p) {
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
template DenseUnivariatePolynomial<IntegerDomain> mpoly_to_dense_x(const ZPoly&);
template DenseUnivariatePolynomial<RationalDomain> mpoly_to_dense_x(const QPoly&);

QPoly zmpoly_to_qmpoly(const ZPoly& p) {
    QTerms terms;
    terms.reserve(p.terms().size());
    for (const auto& [e, c] : p.terms()) terms.emplace_back(e, Rational(c));
    return make_q(p.n_vars(), std::move(terms));
}

std::optional<ZPoly> multivariate_gcd_z(const ZPoly& f, const ZPoly& g) {
    if (f.terms().empty()) return make_lc_positive(g.primitive_part());
    if (g.terms().empty()) return make_lc_positive(f.primitive_part());
    if (f.n_vars() != g.n_vars()) return std::nullopt;
    const std::uint64_t n = f.n_vars();
    if (n == 0) return ZPoly::from_terms(IntegerDomain{}, 0, {{ExponentVector{}, Integer(1)}});
    if (n == 1) {
        ZDense h = mpoly_to_dense_x(f).gcd(mpoly_to_dense_x(g));
        return make_lc_positive(dense_to_sparse_x(h).primitive_part());
    }
    auto content = [](const ZPoly& p) {
        Integer c;
        for (const auto& [e, x] : p.terms()) c = Integer::gcd(c, x);
        return c;
    };
    const Integer gc = Integer::gcd(content(f), content(g));
    const ZPoly pf = f.primitive_part(), pg = g.primitive_part();
    std::optional<QPoly> r = gcd_q(zmpoly_to_qmpoly(pf), zmpoly_to_qmpoly(pg));
    if (!r) return std::nullopt;
    // r divides pf and pg over Q and z is primitive, so by Gauss's lemma z
    // divides them over Z: no second trial division.
    ZPoly z = make_lc_positive(qmpoly_to_primitive_zmpoly(*r));
    return gc.is_one() ? z : z.mul_scalar(gc);
}

}  // namespace zelk_poly::multivariate_gcd
