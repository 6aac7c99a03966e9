/*
 * Implements the elliptic stage. decompose walks f once into a Dec, a rational function times the
 * square root of another. integrate_elliptic_at clears that radicand into an even quartic W with
 * W(1) = 0, rescaling x once through unit_scale when W(1) is not zero. The integrand is then
 * written E/W^(3/2), divided by W, Hermite-reduced on the remainder by hermite_even and lowered by
 * lower_even_degrees, which together leave G/sqrt(W) plus (H0 + H2*x^2)/sqrt(W). That last part
 * becomes EllipticF and EllipticE terms, with a prefactor chosen by the real interval the answer
 * must hold on. Every step uses exact Coeff arithmetic and gives nothing at its first overflow or
 * shape mismatch.
 */
#include "calc/integral/elliptic.hpp"

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/terms/rational.hpp"
#include "domain/rational_sqrt.hpp"

namespace zelk_calc::integral::elliptic {

namespace traverse = zelk_atom::traverse;

namespace {

// Floor of a/2 for either sign, where C++ division truncates toward zero: a = -3 gives -((1 +
// 3)/2) = -2, a = 3 gives 1. pow_int and apply_pow split odd powers of a root with it.
std::int64_t floor_half(std::int64_t a) { return a >= 0 ? a / 2 : -((1 - a) / 2); }

// Product of two rational functions with no cancelling of common factors; nothing once a
// polynomial product passes the coefficient caps.
std::optional<Rat> rat_mul(const Rat& a, const Rat& b) {
    auto num = poly_mul(a.num, b.num);
    auto den = poly_mul(a.den, b.den);
    if (!num || !den) return std::nullopt;
    return Rat{std::move(*num), std::move(*den)};
}

// a/b + c/d = (a*d + c*b)/(b*d), no cancelling.
std::optional<Rat> rat_add(const Rat& p, const Rat& q) {
    auto ad = poly_mul(p.num, q.den);
    auto cb = poly_mul(q.num, p.den);
    auto bd = poly_mul(p.den, q.den);
    if (!ad || !cb || !bd) return std::nullopt;
    auto num = poly_add(*ad, *cb);
    if (!num) return std::nullopt;
    return Rat{std::move(*num), std::move(*bd)};
}

// The Dec of x itself: numerator polynomial 0 + 1*x over 1, radicand 1, no root.
Dec x_dec() {
    return Dec{Rat{{Coeff{}, Coeff::one()}, {Coeff::one()}}, Rat::one(), false};
}

// decompose's walk. A node costs one unit of the budget when the walk
// reaches it, in the order of a depth-first descent; a power's exponent is
// read, not walked; a call other than sqrt is a leaf. The first failure
// ends the walk: everything after it is skipped.
class Decompose {
public:
    // The budget is held by reference, so decompose's caller sees how much of it the walk used.
    Decompose(Symbol x, unsigned& budget) : x_(x), budget_(budget) {}

    // Marks the exponent child of a power so known() passes it without spending budget; combine
    // reads the exponent from the power atom instead.
    void between(Atom parent, std::size_t i) { skip_ = parent.is_pow() && i == 1; }

    // Returning true answers the node as a leaf, possibly leaving out empty; false asks the walk
    // to descend. After a failure every node is answered before the budget is touched, so the rest
    // of the tree costs nothing.
    bool known(Atom a, std::optional<Dec>& out) {
        if (skip_) {
            skip_ = false;
            return true;
        }
        if (failed_) return true;
        if (budget_ == 0) return fail();
        --budget_;
        switch (a.kind()) {
            case zelk_atom::Kind::Num: out = dec_const(a); return true;
            case zelk_atom::Kind::Var: out = a.name() == x_ ? x_dec() : dec_const(a); return true;
            case zelk_atom::Kind::Fun:
                // A one-argument sqrt is descended into and later combined as a half power; any
                // other call must be free of x or the walk fails.
                if (a.name().name() == "sqrt" && a.args().size() == 1) return false;
                if (!is_constant(a, x_)) return fail();
                out = dec_const(a);
                return true;
            default: return false;
        }
    }

    // failed_ is set before any empty result is returned, so combine only runs when every walked
    // child holds a value; the skipped exponent of a power stays empty but is never read.
    std::optional<Dec> leave(const traverse::Node<std::optional<Dec>>& n) {
        if (failed_) return std::nullopt;
        std::optional<Dec> r = combine(n);
        if (!r) failed_ = true;
        return r;
    }

private:
    bool fail() {
        failed_ = true;
        return true;
    }

