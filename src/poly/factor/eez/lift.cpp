#include "poly/factor/eez/lift.hpp"

#include "core/interrupt.hpp"
#include "poly/factor/eez/diophantine.hpp"
#include "poly/factor/eez/word_lift.hpp"

namespace zelk_poly::factor::eez {

namespace {

// u keeps its terms below its top power of x_0 and gets x_0^top * lc instead.
FPolynomial impose_leading(const FPolynomial& u, const FPolynomial& lc) {
    const std::uint64_t top = u.degree_in(0);
    FPolynomial out(u.domain(), u.n_vars());
    for (const auto& [e, c] : u.terms()) {
        if (e[0] != top) out.set_term(e, c);
    }
    for (const auto& [e, c] : lc.terms()) {
        ExponentVector m = e;
        m[0] = top;
        out.append_monomial(c, m);
    }
    return out;
}

// Whether the factors' degrees in each of x_0 .. x_b add up to at most the
// target's.
bool degrees_fit(std::span<const FPolynomial> factors, const FPolynomial& target, std::size_t b) {
    for (std::size_t v = 0; v <= b; ++v) {
        std::uint64_t sum = 0;
        for (const FPolynomial& u : factors) sum += u.degree_in(v);
        if (sum > target.degree_in(v)) return false;
    }
    return true;
}

}  // namespace

template <>
std::optional<std::vector<FPolynomial>> eez_lift_imposed<FiniteField>(const FPolynomial& f,
                                                                      std::span<const FiniteFieldElement> point,
                                                                      std::span<const FPolynomial> factors,
                                                                      std::span<const FPolynomial> lcs,
                                                                      bool* misses) {
    const std::uint64_t n = f.n_vars();
    if (n <= 1) return std::vector<FPolynomial>(factors.begin(), factors.end());
    const std::size_t r = factors.size();
    ZELK_ASSERT(lcs.size() >= r, "one imposed leading coefficient per factor");
    ZELK_ASSERT(point.size() >= n, "evaluation point needs a value per variable");
    for (std::size_t i = 0; i < r; ++i) {
        ZELK_ASSERT(factors[i].n_vars() == n && lcs[i].n_vars() == n,
                    "polynomials must have the same number of variables");
    }
    if (r > 0) {
        if (auto w = word::lift_imposed(f, point, factors, lcs.first(r), misses != nullptr)) {
            if (misses && w->misses) *misses = true;
            return std::move(w->lifted);
        }
    }
    return detail::lift_imposed_generic(f, point, factors, lcs, misses);
}

namespace detail {

std::optional<std::vector<FPolynomial>> lift_imposed_generic(const FPolynomial& f,
                                                             std::span<const FiniteFieldElement> point,
                                                             std::span<const FPolynomial> factors,
                                                             std::span<const FPolynomial> lcs, bool* misses) {
    std::vector<FPolynomial> lifted(factors.begin(), factors.end());
    const std::uint64_t n = f.n_vars();
    if (n <= 1) return lifted;
    const std::size_t r = lifted.size();
    const FiniteField& field = f.domain();

    for (std::size_t b = 1; b < n; ++b) {
        for (std::size_t i = 0; i < r; ++i) {
            FPolynomial lc = lcs[i];
            for (std::size_t j = b + 1; j < point.size(); ++j) {
                if (!lc.is_zero()) lc = lc.eval_keep(j, point[j]);
            }
            lifted[i] = impose_leading(lifted[i], lc);
        }
        FPolynomial target = f;
        for (std::size_t j = n - 1; j > b; --j) target = target.eval_keep(j, point[j]);
        const std::uint64_t d = target.degree_in(b);
        const std::vector<FPolynomial> target_taylor = target.taylor_coefficients(b, point[b]);

        for (std::uint64_t m = 1; m <= d; ++m) {
            zelk_core::interrupt::poll();
            FPolynomial product = one_mpoly(field, n);
            for (const FPolynomial& u : lifted) product = product.mul(u);
            const std::vector<FPolynomial> taylor = product.taylor_coefficients(b, point[b]);
            FPolynomial cm = m < taylor.size() ? target_taylor[m].sub(taylor[m]) : target_taylor[m];
            if (cm.is_zero()) continue;
            std::vector<FPolynomial> images;
            images.reserve(r);
            for (const FPolynomial& u : lifted) images.push_back(u.eval_keep(b, point[b]));
            auto sigma = diophantine<FiniteField>(images, cm, point, b);
            if (!sigma) return std::nullopt;
            const FPolynomial power = x_minus_a_pow(field, n, b, point[b], m);
            for (std::size_t i = 0; i < r; ++i) lifted[i] = lifted[i].add((*sigma)[i].mul(power));
            // Written in powers of (x_b - a_b), a factor only gains
            // coefficients from here on, so its degree in each variable
            // never drops; degrees add in a product over GF(p), and a sum
            // above the target's can no longer come back.
            if (misses && !degrees_fit(lifted, target, b)) {
                *misses = true;
                return std::nullopt;
            }
        }
        // Later variables keep this product at their point, so a miss here
        // is final; lifting on would only grow the factors.
        if (misses) {
            FPolynomial product = one_mpoly(field, n);
            for (const FPolynomial& u : lifted) product = product.mul(u);
            if (product != target) {
                *misses = true;
                return std::nullopt;
            }
        }
    }
    return lifted;
}

}  // namespace detail

}  // namespace zelk_poly::factor::eez
