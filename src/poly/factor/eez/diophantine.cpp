#include "poly/factor/eez/diophantine.hpp"

#include <string>

#include "core/interrupt.hpp"
#include "poly/factor/eez/univariate.hpp"
#include "poly/factor/eez/word_lift.hpp"

namespace zelk_poly::factor::eez {

using zelk_domain::modular::WordField;
using zelk_domain::rational::Rational;
using zelk_poly::sparse::QPolynomial;

template <zelk_domain::domain::Domain D>
std::optional<std::vector<DenseUnivariatePolynomial<D>>> bezout_coefficients(
    std::span<const std::type_identity_t<DenseUnivariatePolynomial<D>>> factors) {
    return detail::bezout<D>(factors);
}

namespace {

using FDense = DenseUnivariatePolynomial<FiniteField>;
using QDense = DenseUnivariatePolynomial<RationalDomain>;

template <class D>
class Bottom;

// The univariate case over GF(p), on machine words when p allows it; same results.
template <>
class Bottom<FiniteField> {
public:
    explicit Bottom(std::span<const FPolynomial> images) {
        std::vector<FDense> f;
        f.reserve(images.size());
        for (const FPolynomial& p : images) f.push_back(mpoly_to_dense(p));
        if (const WordField* wf = images.front().domain().word_field()) {
            std::vector<DenseUnivariatePolynomial<WordField>> w;
            w.reserve(f.size());
            for (const FDense& p : f) w.push_back(detail::to_words(p, *wf));
            word_.emplace(std::move(w));
        } else {
            plain_.emplace(std::move(f));
        }
    }

    std::optional<std::vector<FPolynomial>> solve(const FPolynomial& c) const {
        const FiniteField& field = c.domain();
        const FDense cd = mpoly_to_dense(c);
        std::vector<FDense> sigma;
        if (word_) {
            const WordField& wf = *field.word_field();
            auto ws = word_->solve(detail::to_words(cd, wf));
            if (!ws) return std::nullopt;
            for (const auto& s : *ws) sigma.push_back(detail::from_words(s, field));
        } else {
            auto fs = plain_->solve(cd);
            if (!fs) return std::nullopt;
            sigma = std::move(*fs);
        }
        std::vector<FPolynomial> out;
        out.reserve(sigma.size());
        for (const FDense& s : sigma) out.push_back(dense_to_mpoly(s, c.n_vars()));
        return out;
    }

private:
    std::optional<detail::BaseCase<WordField>> word_;
    std::optional<detail::BaseCase<FiniteField>> plain_;
};

// The rational base case: sigma_i = c w_i mod a_i.
template <>
class Bottom<RationalDomain> {
public:
    explicit Bottom(std::span<const QPolynomial> images) : base_(dense_images(images)) {}

    std::optional<std::vector<QPolynomial>> solve(const QPolynomial& c) const {
        auto sigma = base_.solve(mpoly_to_dense(c));
        if (!sigma) return std::nullopt;
        std::vector<QPolynomial> out;
        out.reserve(sigma->size());
        for (const QDense& s : *sigma) out.push_back(dense_to_mpoly(s, c.n_vars()));
        return out;
    }

private:
    static std::vector<QDense> dense_images(std::span<const QPolynomial> images) {
        std::vector<QDense> f;
        f.reserve(images.size());
        for (const QPolynomial& p : images) f.push_back(mpoly_to_dense(p));
        return f;
    }
    detail::BaseCase<RationalDomain> base_;
};

// What every level of one solve reuses: the factors with x_{l} .. x_{k-1}
// evaluated (level l, live x_0 .. x_{l-1}), their cofactors, and the base case.
template <class D>
struct Tower {
    using Poly = SparseMultivariatePolynomial<D, Lex>;
    std::vector<std::vector<Poly>> images;
    std::vector<std::vector<Poly>> cofactors;
    std::optional<Bottom<D>> bottom;

