/*
 * Builds the calculus rule set, which is the default rewrite rules followed by seven identities at
 * special points. The set is cached in the arena: calculus_rules looks up an attachment keyed by
 * the address of kCalculusRulesKey, builds and attaches the vector only when none is found, and
 * returns a span into the vector the arena holds.
 */
#include "calc/derivative/rules.hpp"

#include "calc/derivative/pattern_alloc.hpp"

namespace zelk_calc::rules {

using zelk_atom::Symbol;
using zelk_rewrite::pattern::Pattern;
using zelk_rewrite::pattern::WildcardKind;
using zelk_rewrite::rules::Rule;
namespace base = zelk_rewrite::rules;

namespace {

std::vector<Rule> build_calculus_rules(zelk_atom::AtomArena& arena) {
    std::vector<Rule> out = base::default_rules(arena);
    // Builds a pattern matching name(point), where the argument must be that literal number.
    auto call_at = [&](const char* name, std::int64_t point) {
        pattern_alloc::VecAlloc::List<Pattern> args;
        args.push_back(Pattern::literal(arena.num(point)));
        return Pattern::fun(Symbol::intern(name), std::move(args));
    };
    auto zero = [&] { return Pattern::literal(arena.num(0)); };
    // exp(0), cos(0), (-1)*(-1) and 1^n all equal 1 and share base::pow_zero as their builder. The
    // other three identities rewrite to the literal 0.
    out.push_back(Rule::from_builder(call_at("exp", 0), base::pow_zero));
    out.push_back(Rule::from_template(call_at("log", 1), zero()));
    out.push_back(Rule::from_template(call_at("sin", 0), zero()));
    out.push_back(Rule::from_builder(call_at("cos", 0), base::pow_zero));
    out.push_back(Rule::from_template(call_at("tan", 0), zero()));
    pattern_alloc::VecAlloc::List<Pattern> minus_ones;
    minus_ones.push_back(Pattern::literal(arena.num(-1)));
    minus_ones.push_back(Pattern::literal(arena.num(-1)));
    // The pattern matches a product of exactly two literal -1 factors.
    out.push_back(Rule::from_builder(Pattern::mul(std::move(minus_ones)), base::pow_zero));
    // The single wildcard n accepts any exponent, so 1^n matches for any n.
    out.push_back(Rule::from_builder(
        Pattern::pow(Pattern::literal(arena.num(1)), Pattern::wildcard(Symbol::intern("n"), WildcardKind::Single)),
        base::pow_zero));
    return out;
}

// Only the address of this constant matters, as a key unique to this rule set. Its value is never
// read.
const char kCalculusRulesKey = 0;

}  // namespace

std::span<const Rule> calculus_rules(zelk_atom::AtomArena& arena) {
    // Every derivative and most integration stages ask for the table: built
    // once per store (bench `integrate_corpus.py --quick`).
    std::shared_ptr<const void> held = arena.attachment(&kCalculusRulesKey);
    // The attachment under this key is only ever a vector of Rule, which the cast below relies on.
    if (!held) held = arena.attach(&kCalculusRulesKey, std::make_shared<const std::vector<Rule>>(build_calculus_rules(arena)));
    return *static_cast<const std::vector<Rule>*>(held.get());
}

}  // namespace zelk_calc::rules
