#pragma once
// K = F[α]/(m(α)): a simple algebraic extension of the rationals or of a prime
// field, by a monic minimal polynomial m of degree d >= 1 (coefficients in
// ascending degree). Elements are coefficient lists c0 + c1·α + ... in
// canonical form: no trailing zeros and fewer than d entries; zero is the
// empty list and one is [1].
//
// m is not tested for irreducibility: when it factors, inv and div answer
// nothing for the zero divisors and the rest works unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "domain/domain.hpp"
#include "domain/finite_field.hpp"

namespace zelk_domain::algebraic {

using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;

template <class F>
struct AlgebraicElement {
    std::vector<typename F::Element> coeffs;  // ascending degree, canonical form

    AlgebraicElement() = default;
    explicit AlgebraicElement(std::vector<typename F::Element> c) : coeffs(std::move(c)) {}
    friend bool operator==(const AlgebraicElement& a, const AlgebraicElement& b) {
        return a.coeffs == b.coeffs;
    }
};

// F is RationalDomain or FiniteField.
template <class F>
class AlgebraicExtension {
public:
    using Base = F;
    using BaseElement = typename F::Element;
    using Coeffs = std::vector<BaseElement>;
    using Element = AlgebraicElement<F>;

    // Throws zelk_core::UserError "minimal polynomial must have degree at least 1"
    // (fewer than two entries) or "minimal polynomial must be monic" (last entry not one).
    AlgebraicExtension(F base, Coeffs min_poly) : base_(std::move(base)), min_poly_(std::move(min_poly)) {
        if (min_poly_.size() < 2) throw zelk_core::UserError("minimal polynomial must have degree at least 1");
        if (!base_.is_one(min_poly_.back())) throw zelk_core::UserError("minimal polynomial must be monic");
    }
    // Over the rationals: AlgebraicExtension<RationalDomain>(min_poly).
    explicit AlgebraicExtension(Coeffs min_poly)
        requires std::is_same_v<F, RationalDomain>
        : AlgebraicExtension(RationalDomain{}, std::move(min_poly)) {}

    const F& base() const { return base_; }
    const Coeffs& min_poly() const { return min_poly_; }
    std::size_t degree() const { return min_poly_.size() - 1; }

    // An element from any coefficient list: reduced modulo m and trimmed.
    Element element(Coeffs c) const {
        reduce(c);
        return Element(std::move(c));
    }
    // The generator α (for degree 1 it reduces to -m[0]).
    Element generator() const { return element(Coeffs{base_.zero(), base_.one()}); }

