#include "atom/print.hpp"

#include <charconv>
#include <ostream>
#include <vector>

namespace zelk_atom {
namespace {

// An open node: its children are written one by one. Kept on an explicit
// stack so that long left-nested chains print without recursion.
struct Frame {
    Atom atom;
    std::uint32_t next;  // index of the next child to write
    bool wrapped;        // written as "(" ... ")"
};

void append_num(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Writes the head of `a`; returns true when its children remain to be written.
bool open(std::string& out, Atom a, bool as_child) {
    switch (a.kind()) {
        case Kind::Num: append_num(out, a.num()); return false;
        case Kind::Var: out += a.name().name(); return false;
        case Kind::Fun:
            if (as_child) out += '(';
            out += a.name().name();
            out += '(';
            return true;
        default:
            if (as_child) out += '(';
            return true;
    }
}

const char* separator(Kind k) {
    switch (k) {
        case Kind::Fun: return ", ";
        case Kind::Add: return " + ";
        case Kind::Mul: return "*";
        default: return "^";
    }
}

}  // namespace

void print_to(std::string& out, Atom root) {
    if (!open(out, root, false)) return;
    std::vector<Frame> stack;
    stack.push_back({root, 0, false});
    while (!stack.empty()) {
        Frame& f = stack.back();
        auto children = f.atom.args();
        if (f.next < children.size()) {
            if (f.next > 0) out += separator(f.atom.kind());
            Atom child = children[f.next++];
            // Arguments of a call are written bare; children of sums,
            // products and powers are parenthesised unless numbers or names.
            bool as_child = !f.atom.is_fun();
            if (open(out, child, as_child)) stack.push_back({child, 0, as_child});
            continue;
        }
        if (f.atom.is_fun()) out += ')';
        if (f.wrapped) out += ')';
        stack.pop_back();
    }
}

std::string to_string(Atom a) {
    std::string out;
    print_to(out, a);
    return out;
}

std::string Atom::to_string() const { return zelk_atom::to_string(*this); }

std::ostream& operator<<(std::ostream& os, Atom a) { return os << to_string(a); }

}  // namespace zelk_atom
