// The logarithmic part over a cubic with one real root: the root r by
// Cardano's formula, real cube roots only, and a/d split as
// A/(t - r) + (B t + C)/(t^2 + r t + s) with A, B, C computed in Q(r).
#include <array>
#include <cmath>
#include <limits>

#include "calc/integral/helpers.hpp"
#include "calc/integral/rational.hpp"
#include "calc/terms/rat.hpp"
#include "atom/normalize.hpp"
#include "calc/tower/convert.hpp"

namespace zelk_calc::integral::rational {

namespace {

using zelk_domain::integer::Integer;

// Elements c0 + c1 r + c2 r^2 of Q(r), r^3 = -p r - q.
struct Field {
    Rational p, q;
    using Element = std::array<Rational, 3>;

    Element mul(const Element& a, const Element& b) const {
        std::array<Rational, 5> c{Rational(0), Rational(0), Rational(0), Rational(0), Rational(0)};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) c[i + j] += a[i] * b[j];
        // r^4 = -p r^2 - q r, r^3 = -p r - q
        c[2] -= p * c[4];
        c[1] -= q * c[4];
        c[1] -= p * c[3];
        c[0] -= q * c[3];
        return {c[0], c[1], c[2]};
    }

    // The inverse by Cramer's rule on the matrix of multiplication by a;
    // nothing for zero.
    std::optional<Element> inv(const Element& a) const {
        const Element m0 = a, m1 = mul(a, {Rational(0), Rational(1), Rational(0)}),
                      m2 = mul(a, {Rational(0), Rational(0), Rational(1)});
        // columns m0, m1, m2; solve M f = e0
        auto det3 = [](const Element& c0, const Element& c1, const Element& c2) {
            return c0[0] * (c1[1] * c2[2] - c1[2] * c2[1]) - c1[0] * (c0[1] * c2[2] - c0[2] * c2[1]) +
                   c2[0] * (c0[1] * c1[2] - c0[2] * c1[1]);
        };
        const Rational det = det3(m0, m1, m2);
        if (det.is_zero()) return std::nullopt;
        const Element e{Rational(1), Rational(0), Rational(0)};
        return Element{det3(e, m1, m2) / det, det3(m0, e, m2) / det, det3(m0, m1, e) / det};
    }

    Element eval(const Coeffs& poly) const {  // poly(r), Horner
        Element acc{Rational(0), Rational(0), Rational(0)};
        for (std::size_t k = poly.size(); k-- > 0;) {
            acc = mul(acc, {Rational(0), Rational(1), Rational(0)});
            acc[0] += poly[k];
        }
        return acc;
    }
};

}  // namespace

std::optional<Atom> number(AtomArena& arena, const Rational& c) {
    return zelk_calc::tower::convert::term_to_atom(arena, zelk_poly::sparse::ExponentVector{}, c, {});
}

Coeffs shifted(const Coeffs& poly, const Rational& h) {
    Coeffs out;
    for (std::size_t k = poly.size(); k-- > 0;) {
        Coeffs next(out.size() + 1, Rational(0));
        for (std::size_t i = 0; i < out.size(); ++i) {
            next[i + 1] += out[i];
            next[i] -= h * out[i];
        }
        next[0] += poly[k];
        out = std::move(next);
    }
    return out;
}

namespace {

// c0 + c1 r + c2 r^2 as an atom.
std::optional<Atom> element_atom(AtomArena& arena, const Field::Element& e, Atom r) {
    std::vector<Atom> terms;
    for (int i = 0; i < 3; ++i) {
        if (e[i].is_zero()) continue;
        auto c = number(arena, e[i]);
        if (!c) return std::nullopt;
        if (i == 0) terms.push_back(*c);
        else terms.push_back(arena.mul({*c, i == 1 ? r : arena.pow(r, arena.num(2))}));
    }
    if (terms.empty()) return arena.num(0);
    return terms.size() == 1 ? terms[0] : arena.add(terms);
}

}  // namespace

