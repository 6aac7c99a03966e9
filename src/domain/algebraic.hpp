#pragma once
// K = F[α]/(m(α)): a simple algebraic extension of the rationals or of a prime
// field, by a monic minimal polynomial m of degree d >= 1 (coefficients in
// ascending degree). Elements are coefficient lists c0 + c1·α + ... in
// canonical form: no trailing zeros and fewer than d entries; zero is the
// empty list and one is [1].
//
// m is not tested for irreducibility: when it factors, inv and div answer
// nothing for the zero divisors and the rest works unchanged.
//
// F is any field domain (RationalDomain, FiniteField, WordField, ...): the
// code uses only the domain operations and capabilities. An extension value
// is a handle: base and m live in one immutable context shared by every copy,
// so copies cost a reference count, equal copies compare by pointer, and no
// operation copies or compares m. Products accumulate in a stack buffer and
// reduce there, so the fused capabilities allocate only when a result grows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/small_vector.hpp"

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

template <class F>
class AlgebraicExtension {
public:
    using Base = F;
    using BaseElement = typename F::Element;
    using Coeffs = std::vector<BaseElement>;
    using Element = AlgebraicElement<F>;

    // Throws zelk_core::UserError "minimal polynomial must have degree at least 1"
    // (fewer than two entries) or "minimal polynomial must be monic" (last entry not one).
    AlgebraicExtension(F base, Coeffs min_poly)
        : ctx_(std::make_shared<const Context>(Context{std::move(base), std::move(min_poly)})) {
        if (ctx_->min_poly.size() < 2) throw zelk_core::UserError("minimal polynomial must have degree at least 1");
        if (!ctx_->base.is_one(ctx_->min_poly.back())) throw zelk_core::UserError("minimal polynomial must be monic");
    }
    // Over a base that carries no data (the rationals): AlgebraicExtension<RationalDomain>(min_poly).
    explicit AlgebraicExtension(Coeffs min_poly)
        requires std::is_empty_v<F>
        : AlgebraicExtension(F{}, std::move(min_poly)) {}

    const F& base() const { return ctx_->base; }
    const Coeffs& min_poly() const { return ctx_->min_poly; }
    std::size_t degree() const { return ctx_->min_poly.size() - 1; }

    // An element from any coefficient list: reduced modulo m and trimmed.
    Element element(Coeffs c) const {
        reduce(c);
        return Element(std::move(c));
    }
    // The generator α (for degree 1 it reduces to -m[0]).
    Element generator() const { return element(Coeffs{ctx_->base.zero(), ctx_->base.one()}); }

