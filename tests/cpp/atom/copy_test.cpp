/*
 * Tests copy::copy, which rebuilds an atom from one AtomArena inside another so that it stays
 * valid after the source store is gone. Copies must equal the source in structure and hash while
 * sharing no node with it. With an options argument, the result is a value that tests false when
 * the copy is refused and dereferences to the atom otherwise. One option turns flat sums and
 * products into left-nested binary chains, and the other rejects names through a predicate. The
 * last test copies the deepest and the widest atoms on a thread with a 64 KiB stack.
 */
#include "atom/copy.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "atom/print.hpp"

using namespace zelk_atom;
using zelk_core::arena::Arena;

namespace {

// The arena comes first so that it is built before, and destroyed after, the AtomArena that uses
// it.
struct Store {
    Arena arena{65536};
    AtomArena atoms{arena};
};

// sin(x)^2 * (x + 3 + y) + sin(x): a shared subtree, every kind of node.
Atom sample(AtomArena& s) {
    // sinx is used twice, so the sample contains a shared subtree.
    Atom x = s.var("x"), sinx = s.fun("sin", {x});
    Atom sum = s.add({x, s.num(3), s.var("y")});
    return s.add({s.mul({s.pow(sinx, s.num(2)), sum}), sinx});
}

// Whether a node reachable from `a` is a node reachable from `source`.
bool shares_nodes(Atom a, Atom source) {
    // Each list grows while it is scanned, so indices are used instead of iterators, which
    // push_back may invalidate. The final check compares every pair by identity.
    std::vector<Atom> mine{a}, theirs{source};
    for (std::size_t i = 0; i < mine.size(); ++i)
        for (Atom c : mine[i].args()) mine.push_back(c);
    for (std::size_t i = 0; i < theirs.size(); ++i)
        for (Atom c : theirs[i].args()) theirs.push_back(c);
    for (Atom m : mine)
        for (Atom t : theirs)
            if (m.same(t)) return true;
    return false;
}

TEST(Copy, IsStructurallyEqualAndOutlivesItsSource) {
    Store to;
    Atom copied;
    {
        // The source store lives on the heap inside this block and is destroyed at its closing
        // brace.
        auto from = std::make_unique<Store>();
        Atom a = sample(from->atoms);
        copied = copy::copy(to.atoms, a);
        EXPECT_EQ(copied, a);
        EXPECT_EQ(copied.hash(), a.hash());
        EXPECT_FALSE(shares_nodes(copied, a));
        // Copying into a store that holds it already gives the same atom.
        EXPECT_TRUE(copy::copy(to.atoms, a).same(copied));
    }
    // Printing after the source is destroyed shows the copy holds no reference into it.
    EXPECT_EQ(to_string(copied), "(((sin(x))^2)*(x + 3 + y)) + (sin(x))");
}

TEST(Copy, LeftNestedChainsAreTheBinaryFormOfEachList) {
    Store from, to;
    Atom x = from.atoms.var("x"), y = from.atoms.var("y"), z = from.atoms.var("z");
    // A three-factor product whose first factor is a three-term sum, so both lists need chaining.
    Atom flat = from.atoms.mul({from.atoms.add({x, y, z}), x, y});
    auto got = copy::copy(to.atoms, flat, {.left_nested_chains = true});
    ASSERT_TRUE(got);
    AtomArena& t = to.atoms;
    Atom tx = t.var("x"), ty = t.var("y"), tz = t.var("z");
    // Each list folds from the left: x + y + z becomes (x + y) + z, and the three factors become
    // ((sum * x) * y).
    Atom want = t.mul({t.mul({t.add({t.add({tx, ty}), tz}), tx}), ty});
    EXPECT_TRUE(got->same(want));
    // A list of fewer than two terms has no binary form.
    EXPECT_FALSE(copy::copy(to.atoms, from.atoms.add({x}), {.left_nested_chains = true}));
    // An empty product has no binary form either.
    EXPECT_FALSE(copy::copy(to.atoms, from.atoms.mul({}), {.left_nested_chains = true}));
}

TEST(Copy, RejectedNamesStopTheCopy) {
    Store from, to;
    // The predicate sees variable names and function names alike, as the three rejections below
    // show.
    auto no_q = [](Symbol s) { return s.name() != "q"; };
    EXPECT_TRUE(copy::copy(to.atoms, sample(from.atoms), {.accept_name = no_q}));
    Atom with_var = from.atoms.add({from.atoms.var("x"), from.atoms.var("q")});
    Atom with_call = from.atoms.fun("q", {from.atoms.num(1)});
    EXPECT_FALSE(copy::copy(to.atoms, with_var, {.accept_name = no_q}));
    EXPECT_FALSE(copy::copy(to.atoms, with_call, {.accept_name = no_q}));
    EXPECT_FALSE(copy::copy(to.atoms, from.atoms.var("q"), {.accept_name = no_q}));
}

TEST(Copy, DeepestAtomsCopyOnASmallStack) {
    // kMaxDepth nested calls and a long flat sum, copied on a thread with a
    // 64 KiB stack: the walk must not recurse.
    Store from;
    Atom deep = from.atoms.var("x");
    for (std::uint32_t i = 1; i < kMaxDepth; ++i) deep = from.atoms.fun("f", {deep});
    std::vector<Atom> terms;
    for (int i = 0; i < 100000; ++i) terms.push_back(from.atoms.num(i));
    Atom wide = from.atoms.add(terms);
    Store to;
    Atom got_deep, got_wide;
    // pthread is used because std::thread offers no way to set the stack size.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    // Inputs and output pointers pass through pthread's single void* argument. The lambda captures
    // nothing, so it converts to the plain function pointer that pthread_create needs.
    struct Job {
        Store* to;
        Atom deep, wide, *got_deep, *got_wide;
    } job{&to, deep, wide, &got_deep, &got_wide};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      auto* j = static_cast<Job*>(p);
                      *j->got_deep = copy::copy(j->to->atoms, j->deep);
                      *j->got_wide = *copy::copy(j->to->atoms, j->wide, {.left_nested_chains = true});
                      return nullptr;
                  },
                  &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    // Equality across the two stores is structural.
    EXPECT_EQ(got_deep, deep);
    EXPECT_EQ(got_deep.depth(), kMaxDepth);
    EXPECT_EQ(got_wide.depth(), 2u);  // a left chain shares its level
}

}  // namespace
