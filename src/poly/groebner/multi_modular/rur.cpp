#include "poly/groebner/multi_modular/rur.hpp"

#include <algorithm>
#include <utility>

#include "core/interrupt.hpp"
#include "domain/rational.hpp"
#include "poly/core/dense_q.hpp"
#include "poly/core/prs.hpp"
#include "poly/core/rational_reconstruction.hpp"
#include "poly/groebner/multi_modular/driver.hpp"

namespace zelk_poly::groebner::multi_modular {

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::dense::NumDenPoly;
using zelk_poly::dense::ZPoly;
using zelk_poly::sparse::ExponentVector;

namespace {

using Arith = zelk_poly::groebner::f4::FpArith<std::uint64_t>;
using Dense = std::vector<std::uint64_t>;  // coefficients of t^0, t^1, ...

std::uint64_t at(const ExponentVector& e, std::size_t i) { return i < e.size() ? e[i] : 0; }

// The variable of a monomial that is one variable to the first power;
// nothing otherwise.
std::optional<std::size_t> single_variable(const ExponentVector& e) {
    std::optional<std::size_t> v;
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (e[i] == 0) continue;
        if (e[i] != 1 || v) return std::nullopt;
        v = i;
    }
    return v;
}

bool in_t_alone(const ExponentVector& e, std::size_t t) {
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (i != t && e[i] != 0) return false;
    }
    return true;
}

void trim(Dense& a) {
    while (!a.empty() && a.back() == 0) a.pop_back();
}

// The terms of f from `from` on, all in t alone, as a dense polynomial.
Dense dense_in_t(const FpPoly& f, std::size_t from, std::size_t t) {
    Dense a;
    for (std::size_t k = from; k < f.terms.size(); ++k) {
        const std::uint64_t j = at(f.terms[k].first, t);
        if (a.size() <= j) a.resize(j + 1, 0);
        a[j] = static_cast<std::uint64_t>(f.terms[k].second);
    }
    return a;
}

Dense times(const Dense& a, const Dense& b, const Arith& ar) {
    if (a.empty() || b.empty()) return {};
    Dense c(a.size() + b.size() - 1);
    for (std::size_t k = 0; k < c.size(); ++k) {
        Arith::Acc s = 0;
        const std::size_t lo = k + 1 > b.size() ? k + 1 - b.size() : 0;
        for (std::size_t i = lo; i <= std::min(k, a.size() - 1); ++i) s = ar.add_product(s, a[i], b[k - i]);
        c[k] = ar.reduce(s);
    }
    trim(c);
    return c;
}

// a modulo b, b nonzero; b is made monic first.
void remainder(Dense& a, Dense b, const Arith& ar) {
    const std::size_t d = b.size() - 1;
    if (b[d] != 1) {
        const auto inv = static_cast<std::uint64_t>(
            zelk_poly::groebner::f4::mod_inv(static_cast<std::int64_t>(b[d]), static_cast<std::int64_t>(ar.p)));
        for (std::uint64_t& x : b) x = ar.mul(x, inv);
    }
    for (std::size_t k = a.size(); k-- > d;) {
        const std::uint64_t c = a[k];
        if (c == 0) continue;
        a[k] = 0;
        const std::uint64_t minus = ar.p - c;
        for (std::size_t j = 0; j < d; ++j) a[k - d + j] = ar.reduce(ar.add_product(a[k - d + j], minus, b[j]));
    }
    if (a.size() > d) a.resize(d);
    trim(a);
}

Dense derivative(const Dense& h, const Arith& ar) {
    Dense d(h.size() > 1 ? h.size() - 1 : 0);
    for (std::size_t j = 1; j < h.size(); ++j) d[j - 1] = ar.mul(h[j], j % ar.p);
    trim(d);
    return d;
}

// Integer polynomials, coefficient j of t^j, no trailing zero.
using ZVec = std::vector<Integer>;

void trim(ZVec& a) {
    while (!a.empty() && a.back().is_zero()) a.pop_back();
}

ZVec times(const ZVec& a, const ZVec& b) {
    if (a.empty() || b.empty()) return {};
    ZVec c(a.size() + b.size() - 1);
    for (std::size_t i = 0; i < a.size(); ++i) {
        zelk_core::interrupt::poll();
        if (a[i].is_zero()) continue;
        for (std::size_t j = 0; j < b.size(); ++j) c[i + j] += a[i] * b[j];
    }
    trim(c);
    return c;
}

