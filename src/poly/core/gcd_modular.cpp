#include "poly/core/gcd_modular.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "domain/modular/ntt.hpp"
#include "domain/modular/prime_stream.hpp"
#include "domain/modular/word_field.hpp"
#include "domain/modular/word_field32.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/word_poly.hpp"

namespace zelk_poly::gcd {

namespace {

using zelk_domain::integer::Integer;
using zelk_domain::modular::PrimeStream;
using zelk_domain::modular::WordField;
using zelk_domain::modular::WordField32;
using zelk_poly::dense::IntegerDomain;
using Words = std::vector<std::uint32_t>;
using zelk_domain::modular::ntt::max_bits;

std::uint64_t bit_length(std::uint64_t n) { return n == 0 ? 0 : 64 - static_cast<std::uint64_t>(__builtin_clzll(n)); }

template <class F>
std::vector<typename F::Element> image(const F& f, const ZPoly& a) {
    std::vector<typename F::Element> v(a.coeffs.size());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = f.from_integer(a.coeffs[i]);
    while (!v.empty() && v.back() == 0) v.pop_back();
    return v;
}

// The monic gcd of a and b modulo p, by Euclid with one row update per
// quotient term.
Words gcd_mod(const WordField32& f, Words a, Words b) {
    if (a.size() < b.size()) std::swap(a, b);
    while (!b.empty()) {
        zelk_core::interrupt::poll();
        const std::uint32_t lc_inv = *f.inv(b.back());
        const std::size_t db = b.size() - 1;
        for (std::size_t k = a.size(); k-- > db;) {
            if (a[k] == 0) continue;
            f.row_submul(std::span(a.data() + (k - db), db), f.mul(a[k], lc_inv), std::span<const std::uint32_t>(b.data(), db));
            a[k] = 0;
        }
        while (!a.empty() && a.back() == 0) a.pop_back();
        std::swap(a, b);
    }
    if (!a.empty()) {
        const std::uint32_t lc_inv = *f.inv(a.back());
        for (std::uint32_t& c : a) c = f.mul(c, lc_inv);
    }
    return a;
}

// g divided by the whole truncating Euclid fold of its coefficients: the
// primitive part of c * g for every |c| > 1, whose fold never meets +1.
ZPoly scaled_away(const ZPoly& g) {
    const IntegerDomain z;
    Integer content = g.coeffs[0];
    for (std::size_t i = 1; i < g.coeffs.size(); ++i) content = z.gcd(content, g.coeffs[i]);
    ZPoly r = g;
    for (Integer& c : r.coeffs) c = Integer::divexact(c, content);
    return r;
}

// The subresultant sequence of r0, r1 (deg r0 >= deg r1 >= 1) modulo p, as
// prs::Subresultant walks it but on word vectors (word_poly): the
// degrees met, deg r1 first, and the last element.
struct WordSequence {
    std::vector<std::int64_t> degrees;
    std::vector<std::uint64_t> last;
    // Up to sign, the principal coefficient of the subresultant of the last
    // degree d; it differs from lc(last) when the step into d drops more than one.
    std::uint64_t principal_last = 0;
};

WordSequence word_sequence(const WordField& f, std::vector<std::uint64_t> r0, std::vector<std::uint64_t> r1) {
    // The elements are the plain Euclidean remainders r_i times scalars s_i:
    // the remainder is linear in the dividend, so the sequence's scaling by
    // gamma^(delta + 1) / beta moves to the scalars, which need only the
    // degrees and leading coefficients of the r_i (half-gcd when large).
    const zelk_poly::word_poly::RemainderSequence seq =
        zelk_poly::word_poly::remainder_sequence(std::move(r0), std::move(r1), f);
    const auto& steps = seq.steps;  // (deg r_i, lc r_i)
    // The scalars as fractions n / d, so that the replay takes no inverse
    // per step (each cost as much as a Euclid step of degree 200); one at
    // the end.
    struct Frac {
        std::uint64_t n, d;
    };
    auto times = [&f](Frac a, Frac b) { return Frac{f.mul(a.n, b.n), f.mul(a.d, b.d)}; };
    auto over = [&f](Frac a, Frac b) { return Frac{f.mul(a.n, b.d), f.mul(a.d, b.n)}; };
    auto pow = [&f](Frac a, std::uint64_t e) { return Frac{f.pow(a.n, e), f.pow(a.d, e)}; };
    const Frac minus_one{f.neg(1), 1};
    std::uint64_t delta = steps[0].first - steps[1].first;
    Frac beta = pow(minus_one, delta + 1), psi = minus_one;
    Frac s0{1, 1}, s1{1, 1};  // element = s * r
    WordSequence out{{static_cast<std::int64_t>(steps[1].first)}, {}};
    for (std::size_t i = 1; i + 1 < steps.size(); ++i) {
        zelk_core::interrupt::poll();
        const Frac gamma = times(s1, Frac{steps[i].second, 1});
        // next element = gamma^(delta + 1) / beta * (s0 r_(i-1) mod r_i)
        const Frac s2 = times(over(pow(gamma, delta + 1), beta), s0);
        s0 = s1;
        s1 = s2;
        out.degrees.push_back(static_cast<std::int64_t>(steps[i + 1].first));
        if (steps[i + 1].first == 0) break;
        const Frac minus_gamma{f.neg(gamma.n), gamma.d};
        if (delta == 1) {
            psi = minus_gamma;
        } else if (delta > 1) {
            psi = over(pow(minus_gamma, delta), pow(psi, delta - 1));
        }
        delta = steps[i].first - steps[i + 1].first;
        beta = times(minus_gamma, pow(psi, delta));
    }
    std::vector<std::uint64_t> last = seq.last;
    // The structure theorem: psc_d = +-lc(last)^delta / psc_(previous degree)^(delta - 1).
    const Frac gamma_last = times(s1, Frac{steps.back().second, 1});
    const Frac principal = over(pow(gamma_last, delta), pow(psi, delta - 1));
    out.principal_last = f.mul(principal.n, *f.inv(principal.d));
    const std::uint64_t scale = f.mul(s1.n, *f.inv(s1.d));
    const std::uint64_t scale_q = f.engine().shoup(scale);
    for (std::uint64_t& c : last) c = f.engine().mul_shoup(c, scale, scale_q);
    out.last = std::move(last);
    return out;
}

// Whether |Res(u, v)| != 1 shows modulo one word prime below primes_below
// that divides neither leading coefficient (deg u, deg v >= 1): along the
// Euclidean remainders r_i of degree n_i and leading coefficient l_i,
// |Res| = prod_(0<i<k) l_i^(n_(i-1) - n_(i+1)) * l_k^(n_(k-1)), and 0 when
// the last remainder is not a constant.
bool resultant_not_unit(const ZPoly& u, const ZPoly& v, std::uint64_t primes_below) {
    const ZPoly& a = u.degree() >= v.degree() ? u : v;
    const ZPoly& b = u.degree() >= v.degree() ? v : u;
    PrimeStream primes = PrimeStream::descending(primes_below);
    primes.skip([&](std::uint64_t p) {
        const WordField f(p);
        return f.from_integer(a.lcoeff()) == 0 || f.from_integer(b.lcoeff()) == 0;
    });
    const std::optional<std::uint64_t> p = primes.next();
    if (!p) return false;
    const WordField f(*p);
    const zelk_poly::word_poly::RemainderSequence seq =
        zelk_poly::word_poly::remainder_sequence(image(f, a), image(f, b), f);
    const auto& steps = seq.steps;
    if (steps.back().first != 0) return true;  // p divides Res
    std::uint64_t res = 1;
    const std::size_t k = steps.size() - 1;
    for (std::size_t i = 1; i < k; ++i) res = f.mul(res, f.pow(steps[i].second, steps[i - 1].first - steps[i + 1].first));
    res = f.mul(res, f.pow(steps[k].second, steps[k - 1].first));
    return res != 1 && res != *p - 1;
}

}  // namespace

// p with a positive content divided out.
ZPoly without_content(ZPoly p) {
    Integer g;
    for (const Integer& c : p.coeffs) {
        g = Integer::gcd(g, c);
        if (g.is_one()) return p;
    }
    for (Integer& c : p.coeffs) c = Integer::divexact(c, g);
    return p;
}

std::optional<ZPoly> exact_quotient(const ZPoly& a, const ZPoly& g) {
    ZELK_ASSERT(!g.is_zero(), "nonzero");
    if (a.is_zero()) return a;
    if (a.degree() < g.degree()) return std::nullopt;
    if (g.degree() == 0) {
        ZPoly q = a;
        for (Integer& c : q.coeffs) {
            if (!c.divisible_by(g.coeffs[0])) return std::nullopt;
            c = Integer::divexact(c, g.coeffs[0]);
        }
        return q;
    }
    // At 2^w with 2^(w-1) above every |a_i|: g | a gives g(2^w) | a(2^w), and
    // a quotient whose symmetric digits q_i make q * g's coefficients smaller
    // than 2^(w-1) is a's quotient, the digits being unique.
    // Room for q * g's coefficients too when |q| stays below 2 |a|, the usual
    // case, so that the digits alone prove the product.
    const std::uint64_t w =
        max_bits(a.coeffs) + max_bits(g.coeffs) + bit_length(std::min(a.coeffs.size(), g.coeffs.size())) + 3;
    const Integer av = zelk_poly::dense::detail::kronecker_pack(a.coeffs, w);
    const Integer gv = zelk_poly::dense::detail::evaluate_at_power_of_two(g.coeffs, w);
    auto [qv, rv] = av.div_rem(gv);
    if (!rv.is_zero()) return std::nullopt;
    ZPoly q(IntegerDomain{});
    q.coeffs.resize(static_cast<std::size_t>(a.degree() - g.degree()) + 1);
    zelk_poly::dense::detail::kronecker_unpack(qv, w, q.coeffs);
    // Below 2^(w len - 2) the digits, the top one with its carry, repack to qv.
    const bool fits = qv.bits() + 2 <= w * q.coeffs.size();
    if (q.coeffs.back().is_zero() || (!fits && zelk_poly::dense::detail::evaluate_at_power_of_two(q.coeffs, w) != qv)) {
        // More digits than deg a - deg g + 1: no quotient of that degree.
        return std::nullopt;
    }
    const std::uint64_t terms = std::min(q.coeffs.size(), g.coeffs.size());
    if (max_bits(q.coeffs) + max_bits(g.coeffs) + bit_length(terms) + 1 < w) return q;
    // The product may carry across digits: compare it outright.
    if (q * g == a) return q;
    auto qr = a.div_rem(g);
    if (qr && qr->second.is_zero()) return std::move(qr->first);
    return std::nullopt;
}

ZPoly modular_gcd(const ZPoly& a, const ZPoly& b, std::uint64_t primes_below) {
    ZELK_ASSERT(!a.is_zero() && !b.is_zero(), "nonzero");
    if (a.degree() == 0 || b.degree() == 0) return a.one();
    const Integer& la = a.lcoeff();
    const Integer& lb = b.lcoeff();
    // The images are scaled to lc gamma, which the gcd's leading coefficient divides.
    const Integer gamma = Integer::gcd(la, lb);
    PrimeStream primes = PrimeStream::descending(std::min(primes_below, zelk_domain::modular::kWordField32Limit));
    primes.skip([&](std::uint64_t p) {
        const WordField32 f(static_cast<std::uint32_t>(p));
        return f.from_integer(la) == 0 || f.from_integer(lb) == 0;
    });
    std::vector<Integer> h;  // gamma * g modulo m, residues in [0, m)
    Integer m;
    std::int64_t degree = -1;
    for (;;) {
        zelk_core::interrupt::poll();
        std::optional<std::uint64_t> p = primes.next();
        ZELK_ASSERT(p.has_value(), "word primes for the modular gcd");
        const WordField32 f(static_cast<std::uint32_t>(*p));
        Words g = gcd_mod(f, image(f, a), image(f, b));
        const auto d = static_cast<std::int64_t>(g.size()) - 1;
        // p divides neither leading coefficient, so deg gcd <= d.
        if (d == 0) return a.one();
        if (degree >= 0 && d > degree) continue;  // unlucky: a larger gcd modulo p
        const std::uint32_t scale = f.from_integer(gamma);
        for (std::uint32_t& c : g) c = f.mul(c, scale);
        if (degree < 0 || d < degree) {
            degree = d;
            h.assign(g.begin(), g.end());
            m = Integer(*p);
        } else {
            // h += m * ((g - h) / m mod p)
            const std::uint32_t m_inv = *f.inv(f.from_integer(m));
            for (std::size_t i = 0; i < h.size(); ++i) {
                const std::uint32_t t = f.mul(f.sub(g[i], f.from_integer(h[i])), m_inv);
                if (t != 0) h[i].add_mul(m, Integer(t));
            }
            m *= Integer(*p);
        }
        ZPoly candidate(IntegerDomain{});
        candidate.coeffs.reserve(h.size());
        for (const Integer& c : h) candidate.coeffs.push_back(c + c > m ? c - m : c);
        candidate.trim_trailing_zeros();
        if (candidate.degree() != degree) continue;
        candidate = without_content(std::move(candidate));
        if (candidate.lcoeff().is_negative()) candidate = candidate.neg();
        if (exact_quotient(b, candidate) && exact_quotient(a, candidate)) return candidate;
    }
}

ZPoly sequence_result(const ZPoly& r0, const ZPoly& r1, const ZPoly& g, std::uint64_t primes_below,
                      std::optional<Cofactors> cofactors) {
    ZELK_ASSERT(g.degree() >= 1 && r0.degree() >= r1.degree() && r1.degree() >= g.degree(), "sequence_result degrees");
    // r1 = +-g: the first pseudo-remainder is zero.
    if (g.degree() == r1.degree()) return r1.primitive_part();
    // c = +-lc(g)^e * s with e >= 1 (subresultants of products).
    if (!g.lcoeff().abs().is_one()) return scaled_away(g);
    if (cofactors && cofactors->u.degree() >= 1 && cofactors->v.degree() >= 1 &&
        resultant_not_unit(cofactors->u, cofactors->v, primes_below)) {
        return scaled_away(g);
    }

    // Hadamard on the Sylvester submatrix: |c| <= |lc of the last element|
    // <= |r0|_2^(deg r1 - d) * |r1|_2^(deg r0 - d).
    auto norm_bits = [](const ZPoly& p) {
        Integer s;
        for (const Integer& c : p.coeffs) s.add_mul(c, c);
        return (s.bits() + 1) / 2;
    };
    const std::uint64_t norm0 = norm_bits(r0), norm1 = norm_bits(r1);
    const auto n0 = static_cast<std::uint64_t>(r0.degree()), n1 = static_cast<std::uint64_t>(r1.degree());
    // The same bound for the principal subresultant coefficient of index j.
    auto bound_at = [&](std::uint64_t j) { return norm0 * (n1 - j) + norm1 * (n0 - j) + 2; };
    const auto d = static_cast<std::uint64_t>(g.degree());
    const std::uint64_t bound_bits = bound_at(d);
    PrimeStream primes = PrimeStream::descending(primes_below);
    primes.skip([&](std::uint64_t p) {
        const WordField f(p);
        return f.from_integer(r0.lcoeff()) == 0 || f.from_integer(r1.lcoeff()) == 0;
    });
    // The degrees of the sequence modulo p are those j < deg r1 whose
    // principal subresultant coefficient p does not divide, a subset of the
    // degrees over Z. With the same degrees the elements modulo p are the
    // images of those over Z. Degrees missing from every prime so far are
    // proved missing over Z once primes with those degrees multiply past the
    // bound on the coefficients that vanish: at once for a normal sequence,
    // soon when only the first degrees are missing.
    std::vector<std::int64_t> degrees;  // the largest set of degrees met so far
    std::uint64_t needed_bits = 0;      // to trust that set
    auto needed_for = [&](const std::vector<std::int64_t>& ds) -> std::uint64_t {
        for (std::uint64_t j = d + 1; j < n1; ++j) {
            if (!std::binary_search(ds.begin(), ds.end(), static_cast<std::int64_t>(j), std::greater<>())) {
                return bound_at(j);  // the smallest index missing has the largest bound
            }
        }
        return 0;
    };
    Integer m(1);
    int sign = 0;
    bool other = false;  // an image of c that is neither 1 nor -1
    while (m.bits() <= bound_bits) {
        std::optional<std::uint64_t> p = primes.next();
        ZELK_ASSERT(p.has_value(), "word primes for the sequence images");
        const WordField f(*p);
        WordSequence s = word_sequence(f, image(f, r0), image(f, r1));
        std::vector<std::int64_t>& here = s.degrees;
        if (here.back() != g.degree()) continue;  // a larger gcd modulo p
        const std::uint64_t lc_inv = *f.inv(f.from_integer(g.lcoeff()));
        const std::uint64_t c = f.mul(s.last.back(), lc_inv);
        const int at_p = c == 1 ? 1 : (c == *p - 1 ? -1 : 0);
        // Whatever degree e over Z precedes d (e <= e_p, the one modulo p),
        // the sequence over Z ends in the subresultant S_(e-1) of degree d, or
        // in S_d when e = d + 1. Modulo p, S_j vanishes for d < j < e_p - 1,
        // S_(e_p - 1) is the last element here and S_d its similar regular
        // one. When neither is +-lc g modulo p, c is not +-1 whichever e it
        // is, with no degree to prove.
        if (at_p == 0) {
            const std::uint64_t c_d = f.mul(s.principal_last, lc_inv);
            if (c_d != 1 && c_d != *p - 1) return scaled_away(g);
        }
        if (here != degrees) {
            if (std::includes(degrees.begin(), degrees.end(), here.begin(), here.end(), std::greater<>())) {
                continue;  // degrees missing: p divides a principal coefficient
            }
            std::vector<std::int64_t> both;
            std::set_union(degrees.begin(), degrees.end(), here.begin(), here.end(), std::back_inserter(both),
                           std::greater<>());
            if (both != here) {
                // Neither set is complete; start over with their union.
                degrees = std::move(both);
                needed_bits = needed_for(degrees);
                m = Integer(1);
                sign = 0;
                other = false;
                continue;
            }
            degrees = std::move(here);
            needed_bits = needed_for(degrees);
            m = Integer(1);
            sign = 0;
            other = false;
        }
        if (at_p == 0 || (sign != 0 && at_p != sign)) other = true;
        sign = at_p;
        m *= Integer(*p);
        if (other && m.bits() > needed_bits) return scaled_away(g);
    }
    if (other) return scaled_away(g);
    return sign > 0 ? g.primitive_part() : g.neg().primitive_part();
}

}  // namespace zelk_poly::gcd

