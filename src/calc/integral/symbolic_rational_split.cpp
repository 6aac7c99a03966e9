// Splitting square-free factors over Q(parameters) and emitting the
// logarithmic terms of their partial fractions.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "calc/integral/symbolic_rational.hpp"
#include "calc/tower/convert.hpp"
#include "domain/word_sqrt.hpp"
#include "poly/factor/sparse_factor.hpp"

namespace zelk_calc::integral::symbolic_rational {

namespace convert = zelk_calc::tower::convert;
using zelk_domain::integer::Integer;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::ZPolynomial;

namespace {

// Caps on the monic divisor monomials listed for one coefficient, on numerator-by-denominator
// pairs in the rational root test, and on nonzero coefficients sent to integer factoring.
constexpr std::size_t kMaxDivisors = 256;
constexpr std::size_t kMaxPairs = 1024;
constexpr std::size_t kMaxImageTerms = 64;

// Only the numerator changes sign; the denominator is kept.
Coeff negated(const Coeff& c) { return Coeff{c.num.neg(), c.den}; }

// The coefficient of x^e (zero when there is none).
Coeff coeff_at(const FPoly& f, std::uint64_t e) {
    for (const auto& t : f.terms) {
        if (t.first == e) return t.second;
    }
    return Coeff::zero(f.n_params());
}

// Builds c1*x + c0, used for linear factors such as x - r.
FPoly two_terms(Coeff c1, Coeff c0) {
    FPoly p;
    p.terms.emplace_back(1, std::move(c1));
    p.terms.emplace_back(0, std::move(c0));
    p.trim();
    return p;
}

// Exponent vectors 0 <= e <= m, one variable at a time; nothing past the cap.
std::optional<std::vector<ExponentVector>> monomial_divisors(const ExponentVector& m) {
    // Each variable multiplies the count by m[i] + 1, so m = (2, 1) gives 3 * 2 = 6 vectors. The
    // cap is tested with a saturating product before expanding, and the + 1 is skipped at the
    // largest uint64 value so it cannot wrap.
    std::vector<ExponentVector> out{ExponentVector(m.size(), 0)};
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (sat_mul(out.size(), m[i] < std::numeric_limits<std::uint64_t>::max() ? m[i] + 1 : m[i]) > kMaxDivisors) {
            return std::nullopt;
        }
        std::vector<ExponentVector> next;
        next.reserve(out.size() * (m[i] + 1));
        for (const ExponentVector& e : out) {
            for (std::uint64_t v = 0; v <= m[i]; ++v) {
                next.push_back(e);
                next.back()[i] = v;
            }
        }
        out = std::move(next);
    }
    return out;
}

std::optional<std::int64_t> to_i64(const Integer& z) { return z.to_i64(); }

// r as a rational when the coefficient is a number.
std::optional<Rational> number_value(const Coeff& c) {
    // Zero is answered first, so the single-term test below only sees nonzero coefficients.
    if (c.is_zero()) return Rational(0);
    // A number here is a one-term numerator and a one-term denominator whose exponents are all
    // zero.
    if (c.num.size() != 1 || c.den.size() != 1) return std::nullopt;
    const auto& [en, cn] = *c.num.terms().begin();
    const auto& [ed, cd] = *c.den.terms().begin();
    for (std::uint64_t v : en) {
        if (v != 0) return std::nullopt;
    }
    for (std::uint64_t v : ed) {
        if (v != 0) return std::nullopt;
    }
    return cn / cd;
}

// The integer square root of z >= 0 when z is a perfect square.
std::optional<std::int64_t> exact_isqrt(std::int64_t z) {
    // Negatives have no integer root; 49 gives 7 and 50 gives none.
    if (z < 0) return std::nullopt;
    const auto y = zelk_domain::word_sqrt::exact_isqrt(static_cast<std::uint64_t>(z));
    if (!y) return std::nullopt;
    return static_cast<std::int64_t>(*y);
}

// The termwise root of a polynomial: even exponents, square integer coefficients.
std::optional<QPolynomial> termwise_root(const QPolynomial& p) {
    std::vector<std::pair<ExponentVector, Rational>> out;
    for (const auto& [e, c] : p.terms()) {
        if (!c.is_integer()) return std::nullopt;
        std::optional<std::int64_t> z = to_i64(c.numer());
        if (!z) return std::nullopt;
        std::optional<std::int64_t> y = exact_isqrt(*z);
        if (!y) return std::nullopt;
        ExponentVector half(e.size(), 0);
        for (std::size_t i = 0; i < e.size(); ++i) {
            if (e[i] % 2 != 0) return std::nullopt;
            half[i] = e[i] / 2;
        }
        out.emplace_back(std::move(half), Rational(*y));
    }
    return QPolynomial::from_terms(p.n_vars(), std::move(out));
}

// The square root of p by Lex-leading terms (each next term is the leading
// term of p - r^2 over twice r's leading one), when p is a square:
// a^2 - 2*a + 1 is a - 1. Checked whole by the caller.
std::optional<QPolynomial> leading_root(const QPolynomial& p) {
    if (p.is_zero()) return std::nullopt;
    const std::size_t n = p.n_vars();
    // sorted_terms runs in ascending Lex order, so back() is the leading term.
    auto leading = [](const QPolynomial& q) { return q.sorted_terms().back(); };
    const auto [e0, c0] = leading(p);
    // The leading coefficient's numerator and denominator must each be perfect squares; 9/4 gives
    // 3/2.
    const std::optional<std::int64_t> cn = to_i64(c0.numer()), cd = to_i64(c0.denom());
    if (!cn || !cd) return std::nullopt;
    const std::optional<std::int64_t> yn = exact_isqrt(*cn), yd = exact_isqrt(*cd);
    if (!yn || !yd) return std::nullopt;
    ExponentVector h0(e0.size(), 0);
    for (std::size_t i = 0; i < e0.size(); ++i) {
        if (e0[i] % 2 != 0) return std::nullopt;
        h0[i] = e0[i] / 2;
    }
    const Rational r0 = Rational(*yn) / Rational(*yd);
    std::vector<std::pair<ExponentVector, Rational>> root{{h0, r0}};
    // At most 2*size(p) + 1 refinement steps, each adding one term below the leading root term.
    for (std::size_t step = 0; step <= 2 * p.size(); ++step) {
        const QPolynomial r = QPolynomial::from_terms(n, root);
        charge(std::max<std::uint64_t>(1, sat_mul(r.size(), r.size())));
        if (spent()) return std::nullopt;
        const QPolynomial rest = p.sub(r.mul(r));
        if (rest.is_zero()) return r;
        const auto [e, c] = leading(rest);
        ExponentVector d(e.size(), 0);
        for (std::size_t i = 0; i < e.size(); ++i) {
            if (e[i] < h0[i]) return std::nullopt;
            d[i] = e[i] - h0[i];
        }
        // A term at or above the leading one: p is no square.
        if (!(d < h0)) return std::nullopt;
        // For a^2 - 2*a + 1: r = a leaves -2*a + 1, whose leading -2*a gives d = 0 and coefficient
        // -2/(2*1) = -1, so r = a - 1 and the next rest is zero.
        root.emplace_back(std::move(d), c / (Rational(2) * r0));
    }
    return std::nullopt;
}

}  // namespace

