#include "poly/factor/algebraic.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/clear_denominators.hpp"
#include "domain/number_theory/modular.hpp"
#include "domain/number_theory/primes.hpp"
#include "poly/factor/algebraic/internal.hpp"
#include "poly/factor/finite_field.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/factor/lll.hpp"
#include "poly/factor/mod.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/rational_reconstruction.hpp"
#include "poly/core/resultant.hpp"

namespace zelk_poly::factor::algebraic {

namespace internal {

QPoly as_qpoly(const std::vector<Rational>& c) { return QPoly::from_coeffs(c, RationalDomain{}); }

ZPoly primitive_integer_form(const std::vector<Rational>& coeffs) {
    ZPoly z = ZPoly::from_coeffs(zelk_domain::rational::clear_denominators(coeffs).numerators, IntegerDomain{});
    return z.primitive_part();
}

}  // namespace internal

using namespace internal;

namespace {

using zelk_poly::dense::GFPoly;

constexpr std::size_t kMaxPrimes = 1000;
constexpr std::uint64_t kMaxShift = 100;
constexpr std::size_t kNormComparedPrimes = 16;
// From this degree of the field on, its own polynomial splits off the
// conjugates of alpha first; over quadratic fields the plain norm costs less
// (x^2 + 1 over Q(i), bench/factor/factor_algebraic.py).
constexpr std::size_t kDefiningRouteDegree = 3;
constexpr std::array<std::int64_t, 8> kNormPrimes = {101, 103, 107, 109, 113, 127, 131, 137};

// The same polynomial over Z when every coefficient is an integer.
std::optional<ZPoly> integral(const std::vector<Rational>& c) {
    std::vector<Integer> z;
    z.reserve(c.size());
    for (const Rational& r : c) {
        if (!r.is_integer()) return std::nullopt;
        z.push_back(r.numer());
    }
    return ZPoly::from_coeffs(std::move(z), IntegerDomain{});
}

// f's minimal polynomial must be the m the caller names.
void require_field(const MinPoly& m, const AnfPoly& f) {
    ZELK_ASSERT(f.domain.min_poly() == m, "polynomial carries the minimal polynomial");
}

// The coefficients of t^0 .. t^(d-1) of every coefficient of h, each in [0, p).
using ResidueMatrix = std::vector<std::vector<Integer>>;
ResidueMatrix residues(const ImagePoly& h, std::size_t d) {
    ResidueMatrix rows(h.coeffs.size(), std::vector<Integer>(d));
    for (std::size_t i = 0; i < h.coeffs.size(); ++i) {
        const auto& c = h.coeffs[i].coeffs;
        for (std::size_t j = 0; j < c.size(); ++j) rows[i][j] = c[j].value;
    }
    return rows;
}

// The Chinese-remainder state of one modular gcd.
struct CrtState {
    ResidueMatrix rows;
    Integer modulus;
    std::size_t degree() const { return rows.size() - 1; }
};

// Folds an image of the state's degree into it.
void combine(CrtState& s, const ResidueMatrix& image, const Integer& p) {
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
        for (std::size_t j = 0; j < s.rows[i].size(); ++j) {
            auto x = zelk_domain::number_theory::crt::crt(s.rows[i][j], s.modulus, image[i][j], p);
            ZELK_ASSERT(x.has_value(), "coprime moduli");
            s.rows[i][j] = std::move(x->first);
        }
    }
    s.modulus *= p;
}

// The candidate gcd from the state's rationals; nothing when an entry does not reconstruct.
std::optional<AnfPoly> candidate(const CrtState& s, const NumberField& k) {
    std::vector<NumberField::Element> coeffs;
    coeffs.reserve(s.rows.size());
    for (const std::vector<Integer>& row : s.rows) {
        std::vector<Rational> c;
        c.reserve(row.size());
        for (const Integer& a : row) {
            std::optional<Rational> r = zelk_poly::rational_reconstruction(a, s.modulus);
            if (!r) return std::nullopt;
            c.push_back(std::move(*r));
        }
        coeffs.push_back(k.element(std::move(c)));
    }
    return AnfPoly::from_coeffs(std::move(coeffs), k);
}

// The monic gcd over E_p by plain Euclid (the remainders need no content
// removed); nothing when a leading coefficient is a zero divisor, which E_p,
// a product of fields when m mod p splits, can hold.
std::optional<ImagePoly> euclid_gcd(ImagePoly a, ImagePoly b) {
    while (!b.is_zero()) {
        zelk_core::interrupt::poll();
        auto qr = a.div_rem(b);
        if (!qr) return std::nullopt;
        a = std::move(b);
        b = std::move(qr->second);
    }
    if (!a.domain.inv(a.coeffs.back())) return std::nullopt;
    return monic_over(a);
}

bool divides(const AnfPoly& h, const AnfPoly& f) {
    auto qr = f.div_rem(h);
    return qr && qr->second.is_zero();
}

// Square-free by the test modulo 101 .. 137: one prime that keeps the degree
// and gives a constant gcd with the derivative settles it.
bool square_free_modular(const QPoly& n) {
    if (std::optional<ZPoly> z = integral(n.coeffs)) {
        // the same test on machine words
        for (std::int64_t q : kNormPrimes) {
            if (zelk_poly::factor::detail::square_free_image(*z, static_cast<std::uint64_t>(q))) return true;
        }
        return false;
    }
    for (std::int64_t q : kNormPrimes) {
        FiniteField f{Integer(q)};
        std::vector<FiniteFieldElement> c;
        c.reserve(n.coeffs.size());
        bool ok = true;
        for (const Rational& r : n.coeffs) {
            std::optional<FiniteFieldElement> x = map_rational_fp(r, f);
            if (!x) {
                ok = false;
                break;
            }
            c.push_back(std::move(*x));
        }
        if (!ok) continue;
        GFPoly image = GFPoly::from_coeffs(std::move(c), f);
        if (image.is_zero() || image.coeffs.size() < n.coeffs.size()) continue;
        if (image.gcd(image.derivative()).coeffs.size() == 1) return true;
    }
    return false;
}

bool square_free_exact(const QPoly& n) { return n.gcd(n.derivative()).degree() == 0; }

// Exact division by a small positive integer, for the norm's Newton identities.
Integer divided(const Integer& a, std::int64_t k) { return Integer::divexact(a, Integer(k)); }

// The power sums p_0 .. p_count of the roots of the monic c (lowest degree
// first, degree >= 1), by Newton's identities; over Z when c is integral.
template <class T>
std::vector<T> power_sums(const std::vector<T>& c, std::size_t count) {
    const std::size_t n = c.size() - 1;
    std::vector<T> p(count + 1);
    p[0] = T(static_cast<std::int64_t>(n));
    for (std::size_t k = 1; k <= count; ++k) {
        zelk_core::interrupt::poll();
        T acc;
        if (k <= n) acc = c[n - k] * T(static_cast<std::int64_t>(k));
        for (std::size_t i = 1; i < k && i <= n; ++i) acc += c[n - i] * p[k - i];
        p[k] = -acc;
    }
    return p;
}

// The norm of f(x - s alpha) for f over Q: prod_i f(x - s alpha_i), whose
// roots are beta + s alpha over the roots beta of f and alpha of m. Its
// power sums come from those of f and m by the binomial theorem and its
// coefficients from them by Newton's identities: no resultant over Q(alpha).
// f and m are monic and integral, so every power sum and coefficient is an
// integer (T is Integer).
template <class T>
class PowerSumNorm {
public:
    // f and m monic
    PowerSumNorm(const std::vector<T>& m, const std::vector<T>& f)
        : d_(m.size() - 1), D_(d_ * (f.size() - 1)), pf_(power_sums(f, D_)), pm_(power_sums(m, D_)) {}

