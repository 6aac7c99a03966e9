#include "calc/ode/series.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "atom/print.hpp"
#include "atom/traverse.hpp"
#include "calc/derivative/derivative.hpp"
#include "calc/ode/classify.hpp"
#include "calc/ode/second_order.hpp"
#include "calc/ode/util.hpp"
#include "core/interrupt.hpp"

namespace zelk_calc::ode::series {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
namespace traverse = zelk_atom::traverse;

namespace {

constexpr std::size_t kTerms = 8;

bool occurs(const std::string& needle, Atom a) { return zelk_atom::to_string(a).find(needle) != std::string::npos; }

Atom replace_solved(AtomArena& arena, Atom a, const Solved& solved) {
    for (const auto& [sym, value] : solved) a = classify::replace_atom(arena, a, sym, value);
    return a;
}

}  // namespace

SeriesTriple build_series_triple(AtomArena& arena, std::span<const Atom> c, std::size_t n, Atom s) {
    std::vector<Atom> s0, s1, s2;
    for (std::size_t i = 0; i < n; ++i) {
        const auto k = static_cast<std::int64_t>(i);
        if (i == 0) {
            s0.push_back(c[0]);
            continue;
        }
        s0.push_back(arena.mul({c[i], arena.pow(s, arena.num(k))}));
        s1.push_back(i == 1 ? arena.mul({arena.num(1), c[1]})
                            : arena.mul({arena.num(k), c[i], arena.pow(s, arena.num(k - 1))}));
        if (i >= 2)
            s2.push_back(i == 2 ? arena.mul({arena.num(2), c[2]})
                                : arena.mul({arena.num(k * (k - 1)), c[i], arena.pow(s, arena.num(k - 2))}));
    }
    // a one-term series stays a sum
    Atom s_sum = s0.empty() ? arena.num(0) : arena.add(s0);
    return {s_sum, s1.empty() ? arena.num(0) : arena.add(s1), s2.empty() ? arena.num(0) : arena.add(s2)};
}

Atom substitute_series_inner(AtomArena& arena, Atom e, Atom u, std::string_view v, const SeriesTriple& t) {
    struct Visitor {
        AtomArena& arena;
        const util::DependentFunction dep;
        const SeriesTriple& t;
        bool known(Atom a, Atom& out) {
            if (a.is_num() || a.is_var()) {
                out = a;
                return true;
            }
            if (!a.is_fun()) return false;
            if (const unsigned k = dep.derivative_order(a); k != 0) {
                if (k == 1) {
                    out = t.s1;
                } else if (k == 2) {
                    out = t.s2;
                } else {
                    out = t.s;
                    for (unsigned i = 0; i < k; ++i) out = zelk_calc::derivative::diff(arena, out, dep.var());
                }
                return true;
            }
            if (dep.is_func(a)) {
                out = t.s;
                return true;
            }
            return false;
        }
        Atom leave(const traverse::Node<Atom>& n) {
            return traverse::rebuild_if_changed(arena, n.atom, n.kids);
        }
    } visitor{arena, util::DependentFunction(u, v), t};
    return traverse::post_order<Atom>(e, visitor);
}

std::optional<Atom> solve_linear_coeff(AtomArena& arena, Atom l, Atom w) {
    const std::string name = zelk_atom::to_string(w);
    std::vector<Atom> coeff, rest;
    for (Atom t : terms_of(l)) {
        std::size_t hits = 0;
        for (Atom f : factors_of(t)) hits += util::prints_as(f, name) ? 1 : 0;
        if (hits >= 2) return std::nullopt;
        if (hits == 1) {
            std::vector<Atom> others;
            for (Atom f : factors_of(t)) {
                if (util::prints_as(f, name)) continue;
                if (occurs(name, f)) return std::nullopt;
                others.push_back(f);
            }
            coeff.push_back(others.empty() ? arena.num(1) : others.size() == 1 ? others[0] : arena.mul(others));
        } else {
            if (occurs(name, t)) return std::nullopt;
            rest.push_back(t);
        }
    }
    if (coeff.empty()) return std::nullopt;
    Atom a = collect_terms(arena, sum_of(arena, coeff));
    if (a.is_num(0)) return std::nullopt;
    Atom b = rest.empty() ? arena.num(0) : collect_terms(arena, sum_of(arena, rest));
    return collect_terms(arena, arena.mul({arena.num(-1), b, arena.pow(a, arena.num(-1))}));
}

std::optional<Atom> next_coefficient(std::span<const Atom> symbols, std::size_t lowest, Atom l, const Solved& solved) {
    const std::string printed = zelk_atom::to_string(l);
    lowest = std::max<std::size_t>(lowest, 1);
    for (std::size_t i = symbols.size(); i-- > lowest;) {
        const std::string name = zelk_atom::to_string(symbols[i]);
        if (printed.find(name) == std::string::npos) continue;
        const bool done = std::any_of(solved.begin(), solved.end(),
                                      [&](const auto& p) { return util::prints_as(p.first, name); });
        if (!done) return symbols[i];
    }
    return std::nullopt;
}

std::optional<Indicial> indicial_coeffs(AtomArena& arena, std::span<const Atom> terms, Atom r, Atom c0) {
    const std::string rn = zelk_atom::to_string(r), kn = zelk_atom::to_string(c0);
    Indicial out{0, 0, 0};
    // k*r^p added to its coefficient; false on overflow or p outside 0..2.
    auto add = [&](std::int64_t k, std::int64_t p) {
        std::int64_t* slot = p == 0 ? &out.c : p == 1 ? &out.b : p == 2 ? &out.a : nullptr;
        return slot != nullptr && !__builtin_add_overflow(*slot, k, slot);
    };
    bool expand = false;
    for (Atom t : terms) {
        std::int64_t k = 1, p = 0;
        for (Atom f : factors_of(t)) {
            if (f.is_num()) {
                if (__builtin_mul_overflow(k, f.num(), &k)) return std::nullopt;
            } else if (f.is_var() && util::prints_as(f, rn)) {
                ++p;
            } else if (f.is_pow()) {
                if (!util::prints_as(f.base(), rn) || !f.exp().is_num()) return std::nullopt;
                if (__builtin_add_overflow(p, f.exp().num(), &p)) return std::nullopt;
            } else if (f.is_add()) {
                auto kids = f.children();
                const bool shifted = kids.size() == 2 && ((util::prints_as(kids[0], rn) && kids[1].is_num(-1)) ||
                                                          (util::prints_as(kids[1], rn) && kids[0].is_num(-1)));
                if (!shifted) return std::nullopt;
                expand = true;
                break;
            } else if (!util::prints_as(f, kn)) {
                return std::nullopt;
            }
        }
        if (expand) break;
        if (!add(k, p)) return std::nullopt;
    }
    if (!expand) return out;

    // r - 1 factors: multiply out and read the collected sum.
    out = Indicial{0, 0, 0};
    std::vector<Atom> all;
    for (Atom t : terms) {
        std::vector<Atom> partial{arena.num(1)};
        for (Atom f : factors_of(t)) {
            std::vector<Atom> next;
            if (f.is_add()) {
                for (Atom q : partial)
                    for (Atom s : f.children()) next.push_back(arena.mul({q, s}));
            } else {
                for (Atom q : partial) next.push_back(arena.mul({q, f}));
            }
            partial = std::move(next);
        }
        all.insert(all.end(), partial.begin(), partial.end());
    }
    Atom sum = collect_terms(arena, sum_of(arena, all));
    for (Atom t : terms_of(sum)) {
        std::int64_t k = 1, p = 0;
        for (Atom f : factors_of(t)) {
            if (f.is_num()) {
                if (__builtin_mul_overflow(k, f.num(), &k)) return std::nullopt;
            } else if (util::prints_as(f, rn)) {
                ++p;
            } else if (f.is_pow() && util::prints_as(f.base(), rn) && f.exp().is_num()) {
                // the collector may write r*r as r^2
                if (__builtin_add_overflow(p, f.exp().num(), &p)) return std::nullopt;
            } else if (!util::prints_as(f, kn)) {
                return std::nullopt;
            }
        }
        if (!add(k, p)) return std::nullopt;
    }
    return out;
}

std::int64_t isqrt_i64(std::int64_t n) { return second_order::isqrt(n); }

namespace {

// The letters of the unknowns: a0..a7 (and b0..b7 for a second series)
// unless a name of the equation holds such a text, since coefficients are
// found by printed form; then the first pair that none holds.
struct Letters {
    std::string_view a, b;
};

bool holds_letter(std::string_view name, std::string_view letter) {
    for (std::size_t at = name.find(letter); at != std::string_view::npos; at = name.find(letter, at + 1)) {
        const std::size_t next = at + letter.size();
        if (next < name.size() && name[next] >= '0' && name[next] <= '9') return true;
    }
    return false;
}

std::optional<Letters> free_letters(Atom equation, Atom func, std::string_view v) {
    constexpr Letters kPairs[] = {{"a", "b"}, {"c", "d"}, {"p", "q"}, {"u", "w"}};
    for (const Letters& l : kPairs) {
        auto taken = [&](std::string_view name) { return holds_letter(name, l.a) || holds_letter(name, l.b); };
        auto taken_in = [&](Atom e) {
            return traverse::any_node(e, [&](Atom t) { return (t.is_var() || t.is_fun()) && taken(t.name().name()); });
        };
        if (!taken(v) && !taken_in(equation) && !taken_in(func)) return l;
    }
    return std::nullopt;
}

std::vector<Atom> named(AtomArena& arena, std::string_view letter, std::size_t n) {
    std::vector<Atom> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(arena.var(std::string(letter) + std::to_string(i)));
    return out;
}

// A power of x with an exponent that is not a non-negative number: the
// equation is singular at 0 and has no Taylor conditions there.
bool singular_at_zero(Atom a, std::string_view v) {
    return traverse::fold<bool>(a, [&](const traverse::Node<bool>& n) {
        if (std::any_of(n.kids.begin(), n.kids.end(), [](bool b) { return b; })) return true;
        const Atom t = n.atom;
        return t.is_pow() && is_var_named(t.base(), v) &&
               !(t.exp().is_num() && t.exp().num() >= 0);
    });
}

// Each derivative of a product multiplies its size by up to its number of
// factors: beyond this many tree nodes the Taylor stage stops.
constexpr std::uint64_t kMaxDifferentiatedSize = 10000;

// The work of the Taylor stage is counted against a budget, and the stage
// declines past it: no equation's terms multiplied out past this many
// (nine-term y in (x^3 + y^3)^6 would fill the expression store; y^5 is
// 9^5 = 59049, and the ode_second_order.py PowerSeries rows stay far below),
// and no more than this many nodes added to the store.
constexpr std::uint64_t kMaxExpandedTerms = std::uint64_t{1} << 16;
constexpr std::size_t kMaxStoreGrowth = std::size_t{1} << 22;

// The size of `a` as a tree (shared subterms counted each time), saturating.
std::uint64_t tree_size(Atom a) {
    traverse::Memo<std::uint64_t> memo;
    return traverse::fold<std::uint64_t>(
        a,
        [](const traverse::Node<std::uint64_t>& n) {
            std::uint64_t s = 1;
            for (std::uint64_t k : n.kids) s = std::min<std::uint64_t>(s + k, kMaxDifferentiatedSize + 1);
            return s;
        },
        &memo);
}

// The least common multiple of the integers n in the factors n^-1 of `a`;
// 1 when there are none or it leaves 32 bits.
std::int64_t denominator_lcm(Atom a) {
    std::int64_t l = 1;
    traverse::any_node(a, [&l](Atom t) {
        if (!t.is_pow() || !t.base().is_num() || !t.exp().is_num(-1)) return false;
        const std::int64_t d = std::abs(t.base().num());
        if (d == 0 || d > (std::int64_t{1} << 31)) return false;
        std::int64_t g = l, h = d;
        while (h != 0) g = std::exchange(h, g % h);
        l = l / g * d;
        if (l > (std::int64_t{1} << 31)) {
            l = 1;
            return true;
        }
        return false;
    });
    return l;
}

}  // namespace

std::optional<ODESolution> power_series(const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    const Atom func = in.dep.func();
    const std::string_view v = in.dep.var();
    const std::optional<Letters> letters = free_letters(in.equation, func, v);
    if (!letters) return std::nullopt;
    const unsigned order = util::ode_order_inner(in.equation, func, v);
    if (order == 0) return std::nullopt;
    const std::vector<Atom> syms = named(arena, letters->a, kTerms);
    Atom x = arena.var(v), x0 = arena.num(0);
    const SeriesTriple t =
        build_series_triple(arena, syms, kTerms, arena.add({x, arena.mul({arena.num(-1), x0})}));
    // One more term, named so no text spells it: a condition that holds it
    // is cut by the truncation. Before it come the conditions that fix the
    // top coefficients where the equation has a factor x (x*y'' + x*y = 0
    // fixes a7 at x^6), which would otherwise stay free.
    std::vector<Atom> beyond = syms;
    beyond.push_back(arena.var("\x01" "a8"));
    const std::string beyond_text = zelk_atom::to_string(beyond.back());
    const SeriesTriple te =
        build_series_triple(arena, beyond, kTerms + 1, arena.add({x, arena.mul({arena.num(-1), x0})}));
    const std::size_t start = arena.size();
    auto within_budget = [&](Atom raw) {
        return util::expanded_terms(raw, kMaxExpandedTerms) <= kMaxExpandedTerms &&
               arena.size() - start <= kMaxStoreGrowth;
    };
    Atom ek = substitute_series_inner(arena, in.equation, func, v, te);
    bool held = within_budget(ek);
    if (held) ek = collect_terms(arena, ek);
    Solved solved;
    held = held && !singular_at_zero(ek, v);
    for (std::size_t k = 0; held && order < kTerms && k < kTerms; ++k) {
        zelk_core::interrupt::poll_now();
        if (k > 0) {
            if (tree_size(ek) > kMaxDifferentiatedSize) {
                held = false;
                break;
            }
            ek = zelk_calc::derivative::diff(arena, ek, v);
            if (!within_budget(ek)) {
                held = false;
                break;
            }
            ek = collect_terms(arena, ek);
        }
        Atom c = collect_terms(arena, classify::replace_atom(arena, ek, x, x0));
        c = replace_solved(arena, c, solved);
        if (!within_budget(c)) {
            held = false;
            break;
        }
        c = collect_terms(arena, c);
        if (zelk_atom::to_string(c).find(beyond_text) != std::string::npos) break;
        if (auto sym = next_coefficient(syms, order, c, solved)) {
            auto value = solve_linear_coeff(arena, c, *sym);
            if (!value) held = false;  // the condition would stay violated
            else solved.emplace_back(*sym, *value);
        } else if (!c.is_num(0)) {
            held = false;
        }
    }
    if (held && !solved.empty())
        return ODESolution::series(kTerms, collect_terms(arena, replace_solved(arena, t.s, solved)));
    return solve_frobenius(in);
}

namespace {

// The terms of an equation in x^r*sum a_k*x^k, grouped by their power of x.
struct PowerGroup {
    std::int64_t power;
    std::vector<Atom> coeffs;
};

// e's terms by power of x (the factor named xr dropped), lowest first;
// nothing when a term is not a power of x times an x-free coefficient.
std::optional<std::vector<PowerGroup>> group_by_power(AtomArena& arena, Atom e, std::string_view v, Atom xr) {
    std::vector<PowerGroup> groups;
    const std::string xr_text = zelk_atom::to_string(xr);
    for (Atom term : terms_of(e)) {
        std::int64_t p = 0;
        std::vector<Atom> rest;
        for (Atom f : factors_of(term)) {
            if (util::prints_as(f, xr_text)) continue;
            if (util::prints_as(f, v)) {
                if (__builtin_add_overflow(p, std::int64_t{1}, &p)) return std::nullopt;
            } else if (f.is_pow() && util::prints_as(f.base(), v)) {
                if (!f.exp().is_num() || __builtin_add_overflow(p, f.exp().num(), &p)) return std::nullopt;
            } else if (contains_x(f, v)) {
                return std::nullopt;  // not a power series in x: sin(x) is no constant
            } else {
                rest.push_back(f);
            }
        }
        Atom coeff = rest.empty() ? arena.num(1) : rest.size() == 1 ? rest[0] : arena.mul(rest);
        auto g = std::find_if(groups.begin(), groups.end(), [&](const PowerGroup& q) { return q.power == p; });
        if (g == groups.end()) groups.push_back({p, {coeff}});
        else g->coeffs.push_back(coeff);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const PowerGroup& a, const PowerGroup& b) { return a.power < b.power; });
    return groups;
}

// (sign*s - b)/(2a) in lowest terms: a root of the indicial equation.
std::optional<Atom> indicial_root(AtomArena& arena, std::int64_t a, std::int64_t b, std::int64_t s, std::int64_t sign) {
    std::int64_t num = 0, den = 0;
    if (__builtin_sub_overflow(sign * s, b, &num) || __builtin_mul_overflow(a, std::int64_t{2}, &den) ||
        num == std::numeric_limits<std::int64_t>::min() || den == std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    std::int64_t g = std::abs(num), h = std::abs(den);
    while (h != 0) g = std::exchange(h, g % h);
    if (g < 2) g = 1;
    num /= g;
    den /= g;
    if (den < 0) {
        num = -num;
        den = -den;
    }
    return den == 1 ? arena.num(num) : arena.mul({arena.num(num), arena.pow(arena.num(den), arena.num(-1))});
}

// The condition e = 0 solved for the next unsolved coefficient of syms;
// false when it holds none and is not 0, or is not linear in it.
bool solve_condition(AtomArena& arena, Atom e, std::span<const Atom> syms, Solved& solved) {
    auto sym = next_coefficient(syms, 1, e, solved);
    if (!sym) return e.is_num(0);
    auto value = solve_linear_coeff(arena, e, *sym);
    if (!value) return false;
    solved.emplace_back(*sym, *value);
    return true;
}

// x^lead times the series s with the coefficients its recurrence fixes.
std::optional<Atom> frobenius_series(AtomArena& arena, const std::vector<PowerGroup>& groups, std::span<const Atom> syms,
                                     Atom s, Atom x, Atom r, Atom lead) {
    // Groups from the lowest power + 8 on hold coefficients beyond a7:
    // they are the truncation, not conditions.
    std::int64_t cut = 0;
    const bool cut_fits = !__builtin_add_overflow(groups[0].power, static_cast<std::int64_t>(kTerms), &cut);
    Solved solved;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        zelk_core::interrupt::poll();
        if (i > 0 && cut_fits && groups[i].power >= cut) break;
        Atom e = collect_terms(arena, classify::replace_atom(arena, sum_of(arena, groups[i].coeffs), r, lead));
        e = collect_terms(arena, replace_solved(arena, e, solved));
        if (i == 0) {
            if (!e.is_num(0)) return std::nullopt;
            continue;
        }
        if (!solve_condition(arena, e, syms, solved)) return std::nullopt;
    }
    if (solved.empty()) return std::nullopt;
    Atom series = collect_terms(arena, replace_solved(arena, s, solved));
    return collect_terms(arena, arena.mul({arena.pow(x, lead), series}));
}

// The second solution where the indicial roots are r1 = r2 + n apart, n a
// whole number below kTerms: y2 = c*y1*log(x) + x^r2*(b0 + b1*x + ...),
// with y1 = x^r1*p (p the first series at a0 = 1). y1*log(x) contributes
// c*x^r1*(a2*((2*r1 - 1)*p/x^2 + 2*p'/x) + a1*p/x) beside log(x)*L[y1] = 0;
// at the power of r1 the coefficient of b_n vanishes and c is fixed there
// instead (left free when that condition holds alone: then c = 0, no log).
// For n = 0, c = 1 and b0 = 0 (else y2 repeats y1). The free b_n is 0.
std::optional<Atom> log_series(AtomArena& arena, const second_order::SecondOrderCoeffs& co,
                               const std::vector<PowerGroup>& groups, std::span<const Atom> syms,
                               std::span<const Atom> b_names, Atom s, Atom x, Atom xr, Atom r, Atom p, Atom r2,
                               std::int64_t n) {
    const std::string_view v = x.name().name();
    std::vector<Atom> bs(b_names.begin(), b_names.end());
    const Atom c = arena.var("\x01" "c");  // no text spells it
    bs.push_back(c);
    auto to_b = [&](Atom a) {
        for (std::size_t i = 0; i < syms.size(); ++i) a = classify::replace_atom(arena, a, syms[i], bs[i]);
        return a;
    };
    const Atom r1 = collect_terms(arena, arena.add({r2, arena.num(n)}));
    const Atom inv = arena.pow(x, arena.num(-1));
    const Atom dp = zelk_calc::derivative::diff(arena, p, v);
    const Atom bracket = arena.add(
        {arena.mul({co.a2, arena.add({arena.mul({arena.add({arena.mul({arena.num(2), r1}), arena.num(-1)}), p,
                                                  arena.pow(x, arena.num(-2))}),
                                     arena.mul({arena.num(2), dp, inv})})}),
         arena.mul({co.a1, p, inv})});
    const Atom forced = collect_terms(arena, arena.mul({c, xr, arena.pow(x, arena.num(n)), bracket}));
    auto extra = group_by_power(arena, forced, v, xr);
    if (!extra) return std::nullopt;
    std::vector<PowerGroup> merged;
    for (const PowerGroup& g : groups) {
        std::vector<Atom> coeffs;
        for (Atom t : g.coeffs) coeffs.push_back(to_b(classify::replace_atom(arena, t, r, r2)));
        merged.push_back({g.power, std::move(coeffs)});
    }
    for (const PowerGroup& g : *extra) {
        auto m = std::find_if(merged.begin(), merged.end(), [&](const PowerGroup& q) { return q.power == g.power; });
        if (m == merged.end()) merged.push_back(g);
        else m->coeffs.insert(m->coeffs.end(), g.coeffs.begin(), g.coeffs.end());
    }
    std::stable_sort(merged.begin(), merged.end(), [](const PowerGroup& a, const PowerGroup& b) { return a.power < b.power; });
    Solved solved;
    if (n == 0) {
        solved.emplace_back(bs[0], arena.num(0));
        solved.emplace_back(c, arena.num(1));
    } else {
        solved.emplace_back(bs[0], arena.num(1));
    }
    const std::int64_t cut = groups[0].power + static_cast<std::int64_t>(kTerms);
    for (const PowerGroup& g : merged) {
        zelk_core::interrupt::poll();
        if (g.power < groups[0].power) return std::nullopt;
        if (g.power >= cut) break;
        const Atom e = collect_terms(arena, replace_solved(arena, collect_terms(arena, sum_of(arena, g.coeffs)), solved));
        if (!solve_condition(arena, e, bs, solved)) return std::nullopt;
    }
    for (Atom b : bs)
        if (std::none_of(solved.begin(), solved.end(), [&](const auto& q) { return q.first.same(b); }))
            solved.emplace_back(b, arena.num(0));
    const Atom w = arena.mul({arena.pow(x, r2), replace_solved(arena, to_b(s), solved)});
    const Atom y1 = arena.mul({arena.pow(x, r1), p});
    return collect_terms(arena, arena.add({arena.mul({replace_solved(arena, c, solved), y1, arena.fun("log", {x})}), w}));
}

}  // namespace