    // The cofactors take the domain and variable count of the right-hand sides.
    Tower(std::span<const Poly> factors, const D& field, std::uint64_t n, std::span<const typename D::Element> point,
          std::size_t k)
        : images(k + 1), cofactors(k + 1) {
        images[k].assign(factors.begin(), factors.end());
        const std::size_t r = factors.size();
        for (std::size_t l = k; l >= 2; --l) {
            const std::vector<Poly>& f = images[l];
            cofactors[l].reserve(r);
            for (std::size_t i = 0; i < r; ++i) {
                Poly b = one_mpoly(field, n);
                for (std::size_t j = 0; j < r; ++j) {
                    if (j != i) b = b.mul(f[j]);
                }
                cofactors[l].push_back(std::move(b));
            }
            images[l - 1].reserve(r);
            for (const Poly& g : f) images[l - 1].push_back(g.eval_keep(l - 1, point[l - 1]));
        }
        bottom.emplace(images[1]);
    }
};

// One recursion for every field: x_{k-1} evaluated away, the smaller problem
// solved, then the error corrected one Taylor coefficient at a time.
template <class D>
std::optional<std::vector<SparseMultivariatePolynomial<D, Lex>>> solve_level(
    const Tower<D>& tower, const SparseMultivariatePolynomial<D, Lex>& c, std::span<const typename D::Element> point,
    std::size_t k) {
    using Poly = SparseMultivariatePolynomial<D, Lex>;
    if (k == 1) return tower.bottom->solve(c);

    const std::size_t v = k - 1;
    const typename D::Element& alpha = point[v];
    const D& field = c.domain();
    const std::uint64_t n = c.n_vars();
    const std::vector<Poly>& cofactors = tower.cofactors[k];
    const std::size_t r = cofactors.size();

    auto sigma = solve_level<D>(tower, c.eval_keep(v, alpha), point, k - 1);
    if (!sigma) return std::nullopt;
    const std::uint64_t d = c.degree_in(v);
    for (std::uint64_t m = 1; m <= d; ++m) {
        zelk_core::interrupt::poll();
        Poly e = c;
        for (std::size_t i = 0; i < r; ++i) e = e.sub((*sigma)[i].mul(cofactors[i]));
        if (e.is_zero()) break;
        std::vector<Poly> taylor = e.taylor_coefficients(v, alpha);
        if (m >= taylor.size() || taylor[m].is_zero()) continue;
        auto delta = solve_level<D>(tower, taylor[m], point, k - 1);
        if (!delta) return std::nullopt;
        const Poly power = x_minus_a_pow(field, n, v, alpha, m);
        for (std::size_t i = 0; i < r; ++i) (*sigma)[i] = (*sigma)[i].add((*delta)[i].mul(power));
    }
    return sigma;
}

template <class D>
void check_problem(std::span<const SparseMultivariatePolynomial<D, Lex>> factors,
                   std::span<const typename D::Element> point, std::size_t k) {
    ZELK_ASSERT(!factors.empty(), "Diophantine equation needs at least one factor");
    ZELK_ASSERT(k >= 1, "Diophantine equation needs the main variable");
    ZELK_ASSERT(k - 1 < point.size() || k == 1, "evaluation point has no entry for x_" + std::to_string(k - 1));
}

template <class D>
std::optional<std::vector<SparseMultivariatePolynomial<D, Lex>>> solve(
    std::span<const SparseMultivariatePolynomial<D, Lex>> factors, const SparseMultivariatePolynomial<D, Lex>& c,
    std::span<const typename D::Element> point, std::size_t k) {
    check_problem<D>(factors, point, k);
    const Tower<D> tower(factors, c.domain(), c.n_vars(), point, k);
    return solve_level<D>(tower, c, point, k);
}

}  // namespace

struct RationalDiophantine::Impl {
    std::vector<Rational> point;
    std::size_t k;
    Tower<RationalDomain> tower;

    Impl(std::span<const QPolynomial> factors, std::span<const Rational> at, std::size_t live)
        : point(at.begin(), at.end()),
          k(live),
          tower((check_problem<RationalDomain>(factors, at, live), factors), RationalDomain{},
                factors.front().n_vars(), at, live) {}
};

RationalDiophantine::RationalDiophantine(std::span<const QPolynomial> factors, std::span<const Rational> point,
                                         std::size_t k)
    : impl_(std::make_unique<Impl>(factors, point, k)) {}
RationalDiophantine::~RationalDiophantine() = default;
RationalDiophantine::RationalDiophantine(RationalDiophantine&&) noexcept = default;
RationalDiophantine& RationalDiophantine::operator=(RationalDiophantine&&) noexcept = default;

std::optional<std::vector<QPolynomial>> RationalDiophantine::solve(const QPolynomial& rhs) const {
    return solve_level<RationalDomain>(impl_->tower, rhs, impl_->point, impl_->k);
}

template <>
std::optional<std::vector<FPolynomial>> diophantine<FiniteField>(std::span<const FPolynomial> factors,
                                                                 const FPolynomial& c,
                                                                 std::span<const FiniteFieldElement> point,
                                                                 std::size_t k) {
    if (auto w = word::diophantine(factors, c, point, k)) return std::move(*w);
    return solve<FiniteField>(factors, c, point, k);
}

namespace detail {
std::optional<std::vector<FPolynomial>> diophantine_generic(std::span<const FPolynomial> factors,
                                                            const FPolynomial& c,
                                                            std::span<const FiniteFieldElement> point,
                                                            std::size_t k) {
    return solve<FiniteField>(factors, c, point, k);
}
}  // namespace detail

template <>
std::optional<std::vector<QPolynomial>> diophantine<RationalDomain>(std::span<const QPolynomial> factors,
                                                                    const QPolynomial& c,
                                                                    std::span<const Rational> point, std::size_t k) {
    return solve<RationalDomain>(factors, c, point, k);
}

template std::optional<std::vector<DenseUnivariatePolynomial<FiniteField>>> bezout_coefficients<FiniteField>(
    std::span<const DenseUnivariatePolynomial<FiniteField>>);
template std::optional<std::vector<DenseUnivariatePolynomial<RationalDomain>>> bezout_coefficients<RationalDomain>(
    std::span<const DenseUnivariatePolynomial<RationalDomain>>);

}  // namespace zelk_poly::factor::eez