    // The monic norm's coefficients, lowest degree first.
    std::vector<T> operator()(std::uint64_t s) const {
        // q_j = s^j p_j(alpha); S_k = sum_l C(k, l) p_l(beta) q_(k-l)
        std::vector<T> q(D_ + 1), S(D_ + 1);
        T sj(1);
        for (std::size_t j = 0; j <= D_; ++j) {
            q[j] = sj * pm_[j];
            sj = sj * T(static_cast<std::int64_t>(s));
        }
        std::vector<Integer> binom(D_ + 1);
        binom[0] = Integer(1);
        for (std::size_t k = 1; k <= D_; ++k) {
            zelk_core::interrupt::poll();
            for (std::size_t l = k; l-- > 1;) binom[l] += binom[l - 1];
            binom[k] = Integer(1);
            T acc;
            for (std::size_t l = 0; l <= k; ++l) acc += T(binom[l]) * pf_[l] * q[k - l];
            S[k] = std::move(acc);
        }
        // e_k = (1/k) sum_(i=1..k) (-1)^(i-1) e_(k-i) S_i; N = sum (-1)^k e_k x^(D-k)
        std::vector<T> e(D_ + 1);
        e[0] = T(1);
        for (std::size_t k = 1; k <= D_; ++k) {
            zelk_core::interrupt::poll();
            T acc;
            for (std::size_t i = 1; i <= k; ++i) {
                if (i % 2 == 1) {
                    acc += e[k - i] * S[i];
                } else {
                    acc -= e[k - i] * S[i];
                }
            }
            e[k] = divided(acc, static_cast<std::int64_t>(k));
        }
        std::vector<T> c(D_ + 1);
        for (std::size_t k = 0; k <= D_; ++k) c[D_ - k] = k % 2 == 0 ? e[k] : -e[k];
        return c;
    }

private:
    std::size_t d_, D_;
    std::vector<T> pf_, pm_;
};

// The integral c^n p(y/c) of the monic p of degree n, c a multiple of
// every denominator of p.
std::vector<Integer> scaled_roots(const std::vector<Rational>& p, const Integer& c) {
    std::vector<Integer> out(p.size());
    Integer power(1);
    for (std::size_t k = p.size(); k-- > 0;) {
        const Rational x = p[k] * Rational(power);
        ZELK_ASSERT(x.is_integer(), "scaling by the common denominator clears it");
        out[k] = x.numer();
        power *= c;
    }
    return out;
}

// PowerSumNorm on integers, times lc(f)^d. With c the common denominator of
// m and monic f, the roots times c are algebraic integers, and the norm is
// c^-D N'(c x) for the norm N' of the polynomials of those roots: the
// identities over Q would pay a gcd for every product.
class RationalNorm {
public:
    RationalNorm(const MinPoly& m, const std::vector<Rational>& f) : lc_(f.back()), d_(m.size() - 1) {
        std::vector<Rational> monic_f(f.size());
        for (std::size_t i = 0; i < f.size(); ++i) monic_f[i] = f[i] / lc_;
        for (const Rational& r : m) c_ = Integer::lcm(c_, r.denom());
        for (const Rational& r : monic_f) c_ = Integer::lcm(c_, r.denom());
        over_z_.emplace(scaled_roots(m, c_), scaled_roots(monic_f, c_));
    }

