#pragma once
// The entry updates of the matrix algorithms, each with the value the plain
// domain operations give, done in place where the element type allows it
// (the elimination loops run them n^3 times).
#include <flint/fmpz.h>

#include <optional>
#include <type_traits>

#include "core/error.hpp"
#include "domain/domain.hpp"
#include "domain/finite_field.hpp"

namespace zelk_poly::matrix::ops {

using zelk_domain::domain::IntegerDomain;
using zelk_domain::domain::RationalDomain;
using zelk_domain::finite_field::FiniteField;

// x / g where g is known to divide x (a common factor, or a nonzero field element).
template <class D>
typename D::Element exact_div(const D& d, const typename D::Element& x, const typename D::Element& g) {
    std::optional<typename D::Element> q = d.div(x, g);
    ZELK_ASSERT(q.has_value(), "matrix elimination divides exactly");
    return std::move(*q);
}

// x = x*b - y*a.
template <class D>
void cross(const D& d, typename D::Element& x, const typename D::Element& b, const typename D::Element& y,
           const typename D::Element& a) {
    if constexpr (std::is_same_v<D, IntegerDomain> || std::is_same_v<D, RationalDomain>) {
        x *= b;
        if constexpr (std::is_same_v<D, IntegerDomain>) {
            x.sub_mul(y, a);
        } else {
            x -= y * a;
        }
    } else {
        x = d.sub(d.mul(x, b), d.mul(y, a));
    }
}

// x = x - a*y.
template <class D>
void sub_mul(const D& d, typename D::Element& x, const typename D::Element& a, const typename D::Element& y) {
    if constexpr (std::is_same_v<D, IntegerDomain>) {
        x.sub_mul(a, y);
    } else if constexpr (std::is_same_v<D, RationalDomain>) {
        x -= a * y;
    } else {
        x = d.sub(x, d.mul(a, y));
    }
}

// s = s + a*b.
template <class D>
void add_mul(const D& d, typename D::Element& s, const typename D::Element& a, const typename D::Element& b) {
    if constexpr (std::is_same_v<D, IntegerDomain>) {
        s.add_mul(a, b);
    } else if constexpr (std::is_same_v<D, RationalDomain>) {
        s += a * b;
    } else {
        s = d.add(s, d.mul(a, b));
    }
}

// x = x*b.
template <class D>
void scale(const D& d, typename D::Element& x, const typename D::Element& b) {
    if constexpr (std::is_same_v<D, IntegerDomain> || std::is_same_v<D, RationalDomain>) {
        x *= b;
    } else {
        x = d.mul(x, b);
    }
}

// Divides row[from..to) by its content: g starts at row[from] and takes the
// gcd with the following entries until it becomes one. Over the integers the
// content keeps the sign Euclid's loop gives it, so the row may flip sign.
template <class D>
void divide_by_content(const D& d, typename D::Element* row, std::size_t from, std::size_t to) {
    typename D::Element g = row[from];
    for (std::size_t j = from + 1; j < to && !d.is_one(g); ++j) g = d.gcd(g, row[j]);
    if (d.is_one(g)) return;
    for (std::size_t j = from; j < to; ++j) {
        if (!d.is_zero(row[j])) row[j] = exact_div(d, row[j], g);
    }
}

// Repeated exact division by one nonzero value (the previous Bareiss pivot).
template <class D>
class ExactDivisor {
public:
    ExactDivisor(const D& d, const typename D::Element& divisor)
        : divisor_(divisor), trivial_(d.is_one(divisor)) {
        if constexpr (std::is_same_v<D, FiniteField>) {
            inverse_ = *d.inv(divisor);  // the divisor is a nonzero pivot
        }
    }
    void apply(const D& d, typename D::Element& x) const {
        if (trivial_) return;
        if constexpr (std::is_same_v<D, IntegerDomain>) {
            fmpz_divexact(x.raw(), x.raw(), divisor_.raw());
        } else if constexpr (std::is_same_v<D, FiniteField>) {
            x = d.mul(x, inverse_);
        } else {
            x = exact_div(d, x, divisor_);
        }
    }

private:
    typename D::Element divisor_;
    bool trivial_;
    typename D::Element inverse_{};
};

}  // namespace zelk_poly::matrix::ops