    std::optional<Dec> combine(const traverse::Node<std::optional<Dec>>& n) {
        const Atom a = n.atom;
        switch (a.kind()) {
            // Only a one-argument sqrt is ever descended into, so a call reaching combine is that
            // sqrt, taken as its argument to the power 1/2.
            case zelk_atom::Kind::Fun: return apply_pow(*n.kids[0], 1, 2);
            case zelk_atom::Kind::Add: {
                // A sum keeps the shape only when no term carries a root; the rational parts add
                // over the product of their denominators, e.g. 1/x + x gives (1 + x^2)/x.
                if (n.kids.empty()) return std::nullopt;
                Rat sum;
                for (std::size_t i = 0; i < n.kids.size(); ++i) {
                    const Dec& k = *n.kids[i];
                    if (k.has_sqrt) return std::nullopt;
                    if (i == 0) {
                        sum = k.rat;
                        continue;
                    }
                    auto s = rat_add(sum, k.rat);
                    if (!s) return std::nullopt;
                    sum = std::move(*s);
                }
                return Dec{std::move(sum), Rat::one(), false};
            }
            case zelk_atom::Kind::Mul: {
                // Rational parts and radicands multiply separately. merged records that two roots
                // were folded into one, as sqrt(1 - x^2)*sqrt(1 - 2*x^2) read as the root of the
                // product, which later decides the prefactor.
                Dec prod{Rat::one(), Rat::one(), false};
                for (const std::optional<Dec>& k : n.kids) {
                    auto rat = rat_mul(prod.rat, k->rat);
                    auto rad = rat_mul(prod.radicand, k->radicand);
                    if (!rat || !rad) return std::nullopt;
                    const bool merged = prod.merged || k->merged || (prod.has_sqrt && k->has_sqrt);
                    prod = Dec{std::move(*rat), std::move(*rad), prod.has_sqrt || k->has_sqrt, merged};
                }
                return prod;
            }
            case zelk_atom::Kind::Pow: {
                // A fractional exponent n/k goes through apply_pow; any other exponent is accepted
                // only when the whole power is free of x, e.g. 2^y.
                if (auto e = exp_fraction(a.exp())) return apply_pow(*n.kids[0], e->first, e->second);
                if (is_constant(a, x_)) return dec_const(a);
                return std::nullopt;
            }
            default: return std::nullopt;  // leaves are answered by known()
        }
    }

    Symbol x_;
    unsigned& budget_;
    bool failed_ = false;
    bool skip_ = false;
};

// Coefficient arithmetic that stops at its first failure.
struct Ops {
    // Sticky failure flag: after the first failed operation every later call returns a zero Coeff
    // without work, so a chain of operations can be checked once through ok.
    bool ok = true;