// Phases: the equation scaled to integer indicial coefficients, y = x^r*S
// substituted and grouped by power, the indicial roots, then one series per
// root (two when the roots are a non-integer apart).
std::optional<ODESolution> solve_frobenius(const first_order::MethodInput& in) {
    AtomArena& arena = in.arena;
    const Atom func = in.dep.func();
    const std::string_view v = in.dep.var();
    const std::optional<Letters> letters = free_letters(in.equation, func, v);
    if (!letters) return std::nullopt;
    if (util::ode_order_inner(in.equation, func, v) != 2 || !second_order::linear_shape(in.equation, in.dep))
        return std::nullopt;
    auto co = second_order::extract_second_order_coeffs(arena, in.equation, func, v);
    if (!collect_terms(arena, co.g).is_num(0)) return std::nullopt;

    // x^2*y'' + x*y' + (x^2 - 1/4)*y: the indicial equation has integer
    // coefficients once the equation is scaled by its denominators.
    const Atom scale = arena.num(denominator_lcm(arena.add({co.a2, co.a1, co.a0})));
    co.a2 = arena.mul({scale, co.a2});
    co.a1 = arena.mul({scale, co.a1});
    co.a0 = arena.mul({scale, co.a0});

    const std::vector<Atom> syms = named(arena, letters->a, kTerms);
    const std::vector<Atom> bs = named(arena, letters->b, kTerms);
    // no text spells these
    Atom x = arena.var(v), xr = arena.var("\x01" "XR"), r = arena.var("\x01" "r");
    const SeriesTriple t = build_series_triple(arena, syms, kTerms, x);
    Atom x_inv = arena.pow(x, arena.num(-1)), x_inv2 = arena.pow(x, arena.num(-2));
    Atom y0 = arena.mul({xr, t.s});
    Atom y1 = arena.add({arena.mul({r, x_inv, xr, t.s}), arena.mul({xr, t.s1})});
    Atom y2 = arena.add({arena.mul({r, arena.add({r, arena.num(-1)}), x_inv2, xr, t.s}),
                         arena.mul({arena.num(2), r, x_inv, xr, t.s1}), arena.mul({xr, t.s2})});
    Atom e2 = collect_terms(arena, arena.add({arena.mul({co.a2, y2}), arena.mul({co.a1, y1}), arena.mul({co.a0, y0})}));
    const std::optional<std::vector<PowerGroup>> groups = group_by_power(arena, e2, v, xr);
    if (!groups || groups->empty()) return std::nullopt;

    auto ind = indicial_coeffs(arena, (*groups)[0].coeffs, r, syms[0]);
    if (!ind || ind->a == 0) return std::nullopt;
    if (ind->a < 0) {
        // -x^2*y'' - x*y' + ...: the same roots with a > 0, so that the
        // first root below is the larger one
        if (ind->a == std::numeric_limits<std::int64_t>::min() || ind->b == std::numeric_limits<std::int64_t>::min() ||
            ind->c == std::numeric_limits<std::int64_t>::min())
            return std::nullopt;
        *ind = Indicial{-ind->a, -ind->b, -ind->c};
    }
    const auto disc = second_order::discriminant(ind->a, ind->b, ind->c);
    if (!disc || *disc < 0) return std::nullopt;
    const std::int64_t d = *disc;
    const std::int64_t s = isqrt_i64(d);
    if (s * s != d) return std::nullopt;
    const std::optional<Atom> root = indicial_root(arena, ind->a, ind->b, s, 1);
    if (!root) return std::nullopt;

    auto first = frobenius_series(arena, *groups, syms, t.s, x, r, *root);
    if (!first) return std::nullopt;
    auto b_named = [&](Atom a) {
        for (std::size_t i = 0; i < syms.size(); ++i) a = classify::replace_atom(arena, a, syms[i], bs[i]);
        return a;
    };
    // Roots a whole number n apart (the larger one's series is `first`):
    // the second solution carries log(x) unless its condition holds alone.
    if (s % ind->a == 0 && s / ind->a < static_cast<std::int64_t>(kTerms)) {
        const std::int64_t n = s / ind->a;
        const std::optional<Atom> other = indicial_root(arena, ind->a, ind->b, s, -1);
        const Atom p = collect_terms(
            arena, classify::replace_atom(arena, arena.mul({*first, arena.pow(x, arena.mul({arena.num(-1), *root}))}),
                                          syms[0], arena.num(1)));
        if (auto second = other ? log_series(arena, co, *groups, syms, bs, t.s, x, xr, r, p, *other, n) : std::nullopt)
            return ODESolution::series(kTerms,
                                       collect_terms(arena, arena.add({*first, arena.mul({bs[0], *second})})));
    }
    // Roots a non-integer apart, or n >= kTerms apart (the log term and the
    // condition that would fix it lie past the truncation of the smaller
    // root's series), give a second series; its leading coefficient is b0
    // (a0 already names the first one's).
    if (s != 0 && (s % ind->a != 0 || s / ind->a >= static_cast<std::int64_t>(kTerms))) {
        const std::optional<Atom> other = indicial_root(arena, ind->a, ind->b, s, -1);
        if (auto second = other ? frobenius_series(arena, *groups, syms, t.s, x, r, *other) : std::nullopt)
            return ODESolution::series(kTerms, collect_terms(arena, arena.add({*first, b_named(*second)})));
    }
    return ODESolution::series(kTerms, *first);
}

}  // namespace zelk_calc::ode::series
