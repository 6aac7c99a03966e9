#include "poly/core/dense_q.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/clear_denominators.hpp"
#include "domain/smooth_denominator.hpp"
#include "poly/core/gcd.hpp"

namespace zelk_poly::dense {

namespace {

// Every coefficient divided by g, which divides them all.
ZPoly divided(const ZPoly& p, const Integer& g) {
    ZPoly r(IntegerDomain{});
    r.coeffs.reserve(p.coeffs.size());
    for (const Integer& c : p.coeffs) {
        zelk_core::interrupt::poll();
        r.coeffs.push_back(Integer::divexact(c, g));
    }
    return r;
}

using Ints = std::vector<Integer>;

// Each num_i / den reduced on its own, trailing zeros dropped.
QPoly over(const ZPoly& num, const Integer& den) {
    QPoly r(RationalDomain{});
    r.coeffs.reserve(num.coeffs.size());
    for (const Integer& c : num.coeffs) {
        zelk_core::interrupt::poll();
        r.coeffs.push_back(den.is_one() ? Rational(c) : Rational(c, den));
    }
    r.trim_trailing_zeros();
    return r;
}

// The low n coefficients of x y, zeros past the product.
Ints low_product(std::span<const Integer> x, std::span<const Integer> y, std::size_t n) {
    x = x.first(std::min(x.size(), n));
    y = y.first(std::min(y.size(), n));
    Ints out;
    if (!x.empty() && !y.empty()) ZPoly::karatsuba_mul_into(IntegerDomain{}, x, y, out);
    out.resize(n);
    return out;
}

// beta^m / f modulo x^m as integers, for f(0) = beta != 0: coefficient j of
// 1/f has a denominator dividing beta^(j+1). Newton's step from g = beta^k / f
// (mod x^k) to length k' in (k, 2k]: with e = beta^k - f g, zero below x^k,
// beta^(2k) / f = beta^k g + g e modulo x^(2k), and the steps halve m upwards
// so that 2k - k' is 0 or 1: at most one exact division by beta per step.
Ints scaled_inverse(std::span<const Integer> f, std::size_t m) {
    const Integer& beta = f[0];
    std::vector<std::size_t> lengths;
    for (std::size_t k = m; k > 1; k = (k + 1) / 2) lengths.push_back(k);
    Ints g{Integer(1)};
    Integer power = beta;  // beta^k
    std::size_t k = 1;
    for (auto it = lengths.rbegin(); it != lengths.rend(); ++it) {
        const std::size_t next = *it;
        Ints fg = low_product(f, g, next);
        Ints e(std::make_move_iterator(fg.begin() + static_cast<std::ptrdiff_t>(k)),
               std::make_move_iterator(fg.end()));
        for (Integer& c : e) c = -c;
        Ints ge = low_product(g, e, next - k);
        g.resize(next);
        for (std::size_t i = 0; i < next; ++i) {
            zelk_core::interrupt::poll();
            if (i < k) g[i] *= power;
            else g[i] = std::move(ge[i - k]);
            if (2 * k > next) g[i] = Integer::divexact(g[i], beta);
        }
        power = beta.pow_u32(static_cast<std::uint32_t>(next));
        k = next;
    }
    return g;
}

// The m-term quotient of a by p over Z when every leading division is
// exact, from the top m + k - 1 terms of a and top k = min(len p, m) of p
// alone; nothing at the first inexact one. The upper half of the quotient
// first, from the upper halves, then the lower from what one product leaves.
std::optional<Ints> quotient_over_z(std::span<const Integer> a, std::span<const Integer> p, std::size_t m) {
    const std::size_t k = std::min(p.size(), m);
    a = a.last(m + k - 1);
    p = p.last(k);
    if (m <= 32) {
        ZPoly x(IntegerDomain{}), y(IntegerDomain{});
        x.coeffs.assign(a.begin(), a.end());
        y.coeffs.assign(p.begin(), p.end());
        auto qr = x.div_rem(y);
        if (!qr || qr->second.len() >= y.len()) return std::nullopt;
        qr->first.coeffs.resize(m);
        return std::move(qr->first.coeffs);
    }
    const std::size_t h = (m + 1) / 2, l = m - h;
    std::optional<Ints> high = quotient_over_z(a, p, h);
    if (!high) return std::nullopt;
    Ints hp;
    ZPoly::karatsuba_mul_into(IntegerDomain{}, *high, p, hp);
    // a - x^l high p; its top h terms cancel.
    Ints rest(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(l + k - 1));
    for (std::size_t i = 0; i < l + k - 1; ++i) {
        zelk_core::interrupt::poll();
        if (i >= l) rest[i] -= hp[i - l];
    }
    std::optional<Ints> low = l ? quotient_over_z(rest, p, l) : Ints{};
    if (!low) return std::nullopt;
    low->insert(low->end(), std::make_move_iterator(high->begin()), std::make_move_iterator(high->end()));
    return low;
}

// The quotient and remainder of A by P over Z when every leading division
// is exact (always when P divides A): quadratic while one side is short,
// else halved into products (quotient_over_z). Nothing at the first inexact
// one.
std::optional<std::pair<ZPoly, ZPoly>> divide_over_z(const ZPoly& A, const ZPoly& P) {
    const std::size_t m = A.len() - P.len() + 1;
    if (m < 64 || P.len() < 64) {
        auto qr = A.div_rem(P);
        if (!qr || qr->second.len() >= P.len()) return std::nullopt;
        return qr;
    }
    auto over_z = quotient_over_z(A.coeffs, P.coeffs, m);
    if (!over_z) return std::nullopt;
    Ints qp = low_product(*over_z, P.coeffs, P.len() - 1);
    ZPoly r(IntegerDomain{});
    r.coeffs.resize(P.len() - 1);
    for (std::size_t i = 0; i < r.coeffs.size(); ++i) {
        zelk_core::interrupt::poll();
        r.coeffs[i] = A.coeffs[i] - qp[i];
    }
    r.trim_trailing_zeros();
    return std::make_pair(ZPoly::from_coeffs(std::move(*over_z), IntegerDomain{}), std::move(r));
}

}  // namespace

// Below this many quotient terms, a division whose leading coefficients do
// not divide takes beta^m A over Z term by term, from there on Newton's
// inverse ("div" rows of bench/poly/poly_dense.py --q-sweep).
constexpr std::size_t kScaledBelow = 32;

Integer content_gcd(std::span<const Integer> c, Integer g) {
    for (const Integer& x : c) {
        if (g.is_one()) break;
        zelk_core::interrupt::poll();
        if (!x.is_zero()) g = Integer::gcd(g, x);
    }
    return g;
}

// Over the lcm L of the reduced denominators the form is already in lowest
// terms: for p^k exactly dividing L, some denominator d has p^k exactly, and
// p divides neither that coefficient's numerator nor L / d.
NumDenPoly::NumDenPoly(std::span<const Rational> coeffs) : num_(IntegerDomain{}), den_(1) {
    auto cleared = zelk_domain::rational::clear_denominators(coeffs);
    num_.coeffs = std::move(cleared.numerators);
    den_ = std::move(cleared.denominator);
}

NumDenPoly NumDenPoly::from_parts(ZPoly num, Integer den) {
    ZELK_ASSERT(!den.is_zero(), "polynomial denominator is zero");
    num.trim_trailing_zeros();
    if (den.is_negative()) {
        num = num.neg();
        den = -den;
    }
    NumDenPoly r(std::move(num), std::move(den));
    r.lowest_terms();
    return r;
}

void NumDenPoly::lowest_terms() {
    if (num_.is_zero()) {
        den_ = Integer(1);
        return;
    }
    if (den_.is_one()) return;
    const Integer g = content_gcd(num_.coeffs, den_);
    if (g.is_one()) return;
    num_ = divided(num_, g);
    den_ = Integer::divexact(den_, g);
}

QPoly NumDenPoly::to_qpoly() const { return over(num_, den_); }

Rational NumDenPoly::coeff(std::size_t i) const {
    if (i >= num_.coeffs.size()) return Rational();
    return Rational(num_.coeffs[i], den_);
}

NumDenPoly NumDenPoly::combine(const NumDenPoly& b, bool subtract) const {
    if (b.is_zero()) return *this;
    if (is_zero()) return subtract ? b.neg() : b;
    // Over L = lcm(da, db) = da * ma = db * mb. A prime of L that the
    // result's content shares divides g: were p to divide da alone, every
    // a_i ma +- b_i mb = a_i ma (mod p) with p missing ma would put p in
    // content(a), against a's lowest terms.
    const Integer g = Integer::gcd(den_, b.den_);
    const Integer ma = Integer::divexact(b.den_, g), mb = Integer::divexact(den_, g);
    const std::size_t n = std::max(len(), b.len());
    ZPoly r(IntegerDomain{});
    r.coeffs.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        zelk_core::interrupt::poll();
        Integer& t = r.coeffs[i];
        if (i < len()) t = ma.is_one() ? num_.coeffs[i] : num_.coeffs[i] * ma;
        if (i >= b.len()) continue;
        if (mb.is_one()) {
            if (subtract) t -= b.num_.coeffs[i];
            else t += b.num_.coeffs[i];
        } else if (subtract) {
            t.sub_mul(b.num_.coeffs[i], mb);
        } else {
            t.add_mul(b.num_.coeffs[i], mb);
        }
    }
    r.trim_trailing_zeros();
    NumDenPoly out(std::move(r), den_ * ma);
    if (out.num_.is_zero()) {
        out.den_ = Integer(1);
        return out;
    }
    // The full gcd against L only when the cheap one against g finds a
    // common prime (whose power in L may exceed its power in g).
    if (g.is_one() || content_gcd(out.num_.coeffs, g).is_one()) return out;
    out.lowest_terms();
    return out;
}

