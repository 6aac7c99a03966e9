#include "poly/multivariate_gcd/gcd.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "domain/modular/word_field.hpp"
#include "poly/core/pool.hpp"
#include "poly/multivariate_gcd/budget.hpp"
#include "poly/multivariate_gcd/dense_pair.hpp"
#include "poly/multivariate_gcd/gcd/parts.hpp"
#include "poly/multivariate_gcd/multi_modular.hpp"
#include "poly/multivariate_gcd/primitive.hpp"
#include "poly/sparse/word_image.hpp"

namespace zelk_poly::multivariate_gcd {
namespace detail {

// The recursion runs over Z on primitive polynomials: evaluation at integer
// points keeps integers, and a gcd over Q is the monic form of the primitive
// integer gcd of the cleared inputs. Only the interpolation uses fractions.

// Terms of f and g from which the candidate's two trial divisions run in
// parallel (fewer: waking a worker costs more than it saves).
constexpr std::size_t kSideBySideTerms = std::size_t{1} << 13;

namespace {

template <class D>
Poly<D> dense_to_sparse_x(const DenseUnivariatePolynomial<D>& p) {
    std::vector<std::pair<ExponentVector, typename D::Element>> terms;
    for (std::size_t i = 0; i < p.coeffs.size(); ++i) {
        if (!p.domain.is_zero(p.coeffs[i])) terms.emplace_back(ExponentVector{i}, p.coeffs[i]);
    }
    return Poly<D>::from_terms(p.domain, 1, std::move(terms));
}

}  // namespace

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
    // Exponents all multiples of s_i in x_i: the gcd is that of the
    // polynomials in x_i^(s_i). (x_i divides neither input now, so a
    // common divisor, mapped to itself up to a unit by x_i -> zeta x_i
    // for a primitive s_i-th root of unity zeta, has exponents that are
    // multiples of s_i too.) Exponents near 2^63 shrink so to small ones.
    if (const ExponentVector s = exponent_strides(f, g); !is_unit_stride(s)) {
        const ZPolynomial r =
            zgcd(scale_exponents(f, s, true), scale_exponents(g, s, true), check_coprime);
        return scale_exponents(r, s, false);
    }
    if (n == 1) return dense_to_sparse_x(mpoly_to_dense_x(f).gcd(mpoly_to_dense_x(g))).primitive_part();
    const zelk_domain::modular::WordField field(kGcdPrime);
    // The inputs' terms listed once, back to back: the reductions, the
    // leading terms and every trial division read them, not the maps, whose
    // exponents past the inline size each sit in a heap block of their own.
    // Inputs for the dense route are not listed: it reads the maps once.
    const bool dense = n == 2 && dense_pair_fits(f, g);
    ZTermList sf, sg;
    const ZTermList *listed_f = nullptr, *listed_g = nullptr;
    auto list_inputs = [&] {
        listed_f = &f.term_list(sf);
        listed_g = &g.term_list(sg);
    };
    if (!dense) list_inputs();
    // One reduction of each input for the coprime test and the candidate, in
    // the order of terms(): a kernel's kept list has another.
    auto reduction = [&](const ZPolynomial& p, const ZTermList* l, const ZTermList& scratch) {
        return l == &scratch ? zelk_poly::word_image::reduce(*l, field) : zelk_poly::word_image::reduce(p, field);
    };
    std::optional<WordReduction> rf, rg;
    auto reduce_inputs = [&] {
        rf = reduction(f, listed_f, sf);
        rg = reduction(g, listed_g, sg);
    };
    if (check_coprime) {
        reduce_inputs();
        if (surely_coprime(*rf, *rg)) return z_one(n);
    }
    // Dense inputs in two variables: no trial division, as the dense route
    // proves its gcd without one (a divisor among the inputs included).
    if (dense) {
        if (std::optional<ZPolynomial> h = dense_two_vars(f, g)) return std::move(*h);
        list_inputs();
    }
    const ZTermList& listf = *listed_f;
    const ZTermList& listg = *listed_g;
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

}  // namespace detail

using namespace detail;

namespace {

// The monic gcd over Q of two nonzero polynomials in n >= 1 variables.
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
    // One variable too through zgcd: its shared power and stride come out
    // before a dense vector is made (x^(2^62) - 1 has 2 terms, not 2^62).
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
    // Its coefficients charged to the gcd's budget before they are made:
    // degrees near 2^63 meet its error, not a vector's length_error.
    std::uint64_t top = 0;
    for (const auto& [e, x] : p.terms()) top = std::max<std::uint64_t>(top, e.empty() ? 0 : e[0]);
    GcdBytes held;
    held.set(top >= std::uint64_t{1} << 58 ? std::uint64_t{1} << 62 : 16 * (top + 1));  // (an element is a word or two)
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
    if (n == 1) return zgcd(f, g);  // (primitive: the contents stay out)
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
