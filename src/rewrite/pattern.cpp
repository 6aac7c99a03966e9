/*
 * Builds rewrite patterns, either from factory calls or by reading an atom tree bottom-up, and
 * manages their ownership without recursion. Reading uses the post-order walk: each finished node
 * becomes a Pattern stored by index in the Reader, and each parent moves its children out of that
 * store, splicing sums into sums and products into products. Copying, mapping atoms, comparing and
 * destroying each keep an explicit stack of nodes or node pairs, so a pattern as deep as its
 * source atom costs heap rather than C stack. Wildcards are recognised from underscores at either
 * end of a variable name.
 */
#include "rewrite/pattern.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "atom/traverse.hpp"

namespace zelk_rewrite::pattern {

Pattern Pattern::literal(Atom atom) {
    Pattern p(Kind::Literal);
    p.atom_ = atom;
    return p;
}

Pattern Pattern::wildcard(Symbol name, WildcardKind kind) {
    Pattern p(Kind::Wildcard);
    p.name_ = name;
    p.wildcard_ = kind;
    return p;
}

// has_sequence_item_ looks only at the direct items, not nested ones. It accumulates with |=, so
// it relies on starting false, as every node made by the private constructor does.
void Pattern::set_items(PatternList items) {
    items_ = std::move(items);
    for (const Pattern& q : items_) has_sequence_item_ |= q.is_sequence();
}

Pattern Pattern::add(PatternList items) {
    Pattern p(Kind::Add);
    p.set_items(std::move(items));
    return p;
}

Pattern Pattern::mul(PatternList items) {
    Pattern p(Kind::Mul);
    p.set_items(std::move(items));
    return p;
}

// Pow does not go through set_items, so its has_sequence_item_ stays false; items_ holds exactly
// the base, then the exponent.
Pattern Pattern::pow(Pattern base, Pattern exponent) {
    Pattern p(Kind::Pow);
    p.items_.reserve(2);
    p.items_.push_back(std::move(base));
    p.items_.push_back(std::move(exponent));
    return p;
}

Pattern Pattern::fun(Symbol head, PatternList args) {
    Pattern p(Kind::Fun);
    p.name_ = head;
    p.set_items(std::move(args));
    return p;
}

static std::size_t leading(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] == '_') ++n;
    return n;
}

// Counts from the end; for a string made only of underscores, both helpers return its full size.
static std::size_t trailing(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && s[s.size() - 1 - n] == '_') ++n;
    return n;
}

std::optional<WildcardName> wildcard_of(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::size_t lead = leading(s), trail = trailing(s);
    std::size_t ends = lead > trail ? lead : trail;  // underscores at the longer end
    WildcardKind kind;
    if (ends >= 3)
        kind = WildcardKind::OptionalSequence;
    else if (ends == 2)
        kind = WildcardKind::Sequence;
    else if (ends == 1)
        kind = WildcardKind::Single;
    else
        return std::nullopt;
    // A name made only of underscores has lead == trail == size.
    std::string_view core = lead == s.size() ? std::string_view() : s.substr(lead, s.size() - lead - trail);
    // Example "x___": lead 0 and trail 3 give OptionalSequence, and substr(0, 1) gives "x".
    // Example "__x_": ends is 2, so the kind is Sequence, and substr(2, 1) gives "x".
    return WildcardName{kind, Symbol::intern(core)};
}

// Results are positions in `built`, from which each is moved once into
// its parent; a raw chain comes as one node, its levels spliced.
struct Pattern::Reader {
    static constexpr bool kFlattenChains = true;
    std::vector<Pattern> built;

    // The walk's hook for a finished node. Its kids are indices into built that are already
    // filled, because the walk is post-order; the index returned here is what the parent later
    // receives in its own kids.
    std::size_t leave(const zelk_atom::traverse::Node<std::size_t>& n) {
        Atom atom = n.atom;
        built.push_back(read(atom, n.kids));
        return built.size() - 1;
    }

    Pattern read(Atom atom, std::span<const std::size_t> kids) {
        switch (atom.kind()) {
            case zelk_atom::Kind::Num:
                return literal(atom);
            case zelk_atom::Kind::Var: {
                auto w = wildcard_of(atom.name().name());
                return w ? wildcard(w->name, w->kind) : literal(atom);
            }
            case zelk_atom::Kind::Fun: {
                PatternList args;
                args.reserve(kids.size());
                for (std::size_t k : kids) args.push_back(std::move(built[k]));
                return fun(atom.name(), std::move(args));
            }
            case zelk_atom::Kind::Add:
            case zelk_atom::Kind::Mul: {
                const Kind splice = atom.is_add() ? Kind::Add : Kind::Mul;
                PatternList items;
                for (std::size_t k : kids) {
                    // A child of the same kind is spliced in. For a sum whose kids read as Add(a,
                    // b) and c, items become a, b, c; add() then recomputes has_sequence_item_
                    // over the spliced list.
                    if (built[k].kind() != splice) {
                        items.push_back(std::move(built[k]));
                        continue;
                    }
                    for (Pattern& q : built[k].items_) items.push_back(std::move(q));
                }
                return splice == Kind::Add ? add(std::move(items)) : mul(std::move(items));
            }
            case zelk_atom::Kind::Pow:
                // kids[0] is the base and kids[1] the exponent, the order pow() stores them in.
                return pow(std::move(built[kids[0]]), std::move(built[kids[1]]));
        }
        // Reached only for a kind the switch does not list; such an atom is kept as a literal.
        return literal(atom);
    }
};

Pattern Pattern::from_atom(Atom root) {
    Reader reader;
    // post_order returns the root's index, which is the last entry pushed into built.
    std::size_t at = zelk_atom::traverse::post_order<std::size_t>(root, reader);
    return std::move(reader.built[at]);
}