NumDenPoly NumDenPoly::add(const NumDenPoly& b) const { return combine(b, false); }
NumDenPoly NumDenPoly::sub(const NumDenPoly& b) const { return combine(b, true); }

NumDenPoly NumDenPoly::neg() const { return NumDenPoly(num_.neg(), den_); }

NumDenPoly NumDenPoly::mul(const NumDenPoly& b) const {
    if (is_zero() || b.is_zero()) return {};
    // With gcd(ca, da) = gcd(cb, db) = 1 for the contents c, the product's
    // content ca cb and denominator da db share only g1 = gcd(ca, db) and
    // g2 = gcd(cb, da); taken out of the factors first, nothing is left to
    // reduce. A square needs neither.
    const bool square = this == &b;
    const Integer g1 = square || b.den_.is_one() ? Integer(1) : content_gcd(num_.coeffs, b.den_);
    const Integer g2 = square || den_.is_one() ? Integer(1) : content_gcd(b.num_.coeffs, den_);
    ZPoly fa, fb;
    if (!g1.is_one()) fa = divided(num_, g1);
    if (!g2.is_one()) fb = divided(b.num_, g2);
    const ZPoly& x = g1.is_one() ? num_ : fa;
    const ZPoly& y = g2.is_one() ? b.num_ : fb;
    Integer da = g2.is_one() ? den_ : Integer::divexact(den_, g2);
    Integer db = g1.is_one() ? b.den_ : Integer::divexact(b.den_, g1);
    return NumDenPoly(x.mul(y), da * db);
}

