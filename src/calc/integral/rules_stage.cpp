/*
 * Integrates f in x by tabled rules, trying four routes in a fixed order: the half-angle root
 * case, the table itself, the table with one free parameter negated, and the table with compound
 * slopes renamed; the last falls back to integrate_abs_linear. The table lookup tries templates
 * for f's head, then templates under the Any head, then closure builders in table order. It
 * rejects any result that divides by something that collects to zero. An accepted result goes
 * through resolve_residuals, which re-integrates each leftover Integral(g, x) one rule level
 * deeper. rule_depth rises with each nested attempt, and the stage gives up once it passes 63.
 */
#include "atom/normalize.hpp"
#include "atom/traverse.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/exp_log.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/rules.hpp"
#include "calc/terms/collect.hpp"

// The "rules" stage: the first rule that fires, its residual integrals
// resolved by the elementary pass.
namespace zelk_calc::integral::rules {

namespace traverse = zelk_atom::traverse;

// Rewrites bottom-up so that p^1 becomes p and p^0 becomes 1. Any other node is rebuilt only when
// one of its children changed, and the memo lets shared subtrees be folded once.
Atom fold_trivial_powers(AtomArena& arena, Atom f) {
    traverse::Memo<Atom> memo;
    return traverse::fold<Atom>(
        f,
        [&](const traverse::Node<Atom>& n) {
            Atom a = n.atom;
            if (a.is_num() || a.is_var()) return a;
            if (a.is_pow()) {
                // The exponent tested is the already folded child, so x^(y^0) first gives x^1 and
                // then x.
                if (n.kids[1].is_num(1)) return n.kids[0];
                if (n.kids[1].is_num(0)) return arena.num(1);
            }
            std::span<const Atom> old = a.args();
            bool same = true;
            for (std::size_t i = 0; i < old.size() && same; ++i) same = old[i].same(n.kids[i]);
            // Keeping the original atom when no child changed lets callers that compare with same
            // or == see an untouched tree as unchanged.
            return same ? a : traverse::rebuild(arena, a, n.kids);
        },
        &memo);
}

// True when any node anywhere is a power with a negative numeric exponent whose base, after its
// terms are collected and normalized, is the number 0; (x - x)^-1 is caught, while a symbolic
// exponent never counts.
bool has_zero_denominator(AtomArena& arena, Atom f) {
    traverse::Memo<bool> memo;
    return traverse::fold<bool>(
        f,
        [&](const traverse::Node<bool>& n) {
            // A flag from any child decides the node at once, so one bad power marks every
            // ancestor up to the root.
            for (bool k : n.kids)
                if (k) return true;
            Atom a = n.atom;
            if (!a.is_pow() || !a.exp().is_num() || a.exp().num() >= 0) return false;
            Atom base = zelk_atom::normalize::normalize(arena, terms::collect_terms(arena, a.base()));
            return base.is_num(0);
        },
        &memo);
}

// Replaces each residual Integral(g, x) in f by a fresh integration of g at rule_depth + 1 and
// rebuilds the surrounding tree around the answers.
Atom resolve_residuals(AtomArena& arena, Atom f, Symbol x, unsigned rule_depth) {
    struct Resolver {
        AtomArena& arena;
        Symbol x;
        unsigned rule_depth;
        traverse::Memo<Atom> memo;

        // A residual is a two-argument Integral whose second argument is the variable x itself;
        // integrals over other variables do not count.
        bool residual(Atom a) const {
            return a.is_fun() && a.name().name() == "Integral" && a.args().size() == 2 && is_var_named(a.args()[1], x);
        }
        // A residual integrated until it comes back unchanged; anything
        // else it turns into is resolved in turn.
        Atom resolve(Atom a) {
            // Each pass folds trivial powers in the integrand before re-integrating; when
            // integrate_raw gives back the very same atom, nothing was gained and the loop stops
            // to avoid spinning.
            while (residual(a)) {
                Atom g = fold_trivial_powers(arena, a.args()[0]);
                Atom r = integrate_raw(arena, g, x, IntegrateCall::rule(rule_depth + 1));
                if (r == a) return a;
                a = r;
            }
            // Any other Integral, such as one over a different variable, is left whole and not
            // searched inside.
            if (a.is_fun() && a.name().name() == "Integral") return a;
            // Anything else is walked in post-order with this Resolver as the visitor, using the
            // shared memo.
            return traverse::post_order<Atom>(a, *this, &memo);
        }
        // Leaves stand for themselves. Every Integral node is answered here, so the walk never
        // descends into an integral's arguments, and only residuals are integrated again.
        bool known(Atom a, Atom& out) {
            if (a.is_num() || a.is_var()) {
                out = a;
                return true;
            }
            if (a.is_fun() && a.name().name() == "Integral") {
                out = residual(a) ? resolve(a) : a;
                return true;
            }
            return false;
        }
        // Rebuilds the node only when a child came back different, keeping the original atom
        // otherwise.
        Atom leave(const traverse::Node<Atom>& n) {
            std::span<const Atom> old = n.atom.args();
            for (std::size_t i = 0; i < old.size(); ++i)
                if (!old[i].same(n.kids[i])) return traverse::rebuild(arena, n.atom, n.kids);
            return n.atom;
        }
    };
    Resolver r{arena, x, rule_depth, {}};
    return r.resolve(f);
}

namespace {

// One table attempt on f: templates first, then builders, with the first acceptable answer
// returned after residual resolution.
std::optional<Atom> integrate_rules_direct(AtomArena& arena, const IntegralRuleTable& table, Atom f, Symbol x,
                                           unsigned rule_depth) {
    f = fold_trivial_powers(arena, f);
    const HeadKey head = HeadKey::of(f);
    // The answer is folded again and its residuals are resolved. resolve itself integrates at
    // rule_depth + 1.
    auto finish = [&](Atom r) { return resolve_residuals(arena, fold_trivial_powers(arena, r), x, rule_depth); };

    auto first_template = [&]() -> std::optional<Atom> {
        if (auto r = table.apply_templates(head, f)) return r;
        // When f's own head is Any, the generic templates were just tried, so they are not tried a
        // second time.
        if (head.tag() == HeadKey::Tag::Any) return std::nullopt;
        return table.apply_templates(HeadKey::any(), f);
    };
    // A template answer that divides by zero does not end the search; the builders are still
    // tried.
    if (std::optional<Atom> r = first_template(); r && !has_zero_denominator(arena, *r)) return finish(*r);

    for (std::size_t i = 0; i < table.builders().size(); ++i) {
        const HeadKey rule_head = table.builders()[i].head;
        // Only builders registered under Any or under f's exact head are considered.
        if (!(rule_head.tag() == HeadKey::Tag::Any || rule_head == head)) continue;
        const ClosureRule* rule = table.builder_for(i, f);
        if (rule == nullptr) continue;
        Pattern pattern = rule->pattern;
        zelk_rewrite::matcher::MatchResult m = zelk_rewrite::matcher::match_pattern_with_budget(pattern, f);
        // A failed or over-budget match moves on to the next builder.
        if (!m) continue;
        if (rule->condition != nullptr && !rule->condition(m.bindings, x)) continue;
        std::optional<Atom> r = rule->build(arena, m.bindings, x);
        // A builder that yields nothing, or yields a zero denominator, lets the loop continue to
        // the next builder.
        if (r && !has_zero_denominator(arena, *r)) return finish(*r);
    }
    return std::nullopt;
}

// The table's left sides hold a + b*tan(x), not a - b*tan(x): f with one
// parameter p read as -p (at most three are tried), matched, and p put
// back as -p. The answer holds for every value of p, so for -p too.
std::optional<Atom> with_parameter_negated(AtomArena& arena, const IntegralRuleTable& table, Atom f, Symbol x,
                                           unsigned rule_depth) {
    std::vector<Symbol> names;
    exp_log::collect_free_symbols(f, x, names);
    // With no free parameters there is nothing to negate; with more than three the attempt is
    // skipped.
    if (names.empty() || names.size() > 3) return std::nullopt;
    for (Symbol p : names) {
        const Atom minus_p = arena.mul({arena.num(-1), arena.var(p)});
        const Atom g = zelk_atom::normalize::normalize(arena, replace_symbol(arena, f, p, minus_p));
        // When the substitution normalizes back to f itself, the table has already been tried on
        // it.
        if (g.same(f)) continue;
        const std::optional<Atom> r = integrate_rules_direct(arena, table, g, x, rule_depth + 1);
        // Only closed answers count here; one still holding an integral is skipped.
        if (!r || contains_integral(*r)) continue;
        // Substituting -p again undoes the first swap, because -(-p) is p.
        const Atom back = replace_symbol(arena, *r, p, minus_p);
        if (has_zero_denominator(arena, back)) continue;
        return zelk_atom::normalize::normalize(arena, back);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Atom> integrate_rules(AtomArena& arena, const IntegralRuleTable& table, Atom f, Symbol x,
                                    unsigned rule_depth) {
    // Depth cap on the nested attempts made by resolve_residuals and the rewritten retries.
    if (rule_depth > 63) return std::nullopt;
    // before the table, whose by-parts rows jump at the root's zeros
    if (auto r = integrate_half_angle_root(arena, f, x, rule_depth)) return r;
    if (auto r = integrate_rules_direct(arena, table, f, x, rule_depth)) return r;
    if (auto r = with_parameter_negated(arena, table, f, x, rule_depth)) return r;
    // Compound slopes under fresh names, then put back: the answer holds
    // for every value of the names, so for the slopes too.
    const std::optional<NamedSlopes> named = name_compound_slopes(arena, f, x);
    // With no compound slope to rename, the absolute-value fallback gets the original f.
    if (!named) return integrate_abs_linear(arena, f, x, rule_depth);
    std::optional<Atom> r = integrate_rules_direct(arena, table, named->g, x, rule_depth + 1);
    if (!r) return integrate_abs_linear(arena, f, x, rule_depth);
    const Atom back = put_back_slopes(arena, *r, *named);
    // A renamed answer that divides by zero once put back is refused outright, without the
    // absolute-value fallback.
    if (has_zero_denominator(arena, back)) return std::nullopt;
    return zelk_atom::normalize::normalize(arena, back);
}

}  // namespace zelk_calc::integral::rules
