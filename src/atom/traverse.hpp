#pragma once
// The walk over atoms: post-order on an explicit stack, one result per node.
//
// Every walker over atoms uses it (normal form, printing, function
// collection here; derivative, substitution, matching and rewriting,
// expansion and collection above), and so must later ones: integration,
// series, ODEs, tensors. Its stack lives on the heap, so an atom at the
// nesting limit, or a raw chain a + b + c + ... of any length, is walked in
// about a kilobyte of C stack on any thread; every node entered counts as a
// cancellation point (interrupt::poll). Write no recursive walker.
//
// A visitor is a class (or a lambda, through fold) with
//     R leave(const Node<R>& n);           // required: n's result from its children's
// and optionally
//     bool known(Atom a, R& out);          // before a is entered: true when `out` is its
//                                          // result already (no descent, no leave)
//     void enter(Atom a, Atom parent);     // a is about to be walked (parent null at the root)
//     void between(Atom parent, std::size_t i);  // before parent's child i is walked
//     static constexpr bool kFlattenChains = true;
// With kFlattenChains a raw chain (a sum whose first child is a sum, a product
// whose first child is a product) is one node: its levels come in n.spine,
// bottom first, and n.kids holds the results of the bottom level's children
// and then of each level's other children (child 0 is the level below), in
// order. A visitor that folds such a chain at once keeps long chains linear.
// R must be default-constructible; results are kept in one stack, so a node
// costs no allocation of its own.
//
// A memo (identity of nodes, so atoms of one store) lets a shared subterm be
// walked once; it may outlive the call and serve several walks.
//
//     std::size_t size = traverse::fold<std::size_t>(root, [](const auto& n) {
//         std::size_t s = 1;
//         for (std::size_t k : n.kids) s += k;
//         return s;
//     });
#include <algorithm>
#include "core/small_vector.hpp"
#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "atom/atom.hpp"
#include "core/interrupt.hpp"

