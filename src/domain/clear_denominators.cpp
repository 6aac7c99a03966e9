#include "domain/clear_denominators.hpp"
#include "domain/shared_part.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "domain/word_gcd.hpp"

namespace zelk_domain::rational {

using zelk_domain::integer::Integer;

// Read off the two leading limbs and checked by one limb product, where
// GMP's divisibility test and exact division cost some 700 instructions
// for two-limb operands (bench/poly/poly_dense.py --q-sweep mul prime 10).
// The double's 53 bits place a quotient below 2^32 within 2^-20 of itself.
std::optional<std::uint32_t> small_quotient(const fmpz* d, const fmpz* g, unsigned bits) {
    if (!COEFF_IS_MPZ(*d) || !COEFF_IS_MPZ(*g)) return std::nullopt;
    const mpz_ptr zd = COEFF_TO_PTR(*d), zg = COEFF_TO_PTR(*g);
    const std::size_t n = mpz_size(zd), m = mpz_size(zg);
    constexpr std::size_t kLimbs = 32;
    if (m < 2 || m > kLimbs || (n != m && n != m + 1)) return std::nullopt;
    const mp_limb_t *x = zd->_mp_d, *y = zg->_mp_d;
    constexpr double kLimb = 18446744073709551616.0;  // 2^64
    auto top = [](const mp_limb_t* p, std::size_t k) {
        return static_cast<double>(p[k - 1]) * kLimb + static_cast<double>(p[k - 2]);
    };
    const double q = top(x, n) / top(y, m) * (n > m ? kLimb : 1.0) + 0.5;
    if (!(q >= 1 && q < std::ldexp(1.0, static_cast<int>(std::min(bits, 32u))))) return std::nullopt;
    const auto w = static_cast<mp_limb_t>(q);
    mp_limb_t product[kLimbs + 1];
    product[m] = mpn_mul_1(product, y, static_cast<mp_size_t>(m), w);
    const std::size_t len = m + (product[m] != 0);
    if (len != n || mpn_cmp(product, x, static_cast<mp_size_t>(n)) != 0) return std::nullopt;
    return static_cast<std::uint32_t>(w);
}

std::optional<SharedPart> shared_part(std::span<const Rational> xs, unsigned bits) {
    const fmpz* shared = nullptr;
    Integer g;
    std::size_t past = 0;
    SharedPart out{Integer(), std::vector<std::uint32_t>(xs.size(), 0)};
    // The quotients by the first denominator hold unless a gcd shrinks it.
    bool shrunk = false;
    // G only shrinks: a denominator more than `bits` bits past it rules the
    // form out for good, where each later entry would cost a gcd of its size
    // (a / b of products over one big prime: their denominators carry its
    // square times cofactors past 2^16).
    flint_bitcnt_t widest = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const fmpz* d = fmpq_denref(xs[i].raw());
        if (fmpz_is_one(d)) continue;
        if (!COEFF_IS_MPZ(*d) || fmpz_size(d) < 2) return std::nullopt;
        ++past;
        widest = std::max(widest, fmpz_bits(d));
        if (!shared) {
            shared = d;
            out.parts[i] = 1;
        } else if (const auto s = small_quotient(d, shared, bits)) {
            out.parts[i] = *s;
        } else {
            if (widest > fmpz_bits(shared) + bits) return std::nullopt;
            fmpz_gcd(g.raw(), shared, d);
            if (fmpz_size(g.raw()) < 2) return std::nullopt;
            shared = g.raw();
            shrunk = true;
        }
        if (widest > fmpz_bits(shared) + bits) return std::nullopt;
    }
    if (past < 2) return std::nullopt;
    for (std::size_t i = 0; i < xs.size() && shrunk; ++i) {
        const fmpz* d = fmpq_denref(xs[i].raw());
        if (fmpz_is_one(d)) continue;
        const auto s = small_quotient(d, shared, bits);
        if (!s) return std::nullopt;
        out.parts[i] = *s;
    }
    fmpz_set(out.g.raw(), shared);
    return out;
}

namespace {

// Denominators G s_i with one G past a word and words s_i < 2^32 (one big
// prime or its square times small numbers, say), every other denominator
// 1: the lcm is G lcm(s_i), built on words, and each cofactor
// lcm(s_i) / s_i one word division, where the general route takes a gcd of
// G's size per entry. Nothing when the denominators are not of that form.
std::optional<ClearedDenominators> over_shared_part(std::span<const Rational> xs) {
    std::optional<SharedPart> part = shared_part(xs, 32);
    if (!part) return std::nullopt;
    const fmpz* shared = part->g.raw();
    const std::vector<std::uint32_t>& parts = part->parts;
    Integer small(1);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (parts[i] == 0) continue;
        const std::uint32_t s = parts[i];
        const ulong common = word_gcd::gcd(fmpz_fdiv_ui(small.raw(), s), static_cast<ulong>(s));
        if (common != s) fmpz_mul_ui(small.raw(), small.raw(), s / common);
    }
    ClearedDenominators out{{}, Integer(1)};
    Integer::check_product(shared, small.raw());
    fmpz_mul(out.denominator.raw(), shared, small.raw());
    out.numerators.resize(xs.size());
    Integer cofactor;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const fmpz* n = fmpq_numref(xs[i].raw());
        fmpz* to = out.numerators[i].raw();
        if (parts[i] == 0) {
            Integer::check_product(n, out.denominator.raw());
            fmpz_mul(to, n, out.denominator.raw());
            continue;
        }
        fmpz_divexact_ui(cofactor.raw(), small.raw(), parts[i]);
        Integer::check_product(n, cofactor.raw());
        fmpz_mul(to, n, cofactor.raw());
    }
    return out;
}

}  // namespace