    // Removes trailing zero entries (an all-zero list becomes empty). Static,
    // so it reads zero as the base's value-initialised element.
    template <class List>
    static void trim(List& c) {
        while (!c.empty() && c.back() == BaseElement{}) c.pop_back();
    }
    // Replaces c by its remainder modulo m (leading coefficient read as 1), trimmed.
    template <class List>
    void reduce(List& c) const {
        const F& k = ctx_->base;
        const Coeffs& m = ctx_->min_poly;
        const std::size_t d = degree();
        while (c.size() > d) {
            BaseElement t = std::move(c.back());
            c.pop_back();
            if (k.is_zero(t)) continue;
            const std::size_t top = c.size();
            for (std::size_t j = 0; j < d; ++j) {
                if (k.is_zero(m[j])) continue;
                zelk_domain::domain::submul(k, c[top - d + j], t, m[j]);
            }
        }
        trim(c);
    }
    // Entrywise sum (a missing entry counts as zero), trimmed.
    Coeffs poly_add(const Coeffs& a, const Coeffs& b) const {
        const F& k = ctx_->base;
        Coeffs r(std::max(a.size(), b.size()), k.zero());
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (i < a.size() && i < b.size()) r[i] = k.add(a[i], b[i]);
            else if (i < a.size()) r[i] = a[i];
            else r[i] = b[i];
        }
        trim(r);
        return r;
    }
    // Entrywise a - b (an entry only in b is negated), trimmed.
    Coeffs poly_sub(const Coeffs& a, const Coeffs& b) const {
        const F& k = ctx_->base;
        Coeffs r(std::max(a.size(), b.size()), k.zero());
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (i < a.size() && i < b.size()) r[i] = k.sub(a[i], b[i]);
            else if (i < a.size()) r[i] = a[i];
            else r[i] = k.neg(b[i]);
        }
        trim(r);
        return r;
    }
    // The plain product (schoolbook), trimmed, not reduced; empty if either is empty.
    Coeffs poly_mul(const Coeffs& a, const Coeffs& b) const {
        Coeffs r;
        product_into(r, a, b);
        return r;
    }

    Element zero() const { return Element(); }
    Element one() const { return element(Coeffs{ctx_->base.one()}); }
    Element add(const Element& a, const Element& b) const { return Element(poly_add(a.coeffs, b.coeffs)); }
    Element sub(const Element& a, const Element& b) const { return Element(poly_sub(a.coeffs, b.coeffs)); }
    Element mul(const Element& a, const Element& b) const {
        Scratch t;
        product_into(t, a.coeffs, b.coeffs);
        reduce(t);
        return Element(Coeffs(std::make_move_iterator(t.begin()), std::make_move_iterator(t.end())));
    }
    Element neg(const Element& a) const {
        Coeffs r;
        r.reserve(a.coeffs.size());
        for (const BaseElement& c : a.coeffs) r.push_back(ctx_->base.neg(c));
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
    bool is_one(const Element& a) const { return a.coeffs.size() == 1 && ctx_->base.is_one(a.coeffs[0]); }
    bool is_zero(const Element& a) const { return a.coeffs.empty(); }
    // The constant [n] ([n mod p] over GF(p), empty when p divides n).
    Element cast_u64(std::uint64_t n) const { return element(Coeffs{ctx_->base.cast_u64(n)}); }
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
    zelk_domain::integer::Integer characteristic() const { return zelk_domain::domain::characteristic(ctx_->base); }
    Element from_integer(const zelk_domain::integer::Integer& n) const {
        return element(Coeffs{zelk_domain::domain::from_integer(ctx_->base, n)});
    }
    // Every coefficient below the degree drawn from the base.
    template <class Rng>
    Element random_element(Rng& rng) const {
        Coeffs c;
        c.reserve(degree());
        for (std::size_t i = 0; i < degree(); ++i) c.push_back(zelk_domain::domain::random_element(ctx_->base, rng));
        trim(c);
        return Element(std::move(c));
    }
    void add_assign(Element& a, const Element& b) const { accumulate(a.coeffs, b.coeffs, false); }
    void sub_assign(Element& a, const Element& b) const { accumulate(a.coeffs, b.coeffs, true); }
    void mul_assign(Element& a, const Element& b) const {
        Scratch t;
        product_into(t, a.coeffs, b.coeffs);
        reduce(t);
        a.coeffs.assign(std::make_move_iterator(t.begin()), std::make_move_iterator(t.end()));
    }
    // acc += a * b and acc -= a * b: the reduced product stays on the stack.
    void addmul(Element& acc, const Element& a, const Element& b) const {
        Scratch t;
        product_into(t, a.coeffs, b.coeffs);
        reduce(t);
        accumulate(acc.coeffs, t, false);
    }
    void submul(Element& acc, const Element& a, const Element& b) const {
        Scratch t;
        product_into(t, a.coeffs, b.coeffs);
        reduce(t);
        accumulate(acc.coeffs, t, true);
    }
    // The base's printed form of one coefficient.
    std::string coefficient_to_string(const BaseElement& c) const { return ctx_->base.to_string(c); }

    // Printed form: "0" for zero, else every entry from the top down joined
    // by " + ": "({c})·α^{k}", "({c})·α", "{c}", c in the base's printed form.
    std::string to_string(const Element& a) const;

    friend bool operator==(const AlgebraicExtension& a, const AlgebraicExtension& b) {
        if (a.ctx_ == b.ctx_) return true;
        const Context& x = *a.ctx_;
        const Context& y = *b.ctx_;
        return x.min_poly.size() == y.min_poly.size() && x.base == y.base && x.min_poly == y.min_poly;
    }

private:
    struct Context {
        F base;
        Coeffs min_poly;
    };
    // Room for the product of two reduced elements of degree below 16 on the stack.
    using Scratch = boost::container::small_vector<BaseElement, 32>;

    // r = a * b (schoolbook), trimmed, not reduced; r emptied first.
    template <class List>
    void product_into(List& r, const Coeffs& a, const Coeffs& b) const {
        const F& k = ctx_->base;
        r.clear();
        if (a.empty() || b.empty()) return;
        r.resize(a.size() + b.size() - 1, k.zero());
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (k.is_zero(a[i])) continue;
            for (std::size_t j = 0; j < b.size(); ++j) zelk_domain::domain::addmul(k, r[i + j], a[i], b[j]);
        }
        trim(r);
    }
    // acc += t (or -= t) entrywise, trimmed.
    template <class List>
    void accumulate(Coeffs& acc, const List& t, bool subtract) const {
        const F& k = ctx_->base;
        if (acc.size() < t.size()) acc.resize(t.size(), k.zero());
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (subtract) zelk_domain::domain::sub_assign(k, acc[i], t[i]);
            else zelk_domain::domain::add_assign(k, acc[i], t[i]);
        }
        trim(acc);
    }

    std::shared_ptr<const Context> ctx_;
};