    // Removes trailing zero entries (an all-zero list becomes empty).
    static void trim(Coeffs& c) {
        while (!c.empty() && base_is_zero(c.back())) c.pop_back();
    }
    // Replaces c by its remainder modulo m (leading coefficient read as 1), trimmed.
    void reduce(Coeffs& c) const {
        const std::size_t d = degree();
        while (c.size() > d) {
            BaseElement t = std::move(c.back());
            c.pop_back();
            if (base_is_zero(t)) continue;
            const std::size_t k = c.size();
            for (std::size_t j = 0; j < d; ++j) {
                if (base_is_zero(min_poly_[j])) continue;
                BaseElement& e = c[k - d + j];
                e = base_.sub(e, base_.mul(t, min_poly_[j]));
            }
        }
        trim(c);
    }
    // Entrywise sum (a missing entry counts as zero), trimmed.
    Coeffs poly_add(const Coeffs& a, const Coeffs& b) const {
        Coeffs r(std::max(a.size(), b.size()), base_.zero());
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (i < a.size() && i < b.size()) r[i] = base_.add(a[i], b[i]);
            else if (i < a.size()) r[i] = a[i];
            else r[i] = b[i];
        }
        trim(r);
        return r;
    }
    // Entrywise a - b (an entry only in b is negated), trimmed.
    Coeffs poly_sub(const Coeffs& a, const Coeffs& b) const {
        Coeffs r(std::max(a.size(), b.size()), base_.zero());
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (i < a.size() && i < b.size()) r[i] = base_.sub(a[i], b[i]);
            else if (i < a.size()) r[i] = a[i];
            else r[i] = base_.neg(b[i]);
        }
        trim(r);
        return r;
    }
    // The plain product (schoolbook), trimmed, not reduced; empty if either is empty.
    Coeffs poly_mul(const Coeffs& a, const Coeffs& b) const {
        if (a.empty() || b.empty()) return {};
        Coeffs r(a.size() + b.size() - 1, base_.zero());
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (base_is_zero(a[i])) continue;
            for (std::size_t j = 0; j < b.size(); ++j) {
                r[i + j] = base_.add(r[i + j], base_.mul(a[i], b[j]));
            }
        }
        trim(r);
        return r;
    }

    Element zero() const { return Element(); }
    Element one() const { return element(Coeffs{base_.one()}); }
    Element add(const Element& a, const Element& b) const { return Element(poly_add(a.coeffs, b.coeffs)); }
    Element sub(const Element& a, const Element& b) const { return Element(poly_sub(a.coeffs, b.coeffs)); }
    Element mul(const Element& a, const Element& b) const { return element(poly_mul(a.coeffs, b.coeffs)); }
    Element neg(const Element& a) const {
        Coeffs r;
        r.reserve(a.coeffs.size());
        for (const BaseElement& c : a.coeffs) r.push_back(base_.neg(c));
        return Element(std::move(r));
    }
    // Extended Euclid against m; nothing for zero or an element sharing a factor with m.
    std::optional<Element> inv(const Element& a) const;
    std::optional<Element> div(const Element& a, const Element& b) const {
        std::optional<Element> ib = inv(b);
        if (!ib) return std::nullopt;
        return mul(a, *ib);
    }
    Element pow(const Element& a, std::uint64_t e) const { return zelk_domain::domain::default_pow(*this, a, e); }
    // The list equals [1] exactly.
    bool is_one(const Element& a) const { return a.coeffs.size() == 1 && base_.is_one(a.coeffs[0]); }
    bool is_zero(const Element& a) const { return a.coeffs.empty(); }
    // The constant [n] ([n mod p] over GF(p), empty when p divides n).
    Element cast_u64(std::uint64_t n) const { return element(Coeffs{base_.cast_u64(n)}); }
    std::optional<std::pair<Element, Element>> div_rem(const Element& a, const Element& b) const {
        std::optional<Element> q = div(a, b);
        if (!q) return std::nullopt;
        return std::make_pair(std::move(*q), Element());
    }
    // Empty when both are zero, else [1].
    Element gcd(const Element& a, const Element& b) const {
        return (a.coeffs.empty() && b.coeffs.empty()) ? zero() : one();
    }
    // "QQ[α]/(-2, 0, 1)" or "GF(5)[α]/(2, 0, 1)": the base and m ascending.
    std::string name() const;

    // Capabilities (see domain.hpp). A field as long as m is irreducible,
    // which is what its callers promise; inv still answers nothing otherwise.
    static constexpr bool is_field = true;
    zelk_domain::integer::Integer characteristic() const { return zelk_domain::domain::characteristic(base_); }
    Element from_integer(const zelk_domain::integer::Integer& n) const {
        return element(Coeffs{zelk_domain::domain::from_integer(base_, n)});
    }
    // Every coefficient below the degree drawn from the base.
    template <class Rng>
    Element random_element(Rng& rng) const {
        Coeffs c;
        c.reserve(degree());
        for (std::size_t i = 0; i < degree(); ++i) c.push_back(zelk_domain::domain::random_element(base_, rng));
        trim(c);
        return Element(std::move(c));
    }

    // Printed form over the rationals: "0" for zero, else every entry from the
    // top down joined by " + ": "({c})·α^{k}", "({c})·α", "{c}".
    std::string to_string(const Element& a) const
        requires std::is_same_v<F, RationalDomain>;

    friend bool operator==(const AlgebraicExtension& a, const AlgebraicExtension& b) {
        return a.min_poly_.size() == b.min_poly_.size() && a.base_ == b.base_ && a.min_poly_ == b.min_poly_;
    }

private:
    static bool base_is_zero(const BaseElement& c) {
        if constexpr (std::is_same_v<F, RationalDomain>) return c.is_zero();
        else return c.value.is_zero();
    }

    F base_;
    Coeffs min_poly_;
};

template <class F>
std::optional<typename AlgebraicExtension<F>::Element> AlgebraicExtension<F>::inv(const Element& a) const {
    if (a.coeffs.empty()) return std::nullopt;
    Coeffs r0 = a.coeffs;
    Coeffs r1 = min_poly_;
    Coeffs s0{base_.one()};
    Coeffs s1;
    trim(s0);
    while (!r1.empty()) {
        // r0 = q * r1 + rem over the base field.
        const std::size_t n1 = r1.size();
        Coeffs q(std::max<std::size_t>(1, r0.size() >= n1 ? r0.size() - n1 + 1 : 0), base_.zero());
        Coeffs rem = r0;
        trim(rem);
        while (rem.size() >= n1) {
            std::optional<BaseElement> c = base_.div(rem.back(), r1.back());
            if (!c) return std::nullopt;
            const std::size_t shift = rem.size() - n1;
            q[shift] = base_.add(q[shift], *c);
            for (std::size_t j = 0; j < n1; ++j) {
                rem[shift + j] = base_.sub(rem[shift + j], base_.mul(*c, r1[j]));
            }
            trim(rem);
        }
        trim(q);
        r0 = std::move(r1);
        r1 = std::move(rem);
        Coeffs s2 = poly_sub(s0, poly_mul(q, s1));
        s0 = std::move(s1);
        s1 = std::move(s2);
    }
    if (r0.size() != 1) return std::nullopt;
    const BaseElement& g = r0[0];
    if (!base_.is_one(g)) {
        std::optional<BaseElement> gi = base_.inv(g);
        if (!gi) return std::nullopt;
        for (BaseElement& c : s0) c = base_.mul(c, *gi);
    }
    reduce(s0);
    return Element(std::move(s0));
}

extern template class AlgebraicExtension<RationalDomain>;
extern template class AlgebraicExtension<FiniteField>;

static_assert(zelk_domain::domain::EuclideanDomain<AlgebraicExtension<RationalDomain>>);
static_assert(zelk_domain::domain::EuclideanDomain<AlgebraicExtension<FiniteField>>);

}  // namespace zelk_domain::algebraic