    template <class Fn>
    Coeff run(Fn&& fn) {
        if (!ok) return {};
        std::optional<Coeff> r = fn();
        ok = r.has_value();
        return ok ? std::move(*r) : Coeff{};
    }
    Coeff mul(const Coeff& a, const Coeff& b) { return run([&] { return Coeff::mul(a, b); }); }
    Coeff add(const Coeff& a, const Coeff& b) { return run([&] { return Coeff::add(a, b); }); }
    Coeff sub(const Coeff& a, const Coeff& b) { return add(a, b.neg()); }
};

// Coefficient i of p, or a shared zero past its end, so short polynomials read as padded with
// zeros.
const Coeff& at(const Poly& p, std::size_t i) {
    static const Coeff kZero;
    return i < p.size() ? p[i] : kZero;
}

// Degree bound of the polynomial part of E/W: (A - B*s^2)^(5/2) gives 6.
constexpr std::size_t kMaxQuotient = 12;

// h/sqrt(W) for an even h: each s^d, d >= 4, comes down through
// d/ds(s^(d-3)*sqrt(W)) = ((d-3)*w0*s^(d-4) + (d-2)*w2*s^(d-2) + (d-1)*w4*s^d)/sqrt(W),
// the s^(d-3)*W over sqrt(W) added to g. False on an odd degree >= 4.
bool lower_even_degrees(AtomArena& arena, const Poly& W, Poly& h, Poly& g) {
    Ops o;
    // Runs from the top degree down to 4; lowering degree d only changes d - 2 and d - 4, which
    // the loop visits later. With W = 1 - s^4 and h = s^4: k = 1/(3*(-1)) = -1/3, h[0] becomes 0 -
    // k*1 = 1/3 and g gains -s/3 + s^5/3, so s^4/sqrt(W) = (-s*sqrt(W)/3)' + (1/3)/sqrt(W).
    for (std::size_t d = h.size(); d-- > 4;) {
        if (h[d].is_zero()) continue;
        if (d % 2 != 0) return false;
        const auto n = static_cast<std::int64_t>(d);
        // k = h[d]/((d-1)*w4) cancels the s^d term; W must have five coefficients, which the
        // caller checks.
        auto r = coeff_recip(arena, o.mul(Coeff::of(Q(n - 1)), W[4]));
        if (!o.ok || !r) return false;
        const Coeff k = o.mul(h[d], *r);
        h[d] = Coeff{};
        h[d - 2] = o.sub(h[d - 2], o.mul(k, o.mul(Coeff::of(Q(n - 2)), W[2])));
        h[d - 4] = o.sub(h[d - 4], o.mul(k, o.mul(Coeff::of(Q(n - 3)), W[0])));
        for (std::size_t i = 0; i < W.size(); ++i)
            if (!W[i].is_zero() && !poly_add_term_dummy(g, d - 3 + i, o.mul(k, W[i]))) return false;
        if (!o.ok) return false;
    }
    // Every even degree from 4 up has been zeroed, so h has degree at most 3 here.
    h = poly_trim(std::move(h));
    g = poly_trim(std::move(g));
    return true;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::int64_t>> exp_fraction(Atom e) {
    // A product of one factor is read as that factor, unless it is itself a
    // product.
    if (e.is_mul() && e.args().size() == 1) {
        e = e.args()[0];
        if (e.is_mul()) return std::nullopt;
    }
    return terms::rat_of(e);
}

// A zero value becomes the empty numerator polynomial, which is the zero polynomial.
Dec dec_const(Atom a) {
    Coeff c = coeff_of(a);
    Poly num;
    if (!c.is_zero()) num.push_back(std::move(c));
    return Dec{Rat{std::move(num), {Coeff::one()}}, Rat::one(), false};
}

// With v = rat*sqrt(radicand), v^a = rat^a * radicand^floor(a/2), times sqrt(radicand) when a is
// odd: a = -3 gives rat^-3 * radicand^-2 * sqrt(radicand). A v without a root has radicand 1, so
// the middle factor changes nothing. merged survives only while a root remains.
std::optional<Dec> pow_int(const Dec& v, std::int64_t a) {
    if (a > kMaxIntExp || a < -kMaxIntExp) return std::nullopt;
    auto r = Rat::powi(v.rat, a);
    if (!r) return std::nullopt;
    auto s = Rat::powi(v.radicand, floor_half(a));
    if (!s) return std::nullopt;
    auto rat = rat_mul(*r, *s);
    if (!rat) return std::nullopt;
    const bool root = (a % 2 != 0) && v.has_sqrt;
    return Dec{std::move(*rat), root ? v.radicand : Rat::one(), root, root && v.merged};
}

// Even numerators reduce to integer powers, so 2/2 acts as 1. An odd half power of a value that
// already holds a root declines. Otherwise v^(a/2) = rat^((a-1)/2)*sqrt(rat): a = -3 gives rat^-2
// with rat as the radicand.
std::optional<Dec> apply_pow(Dec v, std::int64_t a, std::int64_t d) {
    if (d == 1) return pow_int(v, a);
    if (d != 2 || a >= kMaxHalfExp || a <= -kMaxHalfExp) return std::nullopt;
    if (a % 2 == 0) return pow_int(v, a / 2);
    if (v.has_sqrt) return std::nullopt;
    auto r = Rat::powi(v.rat, floor_half(a - 1));
    if (!r) return std::nullopt;
    return Dec{std::move(*r), std::move(v.rat), true};
}

std::optional<Dec> decompose(AtomArena&, Atom f, Symbol x, unsigned& budget) {
    // A fresh walker per call; only the budget carries over between calls.
    return traverse::post_order<std::optional<Dec>>(f, Decompose(x, budget));
}

// Closed form for G of degree at most 3 and h = h0 + h2*x^2, h[1] staying zero. The shared
// denominators are (w0 - w4)^2 and w0*(w0 - w4)^2, so it declines when either has no reciprocal.
// Only r0..r3 are read, and a zero r gives two empty polynomials.
std::optional<std::pair<Poly, Poly>> hermite_even(AtomArena& arena, const Poly& w, const Poly& r) {
    const Coeff &r0 = at(r, 0), &r1 = at(r, 1), &r2 = at(r, 2), &r3 = at(r, 3);
    if (r0.is_zero() && r1.is_zero() && r2.is_zero() && r3.is_zero()) return std::pair{Poly{}, Poly{}};
    const Coeff &w0 = at(w, 0), &w2 = at(w, 2), &w4 = at(w, 4);
    Ops o;
    const Coeff two = Coeff::of(Q(2));
    const Coeff diff = o.sub(w0, w4);
    const Coeff d1 = o.mul(diff, diff);
    const Coeff d2 = o.mul(w0, d1);
    if (!o.ok) return std::nullopt;
    auto i1 = coeff_recip(arena, d1);
    auto i2 = coeff_recip(arena, d2);
    if (!i1 || !i2) return std::nullopt;
    Poly g(4), h(3);
    g[0] = o.mul(o.sub(o.mul(o.mul(two, w0), r3), o.mul(w2, r1)), *i1);
    g[1] = o.mul(o.sub(o.mul(r0, o.sub(o.mul(w2, w2), o.mul(o.mul(two, w4), w0))), o.mul(o.mul(w2, w0), r2)), *i2);
    g[2] = o.mul(o.sub(o.mul(w2, r3), o.mul(o.mul(two, w4), r1)), *i1);
    g[3] = o.mul(o.mul(w4, o.sub(o.mul(w2, r0), o.mul(o.mul(two, w0), r2))), *i2);
    h[0] = o.mul(o.sub(o.mul(w2, r2), o.mul(o.mul(two, w4), r0)), *i1);
    h[2] = o.mul(o.mul(w4, o.sub(o.mul(o.mul(two, w0), r2), o.mul(w2, r0))), *i2);
    if (!o.ok) return std::nullopt;
    return std::pair{poly_trim(std::move(g)), poly_trim(std::move(h))};
}

namespace {

// The number of a constant Coeff.
std::optional<zelk_domain::rational::Rational> number_of(const Coeff& c) {
    // Only zero or a single plain rational term has a number; any opaque factor or second term
    // gives nothing.
    if (c.is_zero()) return zelk_domain::rational::Rational(0);
    if (c.terms.size() != 1 || !c.terms[0].factors.empty()) return std::nullopt;
    return terms::to_rational(c.terms[0].c);
}

// c > 0 with W(c) = 0 for W = w0 + w2*x^2 + w4*x^4 of numbers, c rational:
// the smallest, so that x = c*t puts the nearest branch points at t = +-1
// and |t| < 1 is the interval around 0. Nothing for other roots.
std::optional<Atom> unit_scale(AtomArena& arena, const Poly& W) {
    using zelk_domain::rational::Rational;
    // W is a quadratic in y = x^2 with roots (-w2 +- s)/(2*w4). For 4 - 17x^2 + 4x^4 the
    // discriminant is 289 - 64 = 225, s = 15, y is 1/4 or 4 and c = 1/2. Non-positive y,
    // irrational roots and parts too wide for int64 give nothing.
    const auto w0 = number_of(W[0]), w2 = number_of(W[2]), w4 = number_of(W[4]);
    if (!w0 || !w2 || !w4) return std::nullopt;
    const std::optional<Rational> s = zelk_domain::rational::exact_sqrt(*w2 * *w2 - Rational(4) * *w0 * *w4);
    if (!s) return std::nullopt;
    std::optional<Rational> best;
    for (const Rational& y : {(-*w2 - *s) / (Rational(2) * *w4), (-*w2 + *s) / (Rational(2) * *w4)}) {
        if (y.sign() <= 0) continue;
        const std::optional<Rational> c = zelk_domain::rational::exact_sqrt(y);
        if (c && (!best || *c < *best)) best = c;
    }
    if (!best) return std::nullopt;
    const std::optional<std::int64_t> n = best->numer().to_i64(), d = best->denom().to_i64();
    if (!n || !d) return std::nullopt;
    return rat_atom(arena, *n, *d);
}

std::optional<Atom> integrate_elliptic_at(AtomArena& arena, Atom f, Symbol x, bool unit_interval, bool scaled);

}  // namespace

std::optional<Atom> integrate_elliptic(AtomArena& arena, Atom f, Symbol x, bool unit_interval) {
    return integrate_elliptic_at(arena, f, x, unit_interval, false);
}

namespace {

std::optional<Atom> integrate_elliptic_at(AtomArena& arena, Atom f, Symbol x, bool unit_interval, bool scaled) {
    // The node cap and the walk budget bound the work before any polynomial arithmetic starts.
    if (node_count(f) > kMaxNodes) return std::nullopt;
    unsigned budget = kDecomposeBudget;
    std::optional<Dec> dec = decompose(arena, f, x, budget);
    if (!dec || !dec->has_sqrt) return std::nullopt;
    // A fraction whose denominator divides exactly collapses to a polynomial over 1; otherwise it
    // stays uncancelled.
    auto ab = rat_reduce(arena, dec->rat.num, dec->rat.den);
    auto pq = rat_reduce(arena, dec->radicand.num, dec->radicand.den);
    if (!ab || !pq) return std::nullopt;

    // W = P*Q = c0*(1 - x^2)*(1 - m*x^2): even, degree 4, W(1) = 0.
    auto w = poly_mul(pq->num, pq->den);
    // sqrt(P/Q) = sqrt(P*Q)/Q, so the radicand's numerator times its denominator is the quartic;
    // anything not of degree exactly 4 declines.
    if (!w || w->size() != 5) return std::nullopt;
    const Poly& W = *w;
    if (!W[1].is_zero() || !W[3].is_zero() || W[0].is_zero() || W[4].is_zero()) return std::nullopt;
    Ops o;
    // at_one is W(1); zero means x = 1 is already a branch point.
    const Coeff at_one = o.add(o.add(W[0], W[2]), W[4]);
    if (!o.ok) return std::nullopt;
    if (!at_one.is_zero()) {
        // (4 - x^2)*(1 - 4*x^2): x = t/2 puts the branch points at +-1 and +-4
        if (scaled) return std::nullopt;
        const std::optional<Atom> c = unit_scale(arena, W);
        if (!c) return std::nullopt;
        const Atom xv = arena.var(x);
        // With x = c*t the integral of f(x) dx is the integral of c*f(c*t) dt; the answer in t is
        // mapped back through t = x/c.
        const Atom g = zelk_atom::normalize::normalize(arena, arena.mul({*c, replace_symbol(arena, f, x, arena.mul({*c, xv}))}));
        const std::optional<Atom> r = integrate_elliptic_at(arena, g, x, unit_interval, true);
        if (!r) return std::nullopt;
        return zelk_atom::normalize::normalize(arena, replace_symbol(arena, *r, x, arena.mul({xv, inv(arena, *c)})));
    }
    auto r0 = coeff_recip(arena, W[0]);
    auto r4 = coeff_recip(arena, W[4]);
    if (!r0 || !r4) return std::nullopt;
    // W = w0*(1 - x^2)*(1 - m*x^2) expands to w0 - w0*(1 + m)*x^2 + w0*m*x^4, so m = w4/w0 and
    // minv is its inverse.
    const Coeff m = o.mul(W[4], *r0);
    const Coeff minv = o.mul(W[0], *r4);
    if (!o.ok) return std::nullopt;

    // f = E/W^(3/2) with E = A*P*W/B = q2*W + r2.
    auto ap = poly_mul(ab->num, pq->num);
    if (!ap) return std::nullopt;
    auto apw = poly_mul(*ap, W);
    if (!apw) return std::nullopt;
    auto e = poly_divmod(arena, *apw, ab->den);
    if (!e || !e->second.empty()) return std::nullopt;
    // Dividing E by W leaves a quotient over sqrt(W) and a remainder of degree at most 3 over
    // W^(3/2), which hermite_even takes.
    auto qr = poly_divmod(arena, e->first, W);
    if (!qr || qr->first.size() > kMaxQuotient) return std::nullopt;
    auto gh = hermite_even(arena, W, qr->second);
    if (!gh) return std::nullopt;
    // H collects every term over sqrt(W); lowering moves its degrees 4 and up into G, and only H0
    // + H2*x^2 may remain, any x term declining.
    auto H = poly_add(qr->first, gh->second);
    if (!H || !lower_even_degrees(arena, W, *H, gh->first)) return std::nullopt;
    if (H->size() > 3 || !at(*H, 1).is_zero()) return std::nullopt;
    // integral of (H0 + H2 x^2)/sqrt(W): c0^(-1/2) ((H0 + H2/m) F - (H2/m) E).
    const Coeff h2m = o.mul(at(*H, 2), minv);
    const Coeff cF = o.add(at(*H, 0), h2m);
    const Coeff cE = h2m.neg();
    if (!o.ok) return std::nullopt;

    const Atom amplitude = arena.fun("asin", {arena.var(x)});
    auto param = coeff_to_atom(arena, m);
    if (!param) return std::nullopt;
    Atom p = arena.num(1);
    // With a number m > 0 the root is real for |x| > 1 as well, where
    // sqrt(1 - x^2)*sqrt(1 - m*x^2) = -sqrt((1 - x^2)*(1 - m*x^2)). A
    // symbolic m keeps the Legendre form, right for |x| < 1 (the README's
    // one-interval list).
    // Separate roots, or the root of a quotient, change sign against the
    // ratio there (sqrt(2 - x^2)/sqrt(1 - x^2) for |x| > sqrt(2)): the
    // Legendre form stays.
    const std::optional<terms::RatPair> m_num = terms::rat_of(*param);
    // one_root: no roots were merged and the radicand had no denominator. inner_only: the answer
    // need only hold for |x| < 1, taken when the caller asks for it, the root is not single, or m
    // is not a number with a positive numerator.
    const bool one_root = !dec->merged && pq->den.size() <= 1;
    const bool inner_only = unit_interval || !one_root || !m_num || m_num->first <= 0;
    if (!W[0].is_one() || !inner_only) {
        auto c0 = coeff_to_atom(arena, W[0]);
        if (!c0) return std::nullopt;
        const std::optional<terms::RatPair> v = terms::rat_of(*c0);
        // A positive numeric c0 on the inner interval gives p = c0^(-1/2); half_exp is the
        // exponent -1/2.
        if (v && v->first > 0 && inner_only) {
            p = arena.pow(*c0, half_exp(arena));
        } else {
            // sqrt(W) = sqrt(c0)*sqrt(1 - x^2)*sqrt(1 - m*x^2) needs c0 > 0
            // and |x| <= 1: otherwise the ratio, constant where the roots are real.
            auto wa = poly_to_atom(arena, W, x);
            if (!wa) return std::nullopt;
            const Atom xv = arena.var(x), x2 = arena.pow(xv, arena.num(2)), m1 = arena.num(-1);
            const Atom half = arena.pow(arena.num(2), m1);
            p = arena.mul({arena.pow(arena.add({arena.num(1), arena.mul({m1, x2})}), half),
                           arena.pow(arena.add({arena.num(1), arena.mul({m1, *param, x2})}), half),
                           arena.pow(*wa, half_exp(arena))});
        }
    }
    std::vector<Atom> terms;
    const Poly& G = gh->first;
    // The algebraic part is G*W^(-1/2); an empty G adds nothing.
    if (!G.empty()) {
        auto g = poly_to_atom(arena, G, x);
        auto wa = poly_to_atom(arena, W, x);
        if (!g || !wa) return std::nullopt;
        terms.push_back(arena.mul({*g, arena.pow(*wa, half_exp(arena))}));
    }
    // Each nonzero coefficient adds p*c*Elliptic(asin(x), m); when G and both coefficients vanish
    // the stage declines rather than answer zero.
    for (auto [c, head] : {std::pair{&cF, "EllipticF"}, std::pair{&cE, "EllipticE"}}) {
        if (c->is_zero()) continue;
        auto ca = coeff_to_atom(arena, *c);
        if (!ca) return std::nullopt;
        terms.push_back(arena.mul({p, *ca, arena.fun(head, {amplitude, *param})}));
    }
    if (terms.empty()) return std::nullopt;
    const Atom r = terms.size() == 1 ? terms[0] : arena.add(terms);
    return zelk_atom::normalize::normalize(arena, r);
}

}  // namespace

}  // namespace zelk_calc::integral::elliptic
