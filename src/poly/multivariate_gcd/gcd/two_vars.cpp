#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/interrupt.hpp"
#include "poly/core/gcd_modular.hpp"
#include "poly/core/newton.hpp"
#include "poly/multivariate_gcd/budget.hpp"
#include "poly/multivariate_gcd/dense_pair.hpp"
#include "poly/multivariate_gcd/gcd/parts.hpp"

namespace zelk_poly::multivariate_gcd::detail {
namespace {

// ---- Two variables: the same algorithm on dense polynomials in y (= x_1)
// indexed by the degree in x (= x_0), the level that most calls reach. ----

using TwoVars = std::vector<ZPoly>;  // entry i: the coefficient of x^i; no trailing zero

// The rows' coefficients are charged to the gcd's budget (held, words
// so far) before they are made: degrees near 2^63 meet its error, not a
// vector's length_error.
TwoVars to_two_vars(const ZPolynomial& p, GcdBytes& held, std::uint64_t& words) {
    static constexpr std::uint64_t kTop = std::uint64_t{1} << 59;  // words counted at most: 2^62 bytes
    auto sum = [](std::uint64_t a, std::uint64_t b) { return b >= kTop - std::min(a, kTop) ? kTop : a + b; };
    const std::uint64_t rows = p.is_zero() ? 0 : p.degree_in(0);
    auto charge = [&](std::uint64_t w) {  // (an Integer is a word)
        words = sum(words, w);
        held.set(8 * words);
    };
    charge(sum(rows, 1));  // the row widths, then the rows
    std::vector<std::uint64_t> width(rows + 1, 0);
    for (const auto& [e, x] : p.terms()) width[e[0]] = std::max(width[e[0]], e[1]);
    std::uint64_t cells = 0;
    for (const std::uint64_t w : width) cells = sum(cells, sum(w, 1));
    charge(cells);
    std::vector<std::vector<Integer>> c(p.is_zero() ? 0 : rows + 1);
    for (const auto& [e, x] : p.terms()) {
        std::vector<Integer>& row = c[e[0]];
        if (row.size() <= e[1]) row.resize(e[1] + 1);
        row[e[1]] = x;
    }
    TwoVars out;
    out.reserve(c.size());
    for (auto& row : c) out.push_back(ZPoly::from_coeffs(std::move(row), IntegerDomain{}));
    return out;
}

ZPolynomial from_two_vars(const TwoVars& b) {
    ZTerms terms;
    for (std::size_t i = 0; i < b.size(); ++i) {
        for (std::size_t j = 0; j < b[i].coeffs.size(); ++j) {
            if (!b[i].coeffs[j].is_zero()) terms.emplace_back(ExponentVector{i, j}, b[i].coeffs[j]);
        }
    }
    return make_z(2, std::move(terms));
}

ZPoly positive(ZPoly p) { return !p.is_zero() && p.lcoeff().is_negative() ? p.neg() : p; }

// The primitive gcd in Z[y] of the coefficients, positive.
ZPoly content_in_x(const TwoVars& b) {
    // Lowest degree first: a constant coefficient settles it at once.
    std::vector<const ZPoly*> order;
    for (const ZPoly& c : b) {
        if (!c.is_zero()) order.push_back(&c);
    }
    std::stable_sort(order.begin(), order.end(), [](const ZPoly* x, const ZPoly* y) { return x->degree() < y->degree(); });
    ZPoly acc = order[0]->degree() == 0 ? ZPoly::one(IntegerDomain{}) : order[0]->primitive_part();
    for (std::size_t i = 1; i < order.size() && acc.degree() > 0; ++i) acc = acc.gcd(*order[i]);
    return positive(std::move(acc));
}

TwoVars divide_each(TwoVars b, const ZPoly& c) {
    if (c.degree() <= 0) return b;
    for (ZPoly& x : b) {
        if (x.is_zero()) continue;
        std::optional<ZPoly> q = zelk_poly::gcd::exact_quotient(x, c);
        ZELK_ASSERT(q, "a content does not divide its polynomial");
        x = std::move(*q);
    }
    return b;
}

// a / d by long division in x with exact quotients in Z[y]; nothing when inexact.
std::optional<TwoVars> divide_two_vars(TwoVars r, const TwoVars& d) {
    TwoVars q(r.size() >= d.size() ? r.size() - d.size() + 1 : 0, ZPoly(IntegerDomain{}));
    while (!r.empty() && r.size() >= d.size()) {
        const std::size_t k = r.size() - d.size();
        std::optional<ZPoly> t = zelk_poly::gcd::exact_quotient(r.back(), d.back());
        if (!t) return std::nullopt;
        for (std::size_t i = 0; i < d.size(); ++i) r[k + i] = r[k + i] - *t * d[i];
        q[k] = std::move(*t);
        while (!r.empty() && r.back().is_zero()) r.pop_back();
    }
    if (!r.empty()) return std::nullopt;
    return q;
}

ZPoly divide_coeffs(ZPoly p, const Integer& c) {
    if (c.is_one()) return p;
    for (Integer& x : p.coeffs) x = IntegerDomain{}.divexact(x, c);
    return p;
}

// c made primitive in x over Z[y], with a positive leading coefficient.
TwoVars primitive_in_x(TwoVars c) {
    c = divide_each(std::move(c), content_in_x(c));
    Integer content;
    for (const ZPoly& x : c) content = Integer::gcd(content, dense_content(x));
    if (c.back().lcoeff().is_negative()) content = -content;
    for (ZPoly& x : c) x = divide_coeffs(std::move(x), content);
    return c;
}

// f and g (two variables) by powers of x made primitive in x, the gcd of
// their contents in Z[y], and gamma: the gcd of the leading coefficients
// times that of their contents (a multiple of the gcd's own).
struct PrimitivePair {
    TwoVars pf, pg;
    ZPoly gc, gamma;
};
PrimitivePair primitive_pair(const ZPolynomial& f, const ZPolynomial& g, GcdBytes& held) {
    std::uint64_t words = 0;
    TwoVars F = to_two_vars(f, held, words), G = to_two_vars(g, held, words);
    const ZPoly cf = content_in_x(F), cg = content_in_x(G);
    PrimitivePair out{divide_each(std::move(F), cf), divide_each(std::move(G), cg), positive(cf.gcd(cg)),
                      ZPoly(IntegerDomain{})};
    const ZPoly& lf = out.pf.back();
    const ZPoly& lg = out.pg.back();
    out.gamma = lf.gcd(lg).mul_scalar(Integer::gcd(dense_content(lf), dense_content(lg)));
    return out;
}


}  // namespace

// (dense_pair.hpp), primitive and positive; nothing when it declines.
std::optional<ZPolynomial> dense_two_vars(const ZPolynomial& f, const ZPolynomial& g) {
    GcdBytes held;
    const PrimitivePair p = primitive_pair(f, g, held);
    if (p.pf.size() == 1 || p.pg.size() == 1) return from_two_vars({p.gc});
    std::optional<TwoVars> h = dense_pair_gcd(p.pf, p.pg, p.gamma);
    if (!h) return std::nullopt;
    TwoVars cand = primitive_in_x(std::move(*h));
    if (p.gc.degree() > 0) {
        for (ZPoly& c : cand) c = c * p.gc;
    }
    return from_two_vars(cand);
}

// The primitive gcd, positive, of f and g in two variables (nonzero).
ZPolynomial gcd_two_vars(const ZPolynomial& f, const ZPolynomial& g) {
    GcdBytes held;
    const PrimitivePair pair = primitive_pair(f, g, held);
    const TwoVars& pf = pair.pf;
    const TwoVars& pg = pair.pg;
    const ZPoly& gc = pair.gc;
    const ZPoly& gamma = pair.gamma;
    if (pf.size() == 1 || pg.size() == 1) return from_two_vars({gc});
    const ZPoly& lf = pf.back();
    const ZPoly& lg = pg.back();
    auto degree_y = [](const TwoVars& b) {
        std::uint64_t d = 0;
        for (const ZPoly& c : b) d = std::max<std::uint64_t>(d, c.is_zero() ? 0 : c.degree());
        return d;
    };
    const std::uint64_t dvf = degree_y(pf), dvg = degree_y(pg);
    const std::uint64_t base = static_cast<std::uint64_t>(gamma.degree()) + std::min(dvf, dvg) + 1;
    const std::uint64_t limit = base + 64 + (dvf + dvg) * (pf.size() + pg.size() + dvf + dvg);

    // the scaled images' coefficients in x, interpolated in y
    zelk_poly::newton::NewtonInterpolator<RationalDomain> newton(RationalDomain{});
    std::vector<Rational> values;
    std::size_t best = 0;
    std::uint64_t needed = base;
    for (std::uint64_t m = 0; m < limit; ++m) {
        zelk_core::interrupt::poll();
        const Integer a(m);
        if (value_at(lf, a).is_zero() || value_at(lg, a).is_zero()) continue;
        auto at_a = [&](const TwoVars& b) {
            std::vector<Integer> c;
            c.reserve(b.size());
            for (const ZPoly& x : b) c.push_back(value_at(x, a));
            return ZPoly::from_coeffs(std::move(c), IntegerDomain{});
        };
        const ZPoly h = at_a(pf).gcd(at_a(pg));
        const std::size_t d = static_cast<std::size_t>(h.degree());
        if (d == 0) return from_two_vars({gc});
        auto qr = IntegerDomain{}.div_rem(value_at(gamma, a), h.lcoeff());
        if (!qr->second.is_zero()) continue;  // unlucky
        if (newton.size() == 0 || d < best) {
            newton.clear();
            needed = base;
            best = d;
        } else if (d > best) {
            continue;  // unlucky
        }
        const ZPoly scaled = h.mul_scalar(qr->first);
        values.assign(scaled.coeffs.begin(), scaled.coeffs.end());
        // the images so far predict this one: their interpolant is likely complete
        const bool stable = newton.add(Rational(a), values) && newton.size() < needed;
        if (newton.size() < needed && !stable) continue;
        // The scaled gcd has integer coefficients.
        TwoVars cand;
        bool integral = true;
        for (std::size_t s = 0; s <= best && integral; ++s) {
            const std::vector<Rational> v = newton.monomial(s);
            std::vector<Integer> c(v.size());
            for (std::size_t t = 0; t < v.size() && integral; ++t) {
                integral = v[t].denom().is_one();
                c[t] = v[t].numer();
            }
            cand.push_back(ZPoly::from_coeffs(std::move(c), IntegerDomain{}));
        }
        if (integral) {
            cand = primitive_in_x(std::move(cand));
            // Division proves it here, unlike a word image's candidate: each
            // image is an exact gcd over Z at a point where neither leading
            // coefficient vanishes, so of degree at least the gcd H's in x;
            // cand, primitive of degree best, divides H, and H / cand is then
            // a unit of Z[y] (H primitive).
            if (divide_two_vars(pf, cand) && divide_two_vars(pg, cand)) {
                if (gc.degree() > 0) {
                    for (ZPoly& c : cand) c = c * gc;
                }
                return from_two_vars(cand);
            }
        }
        if (newton.size() >= needed) ++needed;
    }
    zelk_core::panic("multivariate gcd: no candidate verified within " + std::to_string(limit) + " points");
}


}  // namespace zelk_poly::multivariate_gcd::detail