namespace zelk_poly::gcd::detail {

namespace {

// Over a field the gcd is the sequence's last element itself, or 1.
std::vector<std::uint64_t> field_sequence_gcd(const WordField& f, std::vector<std::uint64_t> r0,
                                              std::vector<std::uint64_t> r1) {
    WordSequence s = word_sequence(f, std::move(r0), std::move(r1));
    if (s.last.size() == 1) s.last[0] = 1;
    return std::move(s.last);
}

}  // namespace

std::optional<DenseUnivariatePolynomial<WordField>> gcd_shortcut(const DenseUnivariatePolynomial<WordField>& r0,
                                                                 const DenseUnivariatePolynomial<WordField>& r1) {
    return DenseUnivariatePolynomial<WordField>::from_coeffs(field_sequence_gcd(r0.domain, r0.coeffs, r1.coeffs),
                                                             r0.domain);
}

std::optional<DenseUnivariatePolynomial<zelk_poly::dense::FiniteField>> gcd_shortcut(
    const DenseUnivariatePolynomial<zelk_poly::dense::FiniteField>& r0,
    const DenseUnivariatePolynomial<zelk_poly::dense::FiniteField>& r1) {
    const zelk_poly::dense::FiniteField& field = r0.domain;
    const WordField* f = field.word_field();
    if (!f) return std::nullopt;
    auto words = [](const DenseUnivariatePolynomial<zelk_poly::dense::FiniteField>& a) {
        std::vector<std::uint64_t> v;
        v.reserve(a.coeffs.size());
        for (const auto& c : a.coeffs) v.push_back(*c.value.to_u64());
        return v;
    };
    std::vector<std::uint64_t> g = field_sequence_gcd(*f, words(r0), words(r1));
    DenseUnivariatePolynomial<zelk_poly::dense::FiniteField> out(field);
    out.coeffs.reserve(g.size());
    for (std::uint64_t c : g) out.coeffs.push_back(field.cast_u64(c));
    return out;
}

static_assert(HasGcdShortcut<WordField> && HasGcdShortcut<zelk_poly::dense::FiniteField>);

}  // namespace zelk_poly::gcd::detail
