#include "calc/integral/special.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <limits>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/terms/collect.hpp"

namespace zelk_calc::integral::special {

namespace traverse = zelk_atom::traverse;

namespace {

constexpr std::array<std::string_view, 8> kHeadNames = {"erf", "erfc", "erfi", "Si", "Ci", "Shi", "Chi", "Ei"};

bool is_call1(Atom a, std::string_view name) {
    return a.is_fun() && a.args().size() == 1 && a.name().name() == name;
}
bool is_x_pow(Atom a, Atom x, std::int64_t e) {
    return a.is_pow() && is_var_named(a.base(), x.name()) && a.exp().is_num(e);
}

Atom num(AtomArena& arena, std::int64_t v) { return arena.num(v); }
Atom call(AtomArena& arena, std::string_view name, Atom arg) { return arena.fun(name, {arg}); }
Atom call2(AtomArena& arena, std::string_view name, Atom a, Atom b) { return arena.fun(name, {a, b}); }
Atom pi(AtomArena& arena) { return arena.var("pi"); }
Atom sqrt_of(AtomArena& arena, Atom a) { return call(arena, "sqrt", a); }
Atom recip(AtomArena& arena, std::int64_t n) { return powi_clean(arena, num(arena, n), -1); }
// (n)^-1 written as 1 for n = 1.
Atom recip_or_one(AtomArena& arena, std::int64_t n) { return n == 1 ? num(arena, 1) : recip(arena, n); }

// binom(j, i) by the product formula, exact for j <= 8.
std::int64_t binom(std::int64_t j, std::int64_t i) {
    const std::int64_t k = std::min(i, j - i);
    std::int64_t r = 1;
    for (std::int64_t t = 1; t <= k; ++t) r = r * (j - k + t) / t;
    return r;
}

struct Walk {
    bool free = true;  // no x below
    bool ok = true;    // a polynomial of degree <= 8
    Coeffs c;
};

}  // namespace

std::optional<Head> Head::from_name(std::string_view name) {
    for (std::size_t i = 0; i < kHeadNames.size(); ++i) {
        if (kHeadNames[i] == name) return Head{static_cast<Code>(i)};
    }
    return std::nullopt;
}

std::string_view Head::name() const { return kHeadNames[code]; }

Atom muln(AtomArena& arena, std::span<const Atom> factors) {
    std::vector<Atom> kept;
    for (Atom f : factors) {
        if (f.is_num(0)) return num(arena, 0);
        if (!f.is_num(1)) kept.push_back(f);
    }
    if (kept.empty()) return num(arena, 1);
    if (kept.size() == 1) return kept[0];
    return arena.mul(kept);
}
Atom muln(AtomArena& arena, std::initializer_list<Atom> factors) {
    return muln(arena, std::span<const Atom>(factors.begin(), factors.size()));
}

Atom addn(AtomArena& arena, std::span<const Atom> terms) {
    std::vector<Atom> kept;
    for (Atom t : terms) {
        if (!t.is_num(0)) kept.push_back(t);
    }
    if (kept.empty()) return num(arena, 0);
    if (kept.size() == 1) return kept[0];
    return arena.add(kept);
}
Atom addn(AtomArena& arena, std::initializer_list<Atom> terms) {
    return addn(arena, std::span<const Atom>(terms.begin(), terms.size()));
}

Atom powi_clean(AtomArena& arena, Atom base, std::int64_t n) {
    if (n == 0) return num(arena, 1);
    if (base.is_num()) {
        const std::int64_t c = base.num();
        if (c == -1) return num(arena, n % 2 != 0 ? -1 : 1);
        if (c == 1) return num(arena, 1);
        if (c == 0) return n > 0 ? num(arena, 0) : arena.pow(base, num(arena, n));
        if (n > 0 && n < (std::int64_t{1} << 32)) {
            std::int64_t r = 1, b = c;
            std::uint64_t e = static_cast<std::uint64_t>(n);
            bool overflow = false;
            while (e != 0 && !overflow) {
                if ((e & 1U) != 0 && __builtin_mul_overflow(r, b, &r)) overflow = true;
                e >>= 1U;
                if (e != 0 && __builtin_mul_overflow(b, b, &b)) overflow = true;
            }
            if (!overflow) return num(arena, r);
        }
    }
    if (n == 1) return base;
    return arena.pow(base, num(arena, n));
}

Atom negate(AtomArena& arena, Atom t) {
    if (t.is_num() && t.num() != std::numeric_limits<std::int64_t>::min()) return num(arena, -t.num());
    return arena.mul({num(arena, -1), t});
}

std::optional<Coeffs> poly_mul(AtomArena& arena, const Coeffs& p, const Coeffs& q) {
    if (p.empty() || q.empty()) return Coeffs{};
    if (p.size() + q.size() - 1 > kMaxCoeffs) return std::nullopt;
    std::vector<std::vector<Atom>> terms(p.size() + q.size() - 1);
    for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i].is_num(0)) continue;
        for (std::size_t j = 0; j < q.size(); ++j) {
            if (q[j].is_num(0)) continue;
            terms[i + j].push_back(muln(arena, {p[i], q[j]}));
        }
    }
    Coeffs out;
    for (const auto& t : terms) out.push_back(addn(arena, t));
    return out;
}