// Returns (coefficient of x, constant term), each zero when absent.
std::pair<Coeff, Coeff> linear_coeffs(const FPoly& f) { return {coeff_at(f, 1), coeff_at(f, 0)}; }

// Always returns a value, so callers dereference it directly.
std::optional<std::tuple<Coeff, Coeff, Coeff>> quadratic_coeffs_fpoly(const FPoly& f) {
    return std::make_tuple(coeff_at(f, 2), coeff_at(f, 1), coeff_at(f, 0));
}

// Returns 4*c2*c0 - c1^2, the negative of the usual c1^2 - 4*c2*c0, so it is positive when the
// quadratic has no real roots; for x^2 + 1 it is 4.
Coeff discriminant(const Coeff& c2, const Coeff& c1, const Coeff& c0) {
    const Coeff four_c2 = fmul(rat_const(4, c2.n_vars()), c2);
    const Coeff ac = fmul(four_c2, c0);
    const Coeff bb = fmul(c1, c1);
    return ac.sub(bb);
}

// Accepts a one-term numerator and a one-term denominator whose numerator exponents are all zero,
// and returns the numerator's coefficient.
std::optional<Rational> constant_rational(const Coeff& v) {
    if (v.num.size() != 1 || v.den.size() != 1) return std::nullopt;
    const auto& [e, c] = *v.num.terms().begin();
    for (std::uint64_t x : e) {
        if (x != 0) return std::nullopt;
    }
    return c;
}

