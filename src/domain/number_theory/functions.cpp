/*
 * Computes the divisor count, Euler's totient, the Moebius function, divisor sums and Liouville's
 * lambda, each from one call to factor_integer and a product or count over the (prime, exponent)
 * pairs it returns. Zero is handled before factoring in every function except euler_phi, which
 * returns |n| itself whenever |n| <= 1.
 */
#include "domain/number_theory/functions.hpp"

#include <string>

#include "core/error.hpp"
#include "domain/number_theory/factor.hpp"

namespace zelk_domain::number_theory::functions {

Integer divisor_tau(const Integer& n) {
    if (n.is_zero()) return Integer(0);
    Integer tau(1);
    for (const auto& [p, e] : factor::factor_integer(n)) tau *= Integer(std::uint64_t{e} + 1);
    return tau;
}

Integer euler_phi(const Integer& n) {
    Integer m = n.abs();
    if (m <= Integer(1)) return m;
    Integer phi = m;
    // Dividing before multiplying keeps phi an exact integer at each step, e.g. m = 12 = 2^2 * 3:
    // 12 / 2 * 1 = 6, then 6 / 3 * 2 = 4.
    for (const auto& [p, e] : factor::factor_integer(m)) phi = (phi / p) * (p - 1);
    return phi;
}

int mobius(const Integer& n) {
    if (n.is_zero()) return 0;
    if (n.abs().is_one()) return 1;
    int mu = 1;
    for (const auto& [p, e] : factor::factor_integer(n)) {
        // Any repeated prime makes mu zero at once; otherwise the sign flips once per distinct
        // prime.
        if (e > 1) return 0;
        mu = -mu;
    }
    return mu;
}

Integer divisor_sigma(const Integer& n, std::uint32_t k) {
    if (n.is_zero()) return Integer(0);
    if (k == 0) return divisor_tau(n);
    Integer m = n.abs();
    if (m.is_one()) return Integer(1);
    // sigma_k(n) has about k * bits(n) bits: refuse before factoring or allocating.
    const std::uint64_t bits = std::uint64_t{k} * m.bits();
    if (bits > kMaxSigmaBits)
        throw zelk_core::UserError("divisor_sigma result too large: about " + std::to_string(bits) +
                                   " bits (limit " + std::to_string(kMaxSigmaBits) + ")");
    Integer sigma(1);
    for (const auto& [p, e] : factor::factor_integer(m)) {
        Integer t = p.pow_u32(k);
        // The geometric sum 1 + t + ... + t^e equals (t^(e+1) - 1) / (t - 1), exact since t >= 2;
        // e.g. p = 2, k = 1, e = 2 gives (8 - 1) / 1 = 7.
        sigma *= (t.pow_u32(e + 1) - 1) / (t - 1);
    }
    return sigma;
}

int liouville_lambda(const Integer& n) {
    if (n.is_zero()) return 0;
    std::uint64_t omega = 0;
    for (const auto& [p, e] : factor::factor_integer(n)) omega += e;
    return omega % 2 == 0 ? 1 : -1;
}

}  // namespace zelk_domain::number_theory::functions
