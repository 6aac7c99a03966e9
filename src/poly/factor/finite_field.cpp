// The finite-field factoriser's driver: square-free decomposition, the
// choice between Berlekamp and Cantor-Zassenhaus, and the FiniteField
// entries, which run on machine words when the field has a word form.
#include "poly/factor/finite_field.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <functional>
#include <optional>
#include <span>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/factor/finite_field/internal.hpp"

namespace zelk_poly::factor::finite_field {

namespace detail {

WPoly to_words(const GFPoly& a, const WordField& w) {
    WPoly r(w);
    r.coeffs.reserve(a.len());
    for (const auto& c : a.coeffs) r.coeffs.push_back(*c.value.to_u64());
    return r;
}

GFPoly from_words(const WPoly& a, const FiniteField& f) {
    GFPoly r(f);
    r.coeffs.reserve(a.len());
    for (std::uint64_t c : a.coeffs) r.coeffs.emplace_back(Integer(c));
    return r;
}

std::vector<GFPoly> from_words(const std::vector<WPoly>& v, const FiniteField& f) {
    std::vector<GFPoly> out;
    out.reserve(v.size());
    for (const WPoly& a : v) out.push_back(from_words(a, f));
    return out;
}

FactorList<GFPoly> from_words(const FactorList<WPoly>& v, const FiniteField& f) {
    FactorList<GFPoly> out;
    out.reserve(v.size());
    for (const auto& [a, m] : v) out.emplace_back(from_words(a, f), m);
    return out;
}

}  // namespace detail

using namespace detail;

namespace {

// ---------------------------------------------------------------------------
// Square-free decomposition and the driver

template <class D>
Poly<D> pth_root(const Poly<D>& f) {
    const std::optional<std::uint64_t> p = prime_u64(f.domain);
    ZELK_ASSERT(p.has_value(), "p-th root extraction requires a prime fitting in u64");
    typename Poly<D>::Coeffs g;
    for (std::size_t i = 0; i < f.len(); i += *p) g.push_back(f.coeffs[i]);
    return Poly<D>::from_coeffs(std::move(g), f.domain);
}

template <class D>
FactorList<Poly<D>> square_free(const Poly<D>& f) {
    FactorList<Poly<D>> out;
    if (f.len() < 2) return out;
    auto append_root = [&](const Poly<D>& a) {
        const std::uint64_t pu = *prime_u64(f.domain);  // a p-th power has degree >= p
        for (auto& [g, k] : square_free(pth_root(a))) out.emplace_back(std::move(g), k * pu);
    };
    const Poly<D> d = f.derivative();
    if (d.is_zero()) {
        append_root(f);
        return out;
    }
    Poly<D> a = monic_gcd(f, d);
    Poly<D> w = monic(quotient(f, a));
    for (std::uint64_t i = 1; w.degree() >= 1; ++i) {
        zelk_core::interrupt::poll();
        Poly<D> y = monic_gcd(w, a);
        Poly<D> z = monic(quotient(w, y));
        if (z.degree() >= 1) out.emplace_back(std::move(z), i);
        a = monic(quotient(a, y));
        w = std::move(y);
    }
    if (a.degree() >= 1) append_root(a);
    return out;
}

// Above this degree Berlekamp's elimination (n^3) costs more than
// Cantor-Zassenhaus with the reordering below. For p = 2, 3 the splitting
// by gcds with g - s is cheap and the elimination runs on packed rows or
// 8-bit entries, so Berlekamp keeps up to degree 4096 over GF(2) (its
// table of n^2 words then at most 128 MiB) and 1536 over GF(3) (a tie at
// 1500; from 2000 Cantor-Zassenhaus, its compositions on 16-bit tables,
// is ahead by 10-40%). Its splitting takes up to p gcds a basis vector,
// so the larger p, the sooner Cantor-Zassenhaus wins: about degree 400 at
// p = 101, 175 at p = 997.
// Defended by bench/factor/factor_finite_field.py, rows "GF(p) deg n" at
// degrees 400-4000 (--degrees 1500,2000,2500 for GF(3)), and by its case table
// GF(997) deg 100 / 300.
std::size_t berlekamp_degree(std::uint64_t p) {
    if (p <= 3) return p == 2 ? 4096 : 1536;
    return p < 50 ? 512 : p < 150 ? 400 : p < 400 ? 256 : 192;
}

// The reordering holds two tables of (number of factors) x (degree) words;
// past this many words each it declines and Berlekamp splits as before.
constexpr std::size_t kOrderTableWords = std::size_t{1} << 25;

template <class D>
std::vector<Poly<D>> split_square_free(const Poly<D>& g) {
    if (prime_of(g.domain) > Integer(1000)) return cz(g);
    if constexpr (WordResidueField<D>) {
        const auto n = static_cast<std::size_t>(g.degree());
        if (n > berlekamp_degree(g.domain.modulus())) {
            std::vector<WPoly> factors = cz(g);
            if (factors.size() <= kOrderTableWords / n) return berlekamp_order(g, std::move(factors));
        }
    }
    return berlekamp_split(g);
}

template <class D>
FactorList<Poly<D>> factor(const Poly<D>& f) {
    FactorList<Poly<D>> out;
    if (f.is_zero()) return out;
    const D& field = f.domain;
    const typename D::Element c = f.lcoeff();
    if (!field.is_zero(c) && !field.is_one(c)) out.emplace_back(Poly<D>::from_coeffs({c}, field), 1);
    for (auto& [g, m] : square_free(monic(f))) {
        if (g.degree() < 1) continue;
        for (Poly<D>& u : split_square_free(g)) out.emplace_back(std::move(u), m);
    }
    return out;
}

}  // namespace

FactorList<GFPoly> factor_over_finite_field(const GFPoly& f) {
    if (const WordField* w = f.domain.word_field()) return from_words(factor(to_words(f, *w)), f.domain);
    return factor(f);
}
FactorList<WPoly> factor_over_finite_field(const WPoly& f) { return factor(f); }

FactorList<GFPoly> square_free_factorization_ff(const GFPoly& f) {
    if (const WordField* w = f.domain.word_field()) return from_words(square_free(to_words(f, *w)), f.domain);
    return square_free(f);
}
FactorList<WPoly> square_free_factorization_ff(const WPoly& f) { return square_free(f); }

GFPoly pth_root_prime(const GFPoly& f) { return pth_root(f); }
WPoly pth_root_prime(const WPoly& f) { return pth_root(f); }

GFPoly random_candidate(const FiniteField& field, std::size_t n, std::uint64_t seed) {
    return candidate(field, n, seed);
}
WPoly random_candidate(const WordField& field, std::size_t n, std::uint64_t seed) {
    return candidate(field, n, seed);
}

GFPoly poly_pow_mod(const GFPoly& b, const Integer& e, const GFPoly& m) {
    if (const WordField* w = b.domain.word_field()) {
        return from_words(pow_mod(to_words(b, *w), e, to_words(m, *w)), b.domain);
    }
    return pow_mod(b, e, m);
}
WPoly poly_pow_mod(const WPoly& b, const Integer& e, const WPoly& m) { return pow_mod(b, e, m); }

GFPoly x_var(const FiniteField& field) { return x_of(field); }
WPoly x_var(const WordField& field) { return x_of(field); }

}  // namespace zelk_poly::factor::finite_field
