#include "calc/integral/entry.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/base/expand.hpp"
#include "calc/integral/budgets.hpp"
#include "calc/integral/driver.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/inverse_trig.hpp"
#include "calc/integral/risch.hpp"
#include "calc/integral/sqrt_quadratic.hpp"
#include "calc/integral/sum_parts.hpp"
#include "calc/integral/tan_continuity.hpp"
#include "calc/terms/collect.hpp"
#include "calc/terms/rat.hpp"
#include "calc/terms/rational.hpp"
#include "calc/terms/tidy.hpp"
#include "calc/derivative/rules.hpp"
#include "rewrite/rules.hpp"
#include "rewrite/simplify.hpp"

namespace zelk_calc::integral {

namespace traverse = zelk_atom::traverse;
using zelk_domain::rational::Rational;

namespace {

// The elementary pass answers Integral from this depth on.
constexpr unsigned kMaxDepth = 9;
// Three-term sums larger than this are not tested for squares.
constexpr std::uint64_t kFoldNodes = 64;
// Answers larger than this keep their terms as the stages wrote them:
// collecting the 100,000-term sum of test_deep_expressions ran for minutes.
constexpr std::uint64_t kCollectNodes = 2000;


// The table's answer for b^e, or nothing: the driver's turn.
std::optional<Atom> integrate_power(AtomArena& arena, Atom f, Symbol x) {
    const Atom b = f.base(), e = f.exp();
    if (e.is_num(0)) return arena.var(x);
    // exp(u)^e = exp(e*u): for a linear e*u, exp(e*u) over its slope.
    if (b.is_fun() && b.name().name() == "exp" && b.args().size() == 1 && is_constant(e, x)) {
        const Atom u = zelk_atom::normalize::normalize(arena, arena.mul({e, b.args()[0]}));
        auto lf = linear_form(arena, u, x);
        if (!lf || lf->a.is_num(0)) return std::nullopt;
        return arena.mul({recip(arena, lf->a), arena.fun("exp", {u})});
    }
    // n + 1 and p + k must stay in range; past it the driver decides.
    std::int64_t n1 = 0;
    std::optional<terms::RatPair> q;  // p/k, k > 0
    std::int64_t pk = 0;
    if (e.is_num()) {
        if (e.num() != -1 && __builtin_add_overflow(e.num(), 1, &n1)) return std::nullopt;
    } else {
        q = terms::rat_of(e);
        if (!q || __builtin_add_overflow(q->first, q->second, &pk) || pk == 0) return std::nullopt;
    }
    auto big_e = [&] { return arena.mul({arena.num(pk), recip(arena, arena.num(q->second))}); };
    if (is_var_named(b, x)) {
        if (e.is_num(-1)) return arena.fun("log", {b});
        if (e.is_num()) return arena.mul({arena.pow(b, arena.num(n1)), recip(arena, arena.num(n1))});
        Atom E = big_e();
        return arena.mul({arena.pow(b, E), recip(arena, E)});
    }
    auto lf = linear_form(arena, b, x);
    if (!lf || lf->a.is_num(0)) return std::nullopt;
    if (e.is_num(-1)) return arena.mul({arena.fun("log", {b}), recip(arena, lf->a)});
    if (e.is_num()) return arena.mul({arena.pow(b, arena.num(n1)), recip(arena, arena.mul({lf->a, arena.num(n1)}))});
    return arena.mul({arena.pow(b, big_e()), arena.num(q->second), recip(arena, arena.mul({lf->a, arena.num(pk)}))});
}

// The table's answer for a call of one argument, or nothing.
std::optional<Atom> integrate_function(AtomArena& arena, Atom f, Symbol x) {
    // The table is of functions of one argument; sin(x, y) is not sin.
    if (f.args().size() != 1) return std::nullopt;
    const Atom u = f.args()[0];
    const std::string_view h = f.name().name();
    auto lf = linear_form(arena, u, x);
    if (lf && !lf->a.is_num(1)) {
        if (lf->a.is_num(0)) return std::nullopt;
        const Atom scale = recip(arena, lf->a);
        if (h == "sin") return arena.mul({scale, arena.mul({arena.num(-1), arena.fun("cos", {u})})});
        if (h == "cos") return arena.mul({scale, arena.fun("sin", {u})});
        if (h == "exp") return arena.mul({scale, arena.fun("exp", {u})});
        // the stages' own answer, without their walk: sqrt(2*x + 3) was
        // among the slowest rows beside the peer
        if (h == "sqrt")
            return arena.mul({arena.num(2), recip(arena, arena.mul({arena.num(3), lf->a})),
                              arena.pow(f, arena.num(3))});
        return std::nullopt;
    }
    if (!is_var_named(u, x)) return std::nullopt;
    if (h == "sin") return arena.mul({arena.num(-1), arena.fun("cos", {u})});
    if (h == "cos") return arena.fun("sin", {u});
    if (h == "exp") return arena.fun("exp", {u});
    if (h == "log") return arena.mul({u, arena.add({arena.fun("log", {u}), arena.num(-1)})});
    return std::nullopt;
}

// The square L^2 that the three-term sum `node` is, or nothing.
std::optional<Atom> fold_square(AtomArena& arena, Atom node, Symbol x) {
    std::vector<Atom> t;
    flatten_add(node.args(), t);
    if (t.size() != 3) return std::nullopt;
    const Atom s = arena.add(t);
    if (node_count(s) > kFoldNodes) return std::nullopt;
    std::optional<Atom> r[3];
    int found = 0;
    for (int i = 0; i < 3; ++i) found += (r[i] = structural_sqrt(arena, t[i])) ? 1 : 0;
    if (found < 2) return std::nullopt;
    std::optional<Atom> collected_s;
    constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
    for (const auto& [i, j] : kPairs) {
        if (!r[i] || !r[j]) continue;
        const int k = 3 - i - j;
        const Atom l = arena.add({*r[i], *r[j]});
        auto lf = linear_form(arena, l, x);
        if (!lf) return std::nullopt;
        if (lf->a.is_num(0)) continue;
        const Atom q = arena.pow(l, arena.num(2));
        using zelk_atom::normalize::normalize;
        if (normalize(arena, arena.mul({arena.num(2), *r[i], *r[j]})) == normalize(arena, t[k])) return q;
        std::uint64_t budget = 0;
        auto e = expand::expand_rec(arena, q, budget);
        if (!e || *e == q) continue;
        if (!collected_s) collected_s = terms::collect_terms(arena, s);
        if (terms::collect_terms(arena, *e) == *collected_s) return q;
    }
    return std::nullopt;
}

// Powers of sin and cos a trigonometric call stands for.
struct SinCos {
    int s, c, weight;
};
std::optional<SinCos> sin_cos_of(std::string_view h) {
    if (h == "sin") return SinCos{1, 0, 1};
    if (h == "cos") return SinCos{0, 1, 1};
    if (h == "tan") return SinCos{1, -1, 2};
    if (h == "cot") return SinCos{-1, 1, 2};
    if (h == "sec") return SinCos{0, -1, 1};
    if (h == "csc") return SinCos{-1, 0, 1};
    return std::nullopt;
}

// A product's trigonometric factors of one argument as sin^S * cos^C when
// that cancels something (sin*csc = 1, cos*tan = sin); nothing otherwise.
std::optional<Atom> cancel_trig_product(AtomArena& arena, Atom p) {
    struct Factor {
        Atom arg;
        SinCos sc;
        std::int64_t k;
    };
    std::vector<std::optional<Factor>> read;
    for (Atom f : p.args()) {
        Atom call = f;
        std::int64_t k = 1;
        if (f.is_pow() && f.exp().is_num() && f.exp().num() > -64 && f.exp().num() < 64) {
            call = f.base();
            k = f.exp().num();
        }
        std::optional<SinCos> sc;
        if (call.is_fun() && call.args().size() == 1) sc = sin_cos_of(call.name().name());
        read.push_back(sc ? std::optional<Factor>(Factor{call.args()[0], *sc, k}) : std::nullopt);
    }
    std::vector<Atom> out;
    std::vector<bool> done(read.size(), false);
    bool changed = false;
    for (std::size_t i = 0; i < read.size(); ++i) {
        if (done[i]) continue;
        if (!read[i]) {
            out.push_back(p.args()[i]);
            continue;
        }
        std::int64_t S = 0, C = 0, before = 0;
        std::vector<std::size_t> group;
        for (std::size_t j = i; j < read.size(); ++j) {
            if (done[j] || !read[j] || !(read[j]->arg == read[i]->arg)) continue;
            group.push_back(j);
            const Factor& g = *read[j];
            S += g.sc.s * g.k;
            C += g.sc.c * g.k;
            before += g.sc.weight * (g.k < 0 ? -g.k : g.k);
        }
        const std::int64_t after = (S < 0 ? -S : S) + (C < 0 ? -C : C);
        if (group.size() < 2 || after >= before) {
            out.push_back(p.args()[i]);
            continue;
        }
        changed = true;
        for (std::size_t j : group) done[j] = true;
        const Atom u = read[i]->arg;
        if (S != 0) out.push_back(arena.pow(arena.fun("sin", {u}), arena.num(S)));
        if (C != 0) out.push_back(arena.pow(arena.fun("cos", {u}), arena.num(C)));
    }
    if (!changed) return std::nullopt;
    return out.empty() ? arena.num(1) : arena.mul(out);
}

// exp(u)*exp(v) as exp(u + v): exp(-a*x)*exp(a*x) is 1, exp(a*x)*exp(b*x)
// is exp((a + b)*x). Once a constant base made a second exp (or a quotient
// cancelled) the exponents are added as they are.
std::optional<Atom> merge_exponentials(AtomArena& arena, Atom a, Symbol x, bool exp_base) {
    std::vector<Atom> rest, sum;
    for (Atom f : a.args()) {
        if (f.is_fun() && f.name().name() == "exp" && f.args().size() == 1) {
            sum.push_back(f.args()[0]);
        } else {
            rest.push_back(f);
        }
    }
    if (sum.size() < 2) return std::nullopt;
    const Atom raw = arena.add(sum);
    Atom e = raw;
    if (!exp_base) {
        auto tidy = [&](Atom t) { return zelk_atom::normalize::normalize(arena, terms::collect_terms(arena, t)); };
        e = tidy(raw);
        // Linear exponents as one slope, which the table's exp(a*x) reads.
        if (const std::optional<LinearForm> lf = linear_form(arena, raw, x); lf && !e.is_num(0)) {
            const Atom slope = tidy(lf->a), shift = tidy(lf->c);
            e = arena.mul({slope, arena.var(x)});
            if (!shift.is_num(0)) e = arena.add({e, shift});
            e = zelk_atom::normalize::normalize(arena, e);
        }
    }
    if (!e.is_num(0)) rest.push_back(arena.fun("exp", {e}));
    if (rest.empty()) return arena.num(1);
    return rest.size() == 1 ? rest[0] : arena.mul(rest);
}

// A positive rational number base p/q as (p, q), both in 64 bits;
// nothing for any other base.
std::optional<std::pair<std::int64_t, std::int64_t>> number_base(Atom base) {
    const std::optional<Rational> r = terms::rational_of(base);
    if (!r || r->sign() <= 0) return std::nullopt;
    const std::optional<std::int64_t> p = r->numer().to_i64(), q = r->denom().to_i64();
    if (!p || !q) return std::nullopt;
    return std::pair{*p, *q};
}

// The distinct numbers n >= 2 in the numerators and denominators of the
// number bases of powers with x in the exponent (1/2 gives 2, 2/3 gives 2
// and 3), refined by gcds into pairwise coprime numbers (6, 2 and 3 into
// 2 and 3; 4 and 2 into 2); empty for fewer than two distinct bases.
std::vector<std::int64_t> coprime_bases(Atom f, Symbol x) {
    std::vector<std::int64_t> bases;
    std::vector<Atom> seen;  // the distinct bases: 1/2 beside 2 is two
    traverse::any_node(f, [&](Atom a) {
        if (!a.is_pow() || is_constant(a.exp(), x)) return false;
        const auto pq = number_base(a.base());
        if (!pq) return false;
        if (std::none_of(seen.begin(), seen.end(), [&](Atom b) { return b.same(a.base()); })) seen.push_back(a.base());
        for (std::int64_t n : {pq->first, pq->second})
            if (n >= 2 && std::find(bases.begin(), bases.end(), n) == bases.end()) bases.push_back(n);
        return bases.size() > 8;
    });
    if (seen.size() < 2 || bases.empty() || bases.size() > 8) return {};
    // a pair sharing g > 1 becomes a/g, b/g and g until none does
    for (bool refined = true; refined;) {
        refined = false;
        for (std::size_t i = 0; i < bases.size() && !refined; ++i)
            for (std::size_t j = i + 1; j < bases.size() && !refined; ++j) {
                const std::int64_t g = std::gcd(bases[i], bases[j]);
                if (g == 1) continue;
                const std::int64_t a = bases[i] / g, b = bases[j] / g;
                bases.erase(bases.begin() + static_cast<std::ptrdiff_t>(j));
                bases.erase(bases.begin() + static_cast<std::ptrdiff_t>(i));
                for (std::int64_t v : {a, b, g})
                    if (v > 1 && std::find(bases.begin(), bases.end(), v) == bases.end()) bases.push_back(v);
                refined = true;
            }
    }
    std::sort(bases.begin(), bases.end());
    return bases;
}

// The integrand in the form the stages read: a constant base a^e as
// exp(e*log(a)), and trigonometric quotients in a product cancelled.
Atom prepare(AtomArena& arena, Atom f, Symbol x) {
    struct Prep {
        AtomArena& arena;
        Symbol x;
        bool changed = false;
        bool exp_base = false;  // as changed before opening constant factors
        Atom leave(const traverse::Node<Atom>& n) {
            if (n.atom.is_num() || n.atom.is_var()) return n.atom;
            Atom a = traverse::rebuild(arena, n.atom, n.kids);
            if (a.is_pow() && is_constant(a.base(), x) && !is_constant(a.exp(), x) &&
                !(a.base().is_num() && a.base().num() <= 0)) {
                changed = exp_base = true;
                // Distributed over a sum, so a linear exponent stays linear in form.
                const Atom l = log_of_base(a.base());
                std::vector<Atom> terms;
                if (a.exp().is_add()) {
                    for (Atom t : a.exp().args()) terms.push_back(arena.mul({t, l}));
                } else {
                    terms.push_back(arena.mul({a.exp(), l}));
                }
                return arena.fun("exp", {terms.size() == 1 ? terms[0] : arena.add(terms)});
            }
            if (auto o = open_constant_factors(a)) {
                changed = true;
                a = *o;
            }
            if (auto h = log_as_asinh(a)) {
                changed = true;
                return *h;
            }
            if (auto h = square_root_identity(a)) {
                changed = true;
                return *h;
            }
            // sin(3*atan(x)) and its kin are algebraic
            if (!is_constant(a, x))
                if (auto w = inverse_trig::trig_of_inverse(arena, a)) {
                    changed = true;
                    return *w;
                }
            if (a.is_mul()) {
                if (auto e = merge_exponentials(arena, a, x, exp_base)) {
                    changed = true;
                    a = *e;
                }
            }
            if (a.is_mul()) {
                if (auto c = cancel_trig_product(arena, a)) {
                    changed = exp_base = true;
                    return *c;
                }
            }
            return a;
        }
        // Pairwise coprime numbers that every number base of the
        // integrand is a product of, when it has two bases or more.
        std::vector<std::int64_t> coprime{};
        // log(n) as the sum of e*log(q) over n = the product of the q^e
        // in `coprime`: logarithms of coprime numbers are independent over
        // Q, so 4^x is (2^x)^2 beside 2^x, and 6^x/(2^x*3^x) is 1, not
        // an exponential divided by log(6) - log(2) - log(3).
        // A base p/q takes the logarithms of p less those of q: (1/2)^x*2^x is 1.
        Atom log_of_base(Atom base) {
            const auto pq = coprime.empty() ? std::nullopt : number_base(base);
            if (!pq) return arena.fun("log", {base});
            auto [n, d] = *pq;
            std::vector<Atom> terms;
            for (std::int64_t q : coprime) {
                std::int64_t e = 0;
                while (n % q == 0) n /= q, ++e;
                while (d % q == 0) d /= q, --e;
                if (e == 1) terms.push_back(arena.fun("log", {arena.num(q)}));
                if (e != 0 && e != 1) terms.push_back(arena.mul({arena.num(e), arena.fun("log", {arena.num(q)})}));
            }
            if (n != 1 || d != 1 || terms.empty()) return arena.fun("log", {base});
            return terms.size() == 1 ? terms[0] : arena.add(terms);
        }
        // log(u + sqrt(u^2 + 1)) as asinh(u), equal for every real u: its
        // derivative is then 1/sqrt(u^2 + 1)*u' in form, which a kernel
        // reads (log(x + sqrt(1 + x^2))/sqrt(1 + x^2)).
        std::optional<Atom> log_as_asinh(Atom a) {
            if (!(a.is_fun() && a.name().name() == "log" && a.args().size() == 1)) return std::nullopt;
            const Atom s = a.args()[0];
            if (!s.is_add() || s.args().size() != 2 || is_constant(s, x)) return std::nullopt;
            for (int i = 0; i < 2; ++i) {
                const Atom u = s.args()[i], r = s.args()[1 - i];
                if (!(r.is_fun() && r.name().name() == "sqrt" && r.args().size() == 1)) continue;
                const Atom want = zelk_atom::normalize::normalize(
                    arena, terms::collect_terms(arena, arena.add({arena.pow(u, arena.num(2)), arena.num(1)})));
                const Atom got = zelk_atom::normalize::normalize(arena, terms::collect_terms(arena, r.args()[0]));
                if (want == got) return arena.fun("asinh", {u});
            }
            return std::nullopt;
        }
        // (A - A*sin(u)^2)^(k/2) as A^(k/2)*|cos(u)|^k, and so on for
        // cos, sinh and A + A*cosh(u) = 2*A*cosh(u/2)^2 (A > 0 a number, k
        // odd): the forms a trigonometric substitution leaves. |trig| only
        // for k > 0, where its stage answers.
        std::optional<Atom> square_root_identity(Atom a) {
            Atom h;
            std::int64_t k = 1;
            if (a.is_fun() && a.name().name() == "sqrt" && a.args().size() == 1) {
                h = a.args()[0];
            } else if (a.is_pow()) {
                const std::optional<terms::RatPair> e = terms::rat_of(a.exp());
                if (!e || e->second != 2 || e->first < -9 || e->first > 9) return std::nullopt;
                h = a.base();
                k = e->first;
            } else {
                return std::nullopt;
            }
            if (!h.is_add() || h.args().size() != 2 || is_constant(h, x)) return std::nullopt;
            for (int i = 0; i < 2; ++i) {
                const std::optional<terms::RatPair> A = terms::rat_of(h.args()[i]);
                if (!A || A->first <= 0) continue;
                std::optional<terms::RatPair> B = terms::RatPair{1, 1};
                std::optional<Atom> call;
                for (Atom g : factors_of(h.args()[1 - i])) {
                    if (const auto c = terms::rat_of(g); c && !call && B->first == 1 && B->second == 1) {
                        B = c;
                    } else if (!call && !is_constant(g, x)) {
                        call = g;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!call || B->second != A->second || (B->first != A->first && B->first != -A->first)) return std::nullopt;
                const bool plus = B->first == A->first;
                const Atom a_num = rat_atom(arena, A->first, A->second);
                const bool squared = call->is_pow() && call->exp().is_num(2) && call->base().is_fun() &&
                                     call->base().args().size() == 1;
                const Atom fn = squared ? call->base() : *call;
                if (!fn.is_fun() || fn.args().size() != 1) return std::nullopt;
                const std::string_view name = fn.name().name();
                const Atom u = fn.args()[0];
                Atom scale, base;
                if (!squared && name == "cosh" && plus) {
                    scale = arena.mul({arena.num(2), a_num});
                    base = arena.fun("cosh", {arena.mul({rat_atom(arena, 1, 2), u})});
                } else if (squared && name == "sinh" && plus) {
                    scale = a_num;
                    base = arena.fun("cosh", {u});
                } else if (squared && (name == "sin" || name == "cos") && !plus && k > 0) {
                    scale = a_num;
                    base = arena.fun("abs", {arena.fun(name == "sin" ? "cos" : "sin", {u})});
                } else {
                    return std::nullopt;
                }
                return arena.mul({arena.pow(scale, rat_atom(arena, k, 2)), int_pow(arena, base, k)});
            }
            return std::nullopt;
        }
        // (c*u)^n for an integer n and c free of x as c^n*u^n: the
        // elementary pass takes c^n out, so sin(x)/(4*x^2) reads as
        // sin(x)/x^2 to the stages.
        std::optional<Atom> open_constant_factors(Atom a) {
            if (!a.is_pow() || !a.exp().is_num() || !a.base().is_mul()) return std::nullopt;
            std::vector<Atom> constants, varying;
            for (Atom f : a.base().args()) (is_constant(f, x) ? constants : varying).push_back(f);
            if (constants.empty() || varying.empty()) return std::nullopt;
            const Atom c = constants.size() == 1 ? constants[0] : arena.mul(constants);
            const Atom u = varying.size() == 1 ? varying[0] : arena.mul(varying);
            return arena.mul({arena.pow(c, a.exp()), arena.pow(u, a.exp())});
        }
    } prep{arena, x};
    prep.coprime = coprime_bases(f, x);
    const Atom r = traverse::post_order<Atom>(f, prep);
    if (!prep.changed) return f;
    const Atom n = zelk_atom::normalize::normalize(arena, r);
    if (!prep.exp_base) return n;
    // An exponent whose slope collects to 0 (2^x*2^(-x), (1/2)^x*6^x/3^x
    // over coprime logarithms) is a constant: the stages would divide by it.
    bool flat = false;
    const Atom m = map_nodes(arena, n, [&](Atom a) -> Atom {
        if (!(a.is_fun() && a.name().name() == "exp" && a.args().size() == 1 && !is_constant(a, x))) return a;
        const std::optional<LinearForm> lf = linear_form(arena, a.args()[0], x);
        const auto tidy = [&](Atom t) { return zelk_atom::normalize::normalize(arena, terms::collect_terms(arena, t)); };
        if (!lf || !tidy(lf->a).is_num(0)) return a;
        flat = true;
        return arena.fun("exp", {tidy(lf->c)});
    });
    return flat ? zelk_atom::normalize::normalize(arena, m) : n;
}

}  // namespace

Atom fold_linear_squares(AtomArena& arena, Atom f, Symbol x, bool fold_here) {
    // Whether a node may be folded depends on its place under its parent, so
    // a node's walk gives it rebuilt with its children folded where it lets
    // them be: that is the same wherever the node occurs, and shared
    // subterms are walked once.
    struct Fold {
        AtomArena& arena;
        Symbol x;
        traverse::Memo<Atom> squares{};
        Atom folded(Atom a) {
            if (!a.is_add()) return a;
            auto [it, fresh] = squares.try_emplace(a, a);
            if (fresh) {
                if (auto q = fold_square(arena, a, x)) it->second = *q;
            }
            return it->second;
        }
        Atom leave(const traverse::Node<Atom>& n) {
            if (n.atom.is_num() || n.atom.is_var()) return n.atom;
            std::vector<Atom> kids(n.kids.begin(), n.kids.end());
            for (std::size_t i = 0; i < kids.size(); ++i) {
                const bool here = n.atom.is_fun() ? n.atom.name().name() != "sqrt"
                                  : n.atom.is_pow() && i == 0 ? n.atom.exp().is_num()
                                                              : true;
                if (here) kids[i] = folded(kids[i]);
            }
            return traverse::rebuild(arena, n.atom, kids);
        }
    } fold{arena, x};
    traverse::Memo<Atom> memo;
    const Atom r = traverse::post_order<Atom>(f, fold, &memo);
    return fold_here ? fold.folded(r) : r;
}

namespace {

// The elementary pass on f whose linear squares are folded: the terms of a
// sum and the varying part of a product are again, so they come back here
// without a new fold (it walks the whole integrand).
Atom elementary(AtomArena& arena, Atom f, Symbol x, IntegrateCall call) {
    if (call.depth >= kMaxDepth) return fallback(arena, f, x);
    auto driver = [&] { return try_risch_or_fallback(arena, f, x, call); };
    std::optional<Atom> r;
    switch (f.kind()) {
        case zelk_atom::Kind::Num: return arena.mul({f, arena.var(x)});
        case zelk_atom::Kind::Var:
            if (is_var_named(f, x)) return arena.mul({arena.pow(f, arena.num(2)), recip(arena, arena.num(2))});
            return arena.mul({f, arena.var(x)});
        case zelk_atom::Kind::Add: {
            // Term by term, never the whole sum to the driver; a raw sum of
            // sums counts as its terms, so no recursion follows its nesting.
            std::vector<Atom> terms, parts;
            flatten_add(f.args(), terms);
            parts.reserve(terms.size());
            for (Atom t : terms) parts.push_back(elementary(arena, t, x, call));
            return arena.add(parts);
        }
        case zelk_atom::Kind::Mul: {
            std::vector<Atom> constants, varying;
            for (Atom factor : f.args()) (is_constant(factor, x) ? constants : varying).push_back(factor);
            if (varying.empty()) return arena.mul({f, arena.var(x)});
            // Without a constant factor the varying part is f itself: the
            // driver's turn at once, exponentials merged first.
            if (constants.empty()) {
                if (auto m = merge_exponentials(arena, f, x, false))
                    return elementary(arena, zelk_atom::normalize::normalize(arena, *m), x, call.nested());
                return driver();
            }
            const Atom g = varying.size() == 1 ? varying[0] : arena.mul(varying);
            const Atom inner = elementary(arena, g, x, call.nested());
            if (is_fallback(inner)) return driver();
            constants.push_back(inner);
            return arena.mul(constants);
        }
        case zelk_atom::Kind::Pow: r = integrate_power(arena, f, x); break;
        case zelk_atom::Kind::Fun: r = integrate_function(arena, f, x); break;
    }
    if (!r) return driver();
    return *r;
}

}  // namespace

Atom integrate_raw(AtomArena& arena, Atom f, Symbol x, IntegrateCall call) {
    if (call.depth >= kMaxDepth) return fallback(arena, f, x);
    if (contains_three_term_sum(f)) f = fold_linear_squares(arena, f, x, true);
    return elementary(arena, f, x, call);
}

namespace {

bool has_special_call(Atom r) {
    constexpr std::string_view kSpecial[] = {"erf", "erfc", "erfi", "fresnels",  "fresnelc",  "Si",        "Ci",
                                             "Shi", "Chi",  "Ei",   "li",        "EllipticE", "EllipticF", "EllipticPi"};
    return zelk_atom::traverse::any_node(r, [&](Atom a) {
        return a.is_fun() && std::find(std::begin(kSpecial), std::end(kSpecial), a.name().name()) != std::end(kSpecial);
    });
}

}  // namespace

namespace {

// (k*u)^e for a number k (a fraction too) and an integer e as k^e*u^e:
// (-1*a)^-1 is -1*a^-1, (3*b)^2 is 9*b^2, (sqrt(2)*2^-1)^-1 is 2*sqrt(2)^-1.
Atom open_number_powers(AtomArena& arena, Atom r) {
    return map_nodes(arena, r, [&](Atom a) -> Atom {
        if (!a.is_pow() || !a.exp().is_num() || !a.base().is_mul()) return a;
        const std::span<const Atom> fs = a.base().args();
        const auto k = std::find_if(fs.begin(), fs.end(), [](Atom f) { return terms::rat_of(f).has_value(); });
        if (k == fs.end()) return a;
        const terms::RatPair q = *terms::rat_of(*k);
        const std::optional<Atom> kn = num_pow_exact(arena, q.first, a.exp().num());
        const std::optional<Atom> kd = num_pow_exact(arena, q.second, -a.exp().num());
        if (!kn || !kd) return a;
        const Atom kp = kd->is_num(1) ? *kn : arena.mul({*kn, *kd});
        std::vector<Atom> rest;
        for (auto it = fs.begin(); it != fs.end(); ++it)
            if (it != k) rest.push_back(*it);
        const Atom u = rest.size() == 1 ? rest[0] : arena.mul(rest);
        return arena.mul({kp, arena.pow(u, a.exp())});
    });
}

// The numbers of a sum added into one: x^(1 + 2^-1) is x^(3*2^-1).
Atom fold_number_sums(AtomArena& arena, Atom r) {
    return map_nodes(arena, r, [&](Atom a) -> Atom {
        if (!a.is_add()) return a;
        std::optional<terms::Rat> sum = terms::Rat(0);
        std::vector<Atom> rest;
        std::size_t numbers = 0;
        for (Atom t : a.args()) {
            const std::optional<terms::RatPair> q = terms::rat_of(t);
            if (!q) {
                rest.push_back(t);
                continue;
            }
            ++numbers;
            const std::optional<terms::Rat> v = terms::Rat::make(q->first, q->second);
            sum = sum && v ? *sum + *v : std::nullopt;
        }
        if (numbers < 2 || !sum || !terms::narrow_i64(sum->num()) || !terms::narrow_i64(sum->den())) return a;
        const Atom n = rat_atom(arena, *terms::narrow_i64(sum->num()), *terms::narrow_i64(sum->den()));
        if (rest.empty()) return n;
        if (!n.is_num(0)) rest.push_back(n);
        return rest.size() == 1 ? rest[0] : arena.add(rest);
    });
}

// Odd and even functions of a negative number with the sign taken out:
// sin(-1) is -sin(1), cos(-1/2) is cos(1/2).
Atom fold_negative_arguments(AtomArena& arena, Atom r) {
    static constexpr std::string_view kOdd[] = {"sin",  "tan",  "cot",  "csc",  "sinh", "tanh", "coth", "csch", "asin",
                                                "atan", "asinh", "atanh", "erf", "erfi", "Si",   "Shi"};
    static constexpr std::string_view kEven[] = {"cos", "sec", "cosh", "sech"};
    return map_nodes(arena, r, [&](Atom a) -> Atom {
        if (!a.is_fun() || a.args().size() != 1) return a;
        const std::optional<terms::RatPair> q = terms::rat_of(a.args()[0]);
        if (!q || q->first >= 0 || q->first == INT64_MIN) return a;
        const std::string_view h = a.name().name();
        const bool odd = std::find(std::begin(kOdd), std::end(kOdd), h) != std::end(kOdd);
        if (!odd && std::find(std::begin(kEven), std::end(kEven), h) == std::end(kEven)) return a;
        const Atom call = arena.fun(h, {rat_atom(arena, -q->first, q->second)});
        return odd ? arena.mul({arena.num(-1), call}) : call;
    });
}

// sqrt(n) and n^(+-1/2) for an integer n > 1 as a number times the root of
// the square-free rest: sqrt(48) is 4*sqrt(3).
Atom square_free_roots(AtomArena& arena, Atom r) {
    return map_nodes(arena, r, [&](Atom a) -> Atom {
        const bool call = a.is_fun() && a.name().name() == "sqrt" && a.args().size() == 1;
        Atom n = call ? a.args()[0] : a.is_pow() ? a.base() : a;
        // sqrt(4*k) is 2*sqrt(k) for every k: a positive number factor
        // comes out of a principal root.
        std::optional<Atom> rest;
        if (n.is_mul() && n.args().size() >= 2 && n.args()[0].is_num() && n.args()[0].num() >= 4) {
            rest = n.args().size() == 2 ? n.args()[1] : arena.mul(n.args().subspan(1));
            n = n.args()[0];
        }
        if (!n.is_num() || n.num() < 4) return a;
        std::int64_t sign = 1;
        if (!call) {
            const std::optional<terms::RatPair> e = a.is_pow() ? terms::rat_of(a.exp()) : std::nullopt;
            if (!e || e->second != 2 || (e->first != 1 && e->first != -1)) return a;
            sign = e->first;
        }
        std::int64_t m = n.num();
        const std::int64_t k = terms::take_square_part(m, 10000);
        if (k == 1) return a;
        const Atom under = !rest ? arena.num(m) : m == 1 ? *rest : arena.mul({arena.num(m), *rest});
        const Atom root = !rest && m == 1 ? arena.num(1) : call ? arena.fun("sqrt", {under}) : arena.pow(under, a.exp());
        return arena.mul({sign > 0 ? arena.num(k) : rat_atom(arena, 1, k), root});
    });
}

// n^(k/2) for an integer |n| > 1 and odd k as a whole power of n times
// sqrt(n) or its inverse: 3^(3/2) is 3*sqrt(3), sqrt(2)^-3 is
// sqrt(2)^-1/2, 3^(-1/2) is sqrt(3)^-1; (-3)^(3/2) is -3*sqrt(-3), on the
// principal branch as well, for (-3)^(k/2) = exp(k/2*log(-3)).
Atom split_surd_powers(AtomArena& arena, Atom r) {
    return map_nodes(arena, r, [&](Atom a) -> Atom {
        const std::optional<std::pair<Atom, std::int64_t>> rf = root_factor(a);
        if (!rf || !rf->first.is_num() || (rf->first.num() > -2 && rf->first.num() < 2)) return a;
        // n^(1/2) and n^(-1/2) as the root itself: sqrt(3)^-1, not 3^(-1*(2^-1)).
        if (rf->second == 1 || rf->second == -1) {
            if (a.is_fun()) return a;
            const Atom root = arena.fun("sqrt", {rf->first});
            return rf->second == 1 ? root : arena.pow(root, arena.num(-1));
        }
        const std::int64_t k = rf->second, whole = k > 0 ? (k - 1) / 2 : (k + 1) / 2;
        const std::optional<Atom> w = num_pow_exact(arena, rf->first.num(), whole);
        if (!w) return a;
        const Atom root = arena.fun("sqrt", {rf->first});
        return arena.mul({*w, k > 0 ? root : arena.pow(root, arena.num(-1))});
    });
}

// k*sqrt(n)^-1 in a product, for integers n > 1 dividing k, as
// (k/n)*sqrt(n): atan(2*x/sqrt(2)) is atan(sqrt(2)*x).
Atom divided_roots(AtomArena& arena, Atom r) {
    return map_nodes(arena, r, [&](Atom a) -> Atom {
        if (!a.is_mul()) return a;
        const std::span<const Atom> fs = a.args();
        const auto k = std::find_if(fs.begin(), fs.end(), [](Atom f) { return f.is_num(); });
        if (k == fs.end()) return a;
        const auto root = std::find_if(fs.begin(), fs.end(), [&](Atom f) {
            if (!f.is_pow() || !f.exp().is_num(-1) || !f.base().is_fun() || f.base().name().name() != "sqrt") return false;
            const Atom n = f.base().args()[0];
            return n.is_num() && n.num() > 1 && k->num() % n.num() == 0;
        });
        if (root == fs.end()) return a;
        std::vector<Atom> out;
        for (auto it = fs.begin(); it != fs.end(); ++it) {
            if (it == k) {
                out.push_back(arena.num(k->num() / root->base().args()[0].num()));
            } else if (it == root) {
                out.push_back(root->base());
            } else {
                out.push_back(*it);
            }
        }
        return arena.mul(out);
    });
}

}  // namespace

Atom tidy(AtomArena& arena, Atom r) {
    // sinh(2*asinh(x)) from a substitution's answer, algebraic
    r = map_nodes(arena, r, [&](Atom a) { return inverse_trig::trig_of_inverse(arena, a).value_or(a); });
    const auto calculus = rules::calculus_rules(arena);
    // the calculus set begins with the default one
    const auto defaults = std::span(calculus).first(zelk_rewrite::rules::kDefaultRuleCount);
    r = zelk_rewrite::simplify::simplify(arena, r, defaults, 20);
    r = zelk_rewrite::simplify::simplify(arena, r, calculus, 10);
    // Numbers in a product folded into one fraction: no 3*3^-1 is left.
    using zelk_atom::normalize::normalize;
    r = normalize(arena, split_surd_powers(arena, fold_number_sums(arena, normalize(arena, r))));
    r = normalize(arena, square_free_roots(arena, r));
    r = normalize(arena, open_number_powers(arena, fold_negative_arguments(arena, r)));
    r = normalize(arena, divided_roots(arena, r));
    return normalize(arena, sqrt_quadratic::fold_numeric_rationals(arena, r));
}

namespace {

// Every call in f is an exp or a log: f lies in a tower the Risch stage
// reads whole (trigonometric and algebraic terms go by parts below).
bool is_elementary_tower_sum(Atom f, Symbol x) {
    bool other = false, any = false;
    zelk_atom::traverse::any_node(f, [&](Atom a) {
        if (a.is_fun()) {
            const std::string_view h = a.name().name();
            if (h == "exp" || h == "log") {
                any = any || !is_constant(a, x);
            } else {
                other = true;
            }
        }
        if (a.is_pow() && !a.exp().is_num()) other = true;
        return other;
    });
    return any && !other;
}

// f as a sum: itself, or a product over one written out; nothing else.
std::optional<Atom> as_sum(AtomArena& arena, Atom f) {
    if (f.is_add()) return f;
    if (!f.is_mul() || node_count(f) > kSumPartsMaxNodes) return std::nullopt;
    const std::optional<Atom> e = expand::expand_bounded(arena, f);
    if (!e || !e->is_add()) return std::nullopt;
    return e;
}

// f with the sums under negative powers written with the factors their
// terms share in front.
Atom common_denominator_factors(AtomArena& arena, Atom f, Symbol x) {
    return map_nodes(arena, f, [&](Atom a) -> Atom {
        if (!a.is_pow() || !a.base().is_add() || is_constant(a.base(), x)) return a;
        const std::optional<terms::RatPair> e = terms::rat_of(a.exp());
        if (!e || e->first >= 0) return a;
        const Atom b = common_factors_out(arena, a.base());
        return b.same(a.base()) ? a : arena.pow(b, a.exp());
    });
}

// A sum holding 1/L^m (m >= 2, maybe inside a power of a product, L a
// logarithm or an inverse trigonometric call) that is the derivative of a
// quotient u/L^(m - 1), with the rest integrated term by term: before the
// elementary pass, which would spend its budgets on the halves, none of
// which closes alone.
std::optional<Atom> quotient_first(AtomArena& arena, Atom g, Symbol x, bool rules) {
    const bool log_power = zelk_atom::traverse::any_node(g, [&](Atom a) {
        return a.is_pow() && a.exp().is_num() && (a.exp().num() <= -2 || a.exp().num() >= 2) &&
               is_quotient_call(a.base(), x);
    });
    if (!log_power) return std::nullopt;
    const std::optional<Atom> sum = as_sum(arena, g);
    if (!sum) return std::nullopt;
    std::vector<Atom> terms;
    flatten_add(sum->args(), terms);
    std::optional<QuotientSplit> q = integrate_log_quotient(arena, terms, x);
    if (!q) return std::nullopt;
    if (q->rest.empty()) return q->antiderivative;
    const Atom rest = q->rest.size() == 1 ? q->rest[0] : arena.add(q->rest);
    return arena.add({q->antiderivative, integrate_raw(arena, rest, x, IntegrateCall::top(rules))});
}

// r without the x-free terms of its sum (the -2 or -pi/24 a stage's shift
// leaves): an antiderivative needs no constant. An unevaluated r stays.
Atom without_constant_terms(AtomArena& arena, Atom r, Symbol x) {
    if (!r.is_add() || contains_integral(r)) return r;
    std::vector<Atom> kept;
    for (Atom t : r.args())
        if (!is_constant(t, x)) kept.push_back(t);
    if (kept.size() == r.args().size() || kept.empty()) return r;
    return zelk_atom::normalize::normalize(arena, kept.size() == 1 ? kept[0] : arena.add(kept));
}

}  // namespace

Atom integrate_with_options(AtomArena& arena, Atom f, Symbol x, bool rules) {
    // Constant calls and the numbers of a sum folded first: a coefficient
    // sqrt(2)^2/4 - 1/2 is 0, not a Gaussian's rate to divide by.
    using zelk_atom::normalize::normalize;
    const Atom folded = terms::fold_constant_calls(arena, normalize(arena, f));
    const Atom g = prepare(arena, normalize(arena, fold_number_sums(arena, folded)), x);
    const TopLevelScope scope;
    reset_budgets();
    try {
        const std::optional<Atom> quotient = quotient_first(arena, g, x, rules);
        Atom r = quotient ? *quotient : integrate_raw(arena, g, x, IntegrateCall::top(rules));
        // The sum as a whole (a product over one written out first), last,
        // with fresh budgets: every answer the terms gave stays as it was.
        std::optional<Atom> sum;
        if (contains_integral(r)) {
            sum = g;
            if (!g.is_add() && g.is_mul() && node_count(g) <= kSumPartsMaxNodes) sum = expand::expand_bounded(arena, g);
            if (sum && !sum->is_add()) sum.reset();
        }
        // The sum as one element of its tower: halves that are not
        // elementary alone ((1 + x)*exp(x)/(1 + x*exp(x))^2 written out).
        if (sum && is_elementary_tower_sum(*sum, x)) {
            refill_budgets();
            if (const std::optional<Atom> whole = risch::risch_integrate(arena, *sum, x.name());
                whole && !contains_integral(*whole)) {
                r = *whole;
                sum.reset();
            }
        }
        if (sum) {
            refill_budgets();
            std::vector<Atom> terms, parts;
            flatten_add(sum->args(), terms);
            for (Atom t : terms) parts.push_back(integrate_raw(arena, t, x, IntegrateCall::top(rules)));
            if (auto whole = integrate_sum_by_parts(arena, terms, parts, x, IntegrateCall::top(rules))) {
                r = *whole;
            } else if (auto product = integrate_product_derivative(arena, terms, x)) {
                r = *product;
            }
        }
        // A sum under a negative power with a factor every term shares, out
        // in front: 1/(c*y + y*log(y)) is 1/(y*(c + log(y))).
        if (contains_integral(r)) {
            const Atom h = zelk_atom::normalize::normalize(arena, common_denominator_factors(arena, g, x));
            if (!h.same(g)) {
                refill_budgets();
                if (const Atom w = integrate_raw(arena, h, x, IntegrateCall::top(rules)); !contains_integral(w)) r = w;
            }
        }
        r = tidy(arena, r);
        r = zelk_atom::normalize::normalize(arena, cancel_parameter_quotients(arena, r, x));
        r = without_constant_terms(arena, r, x);
        if (!contains_integral(r)) {
            r = continuous_reciprocal_atans(arena, r, x);
            // Stages that write atan(alpha + beta*tan(u)) without the
            // continuous form (a sum's parts, the rational stages).
            r = continuous_tan_atans(arena, r, x, true);
        }
        // Sums of special-function answers often cancel or repeat in pairs
        // (the Fresnel terms of x^2*cos(x^2) + sin(x^2)/2, the EllipticE
        // halves of the two partial fractions of (x^2 + 1)/((x^2 - 1)*sqrt(x^4 - 1))):
        // like terms collected.
        if (has_special_call(r)) {
            r = zelk_atom::normalize::normalize(arena, terms::collect_terms(arena, r));
        } else if (r.is_add() && node_count(r) <= kCollectNodes) {
            // Parts of a sum answered by different roads can repeat a term
            // with both signs (-4*A + 4*A from sqrt(x)*log(x)^2's derivative).
            const Atom c = zelk_atom::normalize::normalize(arena, terms::collect_terms(arena, r));
            if (node_count(c) < node_count(r)) r = c;
        }
        return r;
    } catch (const zelk_atom::DepthError&) {
        // An antiderivative past the nesting limit is no answer: the
        // integral stays unevaluated (itself refused one level deeper).
        return zelk_atom::normalize::normalize(arena, fallback(arena, g, x));
    }
}

Atom integrate_heuristic(AtomArena& arena, Atom f, Symbol x) {
    const Atom g = prepare(arena, zelk_atom::normalize::normalize(arena, f), x);
    const TopLevelScope scope;
    reset_budgets();
    try {
        if (auto r = heuristic_stage(arena, g, x, 0)) return tidy(arena, *r);
    } catch (const zelk_atom::DepthError&) {
    }
    return zelk_atom::normalize::normalize(arena, fallback(arena, f, x));
}

}  // namespace zelk_calc::integral