std::optional<Coeffs> poly_coeffs(AtomArena& arena, Atom f, Symbol x) {
    Walk w = traverse::fold<Walk>(f, [&](const traverse::Node<Walk>& n) {
        Walk r;
        const Atom a = n.atom;
        for (const Walk& k : n.kids) {
            if (!k.free) r.free = false;
            if (!k.ok) r.ok = false;
        }
        if (is_var_named(a, x)) r.free = false;
        if (r.free) {
            r.c = {a};
            return r;
        }
        if (!r.ok) return r;
        if (a.is_var()) {
            r.c = {num(arena, 0), num(arena, 1)};
        } else if (a.is_add()) {
            // One sum per entry: a long sum stays flat, not a chain as deep as it is long.
            std::vector<std::vector<Atom>> terms(1);
            for (const Walk& k : n.kids) {
                if (k.c.size() > kMaxCoeffs) return Walk{false, false, {}};
                if (k.c.size() > terms.size()) terms.resize(k.c.size());
                for (std::size_t i = 0; i < k.c.size(); ++i) terms[i].push_back(k.c[i]);
            }
            for (const auto& t : terms) r.c.push_back(addn(arena, t));
        } else if (a.is_mul()) {
            // The x-free factors go in one product, for the same reason.
            std::vector<Atom> scale;
            r.c = {num(arena, 1)};
            for (const Walk& k : n.kids) {
                if (k.free) {
                    scale.push_back(k.c[0]);
                    continue;
                }
                auto m = poly_mul(arena, r.c, k.c);
                if (!m) return Walk{false, false, {}};
                r.c = std::move(*m);
            }
            if (!scale.empty()) {
                auto m = poly_mul(arena, {muln(arena, scale)}, r.c);
                if (!m) return Walk{false, false, {}};
                r.c = std::move(*m);
            }
        } else if (a.is_pow() && a.exp().is_num() && a.exp().num() >= 0 && a.exp().num() <= 8) {
            r.c = {num(arena, 1)};
            for (std::int64_t i = 0; i < a.exp().num(); ++i) {
                auto m = poly_mul(arena, r.c, n.kids[0].c);
                if (!m) return Walk{false, false, {}};
                r.c = std::move(*m);
            }
        } else {
            r.ok = false;
        }
        return r;
    });
    if (!w.ok) return std::nullopt;
    return std::move(w.c);
}

std::pair<bool, std::int64_t> x_power(Atom f, Symbol x) {
    if (is_var_named(f, x)) return {true, 1};
    if (f.is_pow() && is_var_named(f.base(), x) && f.exp().is_num() && f.exp().num() >= 1) {
        return {true, f.exp().num()};
    }
    return {false, 0};
}

