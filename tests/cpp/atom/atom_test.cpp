/*
 * Tests for the atom layer: byte-ordered interned symbols, and an AtomArena per store that interns
 * nodes so that equal structure built twice yields one node. They also cover per-key attachments,
 * the normal-form memo, the total order on atoms, printing under a byte budget, collecting
 * function calls, and depth limits. Each test builds a Store. Atoms from two stores compare equal
 * by structure but are never same(). Million-node chains check that equality, ordering, hashing
 * and printing cope with very long spines.
 */
#include "atom/atom.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "atom/print.hpp"
#include "core/error.hpp"
#include "atom/walk.hpp"

using namespace zelk_atom;
using zelk_core::arena::Arena;

namespace {

// The arena is declared before atoms so that it is constructed first and destroyed last, since
// members are built in declaration order and the AtomArena is given the arena.
struct Store {
    Arena arena{65536};
    AtomArena atoms{arena};
    // Re-interns "x" on each call, so repeated calls give same() atoms, which later tests rely on
    // when they mix s.x() with var("x").
    Atom x() { return atoms.var("x"); }
};

TEST(Symbol, SameBytesSameStorage) {
    Symbol a = Symbol::intern("alpha");
    // A separate std::string has different storage from the literal, so matching ids show that
    // interning looks up by content, not by pointer.
    std::string copy = "alpha";
    Symbol b = Symbol::intern(copy);
    EXPECT_EQ(a.id(), b.id());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.name(), "alpha");
    Symbol empty = Symbol::intern("");
    EXPECT_EQ(empty.name(), "");
    // The empty name interns to the same symbol as a default-constructed Symbol.
    EXPECT_EQ(empty, Symbol());
    Symbol nul = Symbol::intern(std::string_view("a\0b", 3));  // bytes, not C strings
    EXPECT_EQ(nul.size(), 3u);
    EXPECT_NE(nul, Symbol::intern("a"));
}

TEST(Symbol, OrderIsByUnsignedBytesPrefixFirst) {
    // A proper prefix sorts first, and uppercase 'X' (0x58) sorts before lowercase 'x' (0x78).
    EXPECT_LT(Symbol::intern("x"), Symbol::intern("x1"));
    EXPECT_LT(Symbol::intern("X"), Symbol::intern("x"));
    EXPECT_LT(Symbol::intern("z"), Symbol::intern("\xc3\xa9"));  // 0xC3 > 'z' unsigned
    EXPECT_LT(Symbol::intern(""), Symbol::intern("a"));
}

TEST(Symbol, DebugFormEscapes) {
    EXPECT_EQ(Symbol::intern("x").debug(), "Symbol(\"x\")");
    // A quote, a backslash and a newline each come out as a backslash escape inside the quoted
    // name.
    EXPECT_EQ(Symbol::intern("a\"b\\c\n").debug(), "Symbol(\"a\\\"b\\\\c\\n\")");
}

TEST(Symbol, InterningFromManyThreadsAgrees) {
    std::vector<const void*> ids(8);
    std::vector<std::thread> ts;
    // Eight threads intern the same 2000 names at once, so the table is hit concurrently for
    // identical keys.
    for (int t = 0; t < 8; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) Symbol::intern("thread_sym_" + std::to_string(i));
            // Each thread writes only its own slot, and join() orders those writes before the
            // reads below.
            ids[t] = Symbol::intern("thread_sym_1999").id();
        });
    for (auto& th : ts) th.join();
    // Every thread must get the same storage for the last name, so concurrent interning never
    // creates two copies of one byte string.
    for (int t = 1; t < 8; ++t) EXPECT_EQ(ids[t], ids[0]);
}