// Roots numerator and denominator separately, termwise first and otherwise by leading_root, and
// keeps the result only if its square equals w. For w = (a^2 + 2*a + 1)/4 the numerator fails
// termwise on 2*a, leading_root gives a + 1, and 4 gives 2, so s = (a + 1)/2.
std::optional<Coeff> rational_square_root(const Coeff& w) {
    if (spent()) return std::nullopt;
    std::optional<QPolynomial> rn = termwise_root(w.num);
    std::optional<QPolynomial> rd = termwise_root(w.den);
    if (!rn) rn = leading_root(w.num);
    if (!rd) rd = leading_root(w.den);
    if (!rn || !rd || rd->is_zero()) return std::nullopt;
    Coeff s = Coeff::from_num_den(std::move(*rn), std::move(*rd));
    charge(std::max<std::uint64_t>(1, sat_mul(size(s), size(s))));
    if (!s.mul(s).sub(w).is_zero()) return std::nullopt;
    return s;
}

// Lists every monic monomial dividing some numerator term as m/1, then every one dividing some
// denominator term as 1/m, ignoring coefficients; a monomial may appear more than once. For v =
// a^2 over 1 the list is 1, a, a^2, then 1/1.
std::optional<std::vector<Coeff>> field_divisors(const Coeff& v) {
    const std::uint64_t n = v.n_vars();
    const QPolynomial one = QPolynomial(n).one();
    std::vector<Coeff> out;
    for (const bool numerator : {true, false}) {
        const QPolynomial& p = numerator ? v.num : v.den;
        // Descending Lex: the listing, and so the first root found, is the same in every run.
        auto sorted = p.sorted_terms();
        for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
            std::optional<std::vector<ExponentVector>> ds = monomial_divisors(it->first);
            if (!ds) return std::nullopt;
            for (ExponentVector& e : *ds) {
                // The cap counts the entries of both listings together.
                if (out.size() >= kMaxDivisors) return std::nullopt;
                charge(1);
                if (spent()) return std::nullopt;
                QPolynomial mono = QPolynomial::from_terms(n, {{std::move(e), Rational(1)}});
                if (numerator) {
                    out.push_back(Coeff{std::move(mono), one});
                } else {
                    out.push_back(Coeff{one, std::move(mono)});
                }
            }
        }
    }
    return out;
}

// Rational root test with monomial divisors: candidates are ±p/q with p from field_divisors(c0)
// and q from field_divisors(lc), or only 0 when c0 is zero. The first candidate r that is a root
// and leaves a nonconstant exact quotient gives (x - r, quotient), both with multiplicity 1.
// Because the divisors are monic, a numeric f only tries ±1.
std::optional<FactorList> split_linear_candidates(const FPoly& f) {
    const std::optional<std::uint64_t> deg = f.degree();
    if (!deg) return std::nullopt;
    const std::uint64_t k = f.n_params();
    const Coeff lc = coeff_at(f, *deg);
    const Coeff c0 = coeff_at(f, 0);
    std::vector<Coeff> candidates;
    if (c0.is_zero()) {
        candidates.push_back(Coeff::zero(k));
    } else {
        std::optional<std::vector<Coeff>> ps = field_divisors(c0);
        std::optional<std::vector<Coeff>> qs = field_divisors(lc);
        if (!ps || !qs || sat_mul(ps->size(), qs->size()) > kMaxPairs) return std::nullopt;
        for (const Coeff& p : *ps) {
            for (const Coeff& q : *qs) {
                if (q.is_zero()) continue;
                std::optional<Coeff> r = fdiv(p, q);
                if (!r) return std::nullopt;
                candidates.push_back(negated(*r));
                candidates.push_back(std::move(*r));
            }
        }
    }
    for (const Coeff& r : candidates) {
        if (spent()) return std::nullopt;
        charge(*deg + 1);
        if (spent()) return std::nullopt;
        std::optional<Coeff> v = f.eval(r);
        if (!v) return std::nullopt;
        // A nonzero value rules r out; the exact division below confirms a root.
        if (!v->is_zero()) continue;
        FPoly g = two_terms(rat_const(1, k), negated(r));
        auto qr = f.div_rem(g);
        if (!qr) return std::nullopt;
        if (!qr->second.is_zero()) continue;
        const std::optional<std::uint64_t> dq = qr->first.degree();
        if (!dq) return std::nullopt;
        // A constant quotient means f itself was linear, so there is nothing to split.
        if (*dq == 0) continue;
        FactorList out;
        out.emplace_back(std::move(g), 1);
        out.emplace_back(std::move(qr->first), 1);
        return out;
    }
    return std::nullopt;
}