NumDenPoly NumDenPoly::pow(std::uint32_t n) const {
    // Powers of coprime content and denominator stay coprime (Gauss's lemma).
    if (n == 0) return NumDenPoly(ZPoly::one(IntegerDomain{}));
    if (is_zero()) return {};
    return NumDenPoly(num_.pow(n), den_.pow_u32(n));
}

NumDenPoly::Primitive NumDenPoly::primitive() const {
    Primitive out{content_gcd(num_.coeffs, num_.lcoeff().abs()), ZPoly(IntegerDomain{})};
    if (!out.content.is_one()) out.part = divided(num_, out.content);
    return out;
}

NumDenPoly::Parts NumDenPoly::quotient_from(ZPoly q, const NumDenPoly& b, const Integer& c) const {
    if (!b.den_.is_one()) {
        for (Integer& x : q.coeffs) {
            zelk_core::interrupt::poll();
            x *= b.den_;
        }
    }
    return {std::move(q), den_ * c};
}

QPoly NumDenPoly::Parts::to_qpoly() const { return over(num, den); }

std::optional<NumDenPoly::Parts> NumDenPoly::exact_quotient_parts(const NumDenPoly& b) const {
    if (b.is_zero()) return std::nullopt;
    if (is_zero()) return Parts{ZPoly(IntegerDomain{}), Integer(1)};
    if (len() < b.len()) return std::nullopt;
    // a = A / da and b = c P / db: b divides a iff P divides A over Z
    // (Gauss's lemma), and then every step of that division is exact.
    const Primitive p = b.primitive();
    const ZPoly& P = p.content.is_one() ? b.num_ : p.part;
    auto qr = divide_over_z(num_, P);
    if (!qr || !qr->second.is_zero()) return std::nullopt;
    return quotient_from(std::move(qr->first), b, p.content);
}