    QPoly operator()(std::uint64_t s) const {
        Rational scale(1);
        for (std::size_t i = 0; i < d_; ++i) scale *= lc_;
        std::vector<Integer> n = (*over_z_)(s);
        // the coefficient of x^j is N'_j c^(j - D)
        std::vector<Rational> c(n.size());
        Integer power(1);
        for (std::size_t j = n.size(); j-- > 0;) {
            c[j] = Rational(std::move(n[j]), power) * scale;
            power *= c_;
        }
        return as_qpoly(c);
    }

private:
    Rational lc_;
    std::size_t d_;
    Integer c_{1};
    std::optional<PowerSumNorm<Integer>> over_z_;
};

// f's coefficients over Q when every one lies in Q.
std::optional<std::vector<Rational>> rational_coefficients(const AnfPoly& f) {
    std::vector<Rational> q;
    q.reserve(f.coeffs.size());
    for (const NumberField::Element& c : f.coeffs) {
        if (c.coeffs.size() > 1) return std::nullopt;
        q.push_back(c.coeffs.empty() ? Rational(0) : c.coeffs[0]);
    }
    return q;
}

}  // namespace

std::optional<FiniteFieldElement> map_rational_fp(const Rational& r, const FiniteField& f) {
    return f.from_rational(r);
}

std::optional<ImageField::Element> map_element_gf(const std::vector<Rational>& coeffs, const ImageField& e) {
    std::vector<FiniteFieldElement> c;
    c.reserve(coeffs.size());
    for (const Rational& r : coeffs) {
        std::optional<FiniteFieldElement> x = map_rational_fp(r, e.base());
        if (!x) return std::nullopt;
        c.push_back(std::move(*x));
    }
    return e.element(std::move(c));
}

