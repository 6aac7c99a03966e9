/*
 * Finds closed-form antiderivatives for sin or cos of a linear argument u = k*x + c0 in three
 * shapes: constants over (a + b*T(u))^n, (p + q*T(u)) over that power, and a polynomial times
 * sin(u) or cos(u). integrate_trig_reduction calls reduced, which first asks match_trig_denom for
 * a single trig denominator. It then picks half_angle for a lone order-1 factor, denom_integral
 * for orders 2..6 with nothing beside the constants, or family_b when a numerator remains;
 * anything unmatched goes to family_c. Each helper returns nullopt to decline, and every atom it
 * builds lives in the caller's arena.
 */
#include "calc/integral/trig_reduction.hpp"

#include <limits>
#include <string_view>

#include "atom/traverse.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rules.hpp"
#include "calc/integral/tan_continuity.hpp"
#include "calc/integral/trig_kernel.hpp"
#include "calc/integral/trig_kernel_util.hpp"
#include "calc/terms/collect.hpp"

namespace zelk_calc::integral::trig_reduction {

using namespace trig_util;
namespace traverse = zelk_atom::traverse;

namespace {

// Denominator orders below this are handled in reduced only by the continuous half-angle form, not
// by the reduction.
constexpr std::int64_t kMinOrder = 2;
// Upper bound on the denominator order; the reduction builds one integral per order up to it.
constexpr std::int64_t kMaxOrder = 6;
// Largest e accepted for a bare x^e polynomial factor in family_c.
constexpr std::int64_t kMaxPolyDegree = 6;
// Largest e accepted for (slope*x + c0)^e in family_c, which is expanded by the binomial theorem
// into e + 1 terms.
constexpr std::int64_t kMaxLinearPower = 4;

// Only single-argument calls named sin or cos count; tan, sec and the other trig names are treated
// as ordinary non-constant factors.
bool is_sin_or_cos(Atom a) {
    return a.is_fun() && a.args().size() == 1 && (a.name().name() == "sin" || a.name().name() == "cos");
}

// Copies the constants, appends the computed piece and normalises the product, so each result
// carries the x-free factors that were set aside during matching.
Atom product_with(AtomArena& arena, const std::vector<Atom>& constants, Atom last) {
    std::vector<Atom> product = constants;
    product.push_back(last);
    return normalize(arena, arena.mul(product));
}

// The denominator S^-order of a candidate factor, S a sum.
std::optional<std::pair<Atom, std::int64_t>> candidate_power(Atom factor) {
    // Two spellings are accepted: S^-n with n >= 1, and (S^n)^-1 with n >= 1. For example, (1 +
    // cos x)^-3 gives (1 + cos x, 3) and ((1 + cos x)^2)^-1 gives (1 + cos x, 2). The base must be
    // a sum, so a bare cos(x)^-1 never qualifies.
    if (!factor.is_pow() || !factor.exp().is_num()) return std::nullopt;
    const std::int64_t e = factor.exp().num();
    const Atom base = factor.base();
    // The smallest int64 is excluded because its negation does not fit in int64.
    if (e <= -1 && e != std::numeric_limits<std::int64_t>::min() && base.is_add()) return std::pair{base, -e};
    if (e == -1 && base.is_pow() && base.base().is_add() && base.exp().is_num() && base.exp().num() >= 1)
        return std::pair{base.base(), base.exp().num()};
    return std::nullopt;
}

// Returns the integral of denominator^-1, which seeds the reduction. Past the numeric-a shortcut,
// the general integrator is tried on 1/S, and its answer is kept only if no unevaluated integral
// remains. Otherwise half_angle is tried as the last resort, and its own preconditions may still
// decline.
std::optional<Atom> order_one(AtomArena& arena, const DenomMatch& m, Symbol x) {
    // with a number a, the half-angle form here is continuous on the whole line
    if (m.a.is_num())
        if (auto h = half_angle(arena, m, x)) return h;
    const Atom r = integrate_raw(arena, arena.pow(m.denominator, arena.num(-1)), x, IntegrateCall::stage());
    if (!contains_integral(r)) return r;
    return half_angle(arena, m, x);
}

// The integrals of denominator^-1 .. denominator^-n (index 0 unused), each
// from the two below it.
std::optional<std::vector<Atom>> denom_integrals(AtomArena& arena, const DenomMatch& m, std::int64_t n, Symbol x) {
    // Orders below 1 have no entry to compute.
    if (n < 1) return std::nullopt;
    // Size n + 1 so that in[j] holds the integral of S^-j directly.
    std::vector<Atom> in(static_cast<std::size_t>(n) + 1);
    const std::optional<Atom> first = order_one(arena, m, x);
    if (!first) return std::nullopt;
    in[1] = *first;
    // I_n = (s*b*T2(u)*S^(1-n)/k + (2n - 3)*a*I_(n-1) + (2 - n)*I_(n-2)) / ((n - 1)*disc),
    // s = -1, T2 = sin for a cosine; s = 1, T2 = cos for a sine.
    const Atom t2 = arena.fun(m.is_sin ? "cos" : "sin", {m.arg});
    // The boundary term comes from the derivative of T, which is why the sign and the function
    // swap between sine and cosine.
    const std::int64_t s = m.is_sin ? 1 : -1;
    // Each step needs the two previous entries, so the loop must run upward from 2. For j = 2 the
    // formula gives in[2] = (s*b*T2(u)/(S*k) + a*in[1]) / disc.
    for (std::int64_t j = 2; j <= n; ++j) {
        std::vector<Atom> terms = {
            arena.mul({arena.num(s), m.b, t2, arena.pow(m.denominator, arena.num(1 - j)), arena.pow(m.slope, arena.num(-1))}),
            arena.mul({m.a, arena.num(2 * j - 3), in[j - 1]}),
        };
        // The I_(j-2) coefficient 2 - j is zero at j = 2, so that term is added only from j = 3,
        // which also keeps the unused in[0] out of the sum.
        if (j >= 3) terms.push_back(arena.mul({arena.num(2 - j), in[j - 2]}));
        const Atom numer = normalize(arena, arena.add(terms));
        // disc is never zero after match_trig_denom, so the division by (j - 1)*disc is defined
        // for every j >= 2.
        const Atom scale = normalize(arena, arena.mul({arena.num(j - 1), m.disc}));
        in[j] = normalize(arena, arena.mul({numer, arena.pow(scale, arena.num(-1))}));
    }
    return in;
}

// Handles (p + q*T(u)) * S^-n for n >= 2. The leftover factor must be a sum (or one term) of
// x-free parts and multiples of the same function as the denominator at the same normalised
// argument; any other term declines.
std::optional<Atom> family_b(AtomArena& arena, const DenomMatch& m, Symbol x) {
    // rest holds exactly one product when this runs, since reduced calls it only when rest is
    // non-empty.
    const Atom p_atom = m.rest[0];
    std::vector<Atom> p0, p1;
    const Atom arg = normalize(arena, m.arg);
    for (Atom term : p_atom.is_add() ? p_atom.args() : std::span<const Atom>(&p_atom, 1)) {
        const TrigTerm t = split_trig_term(arena, term, x);
        if (t.kind == TrigTerm::Kind::Constant) {
            p0.push_back(term);
        } else if (t.kind == TrigTerm::Kind::Trig && t.is_sin == m.is_sin && normalize(arena, t.arg) == arg) {
            p1.push_back(t.coeff);
        } else {
            return std::nullopt;
        }
    }
    // Empty groups become 0, so a numerator with no x-free part gives p = 0.
    const Atom p = p0.empty() ? arena.num(0) : normalize(arena, arena.add(p0));
    const Atom q = p1.empty() ? arena.num(0) : normalize(arena, arena.add(p1));
    // With q = 0 the numerator is only p, and this path declines it.
    if (q.is_num(0)) return std::nullopt;
    // Both in[n] and in[n - 1] are needed; n >= 2 holds because reduced sends order 1 elsewhere.
    const std::optional<std::vector<Atom>> in = denom_integrals(arena, m, m.order, x);
    if (!in) return std::nullopt;
    const Atom i_n = (*in)[m.order], i_n1 = (*in)[m.order - 1];
    // p + q*T = p + (q/b)*((a + b*T) - a).
    const Atom n_atom = normalize(arena, arena.add({i_n1, arena.mul({arena.num(-1), m.a, i_n})}));
    const Atom sum = normalize(arena, arena.add({arena.mul({p, i_n}), arena.mul({q, inv(arena, m.b), n_atom})}));
    return product_with(arena, m.constants, sum);
}

// Family C: constants * polynomial * T(u), by parts.
std::optional<Atom> family_c(AtomArena& arena, Atom f, Symbol x) {
    // Each factor of f is sorted: x-free factors are kept aside, and exactly one sin or cos with a
    // linear argument of nonzero slope k is allowed. Exactly one polynomial factor is also
    // allowed, which is x, x^e with 1 <= e <= 6, or (slope*x + c0)^e with 1 <= e <= 4. A second
    // trig or polynomial factor declines.
    std::vector<Atom> constants;
    std::optional<std::vector<PolyTerm>> poly;
    std::optional<Atom> trig;
    Atom k;
    for (Atom factor : factors_of(f)) {
        if (is_constant(factor, x)) {
            constants.push_back(factor);
            continue;
        }
        if (is_sin_or_cos(factor)) {
            const std::optional<LinearForm> lf = linear_form(arena, factor.args()[0], x);
            if (trig || !lf) return std::nullopt;
            // k is the slope of the trig argument; the by-parts terms divide by its powers.
            k = normalize(arena, lf->a);
            if (k.is_num(0)) return std::nullopt;
            trig = factor;
            continue;
        }
        if (poly) return std::nullopt;
        if (is_var_named(factor, x)) {
            poly = std::vector<PolyTerm>{{arena.num(1), 1}};
            continue;
        }
        if (!factor.is_pow() || !factor.exp().is_num()) return std::nullopt;
        const std::int64_t e = factor.exp().num();
        const Atom base = factor.base();
        if (is_var_named(base, x)) {
            if (e < 1 || e > kMaxPolyDegree) return std::nullopt;
            poly = std::vector<PolyTerm>{{arena.num(1), e}};
            continue;
        }
        const std::optional<LinearForm> lf = linear_form(arena, base, x);
        if (!lf || e < 1 || e > kMaxLinearPower) return std::nullopt;
        const Atom slope = normalize(arena, lf->a);
        const Atom c0 = normalize(arena, lf->c);
        if (slope.is_num(0)) return std::nullopt;
        std::vector<PolyTerm> terms;
        // Binomial expansion: (slope*x + c0)^e = sum over s of C(e, s) c0^(e - s) slope^s x^s; e =
        // 2 gives c0^2 + 2*c0*slope*x + slope^2*x^2. Any overflowing coefficient declines.
        for (std::int64_t s = 0; s <= e; ++s) {
            const std::optional<std::int64_t> c = trig_kernel::binomial(e, s);
            const std::optional<Atom> cp = int_pow(arena, c0, e - s);
            const std::optional<Atom> kp = int_pow(arena, slope, s);
            if (!c || !cp || !kp) return std::nullopt;
            const Atom coeff = normalize(arena, arena.mul({arena.num(*c), *cp, *kp}));
            // Zero coefficients are dropped; when c0 is 0, only the s = e term survives.
            if (!coeff.is_num(0)) terms.push_back({coeff, s});
        }
        if (terms.empty()) return std::nullopt;
        poly = std::move(terms);
    }
    if (!poly || !trig) return std::nullopt;

    const bool has_cos = trig->name().name() == "cos";
    const Atom u = trig->args()[0];
    // The m-th term of the integral of x^j T(u): sign and function by m mod 4.
    auto part = [&](std::int64_t m) -> std::pair<int, std::string_view> {
        switch (m % 4) {
            case 0: return has_cos ? std::pair{1, "sin"} : std::pair{-1, "cos"};
            case 1: return has_cos ? std::pair{1, "cos"} : std::pair{1, "sin"};
            case 2: return has_cos ? std::pair{-1, "sin"} : std::pair{1, "cos"};
            default: return has_cos ? std::pair{-1, "cos"} : std::pair{-1, "sin"};
        }
    };
    std::vector<Atom> contributions;
    for (const PolyTerm& pt : *poly) {
        const std::int64_t j = pt.power;
        std::vector<Atom> sum_terms;
        std::int64_t falling = 1;  // j!/(j - m)!
        // Term m is sign * j!/(j - m)! * x^(j - m) * k^-(m + 1) * function(u), and the chain stops
        // once x^j is differentiated away; j = 2 gives falling = 1, 2, 2.
        for (std::int64_t m = 0; m <= j; ++m) {
            if (m > 0) {
                // An overflowing falling factorial declines rather than wraps.
                const std::optional<std::int64_t> next = mul_i64(falling, j - m + 1);
                if (!next) return std::nullopt;
                falling = *next;
            }
            const auto [sign, name] = part(m);
            std::vector<Atom> factors;
            if (sign < 0) factors.push_back(arena.num(-1));
            if (falling != 1) factors.push_back(arena.num(falling));
            // x is a variable, not a number, so int_pow always yields a value here.
            if (m < j) factors.push_back(*int_pow(arena, arena.var(x), j - m));
            // A numeric k is raised exactly so that 1/k^(m+1) stays a rational number; an overflow
            // declines.
            if (k.is_num()) {
                const std::optional<Atom> kp = int_pow(arena, k, m + 1);
                if (!kp) return std::nullopt;
                factors.push_back(arena.pow(*kp, arena.num(-1)));
            } else {
                factors.push_back(arena.pow(k, arena.num(-(m + 1))));
            }
            factors.push_back(arena.fun(name, {u}));
            sum_terms.push_back(arena.mul(factors));
        }
        const Atom s = normalize(arena, arena.add(sum_terms));
        // A sum is split so that the polynomial coefficient multiplies each term separately before
        // the final normalisation.
        if (s.is_add()) {
            for (Atom t : s.args()) contributions.push_back(arena.mul({pt.coeff, t}));
        } else {
            contributions.push_back(arena.mul({pt.coeff, s}));
        }
    }
    return product_with(arena, constants, normalize(arena, arena.add(contributions)));
}

}  // namespace

Atom inv(AtomArena& arena, Atom atom) {
    // 1 and -1 are their own inverses, so no power node is created for them.
    if (atom.is_num(1) || atom.is_num(-1)) return atom;
    return arena.pow(atom, arena.num(-1));
}

// For an integer atom the power is computed exactly by repeated checked multiplication; 3 with n =
// 4 gives 81 after four steps. Negative n and non-numbers get a raw power node.
std::optional<Atom> int_pow(AtomArena& arena, Atom atom, std::int64_t n) {
    if (n == 0) return arena.num(1);
    if (n == 1) return atom;
    if (atom.is_num() && n >= 2) {
        std::int64_t r = 1;
        for (std::int64_t i = 0; i < n; ++i) {
            const std::optional<std::int64_t> next = mul_i64(r, atom.num());
            if (!next) return std::nullopt;
            r = *next;
        }
        return arena.num(r);
    }
    return arena.pow(atom, arena.num(n));
}

// Post-order rebuild: children are processed first, so sqrt(y)^4 inside a sum becomes y^2 before
// the sum is normalised. match_trig_denom uses it so that when b is sqrt(y), b^2 becomes y in the
// discriminant.
Atom fold_sqrt_squares(AtomArena& arena, Atom atom) {
    struct Fold {
        AtomArena& arena;
        // Only sums, products and powers are rebuilt; everything else stays.
        bool known(Atom a, Atom& out) {
            // Leaves are returned as they are, so leave only sees sums, products and powers.
            if (a.is_add() || a.is_mul() || a.is_pow()) return false;
            out = a;
            return true;
        }
        Atom leave(const traverse::Node<Atom>& n) {
            const Atom a = n.atom;
            if (a.is_add()) return normalize(arena, arena.add(std::vector<Atom>(n.kids.begin(), n.kids.end())));
            if (a.is_mul()) return normalize(arena, arena.mul(std::vector<Atom>(n.kids.begin(), n.kids.end())));
            const Atom base = n.kids[0], e = n.kids[1];
            // Any even exponent counts, negative ones too: sqrt(y)^-2 becomes int_pow(y, -1), a
            // raw y^-1. If int_pow overflows, the power is rebuilt unchanged.
            if (e.is_num() && e.num() % 2 == 0 && base.is_fun() && base.name().name() == "sqrt" &&
                base.args().size() == 1) {
                if (auto p = int_pow(arena, base.args()[0], e.num() / 2)) return *p;
            }
            return normalize(arena, arena.pow(base, e));
        }
    };
    return traverse::post_order<Atom>(atom, Fold{arena});
}

// x-free gives Constant with no coefficient. A product of x-free factors and one sin or cos gives
// Trig, with the product as coeff. Anything else, including sin(x)*cos(x), gives the default
// Other.
TrigTerm split_trig_term(AtomArena& arena, Atom term, Symbol x) {
    if (is_constant(term, x)) return {TrigTerm::Kind::Constant, Atom(), false, Atom()};
    if (is_sin_or_cos(term)) return {TrigTerm::Kind::Trig, arena.num(1), term.name().name() == "sin", term.args()[0]};
    std::vector<Atom> coeff;
    std::optional<Atom> trig;
    for (Atom factor : factors_of(term)) {
        if (is_constant(factor, x)) {
            coeff.push_back(factor);
        } else if (is_sin_or_cos(factor) && !trig) {
            trig = factor;
        } else {
            return {};
        }
    }
    if (!trig) return {};
    const Atom c = coeff.empty() ? arena.num(1) : normalize(arena, arena.mul(coeff));
    return {TrigTerm::Kind::Trig, c, trig->name().name() == "sin", trig->args()[0]};
}

// Looks for exactly one factor S^-n where S is a sum of x-free terms plus one sin or cos term with
// a linear, non-constant argument. x-free factors go to constants, and every other factor,
// including sums that fail the test, is multiplied into rest. A second qualifying denominator
// declines.
std::optional<DenomMatch> match_trig_denom(AtomArena& arena, Atom f, Symbol x) {
    DenomMatch m;
    bool found = false;
    std::vector<Atom> aside;
    for (Atom factor : split_factors(arena, f)) {
        if (is_constant(factor, x)) {
            m.constants.push_back(factor);
            continue;
        }
        const auto cand = candidate_power(factor);
        std::vector<Atom> consts;
        std::optional<TrigTerm> trig;
        bool qualified = cand.has_value();
        if (qualified) {
            // More than one trig term in S, or any other term, disqualifies the factor; it is then
            // kept aside rather than declining.
            for (Atom term : cand->first.args()) {
                const TrigTerm t = split_trig_term(arena, term, x);
                if (t.kind == TrigTerm::Kind::Constant) {
                    consts.push_back(term);
                } else if (t.kind == TrigTerm::Kind::Trig && !trig) {
                    trig = t;
                } else {
                    qualified = false;
                    break;
                }
            }
        }
        std::optional<LinearForm> lf;
        if (qualified && trig) lf = linear_form(arena, trig->arg, x);
        Atom slope;
        if (lf) slope = normalize(arena, lf->a);
        if (!lf || slope.is_num(0)) {
            aside.push_back(factor);
            continue;
        }
        if (found) return std::nullopt;
        found = true;
        m.denominator = cand->first;
        m.order = cand->second;
        // a is the sum of the x-free terms, 0 when there are none; 2 + 3*cos(x) gives a = 2, b =
        // 3.
        m.a = consts.empty() ? arena.num(0) : normalize(arena, arena.add(consts));
        m.b = trig->coeff;
        m.arg = trig->arg;
        m.slope = slope;
        m.is_sin = trig->is_sin;
    }
    if (!found) return std::nullopt;
    if (!aside.empty()) m.rest.push_back(normalize(arena, arena.mul(aside)));
    // With both numbers, disc = (a + b)(a - b) is formed in 128 bits, so neither factor nor
    // product overflows before the range check; a = 2, b = 1 gives 3. a = b or a = -b, as in 1 +
    // cos(x), gives 0 and declines.
    if (m.a.is_num() && m.b.is_num()) {
        __extension__ typedef __int128 i128;
        const i128 d = (static_cast<i128>(m.a.num()) + m.b.num()) * (static_cast<i128>(m.a.num()) - m.b.num());
        if (d == 0 || d > std::numeric_limits<std::int64_t>::max() || d < std::numeric_limits<std::int64_t>::min())
            return std::nullopt;
        m.disc = arena.num(static_cast<std::int64_t>(d));
        return m;
    }
    // Otherwise disc is a^2 - b^2 built symbolically, with square roots squared away and like
    // terms collected. A result that collects to 0 declines, which keeps every later division by
    // disc defined.
    const std::optional<Atom> a2 = int_pow(arena, m.a, 2);
    const std::optional<Atom> b2 = int_pow(arena, m.b, 2);
    if (!a2 || !b2) return std::nullopt;
    const Atom raw = arena.add({*a2, arena.mul({arena.num(-1), *b2})});
    m.disc = terms::collect_terms(arena, normalize(arena, fold_sqrt_squares(arena, raw)));
    if (m.disc.is_num(0)) return std::nullopt;
    return m;
}

// 1/(a + b*T(u)) by the half-angle substitution h = tan(u/2).
std::optional<Atom> half_angle(AtomArena& arena, const DenomMatch& m, Symbol x) {
    // Every path needs a linear argument with nonzero slope. It declines for a numeric negative
    // disc, where b^2 > a^2 and the square root would not be real.
    const std::optional<LinearForm> lf = linear_form(arena, m.arg, x);
    if (!lf) return std::nullopt;
    const Atom k = normalize(arena, lf->a);
    if (k.is_num(0)) return std::nullopt;
    if (m.disc.is_num() && m.disc.num() < 0) return std::nullopt;
    std::int64_t s = 1;
    // A cosine denominator needs a nonzero integer a, whose sign becomes s.
    if (!m.is_sin) {
        if (!m.a.is_num() || m.a.num() == 0) return std::nullopt;
        s = m.a.num() < 0 ? -1 : 1;
    }
    // u is rebuilt from the linear form, so the result is written in terms of k*x + c0.
    const Atom u = normalize(arena, arena.add({arena.mul({k, arena.var(x)}), lf->c}));
    // root_inv is disc^(-1/2), kept as a raw power unless replaced below.
    const Atom root_inv = arena.pow(m.disc, rat_atom(arena, -1, 2));
    if (m.a.is_num()) {
        // Continuous on the whole line: with q = s*sqrt(D)/(a + b),
        // s/(k sqrt(D)) (u + 2 atan((q - 1) C/((1 + q) + (1 - q) S))) where
        // (C, S) = (sin u, cos u) for cos and (-cos u, sin u) for sin; the
        // tan(u/2) form jumps by a multiple of pi at every odd multiple of pi.
        // Its derivative is s*q*(a + b)/sqrt(D) times the integrand, so q is
        // written over the same root as the scale: sqrt((a - b)/(a + b))
        // takes the other sign of the root where b^2 > a^2 and a*b < 0.
        const std::int64_t sa = m.a.num() < 0 ? -1 : 1;
        // ratio = (a - b)/(a + b); when it is a rational square, the three sums built from q are
        // replaced by exact fractions.
        const Atom ratio = normalize(arena, arena.mul({arena.add({m.a, arena.mul({arena.num(-1), m.b})}),
                                                  inv(arena, arena.add({m.a, m.b}))}));
        const Atom q = normalize(arena, arena.mul({arena.num(sa), arena.pow(m.disc, rat_atom(arena, 1, 2)),
                                                   inv(arena, arena.add({m.a, m.b}))}));
        // q - 1, 1 + q and 1 - q, as numbers when q is rational
        Atom q_minus = arena.add({q, arena.num(-1)});
        Atom one_plus = arena.add({arena.num(1), q});
        Atom one_minus = arena.add({arena.num(1), arena.mul({arena.num(-1), q})});
        Atom scale = root_inv;
        // For a = 5, b = 3: ratio 1/4 has root 1/2, giving q - 1 = -1/2, 1 + q = 3/2 and 1 - q =
        // 1/2. disc 16 has root 4, so scale becomes 1/4.
        if (const auto r = rules::rat_of(ratio); r && r->first > 0)
            if (const auto root = rules::rational_sqrt(r->first, r->second)) {
                const std::int64_t n = root->first, d = root->second;
                q_minus = rat_atom(arena, n - d, d);
                one_plus = rat_atom(arena, d + n, d);
                one_minus = rat_atom(arena, d - n, d);
            }
        if (m.disc.is_num() && m.disc.num() > 0)
            if (const auto root = rules::rational_sqrt(m.disc.num(), 1)) scale = rat_atom(arena, root->second, root->first);
        const Atom c = m.is_sin ? arena.mul({arena.num(-1), arena.fun("cos", {u})}) : arena.fun("sin", {u});
        const Atom sv = arena.fun(m.is_sin ? "sin" : "cos", {u});
        const Atom arg = arena.mul({q_minus, c, inv(arena, arena.add({one_plus, arena.mul({one_minus, sv})}))});
        const Atom inside = arena.add({u, arena.mul({arena.num(2), arena.fun("atan", {arg})})});
        // The result is sa/k times scale times (u + 2*atan(arg)).
        return normalize(arena, arena.mul({arena.num(sa), arena.pow(k, arena.num(-1)), scale, inside}));
    }
    // With a symbolic a, the plain tan(u/2) form is used, written as 2*s/(k*sqrt(disc)) * atan(w).
    const Atom half_u = normalize(arena, arena.mul({rat_atom(arena, 1, 2), u}));
    const Atom h = arena.fun("tan", {half_u});
    Atom w;
    if (m.is_sin) {
        // For a sine, w = (b + a*tan(u/2))/sqrt(disc).
        w = normalize(arena, arena.mul({arena.add({m.b, arena.mul({m.a, h})}), root_inv}));
    } else {
        const Atom r = normalize(arena, arena.mul({arena.add({m.a, arena.mul({arena.num(-1), m.b})}),
                                              inv(arena, arena.add({m.a, m.b}))}));
        w = normalize(arena, arena.mul({h, arena.fun("sqrt", {r})}));
    }
    return normalize(arena, arena.mul({arena.num(2 * s), arena.pow(k, arena.num(-1)), root_inv, arena.fun("atan", {w})}));
}

// Builds the whole sequence up to n and returns only its last entry.
std::optional<Atom> denom_integral(AtomArena& arena, const DenomMatch& m, std::int64_t n, Symbol x) {
    const std::optional<std::vector<Atom>> in = denom_integrals(arena, m, n, x);
    if (!in) return std::nullopt;
    return (*in)[n];
}

namespace {

std::optional<Atom> reduced(AtomArena& arena, Atom f, Symbol x);

}  // namespace

std::optional<Atom> integrate_trig_reduction(AtomArena& arena, Atom f, Symbol x) {
    // The reduced result is handed to continuous_tan_atans before it is returned; a decline from
    // reduced ends here.
    auto r = reduced(arena, f, x);
    if (!r) return std::nullopt;
    return continuous_tan_atans(arena, *r, x);
}

namespace {

std::optional<Atom> reduced(AtomArena& arena, Atom f, Symbol x) {
    // Declines at once for x-free integrands or ones above kMaxNodes nodes. A matched order-1
    // denominator is used only when it stands alone with a numeric a, and orders 2..6 go to the
    // reduction or to family_b. If these decline or nothing matched, family_c gets the original f.
    if (is_constant(f, x) || node_count(f) > kMaxNodes) return std::nullopt;
    if (const std::optional<DenomMatch> m = match_trig_denom(arena, f, x);
        m && m->order >= 1 && m->order <= kMaxOrder) {
        if (m->order < kMinOrder) {
            // 1/(a + b*cos(u)) alone: only the continuous form is new here
            if (m->rest.empty() && m->a.is_num())
                if (const std::optional<Atom> h = half_angle(arena, *m, x)) return product_with(arena, m->constants, *h);
        } else if (m->rest.empty()) {
            if (const std::optional<Atom> in = denom_integral(arena, *m, m->order, x))
                return product_with(arena, m->constants, *in);
        } else if (const std::optional<Atom> r = family_b(arena, *m, x)) {
            return r;
        }
    }
    return family_c(arena, f, x);
}

}  // namespace

}  // namespace zelk_calc::integral::trig_reduction
