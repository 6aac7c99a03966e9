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

// The recursion runs over Z on primitive polynomials: evaluation at integer
// points keeps integers, and a gcd over Q is the monic form of the primitive
// integer gcd of the cleared inputs. Only the interpolation uses fractions.

using zelk_domain::integer::Integer;
using zelk_poly::sparse::ExponentVector;
using QDense = DenseUnivariatePolynomial<RationalDomain>;
using ZDense = DenseUnivariatePolynomial<IntegerDomain>;
template <class D>
using Poly = SparseMultivariatePolynomial<D, Lex>;
using QTerms = std::vector<std::pair<ExponentVector, Rational>>;
using ZTerms = std::vector<std::pair<ExponentVector, Integer>>;

constexpr Lex lex_less{};

template <class D>
bool is_constant(const Poly<D>& p) {
    return p.total_degree().value_or(0) == 0;
}

QPoly make_q(std::uint64_t n_vars, QTerms terms) {
    return QPoly::from_terms(RationalDomain{}, n_vars, std::move(terms));
}
ZPoly make_z(std::uint64_t n_vars, ZTerms terms) {
    return ZPoly::from_terms(IntegerDomain{}, n_vars, std::move(terms));
}
QPoly q_one(std::uint64_t n_vars) { return make_q(n_vars, QTerms{{ExponentVector(n_vars, 0), Rational(1)}}); }
ZPoly z_one(std::uint64_t n_vars) { return make_z(n_vars, ZTerms{{ExponentVector(n_vars, 0), Integer(1)}}); }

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
ZPoly divide_by_content(const ZPoly& f, const ZPoly& c) {
    if (is_constant(c)) return f;
    std::optional<ZPoly> q = f.checked_div_exact(c.embed_new_main());
    ZELK_ASSERT(q, "a content does not divide its polynomial");
    return std::move(*q);
}

// The coefficient of the Lex-largest monomial in all variables but the last:
// a polynomial in the last variable.
ZDense lead_in_last(const ZPoly& p) {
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
    return ZDense::from_coeffs(std::move(coeffs), IntegerDomain{});
}

Integer value_at(const ZDense& p, const Integer& a) {
    Integer r;
    for (std::size_t i = p.coeffs.size(); i-- > 0;) {
        r *= a;
        r += p.coeffs[i];
    }
    return r;
}

