#include "atom/traverse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "atom/walk.hpp"
#include "core/interrupt.hpp"
#include "small_stack.hpp"

using namespace zelk_atom;

namespace {

struct Store {
    zelk_core::arena::Arena arena{65536};
    AtomArena atoms{arena};
    Atom x() { return atoms.var("x"); }
};

// Logs nodes as they complete (a leaf by name, an inner node by arity) and
// counts paths (modulo 2^64: a shared tree has many).
struct Trace {
    std::vector<std::string>& log;
    std::uint64_t leave(const traverse::Node<std::uint64_t>& n) {
        std::uint64_t sum = 1;
        for (std::uint64_t k : n.kids) sum += k;
        log.push_back(n.atom.is_num() ? std::to_string(n.atom.num())
                      : n.atom.is_var() ? std::string(n.atom.name().name())
                                        : std::to_string(n.kids.size()));
        return sum;
    }
};

TEST(Traverse, PostOrderChildrenFirstResultsInOrder) {
    Store s;
    auto& A = s.atoms;
    Atom e = A.add({A.fun("f", {s.x(), A.num(2)}), A.pow(A.var("y"), A.num(3))});
    std::vector<std::string> log;
    EXPECT_EQ(traverse::post_order<std::uint64_t>(e, Trace{log}), 7u);
    EXPECT_EQ(log, (std::vector<std::string>{"x", "2", "2", "y", "3", "2", "2"}));
}

TEST(Traverse, MemoWalksSharedSubtermsOnce) {
    Store s;
    auto& A = s.atoms;
    Atom t = s.x();
    for (int i = 0; i < 100; ++i) t = A.fun("g", {t, t});  // 2^100 paths, 101 nodes
    traverse::Memo<std::uint64_t> memo;
    std::vector<std::string> log;
    traverse::post_order<std::uint64_t>(t, Trace{log}, &memo);
    EXPECT_EQ(log.size(), 101u);
    traverse::post_order<std::uint64_t>(A.fun("h", {t}), Trace{log}, &memo);  // the memo serves a second walk
    EXPECT_EQ(log.size(), 102u);
}

// Sums as brackets of their children's results, noting the levels of flattened chains.
    struct Flat {
        static constexpr bool kFlattenChains = true;
        std::vector<std::size_t> levels;
        std::string leave(const traverse::Node<std::string>& n) {
            if (n.atom.is_var()) return std::string(n.atom.name().name());
            if (n.atom.is_add() && !n.spine.empty()) {
                levels.push_back(n.spine.size());
                EXPECT_TRUE(n.spine.back().same(n.atom));
            }
            std::string out = "[";
            for (const std::string& k : n.kids) out += k;
            return out + "]";
        }
};

TEST(Traverse, FlattenedChainsComeAsOneNode) {
    Store s;
    auto& A = s.atoms;
    Atom a = A.var("a"), b = A.var("b"), c = A.var("c");
    // ((a*b + c) + a) + f(b + c): one chain of three levels holding a chain-free sum.
    Atom bottom = A.add({A.mul({a, b}), c});
    Atom chain = A.add({A.add({bottom, a}), A.fun("f", {A.add({b, c})})});
    Flat flat;
    EXPECT_EQ(traverse::post_order<std::string>(chain, flat), "[[ab]ca[[bc]]]");
    EXPECT_EQ(flat.levels, std::vector<std::size_t>{3});
}

TEST(Traverse, EveryNodeIsACancellationPoint) {
    Store s;
    Atom chain = s.x();
    for (int i = 0; i < 20000; ++i) chain = s.atoms.add({chain, s.atoms.num(i)});
    zelk_core::interrupt::Scope scope([] { return true; });
    EXPECT_THROW(traverse::fold<int>(chain, [](const traverse::Node<int>&) { return 0; }),
                 zelk_core::interrupt::Interrupted);
    EXPECT_THROW(normalize::normalize(s.atoms, chain), zelk_core::interrupt::Interrupted);
    // A walk cut short leaves nothing behind for the next one.
    zelk_core::interrupt::Scope calm([] { return false; });
    EXPECT_EQ(to_string(normalize::normalize(s.atoms, s.atoms.add({s.x(), s.atoms.num(0)}))), "x");
}

// The deepest atoms of each shape, and a long raw chain, go through every
// walker of this layer on a 256 KiB stack.
TEST(Traverse, DeepestAtomsOnASmallStack) {
    Store s;
    auto& A = s.atoms;
    Atom x = s.x();
    // Grows a tower until the next step would be too deep.
    auto tower = [&](auto step) {
        for (Atom t = x;;) {
            try {
                t = step(t);
            } catch (const DepthError&) {
                return t;
            }
        }
    };
    const Atom towers[] = {
        tower([&](Atom t) { return A.mul({A.num(-1), t}); }),
        tower([&](Atom t) { return A.fun("sin", {t}); }),
        tower([&](Atom t) { return A.pow(x, t); }),
        tower([&](Atom t) { return A.pow(A.add({t, A.num(1)}), A.num(2)); }),
        tower([&](Atom t) { return A.fun("f", {A.mul({t, A.num(0), x}), x}); }),
        tower([&](Atom t) { return A.add({A.mul({t, x, A.num(3)}), A.num(-3)}); }),
        [&] {
            Atom c = x;
            for (int i = 0; i < 100000; ++i) c = A.mul({c, A.fun("g", {A.num(i % 7)})});
            return c;
        }(),
    };
    zelk_test::on_stack(zelk_test::kSmallStack, [&] {
        for (Atom t : towers) {
            Store other;
            std::string text = to_string(t);
            SCOPED_TRACE(text.substr(0, 30));
            Atom n = normalize::normalize(A, t);
            EXPECT_TRUE(normalize::normalize(A, n).same(n));
            // The same structure built in another store.
            Atom copy = traverse::fold<Atom>(
                t, [&](const traverse::Node<Atom>& node) { return traverse::rebuild(other.atoms, node.atom, node.kids); });
            EXPECT_EQ(copy, t);
            EXPECT_EQ(copy.hash(), t.hash());
            EXPECT_EQ(compare(copy, t), std::strong_ordering::equal);
            EXPECT_EQ(to_string(copy), text);
            EXPECT_TRUE(normalize::normalize(other.atoms, copy) == n);
            std::vector<std::pair<Symbol, Atom>> funs;
            walk::collect_funs_into(t, funs);
            std::vector<Atom> terms;
            normalize::collect_mul({&t, 1}, terms);
            EXPECT_FALSE(terms.empty());
        }
    });
}

}  // namespace
