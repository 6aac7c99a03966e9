#pragma once
// Patterns: the left sides and templates of rewrite rules, read from ordinary
// expression text. Variables whose names begin or end with underscores are
// wildcards: one underscore binds one atom (x_), two a non-empty sequence
// (x__), three a possibly empty sequence (x___).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "atom/atom.hpp"

namespace zelk_rewrite::pattern {

using zelk_atom::Atom;
using zelk_atom::Symbol;

enum class WildcardKind : std::uint8_t { Single, Sequence, OptionalSequence };

class Pattern;
// Sub-pattern lists are plain growable vectors (the VecAlloc policy).
using PatternList = std::vector<Pattern>;

class Pattern {
public:
    enum class Kind : std::uint8_t { Literal, Wildcard, Add, Mul, Pow, Fun };

    static Pattern literal(Atom atom);
    static Pattern wildcard(Symbol name, WildcardKind kind);
    static Pattern add(PatternList items);
    static Pattern mul(PatternList items);
    static Pattern pow(Pattern base, Pattern exponent);
    static Pattern fun(Symbol head, PatternList args);

    // The pattern of a raw or normalised atom; never fails. Nested sums in a
    // sum (products in a product) are spliced into one list.
    static Pattern from_atom(Atom atom);

    // Copying, comparing and destroying walk the tree on an explicit stack:
    // a pattern read from an atom may be as deep as the atom.
    Pattern(const Pattern& other);
    Pattern(Pattern&& other) noexcept = default;
    Pattern& operator=(const Pattern& other);
    Pattern& operator=(Pattern&& other) noexcept;
    ~Pattern();

    Kind kind() const { return kind_; }
    Atom atom() const { return atom_; }                     // Literal
    Symbol name() const { return name_; }                   // Wildcard name, Fun head
    WildcardKind wildcard_kind() const { return wildcard_; }  // Wildcard
    // Add, Mul: the elements; Fun: the arguments; Pow: {base, exponent}.
    std::span<const Pattern> items() const { return items_; }
    const Pattern& base() const { return items_[0]; }      // Pow
    const Pattern& exponent() const { return items_[1]; }  // Pow

    bool is_wildcard(WildcardKind k) const { return kind_ == Kind::Wildcard && wildcard_ == k; }
    // A wildcard that binds a sequence (either sequence kind).
    bool is_sequence() const { return kind_ == Kind::Wildcard && wildcard_ != WildcardKind::Single; }
    // Add, Mul, Fun: whether any element is a sequence wildcard (else each
    // element takes exactly one atom).
    bool has_sequence_item() const { return has_sequence_item_; }

    // Mul: the atom a coefficient wildcard takes when the product is matched
    // against a bare factor (null: a product matches only products).
    Atom unit() const { return kind_ == Kind::Mul ? atom_ : Atom(); }
    // Lets every product of one Single wildcard and one other element match
    // that element alone, the wildcard bound to `one` (b_*x matches x).
    void allow_unit_coefficients(Atom one);

    // A copy with every atom it holds (literals, units) replaced by what
    // `move_atom` makes of it: the same pattern over another store.
    Pattern map_atoms(const std::function<Atom(Atom)>& move_atom) const;

    // Structural equality of patterns (literals compared as atoms).
    friend bool operator==(const Pattern& a, const Pattern& b);

private:
    Pattern(Kind kind) : kind_(kind) {}
    void set_items(PatternList items);
    struct Reader;  // from_atom's walk
    // This node without its sub-patterns.
    Pattern shallow() const;
    // Hands the sub-patterns of this tree to `out`, leaving each node empty.
    void dismantle();

    Kind kind_;
    WildcardKind wildcard_ = WildcardKind::Single;
    bool has_sequence_item_ = false;
    Atom atom_;
    Symbol name_;
    PatternList items_;
};

// The wildcard a variable name denotes, if any: the kind from the underscores
// at either end, the name with all leading and trailing underscores removed.
struct WildcardName {
    WildcardKind kind;
    Symbol name;
};
std::optional<WildcardName> wildcard_of(std::string_view var_name);

}  // namespace zelk_rewrite::pattern