template <class F>
std::optional<typename AlgebraicExtension<F>::Element> AlgebraicExtension<F>::inv(const Element& a) const {
    if (a.coeffs.empty()) return std::nullopt;
    const F& k = ctx_->base;
    Coeffs r0 = a.coeffs;
    Coeffs r1 = ctx_->min_poly;
    Coeffs s0{k.one()};
    Coeffs s1;
    trim(s0);
    while (!r1.empty()) {
        // r0 = q * r1 + rem over the base field.
        const std::size_t n1 = r1.size();
        Coeffs q(std::max<std::size_t>(1, r0.size() >= n1 ? r0.size() - n1 + 1 : 0), k.zero());
        Coeffs rem = r0;
        trim(rem);
        while (rem.size() >= n1) {
            std::optional<BaseElement> c = k.div(rem.back(), r1.back());
            if (!c) return std::nullopt;
            const std::size_t shift = rem.size() - n1;
            q[shift] = k.add(q[shift], *c);
            for (std::size_t j = 0; j < n1; ++j) {
                rem[shift + j] = k.sub(rem[shift + j], k.mul(*c, r1[j]));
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
    if (!k.is_one(g)) {
        std::optional<BaseElement> gi = k.inv(g);
        if (!gi) return std::nullopt;
        for (BaseElement& c : s0) c = k.mul(c, *gi);
    }
    reduce(s0);
    return Element(std::move(s0));
}

template <class F>
std::string AlgebraicExtension<F>::name() const {
    std::string out = ctx_->base.name() + "[α]/(";
    for (std::size_t i = 0; i < ctx_->min_poly.size(); ++i) {
        if (i) out += ", ";
        out += coefficient_to_string(ctx_->min_poly[i]);
    }
    return out + ")";
}

template <class F>
std::string AlgebraicExtension<F>::to_string(const Element& a) const {
    if (a.coeffs.empty()) return "0";
    std::string out;
    for (std::size_t k = a.coeffs.size(); k-- > 0;) {
        if (k + 1 != a.coeffs.size()) out += " + ";
        const std::string c = coefficient_to_string(a.coeffs[k]);
        if (k >= 2) out += "(" + c + ")·α^" + std::to_string(k);
        else if (k == 1) out += "(" + c + ")·α";
        else out += c;
    }
    return out;
}

extern template class AlgebraicExtension<RationalDomain>;
extern template class AlgebraicExtension<FiniteField>;

static_assert(zelk_domain::domain::EuclideanDomain<AlgebraicExtension<RationalDomain>>);
static_assert(zelk_domain::domain::EuclideanDomain<AlgebraicExtension<FiniteField>>);

}  // namespace zelk_domain::algebraic