std::optional<ImagePoly> map_poly_gf(const std::vector<NumberField::Element>& coeffs, const ImageField& e) {
    std::vector<ImageField::Element> c;
    c.reserve(coeffs.size());
    for (const NumberField::Element& a : coeffs) {
        std::optional<ImageField::Element> x = map_element_gf(a.coeffs, e);
        if (!x) return std::nullopt;
        c.push_back(std::move(*x));
    }
    return ImagePoly::from_coeffs(std::move(c), e);
}

namespace detail {

std::optional<ImageField> image_ring(const MinPoly& m, const Integer& p) {
    FiniteField f(p);
    std::vector<FiniteFieldElement> c;
    c.reserve(m.size());
    for (const Rational& r : m) {
        std::optional<FiniteFieldElement> x = map_rational_fp(r, f);
        if (!x) return std::nullopt;
        c.push_back(std::move(*x));
    }
    GFPoly image = GFPoly::from_coeffs(c, f);
    if (image.coeffs.size() != m.size()) return std::nullopt;
    if (image.gcd(image.derivative()).coeffs.size() != 1) return std::nullopt;
    return ImageField(std::move(f), std::move(image.coeffs));
}

bool is_irreducible_over_q(const MinPoly& m) {
    // The last few fields shown irreducible on this thread: a caller
    // factoring or taking gcds over one field would otherwise factor its
    // minimal polynomial every call (the gcd rows of bench/factor/factor_algebraic.py).
    constexpr std::size_t kRemembered = 8;
    thread_local std::vector<MinPoly> known;
    if (std::find(known.begin(), known.end(), m) != known.end()) return true;
    ZPoly z = primitive_integer_form(m);
    auto factors = zelk_poly::factor::hensel::factor_primitive(z);
    const bool irreducible =
        factors.size() == 1 && factors[0].second == 1 && factors[0].first.coeffs.size() == m.size();
    if (irreducible) {
        if (known.size() == kRemembered) known.erase(known.begin());
        known.push_back(m);
    }
    return irreducible;
}

void require_irreducible(const MinPoly& m) {
    if (!is_irreducible_over_q(m)) throw zelk_core::UserError("minimal polynomial is not irreducible over Q");
}

AnfPoly gcd_anf_unchecked(const MinPoly& m, const AnfPoly& f, const AnfPoly& g, GcdTrace* trace,
                          std::uint64_t first_primes_from) {
    require_field(m, f);
    require_field(m, g);
    if (f.is_zero()) return monic_over(g);
    if (g.is_zero()) return monic_over(f);
    if (f.degree() == 0 || g.degree() == 0) return f.one();
    const NumberField& k = f.domain;
    const std::size_t d = m.size() - 1;

    std::optional<CrtState> state;
    auto primes = zelk_domain::number_theory::primes_from(Integer(first_primes_from));
    for (std::size_t drawn = 0; drawn < kMaxPrimes; ++drawn) {
        zelk_core::interrupt::poll();
        std::optional<Integer> p = primes.next();
        ZELK_ASSERT(p.has_value(), "infinite prime iterator");
        std::optional<ImageField> e = image_ring(m, *p);
        if (!e) continue;
        std::optional<ImageField::Element> lf = map_element_gf(f.coeffs.back().coeffs, *e);
        std::optional<ImageField::Element> lg = map_element_gf(g.coeffs.back().coeffs, *e);
        if (!lf || !lg || !e->inv(*lf) || !e->inv(*lg)) continue;
        std::optional<ImagePoly> fp = map_poly_gf(f.coeffs, *e);
        std::optional<ImagePoly> gp = map_poly_gf(g.coeffs, *e);
        if (!fp || !gp) continue;
        std::optional<ImagePoly> image_gcd = euclid_gcd(std::move(*fp), std::move(*gp));
        if (!image_gcd) continue;  // a zero divisor: the prime tells nothing
        if (trace) trace->usable_primes.push_back(*p->to_u64());
        const ImagePoly& h = *image_gcd;
        ResidueMatrix image = residues(h, d);
        if (!state || h.degree() < static_cast<std::ptrdiff_t>(state->degree())) {
            state = CrtState{std::move(image), *p};  // the earlier primes were unlucky
        } else if (h.degree() > static_cast<std::ptrdiff_t>(state->degree())) {
            continue;  // this prime is unlucky
        } else {
            combine(*state, image, *p);
        }
        ZELK_ASSERT(state.has_value(), "CRT state present");

        std::optional<AnfPoly> cand = candidate(*state, k);
        if (!cand || cand->coeffs.size() != state->rows.size()) continue;
        if (divides(*cand, f) && divides(*cand, g)) return std::move(*cand);
    }
    if (trace) trace->fallback = true;
    return monic_over(f.gcd(g));
}

std::vector<std::int64_t> evaluation_points(std::size_t n) {
    std::vector<std::int64_t> xs(n);
    for (std::size_t h = 0; h < n; ++h) {
        const auto half = static_cast<std::int64_t>((h + 1) / 2);
        xs[h] = h % 2 == 0 ? half : -half;
    }
    return xs;
}

QPoly norm(const MinPoly& m, const AnfPoly& g) {
    const NumberField& k = g.domain;
    const std::size_t d = m.size() - 1;
    const std::size_t n = d * (g.coeffs.empty() ? 0 : g.coeffs.size() - 1) + 1;
    const QPoly mq = as_qpoly(m);
    // Over Z when m and a value are integral: the same determinant without fractions.
    const std::optional<ZPoly> mz = integral(m);
    const std::vector<std::int64_t> xs = evaluation_points(n);
    std::vector<Rational> ys(n);
    for (std::size_t h = 0; h < n; ++h) {
        zelk_core::interrupt::poll();
        NumberField::Element e = zelk_poly::evaluate::evaluate(g, k.element({Rational(xs[h])}));
        std::optional<ZPoly> ez = mz ? integral(e.coeffs) : std::nullopt;
        ys[h] = ez ? Rational(zelk_poly::resultant::resultant(*mz, *ez))
                   : zelk_poly::resultant::resultant(mq, as_qpoly(e.coeffs));
    }
    // Divided differences in place.
    for (std::size_t j = 1; j < n; ++j) {
        for (std::size_t i = n - 1; i >= j; --i) {
            const std::int64_t dx = xs[i] - xs[i - j];
            ZELK_ASSERT(dx != 0, "distinct interpolation points");
            ys[i] -= ys[i - 1];
            ys[i] /= Rational(dx);
        }
    }
    // The Newton form expanded: c = c * (x - x_k) + y_k from the top down.
    std::vector<Rational> c(n);
    c[0] = ys[n - 1];
    for (std::size_t len = 1, kk = n - 1; kk-- > 0; ++len) {
        const Rational xk(xs[kk]);
        c[len] = c[len - 1];
        for (std::size_t j = len - 1; j > 0; --j) c[j] = c[j - 1] - xk * c[j];
        c[0] = ys[kk] - xk * c[0];
    }
    return as_qpoly(c);
}

}  // namespace detail