// The terms of f in t alone modulo p, dense; nothing when p divides a
// denominator.
std::optional<Dense> dense_mod(const QPolynomial& f, std::size_t t, const Arith& ar) {
    const auto p = static_cast<std::int64_t>(ar.p);
    const Integer pz(p);
    auto residue = [&](const Integer& c) { return static_cast<std::uint64_t>(*c.mod_floor(pz).to_i64()); };
    Dense a;
    for (const auto& [e, x] : f.terms()) {
        if (!in_t_alone(e, t)) continue;
        const std::uint64_t den = residue(x.denom());
        if (den == 0) return std::nullopt;
        const std::uint64_t j = at(e, t);
        if (a.size() <= j) a.resize(j + 1, 0);
        const auto inv = static_cast<std::uint64_t>(
            zelk_poly::groebner::f4::mod_inv(static_cast<std::int64_t>(den), p));
        a[j] = ar.mul(residue(x.numer()), inv);
    }
    trim(a);
    return a;
}

// The inverse of a modulo the monic m (deg a < deg m) by the extended
// Euclid; nothing when they have a common factor.
std::optional<Dense> inverse_mod(const Dense& a, const Dense& m, const Arith& ar) {
    Dense r0 = m, r1 = a, s0, s1{1};
    while (r1.size() > 1) {
        zelk_core::interrupt::poll();
        // r0 = q r1 + r, s2 = s0 - q s1.
        const std::uint64_t inv = static_cast<std::uint64_t>(zelk_poly::groebner::f4::mod_inv(
            static_cast<std::int64_t>(r1.back()), static_cast<std::int64_t>(ar.p)));
        const std::size_t d = r1.size() - 1;
        Dense q(r0.size() - d, 0);
        for (std::size_t k = r0.size(); k-- > d;) {
            const std::uint64_t c = ar.mul(r0[k], inv);
            q[k - d] = c;
            if (c == 0) continue;
            const std::uint64_t minus = ar.p - c;
            for (std::size_t j = 0; j <= d; ++j) r0[k - d + j] = ar.reduce(ar.add_product(r0[k - d + j], minus, r1[j]));
        }
        trim(r0);
        trim(q);
        Dense qs = times(q, s1, ar);
        Dense s2 = std::move(s0);
        if (s2.size() < qs.size()) s2.resize(qs.size(), 0);
        for (std::size_t j = 0; j < qs.size(); ++j) s2[j] = s2[j] >= qs[j] ? s2[j] - qs[j] : s2[j] + ar.p - qs[j];
        trim(s2);
        r0.swap(r1);
        s0 = std::move(s1);
        s1 = std::move(s2);
    }
    if (r1.empty()) return std::nullopt;
    const std::uint64_t inv = static_cast<std::uint64_t>(
        zelk_poly::groebner::f4::mod_inv(static_cast<std::int64_t>(r1[0]), static_cast<std::int64_t>(ar.p)));
    for (std::uint64_t& x : s1) x = ar.mul(x, inv);
    return s1;
}

// Modulo p, the tails g_u = tail_u / h' modulo h of the basis from_rur
// gives back, dense of length deg h; nothing when p divides a denominator or
// h' has no inverse modulo h and p.
std::optional<std::vector<Dense>> back_mod(const std::vector<QPolynomial>& carried, const Arith& ar) {
    const std::size_t t = carried.front().n_vars() - 1;
    const std::optional<Dense> h = dense_mod(carried.front(), t, ar);
    if (!h || h->size() < 2 || h->back() != 1) return std::nullopt;
    const std::optional<Dense> inverse = inverse_mod(derivative(*h, ar), *h, ar);
    if (!inverse) return std::nullopt;
    std::vector<Dense> out;
    out.reserve(carried.size() - 1);
    for (std::size_t k = 1; k < carried.size(); ++k) {
        const std::optional<Dense> tail = dense_mod(carried[k], t, ar);
        if (!tail) return std::nullopt;
        Dense g = times(*tail, *inverse, ar);
        remainder(g, *h, ar);
        g.resize(h->size() - 1, 0);
        out.push_back(std::move(g));
    }
    return out;
}

}  // namespace

