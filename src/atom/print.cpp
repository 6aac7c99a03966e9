#include "atom/print.hpp"

#include <charconv>
#include <ostream>
#include <vector>

namespace zelk_atom {
namespace {

// A pending piece of output: an atom (bare or as a parenthesised child) or a
// fixed text. Kept on an explicit stack so that long left-nested chains print
// without recursion.
struct Item {
    Atom atom;             // null for text
    const char* text;      // when atom is null
    bool as_child;         // C(child) rather than P(atom)
};

bool needs_parens(Atom a) { return !(a.is_num() || a.is_var()); }

void append_num(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

void print_to(std::string& out, Atom root) {
    std::vector<Item> stack;
    stack.push_back({root, nullptr, false});
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        if (it.atom.is_null()) {
            out += it.text;
            continue;
        }
        Atom a = it.atom;
        if (it.as_child && needs_parens(a)) {
            out += '(';
            stack.push_back({Atom(), ")", false});
            stack.push_back({a, nullptr, false});
            continue;
        }
        switch (a.kind()) {
            case Kind::Num: append_num(out, a.num()); break;
            case Kind::Var: out += a.name().name(); break;
            case Kind::Fun: {
                out += a.name().name();
                out += '(';
                stack.push_back({Atom(), ")", false});
                auto args = a.args();
                for (std::size_t i = args.size(); i-- > 0;) {
                    stack.push_back({args[i], nullptr, false});
                    if (i > 0) stack.push_back({Atom(), ", ", false});
                }
                break;
            }
            case Kind::Add:
            case Kind::Mul: {
                const char* sep = a.is_add() ? " + " : "*";
                auto list = a.args();
                for (std::size_t i = list.size(); i-- > 0;) {
                    stack.push_back({list[i], nullptr, true});
                    if (i > 0) stack.push_back({Atom(), sep, false});
                }
                break;
            }
            case Kind::Pow:
                stack.push_back({a.exp(), nullptr, true});
                stack.push_back({Atom(), "^", false});
                stack.push_back({a.base(), nullptr, true});
                break;
        }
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
