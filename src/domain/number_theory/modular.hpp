#pragma once
// Modular toolkit on Integer: extended gcd, inverse, balanced remainder,
// Chinese remainders (moduli need not be coprime), the Jacobi symbol and
// modular powers that answer Ctrl-C on huge moduli. "mod" below is the floor
// remainder: it takes the sign of the modulus.
#include <flint/fmpz.h>

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "domain/integer.hpp"

namespace zelk_domain::number_theory {

using integer::Integer;

// (g, x, y) with g = gcd(a, b) >= 0 and a*x + b*y = g (iterative, truncated division).
std::tuple<Integer, Integer, Integer> extended_gcd(const Integer& a, const Integer& b);

// x in [0, m) with a*x = 1 (mod m); nothing when m < 2 or gcd(a, m) != 1.
std::optional<Integer> mod_inv(const Integer& a, const Integer& m);

// a mod m moved into (-m/2, m/2]; m/2 itself stays positive. m must be nonzero.
Integer symmetric_mod(const Integer& a, const Integer& m);

// Jacobi symbol (a / n); 0 when n <= 0 or n is even.
std::int8_t jacobi(const Integer& a, const Integer& n);

// Floor remainder a mod m (sign of m); m must be nonzero.
Integer floor_mod(const Integer& a, const Integer& m);

// Moduli wider than this make one product a step of its own: loops over such
// residues ask the host at every step, and pow_mod stops using one fmpz_powm
// (which takes minutes at 100000 digits and cannot be interrupted).
inline constexpr std::uint64_t kPollEveryStepBits = 8192;

// The cancellation point of a loop whose steps are products modulo an n of
// `bits` bits: poll_now() where one step is long enough to be worth a check.
inline void poll_step(std::uint64_t bits) {
    if (bits > kPollEveryStepBits) {
        zelk_core::interrupt::poll_now();
    } else {
        zelk_core::interrupt::poll();
    }
}

namespace detail {

// Jacobi symbol (a / n) times result on words: n odd and positive, a in [0, n).
std::int8_t jacobi_u64(std::uint64_t a, std::uint64_t n, int result = 1);

// Floor remainders modulo one n > 0 of products of residues (any sign, up to
// about n^2): above kPollEveryStepBits through a precomputed inverse of n,
// which is as fast per product as fmpz_powm there; one plain division below.
class Reducer {
public:
    explicit Reducer(const Integer& n);
    ~Reducer();
    Reducer(const Reducer&) = delete;
    Reducer& operator=(const Reducer&) = delete;

    // r = t mod n; r must not be t.
    void reduce(Integer& r, const Integer& t);
    // r = x * y mod n; r may be x or y.
    void mul(Integer& r, const Integer& x, const Integer& y) {
        fmpz_mul(t_.raw(), x.raw(), y.raw());
        reduce(r, t_);
    }

private:
    const Integer& n_;
    bool wide_;
    fmpz_preinvn_t inv_;
    Integer t_, q_;
};

}  // namespace detail

// a^e mod n in [0, n) for e >= 0, n > 0 (any sign of a); the same value as
// fmpz_powm, and interruptible between products on moduli wider than
// kPollEveryStepBits.
Integer pow_mod(const Integer& a, const Integer& e, const Integer& n);

namespace crt {

// x = r1 (mod m1), x = r2 (mod m2): (x, L) with L = (m1 / g) * m2, g = gcd(m1, m2),
// x = solution mod L. Nothing when r1 != r2 (mod g). A zero modulus is a UserError.
std::optional<std::pair<Integer, Integer>> crt(const Integer& r1, const Integer& m1,
                                               const Integer& r2, const Integer& m2);

// The (residue, modulus) pairs folded left to right with crt; nothing for an
// empty list or an inconsistent system. A zero modulus is a UserError.
std::optional<std::pair<Integer, Integer>> crt_many(
    const std::vector<std::pair<Integer, Integer>>& pairs);

}  // namespace crt

// The message for a zero modulus given to crt.
inline constexpr const char* kZeroModulusMessage = "crt modulus must be nonzero";

}  // namespace zelk_domain::number_theory
