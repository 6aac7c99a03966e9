/*
 * Integrates algebraic integrands by substitutions that turn them into rational functions of a
 * fresh symbol t. integrate_binomial first tries try_binomial, which matches x^m*(a + b*x^n)^p and
 * picks one of three substitutions depending on which of p, (m+1)/n or (m+1)/n + p is an integer.
 * Otherwise it tries try_rationalize, where every fractional power must share one radicand that is
 * linear in x. Both paths end in finish_substitution: it integrates the rational form in t, makes
 * logs real under even roots, and substitutes t back. Exponents are held as Rat fractions computed
 * in 128 bits, and any overflow abandons the attempt.
 */
#include "calc/integral/binomial.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_admissible.hpp"
#include "calc/integral/kernel_subst.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/integral/real_eval.hpp"
#include "calc/terms/rational.hpp"

namespace zelk_calc::integral::binomial {

namespace traverse = zelk_atom::traverse;
using zelk_atom::normalize::normalize;

namespace {

// The node cap applies both to the incoming integrand and to the rational form after substitution.
constexpr std::uint64_t kMaxNodes = 200;
constexpr unsigned kMaxSites = 16;
constexpr std::int64_t kMaxDegree = 6;    // N and s
constexpr std::int64_t kMaxExponent = 8;  // of the base factor

using terms::fits_i64;

// Reduces n/d to lowest terms with a positive denominator. It fails on a zero denominator or when
// the reduced parts do not fit in 64 bits. Example: (6, -4) becomes (-6, 4) and then (-3, 2).
std::optional<Rat> make128(__int128 n, __int128 d) {
    if (d == 0) return std::nullopt;
    if (d < 0) {
        n = -n;
        d = -d;
    }
    const auto a = static_cast<__int128>(terms::gcd_u128(terms::magnitude(n), static_cast<terms::u128>(d)));
    if (a > 1) {
        n /= a;
        d /= a;
    }
    if (!fits_i64(n) || !fits_i64(d)) return std::nullopt;
    return Rat{static_cast<std::int64_t>(n), static_cast<std::int64_t>(d)};
}

bool within(__int128 v, std::int64_t bound) { return v >= -bound && v <= bound; }

// The exponent of a power as a reduced fraction.
std::optional<Rat> rat_exponent(Atom e) {
    auto r = kernel_subst::rational_exponent(e);
    if (!r) return std::nullopt;
    return Rat{r->first, r->second};
}

// A power with a rational exponent of denominator >= 2 over a base holding x.
std::optional<Rat> frac_site(Atom a, Symbol x) {
    // Integer exponents (den 1) and bases constant in x are not sites. (1 + x)^(3/2) gives 3/2,
    // and x^2 gives nothing.
    if (!a.is_pow() || is_constant(a.base(), x)) return std::nullopt;
    auto e = rat_exponent(a.exp());
    if (!e || e->den < 2) return std::nullopt;
    return e;
}

bool is_sqrt_call(Atom a) { return a.is_fun() && a.name().name() == "sqrt" && a.args().size() == 1; }

// The binomial factor a + b*x^n of phase A.
struct Pattern {
    Rat m{0, 1};
    Atom base;  // M, as found
    Atom a;
    Atom b;
    Rat n;
    Rat p;
    std::vector<Atom> consts;
};

// The non-constant term of M: x, x^q or constants times one of them.
std::optional<std::pair<Atom, Rat>> read_power_term(AtomArena& arena, Atom term, Symbol x) {
    // Accepts x as exponent 1 and x^q with rational q. x^0 is rejected.
    auto x_power = [&](Atom f) -> std::optional<Rat> {
        if (is_var_named(f, x)) return Rat{1, 1};
        if (f.is_pow() && is_var_named(f.base(), x)) {
            auto q = rat_exponent(f.exp());
            if (q && q->num != 0) return q;
        }
        return std::nullopt;
    };
    // A bare power has coefficient 1. In a product, every factor other than exactly one x power
    // must be constant. Example: 3*x^2 gives (3, 2).
    if (auto q = x_power(term)) return std::pair{arena.num(1), *q};
    if (!term.is_mul()) return std::nullopt;
    std::vector<Atom> cs;
    std::optional<Rat> n;
    for (Atom f : term.args()) {
        if (is_constant(f, x)) {
            cs.push_back(f);
        } else if (auto q = x_power(f); q && !n) {
            n = q;
        } else {
            return std::nullopt;
        }
    }
    if (!n) return std::nullopt;
    return std::pair{normalize(arena, arena.mul(cs)), *n};
}

// M^e as a binomial base: fills a, b, n, p; false when it is not one.
bool read_binomial(AtomArena& arena, Atom m_base, Rat e, Symbol x, Pattern& pat) {
    std::vector<Atom> consts;
    std::optional<std::pair<Atom, Rat>> term;
    for (Atom t : m_base.args()) {
        if (is_constant(t, x)) {
            consts.push_back(t);
        } else if (term) {
            return false;
        } else {
            term = read_power_term(arena, t, x);
            if (!term) return false;
        }
    }
    if (consts.empty() || !term) return false;
    Atom a = normalize(arena, arena.add(consts));
    if (a.is_num(0) || term->first.is_num(0)) return false;
    pat.base = m_base;
    pat.a = a;
    pat.b = term->first;
    pat.n = term->second;
    pat.p = e;
    return true;
}

std::optional<Pattern> match_binomial(AtomArena& arena, Atom f, Symbol x) {
    Pattern pat;
    bool matched = false;
    // A single factor is viewed as a one-element product, so (1 + x^2)^(1/2) alone matches with m
    // = 0.
    std::span<const Atom> factors = f.is_mul() ? f.args() : std::span<const Atom>(&f, 1);
    for (Atom g : factors) {
        if (is_var_named(g, x)) {
            auto m = pat.m.add(Rat{1, 1});
            if (!m) return std::nullopt;
            pat.m = *m;
            continue;
        }
        if (g.is_pow() && is_var_named(g.base(), x)) {
            auto e = rat_exponent(g.exp());
            // A power of x with a non-rational exponent rejects the whole integrand.
            if (!e) return std::nullopt;
            auto m = pat.m.add(*e);
            if (!m) return std::nullopt;
            pat.m = *m;
            continue;
        }
        if (g.is_pow() && g.base().is_add()) {
            if (auto e = rat_exponent(g.exp())) {
                // The match is read into a copy, so a power of a sum that is not a binomial leaves
                // pat intact and falls through to the constant check.
                Pattern trial = pat;
                if (read_binomial(arena, g.base(), *e, x, trial)) {
                    // A second binomial factor rejects the integrand.
                    if (matched) return std::nullopt;
                    matched = true;
                    trial.consts = std::move(pat.consts);
                    pat = std::move(trial);
                    continue;
                }
            }
        }
        if (!is_constant(g, x)) return std::nullopt;
        pat.consts.push_back(g);
    }
    if (!matched) return std::nullopt;
    return pat;
}

// The value of a at x = v, or none where a power or call leaves the reals.
std::optional<double> value_at(Atom a, Symbol x, double v) {
    // A negative base is allowed only with an integer exponent, and sqrt of a negative number
    // gives none. Other one-argument calls go to common_call, and any non-finite value gives none.
    const RealEnv env{{x, v}};
    auto power = [](double b, double e) -> std::optional<double> {
        if (b > 0 || e == std::floor(e)) return std::pow(b, e);
        return std::nullopt;
    };
    auto call = [](Atom f, std::span<const std::optional<double>> args) -> std::optional<double> {
        if (args.size() != 1 || !args[0]) return std::nullopt;
        const std::string_view name = f.name().name();
        if (name == "sqrt") return *args[0] >= 0 ? std::optional<double>(std::sqrt(*args[0])) : std::nullopt;
        return common_call(name, *args[0]);
    };
    auto finite = [](double w) -> std::optional<double> {
        if (std::isfinite(w)) return w;
        return std::nullopt;
    };
    return eval_real_with(a, env, power, call, finite);
}

// t = M^(1/s) x^(-n/s) runs through infinity as x crosses 0: an arctangent
// of t then jumps there. Unless the integrand is complex near 0, the answer
// must take the same value on both sides; one that cannot be evaluated is
// not trusted.
bool continuous_at_zero(Atom r, Symbol x) {
    // Samples at plus and minus 1e-7 and compares them with a relative tolerance of 1e-5, which
    // becomes absolute when |right| < 1.
    constexpr double eps = 1e-7;
    const auto left = value_at(r, x, -eps), right = value_at(r, x, eps);
    if (!left || !right) return false;
    return std::abs(*right - *left) <= 1e-5 * std::max(1.0, std::abs(*right));
}

// Phase A: the three classical substitutions.
std::optional<Atom> try_binomial(AtomArena& arena, Atom f, Symbol x) {
    auto pat = match_binomial(arena, f, x);
    if (!pat) return std::nullopt;
    auto ts = pick_subst_symbol(f, x);
    if (!ts) return std::nullopt;
    const Atom t = arena.var(*ts);
    const Atom xa = arena.var(x);
    const Rat m = pat->m, n = pat->n, p = pat->p;
    // p = p.num/s, so M^p becomes t^(p.num) under t^s = M or t^s = M/x^n.
    const std::int64_t s = p.den;
    std::vector<Atom> factors = pat->consts;
    Atom back;
    // Integer p: x = t^N with N = lcm(m.den, n.den) and dx = N*t^(N-1) dt. Example: x^(1/2)*(1 +
    // x)^2 gives N = 2, integrand 2*t^2*(1 + t^2)^2, and back t = x^(1/2).
    if (s == 1) {
        if (m.den == 1 && n.den == 1) return std::nullopt;
        auto big_n = lcm_i64(m.den, n.den);
        if (!big_n || *big_n < 2 || *big_n > kMaxDegree) return std::nullopt;
        if (p.num == 0 || !within(p.num, kMaxExponent)) return std::nullopt;
        const Rat nr{*big_n, 1};
        auto mn = m.mul(nr), nn = n.mul(nr);
        if (!mn || !nn) return std::nullopt;
        auto tx = add_i64(mn->num, *big_n - 1);
        if (!tx) return std::nullopt;
        factors.push_back(arena.num(*big_n));
        factors.push_back(int_pow(arena, t, *tx));
        factors.push_back(int_pow(arena, arena.add({pat->a, arena.mul({pat->b, int_pow(arena, t, nn->num)})}), p.num));
        back = arena.pow(xa, rat_atom(arena, 1, *big_n));
    } else {
        if (s > kMaxDegree) return std::nullopt;
        auto m1 = m.add(Rat{1, 1});
        if (!m1) return std::nullopt;
        auto q = m1->div(n);
        if (!q) return std::nullopt;
        auto tx = add_i64(p.num, s - 1);
        auto sn = mul_i64(s, n.den);
        if (!tx || !sn) return std::nullopt;
        const Atom ts_pow = int_pow(arena, t, s);
        // Case (m+1)/n = q is an integer: t^s = a + b*x^n, giving (s/n)*(1/b)*t^(p.num+s-1)*((t^s
        // - a)/b)^(q-1). Example: x*(1 + x^2)^(1/2) has q = 1 and gives t^2, so the answer is (1 +
        // x^2)^(3/2)/3.
        if (q->is_int()) {
            if (!within(static_cast<__int128>(q->num) - 1, kMaxExponent)) return std::nullopt;
            factors.push_back(rat_atom(arena, *sn, n.num));
            factors.push_back(inv(arena, pat->b));
            factors.push_back(int_pow(arena, t, *tx));
            Atom u = arena.mul({arena.add({ts_pow, arena.mul({arena.num(-1), pat->a})}), inv(arena, pat->b)});
            factors.push_back(int_pow(arena, u, q->num - 1));
            back = arena.pow(pat->base, rat_atom(arena, 1, s));
        } else {
            // Case q + p = r is an integer: t^s = (a + b*x^n)/x^n, with x^n = a/(t^s - b).
            // Example: (1 + x^2)^(-3/2) has r = -1, the integrand becomes -t^(-2), and the result
            // is 1/t = x/sqrt(1 + x^2).
            auto r = q->add(p);
            if (!r || !r->is_int() || !within(static_cast<__int128>(r->num) + 1, kMaxExponent)) return std::nullopt;
            auto nsn = mul_i64(-1, *sn);
            auto dens = mul_i64(n.den, s);
            if (!nsn || !dens || n.num == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
            factors.push_back(rat_atom(arena, *nsn, n.num));
            factors.push_back(inv(arena, pat->a));
            factors.push_back(int_pow(arena, t, *tx));
            Atom w = arena.mul({pat->a, arena.pow(arena.add({ts_pow, arena.mul({arena.num(-1), pat->b})}), arena.num(-1))});
            factors.push_back(int_pow(arena, w, r->num + 1));
            back = arena.mul({arena.pow(pat->base, rat_atom(arena, 1, s)), arena.pow(xa, rat_atom(arena, -n.num, *dens))});
            // Real on both sides of 0: x^m and x^n whole, M(0) = a real root.
            const auto a0 = terms::rat_of(pat->a);
            const bool real_at_zero = n.num > 0 && n.den == 1 && m.den == 1 && m.num >= 0 &&
                                      (s % 2 == 1 || !a0 || a0->first > 0);
            if (real_at_zero) {
                // The first substitution is kept only if its result agrees on both sides of 0.
                auto done = finish_substitution(arena, factors, *ts, x, back);
                if (done && continuous_at_zero(*done, x)) return done;
                // The reciprocal v = 1/t = x^(n/s)*M^(-1/s) is 0, not infinite,
                // at x = 0 (1/(1 + x^3)^(1/3) by v = x/(1 + x^3)^(1/3)).
                std::vector<Atom> flipped;
                // Substituting t -> 1/t and multiplying by d(1/t)/dt = -t^(-2) integrates in v =
                // 1/t.
                for (Atom g : factors) flipped.push_back(replace_symbol(arena, g, *ts, inv(arena, t)));
                flipped.push_back(arena.mul({arena.num(-1), int_pow(arena, t, -2)}));
                const Atom v = arena.mul({arena.pow(pat->base, rat_atom(arena, -1, s)),
                                          arena.pow(xa, rat_atom(arena, n.num, *dens))});
                done = finish_substitution(arena, flipped, *ts, x, v);
                // The flipped result must also pass the continuity check, or this case gives no
                // answer.
                if (done && !continuous_at_zero(*done, x)) return std::nullopt;
                return done;
            }
        }
    }
    return finish_substitution(arena, factors, *ts, x, back);
}

}  // namespace

std::optional<Rat> Rat::make(std::int64_t n, std::int64_t d) { return make128(n, d); }

// Each product of two 64-bit values fits in 128 bits, and so does their sum. make128 then reduces
// the result and checks that it fits.
std::optional<Rat> Rat::add(Rat o) const {
    return make128(static_cast<__int128>(num) * o.den + static_cast<__int128>(o.num) * den,
                   static_cast<__int128>(den) * o.den);
}

std::optional<Rat> Rat::mul(Rat o) const {
    return make128(static_cast<__int128>(num) * o.num, static_cast<__int128>(den) * o.den);
}

// Dividing by a zero fraction gives a zero denominator, so make128 returns none.
std::optional<Rat> Rat::div(Rat o) const {
    return make128(static_cast<__int128>(num) * o.den, static_cast<__int128>(den) * o.num);
}

std::optional<Atom> finish_substitution(AtomArena& arena, std::span<const Atom> factors, Symbol t, Symbol x,
                                        Atom back) {
    // The factors are the integrand rewritten in t, times dx/dt.
    Atom r = normalize(arena, arena.mul(factors));
    if (node_count(r) > kMaxNodes || !kernel_subst::is_rational_form(r, x.name())) return std::nullopt;
    Atom big_r = integrate_raw(arena, r, t, IntegrateCall::stage());
    // Any integral left unevaluated in the t-result rejects the substitution.
    if (contains_integral(big_r)) return std::nullopt;
    // An even root put back for t: where x is real t >= 0, and a log of
    // R(t) from the rational integral can be of a negative number there
    // (sqrt(1 + x)/x gives log((t - 1)/(t + 1)), negative on -1 < x < 0,
    // where the integrand is real). The log of its square, halved, is real
    // on every interval and has the same derivative.
    const bool even_root = zelk_atom::traverse::any_node(back, [](Atom a) {
        if (!a.is_pow()) return false;
        const auto e = terms::rat_of(a.exp());
        return e && e->second % 2 == 0;
    });
    if (even_root) {
        const Atom half = inv(arena, arena.num(2));
        // Logs of arguments positive at every sample t >= 0 stay as they are.
        const auto negative_somewhere = [&](Atom u) {
            // Eight sample points with t >= 0. An argument that cannot be evaluated at a sample
            // counts as negative.
            for (const double v : {0.05, 0.3, 0.7, 0.95, 1.05, 1.6, 3.1, 11.0}) {
                const std::optional<double> y = kernel_subst::eval_real(u, {{std::string(t.name()), v}});
                if (!y || *y < 0) return true;
            }
            return false;
        };
        big_r = map_nodes(arena, big_r, [&](Atom a) -> Atom {
            if (!a.is_fun() || a.name().name() != "log" || a.args().size() != 1 || is_constant(a, t)) return a;
            if (!negative_somewhere(a.args()[0])) return a;
            // log(u) becomes (1/2)*log(u^2).
            return arena.mul({half, arena.fun("log", {arena.pow(a.args()[0], arena.num(2))})});
        });
    }
    return normalize(arena, replace_symbol(arena, big_r, t, back));
}

// Every sqrt call or fractional power of a non-constant base is a site. All sites must share one
// normalised radicand, which is stored in radicand, while their denominators go to dens. The scan
// fails on a second radicand, a denominator above max_den, or more than max_sites sites. Once it
// has failed, every node is answered at once.
bool collect_frac_sites(AtomArena& arena, Atom f, Symbol x, std::optional<Atom>& radicand,
                        std::vector<std::int64_t>& dens, unsigned& count, unsigned max_sites, std::int64_t max_den) {
    struct Scan {
        AtomArena& arena;
        Symbol x;
        std::optional<Atom>& radicand;
        std::vector<std::int64_t>& dens;
        unsigned& count;
        unsigned max_sites;
        std::int64_t max_den;
        bool failed = false;

        bool record(Atom y, std::int64_t d) {
            if (d > max_den) return false;
            Atom n = normalize(arena, y);
            if (radicand && !(*radicand == n)) return false;
            radicand = n;
            dens.push_back(d);
            return ++count <= max_sites;
        }
        // Sites are recorded as they are entered; nothing is produced.
        bool known(Atom a, traverse::Unit&) {
            if (failed) return true;
            if (is_sqrt_call(a) && !is_constant(a.args()[0], x)) {
                if (!record(a.args()[0], 2)) failed = true;
            } else if (auto e = frac_site(a, x)) {
                if (!record(a.base(), e->den)) failed = true;
            }
            // Sites answer false, so their children are still scanned and any site nested inside
            // them is recorded too.
            return failed || a.is_num() || a.is_var();
        }
        traverse::Unit leave(const traverse::Node<traverse::Unit>&) { return {}; }
    } scan{arena, x, radicand, dens, count, max_sites, max_den};
    traverse::post_order<traverse::Unit>(f, scan);
    return !scan.failed;
}

// Replaces x by x_of_t and each site over y by a power of t. sqrt(y) becomes t^(l/2) and y^(k/d)
// becomes t^((l/d)*k). Both divisions are exact because l is a multiple of every recorded
// denominator. An overflowing exponent yields none.
std::optional<Atom> rationalize_subst(AtomArena& arena, Atom f, Symbol x, Atom y, std::int64_t l, Atom t,
                                      Atom x_of_t) {
    using R = std::optional<Atom>;
    struct Subst {
        AtomArena& arena;
        Symbol x;
        Atom y, t, x_of_t;
        std::int64_t l;
        // Sites of the radicand are answered whole; nothing below them is walked.
        bool known(Atom a, R& out) {
            if (is_var_named(a, x)) {
                out = x_of_t;
                return true;
            }
            if (a.is_num() || a.is_var()) {
                out = a;
                return true;
            }
            if (is_sqrt_call(a) && !is_constant(a.args()[0], x) && normalize(arena, a.args()[0]) == y) {
                out = int_pow(arena, t, l / 2);
                return true;
            }
            if (auto e = frac_site(a, x); e && normalize(arena, a.base()) == y) {
                auto k = mul_i64(l / e->den, e->num);
                out = k ? R(int_pow(arena, t, *k)) : R();
                return true;
            }
            return false;
        }
        R leave(const traverse::Node<R>& n) { return rebuild_all(arena, n.atom, n.kids); }
    } subst{arena, x, y, t, x_of_t, l};
    return traverse::post_order<R>(f, subst);
}

std::optional<Rationalized> rationalizing_substitution(AtomArena& arena, Atom f, Symbol x, unsigned max_sites,
                                                       std::int64_t max_den) {
    std::optional<Atom> y;
    std::vector<std::int64_t> dens;
    unsigned count = 0;
    if (!collect_frac_sites(arena, f, x, y, dens, count, max_sites, max_den) || !y) return std::nullopt;
    // y must be linear, a*x + c. The substitution is t^l = a*x + c, so x = (t^l - c)/a and dx =
    // (l/a)*t^(l-1) dt.
    auto lin = linear_form(arena, *y, x);
    if (!lin) return std::nullopt;
    const Atom a = normalize(arena, lin->a), c = normalize(arena, lin->c);
    if (a.is_num(0)) return std::nullopt;
    std::int64_t l = 1;
    for (std::int64_t d : dens) {
        auto next = lcm_i64(l, d);
        if (!next) return std::nullopt;
        l = *next;
    }
    // l is the lcm of all denominators and must lie between 2 and 4. For example, sites with
    // denominators 2 and 3 give l = 6, which is rejected.
    if (l < 2 || l > 4) return std::nullopt;
    auto ts = pick_subst_symbol(f, x);
    if (!ts) return std::nullopt;
    const Atom t = arena.var(*ts);
    Atom x_of_t = normalize(arena, arena.mul({arena.add({int_pow(arena, t, l), arena.mul({arena.num(-1), c})}), inv(arena, a)}));
    auto g = rationalize_subst(arena, f, x, *y, l, t, x_of_t);
    if (!g) return std::nullopt;
    // The factors are the rewritten integrand and dx/dt, and the back-substitution is t = y^(1/l).
    // Example: sqrt(x + 1)/x gives l = 2 and x = t^2 - 1.
    return Rationalized{{*g, arena.mul({arena.num(l), inv(arena, a), int_pow(arena, t, l - 1)})},
                        *ts,
                        arena.pow(*y, rat_atom(arena, 1, l))};
}

std::optional<Atom> try_rationalize(AtomArena& arena, Atom f, Symbol x) {
    // No cap on the denominator here. The l range above bounds it instead.
    auto r = rationalizing_substitution(arena, f, x, kMaxSites, std::numeric_limits<std::int64_t>::max());
    if (!r) return std::nullopt;
    return finish_substitution(arena, r->factors, r->t, x, r->back);
}

std::optional<Atom> integrate_binomial(AtomArena& arena, Atom f, Symbol x) {
    // Constants, sums and integrands over the node cap are not handled by this stage.
    if (is_constant(f, x) || f.is_add() || node_count(f) > kMaxNodes) return std::nullopt;
    if (auto r = try_binomial(arena, f, x)) return r;
    return try_rationalize(arena, f, x);
}

}  // namespace zelk_calc::integral::binomial