std::optional<std::pair<NumDenPoly::Parts, NumDenPoly::Parts>> NumDenPoly::div_rem_parts(const NumDenPoly& b) const {
    if (b.is_zero()) return std::nullopt;
    if (len() < b.len()) return std::make_pair(Parts{ZPoly(IntegerDomain{}), Integer(1)}, Parts{num_, den_});
    // a = A / da and b = B / db = c P / db with integer A, B and P primitive.
    const Primitive p = b.primitive();
    const Integer& c = p.content;
    const ZPoly& P = c.is_one() ? b.num_ : p.part;
    // When P divides A (Gauss: whenever b divides a), or lc(P) each leading
    // term, the division over Z is the one over Q and stays small. A long
    // monic P takes Newton's route below at once, unscaled.
    const std::size_t m = len() - P.len() + 1;
    const bool unit = P.lcoeff().is_one() || (-P.lcoeff()).is_one();
    if (m < 64 || P.len() < 64 || !unit) {
        if (auto qr = divide_over_z(num_, P)) {
            return std::make_pair(quotient_from(std::move(qr->first), b, c), Parts{std::move(qr->second), den_});
        }
    }
    // Else A = Q P + R over Q, and beta^m Q, beta^m R are integers for
    // beta = lc(P), m = deg Q + 1.
    const Ints& A = num_.coeffs;
    const Ints& B = P.coeffs;
    const std::size_t lb = B.size();
    const Integer& beta = B.back();
    const double md = static_cast<double>(m);
    if (md * md * static_cast<double>(beta.bits()) / 2 > 4294967296.0) return std::nullopt;
    const Integer scale = beta.pow_u32(static_cast<std::uint32_t>(m));
    if (m < kScaledBelow) {
        // Few quotient terms: beta^m A over Z, where every leading division
        // is exact, one multiply-add per term on entries of the final size;
        // the inverse's products below work on that size throughout.
        ZPoly scaled(IntegerDomain{});
        scaled.coeffs.reserve(A.size());
        for (const Integer& x : A) {
            zelk_core::interrupt::poll();
            scaled.coeffs.push_back(x * scale);
        }
        auto qr = scaled.div_rem(P);
        ZELK_ASSERT(qr && qr->second.len() < P.len(), "a scaled division over Z is exact");
        return std::make_pair(quotient_from(std::move(qr->first), b, scale * c),
                              Parts{std::move(qr->second), den_ * scale});
    }
    // rev(Q) = rev(A) / rev(P) modulo x^m.
    const Ints ra(A.rbegin(), A.rbegin() + static_cast<std::ptrdiff_t>(m));
    const Ints rb(B.rbegin(), B.rbegin() + static_cast<std::ptrdiff_t>(std::min(lb, m)));
    Ints rq = low_product(ra, scaled_inverse(rb, m), m);
    ZPoly q(IntegerDomain{});
    q.coeffs.assign(std::make_move_iterator(rq.rbegin()), std::make_move_iterator(rq.rend()));
    // beta^m A - (beta^m Q) P vanishes from x^(lb - 1) up.
    Ints qb = low_product(q.coeffs, B, lb - 1);
    ZPoly r(IntegerDomain{});
    r.coeffs.resize(lb - 1);
    for (std::size_t i = 0; i < lb - 1; ++i) {
        zelk_core::interrupt::poll();
        r.coeffs[i] = A[i] * scale - qb[i];
    }
    // q = (beta^m Q) db / (da beta^m c), r = (beta^m R) / (da beta^m).
    return std::make_pair(quotient_from(std::move(q), b, scale * c), Parts{std::move(r), den_ * scale});
}

