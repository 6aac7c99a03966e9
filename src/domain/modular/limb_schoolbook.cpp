/*
 * Multiplies two polynomials with Integer coefficients by the quadratic method, choosing a route
 * from the widest coefficients' limb counts. Operands of up to 3 limbs go to a fixed_schoolbook
 * instance picked through fixed_width and fixed_for. Widths up to kShortLimbs go to
 * short_schoolbook, and wider ones to one fmpz_addmul per term. The two limb routes read each
 * coefficient's limbs in place through limbs_of, build each output coefficient entirely in stack
 * buffers, write it into its fmpz once, and poll for Ctrl-C per coefficient. schoolbook_product's
 * size check runs first, so no route starts with sizes near the result limit.
 */
#include <gmp.h>
#include <immintrin.h>

#include <algorithm>
#include <span>
#include <vector>

#include "core/interrupt.hpp"
#include "domain/integer.hpp"
#include "domain/modular/limb_product.hpp"

namespace zelk_domain::modular::limb_product {

using zelk_domain::integer::Integer;

namespace {

// Coefficients of at most kShortLimbs limbs: the terms of each product
// coefficient summed on limbs, positive and negative ones apart, and one
// integer written per coefficient, where a multiply-add through FLINT and
// GMP costs about 220 instructions for two-limb operands
// (bench/poly/poly_dense.py --q-sweep mul small 10).
constexpr std::size_t kShortLimbs = 16;

// A coefficient's magnitude as d[0 .. n), with its sign kept apart; d may point at a word owned by
// the caller, so that word must outlive the view.
struct Limbs {
    const mp_limb_t* d;
    mp_size_t n;  // 0 for zero
    bool negative;
};

// Large fmpz values lend their mpz limbs directly. Small ones store their absolute value in word
// and point at it, with n equal to 1 for nonzero and 0 for zero.
Limbs limbs_of(const fmpz* c, mp_limb_t& word) {
    if (COEFF_IS_MPZ(*c)) {
        const mpz_ptr z = COEFF_TO_PTR(*c);
        return {z->_mp_d, static_cast<mp_size_t>(mpz_size(z)), mpz_sgn(z) < 0};
    }
    word = static_cast<mp_limb_t>(*c < 0 ? -*c : *c);
    return {&word, *c != 0, *c < 0};
}

void short_schoolbook(std::span<const Integer> a, std::span<const Integer> b, std::size_t width,
                      std::vector<Integer>& out) {
    // One spare word per entry for limbs_of; the vector is sized once and never grows, so the
    // pointers into it that x and y hold stay valid.
    std::vector<mp_limb_t> words(a.size() + b.size());
    std::vector<Limbs> x(a.size()), y(b.size());
    for (std::size_t i = 0; i < a.size(); ++i) x[i] = limbs_of(a[i].raw(), words[i]);
    for (std::size_t j = 0; j < b.size(); ++j) y[j] = limbs_of(b[j].raw(), words[a.size() + j]);
    // A sum of fewer than 2^64 terms of below 2^(64 width) each fits width + 1 limbs.
    const auto w = static_cast<mp_size_t>(width + 1);
    // Sized for the widest call: kShortLimbs limbs per side, so a product needs at most 2
    // kShortLimbs limbs and a sum one more (w is at most 33).
    mp_limb_t sums[2][2 * kShortLimbs + 1], term[2 * kShortLimbs];
    for (std::size_t k = 0; k < out.size(); ++k) {
        zelk_core::interrupt::poll();
        std::fill_n(sums[0], w, mp_limb_t{0});
        std::fill_n(sums[1], w, mp_limb_t{0});
        bool any[2] = {false, false};
        // The indices i with both i and k - i in range. For an = 3, bn = 2 and k = 3: from = 4 - 2
        // = 2 and to = min(3, 2) = 2, giving the single term a_2 b_1.
        const std::size_t from = k + 1 > b.size() ? k + 1 - b.size() : 0, to = std::min(k, a.size() - 1);
        for (std::size_t i = from; i <= to; ++i) {
            const Limbs& u = x[i];
            const Limbs& v = y[k - i];
            if (u.n == 0 || v.n == 0) continue;
            const mp_size_t tn = u.n + v.n;
            if (tn <= 6) {
                // Short operands inline: GMP's call costs more than the limbs.
                std::fill_n(term, tn, mp_limb_t{0});
                for (mp_size_t s = 0; s < u.n; ++s) {
                    mp_limb_t carry = 0;
                    for (mp_size_t t = 0; t < v.n; ++t) {
                        const unsigned __int128 p = static_cast<unsigned __int128>(u.d[s]) * v.d[t] + term[s + t] + carry;
                        term[s + t] = static_cast<mp_limb_t>(p);
                        carry = static_cast<mp_limb_t>(p >> 64);
                    }
                    // The row's carry lands on a limb that no earlier row wrote (row s - 1 reached
                    // only term[s + v.n - 1]), so assigning it keeps the sum exact.
                    term[s + v.n] = carry;
                }
            } else if (u.n >= v.n) {
                mpn_mul(term, u.d, u.n, v.d, v.n);
            } else {
                mpn_mul(term, v.d, v.n, u.d, u.n);
            }
            // Terms whose factors differ in sign accumulate in sums[1]. The two magnitudes are
            // subtracted only once, after all the terms.
            const int side = u.negative != v.negative;
            mp_limb_t* acc = sums[side];
            unsigned char c = 0;
            mp_size_t at = 0;
            for (; at < tn; ++at) {
                unsigned long long r;
                c = _addcarry_u64(c, acc[at], term[at], &r);
                acc[at] = r;
            }
            for (; c && at < w; ++at) {
                unsigned long long r;
                c = _addcarry_u64(c, acc[at], 0, &r);
                acc[at] = r;
            }
            any[side] = true;
        }
        fmpz* r = out[k].raw();
        // When every term had a zero factor, out[k] keeps the zero that the resize gave it.
        if (!any[0] && !any[1]) continue;
        mp_limb_t* value = sums[0];
        bool negative = false;
        if (any[1]) {
            // The larger magnitude minus the smaller gives the result's magnitude, which is
            // negative when the negative terms outweigh the positive ones.
            if (mpn_cmp(sums[0], sums[1], w) >= 0) {
                mpn_sub_n(sums[0], sums[0], sums[1], w);
            } else {
                mpn_sub_n(sums[1], sums[1], sums[0], w);
                value = sums[1];
                negative = true;
            }
        }
        mp_size_t n = w;
        while (n > 0 && value[n - 1] == 0) --n;
        // A value of at most one limb goes through fmpz_set_ui. Longer values are written straight
        // into the promoted mpz's limbs, n of them with the top one nonzero.
        if (n <= 1) {
            fmpz_set_ui(r, n ? value[0] : 0);
        } else {
            const mpz_ptr z = _fmpz_promote(r);
            std::copy_n(value, n, mpz_limbs_write(z, n));
            mpz_limbs_finish(z, n);
        }
        if (negative) fmpz_neg(r, r);
    }
}

// Operands of at most LA and LB limbs (most products of small fractions
// cleared): every entry padded to that width with its sign as a mask, and
// each coefficient summed in one two's-complement accumulator of LA + LB + 1
// limbs, all loops of fixed length; short_schoolbook's variable widths, two
// sums and fills cost about four times as much at 2 x 2 limbs (bench/poly/
// poly_dense.py --q-sweep mul small 10).
template <std::size_t LA, std::size_t LB>
void fixed_schoolbook(std::span<const Integer> a, std::span<const Integer> b, std::vector<Integer>& out) {
    constexpr std::size_t T = LA + LB, W = T + 1;
    // Entries are laid out at fixed strides LA and LB and zero-padded. sa and sb hold all ones for
    // a negative entry and zero otherwise.
    std::vector<mp_limb_t> xa(a.size() * LA, 0), xb(b.size() * LB, 0), sa(a.size()), sb(b.size());
    auto load = [](const Integer& c, mp_limb_t* to, mp_limb_t& sign, std::size_t width) {
        mp_limb_t word;
        const Limbs l = limbs_of(c.raw(), word);
        // n never exceeds width, since LA and LB come from the widest entry's bit count.
        std::copy_n(l.d, std::min<std::size_t>(static_cast<std::size_t>(l.n), width), to);
        sign = l.negative ? ~mp_limb_t{0} : 0;
    };
    for (std::size_t i = 0; i < a.size(); ++i) load(a[i], &xa[i * LA], sa[i], LA);
    for (std::size_t j = 0; j < b.size(); ++j) load(b[j], &xb[j * LB], sb[j], LB);
    for (std::size_t k = 0; k < out.size(); ++k) {
        zelk_core::interrupt::poll();
        mp_limb_t acc[W] = {};
        const std::size_t from = k + 1 > b.size() ? k + 1 - b.size() : 0, to = std::min(k, a.size() - 1);
        for (std::size_t i = from; i <= to; ++i) {
            const mp_limb_t* u = &xa[i * LA];
            const mp_limb_t* v = &xb[(k - i) * LB];
            mp_limb_t term[T] = {};
#pragma GCC unroll 4
            for (std::size_t s = 0; s < LA; ++s) {
                mp_limb_t carry = 0;
#pragma GCC unroll 4
                for (std::size_t t = 0; t < LB; ++t) {
                    const unsigned __int128 p = static_cast<unsigned __int128>(u[s]) * v[t] + term[s + t] + carry;
                    term[s + t] = static_cast<mp_limb_t>(p);
                    carry = static_cast<mp_limb_t>(p >> 64);
                }
                term[s + LB] = carry;
            }
            // acc += term or acc -= term: (term xor mask) + 1 extended by the mask.
            const mp_limb_t mask = sa[i] ^ sb[k - i];
            // Example with mask all ones and term 5 in one limb: adding ~5 with carry-in 1 adds
            // 2^64 - 5. Adding the mask into acc[T] then extends this to -5 across all W limbs.
            unsigned char c = static_cast<unsigned char>(mask & 1);
            unsigned long long r;
#pragma GCC unroll 8
            for (std::size_t s = 0; s < T; ++s) {
                c = _addcarry_u64(c, acc[s], term[s] ^ mask, &r);
                acc[s] = r;
            }
            _addcarry_u64(c, acc[T], mask, &r);
            acc[T] = r;
        }
        // Each term is below 2^(64 T). While fewer than 2^63 terms are summed, the total's
        // magnitude stays below 2^(64 T + 63), so bit 63 of acc[T] is its sign.
        const bool negative = acc[T] >> 63;
        if (negative) {
            // Two's-complement negation (~acc + 1) turns a negative total into its magnitude.
            unsigned char c = 1;
            for (std::size_t s = 0; s < W; ++s) {
                unsigned long long r;
                c = _addcarry_u64(c, ~acc[s], 0, &r);
                acc[s] = r;
            }
        }
        std::size_t n = W;
        while (n > 0 && acc[n - 1] == 0) --n;
        fmpz* r = out[k].raw();
        if (n <= 1) {
            fmpz_set_ui(r, n ? acc[0] : 0);
        } else {
            const mpz_ptr z = _fmpz_promote(r);
            std::copy_n(acc, n, mpz_limbs_write(z, static_cast<mp_size_t>(n)));
            mpz_limbs_finish(z, static_cast<mp_size_t>(n));
        }
        if (negative) fmpz_neg(r, r);
    }
}

// fixed_schoolbook for LA, LB up to 3; false for wider operands.
template <std::size_t LA>
bool fixed_for(std::span<const Integer> a, std::span<const Integer> b, std::size_t lb, std::vector<Integer>& out) {
    switch (lb) {
        case 1: fixed_schoolbook<LA, 1>(a, b, out); return true;
        case 2: fixed_schoolbook<LA, 2>(a, b, out); return true;
        case 3: fixed_schoolbook<LA, 3>(a, b, out); return true;
        default: return false;
    }
}

bool fixed_width(std::span<const Integer> a, std::span<const Integer> b, std::size_t la, std::size_t lb,
                 std::vector<Integer>& out) {
    // Nine instances cover la and lb in 1 .. 3; a false result sends the caller on to
    // short_schoolbook.
    switch (la) {
        case 1: return fixed_for<1>(a, b, lb, out);
        case 2: return fixed_for<2>(a, b, lb, out);
        case 3: return fixed_for<3>(a, b, lb, out);
        default: return false;
    }
}

}  // namespace

bool schoolbook_product(std::span<const Integer> a, std::span<const Integer> b, std::vector<Integer>& out) {
    std::uint64_t wa = 0, wb = 0;
    for (const Integer& c : a) wa = std::max<std::uint64_t>(wa, fmpz_bits(c.raw()));
    for (const Integer& c : b) wb = std::max<std::uint64_t>(wb, fmpz_bits(c.raw()));
    // The 64 spare bits cover the growth of a sum of fewer than 2^64 products, each below 2^(wa +
    // wb).
    if (wa + wb + 64 > zelk_domain::integer::kMaxResultBits) return false;
    out.clear();
    // Every entry starts at zero. The addmul route accumulates into it, and the limb routes leave
    // it in place for a coefficient with no nonzero term.
    out.resize(a.size() + b.size() - 1);
    const std::size_t la = (wa + 63) / 64, lb = (wb + 63) / 64;
    if (std::max(la, lb) <= kShortLimbs) {
        // An all-zero operand has 0 limbs. Counting it as 1 lets the fixed instances run, where
        // its padded zeros give zero terms.
        if (fixed_width(a, b, std::max<std::size_t>(la, 1), std::max<std::size_t>(lb, 1), out)) return true;
        short_schoolbook(a, b, la + lb, out);
        return true;
    }
    // Wider coefficients take one fmpz_addmul per pair into out[i + j], polling once per entry of
    // a.
    for (std::size_t i = 0; i < a.size(); ++i) {
        zelk_core::interrupt::poll();
        const fmpz* x = a[i].raw();
        if (fmpz_is_zero(x)) continue;  // adds nothing
        for (std::size_t j = 0; j < b.size(); ++j) fmpz_addmul(out[i + j].raw(), x, b[j].raw());
    }
    return true;
}

}  // namespace zelk_domain::modular::limb_product