AnfPoly gcd_anf(const MinPoly& m, const AnfPoly& f, const AnfPoly& g) {
    detail::require_irreducible(m);
    return detail::gcd_anf_unchecked(m, f, g, nullptr, kLargeGcdPrimes);
}

namespace internal {

std::optional<NormWithShift> norm_with_shift_from(const MinPoly& m, const AnfPoly& f, std::uint64_t first) {
    require_field(m, f);
    const NumberField& k = f.domain;
    auto shifted = [&](std::uint64_t s) {
        return compose_linear(f, k.element({Rational(0), Rational(-static_cast<std::int64_t>(s))}));
    };
    std::vector<std::pair<std::uint64_t, QPoly>> tried;
    tried.reserve(kMaxShift);
    std::optional<RationalNorm> rational_norm;
    if (std::optional<std::vector<Rational>> q = rational_coefficients(f); q && q->size() >= 2) {
        rational_norm.emplace(m, *q);
    }
    // Over Q the norm at shift 0 is f^d, square-free only when d = 1.
    if (rational_norm && m.size() > 2) first = std::max<std::uint64_t>(first, 1);
    for (std::uint64_t s = first; s < kMaxShift; ++s) {
        std::optional<AnfPoly> g;
        if (!rational_norm) g = shifted(s);
        QPoly n = rational_norm ? (*rational_norm)(s) : detail::norm(m, *g);
        if (n.coeffs.size() < 3 || square_free_modular(n)) {
            return NormWithShift{s, g ? std::move(*g) : shifted(s), std::move(n)};
        }
        tried.emplace_back(s, std::move(n));
    }
    // No prime showed it: decide over Q before calling f not square-free.
    for (auto& [s, n] : tried) {
        if (square_free_exact(n)) return NormWithShift{s, shifted(s), std::move(n)};
    }
    return std::nullopt;
}

}  // namespace internal