// Works only when every coefficient of f is a plain number. It clears the denominators by their
// lcm, factors the integer image in k + 1 variables with x as variable 0, and rescales the
// nonconstant factors so that their product is f. For f = 2*x^3 - 4*x^2 + 2*x - 4, neither 1 nor
// -1 is a root. If factoring returns x - 2 and x^2 + 1, the first one listed is scaled by 2.
std::optional<FactorList> factor_numeric_cubic(const FPoly& f) {
    charge(1 + f.size());
    if (spent()) return std::nullopt;
    const std::uint64_t k = f.n_params();
    // f's coefficients as numbers, over the lcm of their denominators.
    std::vector<std::pair<std::uint64_t, Rational>> values;
    std::int64_t l = 1;
    for (const auto& [e, c] : f.terms) {
        if (c.is_zero()) continue;
        std::optional<Rational> r = number_value(c);
        if (!r) return std::nullopt;
        std::optional<std::int64_t> d = to_i64(r->denom());
        if (!d) return std::nullopt;
        // l becomes lcm(l, d) as (l/g)*d, so l = 2 and d = 3 give 6; the max keeps the divisor
        // nonzero, and an overflow gives nullopt.
        const std::int64_t g = std::max<std::int64_t>(1, std::gcd(l, *d));
        if (__builtin_mul_overflow(l / g, *d, &l)) return std::nullopt;
        values.emplace_back(e, std::move(*r));
    }
    if (values.empty() || values.size() > kMaxImageTerms) return std::nullopt;
    std::vector<std::pair<ExponentVector, Integer>> image;
    for (const auto& [e, r] : values) {
        std::optional<std::int64_t> n = to_i64(r.numer());
        std::optional<std::int64_t> d = to_i64(r.denom());
        std::int64_t z = 0;
        // Each n/d times l is the integer n*(l/d); for f = x^3/2 + 1/3, l = 6 and the image is
        // 3*x^3 + 2.
        if (!n || !d || __builtin_mul_overflow(l / *d, *n, &z)) return std::nullopt;
        ExponentVector ev(k + 1, 0);
        ev[0] = e;
        image.emplace_back(std::move(ev), Integer(z));
    }
    std::optional<zelk_poly::sparse::FactorPairs> factors =
        zelk_poly::sparse::factor(ZPolynomial::from_terms(k + 1, std::move(image)));
    if (!factors) return std::nullopt;
    // Monic factors, constants dropped, so that their product is f once the
    // first carries f's leading coefficient.
    const Rational lead = std::max_element(values.begin(), values.end(), [](const auto& a, const auto& b) {
                              return a.first < b.first;
                          })->second;
    FactorList out;
    for (const auto& [g, mult] : *factors) {
        std::vector<std::pair<std::uint64_t, Rational>> cs;
        std::uint64_t dg = 0;
        for (const auto& t : g.sorted_terms()) {
            if (!to_i64(t.second)) return std::nullopt;
            cs.emplace_back(t.first[0], Rational(t.second));
            dg = std::max(dg, t.first[0]);
        }
        // Constant factors are dropped.
        if (dg == 0) continue;
        Rational lc(0);
        for (const auto& [e, r] : cs) {
            if (e == dg) lc = r;
        }
        Rational scale = lc.inv();
        // Only the first nonconstant factor takes lead, so lead times the product of the monic
        // factors is f.
        if (out.empty()) scale = scale * lead;
        std::vector<std::pair<ExponentVector, Rational>> terms;
        for (auto& [e, r] : cs) {
            ExponentVector ev(k + 1, 0);
            ev[0] = e;
            terms.emplace_back(std::move(ev), r * scale);
        }
        out.emplace_back(FPoly::from_sparse(QPolynomial::from_terms(k + 1, std::move(terms))), mult);
    }
    // A cubic that comes back whole is kept whole, not split again.
    if (out.size() < 2) return std::nullopt;
    return out;
}

