#pragma once
// What the finite-field factorisers share: reduction modulo a fixed
// polynomial (Barrett), powers and compositions modulo it, the seeded
// candidates of equal-degree splitting, the word forms of the polynomial
// type, and the entries each algorithm's file gives the others.
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/factor/finite_field.hpp"
#include "poly/core/gcd.hpp"

namespace zelk_poly::factor::finite_field::detail {

// Remainders modulo one fixed polynomial. From this degree on they take two
// products with the precomputed inverse of the reversed modulus (Barrett)
// instead of the quadratic division.
constexpr std::size_t kBarrettDegree = 48;
// Tables of n x n residues stay below this degree (32 MiB of words); above,
// p-th powers are taken by squarings.
constexpr std::size_t kTableDegreeLimit = 2048;

inline Integer prime_of(const FiniteField& f) { return f.modulus(); }
inline Integer prime_of(const WordField& f) { return Integer(f.modulus()); }
inline std::optional<std::uint64_t> prime_u64(const FiniteField& f) { return f.modulus().to_u64(); }
inline std::optional<std::uint64_t> prime_u64(const WordField& f) { return f.modulus(); }
// The residue an element stands for.
inline Integer residue(const FiniteField::Element& x) { return x.value; }
inline Integer residue(std::uint64_t x) { return Integer(x); }

// A prime field whose elements are the word residues themselves: the word
// kernels (elimination on words, Cantor-Zassenhaus with Berlekamp's order)
// take its polynomials as they are.
template <class D>
concept WordResidueField = std::same_as<typename D::Element, std::uint64_t> && requires(const D& d) {
    { d.modulus() } -> std::same_as<std::uint64_t>;
};

template <class D>
using Poly = DenseUnivariatePolynomial<D>;

template <class D>
Poly<D> remainder(const Poly<D>& a, const Poly<D>& m) {
    auto qr = a.div_rem(m);
    ZELK_ASSERT(qr.has_value(), "division by a nonzero polynomial");
    return std::move(qr->second);
}

// a / m for an m that divides a.
template <class D>
Poly<D> quotient(const Poly<D>& a, const Poly<D>& m) {
    auto qr = a.div_rem(m);
    ZELK_ASSERT(qr.has_value(), "division by a nonzero polynomial");
    return std::move(qr->first);
}

template <class D>
Poly<D> monic_gcd(const Poly<D>& a, const Poly<D>& b) {
    return monic(a.gcd(b));
}

template <class D>
Poly<D> slice(const Poly<D>& a, std::size_t from, std::size_t to) {
    to = std::min(to, a.len());
    from = std::min(from, to);
    return Poly<D>::from_coeffs(typename Poly<D>::Coeffs(a.coeffs.begin() + from, a.coeffs.begin() + to), a.domain);
}

// 1 / h mod x^n by Newton's iteration, for h(0) = 1.
template <class D>
Poly<D> series_inverse(const Poly<D>& h, std::size_t n) {
    Poly<D> g = h.one();
    std::size_t have = 1;
    while (have < n) {
        zelk_core::interrupt::poll();
        const std::size_t next = std::min(2 * have, n);
        // g <- g - g (h g - 1), where h g - 1 vanishes below x^have.
        Poly<D> e = slice(slice(h, 0, next).mul(g), have, next);
        Poly<D> c = slice(g.mul(e), 0, next - have);
        typename Poly<D>::Coeffs out = g.coeffs;
        out.resize(next, h.domain.zero());
        for (std::size_t i = 0; i < c.len(); ++i) out[have + i] = h.domain.sub(out[have + i], c.coeffs[i]);
        g = Poly<D>::from_coeffs(std::move(out), h.domain);
        have = next;
    }
    return g;
}

// Reduction modulo a fixed nonzero m (made monic; the remainders are those of m).
template <class D>
class Reducer {
public:
    explicit Reducer(const Poly<D>& m) : m_(monic(m)), n_(m_.len() - 1) {
        ZELK_ASSERT(!m_.is_zero(), "reduction modulo a nonzero polynomial");
        if (n_ >= kBarrettDegree) inv_ = series_inverse(zelk_poly::transform::reverse(m_), n_ - 1);
    }
    const Poly<D>& modulus() const { return m_; }
    std::size_t degree() const { return n_; }

