#include "calc/integral/trig.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/risch.hpp"
#include "calc/tower/build.hpp"

namespace zelk_calc::integral::trig {

namespace traverse = zelk_atom::traverse;
using zelk_atom::Kind;

namespace {

bool is_i(Atom a) { return a.is_var() && a.name().name() == "I"; }

bool is_call(Atom a, std::string_view head) { return a.is_fun() && a.args().size() == 1 && a.name().name() == head; }

// The factors of a product, nested products opened; else a alone.
std::vector<Atom> factors_of(Atom a) {
    std::vector<Atom> out;
    std::vector<Atom> stack{a};
    while (!stack.empty()) {
        const Atom b = stack.back();
        stack.pop_back();
        if (!b.is_mul()) {
            out.push_back(b);
            continue;
        }
        for (std::size_t i = b.args().size(); i-- > 0;) stack.push_back(b.args()[i]);
    }
    return out;
}

// 2*I*k*atan(q/p) (sign plus) or -2*I*k*atan(q/p), with every pair of
// factors I in the coefficient folded to -1.
Atom arctan_term(AtomArena& arena, Atom k, const ComplexLinear& form) {
    std::vector<Atom> rest;
    std::size_t units = 1;  // the new I
    if (!k.is_num(1)) {
        for (Atom f : factors_of(k)) {
            if (is_i(f)) {
                ++units;
            } else {
                rest.push_back(f);
            }
        }
    }
    std::int64_t c = form.plus ? 2 : -2;
    if ((units / 2) % 2 == 1) c = -c;
    std::vector<Atom> product{arena.num(c)};
    if (units % 2 == 1) product.push_back(arena.var("I"));
    product.insert(product.end(), rest.begin(), rest.end());
    product.push_back(arena.fun("atan", {arena.mul({form.q, arena.pow(form.p, arena.num(-1))})}));
    return arena.mul(product);
}

// The first pair of conjugate logarithms merged; nothing when none pairs.
std::optional<Atom> merge_logs(AtomArena& arena, std::span<const Atom> terms) {
    for (std::size_t i = 0; i < terms.size(); ++i) {
        const auto a = as_scaled_log(arena, terms[i]);
        if (!a) continue;
        const auto fa = as_complex_linear(a->v);
        if (!fa) continue;
        for (std::size_t j = i + 1; j < terms.size(); ++j) {
            const auto b = as_scaled_log(arena, terms[j]);
            if (!b) continue;
            const auto fb = as_complex_linear(b->v);
            if (!fb || !(fa->p == fb->p) || !(fa->q == fb->q) || fa->plus == fb->plus) continue;
            std::optional<Atom> merged;
            if (a->k == b->k) {
                const Atom sq = arena.add({arena.pow(fa->p, arena.num(2)), arena.pow(fa->q, arena.num(2))});
                const Atom lg = arena.fun("log", {sq});
                merged = a->k.is_num(1) ? lg : arena.mul({a->k, lg});
            } else if (b->k == arena.mul({arena.num(-1), a->k})) {
                merged = arctan_term(arena, a->k, *fa);
            }
            if (!merged) continue;
            std::vector<Atom> out;
            for (std::size_t m = 0; m < terms.size(); ++m) {
                if (m != i && m != j) out.push_back(terms[m]);
            }
            if (out.empty()) return *merged;
            out.push_back(*merged);
            return arena.add(out);
        }
    }
    return std::nullopt;
}

// The first two factors exp(w) with I in w made one; nothing when fewer.
std::optional<Atom> merge_exps(AtomArena& arena, std::span<const Atom> factors) {
    std::size_t found[2];
    std::size_t n = 0;
    for (std::size_t i = 0; i < factors.size() && n < 2; ++i) {
        if (is_call(factors[i], "exp") && contains_i(factors[i].args()[0])) found[n++] = i;
    }
    if (n < 2) return std::nullopt;
    std::vector<Atom> out;
    for (std::size_t i = 0; i < factors.size(); ++i) {
        if (i != found[0] && i != found[1]) out.push_back(factors[i]);
    }
    const Atom w = arena.add({factors[found[0]].args()[0], factors[found[1]].args()[0]});
    const Atom e = arena.fun("exp", {w});
    if (out.empty()) return e;
    out.push_back(e);
    return arena.mul(out);
}

}  // namespace

bool contains_i(Atom a) { return tower::build::contains_var(a); }

bool trig_args_numeric(AtomArena& arena, Atom f, Symbol x) {
    struct Gate {
        AtomArena& arena;
        Symbol x;
        // Calls of one argument are decided without walking the argument.
        bool known(Atom a, bool& out) {
            if (!a.is_fun() || a.args().size() != 1) return false;
            const std::string_view head = a.name().name();
            if (head == "sin" || head == "cos") {
                const auto lf = linear_form(arena, a.args()[0], x);
                out = lf && lf->a.is_num();
            } else {
                out = true;
            }
            return true;
        }
        bool leave(const traverse::Node<bool>& n) {
            for (bool k : n.kids) {
                if (!k) return false;
            }
            return true;
        }
    };
    return traverse::post_order<bool>(f, Gate{arena, x});
}

Atom rewrite(AtomArena& arena, Atom f, bool& changed) {
    traverse::Memo<Atom> memo;
    return traverse::fold<Atom>(
        f,
        [&](const traverse::Node<Atom>& n) -> Atom {
            const Atom a = n.atom;
            if (a.is_num() || a.is_var()) return a;
            const Atom b = traverse::rebuild(arena, a, n.kids);
            if (!b.is_fun() || b.args().size() != 1) return b;
            const std::string_view head = b.name().name();
            static constexpr std::array<std::string_view, 6> kHeads = {"sin", "cos", "tan", "cot", "sec", "csc"};
            bool known = false;
            for (std::string_view h : kHeads) known = known || h == head;
            if (!known) return b;
            changed = true;
            const Atom i = arena.var("I");
            const Atom e = arena.fun("exp", {arena.mul({i, b.args()[0]})});
            const Atom m1 = arena.num(-1);
            const Atom einv = arena.pow(e, m1);
            const Atom diff = arena.add({e, arena.mul({m1, einv})});
            const Atom sum = arena.add({e, einv});
            const Atom two_i = arena.mul({arena.num(2), i});
            if (head == "sin") return arena.mul({diff, arena.pow(two_i, m1)});
            if (head == "cos") return arena.mul({sum, arena.pow(arena.num(2), m1)});
            if (head == "tan") return arena.mul({diff, arena.pow(arena.mul({i, sum}), m1)});
            if (head == "cot") return arena.mul({arena.mul({i, sum}), arena.pow(diff, m1)});
            if (head == "sec") return arena.mul({arena.num(2), arena.pow(sum, m1)});
            return arena.mul({two_i, arena.pow(diff, m1)});  // csc
        },
        &memo);
}

std::optional<ScaledLog> as_scaled_log(AtomArena& arena, Atom t) {
    if (is_call(t, "log")) return ScaledLog{arena.num(1), t.args()[0]};
    if (t.is_mul() && t.args().size() == 2 && is_call(t.args()[1], "log")) {
        return ScaledLog{t.args()[0], t.args()[1].args()[0]};
    }
    return std::nullopt;
}

std::optional<ComplexLinear> as_complex_linear(Atom v) {
    if (!v.is_add() || v.args().size() != 2) return std::nullopt;
    for (std::size_t at = 0; at < 2; ++at) {
        const Atom term = v.args()[at];
        const Atom other = v.args()[1 - at];
        if (!term.is_mul()) continue;
        std::vector<Atom> rest;
        bool has_i = false;
        for (Atom f : term.args()) {
            if (is_i(f)) {
                has_i = true;
            } else {
                rest.push_back(f);
            }
        }
        if (!has_i) continue;
        if (rest.size() == 1) return ComplexLinear{other, rest[0], true};
        if (rest.size() == 2 && rest[0].is_num(-1)) return ComplexLinear{other, rest[1], false};
    }
    return std::nullopt;
}

Atom realify(AtomArena& arena, Atom r) {
    traverse::Memo<Atom> memo;
    return traverse::fold<Atom>(
        r,
        [&](const traverse::Node<Atom>& n) -> Atom {
            const Atom a = n.atom;
            if (a.is_num() || a.is_var()) return a;
            if (a.is_add()) {
                if (auto m = merge_logs(arena, n.kids)) return *m;
            } else if (a.is_mul()) {
                if (auto m = merge_exps(arena, n.kids)) return *m;
            }
            return traverse::rebuild(arena, a, n.kids);
        },
        &memo);
}

std::optional<Atom> rewrite_for_stage(AtomArena& arena, Atom f, Symbol x) {
    if (contains_i(f)) return std::nullopt;
    if (!trig_args_numeric(arena, f, x)) return std::nullopt;
    bool changed = false;
    const Atom g = rewrite(arena, f, changed);
    if (!changed) return std::nullopt;
    return g;
}

std::optional<Atom> integrate_rewritten(AtomArena& arena, Atom g, Symbol x) {
    const std::optional<Atom> r = risch::risch_integrate(arena, zelk_atom::normalize::normalize(arena, g), x.name());
    if (!r) return std::nullopt;
    const Atom out = zelk_atom::normalize::normalize(arena, realify(arena, *r));
    if (contains_i(out)) return std::nullopt;
    return out;
}

}  // namespace zelk_calc::integral::trig
