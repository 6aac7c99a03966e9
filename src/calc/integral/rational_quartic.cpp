// The logarithmic part over a quartic that splits into two real quadratics
// over a real quadratic field Q(sqrt(w)): the depressed quartic
// t^4 + p t^2 + q t + r is (t^2 + s t + u)(t^2 - s t + v) with s^2 a
// rational root z > 0 of its resolvent cubic (w = z), or, when q = 0,
// (t^2 + (p + sqrt(w))/2)(t^2 + (p - sqrt(w))/2) with w = p^2 - 4r > 0.
// Partial fractions over the field, then a log and an atan (or a log of a
// ratio when the factor has real roots) per quadratic: x^4 + 1, x^5 + 1.
#include <cmath>

#include "atom/normalize.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rational.hpp"

namespace zelk_calc::integral::rational {

namespace {

using zelk_domain::domain::RationalDomain;

// e0 + e1 sqrt(w).
struct Element {
    Rational e0, e1;
};

struct Field {
    Rational w;
    Element add(const Element& a, const Element& b) const { return {a.e0 + b.e0, a.e1 + b.e1}; }
    Element sub(const Element& a, const Element& b) const { return {a.e0 - b.e0, a.e1 - b.e1}; }
    Element mul(const Element& a, const Element& b) const {
        return {a.e0 * b.e0 + w * a.e1 * b.e1, a.e0 * b.e1 + a.e1 * b.e0};
    }
    // Nothing for zero (or a zero norm, were w a square).
    std::optional<Element> inv(const Element& a) const {
        const Rational n = a.e0 * a.e0 - w * a.e1 * a.e1;
        if (n.is_zero()) return std::nullopt;
        return Element{a.e0 / n, -a.e1 / n};
    }
    Element conj(const Element& a) const { return {a.e0, -a.e1}; }
    double value(const Element& a) const { return a.e0.to_double() + a.e1.to_double() * std::sqrt(w.to_double()); }
};

// A polynomial of degree at most 1 over the field: c1 t + c0.
struct Linear {
    Element c0, c1;
};

Element rational(const Rational& c) { return {c, Rational(0)}; }

// e0 + e1 * root as an atom.
std::optional<Atom> element_atom(AtomArena& arena, const Element& e, Atom root) {
    std::vector<Atom> terms;
    if (!e.e0.is_zero()) {
        auto c = number(arena, e.e0);
        if (!c) return std::nullopt;
        terms.push_back(*c);
    }
    if (!e.e1.is_zero()) {
        auto c = number(arena, e.e1);
        if (!c) return std::nullopt;
        terms.push_back(arena.mul({*c, root}));
    }
    if (terms.empty()) return arena.num(0);
    return terms.size() == 1 ? terms[0] : arena.add(terms);
}

std::optional<Atom> sqrt_atom(AtomArena& arena, const Rational& r) {
    SqrtResult s = square_free_sqrt(arena, r);
    if (const Rational* v = std::get_if<Rational>(&s)) return number(arena, *v);
    if (const Atom* a = std::get_if<Atom>(&s)) return *a;
    return std::nullopt;
}

// sqrt(e) for e > 0, denested when e0^2 - e1^2 w is a rational square c^2:
// sqrt((e0 + c)/2) + sign(e1) sqrt((e0 - c)/2).
std::optional<Atom> element_sqrt(AtomArena& arena, const Field& K, const Element& e, Atom root) {
    if (e.e1.is_zero()) return sqrt_atom(arena, e.e0);
    const Rational n = e.e0 * e.e0 - K.w * e.e1 * e.e1;
    if (n.sign() >= 0) {
        SqrtResult c = sqrt_positive_rational(arena, n);
        if (const Rational* cr = std::get_if<Rational>(&c); cr || n.is_zero()) {
            const Rational cv = n.is_zero() ? Rational(0) : *cr;
            auto p = sqrt_atom(arena, (e.e0 + cv) / Rational(2));
            auto m = sqrt_atom(arena, (e.e0 - cv) / Rational(2));
            if (!p || !m) return std::nullopt;
            return arena.add({*p, e.e1.sign() > 0 ? *m : arena.mul({arena.num(-1), *m})});
        }
    }
    auto inner = element_atom(arena, e, root);
    if (!inner) return std::nullopt;
    return arena.fun("sqrt", {*inner});
}

// (A t + B)/(t^2 + b t + c) integrated: A/2 log(Q) plus (B - A b/2) times
// 2/sqrt(-D) atan((2t + b)/sqrt(-D)) for D = b^2 - 4c < 0, or
// 1/sqrt(D) log((2t + b - sqrt(D))/(2t + b + sqrt(D))) for D > 0.
std::optional<Atom> quadratic_piece(AtomArena& arena, const Field& K, const Linear& num, const Element& b,
                                    const Element& c, Atom t, Atom root) {
    const Element D = K.sub(K.mul(b, b), K.mul(rational(Rational(4)), c));
    const double dv = K.value(D);
    if (!std::isfinite(dv) || std::fabs(dv) < 1e-12) return std::nullopt;
    auto b_atom = element_atom(arena, b, root);
    auto c_atom = element_atom(arena, c, root);
    auto half_a = element_atom(arena, K.mul(num.c1, rational(Rational(1, 2))), root);
    const Element k = K.sub(num.c0, K.mul(num.c1, K.mul(b, rational(Rational(1, 2)))));
    auto k_atom = element_atom(arena, k, root);
    auto sq = element_sqrt(arena, K, dv < 0 ? K.sub(rational(Rational(0)), D) : D, root);
    if (!b_atom || !c_atom || !half_a || !k_atom || !sq) return std::nullopt;
    const Atom quad = arena.add({arena.pow(t, arena.num(2)), arena.mul({*b_atom, t}), *c_atom});
    const Atom lin = arena.add({arena.mul({arena.num(2), t}), *b_atom});
    const Atom inv_sq = arena.pow(*sq, arena.num(-1));
    Atom rest;
    if (dv < 0) {
        rest = arena.mul({arena.num(2), inv_sq, arena.fun("atan", {arena.mul({lin, inv_sq})})});
    } else {
        const Atom ratio = arena.mul({arena.add({lin, arena.mul({arena.num(-1), *sq})}),
                                      arena.pow(arena.add({lin, *sq}), arena.num(-1))});
        rest = arena.mul({inv_sq, arena.fun("log", {ratio})});
    }
    return arena.add({arena.mul({*half_a, arena.fun("log", {quad})}), arena.mul({*k_atom, rest})});
}

}  // namespace

std::optional<std::vector<DLogOrAtom>> quartic_two_quadratics(AtomArena& arena, const QPoly& a, const QPoly& d,
                                                              Atom x) {
    if (d.len() != 5 || a.is_zero() || a.len() > 4) return std::nullopt;
    // t^4 + p t^2 + q t + r
    const auto [dt, at, h] = depressed(a, d);
    const Rational &p = dt[2], &q = dt[1], &r = dt[0];
    // The resolvent z^3 + 2p z^2 + (p^2 - 4r) z - q^2: a root z = s^2.
    const QPoly resolvent = QPoly::from_coeffs({-q * q, p * p - Rational(4) * r, Rational(2) * p, Rational(1)},
                                               RationalDomain{});
    std::optional<Rational> z;
    if (auto roots = rational_roots(resolvent)) {
        for (const Rational& root : roots->first)
            if (root.sign() > 0 && (!z || root < *z)) z = root;
    }
    Field K{Rational(0)};
    Element b1, c1, b2, c2;
    if (z) {
        K.w = *z;
        const Rational mid = (p + *z) / Rational(2), slope = q / (Rational(2) * *z);
        b1 = {Rational(0), Rational(1)};
        c1 = {mid, -slope};
        b2 = {Rational(0), Rational(-1)};
        c2 = {mid, slope};
    } else if (q.is_zero() && (p * p - Rational(4) * r).sign() > 0) {
        K.w = p * p - Rational(4) * r;
        b1 = b2 = rational(Rational(0));
        c1 = {p / Rational(2), Rational(1, 2)};
        c2 = {p / Rational(2), Rational(-1, 2)};
    } else {
        return std::nullopt;
    }
    // a mod Q1, a of degree <= 3 with rational coefficients.
    std::vector<Element> rem;
    for (const Rational& c : at) rem.push_back(rational(c));
    while (rem.size() > 2) {
        const Element lead = rem.back();
        const std::size_t k = rem.size() - 1;
        rem[k - 1] = K.sub(rem[k - 1], K.mul(lead, b1));
        rem[k - 2] = K.sub(rem[k - 2], K.mul(lead, c1));
        rem.pop_back();
    }
    rem.resize(2, rational(Rational(0)));
    // (alpha t + beta) = Q2 mod Q1, its inverse gamma t + delta mod Q1.
    const Element alpha = K.sub(b2, b1), beta = K.sub(c2, c1);
    const Element beta_ab = K.sub(beta, K.mul(alpha, b1));
    auto Dinv = K.inv(K.add(K.mul(beta_ab, beta), K.mul(K.mul(alpha, alpha), c1)));
    if (!Dinv) return std::nullopt;
    const Element gamma = K.mul(K.sub(rational(Rational(0)), alpha), *Dinv), delta = K.mul(beta_ab, *Dinv);
    // (rem1 t + rem0)(gamma t + delta) mod Q1, t^2 = -b1 t - c1.
    const Element t2 = K.mul(rem[1], gamma);
    const Linear n1{K.sub(K.mul(rem[0], delta), K.mul(t2, c1)),
                    K.sub(K.add(K.mul(rem[1], delta), K.mul(rem[0], gamma)), K.mul(t2, b1))};
    const Linear n2{K.conj(n1.c0), K.conj(n1.c1)};
    auto root = sqrt_atom(arena, K.w);
    auto t = linear_atom(arena, Rational(1), h, x);
    if (!root || !t) return std::nullopt;
    auto one = quadratic_piece(arena, K, n1, b1, c1, *t, *root);
    auto two = quadratic_piece(arena, K, n2, b2, c2, *t, *root);
    if (!one || !two) return std::nullopt;
    return std::vector<DLogOrAtom>{zelk_atom::normalize::normalize(arena, arena.add({*one, *two}))};
}

}  // namespace zelk_calc::integral::rational