std::optional<NumDenPoly> NumDenPoly::exact_quotient(const NumDenPoly& b) const {
    std::optional<Parts> q = exact_quotient_parts(b);
    if (!q) return std::nullopt;
    return std::move(*q).reduced();
}

std::optional<std::pair<NumDenPoly, NumDenPoly>> NumDenPoly::div_rem(const NumDenPoly& b) const {
    auto qr = div_rem_parts(b);
    if (!qr) return std::nullopt;
    return std::make_pair(std::move(qr->first).reduced(), std::move(qr->second).reduced());
}

namespace detail {

namespace {

// The coefficients of p, each in lowest terms, for quotients and remainders
// of a by b. When p's denominator is a's (the common case: no content in b, no
// scaling by its leading coefficient). Small denominators (below 2^16, or
// one shared part past a word times such) then take reduce_over's
// prime-power tests, where a gcd of the whole denominator per coefficient
// costs most of a short division (bench/poly/poly_dense.py --q-sweep,
// "monic small" and "monic prime"); anything else, one gcd per coefficient.
class Coefficients {
public:
    // Below this many terms of a, the set-up of the prime powers costs more
    // than the gcds it saves ("monic small" and "monic prime" at 10 and 20).
    static constexpr std::size_t kSmoothFrom = 16;
    // Over another denominator (a divisor's content, powers of its leading
    // coefficient), the content gcd first shrinks every coefficient's gcd
    // from this many terms of a on, and costs more than it saves below
    // ("div" at 10 and 20 against 50 and 100).
    static constexpr std::size_t kContentFrom = 32;
    // The windows pay from a denominator of this many bits on, while each
    // denominator fits a word ("monic medium" and "monic big" at 10; "monic
    // small" and "monic prime" at 10 lose).
    static constexpr std::size_t kWindowsFrom = 129;

    Coefficients(std::span<const Rational> a, std::span<const Rational> b, const Integer& da, const Integer& db)
        : a_(a), b_(b), da_(da), db_(db) {}

    // The quotient (remainder = false) or remainder with denominator p.den.
    QPoly operator()(NumDenPoly::Parts&& p, bool remainder = false) {
        if (p.den != da_ || da_.is_one()) {
            return p.den != da_ && a_.size() >= kContentFrom ? std::move(p).reduced().to_qpoly() : p.to_qpoly();
        }
        const bool monic = db_.is_one() && !b_.empty() && (b_.back().is_one() || (-b_.back()).is_one()) &&
                           words_past(kWindowsFrom);
        if (a_.size() < kSmoothFrom) return monic ? windowed(std::move(p), remainder) : p.to_qpoly();
        if (!s_) {
            s_ = db_.is_one() ? zelk_domain::rational::SmoothDenominator::of(a_, {})
                              : zelk_domain::rational::SmoothDenominator::of(a_, b_);
        }
        // Over da db the numerators take db once more; a part past a word on
        // both sides would then divide every one of them (no longer rare).
        if (s_->empty() || (!db_.is_one() && !s_->rough.is_one())) {
            return monic ? windowed(std::move(p), remainder) : p.to_qpoly();
        }
        Integer den = da_;
        if (!db_.is_one()) {
            for (Integer& c : p.num.coeffs) {
                zelk_core::interrupt::poll();
                c *= db_;
            }
            den *= db_;
        }
        QPoly r(RationalDomain{});
        zelk_domain::rational::reduce_over(p.num.coeffs, den, *s_, r.coeffs);
        r.trim_trailing_zeros();
        return r;
    }

private:
    // Whether da has at least `bits` bits and every denominator of a fits a word.
    bool words_past(std::size_t bits) const {
        if (da_.bits() < bits) return false;
        for (auto it = a_.rbegin(); it != a_.rend(); ++it) {
            if (it->denom().bits() > 64) return false;
        }
        return true;
    }

