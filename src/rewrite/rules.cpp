/*
 * Applies rewrite rules. A rule matches its pattern against an atom, checks its optional
 * condition, then builds the right side: either with a builder function, or by instantiating a
 * template from the bindings and normalising the result. Rule tables file rules by the head of
 * their pattern, so a lookup tries the atom's own head first and only then the Any rules. Template
 * instantiation works children first, on an explicit stack of frames that share one output vector.
 * Every default rule binds a Single wildcard named x, which the builders read back.
 */
#include "rewrite/rules.hpp"

#include "atom/normalize.hpp"
#include "core/error.hpp"

namespace zelk_rewrite::rules {

using PKind = Pattern::Kind;
using pattern::WildcardKind;

Rule Rule::from_template(Pattern lhs, Pattern rhs, Condition condition) {
    return Rule(std::move(lhs), std::move(rhs), std::move(condition));
}

Rule Rule::from_builder(Pattern lhs, Builder build, Condition condition) {
    return Rule(std::move(lhs), std::move(build), std::move(condition));
}

std::optional<Atom> Rule::apply(AtomArena& arena, Atom a) const {
    // Only the template path is normalised below; a builder's atom is returned as it comes
    // (add_same gives a raw 2*x).
    matcher::MatchResult m = matcher::match_pattern_with_budget(pattern_, a);
    if (!m) return std::nullopt;
    if (condition_ && !condition_(m.bindings)) return std::nullopt;
    if (const Builder* build = std::get_if<Builder>(&rhs_)) return (*build)(m.bindings, arena);
    std::optional<Atom> r = instantiate(arena, std::get<Pattern>(rhs_), m.bindings);
    if (!r) return std::nullopt;
    return zelk_atom::normalize::normalize(arena, *r);
}

std::optional<std::vector<Atom>> instantiate_args(AtomArena& arena, std::span<const Pattern> items,
                                                  const Bindings& b) {
    std::vector<Atom> out;
    out.reserve(items.size());
    for (const Pattern& p : items) {
        if (p.is_sequence()) {
            const matcher::MatchValue* v = b.get(p.name());
            // A sequence wildcard must be bound to a sequence; a missing or Single binding makes
            // the whole list fail. Example: items x_, y___ with x→a and y→(b, c) give a, b, c.
            if (v == nullptr || !v->is_sequence()) return std::nullopt;
            out.insert(out.end(), v->atoms().begin(), v->atoms().end());
            continue;
        }
        std::optional<Atom> a = instantiate(arena, p, b);
        if (!a) return std::nullopt;
        out.push_back(*a);
    }
    return out;
}

namespace {

// A literal or a Single wildcard's value; nothing for a sequence wildcard
// standing alone or an unbound name.
std::optional<Atom> leaf_value(const Pattern& p, const Bindings& b) {
    if (p.kind() == PKind::Literal) return p.atom();
    // A sequence wildcard standing alone cannot yield one atom.
    if (p.is_sequence()) return std::nullopt;
    const matcher::MatchValue* v = b.get(p.name());
    if (v == nullptr || !v->is_single()) return std::nullopt;
    return v->atom();
}

}  // namespace

// Children first on an explicit stack: a template may be as deep as the atom
// it was read from.
std::optional<Atom> instantiate(AtomArena& arena, const Pattern& tmpl, const Bindings& b) {
    // A template that is a single literal or wildcard needs no stack; for a wildcard root, its
    // bound atom is returned.
    if (tmpl.kind() == PKind::Literal || tmpl.kind() == PKind::Wildcard) return leaf_value(tmpl, b);
    struct Frame {
        const Pattern* p;
        std::size_t next;  // its next sub-pattern
        std::size_t base;  // where its atoms start in `out`
    };
    // The root frame starts at base 0, so when it finishes, out holds just its atom, which
    // out.back() returns.
    std::vector<Frame> stack{{&tmpl, 0, 0}};
    std::vector<Atom> out;
    while (!stack.empty()) {
        Frame& f = stack.back();
        std::span<const Pattern> items = f.p->items();
        if (f.next < items.size()) {
            const Pattern& q = items[f.next++];
            // Sequence wildcards splice only into sums, products and calls. Inside a power they
            // fall to leaf_value, which fails for them, since a power needs exactly two atoms.
            if (q.is_sequence() && f.p->kind() != PKind::Pow) {
                const matcher::MatchValue* v = b.get(q.name());
                if (v == nullptr || !v->is_sequence()) return std::nullopt;
                out.insert(out.end(), v->atoms().begin(), v->atoms().end());
            } else if (q.kind() == PKind::Literal || q.kind() == PKind::Wildcard) {
                std::optional<Atom> a = leaf_value(q, b);
                if (!a) return std::nullopt;
                out.push_back(*a);
            } else {
                // push_back may reallocate the stack and leave f dangling. That is why the loop
                // continues and re-reads stack.back().
                stack.push_back(Frame{&q, 0, out.size()});  // f is not used after this
            }
            continue;
        }
        // All items are done, and the atoms from base on are this node's arguments. Example x_ +
        // y__ with x→a and y→(b, c): out holds a, b, c from base, and arena.add gets all three.
        const std::span<const Atom> list(out.data() + f.base, out.size() - f.base);
        Atom built;
        switch (f.p->kind()) {
            case PKind::Add:
                built = arena.add(list);
                break;
            case PKind::Mul:
                built = arena.mul(list);
                break;
            case PKind::Fun:
                built = arena.fun(f.p->name(), list);
                break;
            default:
                // Only Pow reaches this branch, and each of its two items pushed one atom, so list
                // has exactly two entries.
                built = arena.pow(list[0], list[1]);
                break;
        }
        // Truncating to base drops this node's arguments, and the built atom takes their place for
        // the parent.
        out.resize(f.base);
        stack.pop_back();
        out.push_back(built);
    }
    return out.back();
}

HeadKey HeadKey::of(const Pattern& p) {
    switch (p.kind()) {
        case PKind::Fun:
            return fun(p.name());
        case PKind::Add:
            return add();
        case PKind::Mul:
            return mul();
        case PKind::Pow:
            return pow();
        default:
            // Literals and wildcards can match atoms of any head, so their rules are filed under
            // Any.
            return any();
    }
}

HeadKey HeadKey::of(Atom a) {
    switch (a.kind()) {
        case zelk_atom::Kind::Fun:
            return fun(a.name());
        case zelk_atom::Kind::Add:
            return add();
        case zelk_atom::Kind::Mul:
            return mul();
        case zelk_atom::Kind::Pow:
            return pow();
        default:
            // Numbers and variables have no head of their own.
            return any();
    }
}

RuleTable RuleTable::from_rules(std::vector<Rule> rules) {
    RuleTable t;
    // Rules move into their key's vector in input order, and that order decides which rule fires
    // first.
    for (Rule& r : rules) t.table_[HeadKey::of(r.pattern())].push_back(std::move(r));
    return t;
}

std::span<const Rule> RuleTable::rules(const HeadKey& key) const {
    auto it = table_.find(key);
    if (it == table_.end()) return {};
    return it->second;
}

std::optional<Atom> RuleTable::apply(AtomArena& arena, Atom a) const {
    const HeadKey key = HeadKey::of(a);
    for (const Rule& r : rules(key))
        if (auto out = r.apply(arena, a)) return out;
    // For an Any atom, the first loop already tried the Any rules; running them again would only
    // repeat the same failures.
    if (key.tag() == HeadKey::Tag::Any) return std::nullopt;
    for (const Rule& r : rules(HeadKey::any()))
        if (auto out = r.apply(arena, a)) return out;
    return std::nullopt;
}

namespace {

Atom bound_x(const Bindings& b) {
    // The symbol is interned once, on the first call.
    static const Symbol x = Symbol::intern("x");
    const matcher::MatchValue* v = b.get(x);
    // The builders rely on the pattern having bound x to one atom, which every default pattern
    // does through its Single wildcard x.
    ZELK_ASSERT(v != nullptr && v->is_single(), "expected single binding for 'x'");
    return v->atom();
}

}  // namespace

std::optional<Atom> add_zero(const Bindings& b, AtomArena&) { return bound_x(b); }
std::optional<Atom> add_zero_left(const Bindings& b, AtomArena&) { return bound_x(b); }
std::optional<Atom> mul_one(const Bindings& b, AtomArena&) { return bound_x(b); }
std::optional<Atom> mul_one_left(const Bindings& b, AtomArena&) { return bound_x(b); }
std::optional<Atom> pow_one(const Bindings& b, AtomArena&) { return bound_x(b); }
std::optional<Atom> add_same(const Bindings& b, AtomArena& arena) {
    return arena.mul({arena.num(2), bound_x(b)});
}
// The bindings are not needed: every x ^ 0 becomes 1.
std::optional<Atom> pow_zero(const Bindings&, AtomArena& arena) { return arena.num(1); }

std::vector<Rule> default_rules(AtomArena& arena) {
    // Built from patterns, not parsed from their texts (x_ + 0, 0 + x_, x_ * 0,
    // 0 * x_, x_ * 1, 1 * x_, x_ + x_, x_ ^ 0, x_ ^ 1): every ODE solve and
    // integral builds this set, and parsing was most of its cost.
    const Pattern x = Pattern::wildcard(Symbol::intern("x"), WildcardKind::Single);
    const Pattern zero = Pattern::literal(arena.num(0)), one = Pattern::literal(arena.num(1));
    // The lambdas copy their operands into a new item list, so x, zero and one can be reused
    // across the rules.
    auto add = [](const Pattern& a, const Pattern& b) { return Pattern::add({a, b}); };
    auto mul = [](const Pattern& a, const Pattern& b) { return Pattern::mul({a, b}); };
    std::vector<Rule> out;
    // The reserve matches the nine rules pushed below.
    out.reserve(kDefaultRuleCount);
    out.push_back(Rule::from_builder(add(x, zero), add_zero));
    out.push_back(Rule::from_builder(add(zero, x), add_zero_left));
    // Zero products use a template that is a plain literal, so apply instantiates it to the zero
    // atom and normalises that.
    out.push_back(Rule::from_template(mul(x, zero), zero));
    out.push_back(Rule::from_template(mul(zero, x), zero));
    out.push_back(Rule::from_builder(mul(x, one), mul_one));
    out.push_back(Rule::from_builder(mul(one, x), mul_one_left));
    out.push_back(Rule::from_builder(add(x, x), add_same));
    out.push_back(Rule::from_builder(Pattern::pow(x, zero), pow_zero));
    out.push_back(Rule::from_builder(Pattern::pow(x, one), pow_one));
    return out;
}

}  // namespace zelk_rewrite::rules