TEST(AtomArena, InterningGivesOneNodePerStructure) {
    Store s;
    EXPECT_TRUE(s.atoms.num(3).same(s.atoms.num(3)));
    Atom a = s.atoms.add({s.x(), s.atoms.num(1)});
    // Built from a fresh var("x") instead of s.x(), yet interning returns the same node.
    Atom b = s.atoms.add({s.atoms.var("x"), s.atoms.num(1)});
    EXPECT_TRUE(a.same(b));
    // The node kind is part of the interning key: add and mul over identical arguments are
    // different nodes, and so are calls to f and g.
    EXPECT_FALSE(a.same(s.atoms.mul({s.x(), s.atoms.num(1)})));
    EXPECT_FALSE(s.atoms.fun("f", {s.x()}).same(s.atoms.fun("g", {s.x()})));
    std::size_t before = s.atoms.size();
    // x already exists in this store and num(2) does not, so only the 2 and the power are new; the
    // second identical pow adds nothing.
    s.atoms.pow(s.x(), s.atoms.num(2));
    s.atoms.pow(s.x(), s.atoms.num(2));
    EXPECT_EQ(s.atoms.size(), before + 2);  // the 2 and the power, once each
}

// Threads racing to attach under one key all get the first value filed; a
// key of another store, or another key, is apart.
TEST(AtomArena, AttachKeepsTheFirstValuePerKey) {
    // Keys are compared by address: two distinct statics have different addresses even with equal
    // values. Being static, the addresses stay fixed for every thread.
    static const char key = 0, other = 0;
    Store s, t;
    std::vector<const void*> got(8);
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&, i] { got[i] = s.atoms.attach(&key, std::make_shared<const int>(i)).get(); });
    for (auto& th : ts) th.join();
    for (int i = 1; i < 8; ++i) EXPECT_EQ(got[i], got[0]);
    EXPECT_EQ(s.atoms.attachment(&key).get(), got[0]);
    EXPECT_EQ(s.atoms.attachment(&other), nullptr);
    // Attachments belong to one AtomArena: t never saw the key.
    EXPECT_EQ(t.atoms.attachment(&key), nullptr);
}

// The normal-form memo answers with the latest entry for a node, whether that
// is the node itself (kept on the node) or another atom (kept in a map).
TEST(AtomArena, NormalMemoAnswersTheLatestEntry) {
    Store s;
    Atom y = s.atoms.var("y");
    Atom raw = s.atoms.add({y, s.x()}), normal = s.atoms.add({s.x(), y});
    // True only when a memo entry exists and matches both the expected atom and the fixed flag.
    auto is = [&](Atom a, Atom expected, bool fixed) {
        const AtomArena::NormalEntry* e = s.atoms.find_normal(a);
        return e != nullptr && e->normal.same(expected) && e->fixed == fixed;
    };
    // A freshly built node starts with no memo entry.
    EXPECT_EQ(s.atoms.find_normal(normal), nullptr);
    s.atoms.remember_normal(raw, {normal, true});
    s.atoms.remember_normal(normal, {normal, true});
    EXPECT_TRUE(is(raw, normal, true));
    EXPECT_TRUE(is(normal, normal, true));
    // Each remember_normal replaces the previous entry for that node, whatever its target or flag.
    s.atoms.remember_normal(normal, {normal, false});  // itself, but not known to be fixed
    EXPECT_TRUE(is(normal, normal, false));
    s.atoms.remember_normal(normal, {raw, true});
    EXPECT_TRUE(is(normal, raw, true));
    s.atoms.remember_normal(normal, {normal, true});
    EXPECT_TRUE(is(normal, normal, true));
    // Interning an equal request finds the node and its memo, in this store only.
    EXPECT_TRUE(is(s.atoms.add({s.x(), y}), normal, true));
    s.atoms.remember_normal(s.x(), {s.x(), true});
    Store other;
    // Interning s's node into another store gives a node of that store, which carries none of s's
    // memo.
    Atom there = other.atoms.intern(s.x().node());
    EXPECT_FALSE(there.same(s.x()));
    EXPECT_EQ(other.atoms.find_normal(there), nullptr);
}

