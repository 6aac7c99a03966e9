/*
 * Accumulates a sum of rational terms in two modes. While each term has inline parts, the sum sits
 * in a 128-bit numerator and a 64-bit denominator updated with overflow checks. The first term
 * that does not fit, or whose addition would overflow, moves the sum into FLINT integers until
 * take. In both modes a term joins over the running denominator with one gcd. The sum is reduced
 * only in take, which resets the accumulator to an empty word sum.
 */
#include "domain/rational_dot.hpp"

#include <flint/fmpq.h>

#include "domain/integer.hpp"
#include "domain/word_gcd.hpp"

namespace zelk_domain::rational {

using zelk_domain::integer::Integer;

RationalDot::RationalDot() {
    fmpz_init(n_);
    // The empty sum is 0/1.
    fmpz_init_set_ui(d_, 1);
    fmpz_init(t_);
    fmpz_init(u_);
    fmpz_init(g_);
}

RationalDot::~RationalDot() {
    fmpz_clear(n_);
    fmpz_clear(d_);
    fmpz_clear(t_);
    fmpz_clear(u_);
    fmpz_clear(g_);
}

namespace {

bool small(const fmpz* v) { return !COEFF_IS_MPZ(*v); }

void set_i128(fmpz_t f, __int128 v) {
    // Two's complement bits split into high and low words, so -1 goes in as all ones and comes out
    // as -1.
    const auto bits = static_cast<unsigned __int128>(v);
    fmpz_set_signed_uiui(f, static_cast<ulong>(bits >> 64), static_cast<ulong>(bits));
}

}  // namespace

bool RationalDot::add_word(__int128 t, std::uint64_t u) {
    if (wn_ == 0) {  // the first term, or a sum that cancelled so far
        wn_ = t;
        wd_ = u;
        return true;
    }
    __int128 s;
    // Equal denominators need only a numerator add.
    if (u == wd_) {
        if (__builtin_add_overflow(wn_, t, &s)) return false;
        wn_ = s;
        return true;
    }
    const std::uint64_t g = word_gcd::gcd(wd_, u);
    if (g == u) {  // u divides d: t*(d/u) over d
        __int128 m;
        if (__builtin_mul_overflow(t, static_cast<__int128>(wd_ / u), &m) || __builtin_add_overflow(wn_, m, &s))
            return false;
        wn_ = s;
        return true;
    }
    // n/d + t/u = (n*(u/g) + t*(d/g)) / (d*(u/g))
    const std::uint64_t ug = u / g;
    // Example: 1/6 + 1/4 has g = 2 and u/g = 2, giving (2 + 3)/12 = 5/12. Nothing is stored until
    // every step has passed its check, so false leaves the sum as it was.
    std::uint64_t d;
    __int128 a, b;
    if (__builtin_mul_overflow(wd_, ug, &d) || __builtin_mul_overflow(wn_, static_cast<__int128>(ug), &a) ||
        __builtin_mul_overflow(t, static_cast<__int128>(wd_ / g), &b) || __builtin_add_overflow(a, b, &s))
        return false;
    wn_ = s;
    wd_ = d;
    return true;
}

void RationalDot::spill() {
    set_i128(n_, wn_);
    fmpz_set_ui(d_, wd_);
    // Every later term takes the FLINT route until take switches back.
    word_ = false;
}

void RationalDot::add_product(const Rational& a, const Rational& b) {
    const fmpq* x = a.raw();
    const fmpq* y = b.raw();
    if (fmpq_is_zero(x) || fmpq_is_zero(y)) return;
    if (word_) {
        const fmpz *xn = fmpq_numref(x), *xd = fmpq_denref(x), *yn = fmpq_numref(y), *yd = fmpq_denref(y);
        // Inline parts are below 2^62 in magnitude, so the numerator product fits __int128; only
        // the denominator product needs the word test.
        if (small(xn) && small(xd) && small(yn) && small(yd)) {
            const auto u = static_cast<unsigned __int128>(*xd) * static_cast<unsigned __int128>(*yd);
            if ((u >> 64) == 0 &&
                add_word(static_cast<__int128>(*xn) * *yn, static_cast<std::uint64_t>(u)))
                return;
        }
        // add_word changed nothing, so after the spill this same term is added through the FLINT
        // route and is not lost.
        spill();
    }
    // UserError is thrown before the products are formed, with the sum untouched.
    Integer::check_product(fmpq_numref(x), fmpq_numref(y));
    Integer::check_product(fmpq_denref(x), fmpq_denref(y));
    fmpz_mul(t_, fmpq_numref(x), fmpq_numref(y));
    fmpz_mul(u_, fmpq_denref(x), fmpq_denref(y));
    add_scratch();
}

void RationalDot::add(const Rational& a) {
    if (a.is_zero()) return;
    if (word_) {
        const fmpz *n = fmpq_numref(a.raw()), *d = fmpq_denref(a.raw());
        // An inline denominator is positive, so the cast keeps its value.
        if (small(n) && small(d) && add_word(*n, static_cast<std::uint64_t>(*d))) return;
        spill();
    }
    fmpz_set(t_, fmpq_numref(a.raw()));
    fmpz_set(u_, fmpq_denref(a.raw()));
    add_scratch();
}

void RationalDot::add_scratch() {
    if (fmpz_is_zero(n_)) {  // the first term, or a sum that cancelled so far
        fmpz_swap(n_, t_);
        fmpz_swap(d_, u_);
        return;
    }
    if (fmpz_equal(u_, d_)) {
        fmpz_add(n_, n_, t_);
        return;
    }
    fmpz_gcd(g_, d_, u_);
    if (fmpz_equal(g_, u_)) {  // u divides d: t*(d/u) over d
        // u_ now holds d/u, the factor that takes t onto d.
        fmpz_divexact(u_, d_, u_);
        Integer::check_product(t_, u_);
        fmpz_addmul(n_, t_, u_);
        return;
    }
    // n/d + t/u = (n*(u/g) + t*(d/g)) / (d*(u/g))
    fmpz_divexact(u_, u_, g_);
    fmpz_divexact(g_, d_, g_);
    // All three sizes are checked before n_ or d_ change, so a throw leaves the sum intact.
    Integer::check_product(n_, u_);
    Integer::check_product(t_, g_);
    Integer::check_product(d_, u_);
    fmpz_mul(n_, n_, u_);
    fmpz_addmul(n_, t_, g_);
    fmpz_mul(d_, d_, u_);
}

Rational RationalDot::take() {
    Rational r;
    if (word_) {
        // A zero sum stays as r's 0/1.
        if (wn_ != 0) {
            const auto bits = static_cast<unsigned __int128>(wn_);
            const unsigned __int128 mag = wn_ < 0 ? -bits : bits;
            // Reducing |wn_| modulo wd_ first keeps the gcd on words: 10/4 gives 10 mod 4 = 2,
            // gcd(4, 2) = 2, so 5/2.
            const std::uint64_t g = word_gcd::gcd(wd_, static_cast<std::uint64_t>(mag % wd_));
            set_i128(fmpq_numref(r.raw()), wn_ / static_cast<__int128>(g));
            fmpz_set_ui(fmpq_denref(r.raw()), wd_ / g);
        }
        wn_ = 0;
        wd_ = 1;
        return r;
    }
    fmpz_swap(fmpq_numref(r.raw()), n_);
    fmpz_swap(fmpq_denref(r.raw()), d_);
    // The FLINT sum has only a common denominator, not lowest terms, so it is reduced here.
    fmpq_canonicalise(r.raw());
    fmpz_zero(n_);
    fmpz_one(d_);
    word_ = true;
    wn_ = 0;
    wd_ = 1;
    return r;
}

}  // namespace zelk_domain::rational