bool rur_shape(std::span<const FpPoly> basis, std::int64_t p, std::uint64_t max_degree) {
    if (basis.empty()) return false;
    const std::size_t n = basis.front().n_vars;
    if (n < 2 || basis.size() != n) return false;
    const std::size_t t = n - 1;
    const FpPoly& h = basis.front();
    if (h.terms.empty() || !in_t_alone(h.terms.front().first, t)) return false;
    const std::uint64_t d = at(h.terms.front().first, t);
    if (d == 0 || d > max_degree) return false;
    for (const auto& [e, c] : h.terms) {
        if (!in_t_alone(e, t)) return false;
    }
    std::vector<bool> seen(n, false);
    for (std::size_t k = 1; k < n; ++k) {
        const FpPoly& f = basis[k];
        if (f.terms.empty()) return false;
        const std::optional<std::size_t> u = single_variable(f.terms.front().first);
        if (!u || *u == t || seen[*u]) return false;
        seen[*u] = true;
        for (std::size_t j = 1; j < f.terms.size(); ++j) {
            if (!in_t_alone(f.terms[j].first, t)) return false;
        }
    }
    // Squarefree: gcd(h, h') is a nonzero constant.
    const Arith ar(static_cast<std::uint64_t>(p));
    Dense a = dense_in_t(h, 0, t), b = derivative(a, ar);
    while (!b.empty()) {
        zelk_core::interrupt::poll();
        remainder(a, b, ar);
        std::swap(a, b);
    }
    return a.size() == 1;
}