std::optional<std::pair<Atom, std::int64_t>> neg_power_monomial(AtomArena& arena, Atom f, Symbol x) {
    auto order = [&](Atom p) -> std::optional<std::int64_t> {
        if (!p.is_pow() || !p.exp().is_num() || p.exp().num() >= 0) return std::nullopt;
        auto [is, e] = x_power(p.base(), x);
        if (!is || p.exp().num() == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        auto n = mul_i64(e, -p.exp().num());
        if (!n || *n <= 0) return std::nullopt;
        return n;
    };
    if (auto n = order(f)) return std::pair{num(arena, 1), *n};
    if (!f.is_mul()) return std::nullopt;
    std::optional<std::int64_t> found;
    std::vector<Atom> rest;
    for (Atom c : f.args()) {
        if (is_constant(c, x)) {
            rest.push_back(c);
            continue;
        }
        auto n = order(c);
        if (!n || found) return std::nullopt;
        found = n;
    }
    if (!found) return std::nullopt;
    return std::pair{muln(arena, rest), *found};
}

void flat_factors(Atom f, std::vector<Atom>& out) {
    zelk_atom::normalize::collect_mul(std::span<const Atom>(&f, 1), out);
}

bool is_x_squared(Atom w, Atom x) {
    if (!w.is_pow() || !w.exp().is_num(2)) return false;
    const Atom b = w.base();
    if (is_var_named(b, x.name())) return true;
    if (!b.is_mul()) return false;
    int xs = 0;
    for (Atom c : b.args()) {
        if (is_var_named(c, x.name())) {
            ++xs;
        } else if (!c.is_num(-1)) {
            return false;
        }
    }
    // (x*x)^2 is x^4: exactly one x.
    return xs == 1;
}

std::optional<Linear> lin_of(AtomArena& arena, Atom u, Symbol x) {
    auto lf = linear_form(arena, u, x);
    if (!lf) return std::nullopt;
    if (!is_constant(lf->a, x) || !is_constant(lf->c, x)) return std::nullopt;
    const Atom a = zelk_atom::normalize::normalize(arena, lf->a);
    const Atom b = zelk_atom::normalize::normalize(arena, lf->c);
    if (a.is_num(0)) return std::nullopt;
    return Linear{u, b, a, arena.var(x), b.is_num(0)};
}

std::optional<Atom> int_pow_exp(AtomArena& arena, Atom x, Atom k, std::int64_t n, unsigned budget) {
    if (budget == 0 || n < 0) return std::nullopt;
    const Atom e = call(arena, "exp", muln(arena, {k, x}));
    const Atom kinv = powi_clean(arena, k, -1);
    if (n == 0) return muln(arena, {e, kinv});
    auto r = int_pow_exp(arena, x, k, n - 1, budget - 1);
    if (!r) return std::nullopt;
    return addn(arena, {muln(arena, {powi_clean(arena, x, n), e, kinv}),
                        negate(arena, muln(arena, {num(arena, n), kinv, *r}))});
}

std::optional<Atom> int_pow_trig(AtomArena& arena, Atom x, std::int64_t n, Trig fn, unsigned budget) {
    if (budget == 0 || n < 0) return std::nullopt;
    Atom F;
    Trig next;
    switch (fn) {
        case Trig::Sin: F = negate(arena, call(arena, "cos", x)); next = Trig::Cos; break;
        case Trig::Cos: F = call(arena, "sin", x); next = Trig::Sin; break;
        case Trig::Sinh: F = call(arena, "cosh", x); next = Trig::Cosh; break;
        default: F = call(arena, "sinh", x); next = Trig::Sinh; break;
    }
    if (n == 0) return F;
    auto r = int_pow_trig(arena, x, n - 1, next, budget - 1);
    if (!r) return std::nullopt;
    const Atom lead = muln(arena, {powi_clean(arena, x, n), F});
    const Atom tail = muln(arena, {num(arena, n), *r});
    return addn(arena, {lead, fn == Trig::Sin ? tail : negate(arena, tail)});
}

std::optional<Atom> int_pow_exp_quad(AtomArena& arena, Atom x, std::int64_t n, std::int64_t k, unsigned budget) {
    if (k == 0 || n < 0 || budget == 0) return std::nullopt;
    if (k > (std::int64_t{1} << 40) || k < -(std::int64_t{1} << 40)) return std::nullopt;
    const Atom x2 = powi_clean(arena, x, 2);
    if (n % 2 != 0) {
        auto r = int_pow_exp(arena, x2, num(arena, k), (n - 1) / 2, budget - 1);
        if (!r) return std::nullopt;
        return muln(arena, {recip(arena, 2), *r});
    }
    if (n >= 2) {
        auto r = int_pow_exp_quad(arena, x, n - 2, k, budget - 1);
        if (!r) return std::nullopt;
        const Atom e = call(arena, "exp", muln(arena, {num(arena, k), x2}));
        return muln(arena, {recip(arena, 2 * k),
                            addn(arena, {muln(arena, {powi_clean(arena, x, n - 1), e}),
                                         negate(arena, muln(arena, {num(arena, n - 1), *r}))})});
    }
    const std::string_view g = k > 0 ? "erfi" : "erf";
    const Atom sp = sqrt_of(arena, pi(arena));
    if (k == 1 || k == -1) return muln(arena, {recip(arena, 2), sp, call(arena, g, x)});
    if (k == 2 || k == -2) {
        const Atom s2 = sqrt_of(arena, num(arena, 2));
        return muln(arena, {recip(arena, 2), sp, powi_clean(arena, s2, -1), call(arena, g, muln(arena, {s2, x}))});
    }
    return std::nullopt;
}

std::optional<Atom> int_exp_over_pow(AtomArena& arena, Atom x, Atom k, std::int64_t n, unsigned budget) {
    if (n <= 0 || budget == 0) return std::nullopt;
    if (n == 1) return call(arena, "Ei", muln(arena, {k, x}));
    auto r = int_exp_over_pow(arena, x, k, n - 1, budget - 1);
    if (!r) return std::nullopt;
    const Atom e = call(arena, "exp", muln(arena, {k, x}));
    const Atom q = recip_or_one(arena, n - 1);
    return addn(arena, {negate(arena, muln(arena, {e, powi_clean(arena, x, 1 - n), q})), muln(arena, {k, q, *r})});
}

std::optional<Atom> m_gauss(AtomArena& arena, Atom x, std::int64_t s, std::int64_t m, unsigned budget) {
    if ((s != 1 && s != -1) || m < 0 || budget == 0) return std::nullopt;
    const Atom g = call(arena, s == 1 ? "erfi" : "erf", x);
    const Atom sp = sqrt_of(arena, pi(arena));
    if (m == 0) return muln(arena, {recip(arena, 4), sp, powi_clean(arena, g, 2)});
    const Atom e = call(arena, "exp", muln(arena, {num(arena, s), powi_clean(arena, x, 2)}));
    const Atom inv2s = recip(arena, 2 * s);
    if (m == 1) {
        auto q = int_pow_exp_quad(arena, x, 0, 2 * s, budget - 1);
        if (!q) return std::nullopt;
        return addn(arena, {muln(arena, {g, e, inv2s}),
                            negate(arena, muln(arena, {num(arena, s), powi_clean(arena, sp, -1), *q}))});
    }
    auto r = m_gauss(arena, x, s, m - 2, budget - 1);
    if (!r) return std::nullopt;
    auto q = int_pow_exp_quad(arena, x, m - 1, 2 * s, budget - 1);
    if (!q) return std::nullopt;
    return muln(arena, {inv2s, addn(arena, {muln(arena, {powi_clean(arena, x, m - 1), g, e}),
                                            negate(arena, muln(arena, {num(arena, m - 1), *r})),
                                            negate(arena, muln(arena, {num(arena, 2), powi_clean(arena, sp, -1), *q}))})});
}

std::optional<std::pair<Atom, Atom>> ab_pair(AtomArena& arena, Atom x, Family family, int which, std::int64_t m,
                                             unsigned budget) {
    if (budget == 0 || m < 0) return std::nullopt;
    const bool circ = family == Family::Circular;
    const std::string_view cn = circ ? "cos" : "cosh", sn = circ ? "sin" : "sinh";
    const std::string_view s_name = circ ? (which == 0 ? "Si" : "Ci") : (which == 0 ? "Shi" : "Chi");
    const Atom sigma = num(arena, circ ? -1 : 1);
    const Atom h = recip(arena, 2);
    const Atom x2 = muln(arena, {num(arena, 2), x});
    const Atom S = call(arena, s_name, x);
    if (m == 0) {
        auto hm = [&](Atom t) { return muln(arena, {h, t}); };
        const Atom logx = call(arena, "log", x);
        const Atom C = call(arena, cn, x), Sn = call(arena, sn, x);
        if (circ && which == 0) {
            return std::pair{addn(arena, {muln(arena, {S, Sn}), negate(arena, hm(logx)), hm(call(arena, "Ci", x2))}),
                             addn(arena, {negate(arena, muln(arena, {S, C})), hm(call(arena, "Si", x2))})};
        }
        if (circ) {
            return std::pair{addn(arena, {muln(arena, {S, Sn}), negate(arena, hm(call(arena, "Si", x2)))}),
                             addn(arena, {negate(arena, muln(arena, {S, C})), hm(logx), hm(call(arena, "Ci", x2))})};
        }
        if (which == 0) {
            return std::pair{addn(arena, {muln(arena, {S, Sn}), negate(arena, hm(call(arena, "Chi", x2))), hm(logx)}),
                             addn(arena, {muln(arena, {S, C}), negate(arena, hm(call(arena, "Shi", x2)))})};
        }
        return std::pair{addn(arena, {muln(arena, {S, Sn}), negate(arena, hm(call(arena, "Shi", x2)))}),
                         addn(arena, {muln(arena, {S, C}), negate(arena, hm(logx)), negate(arena, hm(call(arena, "Chi", x2)))})};
    }
    auto prev = ab_pair(arena, x, family, which, m - 1, budget - 1);
    if (!prev) return std::nullopt;
    const Atom C2 = call(arena, cn, x2), Sn2 = call(arena, sn, x2);
    Atom w = muln(arena, {sigma, h, C2});
    Atom a = muln(arena, {h, Sn2});
    for (std::int64_t t = 1; t <= m - 1; ++t) {
        const Atom xt = powi_clean(arena, x, t);
        const Atom w_next = addn(arena, {muln(arena, {xt, sigma, h, C2}), negate(arena, muln(arena, {num(arena, t), sigma, h, a}))});
        const Atom a_next = addn(arena, {muln(arena, {xt, h, Sn2}), negate(arena, muln(arena, {num(arena, t), h, w}))});
        w = w_next;
        a = a_next;
    }
    const Atom P = m == 1 ? x : muln(arena, {powi_clean(arena, x, m), recip(arena, m)});
    const Atom kcc = muln(arena, {h, addn(arena, {P, a})});
    const Atom kss = circ ? muln(arena, {h, addn(arena, {P, negate(arena, a)})})
                          : muln(arena, {h, addn(arena, {a, negate(arena, P)})});
    const Atom ksc = muln(arena, {h, w});
    const Atom xm = powi_clean(arena, x, m);
    const Atom mm = num(arena, m);
    const Atom ka = which == 0 ? kss : ksc;
    const Atom kb = which == 0 ? ksc : kcc;
    const Atom A = addn(arena, {muln(arena, {xm, S, call(arena, sn, x)}), negate(arena, muln(arena, {mm, prev->second})),
                                negate(arena, ka)});
    const Atom B = muln(arena, {sigma, addn(arena, {muln(arena, {xm, S, call(arena, cn, x)}),
                                                    negate(arena, muln(arena, {mm, prev->first})), negate(arena, kb)})});
    return std::pair{A, B};
}

std::optional<Atom> j_ei(AtomArena& arena, const Linear& rec, std::int64_t m, std::int64_t p, unsigned budget) {
    if (budget == 0 || m < 0) return std::nullopt;
    if (p > (std::int64_t{1} << 40)) return std::nullopt;
    const Atom ainv = powi_clean(arena, rec.a, -1);
    if (m == 0) return negate(arena, muln(arena, {call2(arena, "Ei", num(arena, p + 1), rec.u), ainv}));
    if (!rec.b_zero) return std::nullopt;
    auto r = int_pow_exp(arena, rec.x, negate(arena, rec.a), m - 1, kEiBudget);
    if (!r) return std::nullopt;
    if (p == 0) return muln(arena, {ainv, *r});
    auto j = j_ei(arena, rec, m - 1, p + 1, budget - 1);
    if (!j) return std::nullopt;
    return addn(arena, {muln(arena, {ainv, *r}), negate(arena, muln(arena, {num(arena, p), ainv, *j}))});
}

std::optional<Atom> d_order(AtomArena& arena, Atom u, std::int64_t n, std::int64_t p, unsigned budget) {
    if (n < 1 || budget == 0 || n > (std::int64_t{1} << 40)) return std::nullopt;
    const Atom m1 = num(arena, -1);
    if (p == 0) return int_exp_over_pow(arena, u, m1, n + 1, kEiBudget);
    if (p < 0) {
        auto e = int_exp_over_pow(arena, u, m1, n + 1, kEiBudget);
        auto d = d_order(arena, u, n + 1, p + 1, budget - 1);
        if (!e || !d) return std::nullopt;
        return addn(arena, {*e, negate(arena, muln(arena, {num(arena, p), *d}))});
    }
    if (p >= n) return std::nullopt;
    auto d = d_order(arena, u, n - 1, p - 1, budget - 1);
    if (!d) return std::nullopt;
    const Atom q = recip_or_one(arena, n - 1);
    return addn(arena, {negate(arena, muln(arena, {call2(arena, "Ei", num(arena, p), u), powi_clean(arena, u, 1 - n), q})),
                        negate(arena, muln(arena, {q, *d}))});
}

namespace {

// A special function of a linear argument: kind 0 S(u), 1 S(u)^2, 2 Ei(p, u).
struct SpecialFactor {
    int kind;
    Head head;
    std::int64_t order;  // kind 2
    Linear lin;
};

std::optional<SpecialFactor> read_special(AtomArena& arena, Atom g, Symbol x) {
    if (g.is_fun() && g.args().size() == 1) {
        auto h = Head::from_name(g.name().name());
        if (!h) return std::nullopt;
        auto l = lin_of(arena, g.args()[0], x);
        if (!l) return std::nullopt;
        return SpecialFactor{0, *h, 0, *l};
    }
    if (g.is_pow() && g.exp().is_num(2) && g.base().is_fun() && g.base().args().size() == 1) {
        auto h = Head::from_name(g.base().name().name());
        if (!h || h->code == Head::Erfc || h->code == Head::Ei) return std::nullopt;
        auto l = lin_of(arena, g.base().args()[0], x);
        if (!l) return std::nullopt;
        return SpecialFactor{1, *h, 0, *l};
    }
    if (g.is_fun() && g.args().size() == 2 && g.name().name() == "Ei") {
        const Atom p = g.args()[0];
        if (!p.is_num() || p.num() < -8 || p.num() > 8) return std::nullopt;
        auto l = lin_of(arena, g.args()[1], x);
        if (!l) return std::nullopt;
        return SpecialFactor{2, Head{Head::Ei}, p.num(), *l};
    }
    return std::nullopt;
}

// Antiderivative in u of u^i * S(u) (kind 0) or u^i * S(u)^2 (kind 1).
std::optional<Atom> base_integral(AtomArena& arena, const SpecialFactor& sf, std::int64_t i) {
    const Atom u = sf.lin.u;
    const Atom S = call(arena, sf.head.name(), u);
    const Atom inv = recip_or_one(arena, i + 1);
    const Atom two_over_sqrt_pi = muln(arena, {num(arena, 2), powi_clean(arena, sqrt_of(arena, pi(arena)), -1)});
    std::optional<Atom> k;
    if (sf.kind == 0) {
        switch (sf.head.code) {
            case Head::Erf:
            case Head::Erfc:
            case Head::Erfi: {
                auto q = int_pow_exp_quad(arena, u, i + 1, sf.head.code == Head::Erfi ? 1 : -1, kBudget);
                if (q) k = muln(arena, {two_over_sqrt_pi, *q});
                if (k && sf.head.code == Head::Erfc) k = negate(arena, *k);
                break;
            }
            case Head::Si: k = int_pow_trig(arena, u, i, Trig::Sin, kBudget); break;
            case Head::Ci: k = int_pow_trig(arena, u, i, Trig::Cos, kBudget); break;
            case Head::Shi: k = int_pow_trig(arena, u, i, Trig::Sinh, kBudget); break;
            case Head::Chi: k = int_pow_trig(arena, u, i, Trig::Cosh, kBudget); break;
            case Head::Ei: k = int_pow_exp(arena, u, num(arena, 1), i, kBudget); break;
        }
        if (!k) return std::nullopt;
        return addn(arena, {muln(arena, {powi_clean(arena, u, i + 1), S, inv}), negate(arena, muln(arena, {inv, *k}))});
    }
    switch (sf.head.code) {
        case Head::Erf:
        case Head::Erfi: {
            auto m = m_gauss(arena, u, sf.head.code == Head::Erfi ? 1 : -1, i + 1, kBudget);
            if (m) k = muln(arena, {two_over_sqrt_pi, *m});
            break;
        }
        case Head::Si:
        case Head::Ci:
        case Head::Shi:
        case Head::Chi: {
            const bool circ = sf.head.code == Head::Si || sf.head.code == Head::Ci;
            const int which = (sf.head.code == Head::Si || sf.head.code == Head::Shi) ? 0 : 1;
            auto ab = ab_pair(arena, u, circ ? Family::Circular : Family::Hyperbolic, which, i, kBudget);
            if (ab) k = which == 0 ? ab->second : ab->first;
            break;
        }
        default: break;
    }
    if (!k) return std::nullopt;
    return addn(arena, {muln(arena, {powi_clean(arena, u, i + 1), powi_clean(arena, S, 2), inv}),
                        negate(arena, muln(arena, {num(arena, 2), inv, *k}))});
}

// Sum over j of c_j * a^-(j+1) * sum_i binom(j, i) (-b)^(j-i) I_i.
std::optional<Atom> poly_times(AtomArena& arena, const SpecialFactor& sf, const Coeffs& c) {
    const Atom nb = negate(arena, sf.lin.b);
    std::vector<Atom> terms;
    for (std::size_t j = 0; j < c.size(); ++j) {
        if (c[j].is_num(0)) continue;
        const auto jj = static_cast<std::int64_t>(j);
        std::vector<Atom> inner;
        for (std::int64_t i = 0; i <= jj; ++i) {
            auto I = base_integral(arena, sf, i);
            if (!I) return std::nullopt;
            inner.push_back(muln(arena, {num(arena, binom(jj, i)), powi_clean(arena, nb, jj - i), *I}));
        }
        terms.push_back(muln(arena, {c[j], powi_clean(arena, sf.lin.a, -(jj + 1)), addn(arena, inner)}));
    }
    return addn(arena, terms);
}

// A number, or an expression of numbers alone, that is positive.
bool positive_constant(Atom c) {
    const auto v = kernel_subst::eval_real(c, {});
    return v && std::isfinite(*v) && *v > 0;
}

Atom root_of(AtomArena& arena, Atom s) {
    if (auto r = structural_sqrt(arena, s)) return zelk_atom::normalize::normalize(arena, *r);
    return sqrt_of(arena, s);
}

// exp(c2*x^2 + c1*x + c0) by completing the square: with u = x + c1/(2*c2)
// it is exp(c0 - c1^2/(4*c2)) * sqrt(pi)/(2*r) * erf(r*u), r = sqrt(-c2);
// erfi with r = sqrt(c2) when c2 is positive, so the form stays real.
std::optional<Atom> gaussian(AtomArena& arena, Atom w, Atom X) {
    using zelk_atom::normalize::normalize;
    const auto c = poly_coeffs(arena, w, X.name());
    if (!c || c->size() != 3) return std::nullopt;
    const Atom c2 = normalize(arena, (*c)[2]), c1 = normalize(arena, (*c)[1]), c0 = normalize(arena, (*c)[0]);
    if (c2.is_num(0)) return std::nullopt;
    const bool up = positive_constant(c2);
    const Atom r = root_of(arena, up ? c2 : normalize(arena, negate(arena, c2)));
    const Atom half_c1 = muln(arena, {c1, arena.pow(muln(arena, {num(arena, 2), c2}), num(arena, -1))});
    // Like terms collected: the shift of exp(-x^2 + 2*x) reads x - 1, not x + 2*(-2)^-1.
    auto tidy = [&](Atom a) { return normalize(arena, terms::collect_terms(arena, normalize(arena, a))); };
    const Atom u = c1.is_num(0) ? X : tidy(addn(arena, {X, half_c1}));
    const Atom shift = tidy(addn(arena, {c0, negate(arena, muln(arena, {c1, half_c1, recip(arena, 2)}))}));
    std::vector<Atom> fs{sqrt_of(arena, pi(arena)), arena.pow(muln(arena, {num(arena, 2), r}), num(arena, -1)),
                        call(arena, up ? "erfi" : "erf", muln(arena, {r, u}))};
    if (!shift.is_num(0)) fs.push_back(call(arena, "exp", shift));
    return normalize(arena, muln(arena, fs));
}

std::optional<Atom> one_factor(AtomArena& arena, Atom g, Atom X) {
    if (is_call1(g, "exp")) {
        const Atom w = g.args()[0];
        if (is_x_squared(w, X)) {
            return arena.mul({sqrt_of(arena, pi(arena)), arena.pow(num(arena, 2), num(arena, -1)), call(arena, "erfi", X)});
        }
        if (w.is_mul() && w.args().size() == 2 && is_x_pow(w.args()[1], X, 2) && is_constant(w.args()[0], X.name())) {
            const Atom r = root_of(arena, zelk_atom::normalize::normalize(arena, arena.mul({num(arena, -1), w.args()[0]})));
            return arena.mul({sqrt_of(arena, pi(arena)), arena.pow(arena.mul({num(arena, 2), r}), num(arena, -1)),
                              call(arena, "erf", arena.mul({r, X}))});
        }
        return gaussian(arena, w, X);
    }
    // 1/log(a*x + b): Ei(log(a*x + b))/a.
    if (g.is_pow() && g.exp().is_num(-1) && is_call1(g.base(), "log")) {
        const auto lin = lin_of(arena, g.base().args()[0], X.name());
        if (!lin) return std::nullopt;
        return muln(arena, {call(arena, "Ei", g.base()), powi_clean(arena, lin->a, -1)});
    }
    if (g.is_fun() && g.args().size() == 1 && is_x_squared(g.args()[0], X)) {
        const std::string_view n = g.name().name();
        if (n != "sin" && n != "cos") return std::nullopt;
        const Atom p = pi(arena);
        return arena.mul({sqrt_of(arena, arena.mul({p, arena.pow(num(arena, 2), num(arena, -1))})),
                          call(arena, n == "sin" ? "fresnels" : "fresnelc",
                               arena.mul({sqrt_of(arena, arena.mul({num(arena, 2), arena.pow(p, num(arena, -1))})), X}))});
    }
    return std::nullopt;
}

std::optional<Atom> two_factors(AtomArena& arena, Atom f0, Atom f1, Atom X) {
    const bool inv0 = is_x_pow(f0, X, -1), inv1 = is_x_pow(f1, X, -1);
    for (int i = 0; i < 2; ++i) {
        const Atom e = i == 0 ? f0 : f1;
        if (!is_call1(e, "exp") || !(i == 0 ? inv1 : inv0)) continue;
        const Atom w = e.args()[0];
        if (is_var_named(w, X.name())) return call(arena, "Ei", X);
        if (w.is_mul() && w.args().size() == 2 && w.args()[0].is_num() && is_var_named(w.args()[1], X.name())) {
            return call(arena, "Ei", w);
        }
    }
    // exp(a*x + b)*x^-n: exp(b) times the recurrence down to Ei(a*x).
    for (int i = 0; i < 2; ++i) {
        const Atom e = i == 0 ? f0 : f1, p = i == 0 ? f1 : f0;
        if (!is_call1(e, "exp") || !p.is_pow() || !is_var_named(p.base(), X.name()) || !p.exp().is_num()) continue;
        const std::int64_t n = p.exp().num();
        if (n > -1 || n < -static_cast<std::int64_t>(kEiBudget)) continue;
        const auto lin = lin_of(arena, e.args()[0], X.name());
        if (!lin) continue;
        auto r = int_exp_over_pow(arena, X, lin->a, -n, kEiBudget);
        if (!r) continue;
        if (lin->b_zero) return r;
        return muln(arena, {call(arena, "exp", lin->b), *r});
    }
    std::optional<Atom> cand;
    if (inv1) {
        cand = f0;
    } else if (inv0) {
        cand = f1;
    }
    if (!cand || !cand->is_fun() || cand->args().size() != 1 || !is_var_named(cand->args()[0], X.name()))
        return std::nullopt;
    const std::string_view n = cand->name().name();
    if (n == "sin") return call(arena, "Si", X);
    if (n == "cos") return call(arena, "Ci", X);
    if (n == "sinh") return call(arena, "Shi", X);
    if (n == "cosh") return call(arena, "Chi", X);
    return std::nullopt;
}

// c*x^n, n an integer in [-kMaxCoeffs, kMaxCoeffs] (x^0: c alone), from
// the factors other than `skip`; nothing for anything else.
std::optional<std::pair<Atom, std::int64_t>> monomial_of(AtomArena& arena, std::span<const Atom> F, std::size_t skip,
                                                         Atom X) {
    std::vector<Atom> c;
    std::int64_t n = 0;
    for (std::size_t i = 0; i < F.size(); ++i) {
        if (i == skip) continue;
        const Atom g = F[i];
        if (is_constant(g, X.name())) {
            c.push_back(g);
        } else if (is_var_named(g, X.name())) {
            ++n;
        } else if (g.is_pow() && is_var_named(g.base(), X.name()) && g.exp().is_num() &&
                   terms::magnitude(g.exp().num()) <= kMaxCoeffs) {
            n += g.exp().num();
        } else {
            return std::nullopt;
        }
    }
    if (terms::magnitude(n) > kMaxCoeffs) return std::nullopt;
    return std::pair{muln(arena, c), n};
}

// x^n*exp(c2*x^2 + c1*x + c0) (n > 0 when c1 is not 0) and x^n*sin(x^2),
// x^n*cos(x^2) for every integer n in range, by
// d(x^(n+1) E) = (n+1) x^n E + x^(n+1) E': up from the
// Gaussian (or Fresnel) integral for even n, down to it for negative even
// n; odd n end at E/(2 c2) (or -cos/2, sin/2) or, below, at Ei(c2 x^2)/2
// (Ci(x^2)/2, Si(x^2)/2).
std::optional<Atom> monomial_times_square_kernel(AtomArena& arena, std::span<const Atom> F, Atom X) {
    using zelk_atom::normalize::normalize;
    for (std::size_t k = 0; k < F.size(); ++k) {
        const Atom g = F[k];
        if (!g.is_fun() || g.args().size() != 1) continue;
        const std::string_view head = g.name().name();
        const Atom w = g.args()[0];
        std::optional<Atom> c2, c1, c0;
        if (head == "exp") {
            const auto c = poly_coeffs(arena, w, X.name());
            if (!c || c->size() != 3) continue;
            c2 = normalize(arena, (*c)[2]);
            c1 = normalize(arena, (*c)[1]);
            c0 = normalize(arena, (*c)[0]);
            if (c2->is_num(0)) continue;
        } else if ((head != "sin" && head != "cos") || !is_x_squared(w, X)) {
            continue;
        }
        const auto mono = monomial_of(arena, F, k, X);
        if (!mono || mono->second == 0) return std::nullopt;
        // With a linear term only x^n, n > 0: x^n E' brings c1 x^n E too.
        const bool shifted = c1 && !c1->is_num(0);
        if (shifted && mono->second < 0) return std::nullopt;
        const Atom x2 = powi_clean(arena, X, 2);
        auto xp = [&](std::int64_t e) { return powi_clean(arena, X, e); };
        // (n, is_sin) -> the integral; exp uses the first slot only.
        std::function<std::optional<Atom>(std::int64_t, bool, unsigned)> I =
            [&](std::int64_t n, bool sin_kind, unsigned budget) -> std::optional<Atom> {
            if (budget == 0) return std::nullopt;
            if (head == "exp") {
                const Atom E = call(arena, "exp", w);
                if (n == 0) return gaussian(arena, w, X);
                if (n == -1) {
                    Atom ei = muln(arena, {recip(arena, 2), call(arena, "Ei", muln(arena, {*c2, x2}))});
                    return c0->is_num(0) ? ei : muln(arena, {call(arena, "exp", *c0), ei});
                }
                const Atom inv2c2 = arena.pow(muln(arena, {num(arena, 2), *c2}), num(arena, -1));
                if (n > 0) {
                    std::vector<Atom> sum{muln(arena, {xp(n - 1), E, inv2c2})};
                    if (n >= 2) {
                        auto r = I(n - 2, false, budget - 1);
                        if (!r) return std::nullopt;
                        sum.push_back(negate(arena, muln(arena, {num(arena, n - 1), inv2c2, *r})));
                    }
                    if (shifted) {
                        auto r = I(n - 1, false, budget - 1);
                        if (!r) return std::nullopt;
                        sum.push_back(negate(arena, muln(arena, {*c1, inv2c2, *r})));
                    }
                    return addn(arena, sum);
                }
                auto r = I(n + 2, false, budget - 1);
                if (!r) return std::nullopt;
                return muln(arena, {recip(arena, n + 1),
                                    addn(arena, {muln(arena, {xp(n + 1), E}),
                                                 negate(arena, muln(arena, {num(arena, 2), *c2, *r}))})});
            }
            const Atom S = call(arena, "sin", x2), C = call(arena, "cos", x2);
            if (n == 0) return one_factor(arena, sin_kind ? S : C, X);
            if (n == 1) return sin_kind ? negate(arena, muln(arena, {recip(arena, 2), C})) : muln(arena, {recip(arena, 2), S});
            if (n == -1) return muln(arena, {recip(arena, 2), call(arena, sin_kind ? "Si" : "Ci", x2)});
            if (n >= 2) {
                auto r = I(n - 2, !sin_kind, budget - 1);
                if (!r) return std::nullopt;
                const Atom tail = muln(arena, {num(arena, n - 1), *r});
                const Atom lead = muln(arena, {xp(n - 1), sin_kind ? C : S});
                return muln(arena, {recip(arena, 2), sin_kind ? addn(arena, {tail, negate(arena, lead)})
                                                              : addn(arena, {lead, negate(arena, tail)})});
            }
            auto r = I(n + 2, !sin_kind, budget - 1);
            if (!r) return std::nullopt;
            const Atom twice = muln(arena, {num(arena, 2), *r});
            return muln(arena, {recip(arena, n + 1), addn(arena, {muln(arena, {xp(n + 1), sin_kind ? S : C}),
                                                                  sin_kind ? negate(arena, twice) : twice})});
        };
        auto r = I(mono->second, head == "sin", kBudget);
        if (!r) return std::nullopt;
        return muln(arena, {mono->first, *r});
    }
    return std::nullopt;
}

}  // namespace

std::optional<Atom> integrate_special(AtomArena& arena, Atom f, Symbol x) {
    const Atom X = arena.var(x);
    std::vector<Atom> F;
    flat_factors(f, F);
    if (F.size() == 1) {
        if (auto r = one_factor(arena, F[0], X)) return r;
    } else if (F.size() == 2) {
        if (auto r = two_factors(arena, F[0], F[1], X)) return r;
    }
    if (F.size() >= 2) {
        if (auto r = monomial_times_square_kernel(arena, F, X)) return r;
    }

    std::optional<SpecialFactor> sf;
    std::vector<Atom> others;
    for (Atom g : F) {
        if (auto s = read_special(arena, g, x)) {
            if (sf) return std::nullopt;
            sf = *s;
        } else {
            others.push_back(g);
        }
    }
    if (!sf) return std::nullopt;
    const Atom P = muln(arena, others);
    const auto coeffs = poly_coeffs(arena, P, x);
    const Linear& lin = sf->lin;

    if (sf->kind == 2) {
        const std::int64_t p = sf->order;
        if (coeffs) {
            if (!lin.b_zero && coeffs->size() != 1) return std::nullopt;
            std::vector<Atom> terms;
            for (std::size_t j = 0; j < coeffs->size(); ++j) {
                if ((*coeffs)[j].is_num(0)) continue;
                auto J = j_ei(arena, lin, static_cast<std::int64_t>(j), p, kEiBudget);
                if (!J) return std::nullopt;
                terms.push_back(muln(arena, {(*coeffs)[j], *J}));
            }
            return addn(arena, terms);
        }
        if (!lin.b_zero) return std::nullopt;
        auto mono = neg_power_monomial(arena, P, x);
        if (!mono) return std::nullopt;
        auto d = d_order(arena, lin.u, mono->second, p, kEiBudget);
        if (!d) return std::nullopt;
        return muln(arena, {mono->first, powi_clean(arena, lin.a, mono->second - 1), *d});
    }
    if (coeffs) return poly_times(arena, *sf, *coeffs);
    if (sf->kind != 0 || sf->head.code != Head::Ei || !lin.b_zero) return std::nullopt;
    auto mono = neg_power_monomial(arena, P, x);
    if (!mono || mono->second < 2) return std::nullopt;
    const std::int64_t n = mono->second;
    auto e = int_exp_over_pow(arena, lin.u, num(arena, 1), n, kEiBudget);
    if (!e) return std::nullopt;
    const Atom q = recip_or_one(arena, n - 1);
    const Atom body = addn(arena, {negate(arena, muln(arena, {call(arena, "Ei", lin.u), powi_clean(arena, lin.u, 1 - n), q})),
                                   muln(arena, {q, *e})});
    return muln(arena, {mono->first, powi_clean(arena, lin.a, n - 1), body});
}

}  // namespace zelk_calc::integral::special