namespace {

// c4*x^4 + c2*x^2 + c0 as c4*(x^2 - w1)*(x^2 - w2) when the discriminant of
// c4*w^2 + c2*w + c0 is a square in Q(parameters): the t = tan(x) image of
// sin(x)^2/(1 + a*sin(x)^2) has the denominator (1 + t^2)*(1 + (1 + a)*t^2).
std::optional<FactorList> split_even_quartic(const FPoly& f, std::uint64_t m) {
    if (f.degree() != 4 || !coeff_at(f, 3).is_zero() || !coeff_at(f, 1).is_zero()) return std::nullopt;
    const std::uint64_t n = f.n_params();
    const Coeff c4 = coeff_at(f, 4), c2 = coeff_at(f, 2), c0 = coeff_at(f, 0);
    const Coeff disc = fmul(c2, c2).sub(fmul(fmul(rat_const(4, n), c4), c0));
    const std::optional<Coeff> s = rational_square_root(disc);
    if (!s) return std::nullopt;
    const Coeff two_c4 = fmul(c4, rat_const(2, n));
    const Coeff minus_c2 = negated(c2);
    const std::optional<Coeff> w1 = fadd(minus_c2, *s).div(two_c4);
    const std::optional<Coeff> w2 = minus_c2.sub(*s).div(two_c4);
    if (!w1 || !w2) return std::nullopt;
    auto square_less = [&](const Coeff& lead, const Coeff& w) {
        FPoly p;
        p.terms.emplace_back(2, lead);
        p.terms.emplace_back(0, negated(fmul(lead, w)));
        p.trim();
        return p;
    };
    FactorList out;
    out.emplace_back(square_less(c4, *w1), m);
    out.emplace_back(square_less(rat_const(1, n), *w2), m);
    return out;
}

}  // namespace

// Splits each factor where it can. A quadratic with a square discriminant becomes two linear
// factors, a cubic goes to split_linear_candidates or else factor_numeric_cubic, and an even
// quartic goes to split_even_quartic. Cubic and quartic pieces are split again recursively, and
// any other factor is kept with its multiplicity.
std::optional<FactorList> split_squarefree_factors(FactorList in) {
    FactorList out;
    auto append = [&out](FactorList more) {
        for (auto& f : more) out.push_back(std::move(f));
    };
    for (auto& [f, m] : in) {
        if (spent()) return std::nullopt;
        charge(1 + f.size());
        if (spent()) return std::nullopt;
        const std::optional<std::uint64_t> deg = f.degree();
        if (!deg) return std::nullopt;
        const std::uint64_t n = f.n_params();
        if (*deg == 2) {
            auto [c2, c1, c0] = *quadratic_coeffs_fpoly(f);
            // The usual c1^2 - 4*c2*c0, opposite in sign to discriminant(). For x^2 - a^2 it is
            // 4*a^2, so s = 2*a, r1 = a and r2 = -a, giving x - a and x + a.
            const Coeff disc = fmul(c1, c1).sub(fmul(fmul(rat_const(4, n), c2), c0));
            if (std::optional<Coeff> s = rational_square_root(disc)) {
                const Coeff t = fmul(c2, rat_const(2, n));
                const Coeff minus_c1 = negated(c1);
                std::optional<Coeff> r1 = fadd(minus_c1, *s).div(t);
                std::optional<Coeff> r2 = minus_c1.sub(*s).div(t);
                if (!r1 || !r2) return std::nullopt;
                // c2*(x - r1) times (x - r2) keeps f's leading coefficient in the first factor.
                out.emplace_back(two_terms(c2, negated(fmul(c2, *r1))), m);
                out.emplace_back(two_terms(rat_const(1, n), negated(*r2)), m);
            } else {
                out.emplace_back(std::move(f), m);
            }
        } else if (*deg == 3) {
            std::optional<FactorList> pieces = split_linear_candidates(f);
            if (!pieces) pieces = factor_numeric_cubic(f);
            if (pieces) {
                // Cubic pieces have degree 1 or 2, so a quadratic piece may split again here.
                std::optional<FactorList> inner = split_squarefree_factors(std::move(*pieces));
                if (!inner) return std::nullopt;
                append(std::move(*inner));
            } else {
                out.emplace_back(std::move(f), m);
            }
        } else if (std::optional<FactorList> halves = split_even_quartic(f, m)) {
            std::optional<FactorList> inner = split_squarefree_factors(std::move(*halves));
            if (!inner) return std::nullopt;
            append(std::move(*inner));
        } else {
            out.emplace_back(std::move(f), m);
        }
    }
    return out;
}

