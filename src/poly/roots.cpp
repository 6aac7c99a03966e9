#include "poly/roots.hpp"

#include <flint/fmpz.h>
#include <flint/fmpq.h>
#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <optional>
#include <cstdlib>
#include <string>

#include "core/interrupt.hpp"
#include "poly/gcd.hpp"

namespace zelk_poly::roots {

namespace {

// Sign changes of a list of signs, zeros skipped.
template <class Signs>
std::size_t changes(const Signs& signs) {
    std::size_t count = 0;
    int previous = 0;
    for (int s : signs) {
        if (s == 0) continue;
        if (previous != 0 && s != previous) ++count;
        previous = s;
    }
    return count;
}

std::string trim(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t\n\r\f\v");
    if (b == std::string::npos) return "";
    const std::size_t e = s.find_last_not_of(" \t\n\r\f\v");
    return s.substr(b, e - b + 1);
}

std::optional<double> parse_double(const std::string& text) {
    std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size()) return std::nullopt;
    return v;
}

}  // namespace

// 10^10 * (hi - lo) < 2^k: the interval is narrower than 1e-10.
bool narrower_than_1e10(const Integer& lo, const Integer& hi, std::uint32_t k) {
    Integer w = hi - lo;
    w *= Integer(10000000000LL);
    return fmpz_bits(w.raw()) <= k;
}

ExactSturm::ExactSturm(const std::vector<Poly>& sequence) {
    elements_.reserve(sequence.size());
    for (const Poly& p : sequence) {
        Integer den(1);
        for (const Rational& c : p.coeffs) fmpz_lcm(den.raw(), den.raw(), fmpq_denref(c.raw()));
        std::vector<Integer> v(p.coeffs.size());
        Integer t, content;
        for (std::size_t i = 0; i < p.coeffs.size(); ++i) {
            fmpz_divexact(t.raw(), den.raw(), fmpq_denref(p.coeffs[i].raw()));
            fmpz_mul(v[i].raw(), fmpq_numref(p.coeffs[i].raw()), t.raw());
            fmpz_gcd(content.raw(), content.raw(), v[i].raw());
        }
        // Dividing by the positive content keeps every sign and shortens the numbers.
        if (!content.is_zero() && !content.is_one()) {
            for (Integer& c : v) fmpz_divexact(c.raw(), c.raw(), content.raw());
        }
        elements_.push_back(std::move(v));
    }
}

std::uint64_t ExactSturm::root_bound_exponent() const {
    // Fujiwara: |z| <= 2 max_i |a_(n-i) / a_n|^(1/i), and with |a| < 2^bits(a),
    // |a_n| >= 2^(bits(a_n) - 1) each term is below 2^ceil((bits(a_(n-i)) - bits(a_n) + 1) / i).
    const std::vector<Integer>& c = elements_.at(0);
    const std::size_t n = c.size() - 1;
    const std::int64_t lead = static_cast<std::int64_t>(c[n].bits());
    std::int64_t e = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        if (c[n - i].is_zero()) continue;
        const std::int64_t num = static_cast<std::int64_t>(c[n - i].bits()) - lead + 1;
        const std::int64_t ii = static_cast<std::int64_t>(i);
        const std::int64_t up = num >= 0 ? (num + ii - 1) / ii : -((-num) / ii);
        e = std::max(e, up);
    }
    return static_cast<std::uint64_t>(e + 1);
}

Integer homogeneous_value(const std::vector<Integer>& c, const Integer& x, std::uint64_t k) {
    Integer v;
    if (c.empty()) return v;
    // 2^(k d) p(x / 2^k) = sum c_j x^j 2^(k (d - j)), by Horner.
    const std::size_t d = c.size() - 1;
    v = c[d];
    Integer t;
    for (std::size_t j = d; j-- > 0;) {
        fmpz_mul(v.raw(), v.raw(), x.raw());  // sizes are bounded by the bisection depth
        if (c[j].is_zero()) continue;
        fmpz_mul_2exp(t.raw(), c[j].raw(), static_cast<ulong>(k) * (d - j));
        fmpz_add(v.raw(), v.raw(), t.raw());
    }
    return v;
}

int ExactSturm::sign_at(std::size_t i, const Integer& x, std::uint32_t k) const {
    return homogeneous_value(elements_[i], x, k).sign();
}

std::size_t ExactSturm::count_at(const Integer& x, std::uint32_t k) const {
    std::vector<int> signs(elements_.size());
    for (std::size_t i = 0; i < elements_.size(); ++i) signs[i] = sign_at(i, x, k);
    return changes(signs);
}

double coeff_value(const Rational& r) {
    const std::string text = trim(r.to_string());
    if (std::optional<double> v = parse_double(text)) return *v;
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return 0.0;
    std::optional<double> n = parse_double(text.substr(0, slash));
    std::optional<double> d = parse_double(text.substr(slash + 1));
    if (!n || !d || *d == 0.0) return 0.0;
    return *n / *d;
}

std::size_t count_sign_changes(const std::vector<Poly>& sequence, double x) {
    std::vector<int> signs;
    signs.reserve(sequence.size());
    for (const Poly& p : sequence) {
        double sum = 0.0;
        for (std::size_t i = p.coeffs.size(); i-- > 0;) sum = sum * x + coeff_value(p.coeffs[i]);
        signs.push_back(sum > 0.0 ? 1 : (sum == 0.0 ? 0 : -1));  // NaN counts as negative
    }
    return changes(signs);
}

