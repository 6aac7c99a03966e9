#pragma once
// Real-root isolation over the rationals by Sturm sequences and exact dyadic
// bisection: one interval per distinct real root, every root exactly once,
// in descending order of the roots.
//
// The input is first made square-free (divided by gcd(f, f')), the root bound
// is computed exactly, and roots closer together than any fixed width are
// still separated: bisection goes on until every interval holds one root.
// Usually the bisection is not run: the roots are approximated numerically,
// the final cell of each is proved by exact signs at its ends, and Descartes'
// rule of signs proves that no root is missing; the cells are the ones the
// bisection would end in, so the result is the same either way.
//
// The pieces live in poly/core/roots/: sturm (sequences and their counts), cells
// (the grid, its bound and the refinement of one root), bisection, locator
// (the numeric fast path) and fixed_point (signs on machine words).
#include <cstdint>
#include <vector>

#include "domain/integer.hpp"
#include "domain/rational.hpp"
#include "poly/core/dense.hpp"

namespace zelk_poly::roots {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::dense::QPoly;

// The dyadic interval (lo_num / 2^exponent, hi_num / 2^exponent] holds exactly
// one root; lo and hi are its ends as the nearest doubles below 2^1024
// (infinite only for roots beyond the double range), hi - lo below 1e-10
// whenever the two roots nearest each other are further apart than that.
struct RootInterval {
    double lo = 0.0;
    double hi = 0.0;
    Integer lo_num;
    Integer hi_num;
    std::uint32_t exponent = 0;
};

// The Sturm sequence with integer coefficients: element i is element i of the
// rational sequence times a positive rational (the lcm of its denominators
// over the gcd of the cleared numerators), so it has the same sign everywhere.
class ExactSturm {
public:
    explicit ExactSturm(const std::vector<QPoly>& sequence);
    // Sign changes of the sequence at x / 2^k, zeros skipped, exactly.
    std::size_t count_at(const Integer& x, std::uint32_t k) const;
    // Sign (-1, 0, 1) of element i at x / 2^k.
    int sign_at(std::size_t i, const Integer& x, std::uint32_t k) const;
    std::size_t size() const { return elements_.size(); }
    const std::vector<Integer>& element(std::size_t i) const { return elements_.at(i); }
    // e >= 1 with every root of element 0 strictly inside (-2^e, 2^e).
    std::uint64_t root_bound_exponent() const;

private:
    std::vector<std::vector<Integer>> elements_;
};

// 2^(k d) p(x / 2^k) for p of degree d with integer coefficients c (ascending).
Integer homogeneous_value(const std::vector<Integer>& c, const Integer& x, std::uint64_t k);

// Sign changes of the sequence at the double x, by Horner in double precision.
std::size_t count_sign_changes(const std::vector<QPoly>& sequence, double x);
// Sign changes at minus infinity (minus set) or plus infinity, from the exact
// signs of the leading coefficients.
std::size_t count_sign_changes_at_infinity(const std::vector<QPoly>& sequence, bool minus);
// A rational as a double, read from its decimal text: "n" parsed whole, else
// the two halves of "n/d" divided (0.0 when a half fails or d parses to 0.0).
double coeff_value(const Rational& r);
// x / 2^k as the nearest double (truncated mantissa; 0.0, inf or a subnormal at the range ends).
double dyadic_to_double(const Integer& x, std::uint32_t k);
// Whether (hi - lo) / 2^k < 1e-10, exactly.
bool narrower_than_1e10(const Integer& lo, const Integer& hi, std::uint32_t k);

}  // namespace zelk_poly::roots