// Finds r1*x + r0 with (r1*x + r0)*M = n modulo q, where M is the product of the other listed
// factors, each taken once; this is the numerator over q in the partial fraction of n over q*M.
// Both sides are reduced to linear form using x^2 = -(c1*x + c0)/c2, and the 2-by-2 system is
// solved by Cramer's rule. A zero c2 or a zero determinant gives nullopt.
std::optional<std::pair<Coeff, Coeff>> quadratic_coeffs(const FPoly& n, const FPoly& q, const FactorList& list) {
    const std::uint64_t k = q.n_params();
    FPoly m = FPoly::monomial(0, rat_const(1, k));
    for (const auto& [g, mult] : list) {
        if (spent()) return std::nullopt;
        if (g == q) continue;
        m = m.mul(g);
    }
    auto [c2, c1, c0] = *quadratic_coeffs_fpoly(q);
    auto nr = n.div_rem(q);
    if (!nr) return std::nullopt;
    auto mr = m.div_rem(q);
    if (!mr) return std::nullopt;
    auto [a1, a0] = linear_coeffs(nr->second);
    auto [m1, m0] = linear_coeffs(mr->second);
    if (c2.is_zero()) return std::nullopt;
    const Coeff i{c2.den, c2.num};
    // x*M = alpha*x + beta modulo q.
    const Coeff alpha = fadd(m0, negated(fmul(fmul(m1, c1), i)));
    const Coeff beta = negated(fmul(fmul(m1, c0), i));
    // With M = m1*x + m0 mod q, the product is (r1*alpha + r0*m1)*x + (r1*beta + r0*m0), matched
    // against a1*x + a0; det is the determinant of that system.
    const Coeff det = fadd(fmul(alpha, m0), negated(fmul(m1, beta)));
    if (det.is_zero()) return std::nullopt;
    const Coeff j{det.den, det.num};
    Coeff r1 = fmul(fadd(fmul(a1, m0), negated(fmul(m1, a0))), j);
    Coeff r0 = fmul(fadd(fmul(alpha, a0), negated(fmul(beta, a1))), j);
    return std::make_pair(std::move(r1), std::move(r0));
}

namespace {

// "atan" (true) or "atanh" for ∫dx/q: by the sign of the discriminant, a
// number, or its value at the check's first parameter values; when that is
// 0 or unknown, by the sign of c0's Lex-largest numerator term.
bool atan_form(const Coeff& disc, const Coeff& c0, const Emission& out) {
    // A positive value means 4*c2*c0 - c1^2 > 0, the case with no real roots, so true selects
    // atan.
    if (std::optional<Rational> d = constant_rational(disc)) return d->sign() > 0;
    if (std::optional<Atom> a = convert::rational_to_atom(out.arena, disc, out.vars.subspan(1))) {
        const std::vector<Binding> bindings = parameter_bindings(out.params);
        // A NaN or zero numeric value falls through to the sign of c0.
        if (std::optional<double> v = eval_num(*a, bindings); v && !std::isnan(*v) && *v != 0) return *v > 0;
    }
    if (auto lead = c0.num.leading_term()) return lead->second.sign() > 0;
    return true;
}

}  // namespace

