#pragma once
// A dense polynomial over Q held as one integer polynomial over one positive
// denominator, always in lowest terms: gcd(content(num), den) = 1 and zero is
// 0 / 1, so equal values have equal parts. Products are one integer product
// and two content gcds that stop as soon as they reach one; sums scale both
// numerators to the lcm of the denominators. No coefficient is reduced on its
// own until the coefficient-wise form (QPoly) is asked for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "poly/core/dense.hpp"

namespace zelk_poly::dense {

class NumDenPoly {
public:
    // The zero polynomial.
    NumDenPoly() : num_(IntegerDomain{}), den_(1) {}
    // The same values; the denominator is the lcm of the coefficients' ones.
    explicit NumDenPoly(const QPoly& p) : NumDenPoly(std::span<const Rational>(p.coeffs)) {}
    explicit NumDenPoly(std::span<const Rational> coeffs);
    // An integer polynomial over 1.
    explicit NumDenPoly(ZPoly p) : num_(std::move(p)), den_(1) {}
    // num / den in lowest terms; den must be nonzero (a Panic otherwise).
    static NumDenPoly from_parts(ZPoly num, Integer den);

    // Each coefficient num_i / den reduced on its own.
    QPoly to_qpoly() const;
    // Coefficient i (0 past the degree), reduced.
    Rational coeff(std::size_t i) const;

    const ZPoly& numerator() const { return num_; }
    const Integer& denominator() const { return den_; }
    bool is_zero() const { return num_.is_zero(); }
    std::ptrdiff_t degree() const { return num_.degree(); }
    std::size_t len() const { return num_.len(); }

    NumDenPoly add(const NumDenPoly& b) const;
    NumDenPoly sub(const NumDenPoly& b) const;
    NumDenPoly neg() const;
    NumDenPoly mul(const NumDenPoly& b) const;
    // n = 0 gives one, also for zero. A power whose parts would need more
    // than 2^32 bits is a UserError, as for integers.
    NumDenPoly pow(std::uint32_t n) const;
    // (q, r) with a = q b + r and deg r < deg b, on the integer numerators:
    // over Z when the primitive part P of b's divides (always for exact
    // quotients), else scaled by lc(P)^m for the m quotient terms so that
    // every step stays integral. Nothing for a zero b, nor when that scaled
    // quotient, at most m^2 bits(lc b) / 2 bits, would pass 2^32 bits.
    std::optional<std::pair<NumDenPoly, NumDenPoly>> div_rem(const NumDenPoly& b) const;
    // a / b when b divides a; nothing otherwise and for a zero b. Never
    // declines: b divides a exactly when b's primitive part divides a's
    // numerator over Z (Gauss's lemma), where every step is exact.
    std::optional<NumDenPoly> exact_quotient(const NumDenPoly& b) const;

    friend NumDenPoly operator+(const NumDenPoly& a, const NumDenPoly& b) { return a.add(b); }
    friend NumDenPoly operator-(const NumDenPoly& a, const NumDenPoly& b) { return a.sub(b); }
    friend NumDenPoly operator-(const NumDenPoly& a) { return a.neg(); }
    friend NumDenPoly operator*(const NumDenPoly& a, const NumDenPoly& b) { return a.mul(b); }
    friend bool operator==(const NumDenPoly& a, const NumDenPoly& b) {
        return a.den_ == b.den_ && a.num_ == b.num_;
    }

    // num / den for a nonzero den, not yet in lowest terms: the coefficient-wise
    // callers reduce every coefficient anyway, so a content gcd first is lost work.
    struct Parts {
        ZPoly num;
        Integer den;
        NumDenPoly reduced() && { return from_parts(std::move(num), std::move(den)); }
        QPoly to_qpoly() const;
    };

private:
    friend bool detail::newton_division(const RationalDomain&, std::span<const Rational>, std::span<const Rational>,
                                        QPoly&, QPoly&);
    friend std::optional<QPoly> detail::exact_quotient(std::span<const Rational>, std::span<const Rational>);

    NumDenPoly(ZPoly num, Integer den) : num_(std::move(num)), den_(std::move(den)) {}
    std::optional<std::pair<Parts, Parts>> div_rem_parts(const NumDenPoly& b) const;
    std::optional<Parts> exact_quotient_parts(const NumDenPoly& b) const;
    // Divides num and den by gcd(content(num), den); den > 0 on entry.
    void lowest_terms();
    // The numerator's content (sign of none) and the primitive part,
    // empty when the content is one.
    struct Primitive {
        Integer content;
        ZPoly part;
    };
    Primitive primitive() const;
    // q / (a's denominator * c) times b's denominator.
    Parts quotient_from(ZPoly q, const NumDenPoly& b, const Integer& c) const;
    // The sum, or with subtract the difference.
    NumDenPoly combine(const NumDenPoly& b, bool subtract) const;

    ZPoly num_;
    Integer den_;
};

// gcd(g, c_0, c_1, ...) for g > 0, stopping at the first 1.
Integer content_gcd(std::span<const Integer> c, Integer g);

// The monic gcd over Q (zero for two zeros), from the integer gcd of the
// cleared numerators: the sequence over Q reduces every coefficient of
// every remainder.
QPoly monic_gcd(const QPoly& a, const QPoly& b);

}  // namespace zelk_poly::dense