std::size_t count_sign_changes_at_infinity(const std::vector<Poly>& sequence, bool minus) {
    std::vector<int> signs;
    signs.reserve(sequence.size());
    for (const Poly& p : sequence) {
        int s = p.is_zero() ? 0 : p.coeffs.back().sign();
        if (minus && p.degree() % 2 == 1) s = -s;
        signs.push_back(s);
    }
    return changes(signs);
}

double dyadic_to_double(const Integer& x, std::uint32_t k) {
    if (x.is_zero()) return 0.0;
    slong e = 0;
    double m = fmpz_get_d_2exp(&e, x.raw());
    return std::ldexp(m, static_cast<int>(std::max<slong>(std::min<slong>(e - static_cast<slong>(k), 1 << 20), -(1 << 20))));
}

}  // namespace zelk_poly::roots

namespace zelk_poly::dense {

using zelk_poly::roots::ExactSturm;
using zelk_poly::roots::RootInterval;

template <zelk_domain::domain::EuclideanDomain D>
std::vector<DenseUnivariatePolynomial<D>> DenseUnivariatePolynomial<D>::sturm_sequence() const
    requires std::is_same_v<D, RationalDomain>
{
    std::vector<DenseUnivariatePolynomial> seq;
    if (is_zero()) return seq;
    seq.push_back(*this);
    DenseUnivariatePolynomial d = derivative();
    if (d.is_zero()) return seq;
    seq.push_back(std::move(d));
    for (;;) {
        zelk_core::interrupt::poll();
        const DenseUnivariatePolynomial& b = seq.back();
        const DenseUnivariatePolynomial& a = seq[seq.size() - 2];
        // Any positive multiple of the negated remainder keeps the sign
        // pattern. Scaling by |lc(b)|^(delta+1) at every step compounds into
        // doubly exponential coefficient growth (degree 20 would take
        // minutes), so each new element is scaled to leading coefficient +-1.
        auto qr = a.div_rem(b);
        if (!qr || qr->second.is_zero()) break;
        DenseUnivariatePolynomial r = std::move(qr->second);
        seq.push_back(r.mul_scalar(domain.neg(*domain.inv(r.coeffs.back().abs()))));
    }
    return seq;
}

namespace {

// One interval of the bisection with the Sturm counts at its two ends.
struct Entry {
    Integer lo, hi;
    std::uint32_t k;
    std::size_t count_lo, count_hi;
};

RootInterval make_interval(Integer lo, Integer hi, std::uint32_t k) {
    RootInterval r;
    r.lo = zelk_poly::roots::dyadic_to_double(lo, k);
    r.hi = zelk_poly::roots::dyadic_to_double(hi, k);
    r.lo_num = std::move(lo);
    r.hi_num = std::move(hi);
    r.exponent = k;
    return r;
}

// x / 2^a as a numerator over 2^b, rounded down.
Integer rescale(const Integer& x, std::uint64_t a, std::uint64_t b) {
    Integer r;
    if (b >= a) fmpz_mul_2exp(r.raw(), x.raw(), b - a);
    else fmpz_fdiv_q_2exp(r.raw(), x.raw(), a - b);
    return r;
}

// ceil(max |a_i| / |a_n| + 1), over the coefficients below the leading one:
// every root lies in (-B, B), and (-B, B] is where the bisection starts.
Integer cauchy_bound(const std::vector<Rational>& coeffs) {
    Rational m;
    for (std::size_t i = 0; i + 1 < coeffs.size(); ++i) m = std::max(m, coeffs[i].abs());
    Rational bound = m / coeffs.back().abs() + Rational(1);
    Integer b;
    fmpz_cdiv_q(b.raw(), fmpq_numref(bound.raw()), fmpq_denref(bound.raw()));
    return b;
}

// Fast path: the roots are located numerically and each one's final cell is
// proved by exact signs at the cell's ends; Descartes' rule of signs then
// proves that no root is missing. Any doubt sends the caller to the Sturm
// bisection, which gives the same cells (a cell of the final level holding
// exactly one root is what the bisection ends in).

// Double-double numbers, for polishing roots beyond double precision. Not
// rigorous: their only job is to point at the right cell, which is then proved.
struct DD {
    double hi = 0.0, lo = 0.0;
};

inline DD two_sum(double a, double b) {
    const double s = a + b, bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

inline DD quick_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

inline DD two_prod(double a, double b) {
    constexpr double split = 134217729.0;  // 2^27 + 1
    const double p = a * b;
    const double ta = split * a, ah = ta - (ta - a), al = a - ah;
    const double tb = split * b, bh = tb - (tb - b), bl = b - bh;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

inline DD operator+(DD a, DD b) {
    DD s = two_sum(a.hi, b.hi);
    return quick_two_sum(s.hi, s.lo + a.lo + b.lo);
}

inline DD operator-(DD a) { return {-a.hi, -a.lo}; }
inline DD operator-(DD a, DD b) { return a + (-b); }

inline DD operator*(DD a, DD b) {
    DD p = two_prod(a.hi, b.hi);
    return quick_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline DD operator/(DD a, DD b) {
    const double q1 = a.hi / b.hi;
    DD r = a - b * DD{q1, 0.0};
    const double q2 = r.hi / b.hi;
    r = r - b * DD{q2, 0.0};
    return quick_two_sum(q1, q2) + DD{r.hi / b.hi, 0.0};
}

// p and p' by Horner's rule in double-double; with a fused multiply-add
// where the processor has one (same results up to rounding, a third of the work).
template <bool Fma>
[[gnu::always_inline]] inline DD mul_dd(DD a, DD b) {
    DD p;
    if constexpr (Fma) {
        const double h = a.hi * b.hi;
        p = {h, __builtin_fma(a.hi, b.hi, -h)};
    } else {
        p = two_prod(a.hi, b.hi);
    }
    return quick_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// Four points at once: Horner's rule is a chain of dependent operations, and
// four independent chains keep the processor busy.
template <bool Fma>
[[gnu::always_inline]] inline void horner_dd(const DD* c, std::size_t n, const DD* x, DD* p, DD* dp) {
    DD pv[4], dv[4];
    for (int l = 0; l < 4; ++l) {
        pv[l] = c[n];
        dv[l] = DD{};
    }
    for (std::size_t j = n; j-- > 0;) {
        for (int l = 0; l < 4; ++l) {
            dv[l] = mul_dd<Fma>(dv[l], x[l]) + pv[l];
            pv[l] = mul_dd<Fma>(pv[l], x[l]) + c[j];
        }
    }
    for (int l = 0; l < 4; ++l) {
        p[l] = pv[l];
        dp[l] = dv[l];
    }
}

__attribute__((target("fma"))) void horner_dd_fma(const DD* c, std::size_t n, const DD* x, DD* p, DD* dp) {
    horner_dd<true>(c, n, x, p, dp);
}

void horner_dd_plain(const DD* c, std::size_t n, const DD* x, DD* p, DD* dp) { horner_dd<false>(c, n, x, p, dp); }

// p and p' at the four points x[0..3].
void horner_dd(const DD* c, std::size_t n, const DD* x, DD* p, DD* dp) {
    static const bool fma = __builtin_cpu_supports("fma");
    if (fma) horner_dd_fma(c, n, x, p, dp);
    else horner_dd_plain(c, n, x, p, dp);
}

DD to_dd(const Integer& c) {
    const double hi = fmpz_get_d(c.raw());
    if (!std::isfinite(hi)) return {hi, 0.0};
    Integer rest;
    fmpz_set_d(rest.raw(), hi);
    fmpz_sub(rest.raw(), c.raw(), rest.raw());
    return quick_two_sum(hi, fmpz_get_d(rest.raw()));
}

// Sign variations of a coefficient list, zeros skipped; odd-degree terms
// negated when `negate_odd` (the variations of p(-x)).
std::size_t coefficient_variations(const std::vector<Integer>& c, bool negate_odd) {
    std::size_t count = 0;
    int previous = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
        int s = c[i].sign();
        if (negate_odd && i % 2 == 1) s = -s;
        if (s == 0) continue;
        if (previous != 0 && s != previous) ++count;
        previous = s;
    }
    return count;
}

// Approximations to all complex roots of the polynomial with double
// coefficients a (ascending, a.back() == 1), by the Aberth-Ehrlich iteration;
// nothing when the numbers leave the double range.
std::optional<std::vector<std::complex<double>>> aberth(const std::vector<double>& a) {
    using C = std::complex<double>;
    const std::size_t n = a.size() - 1;
    // Start on a circle about the centroid of the roots, of radius the
    // geometric mean of their distances from it (from the shifted polynomial).
    const double centre = -a[n - 1] / double(n);
    std::vector<double> q(a);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = n - 1; j >= i && j < n; --j) q[j] += centre * q[j + 1];
    }
    double radius = std::pow(std::abs(q[0]), 1.0 / double(n));
    if (!(radius > 0.0) || !std::isfinite(radius)) {
        radius = 0.0;  // a root at the centroid: fall back on Fujiwara's bound
        for (std::size_t i = 1; i <= n; ++i) radius = std::max(radius, std::pow(std::abs(q[n - i]), 1.0 / double(i)));
    }
    if (!(radius > 0.0) || !std::isfinite(radius) || !std::isfinite(centre)) return std::nullopt;
    std::vector<C> z(n);
    std::vector<bool> done(n, false);
    for (std::size_t i = 0; i < n; ++i) z[i] = centre + std::polar(radius, 2.0 * M_PI * double(i) / double(n) + 0.4);
    // Complex arithmetic by hand: the library's division and modulus guard
    // against overflow at a cost that dominates here; the range is checked instead.
    const double eps = std::ldexp(1.0, -52) * 4.0 * double(n);
    std::vector<double> re(n), im(n);
    for (std::size_t i = 0; i < n; ++i) {
        re[i] = z[i].real();
        im[i] = z[i].imag();
    }
    std::size_t open = n;
    for (int sweep = 0; sweep < 200 && open > 0; ++sweep) {
        zelk_core::interrupt::poll();
        for (std::size_t i = 0; i < n; ++i) {
            if (done[i]) continue;
            const double xr = re[i], xi = im[i];
            const double ax = std::sqrt(xr * xr + xi * xi);
            double pr = 1.0, pi = 0.0, dr = 0.0, di = 0.0, bound = 1.0;
            for (std::size_t j = n; j-- > 0;) {
                const double ndr = dr * xr - di * xi + pr, ndi = dr * xi + di * xr + pi;
                dr = ndr;
                di = ndi;
                const double npr = pr * xr - pi * xi + a[j], npi = pr * xi + pi * xr;
                pr = npr;
                pi = npi;
                bound = bound * ax + std::abs(a[j]);
            }
            const double p2 = pr * pr + pi * pi, d2 = dr * dr + di * di;
            if (!std::isfinite(bound * bound) || !std::isfinite(p2) || !std::isfinite(d2) || d2 == 0.0) return std::nullopt;
            if (p2 <= (eps * bound) * (eps * bound)) {
                done[i] = true;
                --open;
                continue;
            }
            // ratio = p / p'
            const double rr = (pr * dr + pi * di) / d2, ri = (pi * dr - pr * di) / d2;
            double sr = 0.0, si = 0.0;
            for (std::size_t j = 0; j < n; ++j) {
                if (j == i) continue;
                const double ur = xr - re[j], ui = xi - im[j];
                const double inv = 1.0 / (ur * ur + ui * ui);
                sr += ur * inv;
                si -= ui * inv;
            }
            // w = ratio / (1 - ratio s)
            const double qr = 1.0 - (rr * sr - ri * si), qi = -(rr * si + ri * sr);
            const double q2 = qr * qr + qi * qi;
            const double wr = (rr * qr + ri * qi) / q2, wi = (ri * qr - rr * qi) / q2;
            if (!std::isfinite(wr) || !std::isfinite(wi)) return std::nullopt;
            re[i] = xr - wr;
            im[i] = xi - wi;
            if (wr * wr + wi * wi <= 1e-30 * (re[i] * re[i] + im[i] * im[i])) {
                done[i] = true;
                --open;
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) z[i] = C(re[i], im[i]);
    return z;
}

// Signs of an integer polynomial at dyadic points x = N / 2^level, by Horner's
// rule in fixed point with F fraction bits on machine words: each step keeps
// floor-free truncated products, an error below one unit, so after d steps the
// value is within sum_(j<d) |x|^j units of 2^F p(x). A sign is reported only
// when the computed value clears that bound; otherwise the caller evaluates exactly.
class FixedHorner {
public:
    FixedHorner(const std::vector<Integer>& c, std::uint32_t level, double max_abs_x)
        : level_(level), degree_(c.size() - 1) {
        const double ax = std::max(1.0, max_abs_x) * (1.0 + 1e-9);
        // Fraction bits: the error bound plus some headroom for small |p(x)|.
        const double err_bits = std::log2(double(degree_) + 1.0) + double(degree_) * std::log2(ax) + 4.0;
        double value_bits = 0.0;  // log2 of sum |c_j| |x|^j
        for (std::size_t j = 0; j < c.size(); ++j) {
            if (c[j].is_zero()) continue;
            value_bits = std::max(value_bits, double(c[j].bits()) + double(j) * std::log2(ax));
        }
        value_bits += std::log2(double(c.size())) + 2.0;
        if (!std::isfinite(err_bits) || !std::isfinite(value_bits) || err_bits > 1e5 || value_bits > 1e5) return;
        frac_ = std::max<std::uint64_t>(level, static_cast<std::uint64_t>(err_bits)) + 24;
        const std::uint64_t total = frac_ + static_cast<std::uint64_t>(value_bits) + 64;
        limbs_ = total / GMP_NUMB_BITS + 2;
        coeffs_.resize(c.size());
        Integer t;
        for (std::size_t j = 0; j < c.size(); ++j) {
            fmpz_mul_2exp(t.raw(), c[j].raw(), frac_);
            coeffs_[j] = to_limbs(t);
        }
        prod_.resize(2 * limbs_ + 2);
        vbuf_.resize(limbs_ + 2);
        ok_ = true;
    }

    // The sign of p at N / 2^level when the fixed-point value settles it.
    std::optional<int> sign_at(const Integer& n, double abs_x) const {
        if (!ok_) return std::nullopt;
        const double ax = std::max(1.0, abs_x) * (1.0 + 1e-9);
        const double err_bits = std::ceil(std::log2(double(degree_) + 1.0) + double(degree_ == 0 ? 0 : degree_ - 1) * std::log2(ax)) + 2.0;
        if (!(err_bits < double(frac_))) return std::nullopt;
        fmpz_mul_2exp(scratch_.raw(), n.raw(), frac_ - level_);
        to_limbs(scratch_, x_);
        const Num& x = x_;
        if (x.limbs.size() >= limbs_) return std::nullopt;
        std::vector<mp_limb_t>& prod = prod_;
        std::vector<mp_limb_t>& vbuf = vbuf_;
        const Num& top = coeffs_[degree_];
        std::size_t vn = top.limbs.size();
        bool vneg = top.negative;
        std::copy(top.limbs.begin(), top.limbs.end(), vbuf.begin());
        const std::size_t xn = x.limbs.size();
        const std::size_t drop = frac_ / GMP_NUMB_BITS;
        const unsigned bits = unsigned(frac_ % GMP_NUMB_BITS);
        for (std::size_t j = degree_; j-- > 0;) {
            // v := trunc(v x / 2^F) + C_j
            std::size_t sn = 0;
            const bool sneg = vneg != x.negative;
            if (vn != 0 && xn != 0) {
                const std::size_t pn = vn + xn;
                if (vn >= xn) mpn_mul(prod.data(), vbuf.data(), mp_size_t(vn), x.limbs.data(), mp_size_t(xn));
                else mpn_mul(prod.data(), x.limbs.data(), mp_size_t(xn), vbuf.data(), mp_size_t(vn));
                if (pn > drop) {
                    sn = pn - drop;
                    if (bits != 0) mpn_rshift(prod.data() + drop, prod.data() + drop, mp_size_t(sn), bits);
                    while (sn != 0 && prod[drop + sn - 1] == 0) --sn;
                }
            }
            const mp_limb_t* s = prod.data() + drop;
            const Num& c = coeffs_[j];
            const std::size_t cn = c.limbs.size();
            if (sn == 0) {
                std::copy(c.limbs.begin(), c.limbs.end(), vbuf.begin());
                vn = cn;
                vneg = c.negative;
            } else if (cn == 0) {
                if (sn > vbuf.size()) return std::nullopt;
                std::copy(s, s + sn, vbuf.begin());
                vn = sn;
                vneg = sneg;
            } else if (sneg == c.negative) {
                const bool s_big = sn >= cn;
                const mp_limb_t* bp = s_big ? s : c.limbs.data();
                const mp_limb_t* lp = s_big ? c.limbs.data() : s;
                const std::size_t bn = s_big ? sn : cn, ln = s_big ? cn : sn;
                if (bn + 1 > vbuf.size()) return std::nullopt;
                vbuf[bn] = mpn_add(vbuf.data(), bp, mp_size_t(bn), lp, mp_size_t(ln));
                vn = bn + 1;
                vneg = sneg;
            } else {
                int cmp = sn != cn ? (sn > cn ? 1 : -1) : mpn_cmp(s, c.limbs.data(), mp_size_t(sn));
                if (cmp == 0) {
                    vn = 0;
                    vneg = false;
                } else {
                    const mp_limb_t* hp = cmp > 0 ? s : c.limbs.data();
                    const mp_limb_t* lp = cmp > 0 ? c.limbs.data() : s;
                    const std::size_t hn = cmp > 0 ? sn : cn, ln = cmp > 0 ? cn : sn;
                    if (hn > vbuf.size()) return std::nullopt;
                    mpn_sub(vbuf.data(), hp, mp_size_t(hn), lp, mp_size_t(ln));
                    vn = hn;
                    vneg = cmp > 0 ? sneg : c.negative;
                }
            }
            while (vn != 0 && vbuf[vn - 1] == 0) --vn;
            if (vn >= limbs_) return std::nullopt;
        }
        if (vn == 0) return std::nullopt;
        const double v_bits = double((vn - 1) * GMP_NUMB_BITS) + double(64 - __builtin_clzll(vbuf[vn - 1]));
        if (v_bits <= err_bits + 1.0) return std::nullopt;
        return vneg ? -1 : 1;
    }

private:
    struct Num {
        bool negative = false;
        std::vector<mp_limb_t> limbs;  // magnitude, no high zero limb
    };

    static void trim(Num& a) {
        while (!a.limbs.empty() && a.limbs.back() == 0) a.limbs.pop_back();
        if (a.limbs.empty()) a.negative = false;
    }

    static void to_limbs(const Integer& v, Num& r) {
        r.negative = fmpz_sgn(v.raw()) < 0;
        r.limbs.clear();
        if (!COEFF_IS_MPZ(*v.raw())) {
            const slong c = *v.raw();
            if (c != 0) r.limbs.push_back(mp_limb_t(c < 0 ? -(ulong)c : (ulong)c));
            return;
        }
        const __mpz_struct* z = COEFF_TO_PTR(*v.raw());
        r.limbs.assign(z->_mp_d, z->_mp_d + mpz_size(z));
    }

    static Num to_limbs(const Integer& v) {
        Num r;
        to_limbs(v, r);
        return r;
    }

    std::uint32_t level_;
    std::size_t degree_;
    std::uint64_t frac_ = 0;
    std::size_t limbs_ = 0;
    bool ok_ = false;
    std::vector<Num> coeffs_;
    // Working space, kept from call to call.
    mutable Integer scratch_;
    mutable Num x_;
    mutable std::vector<mp_limb_t> prod_, vbuf_;
};

std::optional<std::vector<RootInterval>> located_roots(const DenseUnivariatePolynomial<RationalDomain>& poly,
                                                       const std::function<std::size_t()>& distinct_real_roots) {
    const std::vector<Rational>& coeffs = poly.coeffs;
    // Integer coefficients, and the Cauchy bound and final level of the bisection.
    Integer den(1);
    for (const Rational& c : coeffs) fmpz_lcm(den.raw(), den.raw(), fmpq_denref(c.raw()));
    std::vector<Integer> f;
    f.reserve(coeffs.size());
    for (const Rational& c : coeffs) f.push_back(c.numer() * (den / c.denom()));
    Integer b = cauchy_bound(coeffs);
    Integer two_b = b + b;
    const std::uint64_t level64 = (two_b * Integer(10000000000LL)).bits();
    if (level64 > 4000) return std::nullopt;
    const std::uint32_t level = static_cast<std::uint32_t>(level64);
    Integer origin = -b;
    origin <<= level;  // numerator of -B at the final level

    // g: f without its roots at zero.
    std::size_t zeros = 0;
    while (f[zeros].is_zero()) ++zeros;
    std::vector<Integer> g(f.begin() + static_cast<std::ptrdiff_t>(zeros), f.end());
    const std::size_t n = g.size() - 1;
    const std::size_t v_plus = coefficient_variations(g, false), v_minus = coefficient_variations(g, true);
    if (n > 400) return std::nullopt;

    Integer cells(1);
    cells <<= level;
    Integer zero_cell(1);
    zero_cell <<= level - 1;
    zero_cell -= Integer(1);  // the cell (-2B, 0]
    std::vector<Integer> found;  // cell indices, proved to hold a root of g
    if (v_plus + v_minus > 0) {
        std::vector<double> a(n + 1);
        slong lead_exp = 0;
        const double lead = fmpz_get_d_2exp(&lead_exp, g[n].raw());
        for (std::size_t i = 0; i <= n; ++i) {
            if (g[i].is_zero()) continue;
            slong e = 0;
            const double m = fmpz_get_d_2exp(&e, g[i].raw());
            const slong shift = e - lead_exp;
            if (shift > 900 || shift < -900) return std::nullopt;
            a[i] = std::ldexp(m / lead, static_cast<int>(shift));
        }
        a[n] = 1.0;
        std::optional<std::vector<std::complex<double>>> z = aberth(a);
        if (!z) return std::nullopt;
        std::vector<DD> gd(n + 1);
        for (std::size_t i = 0; i <= n; ++i) {
            gd[i] = to_dd(g[i]);
            if (!std::isfinite(gd[i].hi)) return std::nullopt;
        }
        const double cell_width = zelk_poly::roots::dyadic_to_double(two_b, level);
        // The candidates for real roots, polished together by the Aberth
        // iteration on the real line in double-double arithmetic: each one is
        // kept away from the others, so two do not settle on the same root.
        std::vector<DD> xs;
        for (const std::complex<double>& root : *z) {
            if (std::abs(root.imag()) <= 0.5 * std::abs(root)) xs.push_back(DD{root.real(), 0.0});
        }
        const std::size_t m = xs.size();
        std::vector<double> gh(n + 1);
        for (std::size_t i = 0; i <= n; ++i) gh[i] = gd[i].hi;
        std::vector<DD> dps(m), vals(m);
        std::vector<char> settled(m, 0);
        std::size_t open = m;
        for (int sweep = 0; sweep < 40 && open > 0; ++sweep) {
            zelk_core::interrupt::poll();
            if (sweep == 0) {
                for (std::size_t i = 0; i < m; ++i) {
                    // Roots that double precision already pins down need no more.
                    const double xh = xs[i].hi, ax = std::abs(xh);
                    double ph = gh[n], dh = 0.0, bp = std::abs(gh[n]), bd = 0.0;
                    for (std::size_t j = n; j-- > 0;) {
                        dh = dh * xh + ph;
                        bd = bd * ax + bp;
                        ph = ph * xh + gh[j];
                        bp = bp * ax + std::abs(gh[j]);
                    }
                    const double noise = 1e-15 * double(n + 1);
                    if (std::isfinite(bp) && std::isfinite(bd) && std::abs(dh) > 4.0 * noise * bd &&
                        (std::abs(ph) + noise * bp) <= cell_width * 1e-3 * 0.5 * std::abs(dh)) {
                        dps[i] = DD{dh, 0.0};
                        settled[i] = 1;
                        --open;
                    }
                }
            }
            std::vector<std::size_t> todo;
            for (std::size_t i = 0; i < m; ++i) {
                if (!settled[i]) todo.push_back(i);
            }
            for (std::size_t b = 0; b < todo.size(); b += 4) {
                DD x4[4], p4[4], d4[4];
                for (std::size_t l = 0; l < 4; ++l) x4[l] = xs[todo[std::min(b + l, todo.size() - 1)]];
                horner_dd(gd.data(), n, x4, p4, d4);
                for (std::size_t l = 0; l < 4 && b + l < todo.size(); ++l) {
                    vals[todo[b + l]] = p4[l];
                    dps[todo[b + l]] = d4[l];
                }
            }
            for (std::size_t i : todo) {
                const DD x = xs[i];
                const DD p = vals[i], dp = dps[i];
                if (p.hi == 0.0) {
                    settled[i] = 1;
                    --open;
                    continue;
                }
                if (dp.hi == 0.0 || !std::isfinite(dp.hi) || !std::isfinite(p.hi)) {
                    settled[i] = 2;  // given up
                    --open;
                    continue;
                }
                // The step is small beside x: double precision serves for it.
                const double ratio = (p.hi + p.lo) / (dp.hi + dp.lo);
                double s = 0.0, nearest = INFINITY;
                for (std::size_t j = 0; j < m; ++j) {
                    if (j == i || xs[j].hi == x.hi) continue;
                    const double u = x.hi - xs[j].hi;
                    s += 1.0 / u;
                    nearest = std::min(nearest, std::abs(u));
                }
                const double step = ratio / (1.0 - ratio * s);
                if (!std::isfinite(step)) {
                    settled[i] = 2;
                    --open;
                    continue;
                }
                xs[i] = x - DD{step, 0.0};
                // Near a simple root the error after a step is about step^2 |p''/2p'|, and
                // |p''/p'| is at most about 2n / (distance to the nearest other root).
                const double tolerance = cell_width * 1e-3;
                if (std::abs(step) <= tolerance ||
                    (std::abs(step) <= 1e-3 * nearest && double(n) * step * step <= tolerance * nearest)) {
                    settled[i] = 1;
                    --open;
                }
            }
        }
        double max_abs = 0.0;
        for (std::size_t i = 0; i < m; ++i) {
            if (settled[i] == 1) max_abs = std::max(max_abs, std::abs(xs[i].hi));
        }
        const FixedHorner fixed(g, level, max_abs + 1.0);
        auto sign_of_g = [&](const Integer& end) {
            const double abs_x = std::abs(zelk_poly::roots::dyadic_to_double(end, level));
            if (std::optional<int> s = fixed.sign_at(end, abs_x)) return *s;
            return zelk_poly::roots::homogeneous_value(g, end, level).sign();
        };
        for (std::size_t i = 0; i < m; ++i) {
            if (settled[i] != 1 || dps[i].hi == 0.0) continue;
            const DD x = xs[i];
            const DD dp = dps[i];
            const int sigma = dp.hi > 0.0 ? 1 : -1;  // the sign of g just above the root
            // The cell index from the approximation, then proved (or corrected) by signs.
            Integer num, t;
            fmpz_set_d_2exp(num.raw(), x.hi, level);
            fmpz_set_d_2exp(t.raw(), x.lo, level);
            num += t;
            Integer j;
            fmpz_cdiv_q(j.raw(), (num - origin).raw(), two_b.raw());
            j -= Integer(1);
            bool proved = false;
            for (int walk = 0; walk < 4 && !proved; ++walk) {
                if (j < Integer(0) || j >= cells) break;
                const Integer left = origin + j * two_b;
                const Integer right = left + two_b;
                const int s_right = sign_of_g(right);
                if (s_right != 0 && s_right != sigma) {
                    j += Integer(1);
                    continue;
                }
                const int s_left = sign_of_g(left);
                if (s_left == 0 || s_left == sigma) {
                    j -= Integer(1);
                    continue;
                }
                proved = true;  // g changes sign on (left, right] or vanishes at right
            }
            if (!proved) continue;
            if (std::find(found.begin(), found.end(), j) == found.end()) found.push_back(std::move(j));
        }
    }
    // Each proved cell holds a root; as many cells on each side as Descartes'
    // bound allows leaves room for no other root, nor for a repeated one.
    // Failing that, as many cells in all as the Sturm sequence counts distinct
    // real roots leaves room for no other root.
    std::size_t positive = 0, negative = 0;
    for (const Integer& j : found) {
        if (j > zero_cell) ++positive;
        else ++negative;
        if (zeros > 0 && j == zero_cell) return std::nullopt;  // shares the cell of 0
    }
    if ((positive != v_plus || negative != v_minus) && distinct_real_roots() != found.size() + (zeros > 0 ? 1 : 0)) {
        return std::nullopt;
    }
    if (zeros > 0) found.push_back(zero_cell);
    std::sort(found.begin(), found.end(), [](const Integer& u, const Integer& v) { return u > v; });
    std::vector<RootInterval> out;
    out.reserve(found.size());
    for (const Integer& j : found) {
        Integer left = origin + j * two_b;
        Integer right = left + two_b;
        out.push_back(make_interval(std::move(left), std::move(right), level));
    }
    return out;
}

// The cell of the level-K grid of (lo, hi] / 2^k (cells of numerator width
// hi - lo over 2^K) that holds the single simple root r, found from an
// approximation by Newton's method and proved by signs; nothing when the
// approximation does not settle it. The cell is the one that halving the
// interval would end in: halving only ever keeps the half holding r.
std::optional<RootInterval> newton_cell(const std::vector<Integer>& f, const std::vector<Integer>& df,
                                        const Integer& lo, const Integer& hi, std::uint32_t k, std::uint32_t big_k,
                                        int sign_hi) {
    const Integer w = hi - lo;
    // x >= r for x in [lo, hi] / 2^k: lo lies below r; elsewhere the sign of f tells.
    auto at_or_above = [&](const Integer& x, std::uint32_t level) {
        if (x == rescale(lo, k, level)) return false;
        const int s = zelk_poly::roots::homogeneous_value(f, x, level).sign();
        return s == 0 || s == sign_hi;
    };
    // Working precision: a sixty-fourth of a final cell.
    const std::int64_t p_signed = static_cast<std::int64_t>(big_k) - static_cast<std::int64_t>(w.bits()) + 6;
    if (p_signed < 0) return std::nullopt;
    const std::uint64_t p = static_cast<std::uint64_t>(p_signed);
    const Integer lo_p = rescale(lo, k, p), hi_p = rescale(hi, k, p) + Integer(1);
    Integer m = rescale(lo + hi, k + 1, p);
    bool settled = false;
    for (int iter = 0; iter < 8 && !settled; ++iter) {
        zelk_core::interrupt::poll();
        Integer fv = zelk_poly::roots::homogeneous_value(f, m, p);
        if (fv.is_zero()) break;
        Integer dv = zelk_poly::roots::homogeneous_value(df, m, p);
        if (dv.is_zero()) return std::nullopt;
        // f / f' at m / 2^p is fv / (dv 2^p): the step in units of 2^-p is fv / dv.
        Integer step;
        fmpz_fdiv_q(step.raw(), fv.raw(), dv.raw());
        m -= step;
        if (m <= lo_p || m >= hi_p) return std::nullopt;
        settled = step.bits() <= 2;
    }
    // Cell index j from the approximation, then a short walk proved by signs.
    const std::uint64_t e = std::max<std::uint64_t>(big_k, p);
    const Integer lo_k = rescale(lo, k, big_k);
    Integer j;
    fmpz_cdiv_q(j.raw(), (rescale(m, p, e) - rescale(lo_k, big_k, e)).raw(), rescale(w, big_k, e).raw());
    j -= Integer(1);
    Integer cells(1);
    cells <<= big_k - k;
    for (int walk = 0; walk < 4; ++walk) {
        if (j < Integer(0)) j = Integer(0);
        if (j >= cells) j = cells - Integer(1);
        Integer left = lo_k + j * w;
        Integer right = left + w;
        if (!at_or_above(right, big_k)) {
            j += Integer(1);
        } else if (at_or_above(left, big_k)) {
            j -= Integer(1);
        } else {
            return make_interval(std::move(left), std::move(right), big_k);
        }
    }
    return std::nullopt;
}

// (lo, hi] / 2^k holds exactly one root, a simple one: the interval is halved
// until it is narrower than 1e-10, keeping the half that holds the root (a
// root on a midpoint belongs to the left half, as with the Sturm counts on
// half-open intervals). Newton's method usually names the final cell at once.
RootInterval refine(const ExactSturm& s, const std::vector<Integer>& df, Integer lo, Integer hi, std::uint32_t k) {
    int sign_hi = s.sign_at(0, hi, k);
    Integer scaled_w = hi - lo;
    scaled_w *= Integer(10000000000LL);
    const std::uint32_t big_k = std::max<std::uint32_t>(k, static_cast<std::uint32_t>(scaled_w.bits()));
    if (big_k - k > 8) {
        if (sign_hi == 0) {  // the root is hi: the last cell
            Integer top = rescale(hi, k, big_k);
            Integer bottom = top - (hi - lo);
            return make_interval(std::move(bottom), std::move(top), big_k);
        }
        if (auto cell = newton_cell(s.element(0), df, lo, hi, k, big_k, sign_hi)) return std::move(*cell);
    }
    while (!zelk_poly::roots::narrower_than_1e10(lo, hi, k)) {
        zelk_core::interrupt::poll();
        Integer mid = lo + hi;
        lo += lo;
        hi += hi;
        ++k;
        const int sign_mid = s.sign_at(0, mid, k);
        if (sign_mid != 0 && (sign_hi == 0 || sign_mid != sign_hi)) {
            lo = std::move(mid);  // the root is in (mid, hi]
        } else {
            hi = std::move(mid);
            sign_hi = sign_mid;
        }
    }
    return make_interval(std::move(lo), std::move(hi), k);
}

}  // namespace

template <zelk_domain::domain::EuclideanDomain D>
std::vector<RootInterval> DenseUnivariatePolynomial<D>::isolate_real_roots() const
    requires std::is_same_v<D, RationalDomain>
{
    std::vector<RootInterval> out;
    if (degree() < 1) return out;
    // Square-free part: every real root is simple, so no sequence element
    // vanishes with f and the counts locate repeated roots too.
    // Any associate of gcd(f, f') serves, so it is taken over the integers.
    // Computed only when needed, and then once.
    std::vector<DenseUnivariatePolynomial> seq;
    bool prepared = false;
    auto prepare = [&] {
        if (prepared) return;
        prepared = true;
        DenseUnivariatePolynomial f = *this;
        DenseUnivariatePolynomial<IntegerDomain> fz(IntegerDomain{});
        Integer den(1);
        for (const Rational& c : coeffs) fmpz_lcm(den.raw(), den.raw(), fmpq_denref(c.raw()));
        for (const Rational& c : coeffs) fz.coeffs.push_back(c.numer() * (den / c.denom()));
        DenseUnivariatePolynomial<IntegerDomain> g = fz.gcd(fz.derivative());
        if (g.degree() > 0) {
            f.coeffs.clear();
            auto qr = fz.div_rem(g);
            for (const Integer& c : qr->first.coeffs) f.coeffs.emplace_back(c);
        }
        seq = f.sturm_sequence();
    };
    // The number of distinct real roots, from the Sturm sequence.
    auto distinct_real_roots = [&]() -> std::size_t {
        prepare();
        if (seq.size() < 2) return 0;
        const std::size_t lo = zelk_poly::roots::count_sign_changes_at_infinity(seq, true);
        const std::size_t hi = zelk_poly::roots::count_sign_changes_at_infinity(seq, false);
        return lo > hi ? lo - hi : 0;
    };
    if (std::optional<std::vector<RootInterval>> located = located_roots(*this, distinct_real_roots)) {
        return std::move(*located);
    }
    prepare();
    if (seq.size() < 2) return out;
    const std::size_t v_minus = zelk_poly::roots::count_sign_changes_at_infinity(seq, true);
    const std::size_t v_plus = zelk_poly::roots::count_sign_changes_at_infinity(seq, false);
    if (v_plus >= v_minus) return out;
    const std::size_t total = v_minus - v_plus;

    const Integer b = cauchy_bound(coeffs);

    const ExactSturm exact(seq);
    const std::uint64_t root_exponent = exact.root_bound_exponent();
    std::vector<Integer> df;
    for (std::size_t j = 1; j < exact.element(0).size(); ++j) {
        df.push_back(exact.element(0)[j] * Integer(static_cast<std::uint64_t>(j)));
    }
    std::vector<Entry> stack;
    Integer neg_b = -b;
    stack.push_back(Entry{neg_b, b, 0, exact.count_at(neg_b, 0), exact.count_at(b, 0)});
    while (!stack.empty() && out.size() < total) {
        zelk_core::interrupt::poll();
        Entry e = std::move(stack.back());
        stack.pop_back();
        if (e.count_lo <= e.count_hi) continue;
        if (e.count_lo - e.count_hi == 1) {
            out.push_back(refine(exact, df, std::move(e.lo), std::move(e.hi), e.k));
            continue;
        }
        // Two or more roots: split at the midpoint; the right half is explored first.
        Integer mid = e.lo + e.hi;
        const std::uint32_t k = e.k + 1;
        ZELK_ASSERT(k != 0, "bisection depth fits in 32 bits");
        // Midpoints outside (-R, R) have all roots on one side: the count is known.
        Integer r_k(1);
        r_k <<= static_cast<std::uint32_t>(root_exponent + k);
        std::size_t count_mid;
        if (mid >= r_k) count_mid = e.count_hi;
        else if (mid <= -r_k) count_mid = e.count_lo;
        else count_mid = exact.count_at(mid, k);
        stack.push_back(Entry{e.lo + e.lo, mid, k, e.count_lo, count_mid});
        stack.push_back(Entry{mid, e.hi + e.hi, k, count_mid, e.count_hi});
    }
    return out;
}

template std::vector<DenseUnivariatePolynomial<RationalDomain>>
DenseUnivariatePolynomial<RationalDomain>::sturm_sequence() const;
template std::vector<RootInterval> DenseUnivariatePolynomial<RationalDomain>::isolate_real_roots() const;

}  // namespace zelk_poly::dense