// Appends the logarithmic part of n over the list's product that belongs to f, plus an atan or
// atanh part for a quadratic f, and returns false when a step fails. For f = x^2 + 1 alone with n
// = 1: r1 = 0 and r0 = 1, so there is no log term. The discriminant is 4, and the term is
// 2*1*(1/2)*atan(2*x/2) = atan(x).
bool emit_factor(Emission& out, const FPoly& n, const FactorList& list, const FPoly& f) {
    if (spent()) return false;
    const std::optional<std::uint64_t> deg = f.degree();
    if (!deg) return false;
    AtomArena& arena = out.arena;
    const std::span<const Atom> params = out.vars.subspan(1);
    const std::uint64_t k = f.n_params();
    const std::optional<Atom> f_atom = f.to_atom(arena, out.vars);
    if (!f_atom) return false;
    // For a*x + b the residue at r = -b/a is n(r) over the derivative of the product there. With
    // list x - 1, x + 1, n = 1 and f = x - 1, r = 1 and p = 1*2, so the term is (1/2)*log(x - 1).
    if (*deg == 1) {
        auto [a, b] = linear_coeffs(f);
        std::optional<Coeff> r = fdiv(negated(b), a);
        if (!r) return false;
        // The derivative of the product of the listed factors at r.
        Coeff p = a;
        for (const auto& [g, mult] : list) {
            if (g == f) continue;
            std::optional<Coeff> v = g.eval(*r);
            if (!v) return false;
            p = fmul(p, *v);
        }
        std::optional<Coeff> nr = n.eval(*r);
        if (!nr) return false;
        std::optional<Coeff> residue = fdiv(*nr, p);
        if (!residue) return false;
        std::optional<Atom> c = convert::rational_to_atom(arena, *residue, params);
        if (!c) return false;
        out.terms.push_back(arena.mul({*c, arena.fun("log", {*f_atom})}));
        return true;
    }
    std::optional<std::pair<Coeff, Coeff>> r = quadratic_coeffs(n, f, list);
    if (!r) return false;
    const auto& [r1, r0] = *r;
    auto [c2, c1, c0] = *quadratic_coeffs_fpoly(f);
    // t = 2*c2, so t*x + c1 is f'. r1/t is the log coefficient, and kk = r0 - r1*c1/t is what
    // remains over f.
    const Coeff t = fmul(c2, rat_const(2, k));
    std::optional<Coeff> log_c = fdiv(r1, t);
    if (!log_c) return false;
    if (!log_c->is_zero()) {
        std::optional<Atom> c = convert::rational_to_atom(arena, *log_c, params);
        if (!c) return false;
        out.terms.push_back(arena.mul({*c, arena.fun("log", {*f_atom})}));
    }
    const Coeff disc = discriminant(c2, c1, c0);
    std::optional<Coeff> shift = fdiv(fmul(r1, c1), t);
    if (!shift) return false;
    const Coeff kk = r0.sub(*shift);
    const bool atan = atan_form(disc, c0, out);
    // ∫dx/f is 2/sqrt(disc)*atan((2*c2*x + c1)/sqrt(disc)) when disc > 0. Otherwise it is
    // -2/sqrt(-disc)*atanh of the same expression over sqrt(-disc).
    const Coeff factor = kk.mul(rat_const(atan ? 2 : -2, k));
    const Coeff w = atan ? disc : negated(disc);
    std::optional<Atom> s;
    if (std::optional<Coeff> root = rational_square_root(w)) {
        s = convert::rational_to_atom(arena, *root, params);
    } else if (std::optional<Atom> wa = convert::rational_to_atom(arena, w, params)) {
        // Without a rational root, the square root is kept as w^(1/2).
        s = arena.pow(*wa, arena.pow(arena.num(2), arena.num(-1)));
    }
    FPoly u;
    u.terms.emplace_back(1, t);
    u.terms.emplace_back(0, c1);
    const std::optional<Atom> u_atom = u.to_atom(arena, out.vars);
    const std::optional<Atom> factor_atom = convert::rational_to_atom(arena, factor, params);
    if (!s || !u_atom || !factor_atom) return false;
    const Atom s_inv = arena.pow(*s, arena.num(-1));
    out.terms.push_back(
        arena.mul({*factor_atom, s_inv, arena.fun(atan ? "atan" : "atanh", {arena.mul({*u_atom, s_inv})})}));
    return true;
}

}  // namespace zelk_calc::integral::symbolic_rational
