// The logarithmic part of rational integration.
#include <algorithm>
#include <limits>
#include <string>

#include "calc/integral/helpers.hpp"
#include "calc/integral/rational_complete.hpp"
#include "calc/integral/rational.hpp"
#include "calc/tower/convert.hpp"
#include "core/error.hpp"
#include "poly/factor/hensel.hpp"
#include "poly/core/gcd.hpp"
#include "poly/core/resultant.hpp"

namespace zelk_calc::integral::rational {

namespace convert = zelk_calc::tower::convert;
using zelk_domain::domain::RationalDomain;
using zelk_domain::integer::Integer;
using zelk_poly::factor::hensel::ZPoly;

namespace {

// log_part and with_cubic_factors refuse denominators of more than 33 coefficients.
constexpr std::size_t kMaxLogDegree = 32;

std::optional<Atom> number_atom(AtomArena& arena, const Rational& c) {
    return convert::term_to_atom(arena, zelk_poly::sparse::ExponentVector{}, c, {});
}


// Wraps the fallback integral as a one-term list, or gives nothing when the fallback gives
// nothing.
std::optional<std::vector<DLogOrAtom>> fallback_list(AtomArena& arena, const QPoly& a, const QPoly& d, Atom x) {
    std::optional<Atom> f = integral_fallback(arena, a, d, x);
    if (!f) return std::nullopt;
    return std::vector<DLogOrAtom>{*f};
}

// The irreducible factors of a squarefree d over Q, made monic.
std::vector<QPoly> irreducible_factors(const QPoly& d) {
    // Coefficients are scaled by the lcm of their denominators and made primitive so factoring
    // runs over Z. Each factor is then divided by its leading coefficient. Multiplicities are
    // dropped, so d is expected to be squarefree.
    Integer l(1);
    for (const Rational& c : d.coeffs) l = Integer::lcm(l, c.denom());
    std::vector<Integer> ints;
    for (const Rational& c : d.coeffs) ints.push_back((c * Rational(l)).numer());
    const ZPoly z = ZPoly::from_coeffs(std::move(ints), zelk_poly::dense::IntegerDomain{}).primitive_part();
    std::vector<QPoly> out;
    for (const auto& [f, mult] : zelk_poly::factor::hensel::factor_primitive(z)) {
        std::vector<Rational> q;
        for (const Integer& c : f.coeffs) q.emplace_back(c, f.coeffs.back());
        out.push_back(QPoly::from_coeffs(std::move(q), RationalDomain{}));
    }
    return out;
}

// Only atom terms are searched for an unevaluated integral, so log terms always pass.
bool holds_integral(const std::vector<DLogOrAtom>& terms) {
    return std::any_of(terms.begin(), terms.end(), [](const DLogOrAtom& t) {
        const Atom* a = std::get_if<Atom>(&t);
        return a != nullptr && contains_integral(*a);
    });
}

// a/d over the irreducible factors of d, each piece a_i/d_i through
// log_part, when one of them is a cubic: the cubic's own routes (Cardano,
// cosines) answer beside the other factors' logarithms. Nothing otherwise.
std::optional<std::vector<DLogOrAtom>> with_cubic_factors(AtomArena& arena, const QPoly& a, const QPoly& d, Atom x) {
    // The charge grows with the square of d's coefficient count, and a refused charge ends this
    // route.
    if (d.len() > kMaxLogDegree + 1 || !charge(d.len() * d.len() * 8)) return std::nullopt;
    const std::vector<QPoly> fs = irreducible_factors(d);
    if (fs.size() < 2 || fs.size() >= d.len() ||
        std::none_of(fs.begin(), fs.end(), [](const QPoly& f) { return f.len() == 4; }))
        return std::nullopt;
    std::vector<DLogOrAtom> out;
    QPoly rest_a = a, rest_d = d;
    // Each pass peels one factor off rest_d, and the last factor stays in rest_d for the tail
    // step.
    for (std::size_t i = 0; i + 1 < fs.size(); ++i) {
        auto qr = rest_d.div_rem(fs[i]);
        if (!qr || !qr->second.is_zero()) return std::nullopt;
        const QPoly& other = qr->first;
        // u*f + v*other = g: a/(f*other) = a*v/(g*f) + a*u/(g*other).
        const auto [g, u, v] = fs[i].extended_gcd_poly(other);
        // Distinct monic irreducible factors are coprime, so g should be a nonzero constant.
        // Anything else ends the route.
        if (g.len() != 1) return std::nullopt;
        const Rational gi = g.coeffs[0].inv();
        // Both numerators are reduced mod their denominators. For a proper a/d the two dropped
        // quotients cancel, so the sum is unchanged.
        auto af = rest_a.mul(v).mul_scalar(gi).div_rem(fs[i]);
        auto ao = rest_a.mul(u).mul_scalar(gi).div_rem(other);
        if (!af || !ao) return std::nullopt;
        if (!af->second.is_zero()) {
            auto piece = log_part(arena, af->second, fs[i], x);
            // A piece that still holds an unevaluated integral fails the whole split, and
            // real_partial_fractions then goes on to its later routes.
            if (!piece || holds_integral(*piece)) return std::nullopt;
            for (auto& t : *piece) out.push_back(std::move(t));
        }
        rest_a = std::move(ao->second);
        rest_d = other;
    }
    if (!rest_a.is_zero()) {
        auto piece = log_part(arena, rest_a, rest_d, x);
        if (!piece || holds_integral(*piece)) return std::nullopt;
        for (auto& t : *piece) out.push_back(std::move(t));
    }
    return out;
}

// The resultant does not split over Q: the real partial-fraction integrator
// answers when d has linear, quadratic and simple quartic factors in x^2.
// Its pieces come back here; a nested decline is final.
std::optional<std::vector<DLogOrAtom>> real_partial_fractions(AtomArena& arena, const QPoly& a, const QPoly& d,
                                                              Atom x) {
    if (d.len() == 4) {  // the cubic left over beside rational residues
        if (auto c = cubic_one_real_root(arena, a, d, x)) return c;
        if (auto c = cubic_three_real_roots(arena, a, d, x)) return c;
    }
    if (auto r = with_cubic_factors(arena, a, d, x)) return r;
    // The flag keeps the complete integrator's own pieces from re-entering this route. x must be a
    // variable because its name is passed on.
    if (!IN_PARTIAL_FRACTIONS && x.is_var()) {
        IN_PARTIAL_FRACTIONS = true;
        // The pieces restart the rational budget; what this call spent stays spent.
        struct Clear {
            // Clear runs on every exit, including the early return. It clears the flag and leaves
            // RATIONAL_WORK no lower than its value at entry.
            std::uint64_t spent = RATIONAL_WORK;
            ~Clear() {
                IN_PARTIAL_FRACTIONS = false;
                RATIONAL_WORK = std::max(spent, RATIONAL_WORK);
            }
        } clear;
        // fraction_atom rebuilds a/d as one atom for the complete integrator. An answer holding an
        // unevaluated integral is dropped, and the later routes run.
        if (auto f = fraction_atom(arena, a, d, x)) {
            const std::string name(x.name().name());
            if (auto r = kernel_subst::integrate_rational_complete(arena, *f, name); r && !contains_integral(*r))
                return std::vector<DLogOrAtom>{*r};
        }
    }
    if (auto r = quartic_two_quadratics(arena, a, d, x)) return r;
    return fallback_list(arena, a, d, x);
}

// The closed form for a quadratic denominator d = p x^2 + q x + r.
std::optional<std::vector<DLogOrAtom>> quadratic(AtomArena& arena, const QPoly& a, const QPoly& d, Atom x) {
    // a is read as a1 x + a0. Since d' = 2p x + q, a = (a1/2p) d' + k with k = a0 - a1 q/(2p), so
    // a1/(2p) log d comes first and only k/d remains.
    const Rational& p = d.coeffs[2];
    const Rational& q = d.coeffs[1];
    const Rational& r = d.coeffs[0];
    const Rational a1 = a.len() >= 2 ? a.coeffs[1] : Rational(0);
    const Rational a0 = a.coeffs[0];
    std::vector<DLogOrAtom> out;
    const Rational h = Rational(2) * p;
    if (h.is_zero()) return std::nullopt;
    if (!a1.is_zero()) out.emplace_back(LogTerm{a1 / h, d});
    const Rational k = a0 - (a1 * q) / h;
    if (k.is_zero()) return out;
    // For disc < 0, k/d integrates to 2k/sqrt(-disc) atan((2p x + q)/sqrt(-disc)). For disc > 0 it
    // integrates to k/sqrt(disc) log((2p x + q - sqrt(disc))/(2p x + q + sqrt(disc))).
    const Rational disc = q * q - (Rational(4) * p) * r;
    std::optional<Atom> l = linear_atom(arena, h, q, x);
    if (!l) return std::nullopt;
    std::optional<Atom> term;
    if (disc.sign() < 0) {
        SqrtResult s = sqrt_positive_rational(arena, -disc);
        // Example: d = x^2 + 1 and a = 1 give h = 2, k = 1, disc = -4 and root 2. Then w = 1/2,
        // the argument is x and the term is atan(x).
        if (auto* sr = std::get_if<Rational>(&s)) {
            const Rational w = sr->inv();
            std::optional<Atom> arg = linear_atom(arena, h * w, q * w, x);
            if (!arg) return std::nullopt;
            term = scale_atom(arena, k * (Rational(2) * w), arena.fun("atan", {*arg}));
        } else if (auto* sa = std::get_if<Atom>(&s)) {
            // An irrational root s builds 2k/s atan((2p x + q)/s), with s kept as an atom.
            std::optional<Atom> two_k = number_atom(arena, Rational(2) * k);
            if (!two_k) return std::nullopt;
            const Atom si = recip(arena, *sa);
            term = arena.mul({*two_k, si, arena.fun("atan", {arena.mul({*l, si})})});
        } else {
            return std::nullopt;
        }
    } else {
        SqrtResult s = sqrt_positive_rational(arena, disc);
        if (auto* sr = std::get_if<Rational>(&s)) {
            // A zero discriminant means a double root, which this form does not cover.
            if (sr->is_zero()) return std::nullopt;
            std::optional<Atom> l1 = linear_atom(arena, h, q - *sr, x);
            std::optional<Atom> l2 = linear_atom(arena, h, q + *sr, x);
            if (!l1 || !l2) return std::nullopt;
            term = scale_atom(arena, k * sr->inv(), arena.fun("log", {arena.mul({*l1, recip(arena, *l2)})}));
        } else if (auto* sa = std::get_if<Atom>(&s)) {
            std::optional<Atom> ka = number_atom(arena, k);
            if (!ka) return std::nullopt;
            const Atom minus = arena.add({*l, arena.mul({arena.num(-1), *sa})});
            const Atom plus = arena.add({*l, *sa});
            term = arena.mul({*ka, recip(arena, *sa), arena.fun("log", {arena.mul({minus, recip(arena, plus)})})});
        } else {
            return std::nullopt;
        }
    }
    if (!term) return std::nullopt;
    out.emplace_back(*term);
    return out;
}

}  // namespace

std::optional<Atom> scale_atom(AtomArena& arena, const Rational& c, Atom t) {
    // A unit factor is left out, and the result is nothing when c has no atom.
    if (c.is_one()) return t;
    std::optional<Atom> ca = number_atom(arena, c);
    if (!ca) return std::nullopt;
    return arena.mul({*ca, t});
}

std::optional<Atom> linear_atom(AtomArena& arena, const Rational& a, const Rational& b, Atom x) {
    // Builds a*x + b, leaving out a unit slope and a zero constant. The result is nothing when a
    // or b has no atom.
    Atom ax = x;
    if (!a.is_one()) {
        std::optional<Atom> aa = number_atom(arena, a);
        if (!aa) return std::nullopt;
        ax = arena.mul({*aa, x});
    }
    if (b.is_zero()) return ax;
    std::optional<Atom> ba = number_atom(arena, b);
    if (!ba) return std::nullopt;
    return arena.add({ax, *ba});
}

SqrtResult sqrt_positive_rational(AtomArena& arena, const Rational& r) {
    const std::optional<std::int64_t> n = r.numer().to_i64();
    const std::optional<std::int64_t> d = r.denom().to_i64();
    if (!n || !d) return std::monostate{};
    // sqrt(n/d) = sqrt(n*d)/d, so only the 128-bit product n*d needs an integer root.
    const __int128 p = static_cast<__int128>(*n) * *d;
    if (p >= 0) {
        // Integer square root of p by Newton's method from above.
        unsigned __int128 u = static_cast<unsigned __int128>(p);
        unsigned __int128 g = u;
        if (u > 1) {
            // Example: u = 36 steps g through 36, 18, 10 and 6, stopping once y = (6 + 36/6)/2 = 6
            // is not below g.
            unsigned __int128 y = (g + 1) / 2;
            while (y < g) {
                g = y;
                y = (g + u / g) / 2;
            }
        }
        // A perfect square gives g/d; for instance 9/4 gives p = 36 and 6/4 = 3/2. A root of 2^63
        // or more gives nothing.
        if (g * g == u) {
            if (g < (static_cast<unsigned __int128>(1) << 63)) return Rational(Integer(static_cast<std::int64_t>(g)), Integer(*d));
            return std::monostate{};
        }
    }
    // Otherwise the answer is p^(1/2) * 1/d; for instance 1/2 gives 2^(1/2) * 1/2. A p outside 64
    // bits gives nothing.
    if (p < std::numeric_limits<std::int64_t>::min() || p > std::numeric_limits<std::int64_t>::max()) {
        return std::monostate{};
    }
    const Atom half = arena.pow(arena.num(2), arena.num(-1));
    return arena.mul({arena.pow(arena.num(static_cast<std::int64_t>(p)), half), recip(arena, arena.num(*d))});
}

std::optional<std::pair<std::vector<Rational>, bool>> rational_roots(const QPoly& r) {
    // R(z) of several linear factors has coefficients far past a word even
    // when its roots, the residues, are small: work in big integers here and
    // leave the word limit to the atoms that are built from the roots.
    Integer l(1);
    for (const Rational& c : r.coeffs) l = Integer::lcm(l, c.denom());
    std::vector<Integer> ints;
    ints.reserve(r.coeffs.size());
    for (const Rational& c : r.coeffs) ints.push_back((c * Rational(l)).numer());
    while (!ints.empty() && ints.back().is_zero()) ints.pop_back();
    // Leading zero coefficients are trimmed first, and the charge is 64 per degree of R plus one.
    const std::uint64_t t = ints.empty() ? 1 : ints.size();
    if (!charge(64 * (t - 1) + 1)) return std::nullopt;
    const ZPoly z = ZPoly::from_coeffs(std::move(ints), zelk_poly::dense::IntegerDomain{}).primitive_part();
    std::vector<Rational> roots;
    bool split = true;
    // Each linear factor c0 + c1 z gives the single root -c0/c1, whatever its multiplicity. Any
    // other factor marks R as not split over Q, and its roots are left out.
    for (const auto& [f, mult] : zelk_poly::factor::hensel::factor_primitive(z)) {
        if (f.len() != 2) {
            split = false;
            continue;
        }
        roots.emplace_back(-f.coeffs[0], f.coeffs[1]);
    }
    return std::make_pair(std::move(roots), split);
}

// Some residues are rational, others are not: the rational ones give their
// logarithms at once, and only a/d's part over the rest of d goes to the real
// partial-fraction integrator, whose word-size limits a large d would trip.
// c log(gcd(d, a - c d')) for each rational residue c.
std::vector<DLogOrAtom> rational_log_terms(const QPoly& a, const QPoly& d, const QPoly& dd,
                                           const std::vector<Rational>& roots) {
    std::vector<DLogOrAtom> out;
    for (const Rational& c : roots) {
        // The gcd is the factor of d on which a - c d' vanishes together with d, and a constant
        // gcd adds no term.
        QPoly g = d.gcd(a.sub(dd.mul_scalar(c)));
        if (g.len() >= 2) out.emplace_back(LogTerm{c, std::move(g)});
    }
    return out;
}

std::optional<std::vector<DLogOrAtom>> split_rational_residues(AtomArena& arena, const QPoly& a, const QPoly& d,
                                                               const QPoly& dd, const std::vector<Rational>& roots,
                                                               Atom x) {
    std::vector<DLogOrAtom> out = rational_log_terms(a, d, dd, roots);
    QPoly dlin = QPoly::one(RationalDomain{});
    // dlin is the product of the logged factors. When none were logged, or when dlin is as long as
    // d, the whole of a/d takes the real route.
    for (const DLogOrAtom& t : out) dlin = dlin.mul(std::get<LogTerm>(t).g);
    if (out.empty() || dlin.len() >= d.len()) return real_partial_fractions(arena, a, d, x);
    auto qr = d.div_rem(dlin);
    // An inexact division also sends all of a/d to the real route.
    if (!qr || !qr->second.is_zero()) return real_partial_fractions(arena, a, d, x);
    const QPoly& rest = qr->first;
    // u dlin + v rest = g (a unit): a/d = (a u / g) / rest + (a v / g) / dlin.
    const auto [g, u, v] = dlin.extended_gcd_poly(rest);
    (void)v;
    if (g.len() != 1) return real_partial_fractions(arena, a, d, x);
    // a u / g reduced mod rest is the proper numerator over rest, and zero means the logarithms
    // were the whole answer.
    auto a2 = a.mul(u).mul_scalar(g.coeffs[0].inv()).div_rem(rest);
    if (!a2) return std::nullopt;
    if (a2->second.is_zero()) return out;
    auto more = real_partial_fractions(arena, a2->second, rest, x);
    if (!more) return std::nullopt;
    for (auto& t : *more) out.push_back(std::move(t));
    return out;
}

std::optional<std::vector<DLogOrAtom>> log_part(AtomArena& arena, const QPoly& a, const QPoly& d, Atom x) {
    const QPoly dd = d.derivative();
    // A multiple of d'/d integrates at once, whatever the degree.
    if (!dd.is_zero() && a.len() == dd.len()) {
        const Rational c = a.lcoeff() / dd.lcoeff();
        if (dd.mul_scalar(c) == a) return std::vector<DLogOrAtom>{LogTerm{c, d}};
    }
    const std::size_t m = d.len();
    // An empty d, or one past 33 coefficients, gives nothing.
    if (m == 0 || m > kMaxLogDegree + 1) return std::nullopt;
    if (m == 3) return quadratic(arena, a, d, x);
    // Other degrees go through R(z) = res_x(d, a - z d'), whose rational roots are the rational
    // residues c of the log terms.
    const std::size_t n = m - 1;
    std::vector<std::pair<Rational, Rational>> table;
    table.reserve(n + 1);
    // R has degree at most n = deg d, so its values at z = 0, ..., n fix it. Each resultant
    // charges n^2 + 1.
    for (std::size_t k = 0; k <= n; ++k) {
        if (!charge(n * n + 1)) return std::nullopt;
        const Rational z(static_cast<std::int64_t>(k));
        const QPoly qk = a.sub(dd.mul_scalar(z));
        table.emplace_back(z, d.resultant(qk));
    }
    // Lagrange interpolation of R(z) through the table.
    QPoly rz(RationalDomain{});
    bool spent = false;
    // A refused charge abandons the interpolation and empties R, which then takes the fallback
    // below.
    for (std::size_t i = 0; i < table.size() && !spent; ++i) {
        QPoly basis = QPoly::one(RationalDomain{});
        Rational denom(1);
        for (std::size_t j = 0; j < table.size(); ++j) {
            if (j == i) continue;
            if (!charge(table.size())) {
                spent = true;
                break;
            }
            basis = basis.mul(QPoly::from_coeffs({-table[j].first, Rational(1)}, RationalDomain{}));
            denom *= table[i].first - table[j].first;
        }
        if (spent) break;
        ZELK_ASSERT(!denom.is_zero(), "distinct interpolation nodes");
        rz = rz.add(basis.mul_scalar(table[i].second / denom));
    }
    if (spent) rz = QPoly(RationalDomain{});
    // A constant R offers no residues to find, so the fallback answers.
    if (rz.len() < 2) return fallback_list(arena, a, d, x);
    auto roots = rational_roots(rz);
    if (!roots) return std::nullopt;
    if (m == 4 && roots->first.empty()) {  // then d has no rational root either
        if (auto c = cubic_one_real_root(arena, a, d, x)) return c;
        if (auto c = cubic_three_real_roots(arena, a, d, x)) return c;
    }
    // When R does not split over Q, the rational residues are logged and the rest of d goes to the
    // real route.
    if (!roots->second) return split_rational_residues(arena, a, d, dd, roots->first, x);
    std::vector<DLogOrAtom> out = rational_log_terms(a, d, dd, roots->first);
    // When a split R yields no log factor, the whole integral is left to the fallback.
    if (out.empty()) return fallback_list(arena, a, d, x);
    return out;
}

}  // namespace zelk_calc::integral::rational