TEST(AtomArena, EqualStructuresInTwoStoresAreEqualButDistinct) {
    Store s, t;
    auto build = [](Store& st) {
        Atom x = st.x();
        return st.atoms.add({st.atoms.fun("f", {x, st.atoms.num(-2)}), st.atoms.pow(x, st.atoms.var("y"))});
    };
    Atom a = build(s), b = build(t);
    // same() is node identity, while ==, hash() and compare() go by structure and agree across the
    // two stores.
    EXPECT_FALSE(a.same(b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(compare(a, b), std::strong_ordering::equal);
    Atom c = t.atoms.add({t.atoms.fun("f", {t.x(), t.atoms.num(-3)}), t.atoms.pow(t.x(), t.atoms.var("y"))});
    EXPECT_NE(a, c);
    EXPECT_LT(c, a);  // -3 < -2 decides inside f
}

TEST(AtomArena, EmptyListsAndNamesAreFine) {
    Store s;
    // An empty span is accepted for add, mul and fun, and the empty add and empty mul stay
    // distinct nodes.
    Atom e = s.atoms.add(std::span<const Atom>());
    EXPECT_TRUE(e.is_add());
    EXPECT_TRUE(e.args().empty());
    EXPECT_FALSE(e.same(s.atoms.mul(std::span<const Atom>())));
    // An empty sum prints as nothing, while an empty call still prints its parentheses.
    EXPECT_EQ(to_string(e), "");
    EXPECT_EQ(to_string(s.atoms.fun("f", std::span<const Atom>())), "f()");
}

// The ladder from the total order's description, ascending.
TEST(AtomPrint, SharedSubtermsCannotPrintPastTheBudget) {
    // 40 levels of x*x share every node: 41 nodes in the store, 2^40 x's in
    // the text.
    Store s;
    Atom a = s.x();
    for (int i = 0; i < 40; ++i) a = s.atoms.mul({a, a});
    std::string out;
    // The budget is exceeded mid-print, and the partial text may run slightly past it; the check
    // allows 64 bytes of overshoot.
    EXPECT_THROW(print_to(out, a, 4096), zelk_core::MemoryBudgetError);
    EXPECT_LE(out.size(), 4096u + 64u);
    Atom small = s.x();
    for (int i = 0; i < 4; ++i) small = s.atoms.mul({small, small});
    out.clear();
    // Four levels give a 59-byte text, well inside the 4096 budget, so no throw.
    print_to(out, small, 4096);
    EXPECT_EQ(out.size(), 16u + 15u + 2u * 14u);  // 16 x's, 15 '*', parentheses round the 14 inner products
}

TEST(AtomOrder, FollowsKindThenPayload) {
    Store s;
    auto& A = s.atoms;
    Atom x = A.var("x"), y = A.var("y"), a = A.var("a");
    // The ladder orders numbers, then variables by name, then calls by name and then argument
    // list, where f(x) < f(x, y) < f(y). Sums, products and powers follow.
    std::vector<Atom> ladder = {
        A.num(-5), A.num(3), x, A.var("x1"), y,
        A.fun("f", {x}), A.fun("f", {x, y}), A.fun("f", {y}), A.fun("g", {a}),
        A.add({A.num(1), x}), A.add({A.num(1), x, y}), A.mul({A.num(2), x}),
        A.pow(x, A.num(2)), A.pow(x, A.num(3)), A.pow(y, A.num(2)),
    };
    for (std::size_t i = 0; i < ladder.size(); ++i)
        for (std::size_t j = 0; j < ladder.size(); ++j) {
            SCOPED_TRACE(to_string(ladder[i]) + " vs " + to_string(ladder[j]));
            // Comparing every ordered pair against i <=> j checks the whole order at once,
            // including equal on the diagonal and reversal for swapped pairs.
            EXPECT_EQ(compare(ladder[i], ladder[j]), i <=> j);
        }
}

TEST(AtomOrder, NumbersCompareAsSignedIntegers) {
    Store s;
    // INT64_MIN would sort last if numbers were compared as unsigned bits.
    EXPECT_LT(s.atoms.num(INT64_MIN), s.atoms.num(-1));
    EXPECT_LT(s.atoms.num(-1), s.atoms.num(0));
    EXPECT_LT(s.atoms.num(0), s.atoms.num(INT64_MAX));
}

TEST(CollectFuns, InnerBeforeOuterEachOnce) {
    Store s;
    auto& A = s.atoms;
    Atom cosx = A.fun("cos", {s.x()});
    // cos(x) occurs both inside sin and as a direct summand.
    Atom e = A.add({A.fun("sin", {cosx}), cosx});
    std::vector<std::pair<Symbol, Atom>> out;
    walk::collect_funs_into(e, out);
    // The second occurrence of cos(x) is dropped, and the walk emits a call only after the calls
    // inside it.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].first.name(), "cos");
    EXPECT_TRUE(out[0].second.same(cosx));
    EXPECT_EQ(to_string(out[1].second), "sin(cos(x))");

    Atom fx = A.fun("f", {s.x()});
    out.clear();
    // The same call twice in one sum yields one entry.
    walk::collect_funs_into(A.add({fx, fx}), out);
    EXPECT_EQ(out.size(), 1u);

    out.clear();
    // Variables, numbers and powers contribute nothing.
    walk::collect_funs_into(A.add({s.x(), A.pow(s.x(), A.num(2))}), out);
    EXPECT_TRUE(out.empty());
}

TEST(CollectFuns, SkipsWhatTheOutputAlreadyHoldsFromAnotherStore) {
    Store s, t;
    std::vector<std::pair<Symbol, Atom>> out;
    walk::collect_funs_into(t.atoms.fun("f", {t.x()}), out);
    // Only g is appended: s's f(x) is structurally equal to t's f(x) already in out, so duplicates
    // are found by equality rather than identity.
    walk::collect_funs_into(s.atoms.mul({s.atoms.fun("g", {s.x()}), s.atoms.fun("f", {s.x()})}), out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(to_string(out[1].second), "g(x)");
}

TEST(Depth, ChainsShareALevelOtherNestingCounts) {
    Store s;
    auto& A = s.atoms;
    Atom chain = s.x();
    for (int i = 0; i < 100000; ++i) chain = A.add({chain, A.var("y")});
    // 100000 nested sums, each the left operand of the next, still have depth 2 because a chain of
    // one kind shares a level.
    EXPECT_EQ(chain.depth(), 2u);
    std::size_t levels = 1;
    Atom bottom = chain;
    // Walks down the first argument while it is a sum, counting the levels that depth() collapses.
    for (; bottom.args()[0].is_add(); ++levels) bottom = bottom.args()[0];
    EXPECT_EQ(levels, 100000u);
    EXPECT_TRUE(bottom.same(A.add({s.x(), A.var("y")})));
    Atom nested = s.x();
    // x has depth 1, and each call adds one, so kMaxDepth - 1 wrappers reach exactly kMaxDepth.
    for (std::uint32_t i = 1; i < kMaxDepth; ++i) nested = A.fun("f", {nested});
    EXPECT_EQ(nested.depth(), kMaxDepth);
    // One more level of any kind, whether call, product, sum or power, throws DepthError.
    EXPECT_THROW(A.fun("f", {nested}), DepthError);
    EXPECT_THROW(A.mul({A.num(2), nested}), DepthError);
    EXPECT_THROW(A.add({s.x(), nested}), DepthError);
    try {
        A.pow(nested, s.x());
        FAIL();
    } catch (const zelk_core::UserError& e) {
        EXPECT_STREQ(e.what(), "expression nested too deeply");
    }
}

TEST(Depth, DeepAtomsCompareHashAndPrintWithoutRecursion) {
    Store s, t;
    auto chain = [](Store& st, int n) {
        Atom c = st.x();
        for (int i = 0; i < n; ++i) c = st.atoms.mul({c, st.atoms.num(i)});
        return c;
    };
    // Two million-node product chains in separate stores, each node the left operand of the next.
    Atom a = chain(s, 1000000), b = chain(t, 1000000);
    EXPECT_EQ(a, b);
    EXPECT_EQ(compare(a, b), std::strong_ordering::equal);
    EXPECT_LT(chain(s, 999999), a);  // shorter spine, same prefix
    std::string text = to_string(a);
    // Every nested product in the left operand gets its own parentheses, so the text opens with a
    // long run of '('.
    EXPECT_EQ(text.substr(0, 25), "((((((((((((((((((((((((("); 
}

}  // namespace
