#include "atom/copy.hpp"

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <vector>

namespace zelk_atom::copy {
namespace {

// A source node whose children are being copied; `next` is the first child
// not yet copied.
struct Frame {
    Atom source;
    std::uint32_t next;
};

struct Copied {
    Atom atom;
    bool same_shape;  // node for node like its source
};

}  // namespace

std::optional<Atom> copy(AtomArena& to, Atom root, const Options& options) {
    boost::unordered_flat_map<const AtomNode*, Copied> copied;  // source node -> its copy
    if (options.source != nullptr) copied.reserve(options.source->size());
    std::vector<Frame> stack;
    stack.reserve(64);
    boost::container::small_vector<Atom, 8> children;

    // The copy of a number or variable; false when its name is rejected.
    auto leaf = [&](Atom a, Atom& out) {
        if (a.is_num()) {
            out = to.num(a.num());
            return true;
        }
        if (options.accept_name != nullptr && !options.accept_name(a.name())) return false;
        out = to.var(a.name());
        return true;
    };

    if (root.is_num() || root.is_var()) {
        Atom out;
        if (!leaf(root, out)) return std::nullopt;
        return out;
    }
    stack.push_back({root, 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const auto args = f.source.args();
        // Descend into the first child not copied yet.
        bool descended = false;
        while (f.next < args.size()) {
            Atom child = args[f.next];
            if (child.is_num() || child.is_var()) {
                if (!copied.contains(child.id())) {
                    Atom out;
                    if (!leaf(child, out)) return std::nullopt;
                    copied.emplace(child.id(), Copied{out, true});
                }
            } else if (!copied.contains(child.id())) {
                stack.push_back({child, 0});
                descended = true;
                break;
            }
            ++f.next;
        }
        if (descended) continue;

        const Atom a = f.source;
        children.clear();
        bool same_shape = true;
        for (Atom child : args) {
            const Copied& c = copied.find(child.id())->second;
            children.push_back(c.atom);
            same_shape &= c.same_shape;
        }
        Atom out;
        switch (a.kind()) {
            case Kind::Fun:
                if (options.accept_name != nullptr && !options.accept_name(a.name())) return std::nullopt;
                out = to.fun(a.name(), std::span<const Atom>(children.data(), children.size()));
                break;
            case Kind::Pow: out = to.pow(children[0], children[1]); break;
            default: {
                const bool sum = a.kind() == Kind::Add;
                if (!options.left_nested_chains) {
                    const std::span<const Atom> list(children.data(), children.size());
                    out = sum ? to.add(list) : to.mul(list);
                    break;
                }
                if (children.size() < 2) return std::nullopt;
                same_shape &= children.size() == 2;
                out = children[0];
                for (std::size_t i = 1; i < children.size(); ++i)
                    out = sum ? to.add({out, children[i]}) : to.mul({out, children[i]});
                break;
            }
        }
        if (same_shape && options.source != nullptr) {
            const AtomArena::NormalEntry* known = options.source->find_normal(a);
            if (known != nullptr && known->fixed && known->normal.same(a)) to.remember_normal(out, {out, true});
        }
        copied.emplace(a.id(), Copied{out, same_shape});
        stack.pop_back();
    }
    return copied.find(root.id())->second.atom;
}

Atom copy(AtomArena& to, Atom a) { return *copy(to, a, Options{}); }

}  // namespace zelk_atom::copy
