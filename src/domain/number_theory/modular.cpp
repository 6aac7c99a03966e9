/*
 * Implements the modular routines on FLINT's fmpz: floor and balanced remainders, extended gcd and
 * inverse, the Jacobi symbol, modular powers and Chinese remainder folding. mod_inv and crt both
 * rest on extended_gcd, and crt_many folds its pairs through crt. pow_mod hands moduli up to
 * kPollEveryStepBits to fmpz_powm and wider ones to a windowed loop whose products each pass
 * through a Reducer and poll for interruption. A Reducer holds a reference to n, so n must outlive
 * it.
 */
#include "domain/number_theory/modular.hpp"

#include <flint/fmpz.h>

#include <algorithm>
#include <vector>

#include "core/error.hpp"

namespace zelk_domain::number_theory {

Integer floor_mod(const Integer& a, const Integer& m) {
    ZELK_ASSERT(!m.is_zero(), "division by zero");
    Integer r;
    fmpz_fdiv_r(r.raw(), a.raw(), m.raw());
    return r;
}

std::tuple<Integer, Integer, Integer> extended_gcd(const Integer& a, const Integer& b) {
    // The loop keeps r0 = a*s0 + b*t0 and r1 = a*s1 + b*t1. Truncated division can leave the final
    // r0 negative (a = -4, b = 0 gives -4), hence the sign fix below.
    Integer r0 = a, r1 = b, s0 = 1, s1 = 0, t0 = 0, t1 = 1;
    Integer q, tmp;
    while (!r1.is_zero()) {
        fmpz_tdiv_qr(q.raw(), tmp.raw(), r0.raw(), r1.raw());
        r0 = std::move(r1);
        r1 = std::move(tmp);
        tmp = s0 - q * s1;
        s0 = std::move(s1);
        s1 = std::move(tmp);
        tmp = t0 - q * t1;
        t0 = std::move(t1);
        t1 = std::move(tmp);
    }
    // Negating all three keeps a*s0 + b*t0 = r0 while making g nonnegative.
    if (r0.is_negative()) {
        r0 = -r0;
        s0 = -s0;
        t0 = -t0;
    }
    return {std::move(r0), std::move(s0), std::move(t0)};
}

std::optional<Integer> mod_inv(const Integer& a, const Integer& m) {
    if (m < Integer(2)) return std::nullopt;
    auto [g, x, y] = extended_gcd(a, m);
    if (!g.is_one()) return std::nullopt;
    // The cofactor x can be negative or exceed m; e.g. extended_gcd(3, 7) gives x = -2, which
    // becomes 5.
    return floor_mod(x, m);
}

Integer symmetric_mod(const Integer& a, const Integer& m) {
    ZELK_ASSERT(!m.is_zero(), "modulus must be nonzero");
    Integer h;
    // h is m/2 truncated: for m = 7, h = 3 and r = 5 becomes -2; for m = 8, r = 4 stays 4.
    fmpz_tdiv_q_2exp(h.raw(), m.raw(), 1);
    Integer r = floor_mod(a, m);
    if (r > h) r -= m;
    return r;
}

namespace detail {

std::int8_t jacobi_u64(std::uint64_t a, std::uint64_t n, int result) {
    while (a != 0) {
        while ((a & 1) == 0) {
            a >>= 1;
            std::uint64_t r = n & 7;
            // Each factor 2 removed from a flips the sign when n is 3 or 5 mod 8; the swap flips
            // it when both are 3 mod 4.
            if (r == 3 || r == 5) result = -result;
        }
        std::swap(a, n);
        if ((a & 3) == 3 && (n & 3) == 3) result = -result;
        a %= n;
    }
    // When a reaches 0, n holds gcd(a, n), so the symbol is nonzero only for coprime inputs.
    return n == 1 ? static_cast<std::int8_t>(result) : 0;
}

}  // namespace detail

std::int8_t jacobi(const Integer& a0, const Integer& n0) {
    if (n0.sign() <= 0 || n0.is_even()) return 0;
    Integer n = n0;
    Integer a = floor_mod(a0, n);
    int result = 1;
    // Work on Integers only while n is wider than a machine word.
    while (!a.is_zero()) {
        if (auto nu = n.to_u64()) {
            // a stays in [0, n) at the loop head, so once n fits a word a does too and to_u64
            // cannot come back empty.
            return detail::jacobi_u64(*a.to_u64(), *nu, result);
        }
        while (a.is_even()) {
            a >>= 1;
            unsigned r = static_cast<unsigned>(fmpz_fdiv_ui(n.raw(), 8));
            if (r == 3 || r == 5) result = -result;
        }
        std::swap(a, n);
        if (fmpz_fdiv_ui(a.raw(), 4) == 3 && fmpz_fdiv_ui(n.raw(), 4) == 3) result = -result;
        // Both values are nonnegative here, so the floor remainder equals the % of the word loop.
        fmpz_fdiv_r(a.raw(), a.raw(), n.raw());
    }
    return n.is_one() ? static_cast<std::int8_t>(result) : 0;
}

namespace detail {

Reducer::Reducer(const Integer& n) : n_(n), wide_(n.bits() > kPollEveryStepBits) {
    // inv_ is initialised only for wide moduli, and both reduce and the destructor touch it only
    // under the same flag.
    if (wide_) fmpz_preinvn_init(inv_, n.raw());
}

Reducer::~Reducer() {
    if (wide_) fmpz_preinvn_clear(inv_);
}

void Reducer::reduce(Integer& r, const Integer& t) {
    if (wide_) {
        fmpz_fdiv_qr_preinvn(q_.raw(), r.raw(), t.raw(), n_.raw(), inv_);
    } else {
        fmpz_fdiv_r(r.raw(), t.raw(), n_.raw());
    }
}

}  // namespace detail

namespace {

bool bit(const Integer& e, std::uint64_t i) { return fmpz_tstbit(e.raw(), i) != 0; }

// b^e mod n for b in [2, n) and e >= 1, left to right over the bits of e.
Integer pow_mod_wide(const Integer& b, const Integer& e, const Integer& n) {
    detail::Reducer red(n);
    auto mul = [&](Integer& r, const Integer& x, const Integer& y) {
        zelk_core::interrupt::poll_now();
        red.mul(r, x, y);
    };
    // e >= 1 is required, so top is the index of e's highest set bit.
    const std::uint64_t top = e.bits() - 1;
    Integer x = b;
    if (b.bits() < 64) {
        // A word-size base (the bases of the primality tests): multiplying by
        // it is linear, so plain square-and-multiply is best.
        const ulong small = fmpz_get_ui(b.raw());
        // x = b already covers bit top; each lower bit squares, then multiplies by b when set: e =
        // 5 (101) gives b, b^2, b^4 * b.
        for (std::uint64_t i = top; i-- > 0;) {
            mul(x, x, x);
            if (bit(e, i)) {
                fmpz_mul_ui(x.raw(), x.raw(), small);
                fmpz_fdiv_r(x.raw(), x.raw(), n.raw());
            }
        }
        return x;
    }
    // Sliding windows of up to w bits over a table of the odd powers b^1 ..
    // b^(2^w - 1); w balances the table against the products it saves, and
    // stays small enough for the table to fit in memory at any width.
    int w = 1;
    // The cost is about bits / (w + 1) window products plus 2^(w-1) table entries; for 1024 bits,
    // w = 5 costs 170 + 16 and w = 6 costs 146 + 32, so w = 6 wins.
    for (int c = 2; c <= 7; ++c)
        if ((top + 1) / (c + 1) + (std::uint64_t{1} << (c - 1)) <
            (top + 1) / (w + 1) + (std::uint64_t{1} << (w - 1)))
            w = c;
    std::vector<Integer> odd(std::size_t{1} << (w - 1));
    // odd[k] holds b^(2k+1).
    odd[0] = b;
    if (odd.size() > 1) {
        Integer b2;
        mul(b2, b, b);
        for (std::size_t k = 1; k < odd.size(); ++k) mul(odd[k], odd[k - 1], b2);
    }
    bool started = false;
    for (std::int64_t i = static_cast<std::int64_t>(top); i >= 0;) {
        if (!bit(e, i)) {
            mul(x, x, x);
            --i;
            continue;
        }
        std::int64_t j = std::max<std::int64_t>(i - w + 1, 0);
        while (!bit(e, j)) ++j;
        std::size_t value = 0;
        for (std::int64_t k = i; k >= j; --k) value = 2 * value + (bit(e, k) ? 1 : 0);
        if (started) {
            for (std::int64_t k = i; k >= j; --k) mul(x, x, x);
            // One square per window bit shifts x past the window, then value >> 1 picks b^value
            // from the odd table.
            mul(x, x, odd[value >> 1]);
        } else {
            // The first window replaces x outright, skipping squarings of 1.
            x = odd[value >> 1];
            started = true;
        }
        i = j - 1;
    }
    return x;
}

}  // namespace

Integer pow_mod(const Integer& a, const Integer& e, const Integer& n) {
    ZELK_ASSERT(n.sign() > 0, "modulus must be positive");
    ZELK_ASSERT(e.sign() >= 0, "exponent must be non-negative");
    Integer r;
    if (n.is_one()) return r;
    if (n.bits() <= kPollEveryStepBits) {
        fmpz_powm(r.raw(), a.raw(), e.raw(), n.raw());
        return r;
    }
    fmpz_fdiv_r(r.raw(), a.raw(), n.raw());
    // e = 0 is checked after reducing a, so 0^0 gives 1, which lies in range since n > 1 here.
    if (e.is_zero()) return Integer(1);
    // 0 and 1 are fixed under any positive power, and pow_mod_wide needs a base in [2, n).
    if (r.is_zero() || r.is_one()) return r;
    return pow_mod_wide(r, e, n);
}

namespace crt {

std::optional<std::pair<Integer, Integer>> crt(const Integer& r1, const Integer& m1,
                                               const Integer& r2, const Integer& m2) {
    if (m1.is_zero() || m2.is_zero()) throw zelk_core::UserError(kZeroModulusMessage);
    auto [g, x, y] = extended_gcd(m1, m2);
    Integer diff = r2 - r1;
    // The system is solvable only when g divides r2 - r1.
    if (!floor_mod(-diff, g).is_zero()) return std::nullopt;
    Integer l = (m1 / g) * m2;
    // m1*x = g (mod m2), so this shifts r1 by diff modulo m2 and stays r1 mod m1; r1 = 2, m1 = 4,
    // r2 = 4, m2 = 6 give x = -1, sol = -2, and 10 mod 12.
    Integer sol = r1 + m1 * x * (diff / g);
    return std::pair{floor_mod(sol, l), std::move(l)};
}

std::optional<std::pair<Integer, Integer>> crt_many(
    const std::vector<std::pair<Integer, Integer>>& pairs) {
    if (pairs.empty()) return std::nullopt;
    for (const auto& [r, m] : pairs)
        if (m.is_zero()) throw zelk_core::UserError(kZeroModulusMessage);
    // Zero moduli are rejected before any folding, and a single pair comes back as (r mod m, m).
    Integer x = floor_mod(pairs[0].first, pairs[0].second);
    Integer big_m = pairs[0].second;
    for (std::size_t i = 1; i < pairs.size(); ++i) {
        auto next = crt(x, big_m, pairs[i].first, pairs[i].second);
        if (!next) return std::nullopt;
        x = std::move(next->first);
        big_m = std::move(next->second);
    }
    return std::pair{std::move(x), std::move(big_m)};
}

}  // namespace crt
}  // namespace zelk_domain::number_theory