    // By an integer b with leading coefficient +-1, quotient coefficient k
    // is an integer combination of the a_i with i >= k + deg b, remainder
    // coefficient j of a_j and those with i >= deg b: over da its numerator
    // is a multiple of da / L for the lcm L of their denominators, and one
    // exact division leaves a gcd with L alone, where the gcd with da costs
    // most of a short division ("monic medium" and "monic big").
    QPoly windowed(NumDenPoly::Parts&& p, bool remainder) const {
        const std::size_t shift = b_.size() - 1;
        std::vector<Integer>& num = p.num.coeffs;
        QPoly r(RationalDomain{});
        r.coeffs.resize(num.size());
        // The lcm L of the window's denominators, rest = da / L, and L as
        // words (each new factor of L joins the last one while their product
        // fits) while every factor fits one.
        struct Window {
            Integer lcm{1}, rest;
            std::vector<std::uint64_t> words;
            bool fits = true;

            void absorb(const Rational& x) {
                const Integer d = x.denom();
                if (d.is_one()) return;
                const Integer g = Integer::gcd(lcm, d);
                if (g == d) return;
                const Integer f = Integer::divexact(d, g);
                lcm *= f;
                rest = Integer::divexact(rest, f);
                const std::optional<std::uint64_t> w = f.to_u64();
                fits = fits && w;
                if (!fits) return;
                unsigned long long joined;
                if (!words.empty() && !__builtin_umulll_overflow(words.back(), *w, &joined)) words.back() = joined;
                else words.push_back(*w);
            }
            Rational reduced(Integer& c) const {
                if (c.is_zero()) return Rational();
                if (!rest.is_one()) c = Integer::divexact(c, rest);
                if (lcm.is_one()) return Rational(c);
                return fits ? zelk_domain::rational::over_word_factors(std::move(c), words, lcm) : Rational(c, lcm);
            }
        };
        Window w{Integer(1), da_, {}, true};
        for (std::size_t i = a_.size(); i-- > shift;) {
            zelk_core::interrupt::poll();
            w.absorb(a_[i]);
            if (!remainder && i - shift < num.size()) r.coeffs[i - shift] = w.reduced(num[i - shift]);
        }
        if (remainder) {
            for (std::size_t j = 0; j < num.size(); ++j) {
                zelk_core::interrupt::poll();
                Window wj = w;
                wj.absorb(a_[j]);
                r.coeffs[j] = wj.reduced(num[j]);
            }
        }
        r.trim_trailing_zeros();
        return r;
    }

    std::span<const Rational> a_, b_;
    const Integer &da_, &db_;
    std::optional<zelk_domain::rational::SmoothDenominator> s_;
};

}  // namespace

bool newton_division(const RationalDomain&, std::span<const Rational> a, std::span<const Rational> b, QPoly& q,
                     QPoly& r) {
    const NumDenPoly na(a), nb(b);
    auto qr = na.div_rem_parts(nb);
    if (!qr) return false;
    Coefficients reduced(a, b, na.denominator(), nb.denominator());
    q = reduced(std::move(qr->first));
    r = reduced(std::move(qr->second), true);
    return true;
}

std::optional<QPoly> exact_quotient(std::span<const Rational> a, std::span<const Rational> b) {
    const NumDenPoly na(a), nb(b);
    std::optional<NumDenPoly::Parts> q = na.exact_quotient_parts(nb);
    if (!q) return std::nullopt;
    return Coefficients(a, b, na.denominator(), nb.denominator())(std::move(*q));
}

}  // namespace detail

QPoly monic_gcd(const QPoly& a, const QPoly& b) {
    const ZPoly g = NumDenPoly(a).numerator().gcd(NumDenPoly(b).numerator());
    QPoly r(RationalDomain{});
    if (g.is_zero()) return r;
    r.coeffs.reserve(g.coeffs.size());
    for (const Integer& c : g.coeffs) {
        zelk_core::interrupt::poll();
        r.coeffs.emplace_back(c, g.lcoeff());
    }
    return r;
}

}  // namespace zelk_poly::dense
