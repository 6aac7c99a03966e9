#include "atom/copy.hpp"

#include "core/small_vector.hpp"
#include <boost/unordered/unordered_flat_map.hpp>
#include <limits>
#include <vector>

namespace zelk_atom::copy {
namespace {

// A source node whose children are being copied; `next` is the first child
// not yet copied, `results` where its children's copies start on the stack.
struct Frame {
    Atom source;
    std::uint32_t next;
    std::uint32_t results;
};

struct Copied {
    Atom atom;
    bool same_shape;  // node for node like its source
};

}  // namespace

std::optional<Atom> copy(AtomArena& to, Atom root, const Options& options) {
    // Inner source nodes already copied (leaves are interned again: as cheap).
    boost::unordered_flat_map<const AtomNode*, Copied> copied;
    if (options.source != nullptr) copied.reserve(options.source->size());
    std::vector<Frame> stack;
    stack.reserve(64);
    std::vector<Copied> results;  // copies of the children of the nodes on the stack
    results.reserve(64);
    boost::container::small_vector<Atom, 8> children;
    Symbol accepted;  // the last name accepted, as calls repeat names
    bool any_accepted = false;

    auto accept = [&](Symbol name) {
        if (options.accept_name == nullptr || (any_accepted && name == accepted)) return true;
        if (!options.accept_name(name)) return false;
        accepted = name;
        any_accepted = true;
        return true;
    };
    // The copy of a number or variable; false when its name is rejected.
    auto leaf = [&](Atom a, Atom& out) {
        if (a.is_num()) {
            out = to.num(a.num());
            return true;
        }
        if (!accept(a.name())) return false;
        out = to.var(a.name());
        return true;
    };
    // With keep_normal_lists the copy is normalised at once, and the
    // normaliser only asks about the top two levels: others need no record.
    const std::size_t record_depth = options.keep_normal_lists ? 2 : std::numeric_limits<std::size_t>::max();

    if (root.is_num() || root.is_var()) {
        Atom out;
        if (!leaf(root, out)) return std::nullopt;
        return out;
    }
    stack.push_back({root, 0, 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const auto args = f.source.args();
        // Descend into the first child not copied yet.
        bool descended = false;
        while (f.next < args.size()) {
            Atom child = args[f.next];
            if (child.is_num() || child.is_var()) {
                Atom out;
                if (!leaf(child, out)) return std::nullopt;
                results.push_back({out, true});
            } else if (auto it = copied.find(child.id()); it != copied.end()) {
                results.push_back(it->second);
            } else {
                stack.push_back({child, 0, static_cast<std::uint32_t>(results.size())});
                descended = true;
                break;
            }
            ++f.next;
        }
        if (descended) continue;

        const Atom a = f.source;
        children.clear();
        bool same_shape = true;
        for (std::size_t i = f.results; i < results.size(); ++i) {
            children.push_back(results[i].atom);
            same_shape &= results[i].same_shape;
        }
        results.resize(f.results);
        // The copy so far is node for node a source node known as its own normal form.
        const AtomArena::NormalEntry* known =
            same_shape && options.source != nullptr ? options.source->find_normal(a) : nullptr;
        const bool normal = known != nullptr && known->fixed && known->normal.same(a);
        Atom out;
        switch (a.kind()) {
            case Kind::Fun:
                if (!accept(a.name())) return std::nullopt;
                out = to.fun(a.name(), std::span<const Atom>(children.data(), children.size()));
                break;
            case Kind::Pow: out = to.pow(children[0], children[1]); break;
            default: {
                const bool sum = a.kind() == Kind::Add;
                // A chain of a normal list normalises back to the list unless
                // two numbers in it fold (ones too big to combine n-ary).
                const bool keep = options.keep_normal_lists && normal && children.size() >= 2 && !children[1].is_num();
                if (!options.left_nested_chains || keep) {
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
        if (same_shape && normal && stack.size() <= record_depth) to.remember_normal(out, {out, true});
        const Copied done{out, same_shape};
        copied.emplace(a.id(), done);
        stack.pop_back();
        if (stack.empty()) return out;
        results.push_back(done);
        ++stack.back().next;
    }
    return std::nullopt;  // not reached: the root's frame returns
}

Atom copy(AtomArena& to, Atom a) { return *copy(to, a, Options{}); }

}  // namespace zelk_atom::copy
