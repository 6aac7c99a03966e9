/*
 * Out-of-line members of the integer and rational domains. Partial operations answer nullopt on a
 * zero divisor. Integer division keeps only exact quotients, found by one truncated div_rem. The
 * rational members defer to Rational's own arithmetic.
 */
#include "domain/domain.hpp"

namespace zelk_domain::domain {

std::optional<Integer> IntegerDomain::div(const Integer& a, const Integer& b) const {
    if (b.is_zero()) return std::nullopt;
    // One truncated division gives quotient and remainder together; a nonzero remainder means b
    // does not divide a, e.g. 7 by 2 gives (3, 1) and so nothing.
    auto [q, r] = a.div_rem(b);
    if (!r.is_zero()) return std::nullopt;
    return std::move(q);
}

Integer IntegerDomain::divexact(const Integer& a, const Integer& b) const {
    if (b.is_zero()) zelk_core::panic("inexact division in ZZ");
    auto [q, r] = a.div_rem(b);
    if (!r.is_zero()) zelk_core::panic("inexact division in ZZ");
    return std::move(q);
}

std::optional<Integer> IntegerDomain::inv(const Integer& a) const {
    // Only 1 and -1 are units in ZZ, and each is its own inverse, so a comes back unchanged.
    if (a.is_one() || a == Integer(-1)) return a;
    return std::nullopt;
}

Integer IntegerDomain::pow(const Integer& a, std::uint64_t e) const {
    // The size guard of pow_u32 covers every base but +-1 and 0 long before
    // e leaves the u32 range, so only those need the long way round.
    if (e <= UINT32_MAX) return a.pow_u32(static_cast<std::uint32_t>(e));
    // Past 2^32 only the bases 0, 1 and -1 keep a small result; (-1)^e is -1 for odd e and 1 for
    // even e.
    if (a.is_zero() || a.is_one()) return a;
    if (a == Integer(-1)) return (e & 1) ? a : Integer(1);
    throw zelk_core::UserError("integer power too large: the result would need more than 2^32 bits");
}

std::optional<std::pair<Integer, Integer>> IntegerDomain::div_rem(const Integer& a,
                                                                  const Integer& b) const {
    if (b.is_zero()) return std::nullopt;
    return a.div_rem(b);
}

// default_gcd's loop, in place: x, y = y, x rem y (truncated) until y is 0.
Integer IntegerDomain::gcd(const Integer& a, const Integer& b) const {
    Integer x = a;
    Integer y = b;
    Integer q;
    Integer r;
    while (!y.is_zero()) {
        // The quotient is discarded. The swaps leave x with the old y, y with the remainder, and r
        // with the old x, which the next division overwrites. The truncated remainder takes x's
        // sign, so gcd(4, -6) runs (4, -6), (-6, 4), (4, -2), (-2, 0) and gives -2.
        fmpz_tdiv_qr(q.raw(), r.raw(), x.raw(), y.raw());
        fmpz_swap(x.raw(), y.raw());
        fmpz_swap(y.raw(), r.raw());
    }
    return x;
}

std::optional<Rational> RationalDomain::div(const Rational& a, const Rational& b) const {
    if (b.is_zero()) return std::nullopt;
    return a / b;
}

std::optional<Rational> RationalDomain::inv(const Rational& a) const {
    if (a.is_zero()) return std::nullopt;
    return a.inv();
}

std::optional<std::pair<Rational, Rational>> RationalDomain::div_rem(const Rational& a,
                                                                     const Rational& b) const {
    if (b.is_zero()) return std::nullopt;
    // Over a field every nonzero divisor divides exactly, so the remainder is always zero.
    return std::make_pair(a / b, Rational());
}

}  // namespace zelk_domain::domain