std::optional<NormWithShift> norm_with_shift(const MinPoly& m, const AnfPoly& f) {
    return norm_with_shift_from(m, f, 0);
}

std::vector<QPoly> factor_square_free_rationals(const std::vector<Rational>& coeffs) {
    std::vector<QPoly> out;
    QPoly f = as_qpoly(coeffs);
    if (f.coeffs.size() < 2) return out;
    ZPoly z = primitive_integer_form(f.coeffs);
    for (const ZPoly& h : zelk_poly::factor::hensel::factor_square_free(z)) {
        std::vector<Rational> c(h.coeffs.begin(), h.coeffs.end());
        out.push_back(as_qpoly(c));
    }
    return out;
}

namespace internal {

// A norm factors modulo most primes into many more pieces than over Z
// (x^8 - 2 over its own field: 16 or 34 at most primes, 8 at some; the
// degree-24 rest of x^6 - 2's: 12 at the first nine primes, 4 at the tenth),
// so the search compares primes first; the factors are those of
// factor_square_free_rationals, in its order unless `ordered` is false.
std::vector<QPoly> factor_norm(const QPoly& n, bool ordered, std::function<std::vector<std::uint64_t>()> compared_from) {
    std::vector<QPoly> out;
    if (n.coeffs.size() < 2) return out;
    zelk_poly::factor::hensel::detail::RecombineOptions options;
    options.compared_primes = kNormComparedPrimes;
    options.ordered = ordered;
    options.compared_from = std::move(compared_from);
    ZPoly z = primitive_integer_form(n.coeffs);
    for (const ZPoly& h : zelk_poly::factor::hensel::detail::factor_square_free_with(z, options)) {
        std::vector<Rational> c(h.coeffs.begin(), h.coeffs.end());
        out.push_back(as_qpoly(c));
    }
    return out;
}

}  // namespace internal

namespace detail {

std::vector<AnfPoly> recover_factors(const MinPoly& m, NormWithShift nws, const std::vector<QPoly>& factors) {
    const NumberField k = nws.shifted.domain;  // a handle; g takes the polynomial below
    const NumberField::Element back = k.element({Rational(0), Rational(static_cast<std::int64_t>(nws.shift))});
    AnfPoly g = std::move(nws.shifted);
    std::vector<AnfPoly> out;
    for (std::size_t i = 0; i < factors.size(); ++i) {
        const QPoly& h = factors[i];
        if (g.coeffs.size() < 2) break;
        if (i + 1 == factors.size() && h.degree() == static_cast<std::ptrdiff_t>(m.size() - 1) * g.degree()) {
            // The last factor is the norm of what is left of g (the factors
            // are all of the norm's), so its gcd with g is g.
            out.push_back(monic_over(compose_linear(g, back)));
            g = g.one();
            break;
        }
        std::vector<NumberField::Element> hc;
        hc.reserve(h.coeffs.size());
        for (const Rational& r : h.coeffs) hc.push_back(k.element({r}));
        AnfPoly d = gcd_anf_unchecked(m, AnfPoly::from_coeffs(std::move(hc), k), g, nullptr, kLargeGcdPrimes);
        if (d.coeffs.size() < 2) continue;
        if (auto qr = g.div_rem(d)) g = std::move(qr->first);
        out.push_back(monic_over(compose_linear(d, back)));
    }
    // With m irreducible and f square-free the norm factors cover g.
    ZELK_ASSERT(g.coeffs.size() < 2, "norm factors do not account for the polynomial");
    return out;
}

}  // namespace detail

namespace {

// factor_square_free_anf once m is known to be irreducible.
std::vector<AnfPoly> factor_square_free_in_field(const MinPoly& m, const AnfPoly& f) {
    if (f.coeffs.size() < 3) return {monic_over(f)};
    std::optional<NormWithShift> nws = norm_with_shift(m, f);
    if (!nws) throw zelk_core::UserError("polynomial is not square-free");
    std::vector<QPoly> factors = factor_norm(nws->norm);
    if (factors.size() < 2) return {monic_over(f)};

    return detail::recover_factors(m, std::move(*nws), factors);
}

}  // namespace