std::vector<FpPoly> to_rur(std::span<const FpPoly> basis, std::int64_t p) {
    const std::size_t n = basis.front().n_vars, t = n - 1;
    const Arith ar(static_cast<std::uint64_t>(p));
    const Dense h = dense_in_t(basis.front(), 0, t);
    const Dense dh = derivative(h, ar);
    std::vector<FpPoly> out;
    out.reserve(basis.size());
    out.push_back(basis.front());
    for (std::size_t k = 1; k < basis.size(); ++k) {
        zelk_core::interrupt::poll();
        const FpPoly& f = basis[k];
        Dense g = times(dense_in_t(f, 1, t), dh, ar);
        remainder(g, h, ar);
        FpPoly c;
        c.n_vars = f.n_vars;
        c.terms.reserve(g.size() + 1);
        c.terms.push_back(f.terms.front());
        for (std::size_t j = g.size(); j-- > 0;) {
            if (g[j] == 0) continue;
            ExponentVector e(n, 0);
            e[t] = j;
            c.terms.emplace_back(std::move(e), static_cast<std::int64_t>(g[j]));
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::uint64_t rur_degree(const std::vector<QPolynomial>& carried) {
    if (carried.empty()) return 0;
    const std::size_t t = carried.front().n_vars() - 1;
    std::uint64_t d = 0;
    for (const auto& [e, x] : carried.front().terms()) d = std::max(d, at(e, t));
    return d;
}

std::uint64_t from_rur_bytes(const std::vector<QPolynomial>& carried) {
    if (carried.empty()) return 0;
    const QPolynomial& h = carried.front();
    const std::size_t t = h.n_vars() - 1;
    std::uint64_t d = 0, num = 0, den = 0;
    for (const auto& [e, x] : h.terms()) {
        d = std::max(d, at(e, t));
        num = std::max(num, x.numer().bits());
        den = std::max(den, x.denom().bits());
    }
    // h over one denominator: each numerator at most num + den bits (it
    // shares den's factors at most), so B = num + 2 den bounds H's entries.
    const std::uint64_t b = num + 2 * den + 64;
    if (d > (std::uint64_t{1} << 20) || b > (std::uint64_t{1} << 40)) return ~std::uint64_t{0};
    const unsigned __int128 bytes = static_cast<unsigned __int128>(3) * d * (2 * d * b) / 8;
    return bytes > ~std::uint64_t{0} ? ~std::uint64_t{0} : static_cast<std::uint64_t>(bytes);
}

std::optional<std::vector<QPolynomial>> from_rur(const std::vector<QPolynomial>& carried) {
    if (carried.empty()) return std::nullopt;
    const std::uint64_t n = carried.front().n_vars();
    const std::size_t t = n - 1;
    // The terms of f in t alone (the leading x_u left out) over one denominator.
    auto dense = [t](const QPolynomial& f) {
        std::vector<Rational> c;
        for (const auto& [e, x] : f.terms()) {
            if (!in_t_alone(e, t)) continue;
            const std::uint64_t j = at(e, t);
            if (c.size() <= j) c.resize(j + 1);
            c[j] = x;
        }
        return NumDenPoly(std::span<const Rational>(c));
    };
    // h is monic, so its numerator H is primitive with lc(H) = lambda, its
    // denominator; 1 / h' = lambda / H' modulo H.
    const NumDenPoly h = dense(carried.front());
    if (h.degree() < 1) return std::nullopt;
    const ZVec& big_h = h.numerator().coeffs;
    const Integer& lambda = h.denominator();
    ZVec dh(big_h.size() - 1);
    for (std::size_t j = 1; j < big_h.size(); ++j) dh[j - 1] = big_h[j] * Integer(static_cast<std::int64_t>(j));
    std::optional<std::pair<ZPoly, Integer>> inverse =
        zelk_poly::prs::inverse_times_resultant(h.numerator(), ZPoly::from_coeffs(std::move(dh), {}));
    if (!inverse) return std::nullopt;
    const auto& [s, r] = *inverse;
    std::vector<QPolynomial> out;
    out.reserve(carried.size());
    out.push_back(carried.front());
    for (std::size_t k = 1; k < carried.size(); ++k) {
        zelk_core::interrupt::poll();
        const QPolynomial& f = carried[k];
        const NumDenPoly tail = dense(f);
        // tail / h' = N lambda s / (c r) modulo H, N / c the tail; N s modulo
        // H is rem / lambda^e.
        ZVec num = times(tail.numerator().coeffs, s.coeffs);
        Integer den = tail.denominator() * r;
        if (num.size() >= big_h.size()) {
            const std::size_t e = num.size() - big_h.size() + 1;
            num = zelk_poly::prs::pseudo_remainder(ZPoly::from_coeffs(std::move(num), {}), h.numerator()).coeffs;
            if (e > 1) den *= lambda.pow_u32(static_cast<std::uint32_t>(e - 1));
        } else {
            for (Integer& x : num) x *= lambda;
        }
        if (den.is_negative()) {
            den = -den;
            for (Integer& x : num) x = -x;
        }
        const zelk_poly::dense::QPoly g = NumDenPoly::from_parts(ZPoly::from_coeffs(std::move(num), {}), std::move(den)).to_qpoly();
        std::vector<std::pair<ExponentVector, Rational>> terms;
        terms.reserve(g.coeffs.size() + 1);
        for (const auto& [e, x] : f.terms()) {
            if (!in_t_alone(e, t)) terms.emplace_back(e, x);
        }
        for (std::size_t j = 0; j < g.coeffs.size(); ++j) {
            if (g.coeffs[j].is_zero()) continue;
            ExponentVector e(n, 0);
            e[t] = j;
            terms.emplace_back(std::move(e), g.coeffs[j]);
        }
        out.push_back(QPolynomial::from_terms(n, std::move(terms)));
    }
    return out;
}

}  // namespace zelk_poly::groebner::multi_modular

namespace zelk_poly::groebner::multi_modular {

std::optional<std::vector<QPolynomial>> from_rur_modular(const std::vector<QPolynomial>& carried) {
    if (carried.size() < 2 || carried.front().n_vars() < 2) return std::nullopt;
    const std::uint64_t n = carried.front().n_vars();
    const std::size_t t = n - 1;
    // Each x_u - g_u keeps its leading term; the shape is the caller's.
    std::vector<ExponentVector> leads;
    for (std::size_t k = 1; k < carried.size(); ++k) {
        for (const auto& [e, x] : carried[k].terms()) {
            if (!in_t_alone(e, t)) leads.push_back(e);
        }
        if (leads.size() != k) return std::nullopt;
    }
    // The exact way back's inverse bounds the answer's size: past twice
    // that many bits the images have missed it, and that road runs instead.
    const std::uint64_t bytes = from_rur_bytes(carried);
    if (bytes > (std::uint64_t{1} << 40)) return std::nullopt;
    std::uint64_t carried_bits = 0;
    for (const QPolynomial& f : carried) {
        for (const auto& [e, x] : f.terms()) carried_bits = std::max(carried_bits, x.bits());
    }
    // The inverse's coefficients have about bytes * 8 / (3 d) bits.
    const std::uint64_t d = std::max<std::uint64_t>(1, rur_degree(carried));
    const std::uint64_t max_bits = 2 * (bytes * 8 / (3 * d) + carried_bits) + 128;
    // The residues of every coefficient of every g_u modulo m, the product
    // of the primes folded; the candidate waits for one more prime to agree.
    std::vector<Integer> x;
    Integer m(1);
    std::vector<Rational> candidate;
    const std::function<std::optional<std::int64_t>()> primes = gb_wide_primes();
    std::size_t folded = 0, skipped = 0, next_try = 2, probe = 0;
    // Nor do the residues hold more than the exact way would.
    while (m.bits() < max_bits && x.size() * (m.bits() / 8) <= std::max<std::uint64_t>(bytes, std::uint64_t{1} << 20)) {
        zelk_core::interrupt::poll();
        const std::optional<std::int64_t> p = primes();
        if (!p) return std::nullopt;
        const Arith ar(static_cast<std::uint64_t>(*p));
        const std::optional<std::vector<Dense>> image = back_mod(carried, ar);
        // A prime is unlucky when it divides a denominator or the
        // resultant of h and h': a run of them says h' has no inverse.
        if (!image) {
            if (++skipped > folded + 8) return std::nullopt;
            continue;
        }
        const Integer pz(*p);
        auto residue = [&](const Integer& c) { return static_cast<std::uint64_t>(*c.mod_floor(pz).to_i64()); };
        if (!candidate.empty()) {
            bool agree = true;
            for (std::size_t i = 0; i < candidate.size() && agree; ++i) {
                const std::uint64_t q = residue(candidate[i].denom());
                const std::uint64_t v = (*image)[i / d][i % d];
                agree = q != 0 && ar.mul(v, q) == residue(candidate[i].numer());
            }
            if (agree) {
                std::vector<QPolynomial> out{carried.front()};
                for (std::size_t k = 0; k + 1 < carried.size(); ++k) {
                    std::vector<std::pair<ExponentVector, Rational>> terms{{leads[k], Rational(1)}};
                    for (std::size_t j = 0; j < d; ++j) {
                        if (candidate[k * d + j].is_zero()) continue;
                        ExponentVector e(n, 0);
                        e[t] = j;
                        terms.emplace_back(std::move(e), std::move(candidate[k * d + j]));
                    }
                    out.push_back(QPolynomial::from_terms(n, std::move(terms)));
                }
                return out;
            }
            candidate.clear();
            next_try = folded + 1 + folded / 4;
        }
        if (x.empty()) x.resize(image->size() * d);
        // Garner's step: x + m ((v - x) / m mod p).
        const auto m_inv = static_cast<std::uint64_t>(zelk_poly::groebner::f4::mod_inv(
            static_cast<std::int64_t>(residue(m)), *p));
        for (std::size_t i = 0; i < x.size(); ++i) {
            const std::uint64_t v = (*image)[i / d][i % d], r = residue(x[i]);
            const std::uint64_t c = ar.mul(v >= r ? v - r : v + ar.p - r, m_inv);
            if (c != 0) x[i] += m * Integer(static_cast<std::int64_t>(c));
        }
        m *= pz;
        if (++folded < next_try) continue;
        // The coefficient that missed last goes first, so a miss costs one
        // reconstruction; the others try its denominator first (only a miss
        // pays for the Euclidean sequence).
        Integer den(1);
        for (std::size_t k = 0; k < x.size(); ++k) {
            const std::size_t i = (probe + k) % x.size();
            std::optional<Rational> r = zelk_poly::rational_reconstruction_near(x[i], m, den);
            if (!r) {
                candidate.clear();
                probe = i;
                break;
            }
            if (!r->denom().is_one() && den != r->denom()) den = Integer::lcm(den, r->denom());
            if (candidate.empty()) candidate.resize(x.size());
            candidate[i] = std::move(*r);
        }
        if (candidate.empty()) next_try = folded + std::max<std::size_t>(1, folded / 4);
    }
    return std::nullopt;
}

}  // namespace zelk_poly::groebner::multi_modular
