#include "domain/rational_dot.hpp"

#include <flint/fmpq.h>

#include "domain/integer.hpp"

namespace zelk_domain::rational {

using zelk_domain::integer::Integer;

RationalDot::RationalDot() {
    fmpz_init(n_);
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

void RationalDot::add_product(const Rational& a, const Rational& b) {
    const fmpq* x = a.raw();
    const fmpq* y = b.raw();
    if (fmpq_is_zero(x) || fmpq_is_zero(y)) return;
    Integer::check_product(fmpq_numref(x), fmpq_numref(y));
    Integer::check_product(fmpq_denref(x), fmpq_denref(y));
    fmpz_mul(t_, fmpq_numref(x), fmpq_numref(y));
    fmpz_mul(u_, fmpq_denref(x), fmpq_denref(y));
    add_scratch();
}

void RationalDot::add(const Rational& a) {
    if (a.is_zero()) return;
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
        fmpz_divexact(u_, d_, u_);
        Integer::check_product(t_, u_);
        fmpz_addmul(n_, t_, u_);
        return;
    }
    // n/d + t/u = (n*(u/g) + t*(d/g)) / (d*(u/g))
    fmpz_divexact(u_, u_, g_);
    fmpz_divexact(g_, d_, g_);
    Integer::check_product(n_, u_);
    Integer::check_product(t_, g_);
    Integer::check_product(d_, u_);
    fmpz_mul(n_, n_, u_);
    fmpz_addmul(n_, t_, g_);
    fmpz_mul(d_, d_, u_);
}

Rational RationalDot::take() {
    Rational r;
    fmpz_swap(fmpq_numref(r.raw()), n_);
    fmpz_swap(fmpq_denref(r.raw()), d_);
    fmpq_canonicalise(r.raw());
    fmpz_zero(n_);
    fmpz_one(d_);
    return r;
}

}  // namespace zelk_domain::rational