std::vector<AnfPoly> factor_square_free_anf(const MinPoly& m, const AnfPoly& f) {
    detail::require_irreducible(m);
    require_field(m, f);
    return factor_square_free_in_field(m, f);
}

namespace {

// q with a = q * b; b is monic here, so the division fails only on a broken field.
AnfPoly quotient(const AnfPoly& a, const AnfPoly& b) {
    auto qr = a.div_rem(b);
    if (!qr) zelk_poly::dense::throw_leading_coefficient_not_invertible();
    return std::move(qr->first);
}

// Every coefficient reduced modulo m. Coefficients may come unreduced (taken
// from a field of higher degree); a leading one that vanishes modulo m has no inverse.
AnfPoly reduced(const AnfPoly& f) {
    AnfPoly r(f.domain);
    r.coeffs.reserve(f.coeffs.size());
    for (const NumberField::Element& c : f.coeffs) r.coeffs.push_back(f.domain.element(c.coeffs));
    if (!r.coeffs.empty() && r.coeffs.back().coeffs.empty()) zelk_poly::dense::throw_leading_coefficient_not_invertible();
    return r;
}

}  // namespace

std::vector<std::pair<AnfPoly, std::uint64_t>> factor_anf(const MinPoly& m, const AnfPoly& f) {
    std::vector<std::pair<AnfPoly, std::uint64_t>> out;
    if (f.coeffs.size() < 2) return out;
    detail::require_irreducible(m);
    require_field(m, f);
    const NumberField& k = f.domain;
    auto split = [&](const AnfPoly& part, std::uint64_t mult) {
        for (AnfPoly& h : factor_square_free_in_field(m, part)) out.emplace_back(std::move(h), mult);
    };
    bool rational = true;
    for (const NumberField::Element& c : f.coeffs) rational = rational && c.coeffs.size() <= 1;
    if (rational) {
        std::vector<Rational> q;
        q.reserve(f.coeffs.size());
        for (const NumberField::Element& c : f.coeffs) q.push_back(c.coeffs.empty() ? Rational(0) : c.coeffs[0]);
        ZPoly z = primitive_integer_form(q);
        // The defining polynomial itself is irreducible over Q, as just checked.
        ZPoly mz = primitive_integer_form(m);
        if (mz.coeffs.back().is_negative()) mz = mz.neg();
        const bool defining = z == mz || z.neg() == mz;
        const auto over_z = defining ? std::vector<std::pair<ZPoly, std::size_t>>{{std::move(mz), 1}}
                                     : zelk_poly::factor::hensel::factor_primitive(z);
        for (const auto& [g, mult] : over_z) {
            std::vector<NumberField::Element> c;
            c.reserve(g.coeffs.size());
            for (const Integer& a : g.coeffs) c.push_back(k.element({Rational(a)}));
            AnfPoly part = AnfPoly::from_coeffs(std::move(c), k);
            if (defining && g.coeffs.back().is_one() && m.size() > kDefiningRouteDegree) {
                if (auto found = factor_defining(m, g, monic_over(part))) {
                    for (AnfPoly& h : *found) out.emplace_back(std::move(h), mult);
                    continue;
                }
            }
            split(part, mult);
        }
        return out;
    }
    // Musser: w collects the factors of multiplicity >= i, g the rest of the repeated part.
    const AnfPoly u = monic_over(reduced(f));
    AnfPoly g = detail::gcd_anf_unchecked(m, u, u.derivative(), nullptr, kLargeGcdPrimes);
    AnfPoly w = quotient(u, g);
    for (std::uint64_t i = 1; w.coeffs.size() >= 2; ++i) {
        zelk_core::interrupt::poll();
        AnfPoly y = detail::gcd_anf_unchecked(m, w, g, nullptr, kLargeGcdPrimes);
        AnfPoly z = quotient(w, y);
        if (z.coeffs.size() >= 2) split(monic_over(z), i);
        g = quotient(g, y);
        w = std::move(y);
    }
    return out;
}

}  // namespace zelk_poly::factor::algebraic
