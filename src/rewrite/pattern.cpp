#include "rewrite/pattern.hpp"

#include <utility>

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
    return WildcardName{kind, Symbol::intern(core)};
}

// Appends the pattern of `child` to `out`, splicing it when it has `splice` kind.
static void append_spliced(PatternList& out, Pattern child, Pattern::Kind splice) {
    if (child.kind() == splice) {
        for (const Pattern& p : child.items()) out.push_back(p);
    } else {
        out.push_back(std::move(child));
    }
}

Pattern Pattern::from_atom(Atom atom) {
    using AK = zelk_atom::Kind;
    switch (atom.kind()) {
        case AK::Num:
            return literal(atom);
        case AK::Var: {
            auto w = wildcard_of(atom.name().name());
            return w ? wildcard(w->name, w->kind) : literal(atom);
        }
        case AK::Fun: {
            PatternList args;
            args.reserve(atom.args().size());
            for (Atom a : atom.args()) args.push_back(from_atom(a));
            return fun(atom.name(), std::move(args));
        }
        case AK::Add:
        case AK::Mul: {
            Pattern::Kind k = atom.is_add() ? Pattern::Kind::Add : Pattern::Kind::Mul;
            PatternList items;
            for (Atom a : atom.args()) append_spliced(items, from_atom(a), k);
            return k == Pattern::Kind::Add ? add(std::move(items)) : mul(std::move(items));
        }
        case AK::Pow:
            return pow(from_atom(atom.base()), from_atom(atom.exp()));
    }
    return literal(atom);
}

bool operator==(const Pattern& a, const Pattern& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case Pattern::Kind::Literal:
            return a.atom_ == b.atom_;
        case Pattern::Kind::Wildcard:
            return a.name_ == b.name_ && a.wildcard_ == b.wildcard_;
        case Pattern::Kind::Fun:
            if (!(a.name_ == b.name_)) return false;
            break;
        default:
            break;
    }
    return a.items_ == b.items_;
}

}  // namespace zelk_rewrite::pattern
