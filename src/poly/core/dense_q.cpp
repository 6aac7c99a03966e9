#include "poly/core/dense_q.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/clear_denominators.hpp"
#include "poly/core/gcd.hpp"

namespace zelk_poly::dense {

namespace {

// Every coefficient divided by g, which divides them all.
ZPoly divided(const ZPoly& p, const Integer& g) {
    ZPoly r(IntegerDomain{});
    r.coeffs.reserve(p.coeffs.size());
    for (const Integer& c : p.coeffs) {
        zelk_core::interrupt::poll();
        r.coeffs.push_back(Integer::divexact(c, g));
    }
    return r;
}

}  // namespace

Integer content_gcd(std::span<const Integer> c, Integer g) {
    for (const Integer& x : c) {
        if (g.is_one()) break;
        zelk_core::interrupt::poll();
        if (!x.is_zero()) g = Integer::gcd(g, x);
    }
    return g;
}

// Over the lcm L of the reduced denominators the form is already in lowest
// terms: for p^k exactly dividing L, some denominator d has p^k exactly, and
// p divides neither that coefficient's numerator nor L / d.
NumDenPoly::NumDenPoly(const QPoly& p) : num_(IntegerDomain{}), den_(1) {
    auto cleared = zelk_domain::rational::clear_denominators(p.coeffs);
    num_.coeffs = std::move(cleared.numerators);
    den_ = std::move(cleared.denominator);
}

NumDenPoly NumDenPoly::from_parts(ZPoly num, Integer den) {
    ZELK_ASSERT(!den.is_zero(), "polynomial denominator is zero");
    num.trim_trailing_zeros();
    if (den.is_negative()) {
        num = num.neg();
        den = -den;
    }
    NumDenPoly r(std::move(num), std::move(den));
    r.lowest_terms();
    return r;
}

void NumDenPoly::lowest_terms() {
    if (num_.is_zero()) {
        den_ = Integer(1);
        return;
    }
    if (den_.is_one()) return;
    const Integer g = content_gcd(num_.coeffs, den_);
    if (g.is_one()) return;
    num_ = divided(num_, g);
    den_ = Integer::divexact(den_, g);
}

QPoly NumDenPoly::to_qpoly() const {
    QPoly r(RationalDomain{});
    r.coeffs.reserve(num_.coeffs.size());
    for (const Integer& c : num_.coeffs) {
        zelk_core::interrupt::poll();
        r.coeffs.push_back(den_.is_one() ? Rational(c) : Rational(c, den_));
    }
    return r;
}

Rational NumDenPoly::coeff(std::size_t i) const {
    if (i >= num_.coeffs.size()) return Rational();
    return Rational(num_.coeffs[i], den_);
}

NumDenPoly NumDenPoly::combine(const NumDenPoly& b, bool subtract) const {
    if (b.is_zero()) return *this;
    if (is_zero()) return subtract ? b.neg() : b;
    // Over L = lcm(da, db) = da * ma = db * mb. A prime of L that the
    // result's content shares divides g: were p to divide da alone, every
    // a_i ma +- b_i mb = a_i ma (mod p) with p missing ma would put p in
    // content(a), against a's lowest terms.
    const Integer g = Integer::gcd(den_, b.den_);
    const Integer ma = Integer::divexact(b.den_, g), mb = Integer::divexact(den_, g);
    const std::size_t n = std::max(len(), b.len());
    ZPoly r(IntegerDomain{});
    r.coeffs.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        zelk_core::interrupt::poll();
        Integer& t = r.coeffs[i];
        if (i < len()) t = ma.is_one() ? num_.coeffs[i] : num_.coeffs[i] * ma;
        if (i >= b.len()) continue;
        if (mb.is_one()) {
            if (subtract) t -= b.num_.coeffs[i];
            else t += b.num_.coeffs[i];
        } else if (subtract) {
            t.sub_mul(b.num_.coeffs[i], mb);
        } else {
            t.add_mul(b.num_.coeffs[i], mb);
        }
    }
    r.trim_trailing_zeros();
    NumDenPoly out(std::move(r), den_ * ma);
    if (out.num_.is_zero()) {
        out.den_ = Integer(1);
        return out;
    }
    // The full gcd against L only when the cheap one against g finds a
    // common prime (whose power in L may exceed its power in g).
    if (g.is_one() || content_gcd(out.num_.coeffs, g).is_one()) return out;
    out.lowest_terms();
    return out;
}

NumDenPoly NumDenPoly::add(const NumDenPoly& b) const { return combine(b, false); }
NumDenPoly NumDenPoly::sub(const NumDenPoly& b) const { return combine(b, true); }

NumDenPoly NumDenPoly::neg() const { return NumDenPoly(num_.neg(), den_); }

NumDenPoly NumDenPoly::mul(const NumDenPoly& b) const {
    if (is_zero() || b.is_zero()) return {};
    // With gcd(ca, da) = gcd(cb, db) = 1 for the contents c, the product's
    // content ca cb and denominator da db share only g1 = gcd(ca, db) and
    // g2 = gcd(cb, da); taken out of the factors first, nothing is left to
    // reduce. A square needs neither.
    const bool square = this == &b;
    const Integer g1 = square || b.den_.is_one() ? Integer(1) : content_gcd(num_.coeffs, b.den_);
    const Integer g2 = square || den_.is_one() ? Integer(1) : content_gcd(b.num_.coeffs, den_);
    ZPoly fa, fb;
    if (!g1.is_one()) fa = divided(num_, g1);
    if (!g2.is_one()) fb = divided(b.num_, g2);
    const ZPoly& x = g1.is_one() ? num_ : fa;
    const ZPoly& y = g2.is_one() ? b.num_ : fb;
    Integer da = g2.is_one() ? den_ : Integer::divexact(den_, g2);
    Integer db = g1.is_one() ? b.den_ : Integer::divexact(b.den_, g1);
    return NumDenPoly(x.mul(y), da * db);
}

NumDenPoly NumDenPoly::pow(std::uint32_t n) const {
    // Powers of coprime content and denominator stay coprime (Gauss's lemma).
    if (n == 0) return NumDenPoly(ZPoly::one(IntegerDomain{}));
    if (is_zero()) return {};
    return NumDenPoly(num_.pow(n), den_.pow_u32(n));
}

QPoly monic_gcd(const QPoly& a, const QPoly& b) {
    const ZPoly g = NumDenPoly(a).numerator().gcd(NumDenPoly(b).numerator());
    QPoly r(RationalDomain{});
    if (g.is_zero()) return r;
    r.coeffs.reserve(g.coeffs.size());
    for (const Integer& c : g.coeffs) {
        zelk_core::interrupt::poll();
        r.coeffs.emplace_back(c, g.lcoeff());
    }
    return r;
}

}  // namespace zelk_poly::dense
