// Compilation to register instructions and the optimisation passes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <unordered_map>

#include "atom/atom.hpp"
#include "core/arena.hpp"
#include "eval/compile.hpp"
#include "eval/optimize.hpp"
#include "eval/tree.hpp"
#include "parse/parser.hpp"

namespace {

using zelk_eval::BuiltinOp;
using zelk_eval::CompileContext;
using zelk_eval::EvalTree;
using zelk_eval::EvaluationError;
using zelk_eval::FunctionMap;
using zelk_eval::Instr;
using zelk_eval::Reg;

// Holds what one CompileContext produced: the output register or the error, the emitted
// instructions, the constant pool, and the first temporary register, which the optimiser tests
// pass back in.
struct Compiled {
    zelk_eval::Result<Reg> out;
    std::vector<Instr> instrs;
    std::vector<double> pool;
    Reg temp_base;
};

// Inputs numbered in `vars` order; T = V + the scanned constant count.
Compiled compile(const EvalTree& tree, const std::vector<std::string>& vars, const FunctionMap* fm = nullptr) {
    std::set<std::string> names;
    std::size_t count = 0;
    // The scan collects variable names and counts the constants of the tree it is given; only the
    // count is used here, to place the temporaries after the constant registers.
    zelk_eval::scan_tree(tree, names, count);
    std::unordered_map<std::string, Reg> map;
    // Input registers follow the caller's vars order, so with {"x", "y"} x is 0 and y is 1,
    // whatever order the text uses them in.
    for (std::size_t i = 0; i < vars.size(); ++i) map[vars[i]] = i;
    // With two inputs and one constant, constants start at register 2 and temporaries at 3.
    CompileContext cx(map, vars.size(), vars.size() + count, fm);
    auto out = cx.compile_node(tree);
    return {out, cx.instructions(), cx.pool(), cx.temp_base()};
}

Compiled compile(const std::string& text, const std::vector<std::string>& vars, const FunctionMap* fm = nullptr) {
    zelk_core::arena::Arena arena;
    zelk_atom::AtomArena atoms(arena);
    // Text is parsed, converted and constant-folded before compiling, so the scan counts the
    // constants of the folded tree; both arenas live only for this call.
    return compile(EvalTree::from_atom(zelk_parse::parser::parse_or_throw(atoms, text)).fold_constants(), vars, fm);
}

TEST(EvaluatorCompile, RegisterLayoutAndPostOrder) {
    // Here register 3 is the output, 4 holds the product, 5 and 6 hold the copied inputs and 7 the
    // copied constant, and each instruction comes after those that fill its operands.
    const Compiled c = compile("x*y + 2", {"x", "y"});
    ASSERT_TRUE(c.out);
    EXPECT_EQ(*c.out, 3u);
    EXPECT_EQ(c.pool, std::vector<double>{2.0});
    EXPECT_EQ(c.instrs, (std::vector<Instr>{Instr::load(5, 0), Instr::load(6, 1), Instr::mul({5, 6}, 4),
                                            Instr::load(7, 2), Instr::add({4, 7}, 3)}));
}

TEST(EvaluatorCompile, Powers) {
    // x^2: PowInt, no pool entry, though the scan counted the 2.
    Compiled c = compile("x^2", {"x"});
    // One counted constant puts temporaries from 2: x is copied into 2, and the result goes into 3
    // with 2 as an immediate exponent.
    EXPECT_EQ(c.instrs, (std::vector<Instr>{Instr::load(2, 0), Instr::pow_int(3, 2, 2)}));
    EXPECT_TRUE(c.pool.empty());
    // 0-3 folds to the constant -3, which becomes a negative immediate exponent.
    c = compile("x^(0-3)", {"x"});
    EXPECT_EQ(c.instrs.back(), Instr::pow_int(3, 2, -3));
    // 1/2 folds to 0.5, which is not an integer, so it takes pool slot 0 (register 1), is copied
    // into 4, and a general Pow reads it.
    c = compile("x^(1/2)", {"x"});
    EXPECT_EQ(c.instrs, (std::vector<Instr>{Instr::load(2, 0), Instr::load(4, 1), Instr::pow(3, 2, 4)}));
    EXPECT_EQ(c.pool, std::vector<double>{0.5});
    // A variable exponent is an input register copied like any other operand.
    c = compile("x^y", {"x", "y"});
    EXPECT_EQ(c.instrs, (std::vector<Instr>{Instr::load(2, 0), Instr::load(4, 1), Instr::pow(3, 2, 4)}));
    // The whole signed 64-bit range: 2^32 + 2 stays itself, -2^63 is PowInt,
    // 2^63 does not fit and is a Pow.
    c = compile("x^4294967298", {"x"});
    EXPECT_EQ(c.instrs.back(), Instr::pow_int(3, 2, 4294967298));
    // Built directly as a tree: -2^63 is exactly a double and exactly INT64_MIN.
    c = compile(EvalTree::pow(EvalTree::var("x"), EvalTree::constant(-9223372036854775808.0)), {"x"});
    EXPECT_EQ(c.instrs.back(), Instr::pow_int(3, 2, INT64_MIN));
    // 2^63 is one past INT64_MAX, so it stays a double in the pool.
    c = compile(EvalTree::pow(EvalTree::var("x"), EvalTree::constant(9223372036854775808.0)), {"x"});
    EXPECT_EQ(c.instrs.back().kind, Instr::Kind::Pow);
    EXPECT_EQ(c.pool, std::vector<double>{9223372036854775808.0});
}

TEST(EvaluatorCompile, Functions) {
    Compiled c = compile("SIN(x)", {"x"});
    // Builtin names match in any case and give a builtin instruction rather than a call.
    EXPECT_EQ(c.instrs, (std::vector<Instr>{Instr::load(1, 0), Instr::builtin(2, 1, BuiltinOp::Sin)}));
    const struct {
        const char* text;
        const char* missing;
    } missing[] = {{"ln(x)", "ln"}, {"sin(x, y)", "sin"}, {"f(g(x))", "f"}, {"x + Foo(x)", "Foo"}};
    for (const auto& m : missing) {
        // Each text fails on the named function: the compiler reports ln as not found, sin with
        // two arguments is not taken as the builtin, and in f(g(x)) the outer f is reported.
        c = compile(m.text, {"x", "y"});
        ASSERT_FALSE(c.out) << m.text;
        EXPECT_EQ(c.out.error(), EvaluationError::function_not_found(m.missing));
    }
    FunctionMap fm;
    fm.add("hypot", [](std::span<const double> a) { return std::hypot(a[0], a[1]); });
    fm.add_alias("h", "hypot");
    // An alias to a name that was never added is accepted but resolves to nothing.
    fm.add_alias("dangling", "nothing");
    // Lookup ignores case for names and aliases alike; hypot is the only function and has index 0.
    EXPECT_EQ(fm.resolve_idx("HYPOT"), 0u);
    EXPECT_EQ(fm.resolve_idx("H"), 0u);
    EXPECT_EQ(fm.resolve_idx("dangling"), std::nullopt);
    c = compile("h(x, 2)", {"x"}, &fm);
    ASSERT_TRUE(c.out);
    // x's copy and the constant's copy fill 2 and 3, and the call reads both, writes 4 and names
    // function 0.
    EXPECT_EQ(c.instrs.back(), Instr::call({2, 3}, 4, 0));
}

TEST(EvaluatorCompile, OptimiserPasses) {
    // x + x: the second load becomes a copy of the first; nothing dies.
    Compiled c = compile("x + x", {"x"});
    auto p = zelk_eval::optimize_program(c.instrs, *c.out, c.temp_base);
    // The second load now copies register 2 instead of reading input 0; output 1 and the four
    // registers 0 to 3 are unchanged.
    EXPECT_EQ(p.instructions, (std::vector<Instr>{Instr::load(2, 0), Instr::load(3, 2), Instr::add({2, 3}, 1)}));
    EXPECT_EQ(p.output, 1u);
    EXPECT_EQ(p.registers, 4u);

    // A lone variable and a lone constant.
    c = compile("x", {"x"});
    p = zelk_eval::optimize_program(c.instrs, *c.out, c.temp_base);
    EXPECT_EQ(p.instructions, std::vector<Instr>{Instr::load(1, 0)});
    EXPECT_EQ(p.registers, 2u);
    // 2 + 3 folds to one constant before compiling, so the program is a single copy of constant
    // register 0 into 1.
    c = compile("2 + 3", {});
    p = zelk_eval::optimize_program(c.instrs, *c.out, c.temp_base);
    EXPECT_EQ(p.instructions, std::vector<Instr>{Instr::load(1, 0)});
    EXPECT_EQ(p.output, 1u);

    // Dead code goes, survivors close the gaps in order; calls always stay.
    std::vector<Instr> prog = {Instr::load(10, 0), Instr::load(11, 0), Instr::call({0}, 12, 0),
                               Instr::call({0}, 13, 0), Instr::mul({10}, 14), Instr::builtin(15, 14, BuiltinOp::Exp)};
    p = zelk_eval::optimize_program(prog, 15, 10);
    // Load 11 is never read and goes, while both unread calls stay. Survivors are renumbered from
    // 10 in order (12 to 11, 13 to 12, 14 to 13, 15 to 14), and the one-operand mul becomes the
    // copy load(13, 10).
    EXPECT_EQ(p.instructions, (std::vector<Instr>{Instr::load(10, 0), Instr::call({0}, 11, 0), Instr::call({0}, 12, 0),
                                                  Instr::load(13, 10), Instr::builtin(14, 13, BuiltinOp::Exp)}));
    EXPECT_EQ(p.output, 14u);
    EXPECT_EQ(p.registers, 15u);
}

}  // namespace
