/*
 * Writes an atom as text in one post-order walk. enter writes a node's opening text: a number, a
 * name, a call head or an opening parenthesis. between writes the separator before each child but
 * the first, and leave only counts the closing parentheses the node owes. Those counts pile up in
 * `closing` and are written by flush just before the next text, so print_to must flush once after
 * the walk.
 */
#include "atom/print.hpp"

#include <charconv>
#include <ostream>

#include "atom/traverse.hpp"
#include "core/error.hpp"

namespace zelk_atom {
namespace {

void append_num(std::string& out, std::int64_t v) {
    // 24 bytes hold any int64_t (at most 19 digits plus a sign), so to_chars cannot run short
    // here.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Children of sums, products and powers are parenthesised unless numbers or
// names; arguments of a call are written bare.
bool wrapped(Atom a, Atom parent) {
    // A null parent marks the root, which is never wrapped; in a*(b + c) the sum under the product
    // is wrapped, while in f(b + c) it is not.
    return !a.is_num() && !a.is_var() && !parent.is_null() && !parent.is_fun();
}

const char* separator(Kind k) {
    switch (k) {
        case Kind::Fun: return ", ";
        case Kind::Add: return " + ";
        case Kind::Mul: return "*";
        // Any other kind reaching here is a power, written a^b.
        default: return "^";
    }
}

[[noreturn, gnu::cold]] void too_long(std::size_t max_bytes) {
    throw zelk_core::MemoryBudgetError("expression text too large: its printed form would pass the budget of " +
                                       std::to_string(max_bytes) + " bytes");
}

struct Printer {
    std::string& out;
    std::size_t max_bytes;
    // Closing parentheses not yet written: runs of them (a deep call ends
    // in hundreds) go out in one append.
    std::size_t closing = 0;

    [[gnu::always_inline]] void flush() {
        if (closing == 0) return;
        if (closing <= 2) {
            out += closing == 1 ? std::string_view(")") : std::string_view("))");
        } else {
            out.append(closing, ')');
        }
        closing = 0;
    }

    // Inlined into the walk: printing is a few stores per node.
    [[gnu::always_inline]] void enter(Atom a, Atom parent) {
        flush();
        // Checked before this node's text is added, so `out` may end past max_bytes by the last
        // node's text; the error comes at the next node.
        if (out.size() > max_bytes) [[unlikely]] too_long(max_bytes);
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
        if (i == 0) return;
        flush();
        out += separator(parent.kind());
    }
    [[gnu::always_inline]] traverse::Unit leave(const traverse::Node<traverse::Unit>& n) {
        // A call owes one ')' for its argument list and one more when wrapped: in (f(x))*y, two
        // are pending after x.
        closing += std::size_t(n.atom.is_fun()) + std::size_t(wrapped(n.atom, n.parent));
        return {};
    }
};

}  // namespace

void print_to(std::string& out, Atom root, std::size_t max_bytes) {
    Printer printer{out, max_bytes};
    traverse::post_order<traverse::Unit>(root, printer);
    // The walk ends in leave, so the root's closings are still pending here.
    printer.flush();
}

std::string to_string(Atom a) {
    std::string out;
    print_to(out, a);
    return out;
}

std::string Atom::to_string() const { return zelk_atom::to_string(*this); }

std::ostream& operator<<(std::ostream& os, Atom a) { return os << to_string(a); }

}  // namespace zelk_atom
