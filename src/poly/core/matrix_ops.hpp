#pragma once
// The entry updates of the matrix algorithms, each with the value the plain
// domain operations give, done in place where the domain allows it (the
// elimination loops run them n^3 times).
#include <optional>

#include "core/error.hpp"
#include "domain/domain.hpp"

namespace zelk_poly::matrix::ops {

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
    zelk_domain::domain::mul_assign(d, x, b);
    zelk_domain::domain::submul(d, x, y, a);
}

// x = x - a*y.
template <class D>
void sub_mul(const D& d, typename D::Element& x, const typename D::Element& a, const typename D::Element& y) {
    zelk_domain::domain::submul(d, x, a, y);
}

// s = s + a*b.
template <class D>
void add_mul(const D& d, typename D::Element& s, const typename D::Element& a, const typename D::Element& b) {
    zelk_domain::domain::addmul(d, s, a, b);
}

// x = x*b.
template <class D>
void scale(const D& d, typename D::Element& x, const typename D::Element& b) {
    zelk_domain::domain::mul_assign(d, x, b);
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

// Repeated exact division by one nonzero value (the previous Bareiss pivot):
// over a field a product with its inverse, formed once.
template <class D>
class ExactDivisor {
public:
    ExactDivisor(const D& d, const typename D::Element& divisor)
        : divisor_(divisor), trivial_(d.is_one(divisor)) {
        if constexpr (zelk_domain::domain::is_field_v<D>) {
            if (!trivial_) inverse_ = d.inv(divisor);  // the divisor is a nonzero pivot
        }
    }
    void apply(const D& d, typename D::Element& x) const {
        if (trivial_) return;
        if constexpr (zelk_domain::domain::is_field_v<D>) {
            zelk_domain::domain::mul_assign(d, x, *inverse_);
        } else {
            x = zelk_domain::domain::divexact(d, x, divisor_);
        }
    }

private:
    typename D::Element divisor_;
    bool trivial_;
    std::optional<typename D::Element> inverse_;
};

}  // namespace zelk_poly::matrix::ops