ClearedDenominators clear_denominators(std::span<const Rational> xs) {
    if (auto shared = over_shared_part(xs)) return std::move(*shared);
    ClearedDenominators out{{}, Integer(1)};
    fmpz* den = out.denominator.raw();
    for (const Rational& x : xs) {
        const fmpz* d = fmpq_denref(x.raw());
        if (fmpz_is_one(d)) continue;
        Integer::check_product(den, d);  // the lcm is at most the product: a huge one is a UserError
        if (!COEFF_IS_MPZ(*d)) {
            // A word denominator: the lcm by a word gcd, with no temporaries
            // (rows of small fractions, as matrix products clear them).
            const auto w = static_cast<ulong>(*d);
            const ulong g = word_gcd::gcd(fmpz_fdiv_ui(den, w), w);
            if (g != w) fmpz_mul_ui(den, den, w / g);
            continue;
        }
        // Repeated big denominators (one big prime times small numbers, say)
        // mostly divide the lcm already: one division, not a gcd.
        if (!fmpz_divisible(den, d)) fmpz_lcm(den, den, d);
    }
    out.numerators.resize(xs.size());
    Integer cofactor;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const fmpq* x = xs[i].raw();
        fmpz* n = out.numerators[i].raw();
        const fmpz* d = fmpq_denref(x);
        if (fmpz_equal(d, den)) {
            fmpz_set(n, fmpq_numref(x));
            continue;
        }
        if (COEFF_IS_MPZ(*d)) {
            fmpz_divexact(cofactor.raw(), den, d);
        } else {
            fmpz_divexact_ui(cofactor.raw(), den, static_cast<ulong>(*d));
        }
        Integer::check_product(fmpq_numref(x), cofactor.raw());
        fmpz_mul(n, fmpq_numref(x), cofactor.raw());
    }
    return out;
}

Rational over_scales(Integer&& x, const Integer& r, const Integer& s, ScaleScratch& w) {
    Rational out;
    if (x.is_zero()) return out;
    fmpz* num = x.raw();
    fmpz* den = fmpq_denref(out.raw());  // 1 in a fresh Rational
    // Two word scales whose product is a word: one gcd with the product
    // (bench/poly/rational_functions.py, rows bivariate_30: the scales of
    // its sums are words).
    const fmpz rw = *r.raw(), sw = *s.raw();
    unsigned long long rs;
    if (!COEFF_IS_MPZ(rw) && !COEFF_IS_MPZ(sw) &&
        !__builtin_umulll_overflow(static_cast<ulong>(rw), static_cast<ulong>(sw), &rs) && rs <= COEFF_MAX) {
        fmpz_set_ui(den, static_cast<ulong>(rs));
        if (rs != 1) {
            fmpz_gcd(w.g.raw(), num, den);
            if (!fmpz_is_one(w.g.raw())) {
                const ulong g = fmpz_get_ui(w.g.raw());
                fmpz_divexact_ui(num, num, g);
                fmpz_set_ui(den, static_cast<ulong>(rs) / g);
            }
        }
        fmpz_swap(fmpq_numref(out.raw()), num);
        return out;
    }
    for (const Integer* scale : {&r, &s}) {
        if (scale->is_one()) continue;
        fmpz_gcd(w.g.raw(), num, scale->raw());
        if (fmpz_is_one(w.g.raw())) {
            fmpz_mul(den, den, scale->raw());
            continue;
        }
        fmpz_divexact(num, num, w.g.raw());
        fmpz_divexact(w.t.raw(), scale->raw(), w.g.raw());
        fmpz_mul(den, den, w.t.raw());
    }
    fmpz_swap(fmpq_numref(out.raw()), num);
    return out;
}

Rational over_word_factors(Integer&& x, std::span<const std::uint64_t> fs, const Integer& d) {
    Rational out;
    if (x.is_zero()) return out;
    fmpz* num = x.raw();
    Integer shared(1);
    std::uint64_t word = 1;  // the part of the gcd not yet in shared
    for (std::uint64_t f : fs) {
        if (f == 1) continue;
        const std::uint64_t h = word_gcd::gcd(fmpz_fdiv_ui(num, f), f);
        if (h == 1) continue;
        fmpz_divexact_ui(num, num, h);
        unsigned long long next;
        if (__builtin_umulll_overflow(word, h, &next)) {
            fmpz_mul_ui(shared.raw(), shared.raw(), word);
            next = h;
        }
        word = next;
    }
    fmpz* den = fmpq_denref(out.raw());
    if (shared.is_one()) {
        if (word == 1) fmpz_set(den, d.raw());
        else fmpz_divexact_ui(den, d.raw(), word);
    } else {
        fmpz_mul_ui(shared.raw(), shared.raw(), word);
        fmpz_divexact(den, d.raw(), shared.raw());
    }
    fmpz_swap(fmpq_numref(out.raw()), num);
    return out;
}

}  // namespace zelk_domain::rational
