/*
 * Out-of-line members of the residue contexts: turning an Integer into a residue, turning a
 * residue back into an Integer, taking gcds with the modulus, and BigMod's reduced arithmetic.
 * MontN's constructor stores n's words, -n^-1 mod 2^64, R mod n and R^2 mod n, with R = 2^(64K).
 * Its from and value depend on these, so the constructor must finish before either is called.
 * MontN is instantiated here only for K = 2 to 6.
 */
#include "domain/number_theory/montgomery.hpp"

#include <flint/fmpz.h>

#include <numeric>

#include "core/error.hpp"
#include "domain/number_theory/modular.hpp"

namespace zelk_domain::number_theory::detail {

Mont64::E Mont64::from(const Integer& x) const {
    // mod_floor lands in [0, n) even for negative x, so to_u64 always has a value.
    Integer r = x.mod_floor(Integer(n_));
    return from_u64(*r.to_u64());
}

Integer Mont64::gcd_n(E a) const { return Integer(std::gcd(a, n_)); }

template <int K>
typename MontN<K>::E MontN<K>::words(const Integer& x) {
    ZELK_ASSERT(x.sign() >= 0 && x.bits() <= 64u * K, "residue wider than its context");
    E r{};
    static_assert(sizeof(ulong) == sizeof(u64));
    fmpz_get_ui_array(reinterpret_cast<ulong*>(r.data()), K, x.raw());
    return r;
}

namespace {
template <std::size_t K>
Integer from_array(const std::array<u64, K>& a) {
    Integer r;
    fmpz_set_ui_array(r.raw(), reinterpret_cast<const ulong*>(a.data()), K);
    return r;
}
}  // namespace

template <int K>
MontN<K>::MontN(const Integer& n) : n_int_(n) {
    ZELK_ASSERT(n.is_odd() && n.sign() > 0 && n.bits() <= 64u * K, "bad Montgomery modulus");
    n_ = words(n);
    // Negated because the CIOS loop adds m·n to clear the low word rather than subtracting it.
    ninv_ = 0 - inverse_mod_2_64(n_[0]);
    Integer r;
    fmpz_one(r.raw());
    fmpz_mul_2exp(r.raw(), r.raw(), 64 * K);
    fmpz_fdiv_r(r.raw(), r.raw(), n.raw());
    r1_ = words(r);
    fmpz_mul(r.raw(), r.raw(), r.raw());
    fmpz_fdiv_r(r.raw(), r.raw(), n.raw());
    r2_ = words(r);
}

template <int K>
typename MontN<K>::E MontN<K>::from(const Integer& x) const {
    // The Montgomery product of x and R^2 is xR mod n, the Montgomery form; an x already in [0, n)
    // skips the division.
    if (x.sign() >= 0 && x < n_int_) return mul(words(x), r2_);
    return mul(words(x.mod_floor(n_int_)), r2_);
}

template <int K>
Integer MontN<K>::value(const E& a) const {
    // The product with plain 1 gives aR^-1, which removes the factor R.
    E one_plain{};
    one_plain[0] = 1;
    return from_array(mul(a, one_plain));
}

template <int K>
Integer MontN<K>::gcd_n(const E& a) const {
    Integer r = from_array(a);
    fmpz_gcd(r.raw(), r.raw(), n_int_.raw());
    return r;
}

template class MontN<2>;
template class MontN<3>;
template class MontN<4>;
template class MontN<5>;
template class MontN<6>;

BigMod::E BigMod::from(const Integer& x) const { return x.mod_floor(n_); }

// Every loop over these residues (rho, p - 1, curves) passes through here:
// at thousands of digits each product is a step worth a check for Ctrl-C.
BigMod::E BigMod::mul(const E& a, const E& b) const {
    poll_step(bits_);
    Integer r;
    fmpz_mul(r.raw(), a.raw(), b.raw());
    fmpz_fdiv_r(r.raw(), r.raw(), n_.raw());
    return r;
}

BigMod::E BigMod::pow(const E& a, u64 e) const { return pow_mod(a, Integer(e), n_); }

BigMod::E BigMod::add(const E& a, const E& b) const {
    Integer r = a + b;
    // Both inputs lie in [0, n), so the sum is below 2n and one subtraction reduces it.
    if (r >= n_) r -= n_;
    return r;
}

BigMod::E BigMod::half(const E& a) const {
    Integer r = a;
    // n is odd, so an odd a plus n is even; for n = 7 and a = 3, (3 + 7) / 2 = 5, and 2·5 ≡ 3.
    if (r.is_odd()) r += n_;
    r >>= 1;
    return r;
}

BigMod::E BigMod::sub(const E& a, const E& b) const {
    Integer r = a - b;
    if (r.is_negative()) r += n_;
    return r;
}

}  // namespace zelk_domain::number_theory::detail
