// Trees from parsed text, constant folding and the scan.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "atom/atom.hpp"
#include "core/arena.hpp"
#include "eval/instruction.hpp"
#include "eval/tree.hpp"
#include "parse/parser.hpp"

namespace {

using zelk_eval::BuiltinOp;
using zelk_eval::EvalTree;

EvalTree tree_of(const std::string& text) {
    zelk_core::arena::Arena arena;
    zelk_atom::AtomArena atoms(arena);
    // from_atom runs while both local arenas are alive, and the tests then use only the converted
    // tree.
    return EvalTree::from_atom(zelk_parse::parser::parse_or_throw(atoms, text));
}

// The debug() text of the folded tree is the form the expectations compare.
std::string folded(const std::string& text) { return tree_of(text).fold_constants().debug(); }

TEST(EvaluatorTree, BuiltinNamesAnyCaseWithLnAlias) {
    // from_name matches any case and takes LN for Log; from_canonical refuses ln, and sinh is not
    // a builtin.
    EXPECT_EQ(BuiltinOp::from_name("SIN"), BuiltinOp(BuiltinOp::Sin));
    EXPECT_EQ(BuiltinOp::from_name("Sqrt"), BuiltinOp(BuiltinOp::Sqrt));
    EXPECT_EQ(BuiltinOp::from_name("LN"), BuiltinOp(BuiltinOp::Log));
    EXPECT_EQ(BuiltinOp::from_name("sinh"), std::nullopt);
    EXPECT_EQ(BuiltinOp::from_canonical("ln"), std::nullopt);
}

TEST(EvaluatorTree, ConversionKeepsTheParserShapes) {
    // Subtraction becomes adding -1 times the right side, division becomes a power of -1, and
    // function names keep their case.
    EXPECT_EQ(tree_of("a - b").debug(), "Add(Var(a), Mul(Const(-1), Var(b)))");
    EXPECT_EQ(tree_of("a / b").debug(), "Mul(Var(a), Pow(Var(b), Const(-1)))");
    EXPECT_EQ(tree_of("F(x, 2)").debug(), "Fun(F, [Var(x), Const(2)])");
    // Above 2^53: the nearest double.
    EXPECT_EQ(tree_of("9007199254740993").top().value, 9007199254740992.0);
}

TEST(EvaluatorTree, Folding) {
    const struct {
        const char* text;
        const char* tree;
    } cases[] = {
        {"2 + 3*4", "Const(14)"},
        {"1/2", "Const(0.5)"},
        {"x + 1 - 1", "Add(Add(Var(x), Const(1)), Const(-1))"},
        {"3*x*2", "Mul(Mul(Var(x), Const(3)), Const(2))"},
        {"x*0", "Const(0)"},
        {"0*sin(x)", "Const(0)"},
        {"x^0", "Const(1)"},
        {"x^1", "Var(x)"},
        {"2^x", "Pow(Const(2), Var(x))"},
        {"sin(0)", "Const(0)"},
        {"LN(1)", "Const(0)"},
        {"sqrt(0-4)", "Const(NaN)"},
        {"log(0)", "Const(-inf)"},
        {"f(2)", "Fun(f, [Const(2)])"},
        {"sin(1, 2)", "Fun(sin, [Const(1), Const(2)])"},
        {"x^(1/2)", "Pow(Var(x), Const(0.5))"},
    };
    // Constants merge only inside one node and move to its end, so 3*x*2 keeps two factors in
    // nested Muls. Zero factors remove the whole product, x^0 and x^1 simplify, and builtins fold
    // even to NaN or -inf. Unknown functions and builtins with the wrong arity stay as they are.
    for (const auto& c : cases) EXPECT_EQ(folded(c.text), c.tree) << c.text;
}

TEST(EvaluatorTree, FoldingWideNodesAndLeavesInputAlone) {
    std::vector<EvalTree> terms;
    terms.push_back(EvalTree::constant(1.0));
    terms.push_back(EvalTree::var("x"));
    terms.push_back(EvalTree::constant(2.0));
    terms.push_back(EvalTree::var("y"));
    const EvalTree sum = EvalTree::add(std::move(terms));
    // 1 and 2 merge into 3 after the other terms; fold_constants returns a new tree, so sum keeps
    // its original order.
    EXPECT_EQ(sum.fold_constants().debug(), "Add(Var(x), Var(y), Const(3))");
    EXPECT_EQ(sum.debug(), "Add(Const(1), Var(x), Const(2), Var(y))");

    std::vector<EvalTree> cancel;
    cancel.push_back(EvalTree::constant(1.0));
    cancel.push_back(EvalTree::var("x"));
    cancel.push_back(EvalTree::constant(-1.0));
    // A constant part that sums to 0 is dropped, leaving the lone term with no Add around it.
    EXPECT_EQ(EvalTree::add(std::move(cancel)).fold_constants().debug(), "Var(x)");
    // Empty nodes fold to the identity of their operation.
    EXPECT_EQ(EvalTree::add({}).fold_constants().debug(), "Const(0)");
    EXPECT_EQ(EvalTree::mul({}).fold_constants().debug(), "Const(1)");
}

TEST(EvaluatorTree, ScanCountsEveryConstantOfTheFoldedTree) {
    auto scan = [](const std::string& text) {
        std::set<std::string> names;
        std::size_t count = 0;
        zelk_eval::scan_tree(tree_of(text).fold_constants(), names, count);
        return std::pair(names, count);
    };
    EXPECT_EQ(scan("x*y + x"), std::pair(std::set<std::string>{"x", "y"}, std::size_t(0)));
    // Both 2 and 3 count, though compile later turns ^2 into an immediate exponent.
    EXPECT_EQ(scan("x^2 + 3"), std::pair(std::set<std::string>{"x"}, std::size_t(2)));
    // Discarded factors leave nothing behind to count.
    EXPECT_EQ(scan("y*0 + x*sin(2)"), std::pair(std::set<std::string>{"x"}, std::size_t(1)));
    // Names keep their case, and the set orders B before a.
    EXPECT_EQ(scan("B + a").first, (std::set<std::string>{"B", "a"}));
}

// A long raw chain is deep: every stage walks it without C recursion.
TEST(EvaluatorTree, DeepChainFolds) {
    std::string text = "x";
    // Even i appends a 1 and odd i an x, so the chain has 100000 of each.
    for (int i = 0; i < 200000; ++i) text += i % 2 ? " + x" : " + 1";
    const EvalTree t = tree_of(text).fold_constants();
    std::set<std::string> names;
    std::size_t count = 0;
    zelk_eval::scan_tree(t, names, count);
    // The ones sit in separate nested Adds and do not merge, so every one of them is still
    // counted.
    EXPECT_EQ(count, 100000u);
    EXPECT_EQ(names.size(), 1u);
}

}  // namespace
