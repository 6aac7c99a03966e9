#pragma once
// Rewrite rules (a pattern, a right side, an optional condition), tables of
// rules indexed by the head of their patterns, and the default rule set.
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "atom/atom.hpp"
#include "rewrite/matcher.hpp"
#include "rewrite/pattern.hpp"

namespace zelk_rewrite::rules {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;
using matcher::Bindings;
using pattern::Pattern;

// Builds the right side from the bindings; nothing means "does not fire".
using Builder = std::function<std::optional<Atom>(const Bindings&, AtomArena&)>;
using Condition = std::function<bool(const Bindings&)>;

class Rule {
public:
    // The right side is `rhs` instantiated from the bindings, then normalised.
    static Rule from_template(Pattern lhs, Pattern rhs, Condition condition = {});
    // The right side is what `build` returns, as it built it.
    static Rule from_builder(Pattern lhs, Builder build, Condition condition = {});

    // The rewritten atom, or nothing when the pattern does not match (budget
    // included), the condition refuses or the right side cannot be built.
    std::optional<Atom> apply(AtomArena& arena, Atom a) const;

    const Pattern& pattern() const { return pattern_; }

private:
    Rule(Pattern lhs, std::variant<Pattern, Builder> rhs, Condition condition)
        : pattern_(std::move(lhs)), rhs_(std::move(rhs)), condition_(std::move(condition)) {}

    Pattern pattern_;
    std::variant<Pattern, Builder> rhs_;
    Condition condition_;
};

// Builds the raw atom of a template from bindings; nothing when a wildcard is
// unbound or bound to the wrong kind of value.
std::optional<Atom> instantiate(AtomArena& arena, const Pattern& tmpl, const Bindings& b);
// The argument list of a sum, product or call template: sequence wildcards
// splice their atoms in. Nothing when any element fails.
std::optional<std::vector<Atom>> instantiate_args(AtomArena& arena, std::span<const Pattern> items,
                                                  const Bindings& b);

// The head a rule is filed under: a call's name, the kind of sum, product or
// power, or Any for literals and wildcards (and for numbers and variables).
class HeadKey {
public:
    enum class Tag : std::uint8_t { Fun, Add, Mul, Pow, Any };
    static HeadKey fun(Symbol name) { return HeadKey(Tag::Fun, name); }
    static HeadKey add() { return HeadKey(Tag::Add); }
    static HeadKey mul() { return HeadKey(Tag::Mul); }
    static HeadKey pow() { return HeadKey(Tag::Pow); }
    static HeadKey any() { return HeadKey(Tag::Any); }
    static HeadKey of(const Pattern& p);
    static HeadKey of(Atom a);

    Tag tag() const { return tag_; }
    Symbol name() const { return name_; }  // Fun
    friend bool operator==(const HeadKey& a, const HeadKey& b) {
        return a.tag_ == b.tag_ && (a.tag_ != Tag::Fun || a.name_ == b.name_);
    }

private:
    explicit HeadKey(Tag tag, Symbol name = Symbol()) : tag_(tag), name_(name) {}
    Tag tag_;
    Symbol name_;
};

struct HeadKeyHash {
    std::size_t operator()(const HeadKey& k) const {
        return k.tag() == HeadKey::Tag::Fun ? k.name().hash() : static_cast<std::size_t>(k.tag());
    }
};

class RuleTable {
public:
    // Files each rule under its pattern's head, keeping input order per key.
    static RuleTable from_rules(std::vector<Rule> rules);

    // The rules filed under `key`, in order (empty when none).
    std::span<const Rule> rules(const HeadKey& key) const;
    std::size_t key_count() const { return table_.size(); }

    // The first result of the atom's own rules, then (unless the atom's key
    // is Any) of the Any rules.
    std::optional<Atom> apply(AtomArena& arena, Atom a) const;

private:
    boost::unordered_flat_map<HeadKey, std::vector<Rule>, HeadKeyHash> table_;
};

// Builders of the default rules: x is the atom bound to the wildcard x.
std::optional<Atom> add_zero(const Bindings& b, AtomArena& arena);       // x
std::optional<Atom> add_zero_left(const Bindings& b, AtomArena& arena);  // x
std::optional<Atom> mul_one(const Bindings& b, AtomArena& arena);        // x
std::optional<Atom> mul_one_left(const Bindings& b, AtomArena& arena);   // x
std::optional<Atom> pow_one(const Bindings& b, AtomArena& arena);        // x
std::optional<Atom> add_same(const Bindings& b, AtomArena& arena);       // raw 2*x
std::optional<Atom> pow_zero(const Bindings& b, AtomArena& arena);       // 1

// The nine default rules (units, zero products, doubling, trivial powers),
// their patterns parsed into `arena`. Build once per operation and reuse.
inline constexpr std::size_t kDefaultRuleCount = 9;
std::vector<Rule> default_rules(AtomArena& arena);

}  // namespace zelk_rewrite::rules