SqrtResult square_free_sqrt(AtomArena& arena, const Rational& r) {
    SqrtResult s = sqrt_positive_rational(arena, r);
    if (!std::holds_alternative<Atom>(s)) return s;
    const std::optional<std::int64_t> n = r.numer().to_i64(), d = r.denom().to_i64();
    if (!n || !d) return s;
    const __int128 wide = static_cast<__int128>(*n) * *d;
    if (wide > std::numeric_limits<std::int64_t>::max()) return s;
    std::int64_t m = static_cast<std::int64_t>(wide);
    const std::int64_t k = zelk_calc::terms::take_square_part(m, 100000);
    if (k == 1) return s;
    auto c = number(arena, Rational(Integer(k), Integer(*d)));
    if (!c) return s;
    return arena.mul({*c, arena.pow(arena.num(m), arena.pow(arena.num(2), arena.num(-1)))});
}

Depressed depressed(const QPoly& a, const QPoly& d) {
    const std::size_t n = d.len() - 1;
    const Rational lc = d.lcoeff();
    Coeffs dm(n + 1, Rational(0)), am(a.len(), Rational(0));
    for (std::size_t i = 0; i <= n; ++i) dm[i] = d.coeffs[i] / lc;
    for (std::size_t i = 0; i < a.len(); ++i) am[i] = a.coeffs[i] / lc;
    const Rational h = dm[n - 1] / Rational(static_cast<std::int64_t>(n));
    return {shifted(dm, h), shifted(am, h), h};
}

std::optional<std::vector<DLogOrAtom>> cubic_one_real_root(AtomArena& arena, const QPoly& a, const QPoly& d, Atom x) {
    if (d.len() != 4 || a.is_zero() || a.len() > 3) return std::nullopt;
    // t^3 + p t + q
    const auto [dt, at, h] = depressed(a, d);
    const Field K{dt[1], dt[0]};
    const Rational& p = K.p;
    const Rational& q = K.q;
    // one real root exactly when q^2/4 + p^3/27 > 0
    const Rational delta = q * q / Rational(4) + p * p * p / Rational(27);
    if (delta.sign() <= 0 || q.is_zero()) return std::nullopt;
    // u = -q/2 - sign(q) sqrt(delta): the larger in size, never 0
    SqrtResult s = square_free_sqrt(arena, delta);
    // u = -q/2 - sign(q) sqrt(delta), the larger in size and never 0, is
    // -sign(q) v with v = |q|/2 + sqrt(delta) > 0; U its real cube root
    const Rational half_q = (q.sign() > 0 ? q : -q) / Rational(2);
    Atom v;
    if (const Rational* w = std::get_if<Rational>(&s)) {
        auto n = number(arena, half_q + *w);
        if (!n) return std::nullopt;
        v = *n;
    } else if (const Atom* root_w = std::get_if<Atom>(&s)) {
        auto n = number(arena, half_q);
        if (!n) return std::nullopt;
        v = arena.add({*n, *root_w});
    } else {
        return std::nullopt;
    }
    const Atom cube_root = arena.pow(v, arena.pow(arena.num(3), arena.num(-1)));
    const Atom U = q.sign() > 0 ? arena.mul({arena.num(-1), cube_root}) : cube_root;
    Atom r = U;
    if (!p.is_zero()) {
        auto c = number(arena, -p / Rational(3));
        if (!c) return std::nullopt;
        r = arena.add({U, arena.mul({*c, recip(arena, U)})});
    }
    r = zelk_atom::normalize::normalize(arena, r);
    // A = a(r)/(3 r^2 + p), B = a2 - A, C = a1 - A r + B r
    const Field::Element ar = K.eval(at);
    const auto dinv = K.inv({p, Rational(0), Rational(3)});
    if (!dinv) return std::nullopt;
    const Field::Element A = K.mul(ar, *dinv);
    const Rational a2 = at.size() > 2 ? at[2] : Rational(0);
    const Rational a1 = at.size() > 1 ? at[1] : Rational(0);
    const Field::Element B{a2 - A[0], -A[1], -A[2]};
    const Field::Element one_r{Rational(0), Rational(1), Rational(0)};
    const Field::Element Ar = K.mul(A, one_r), Br = K.mul(B, one_r);
    const Field::Element C{a1 - Ar[0] + Br[0], -Ar[1] + Br[1], -Ar[2] + Br[2]};
    // atan coefficient (2C - B r)/sqrt(3 r^2 + 4 p)
    const Field::Element E{Rational(2) * C[0] - Br[0], Rational(2) * C[1] - Br[1], Rational(2) * C[2] - Br[2]};
    auto t = linear_atom(arena, Rational(1), h, x);
    auto s_atom = element_atom(arena, {p, Rational(0), Rational(1)}, r);
    auto root_sq = element_atom(arena, {Rational(4) * p, Rational(0), Rational(3)}, r);
    auto A_atom = element_atom(arena, A, r);
    auto halfB = element_atom(arena, {B[0] / Rational(2), B[1] / Rational(2), B[2] / Rational(2)}, r);
    auto E_atom = element_atom(arena, E, r);
    if (!t || !s_atom || !root_sq || !A_atom || !halfB || !E_atom) return std::nullopt;
    const Atom minus_r = arena.mul({arena.num(-1), r});
    const Atom quad = arena.add({arena.pow(*t, arena.num(2)), arena.mul({r, *t}), *s_atom});
    const Atom root = arena.pow(*root_sq, arena.pow(arena.num(2), arena.num(-1)));
    const Atom arg = arena.mul({arena.add({arena.mul({arena.num(2), *t}), r}), recip(arena, root)});
    const Atom answer = arena.add({arena.mul({*A_atom, arena.fun("log", {arena.add({*t, minus_r})})}),
                                   arena.mul({*halfB, arena.fun("log", {quad})}),
                                   arena.mul({*E_atom, recip(arena, root), arena.fun("atan", {arg})})});
    return std::vector<DLogOrAtom>{zelk_atom::normalize::normalize(arena, answer)};
}

