/*
 * Integrates a rational function of t over Q in closed form, or declines: no answer is returned
 * that still holds an unevaluated integral. integrate_rational_complete reads the atom as num/den,
 * integrates the polynomial quotient directly, and makes the proper remainder monic with any
 * common factor cancelled. That remainder goes to a closed form when both parts are even and the
 * denominator is a quartic; otherwise partial_fraction_pieces splits it over the linear, quadratic
 * and biquadratic factors of the denominator. Each piece then goes to
 * rational::integrate_rational, or to biquadratic_piece_atom for quartic pieces. Any helper
 * returning nothing, usually on a number past 64 bits or an unsupported factor shape, declines the
 * whole integral.
 */
#include "calc/integral/rational_complete.hpp"

#include "atom/normalize.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rational.hpp"
#include "calc/integral/rules.hpp"
#include "calc/tower/convert.hpp"
#include "domain/rational_sqrt.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/factor/mod.hpp"
#include "poly/core/gcd.hpp"

namespace zelk_calc::integral::kernel_subst {

namespace convert = zelk_calc::tower::convert;
using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::normalize::normalize;
using zelk_domain::domain::RationalDomain;
using zelk_domain::integer::Integer;
using zelk_poly::factor::hensel::ZPoly;
using zelk_poly::rational::RationalPolynomial;

namespace {

// Numerator and denominator of a rational, each held in 64 bits.
struct Parts {
    std::int64_t n;
    std::int64_t m;
};

// Nothing when either part does not fit in 64 bits.
std::optional<Parts> parts_i64(const Rational& r) {
    auto n = r.numer().to_i64();
    auto m = r.denom().to_i64();
    if (!n || !m) return std::nullopt;
    return Parts{*n, *m};
}

Atom half(AtomArena& arena) { return rat_atom(arena, 1, 2); }

// a - b built as a + (-1)*b, left unnormalized for the caller.
Atom minus(AtomArena& arena, Atom a, Atom b) { return arena.add({a, arena.mul({arena.num(-1), b})}); }

// The antiderivative of the polynomial p written over T.
std::optional<Atom> polynomial_term(AtomArena& arena, const QPoly& p, Atom T) {
    // poly_integrate gives ascending coefficients with constant term zero, e.g. p = 3 + 2t,
    // coefficients {3, 2}, becomes {0, 3, 1}, that is 3t + t^2.
    const QPoly anti = QPoly::from_coeffs(rational::poly_integrate(p.coeffs), RationalDomain{});
    if (anti.is_zero()) return arena.num(0);
    const QPolynomial s = dense_to_sparse(anti);
    const Atom vars[] = {T};
    // Written over the denominator one, so the conversion yields a plain polynomial in T.
    return convert::rational_to_atom(arena, RationalPolynomial::from_num_den(s, s.one()), vars);
}

// A single term is returned as it stands; only a real sum is normalized.
Atom normal_sum(AtomArena& arena, const std::vector<Atom>& terms) {
    if (terms.empty()) return arena.num(0);
    if (terms.size() == 1) return terms[0];
    return normalize(arena, arena.add(terms));
}

struct FactorEntry {
    QPoly f;  // monic, degree 1 or 2
    std::size_t k;
};

// The monic irreducible factors over Q of den with multiplicities, each of degree 1 or 2.
std::optional<std::vector<FactorEntry>> linear_and_quadratic_factors(const QPoly& den) {
    // Each square-free part of multiplicity m is cleared to integer coefficients and factored over
    // Z; every factor found inherits m.
    std::vector<FactorEntry> out;
    for (const auto& [part, m] : zelk_poly::factor::square_free_factorization(den)) {
        if (part.degree() < 1) continue;
        // l is the lcm of the coefficient denominators, e.g. t^2 + t/2 + 1/3 gives l = 6 and the
        // integer part 6t^2 + 3t + 2.
        std::int64_t l = 1;
        for (const Rational& c : part.coeffs) {
            auto d = c.denom().to_i64();
            if (!d) return std::nullopt;
            auto next = lcm_i64(l, *d);
            if (!next) return std::nullopt;  // the common denominator leaves 64 bits
            l = *next;
        }
        std::vector<Integer> scaled;
        scaled.reserve(part.coeffs.size());
        for (const Rational& c : part.coeffs) {
            const Rational v = c * Rational(l);
            // The scaled numerators must also fit in 64 bits.
            if (!v.is_integer() || !v.numer().to_i64()) return std::nullopt;
            scaled.push_back(v.numer());
        }
        const ZPoly z = ZPoly::from_coeffs(std::move(scaled), zelk_poly::dense::IntegerDomain{}).primitive_part();
        for (const auto& [factor, mult] : zelk_poly::factor::hensel::factor_primitive(z)) {
            (void)mult;  // 1: the part is square-free
            // Degree 1 or 2, or a simple quartic in t^2 (its pieces split
            // into an even part and t times an even part).
            const bool biquadratic = factor.degree() == 4 && m == 1 && factor.coeffs[1].is_zero() &&
                                     factor.coeffs[3].is_zero();
            // One factor of degree above 2 that is not biquadratic declines the whole split; a
            // biquadratic is accepted only at multiplicity one.
            if (factor.degree() < 1 || (factor.degree() > 2 && !biquadratic)) return std::nullopt;
            auto lc = factor.lcoeff().to_i64();
            // A positive leading coefficient lets each coefficient become c/lc directly, giving a
            // monic factor.
            if (!lc || *lc <= 0) return std::nullopt;
            std::vector<Rational> monic;
            for (const Integer& c : factor.coeffs) {
                auto v = c.to_i64();
                if (!v) return std::nullopt;
                monic.emplace_back(*v, *lc);
            }
            out.push_back({QPoly::from_coeffs(std::move(monic), RationalDomain{}), m});
        }
    }
    // A constant denominator gives no factor and declines, as does a count past kMaxFactorEntries.
    if (out.empty() || out.size() > kMaxFactorEntries) return std::nullopt;
    return out;
}

}  // namespace

// piece.den is the biquadratic f itself, never a power of it, since such factors come only at
// multiplicity one; either half failing, or leaving an integral, declines.
std::optional<Atom> biquadratic_piece_atom(AtomArena& arena, const Piece& piece, Atom T, std::string_view t) {
    // r/f with f = t^4 + p t^2 + q: the even part of r by the closed form,
    // the odd part t*s(t^2) as 1/2 * integral of s(u)/(u^2 + p u + q) at u = t^2.
    std::vector<Rational> even(piece.num.coeffs.size()), odd_s, f_u;
    bool has_even = false;
    for (std::size_t i = 0; i < piece.num.coeffs.size(); ++i) {
        if (i % 2 == 0) {
            even[i] = piece.num.coeffs[i];
            has_even = has_even || !even[i].is_zero();
        } else {
            odd_s.push_back(piece.num.coeffs[i]);
        }
    }
    // The even-index coefficients of den turn t^4 + p t^2 + q into u^2 + p u + q.
    for (std::size_t i = 0; i < piece.den.coeffs.size(); i += 2) f_u.push_back(piece.den.coeffs[i]);
    std::vector<Atom> terms;
    if (has_even) {
        auto e = even_quartic_atom(arena, QPoly::from_coeffs(std::move(even), RationalDomain{}), piece.den, T);
        if (!e) return std::nullopt;
        terms.push_back(*e);
    }
    const QPoly s = QPoly::from_coeffs(std::move(odd_s), RationalDomain{});
    if (!s.is_zero()) {
        const Atom vars[] = {T};
        const auto q = RationalPolynomial::from_num_den(
            dense_to_sparse(s), dense_to_sparse(QPoly::from_coeffs(std::move(f_u), RationalDomain{})));
        auto integrand = convert::rational_to_atom(arena, q, vars);
        if (!integrand) return std::nullopt;
        // The u-integral is done in the same symbol t, so its answer is in T and u is restored by
        // substitution below.
        auto anti = rational::integrate_rational(arena, *integrand, t);
        if (!anti || contains_integral(*anti)) return std::nullopt;
        // T is replaced by T^2 to return from u to t^2; the half comes from d(t^2) = 2t dt.
        const Atom at_square = replace_symbol(arena, *anti, T.name(), arena.pow(T, arena.num(2)));
        terms.push_back(normalize(arena, arena.mul({half(arena), at_square})));
    }
    return normal_sum(arena, terms);
}

// Only one variable; an exponent past kMaxDenseExponent declines before any dense vector is built.
std::optional<QPoly> sparse_to_dense(const QPolynomial& p) {
    if (p.n_vars() != 1) return std::nullopt;
    for (const auto& [e, c] : p.terms())
        if (!e.empty() && e[0] > kMaxDenseExponent) return std::nullopt;
    return zelk_poly::rational::sparse_to_dense_uni(p);
}

// The gcd is divided out only when both divisions are exact; a zero a, or a gcd of degree 0,
// returns the pair unchanged.
std::optional<std::pair<QPoly, QPoly>> reduce_pair(const QPoly& a, const QPoly& b) {
    if (a.is_zero()) return std::pair{a, b};
    const QPoly g = std::get<0>(a.extended_gcd_poly(b));
    if (g.degree() < 1) return std::pair{a, b};
    auto qa = a.div_rem(g);
    auto qb = b.div_rem(g);
    if (!qa || !qb) return std::nullopt;
    // An inexact division keeps the unreduced pair rather than failing.
    if (!qa->second.is_zero() || !qb->second.is_zero()) return std::pair{a, b};
    return std::pair{std::move(qa->first), std::move(qb->first)};
}

// True when every odd-index coefficient is zero; an empty list counts as even.
bool is_even_poly(std::span<const Rational> coeffs) {
    for (std::size_t i = 1; i < coeffs.size(); i += 2)
        if (!coeffs[i].is_zero()) return false;
    return true;
}

// exact_sqrt is reached only for rationals whose parts fit in 64 bits.
std::optional<Rational> sqrt_exact(const Rational& r) {
    if (!parts_i64(r)) return std::nullopt;
    return zelk_domain::rational::exact_sqrt(r);
}

std::optional<Atom> const_atom(AtomArena& arena, const Rational& r) {
    auto p = parts_i64(r);
    if (!p) return std::nullopt;
    return rat_atom(arena, p->n, p->m);
}

// A rational root comes back as a number; otherwise r = n/m > 0 is written sqrt(n*m) * m^-1, e.g.
// 2/3 gives sqrt(6) * 1/3. A negative r with no rational root declines.
std::optional<Atom> sqrt_pos_atom(AtomArena& arena, const Rational& r) {
    if (auto s = sqrt_exact(r)) return const_atom(arena, *s);
    if (r.sign() < 0) return std::nullopt;
    auto p = parts_i64(r);
    if (!p) return std::nullopt;
    if (p->n == 0) return arena.num(0);
    std::int64_t nm;
    if (__builtin_mul_overflow(p->n, p->m, &nm)) return std::nullopt;
    const Atom root = arena.pow(arena.num(nm), half(arena));
    const Atom scale = p->m == 1 ? arena.num(1) : rat_atom(arena, 1, p->m);
    return normalize(arena, arena.mul({root, scale}));
}

// Integral of c/(T^2 + u): u = 0 gives -c/T; u < 0 with w = sqrt(-u) gives c/(2w) log((T - w)/(T +
// w)); u > 0 gives (c/w) atan(T/w).
std::optional<Atom> quadratic_reciprocal_atom(AtomArena& arena, const Rational& c, const Rational& u, Atom T) {
    if (c.is_zero()) return arena.num(0);
    const auto C = const_atom(arena, c);
    if (!C) return std::nullopt;
    const Atom minus_one = arena.num(-1);
    if (u.is_zero()) return normalize(arena, arena.mul({minus_one, *C, arena.pow(T, minus_one)}));
    if (u.sign() < 0) {
        const auto w = sqrt_pos_atom(arena, -u);
        if (!w) return std::nullopt;
        const Atom ratio = arena.mul({minus(arena, T, *w), arena.pow(arena.add({T, *w}), minus_one)});
        return normalize(arena, arena.mul({*C, half(arena), arena.pow(*w, minus_one), arena.fun("log", {ratio})}));
    }
    const auto w = sqrt_pos_atom(arena, u);
    if (!w) return std::nullopt;
    const Atom wi = arena.pow(*w, minus_one);
    return normalize(arena, arena.mul({*C, wi, arena.fun("atan", {arena.mul({T, wi})})}));
}

std::optional<Atom> even_quartic_atom(AtomArena& arena, const QPoly& num, const QPoly& den, Atom T) {
    // den must be monic of degree 4 and num of degree at most 2; only coefficients 0 and 2 are
    // read, so num is taken as A + B T^2.
    if (den.len() != 5 || !den.lcoeff().is_one() || num.len() > 3) return std::nullopt;
    const Rational A = num.len() >= 1 ? num.coeffs[0] : Rational(0);
    const Rational B = num.len() >= 3 ? num.coeffs[2] : Rational(0);
    if (A.is_zero() && B.is_zero()) return std::nullopt;
    const Rational& p = den.coeffs[2];
    const Rational& q = den.coeffs[0];
    // Discriminant of u^2 + p u + q, with u = T^2.
    const Rational disc = p * p - Rational(4) * q;
    // A rational root d splits den as (T^2 + c1)(T^2 + c2), c1 + c2 = p and c1*c2 = q; a double
    // root (d zero) declines.
    if (auto d = sqrt_exact(disc)) {
        if (d->is_zero()) return std::nullopt;
        const Rational c1 = (p - *d) / Rational(2), c2 = (p + *d) / Rational(2);
        // alpha and beta solve A + B u = alpha(u + c2) + beta(u + c1); e.g. p = 3, q = 2, A = 1, B
        // = 0 gives c1 = 1, c2 = 2, alpha = 1, beta = -1.
        const Rational alpha = (A - B * c1) / (c2 - c1), beta = B - alpha;
        auto first = quadratic_reciprocal_atom(arena, alpha, c1, T);
        auto second = quadratic_reciprocal_atom(arena, beta, c2, T);
        if (!first || !second) return std::nullopt;
        return normalize(arena, arena.add({*first, *second}));
    }
    // An irrational positive discriminant declines; a negative one makes q > p^2/4 > 0, so r below
    // is real.
    if (disc.sign() > 0) return std::nullopt;
    // T^4 + p T^2 + q = (T^2 - sT + r)(T^2 + sT + r) with r = q^(1/2), s = (2r - p)^(1/2).
    const auto r = sqrt_pos_atom(arena, q);
    const auto P = const_atom(arena, p);
    const auto a_atom = const_atom(arena, A);
    const auto b_atom = const_atom(arena, B);
    if (!r || !P || !a_atom || !b_atom) return std::nullopt;
    auto nz = [&](Atom a) { return normalize(arena, a); };
    const Atom two = arena.num(2);
    const Atom two_r = arena.mul({two, *r});
    const Atom s = arena.pow(nz(minus(arena, two_r, *P)), half(arena));
    // k is twice the square root of r - s^2/4 = (p + 2r)/4, the constant left after completing the
    // square of each factor, so each atan argument is (2T -+ s)/k.
    const Atom k = arena.pow(nz(arena.add({*P, two_r})), half(arena));
    const Atom t2 = arena.pow(T, two);
    const Atom sT = arena.mul({s, T});
    const Atom low = nz(arena.add({t2, arena.mul({arena.num(-1), sT}), *r}));
    const Atom high = nz(arena.add({t2, sT, *r}));
    // c is (B r - A)/(2 s r), the coefficient of the log of low/high.
    const Atom c = nz(arena.mul({minus(arena, arena.mul({*b_atom, *r}), *a_atom), inv(arena, nz(arena.mul({two, s, *r})))}));
    const Atom L = nz(arena.mul({c, half(arena), arena.fun("log", {nz(arena.mul({low, inv(arena, high)}))})}));
    // e is (A + B r)/(2 r k), the shared coefficient of both atan terms.
    const Atom e = nz(arena.mul({arena.add({*a_atom, arena.mul({*b_atom, *r})}), inv(arena, nz(arena.mul({two, *r, k})))}));
    const Atom two_t = arena.mul({two, T});
    const Atom k_inv = inv(arena, k);
    const Atom atan_low = arena.fun("atan", {nz(arena.mul({minus(arena, two_t, s), k_inv}))});
    const Atom atan_high = arena.fun("atan", {nz(arena.mul({arena.add({two_t, s}), k_inv}))});
    const Atom M = nz(arena.mul({e, arena.add({atan_low, atan_high})}));
    return nz(arena.add({L, M}));
}

// R is written in base f: for i from k down to 1 the remainder mod f goes over f^i and the
// quotient carries on. E.g. R = t, f = t + 1, k = 2 gives -1/f^2, then 1/f. Zero remainders add no
// piece; true only when R is used up.
bool push_power_pieces(const QPoly& f, std::size_t k, QPoly R, std::vector<Piece>& pieces) {
    for (std::size_t i = k; i >= 1; --i) {
        auto qz = R.div_rem(f);
        if (!qz) return false;
        if (!qz->second.is_zero())
            pieces.push_back({std::move(qz->second), f.pow(static_cast<std::uint32_t>(i)), f.degree() == 4});
        R = std::move(qz->first);
    }
    return R.is_zero();
}

// U/E is the part still to be split; each factor power F is taken off E in the order the factors
// came.
std::optional<std::pair<QPoly, std::vector<Piece>>> partial_fraction_pieces(const QPoly& num, const QPoly& den) {
    const auto entries = linear_and_quadratic_factors(den);
    if (!entries) return std::nullopt;
    QPoly U = num, E = den, P(RationalDomain{});
    std::vector<Piece> pieces;
    for (const auto& [f, k] : *entries) {
        const QPoly F = f.pow(static_cast<std::uint32_t>(k));
        // F must divide E exactly, or the split declines.
        auto cz = E.div_rem(F);
        if (!cz || !cz->second.is_zero()) return std::nullopt;
        const QPoly& C = cz->first;
        // When the cofactor is a constant, the remaining U/E is (U/c)/F, and nothing is left after
        // it.
        if (C.degree() == 0) {
            auto qr = U.mul_scalar(C.coeffs[0].inv()).div_rem(F);
            if (!qr) return std::nullopt;
            P = P.add(qr->first);
            if (!push_power_pieces(f, k, std::move(qr->second), pieces)) return std::nullopt;
            U = QPoly(RationalDomain{});
            continue;
        }
        // a*F + b*C = 1 splits U/(F*C) into U*b/F + U*a/C.
        auto [G, a, b] = F.extended_gcd_poly(C);
        if (G.degree() != 0) return std::nullopt;
        const Rational g_inv = G.coeffs[0].inv();
        a = a.mul_scalar(g_inv);
        b = b.mul_scalar(g_inv);
        // The polynomial part of U*b/F joins P; its proper remainder is split into powers of f.
        auto qr = U.mul(b).div_rem(F);
        if (!qr) return std::nullopt;
        P = P.add(qr->first);
        if (!push_power_pieces(f, k, std::move(qr->second), pieces)) return std::nullopt;
        // U*a over C is what remains for the later factors.
        U = U.mul(a);
        E = C;
    }
    // A leftover numerator, or more than kMaxPieces pieces, declines.
    if (!U.is_zero() || pieces.size() > kMaxPieces) return std::nullopt;
    return std::pair{std::move(P), std::move(pieces)};
}

std::optional<Atom> partial_fraction_atom(AtomArena& arena, const QPoly& num, const QPoly& den, Atom T,
                                          std::string_view t) {
    // The polynomial part and every piece are integrated separately; one piece failing or leaving
    // an integral declines the sum.
    auto split = partial_fraction_pieces(num, den);
    if (!split) return std::nullopt;
    const auto& [P, pieces] = *split;
    std::vector<Atom> terms;
    if (!P.is_zero()) {
        auto term = polynomial_term(arena, P, T);
        if (!term) return std::nullopt;
        terms.push_back(*term);
    }
    const Atom vars[] = {T};
    for (const Piece& piece : pieces) {
        if (piece.quartic) {
            auto term = biquadratic_piece_atom(arena, piece, T, t);
            if (!term) return std::nullopt;
            terms.push_back(*term);
            continue;
        }
        const auto q = RationalPolynomial::from_num_den(dense_to_sparse(piece.num), dense_to_sparse(piece.den));
        auto integrand = convert::rational_to_atom(arena, q, vars);
        if (!integrand) return std::nullopt;
        auto anti = rational::integrate_rational(arena, *integrand, t);
        if (!anti || contains_integral(*anti)) return std::nullopt;
        terms.push_back(*anti);
    }
    return normal_sum(arena, terms);
}

std::optional<Atom> integrate_rational_complete(AtomArena& arena, Atom g, std::string_view t) {
    const Atom T = arena.var(t);
    const Atom vars[] = {T};
    // g must read as num/den in the single variable T, or nothing is returned.
    const auto q = convert::atom_to_rational_extended(g, vars, 1);
    if (!q) return std::nullopt;
    auto N = sparse_to_dense(q->num);
    auto D = sparse_to_dense(q->den);
    if (!N || !D) return std::nullopt;
    // A constant denominator (length 1) is allowed; caps on coefficient counts bound the work.
    if (D->len() < 1 || D->len() > kMaxDenominatorCoeffs || N->len() > kMaxNumeratorCoeffs) return std::nullopt;
    auto qr = N->div_rem(*D);
    if (!qr) return std::nullopt;
    std::vector<Atom> terms;
    if (!qr->first.is_zero()) {
        auto term = polynomial_term(arena, qr->first, T);
        if (!term) return std::nullopt;
        terms.push_back(*term);
    }
    if (!qr->second.is_zero()) {
        // Both parts are scaled by 1/lc(D) so the denominator is monic before the gcd is
        // cancelled.
        const Rational lc_inv = D->lcoeff().inv();
        auto reduced = reduce_pair(qr->second.mul_scalar(lc_inv), D->mul_scalar(lc_inv));
        if (!reduced) return std::nullopt;
        const auto& [num, den] = *reduced;
        std::optional<Atom> term;
        // The even-quartic closed form is tried first; if it declines, the partial-fraction split
        // is tried.
        if (den.len() == 5 && is_even_poly(den.coeffs) && is_even_poly(num.coeffs))
            term = even_quartic_atom(arena, num, den, T);
        if (!term) term = partial_fraction_atom(arena, num, den, T, t);
        if (!term) return std::nullopt;
        terms.push_back(*term);
    }
    return normal_sum(arena, terms);
}

}  // namespace zelk_calc::integral::kernel_subst
