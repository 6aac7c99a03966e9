/*
 * Post-processing and checks for Lex Groebner bases. minimize drops each polynomial whose leading
 * monomial is divided by another kept one. auto_reduce reduces each polynomial, taken in
 * increasing leading-monomial order, by the results already kept, and scales it to leading
 * coefficient one. is_groebner_basis reduces the S-polynomial of each pair not skipped by the
 * coprime test. tails_reduced checks that no term is divisible by another member's leading
 * monomial. Each function takes its leading monomials once, as pointers indexed like polys, so the
 * polys must not change while those pointers are in use.
 */
#include "poly/groebner/basis.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <span>
#include <utility>

#include "core/interrupt.hpp"
#include "poly/groebner/pairs.hpp"

namespace zelk_poly::groebner {

using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::monomial_divides;

namespace {

template <class P>
const ExponentVector* leading_monomial(const P& p) {
    // Null for the zero polynomial; otherwise the pointer refers into p's own terms and is valid
    // only while p stays unchanged.
    auto t = p.leading_term();
    return t ? &t->first : nullptr;
}

}  // namespace

// lms[i] belongs to polys[i]. A polynomial's own leading monomial is skipped, but its leading term
// is still tested against every other member's.
bool tails_reduced(std::span<const GroebnerBasis<RationalDomain, Lex>::Polynomial> polys,
                   std::span<const ExponentVector* const> lms) {
    for (std::size_t i = 0; i < polys.size(); ++i) {
        for (const auto& [e, c] : polys[i].terms()) {
            for (std::size_t j = 0; j < lms.size(); ++j) {
                if (j != i && monomial_divides(*lms[j], e)) return false;
            }
        }
    }
    return true;
}

template <class R, class O>
GroebnerBasis<R, O> minimize(GroebnerBasis<R, O> g) {
    const std::size_t n = g.polys.size();
    std::vector<const ExponentVector*> lead(n);
    for (std::size_t i = 0; i < n; ++i) {
        lead[i] = leading_monomial(g.polys[i]);
        ZELK_ASSERT(lead[i] != nullptr, "minimize: zero polynomial in the basis");
    }
    // Earlier positions hold their final flags when i is visited and later
    // ones are still kept: of equal leading monomials the last one stays.
    std::vector<char> keep(n, 1);
    // Example: leads x at 0 and x at 1. At i = 0, index 1 is still kept and divides, so 0 is
    // dropped; at i = 1, index 0 is already dropped, so 1 stays.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            if (j != i && keep[j] && monomial_divides(*lead[j], *lead[i])) {
                keep[i] = 0;
                break;
            }
        }
    }
    GroebnerBasis<R, O> r;
    r.polys.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (keep[i]) r.polys.push_back(std::move(g.polys[i]));
    }
    return r;
}

template <class R, class O>
GroebnerBasis<R, O> auto_reduce(GroebnerBasis<R, O> g) {
    const std::size_t n = g.polys.size();
    std::vector<const ExponentVector*> lead(n);
    for (std::size_t i = 0; i < n; ++i) lead[i] = leading_monomial(g.polys[i]);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // Zero polynomials (null leads) sort first; they reduce to zero and are skipped below.
        if (lead[a] == nullptr || lead[b] == nullptr) return lead[a] == nullptr && lead[b] != nullptr;
        return Lex::compare(*lead[a], *lead[b]) < 0;
    });
    GroebnerBasis<R, O> r;
    r.polys.reserve(n);
    for (std::size_t i : order) {
        zelk_core::interrupt::poll();
        // Only earlier results with smaller leading monomials are used, so a later element never
        // rewrites one already placed.
        auto p = g.polys[i].reduce(std::span<const typename GroebnerBasis<R, O>::Polynomial>(r.polys));
        if (p.is_zero()) continue;
        // Over GF(p) the domain inverts by the stored p - 2: no Euclid per element.
        std::optional<typename R::Element> inv = p.domain().inv(*p.leading_coeff());
        // Without an inverse p keeps its leading coefficient; multiplying by one is skipped.
        if (inv && !p.domain().is_one(*inv)) p = p.mul_scalar(*inv);
        r.polys.push_back(std::move(p));
    }
    return r;
}

template <class O>
bool is_groebner_basis(const GroebnerBasis<RationalDomain, O>& g) {
    using P = typename GroebnerBasis<RationalDomain, O>::Polynomial;
    const std::size_t n = g.polys.size();
    std::vector<const ExponentVector*> lead(n);
    for (std::size_t i = 0; i < n; ++i) lead[i] = leading_monomial(g.polys[i]);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            zelk_core::interrupt::poll();
            // Coprime leading monomials: the S-polynomial reduces to zero
            // (Buchberger's first criterion).
            if (lead[i] != nullptr && lead[j] != nullptr && f4::detail::coprime(*lead[i], *lead[j])) continue;
            // Each unordered pair is tested once; one nonzero remainder is enough to answer false.
            if (!g.polys[i].spoly(g.polys[j]).reduce(std::span<const P>(g.polys)).is_zero()) return false;
        }
    }
    return true;
}

template GroebnerBasis<RationalDomain, Lex> minimize(GroebnerBasis<RationalDomain, Lex>);
template GroebnerBasis<FiniteField, Lex> minimize(GroebnerBasis<FiniteField, Lex>);
template GroebnerBasis<RationalDomain, Lex> auto_reduce(GroebnerBasis<RationalDomain, Lex>);
template GroebnerBasis<FiniteField, Lex> auto_reduce(GroebnerBasis<FiniteField, Lex>);
template bool is_groebner_basis(const GroebnerBasis<RationalDomain, Lex>&);

}  // namespace zelk_poly::groebner