// Three real roots (the casus irreducibilis): no real radicals, so the
// trigonometric form r_k = 2 m cos(acos(3q/(2pm))/3 - 2 pi k/3), m = sqrt(-p/3),
// and the residue a(r)/(3 r^2 + p) computed once in Q(r) for all three.
std::optional<std::vector<DLogOrAtom>> cubic_three_real_roots(AtomArena& arena, const QPoly& a, const QPoly& d,
                                                              Atom x) {
    if (d.len() != 4 || a.is_zero() || a.len() > 3) return std::nullopt;
    const auto [dt, at, h] = depressed(a, d);
    const Field K{dt[1], dt[0]};
    const Rational& p = K.p;
    const Rational& q = K.q;
    if (p.sign() >= 0 || (q * q / Rational(4) + p * p * p / Rational(27)).sign() >= 0) return std::nullopt;
    const auto dinv = K.inv({p, Rational(0), Rational(3)});
    if (!dinv) return std::nullopt;
    const Field::Element residue = K.mul(K.eval(at), *dinv);
    auto root = [&](const Rational& v) -> std::optional<Atom> {
        const SqrtResult s = square_free_sqrt(arena, v);
        if (const Rational* r = std::get_if<Rational>(&s)) return number(arena, *r);
        if (const Atom* r = std::get_if<Atom>(&s)) return *r;
        return std::nullopt;
    };
    // cos(theta) = 3q/(2p) sqrt(-3/p); theta itself for cos(theta) = -1/2 or 1/2.
    const std::optional<Atom> m = root(-p / Rational(3)), inv_m = root(Rational(-3) / p);
    const Rational c = Rational(3) * q / (Rational(2) * p);
    auto c_atom = number(arena, c);
    auto t = linear_atom(arena, Rational(1), h, x);
    if (!m || !inv_m || !c_atom || !t) return std::nullopt;
    const Atom pi = arena.var("pi");
    const Atom third_angle = arena.mul({arena.fun("acos", {arena.mul({*c_atom, *inv_m})}), recip(arena, arena.num(3))});
    const bool known = c * c * (Rational(-3) / p) == Rational(1, 4);  // cos(theta)^2
    const std::int64_t ninths = c.sign() < 0 ? 2 : 1;
    std::vector<Atom> terms;
    for (std::int64_t k = 0; k < 3; ++k) {
        Atom angle = third_angle;
        if (known) angle = arena.mul({rat_atom(arena, ninths - 6 * k, 9), pi});
        else if (k > 0) angle = arena.add({angle, arena.mul({rat_atom(arena, -2 * k, 3), pi})});
        const Atom r = zelk_atom::normalize::normalize(arena, arena.mul({arena.num(2), *m, arena.fun("cos", {angle})}));
        auto coeff = element_atom(arena, residue, r);
        if (!coeff) return std::nullopt;
        terms.push_back(arena.mul({*coeff, arena.fun("log", {arena.add({*t, arena.mul({arena.num(-1), r})})})}));
    }
    return std::vector<DLogOrAtom>{zelk_atom::normalize::normalize(arena, arena.add(terms))};
}

}  // namespace zelk_calc::integral::rational
