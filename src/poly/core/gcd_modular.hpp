#pragma once
// Integer polynomial gcd by images modulo word primes: the primitive gcd from
// Euclid over GF(p) and Chinese remaindering, accepted only after exact trial
// division; and the step from that gcd to what the subresultant sequence
// leaves, sign and scale included, without running the sequence over Z.
#include <cstdint>
#include <optional>

#include "poly/core/dense.hpp"

namespace zelk_poly::gcd {

using zelk_poly::dense::ZPoly;

// p divided by the gcd of its coefficients taken positive (no sign change).
ZPoly without_content(ZPoly p);

// a / g when g divides a exactly over Z, else nothing. g nonzero.
std::optional<ZPoly> exact_quotient(const ZPoly& a, const ZPoly& g);

// Both take their primes below primes_below; tests pass small bounds, where
// primes that divide a leading or principal coefficient are common. Below
// 2^31 the sequence's row updates run on vector lanes (and at 2^31 - 1, the
// first prime, in one pass), which the wider primes' fewer images do not repay.
inline constexpr std::uint64_t kSequencePrimeLimit = std::uint64_t{1} << 31;

// The gcd of two nonzero integer polynomials with content one and a positive
// leading coefficient; the constant 1 when they are coprime.
ZPoly modular_gcd(const ZPoly& a, const ZPoly& b, std::uint64_t primes_below = kSequencePrimeLimit);

// The subresultant sequence of r0, r1 (primitive, deg r0 >= deg r1 >= 1) ends
// in c * g for their primitive gcd g (deg g >= 1); what the gcd returns is the
// primitive part of c * g, which depends on c only through c = 1, c = -1 or
// neither. This decides which from g without the sequence over Z: a common
// factor that is r1 itself ends the sequence at once; |lc g| > 1 divides c;
// otherwise the sequence modulo word primes gives c modulo each: c is not +-1
// at the first prime where neither its last element nor the subresultant of
// degree deg g is +-lc g, whether or not the prime lost degrees; c = +-1 once
// primes with the same degrees prove the degrees missing and multiply past
// the bound on |c|.
//
// With the cofactors u = r0 / g and v = r1 / g at hand and lc g = +-1, c is
// +-Res(u, v) (the subresultant of degree deg g of g u and g v is
// +-lc(g)^e Res(u, v) g), so one image of Res(u, v) that is not +-1 settles
// c != +-1 on a sequence of the cofactors' degrees, not the inputs'.
struct Cofactors {
    const ZPoly& u;
    const ZPoly& v;
};
ZPoly sequence_result(const ZPoly& r0, const ZPoly& r1, const ZPoly& g,
                      std::uint64_t primes_below = kSequencePrimeLimit,
                      std::optional<Cofactors> cofactors = std::nullopt);

}  // namespace zelk_poly::gcd
