/*
 * Helpers used after lifting: they replace a factor's leading coefficient in x_0, normalise
 * factors, recombine candidates into true factors, and order factor lists. zassenhaus_multivariate
 * keeps a remainder rest, divides it by each subset product that divides it exactly, and marks
 * those candidates dead so later subsets skip them.
 */
#include "poly/factor/eez/recombine.hpp"

#include <algorithm>
#include <cstddef>

#include "core/interrupt.hpp"

namespace zelk_poly::factor::eez {

ZPolynomial impose_lcoeff_z(const ZPolynomial& h, const ZPolynomial& l) {
    const std::uint64_t d = h.degree_in(0);
    std::vector<std::pair<ExponentVector, Integer>> terms;
    terms.reserve(h.size() + l.size());
    for (const auto& [e, c] : h.terms()) {
        // An empty exponent vector counts as degree 0 in x_0.
        if ((e.empty() ? 0 : e[0]) != d) terms.emplace_back(e, c);
    }
    ZPolynomial out = ZPolynomial::from_terms(IntegerDomain{}, h.n_vars(), std::move(terms));
    for (const auto& [e, c] : l.terms()) {
        ExponentVector m = e;
        m[0] = d;
        // The top-degree terms of h are already gone, so the sum installs l's coefficient. For
        // example, h = 3x0^2 y + x0 + 1 with l = 5y gives 5x0^2 y + x0 + 1.
        out.set_term(m, out.coeff(m) + c);
    }
    return out;
}

ZPolynomial primitive_positive(const ZPolynomial& h) {
    if (h.is_zero()) return h;
    ZPolynomial p = div_exact_scalar(h, content_z(h));
    return p.leading_coeff()->is_negative() ? p.neg() : p;
}

std::vector<ZPolynomial> primitive_positive(std::span<const ZPolynomial> hs) {
    std::vector<ZPolynomial> out;
    out.reserve(hs.size());
    for (const ZPolynomial& h : hs) out.push_back(primitive_positive(h));
    return out;
}

std::optional<std::vector<ZPolynomial>> zassenhaus_multivariate(const ZPolynomial& f,
                                                                std::span<const ZPolynomial> candidates) {
    const std::size_t n = candidates.size();
    ZPolynomial rest = f;
    std::vector<bool> alive(n, true);
    std::vector<ZPolynomial> found;
    std::size_t s = 1;
    // Subset sizes stop at half the original count; a true factor needing more candidates is left
    // as rest at the end.
    while (n >= 2 && s <= n / 2) {
        std::vector<std::size_t> a;
        for (std::size_t i = 0; i < n; ++i) {
            if (alive[i]) a.push_back(i);
        }
        const std::size_t k = a.size();
        // Too few live candidates remain to form a subset of size s.
        if (k < s) break;
        bool success = false;
        std::vector<std::size_t> pos(s);
        for (std::size_t i = 0; i < s; ++i) pos[i] = i;
        while (true) {
            zelk_core::interrupt::poll();
            ZPolynomial g = one_mpoly(IntegerDomain{}, f.n_vars());
            for (std::size_t i : pos) g = g.mul(candidates[a[i]]);
            // Dividing out the content lets a product carrying extra content still divide rest;
            // the sign is kept.
            g = div_exact_scalar(g, content_z(g));
            if (auto q = rest.checked_div_exact(g)) {
                found.push_back(std::move(g));
                rest = std::move(*q);
                for (std::size_t i : pos) alive[a[i]] = false;
                success = true;
                break;
            }
            // Next s-subset of 0 .. k-1, last position fastest.
            std::size_t i = s;
            while (i > 0 && pos[i - 1] == k - s + i - 1) --i;
            // With s = 2 and k = 4, the subsets run {0,1},{0,2},{0,3},{1,2},{1,3},{2,3}. At {2,3}
            // every position is at its maximum, so i reaches 0.
            if (i == 0) break;
            ++pos[i - 1];
            for (std::size_t j = i; j < s; ++j) pos[j] = pos[j - 1] + 1;
        }
        if (std::none_of(alive.begin(), alive.end(), [](bool x) { return x; })) break;
        // After a success, the same s is tried again on the smaller live set, since another subset
        // of that size may also divide.
        if (!success) ++s;
    }
    // A constant rest, such as a content or a unit, is dropped rather than listed.
    if (!is_constant(rest)) found.push_back(div_exact_scalar(rest, content_z(rest)));
    if (found.empty()) return std::nullopt;
    return found;
}

void sort_by_main_degree(std::vector<ZPolynomial>& factors) {
    std::stable_sort(factors.begin(), factors.end(),
                     [](const ZPolynomial& a, const ZPolynomial& b) { return b.degree_in(0) < a.degree_in(0); });
}

}  // namespace zelk_poly::factor::eez