Integer dense_content(const ZDense& p) {
    Integer c;
    for (const Integer& x : p.coeffs) c = Integer::gcd(c, x);
    return c;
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

// p with every variable but x_j set to the point `at` (entry j unused): a
// dense polynomial in x_j.
ZDense restrict_to(const ZPoly& p, std::size_t j, const std::vector<Integer>& at) {
    std::vector<std::vector<Integer>> powers(p.n_vars());
    std::vector<Integer> c;
    for (const auto& [e, x] : p.terms()) {
        Integer t = x;
        for (std::size_t i = 0; i < e.size(); ++i) {
            if (i == j || e[i] == 0) continue;
            std::vector<Integer>& pw = powers[i];
            if (pw.empty()) pw.push_back(Integer(1));
            while (pw.size() <= e[i]) pw.push_back(pw.back() * at[i]);
            t *= pw[e[i]];
        }
        if (c.size() <= e[j]) c.resize(e[j] + 1);
        c[e[j]] += t;
    }
    return ZDense::from_coeffs(std::move(c), IntegerDomain{});
}

// True only when the gcd of a and b (nonzero, same variables) is a constant.
// For each variable x_j, an image with the other variables fixed that keeps
// both degrees in x_j keeps the degree of gcd(a, b) too (its leading
// coefficient divides theirs) and divides both images; a constant gcd of the
// images then bounds that degree by 0. Fixed points, up to three per variable.
bool surely_coprime(const ZPoly& a, const ZPoly& b) {
    static constexpr std::int64_t kPoints[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    const std::size_t n = a.n_vars();
    std::vector<Integer> at(n);
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint64_t da = a.degree_in(j), db = b.degree_in(j);
        if (da == 0 || db == 0) continue;
        bool proved = false;
        for (std::size_t attempt = 0; attempt < 3 && !proved; ++attempt) {
            for (std::size_t i = 0; i < n; ++i) at[i] = Integer(kPoints[(i + 5 * attempt + j) % std::size(kPoints)]);
            const ZDense ia = restrict_to(a, j, at), ib = restrict_to(b, j, at);
            if (ia.degree() != static_cast<std::ptrdiff_t>(da) || ib.degree() != static_cast<std::ptrdiff_t>(db)) {
                continue;
            }
            if (ia.gcd(ib).degree() > 0) return false;
            proved = true;
        }
        if (!proved) return false;
    }
    return true;
}

// p (primitive) divided by the primitive gcd in Z[v] (v the last variable)
// of its coefficients seen as a polynomial in the other variables.
ZPoly remove_content_in_last(const ZPoly& p) {
    const std::size_t v = p.n_vars() - 1;
    std::vector<std::pair<const ExponentVector*, const Integer*>> terms;
    for (const auto& [e, c] : p.terms()) terms.emplace_back(&e, &c);
    auto prefix_less = [v](const ExponentVector& a, const ExponentVector& b) {
        return std::lexicographical_compare(a.begin(), a.begin() + v, b.begin(), b.begin() + v);
    };
    std::sort(terms.begin(), terms.end(), [&](const auto& a, const auto& b) { return prefix_less(*a.first, *b.first); });
    std::optional<ZDense> content;
    for (std::size_t lo = 0; lo < terms.size();) {
        std::size_t hi = lo;
        std::vector<Integer> c;
        for (; hi < terms.size() && !prefix_less(*terms[lo].first, *terms[hi].first); ++hi) {
            const std::uint64_t k = (*terms[hi].first)[v];
            if (c.size() <= k) c.resize(k + 1);
            c[k] = *terms[hi].second;
        }
        ZDense coeff = ZDense::from_coeffs(std::move(c), IntegerDomain{});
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
    std::optional<ZPoly> q = p.checked_div_exact(make_z(p.n_vars(), std::move(divisor)));
    ZELK_ASSERT(q, "a content does not divide its polynomial");
    return make_lc_positive(std::move(*q));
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

// check_coprime: try surely_coprime first (callers whose inputs share a
// factor by construction, or were just tested, skip it).
ZPoly zgcd(const ZPoly& f, const ZPoly& g, bool check_coprime = true);

// The primitive gcd of the coefficients of f (nonzero, n >= 1 variables) with
// respect to variable 0, positive, in the other n - 1 variables.
ZPoly content_main(const ZPoly& f) {
    std::vector<ZPoly> coeffs = main_coefficients(f);
    std::erase_if(coeffs, [](const ZPoly& c) { return c.is_zero(); });
    // The gcd of them all does not depend on the order: small ones first.
    std::stable_sort(coeffs.begin(), coeffs.end(), [](const ZPoly& a, const ZPoly& b) { return a.size() < b.size(); });
    ZPoly acc = coeffs[0].primitive_part();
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
ZPoly gcd_primitive(const ZPoly& pf, const ZPoly& pg, bool check_coprime) {
    const std::uint64_t n = pf.n_vars();
    const std::size_t v = n - 1;
    if (check_coprime && surely_coprime(pf, pg)) return z_one(n);
    const ZDense lf = lead_in_last(pf), lg = lead_in_last(pg);
    const ZDense gamma = lf.gcd(lg).mul_scalar(Integer::gcd(dense_content(lf), dense_content(lg)));
    const std::uint64_t dvf = pf.degree_in(v), dvg = pg.degree_in(v);
    const std::uint64_t base = static_cast<std::uint64_t>(gamma.degree()) + std::min(dvf, dvg) + 1;
    // Bad and unlucky points are roots of nonzero polynomials in v whose
    // degrees these products bound; far more points than that is a bug.
    const std::uint64_t limit =
        base + 64 + (dvf + dvg) * (pf.total_degree().value_or(0) + pg.total_degree().value_or(0) + 2);

    std::vector<GcdImage> images;
    ExponentVector best;
    std::uint64_t needed = base;
    for (std::uint64_t m = 0; m < limit; ++m) {
        zelk_core::interrupt::poll();
        const Integer a(m);
        if (value_at(lf, a).is_zero() || value_at(lg, a).is_zero()) continue;
        const ZPoly h = zgcd(pf.eval(v, a), pg.eval(v, a), false);
        const ExponentVector& lm = h.leading_term()->first;
        if (std::all_of(lm.begin(), lm.end(), [](std::uint64_t x) { return x == 0; })) return z_one(n);
        auto qr = IntegerDomain{}.div_rem(value_at(gamma, a), *h.leading_coeff());
        if (!qr->second.is_zero()) continue;  // h is a proper multiple of G(a): unlucky
        if (images.empty() || lex_less(lm, best)) {
            images.clear();
            needed = base;
            best = lm;
        } else if (lex_less(best, lm)) {
            continue;  // unlucky: a proper multiple of G(a)
        }
        QPoly scaled = zmpoly_to_qmpoly(h.mul_scalar(qr->first));
        const Rational at{a};
        // Early try: the images so far already predict this one, so their
        // interpolant is likely complete. Any candidate interpolating an
        // image of the list that passes the trial division is the gcd.
        const bool stable = !images.empty() && images.size() + 1 < needed && predict(images, at) == scaled;
        images.emplace_back(at, std::move(scaled));
        if (images.size() < needed && !stable) continue;
        std::optional<QPoly> cand = interpolate_gcd_images(images, n);
        ZELK_ASSERT(cand, "gcd images at distinct points do not interpolate");
        // The candidate is G times a polynomial in v when the images are
        // right; a wrong one fails the divisions whatever content remains.
        ZPoly p = remove_content_in_last(qmpoly_to_primitive_zmpoly(*cand));
        if (pf.checked_div_exact(p) && pg.checked_div_exact(p)) return p;
        if (images.size() >= needed) ++needed;  // the list still holds unlucky images: wait for more
    }
    zelk_core::panic("multivariate gcd: no candidate verified within " + std::to_string(limit) + " points");
}

// The primitive gcd with a positive leading coefficient of two nonzero
// integer polynomials in the same variables (integer contents left out).
ZPoly zgcd(const ZPoly& f, const ZPoly& g, bool check_coprime) {
    const std::uint64_t n = f.n_vars();
    if (n == 0 || is_constant(f) || is_constant(g)) return z_one(n);
    if (n == 1) return dense_to_sparse_x(mpoly_to_dense_x(f).gcd(mpoly_to_dense_x(g))).primitive_part();
    const ZPoly cf = content_main(f), cg = content_main(g);
    const ZPoly q = zgcd(cf, cg).embed_new_main();
    const ZPoly pf = divide_by_content(f, cf), pg = divide_by_content(g, cg);
    if (pf.degree_in(0) == 0 || pg.degree_in(0) == 0) return q;
    ZPoly p = gcd_primitive(pf, pg, check_coprime);
    return is_constant(q) ? p : q.mul(p).primitive_part();
}

// The monic gcd over Q of two nonzero polynomials in n >= 2 variables.
QPoly gcd_q(const QPoly& f, const QPoly& g) {
    return normalize_unit_lc(zmpoly_to_qmpoly(zgcd(qmpoly_to_primitive_zmpoly(f), qmpoly_to_primitive_zmpoly(g))));
}

}  // namespace

template <class D>
std::optional<SparseMultivariatePolynomial<D, Lex>> multivariate_gcd_field(
    const SparseMultivariatePolynomial<D, Lex>& f, const SparseMultivariatePolynomial<D, Lex>& g) {
    static_assert(std::is_same_v<D, RationalDomain>, "multivariate_gcd_field is built over the rationals");
    if (f.is_zero()) return normalize_unit_lc(g);
    if (g.is_zero()) return normalize_unit_lc(f);
    if (f.n_vars() != g.n_vars()) return std::nullopt;
    const std::uint64_t n = f.n_vars();
    if (n == 0) return q_one(0);
    if (n == 1) return normalize_unit_lc(dense_to_sparse_x(dense_gcd_q(mpoly_to_dense_x(f), mpoly_to_dense_x(g))));
    return gcd_q(f, g);
}
template std::optional<QPoly> multivariate_gcd_field(const QPoly&, const QPoly&);

std::optional<QPoly> gcd_content_main(const QPoly& f) {
    ZELK_ASSERT(f.n_vars() >= 1, "gcd_content_main needs a variable");
    std::vector<QPoly> coeffs = main_coefficients(f);
    std::erase_if(coeffs, [](const QPoly& c) { return c.is_zero(); });
    if (coeffs.empty()) return make_q(f.n_vars() - 1, {});
    if (coeffs.size() == 1) return std::move(coeffs[0]);
    return normalize_unit_lc(zmpoly_to_qmpoly(content_main(qmpoly_to_primitive_zmpoly(f))));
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
    const ZPoly z = zgcd(f.primitive_part(), g.primitive_part());
    return gc.is_one() ? z : z.mul_scalar(gc);
}

}  // namespace zelk_poly::multivariate_gcd