    Poly<D> reduce(const Poly<D>& a) const {
        if (a.len() <= n_) return a;
        const std::size_t k = a.len() - n_;  // length of the quotient
        if (!inv_ || k >= n_) return remainder(a, m_);
        // The top k coefficients of a, reversed, times 1 / rev(m) give the reversed quotient.
        typename Poly<D>::Coeffs top(a.coeffs.rbegin(), a.coeffs.rbegin() + static_cast<std::ptrdiff_t>(k));
        Poly<D> qrev = slice(Poly<D>::from_coeffs(std::move(top), a.domain).mul(slice(*inv_, 0, k)), 0, k);
        typename Poly<D>::Coeffs qc(k, a.domain.zero());
        for (std::size_t i = 0; i < qrev.len(); ++i) qc[k - 1 - i] = qrev.coeffs[i];
        Poly<D> qm = Poly<D>::from_coeffs(std::move(qc), a.domain).mul(m_);
        typename Poly<D>::Coeffs r(a.coeffs.begin(), a.coeffs.begin() + static_cast<std::ptrdiff_t>(n_));
        for (std::size_t i = 0; i < n_ && i < qm.len(); ++i) r[i] = a.domain.sub(r[i], qm.coeffs[i]);
        return Poly<D>::from_coeffs(std::move(r), a.domain);
    }
    Poly<D> mul(const Poly<D>& a, const Poly<D>& b) const { return reduce(a.mul(b)); }

private:
    Poly<D> m_;
    std::size_t n_;
    std::optional<Poly<D>> inv_;
};

template <class D>
Poly<D> x_of(const D& field) {
    return Poly<D>::from_coeffs({field.zero(), field.one()}, field);
}

// base^e modulo the reducer's polynomial, e given by its bits (e >= 1),
// left to right; a base equal to x multiplies in as a shift.
template <class D>
Poly<D> pow_mod_bits(const Reducer<D>& r, const Poly<D>& b, const Integer& e) {
    Poly<D> base = r.reduce(b);
    const bool is_x = base == x_of(b.domain);
    std::vector<std::uint64_t> limbs;
    e.limbs_into(limbs);
    Poly<D> result = base;
    for (std::uint64_t bit = e.bits() - 1; bit-- > 0;) {
        zelk_core::interrupt::poll();
        result = r.mul(result, result);
        if ((limbs[bit / 64] >> (bit % 64)) & 1) {
            if (is_x) {
                result.coeffs.insert(result.coeffs.begin(), b.domain.zero());
                result = r.reduce(result);
            } else {
                result = r.mul(result, base);
            }
        }
    }
    return result;
}

template <class D>
Poly<D> pow_mod(const Poly<D>& b, const Integer& e, const Poly<D>& m) {
    if (m.is_zero()) return b;
    if (e.is_zero()) return b.one();
    return pow_mod_bits(Reducer<D>(m), b, e);
}

// Composition with a fixed q modulo a fixed m of degree n: h(q) mod m as
// h's coefficients against the table of q^i mod m, i < n, one quadratic pass.
// With q = x^p mod m it raises to the p-th power (over GF(p) h^p is h taken
// at x^p), and the table holds the rows of Berlekamp's Q.
template <class D>
class Composition {
public:
    Composition(const Reducer<D>& r, const Poly<D>& q) : n_(r.degree()), table_(n_ * n_, q.domain.zero()) {
        Poly<D> row = q.one();
        for (std::size_t i = 0; i < n_; ++i) {
            zelk_core::interrupt::poll();
            if (i == 1) row = r.reduce(q);
            else if (i > 1) row = r.mul(row, q);
            for (std::size_t k = 0; k < row.len(); ++k) table_[k * n_ + i] = row.coeffs[k];
        }
    }
    // Entry (k, i): coefficient k of q^i mod m.
    std::vector<typename D::Element>& table() { return table_; }

    // h(q) mod m for h of degree below n.
    Poly<D> operator()(const Poly<D>& h) const {
        const D& field = h.domain;
        typename Poly<D>::Coeffs out(n_, field.zero());
        const std::span<const typename D::Element> hc(h.coeffs);
        for (std::size_t k = 0; k < n_; ++k) {
            out[k] = field.dot(std::span<const typename D::Element>(table_.data() + k * n_, hc.size()), hc);
        }
        return Poly<D>::from_coeffs(std::move(out), field);
    }

private:
    std::size_t n_;
    std::vector<typename D::Element> table_;
};

// The p-th power map modulo the reducer's polynomial.
template <class D>
Composition<D> frobenius(const Reducer<D>& r) {
    const D& field = r.modulus().domain;
    return Composition<D>(r, pow_mod_bits(r, x_of(field), prime_of(field)));
}

template <class D>
Poly<D> candidate(const D& field, std::size_t n, std::uint64_t seed) {
    const std::optional<std::uint64_t> p = prime_u64(field);
    ZELK_ASSERT(p.has_value(), "EDF candidate generation requires a prime fitting in u64");
    typename Poly<D>::Coeffs c;
    c.reserve(n);
    std::uint64_t state = seed + 0x9E3779B97F4A7C15ULL;
    if (state == 0) state = 1;
    for (std::size_t i = 0; i < n; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c.push_back(field.cast_u64(state % *p));
    }
    return Poly<D>::from_coeffs(std::move(c), field);
}

WPoly to_words(const GFPoly& a, const WordField& w);
GFPoly from_words(const WPoly& a, const FiniteField& f);
std::vector<GFPoly> from_words(const std::vector<WPoly>& v, const FiniteField& f);
FactorList<GFPoly> from_words(const FactorList<WPoly>& v, const FiniteField& f);

// Cantor-Zassenhaus (cantor_zassenhaus.cpp): the factors of a square-free f
// and the equal-degree split of a product of irreducibles of degree d.
std::vector<WPoly> cz(const WPoly& f);
std::vector<GFPoly> cz(const GFPoly& f);
std::vector<WPoly> edf(const WPoly& f, std::uint64_t d);
std::vector<GFPoly> edf(const GFPoly& f, std::uint64_t d);

// Berlekamp (berlekamp.cpp), over WordField and FiniteField.
template <class D>
std::vector<Poly<D>> berlekamp_split(const Poly<D>& f0);
std::vector<WPoly> berlekamp_order(const WPoly& f, std::vector<WPoly> factors);

}  // namespace zelk_poly::factor::finite_field::detail