// Copies every field except items_, so the result is a childless node of the same kind. The copy
// constructor and map_atoms then fill in the children themselves.
Pattern Pattern::shallow() const {
    Pattern p(kind_);
    p.wildcard_ = wildcard_;
    p.has_sequence_item_ = has_sequence_item_;
    p.atom_ = atom_;
    p.name_ = name_;
    return p;
}

Pattern::Pattern(const Pattern& other) : Pattern(other.shallow()) {
    // Each pair holds a destination node already made by shallow() and the source whose children
    // it still needs. Pointers into to->items_ stay valid because the reserve happens before any
    // push.
    std::vector<std::pair<Pattern*, const Pattern*>> todo{{this, &other}};
    while (!todo.empty()) {
        auto [to, from] = todo.back();
        todo.pop_back();
        to->items_.reserve(from->items_.size());  // the addresses below stay put
        for (const Pattern& q : from->items_) {
            to->items_.push_back(q.shallow());
            todo.emplace_back(&to->items_.back(), &q);
        }
    }
}

Pattern& Pattern::operator=(const Pattern& other) {
    // Copies into a temporary and then move-assigns it, so a copy that throws leaves *this
    // unchanged.
    if (this != &other) *this = Pattern(other);
    return *this;
}

Pattern& Pattern::operator=(Pattern&& other) noexcept {
    if (this == &other) return *this;
    // The old subtree is released here, through the same iterative teardown the destructor uses.
    dismantle();
    kind_ = other.kind_;
    wildcard_ = other.wildcard_;
    has_sequence_item_ = other.has_sequence_item_;
    atom_ = other.atom_;
    name_ = other.name_;
    items_ = std::move(other.items_);
    return *this;
}

Pattern::~Pattern() { dismantle(); }

void Pattern::dismantle() {
    // Sub-patterns that are leaves free nothing below them.
    if (std::all_of(items_.begin(), items_.end(), [](const Pattern& q) { return q.items_.empty(); })) return;
    // Every node reached has its sub-patterns moved out before it is
    // destroyed, so no destructor below this one has anything to recurse into.
    PatternList todo = std::move(items_);
    // A moved-from vector is only valid but unspecified; clear makes items_ surely empty.
    items_.clear();
    while (!todo.empty()) {
        PatternList inner = std::move(todo.back().items_);
        todo.pop_back();
        for (Pattern& q : inner) todo.push_back(std::move(q));
    }
}

void Pattern::allow_unit_coefficients(Atom one) {
    std::vector<Pattern*> todo{this};
    while (!todo.empty()) {
        Pattern* p = todo.back();
        todo.pop_back();
        // Example b_*x with x a plain variable: items[0] is a Single wildcard, so wild is 1, and
        // items[1] is a literal, so atom_ becomes one. With a_*b_, wild is 3 and nothing changes.
        // With a_*b__, the other element is a wildcard, so nothing changes either.
        if (p->kind_ == Kind::Mul && p->items_.size() == 2) {
            const int wild = (p->items_[0].is_wildcard(WildcardKind::Single) ? 1 : 0) +
                             (p->items_[1].is_wildcard(WildcardKind::Single) ? 2 : 0);
            const bool other_plain = wild == 1 ? p->items_[1].kind_ != Kind::Wildcard
                                               : wild == 2 && p->items_[0].kind_ != Kind::Wildcard;
            if (other_plain) p->atom_ = one;
        }
        // Walks the whole tree, so products nested inside sums, calls or powers get the unit too.
        for (Pattern& q : p->items_) todo.push_back(&q);
    }
}

Pattern Pattern::map_atoms(const std::function<Atom(Atom)>& move_atom) const {
    Pattern out = shallow();
    std::vector<std::pair<Pattern*, const Pattern*>> todo{{&out, this}};
    while (!todo.empty()) {
        auto [to, from] = todo.back();
        todo.pop_back();
        // Null atoms (wildcards, sums, calls, powers, and products without a unit) are never
        // passed to move_atom.
        if (!to->atom_.is_null()) to->atom_ = move_atom(to->atom_);
        to->items_.reserve(from->items_.size());  // the addresses below stay put
        for (const Pattern& q : from->items_) {
            to->items_.push_back(q.shallow());
            todo.emplace_back(&to->items_.back(), &q);
        }
    }
    return out;
}

bool operator==(const Pattern& a, const Pattern& b) {
    std::vector<std::pair<const Pattern*, const Pattern*>> todo{{&a, &b}};
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        // Kind and item count are checked first, so the paired items pushed below always exist.
        // has_sequence_item_ is not compared, because it follows from the items.
        if (x->kind_ != y->kind_ || x->items_.size() != y->items_.size()) return false;
        switch (x->kind_) {
            case Pattern::Kind::Literal:
                if (!(x->atom_ == y->atom_)) return false;
                break;
            case Pattern::Kind::Wildcard:
                if (!(x->name_ == y->name_) || x->wildcard_ != y->wildcard_) return false;
                break;
            case Pattern::Kind::Fun:
                if (!(x->name_ == y->name_)) return false;
                break;
            case Pattern::Kind::Mul:
                // Two products differ when only one of them carries a unit, or when their units
                // differ.
                if (x->atom_.is_null() != y->atom_.is_null()) return false;
                if (!x->atom_.is_null() && !(x->atom_ == y->atom_)) return false;
                break;
            default:
                break;
        }
        // Pushed in reverse so that the first items are popped and compared first; the first
        // mismatch anywhere returns false.
        for (std::size_t i = x->items_.size(); i-- > 0;) todo.emplace_back(&x->items_[i], &y->items_[i]);
    }
    return true;
}

}  // namespace zelk_rewrite::pattern
