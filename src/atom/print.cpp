#include "atom/print.hpp"

#include <charconv>
#include <ostream>

#include "atom/traverse.hpp"

namespace zelk_atom {
namespace {

void append_num(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Children of sums, products and powers are parenthesised unless numbers or
// names; arguments of a call are written bare.
bool wrapped(Atom a, Atom parent) {
    return !a.is_num() && !a.is_var() && !parent.is_null() && !parent.is_fun();
}

const char* separator(Kind k) {
    switch (k) {
        case Kind::Fun: return ", ";
        case Kind::Add: return " + ";
        case Kind::Mul: return "*";
        default: return "^";
    }
}

struct Printer {
    std::string& out;

    // Inlined into the walk: printing is a few stores per node.
    [[gnu::always_inline]] void enter(Atom a, Atom parent) {
        switch (a.kind()) {
            case Kind::Num: append_num(out, a.num()); return;
            case Kind::Var: out += a.name().name(); return;
            case Kind::Fun:
                if (wrapped(a, parent)) out += '(';
                out += a.name().name();
                out += '(';
                return;
            default:
                if (wrapped(a, parent)) out += '(';
                return;
        }
    }
    [[gnu::always_inline]] void between(Atom parent, std::size_t i) {
        if (i > 0) out += separator(parent.kind());
    }
    [[gnu::always_inline]] traverse::Unit leave(const traverse::Node<traverse::Unit>& n) {
        const std::size_t closing = std::size_t(n.atom.is_fun()) + std::size_t(wrapped(n.atom, n.parent));
        if (closing > 0) out.append(closing, ')');
        return {};
    }
};

}  // namespace

void print_to(std::string& out, Atom root) { traverse::post_order<traverse::Unit>(root, Printer{out}); }

std::string to_string(Atom a) {
    std::string out;
    print_to(out, a);
    return out;
}

std::string Atom::to_string() const { return zelk_atom::to_string(*this); }

std::ostream& operator<<(std::ostream& os, Atom a) { return os << to_string(a); }

}  // namespace zelk_atom