namespace zelk_atom::traverse {

template <class R>
struct Node {
    Atom atom;
    Atom parent;                  // null at the root
    std::span<const R> kids;      // the children's results, in order (empty for an empty R)
    std::span<const Atom> spine;  // a flattened chain's levels, bottom first (atom last); else empty
};

// Results of a walk by node identity.
template <class R>
using Memo = boost::unordered_flat_map<Atom, R, AtomIdHash, AtomIdEq>;

// For walks that produce nothing per node.
struct Unit {};

namespace detail {

struct Frame {
    Atom level;               // the node whose children are being walked (a chain: one level)
    const Atom* kids;         // level's children
    std::uint32_t count;      // their number
    std::uint32_t next;       // next child to walk
    std::uint32_t base;       // index of the node's first child result
    std::uint32_t spine_lo;   // flattened chain: its levels in the spine stack,
    std::uint32_t spine_hi;   // [spine_lo, spine_hi), bottom first; else both the stack's size
    std::uint32_t at;         // the level being walked
};

// Results of small walks stay in the caller's frame.
template <class T>
using Stack = boost::container::small_vector<T, 16>;

// A vector borrowed from a per-thread cache: a deep walk reuses the memory
// of the last one instead of taking (and faulting in) fresh pages; a walk
// started from inside a walk gets its own.
template <class T>
class Lease {
public:
    Lease() : v_(std::move(cache())) { v_.clear(); }
    ~Lease() {
        if (v_.capacity() <= kKeep && v_.capacity() > cache().capacity()) {
            v_.clear();
            cache() = std::move(v_);
        }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    std::vector<T>& operator*() { return v_; }

private:
    static constexpr std::size_t kKeep = std::size_t(1) << 20;  // larger ones go back to the system
    static std::vector<T>& cache() {
        thread_local std::vector<T> c;
        return c;
    }
    std::vector<T> v_;
};

// Nodes entered between two asks for Ctrl-C (each ask counts as this many polls).
inline constexpr std::uint32_t kPollBatch = 64;

template <class V>
constexpr bool flattens() {
    if constexpr (requires { std::remove_cvref_t<V>::kFlattenChains; }) return std::remove_cvref_t<V>::kFlattenChains;
    return false;
}

}  // namespace detail

// The result of `root` under visitor `v`.
template <class R, class V>
R post_order(Atom root, V&& v, Memo<R>* memo = nullptr) {
    static_assert(std::is_default_constructible_v<R>);
    constexpr bool kFlatten = detail::flattens<V>();
    // Results that carry nothing need no stack.
    constexpr bool kKeep = !std::is_empty_v<R>;
    detail::Lease<detail::Frame> frame_lease;
    std::vector<detail::Frame>& frames = *frame_lease;
    detail::Stack<R> results;
    detail::Stack<Atom> spines;
    std::uint32_t steps = 0;

    auto finish = [&](Atom a, R&& r) __attribute__((always_inline)) {
        if (memo != nullptr) memo->emplace(a, r);
        if constexpr (kKeep) results.push_back(std::move(r));
    };
    // Pushes a's result, or a frame to walk its children.
    auto start = [&](Atom a, Atom parent) __attribute__((always_inline)) {
        if (++steps == detail::kPollBatch) [[unlikely]] {
            steps = 0;
            zelk_core::interrupt::poll(detail::kPollBatch);
        }
        if constexpr (requires(R& r) { v.known(a, r); }) {
            R r{};
            if (v.known(a, r)) {
                if constexpr (kKeep) results.push_back(std::move(r));
                return;
            }
        }
        if (memo != nullptr) {
            if (auto it = memo->find(a); it != memo->end()) {
                if constexpr (kKeep) results.push_back(it->second);
                return;
            }
        }
        if constexpr (requires { v.enter(a, parent); }) v.enter(a, parent);
        if (a.is_num() || a.is_var()) {
            finish(a, v.leave(Node<R>{a, parent, {}, {}}));
            return;
        }
        const auto base = static_cast<std::uint32_t>(results.size());
        const auto lo = static_cast<std::uint32_t>(spines.size());
        if constexpr (kFlatten) {
            const Kind k = a.kind();
            if ((k == Kind::Add || k == Kind::Mul) && !a.args().empty() && a.args()[0].kind() == k) {
                for (Atom s = a;; s = s.args()[0]) {
                    spines.push_back(s);
                    if (s.args().empty() || s.args()[0].kind() != k) break;
                }
                std::reverse(spines.begin() + lo, spines.end());
                const auto hi = static_cast<std::uint32_t>(spines.size());
                const auto list = spines[lo].args();
                frames.push_back({spines[lo], list.data(), static_cast<std::uint32_t>(list.size()), 0, base, lo, hi, lo});
                return;
            }
        }
        const auto list = a.args();
        frames.push_back({a, list.data(), static_cast<std::uint32_t>(list.size()), 0, base, lo, lo, lo});
    };

    start(root, Atom());
    while (!frames.empty()) {
        detail::Frame& f = frames.back();
        if (f.next < f.count) {
            const std::size_t i = f.next++;
            const Atom level = f.level;
            if constexpr (requires { v.between(level, i); }) v.between(level, i);
            start(f.kids[i], level);  // may grow `frames`: f is not used after this
            continue;
        }
        if (kFlatten && f.at + 1 < f.spine_hi) {  // the next level of a flattened chain
            f.level = spines[++f.at];
            const auto list = f.level.args();
            f.kids = list.data();
            f.count = static_cast<std::uint32_t>(list.size());
            f.next = 1;  // child 0 is the level just done
            continue;
        }
        const bool chain = kFlatten && f.spine_hi != f.spine_lo;
        const std::uint32_t base = f.base, spine_lo = f.spine_lo;
        const Atom atom = chain ? spines[f.spine_hi - 1] : f.level;
        const Atom parent = frames.size() >= 2 ? frames[frames.size() - 2].level : Atom();
        std::span<const Atom> spine;
        if (chain) spine = std::span<const Atom>(spines.data() + spine_lo, f.spine_hi - spine_lo);
        frames.pop_back();
        std::span<const R> kids;
        if constexpr (kKeep) kids = std::span<const R>(results.data() + base, results.size() - base);
        R r = v.leave(Node<R>{atom, parent, kids, spine});
        if constexpr (kKeep) results.resize(base);
        if constexpr (kFlatten) spines.resize(spine_lo);
        finish(atom, std::move(r));
    }
    if constexpr (kKeep) {
        return std::move(results.back());
    } else {
        return R{};
    }
}

// post_order with a plain function of the node: fold<R>(root, [](const Node<R>& n) { ... }).
template <class R, class Fn>
R fold(Atom root, Fn&& fn, Memo<R>* memo = nullptr) {
    struct Visitor {
        Fn& fn;
        R leave(const Node<R>& n) { return fn(n); }
    };
    return post_order<R>(root, Visitor{fn}, memo);
}

// `a`'s node over new children (of `arena`), built in `arena`; a number or a
// name is built there as it is. With kids of another store, copies a node.
inline Atom rebuild(AtomArena& arena, Atom a, std::span<const Atom> kids) {
    switch (a.kind()) {
        case Kind::Num: return arena.num(a.num());
        case Kind::Var: return arena.var(a.name());
        case Kind::Fun: return arena.fun(a.name(), kids);
        case Kind::Add: return arena.add(kids);
        case Kind::Mul: return arena.mul(kids);
        case Kind::Pow: break;
    }
    ZELK_ASSERT(kids.size() == 2, "a power has two children");
    return arena.pow(kids[0], kids[1]);
}

// True when some node of `a` satisfies `hit` (numbers and names included);
// stops looking once one does.
template <class Hit>
bool any_node(Atom a, Hit&& hit) {
    struct Search {
        Hit& hit;
        bool found = false;
        bool known(Atom t, Unit&) {
            if (found) return true;
            if (hit(t)) {
                found = true;
                return true;
            }
            return t.is_num() || t.is_var();
        }
        Unit leave(const Node<Unit>&) { return {}; }
    } search{hit};
    post_order<Unit>(a, search);
    return search.found;
}

// `a` itself when every child came back unchanged (same atom), else `a`'s
// node rebuilt over the new children: a rewriting walk's leave step.
inline Atom rebuild_if_changed(AtomArena& arena, Atom a, std::span<const Atom> kids) {
    bool same = true;
    for (std::size_t i = 0; i < kids.size(); ++i) same &= kids[i].same(a.args()[i]);
    return same ? a : rebuild(arena, a, kids);
}

// Walks two atoms side by side, for comparisons. head(x, y) returns <0 or >0
// when the pair decides, 0 when x and y are equal without looking further, or
// kDescend when their child lists decide: pairwise, then the shorter first.
inline constexpr int kDescend = 2;

template <class Head>
int lockstep(Atom x, Atom y, Head&& head) {
    struct Frame {
        const Atom* xs;
        const Atom* ys;
        std::uint32_t nx, ny, i;
    };
    auto open = [](Atom a, Atom b) {
        auto p = a.args(), q = b.args();
        return Frame{p.data(), q.data(), static_cast<std::uint32_t>(p.size()), static_cast<std::uint32_t>(q.size()), 0};
    };
    int r = head(x, y);
    if (r != kDescend) return r;
    detail::Stack<Frame> stack;
    stack.push_back(open(x, y));
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.i < top.nx && top.i < top.ny) {
            Atom cx = top.xs[top.i], cy = top.ys[top.i];
            ++top.i;
            r = head(cx, cy);
            if (r == kDescend) {
                // The last pair of equally long lists: nothing is left to
                // compare after it, so it takes its parent's frame.
                if (top.i == top.nx && top.nx == top.ny) {
                    top = open(cx, cy);
                } else {
                    stack.push_back(open(cx, cy));
                }
            } else if (r != 0) {
                return r;
            }
        } else {
            if (top.nx != top.ny) return top.nx < top.ny ? -1 : 1;
            stack.pop_back();
        }
    }
    return 0;
}

}  // namespace zelk_atom::traverse
