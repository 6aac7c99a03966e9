#pragma once
// A sum of products of rationals, a1*b1 + a2*b2 + ..., reduced once at the
// end: each term costs one gcd against the running denominator instead of
// the three or four that a reduced product and a reduced sum take. The
// convolutions of power-series arithmetic are made of such sums.
#include <cstdint>

#include <flint/fmpz.h>

#include "domain/rational.hpp"

namespace zelk_domain::rational {

class RationalDot {
public:
    RationalDot();
    ~RationalDot();
    RationalDot(const RationalDot&) = delete;
    RationalDot& operator=(const RationalDot&) = delete;

    // += a*b. UserError where a product would pass the size Rational allows.
    void add_product(const Rational& a, const Rational& b);
    void add(const Rational& a);
    bool is_zero() const { return word_ ? wn_ == 0 : fmpz_is_zero(n_); }
    // The sum in lowest terms; the accumulator is zero again.
    Rational take();

private:
    // += t/u on words; false (and nothing changed) where a step would pass
    // 127 bits of numerator or a word of denominator.
    bool add_word(__int128 t, std::uint64_t u);
    // The word sum moved into n_/d_, for the terms that do not fit.
    void spill();
    // += t/u, with t and u in the scratch registers.
    void add_scratch();

    // Most series coefficients have words for numerators and denominators:
    // the sum stays in wn_/wd_ until a term does not fit.
    bool word_ = true;
    __int128 wn_ = 0;
    std::uint64_t wd_ = 1;
    fmpz_t n_, d_;      // the sum n_/d_, d_ the lcm of the terms' denominators
    fmpz_t t_, u_, g_;  // scratch
};

}  // namespace zelk_domain::rational
