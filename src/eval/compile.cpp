/*
 * Compiles an evaluation tree into register instructions by walking it once with a visitor. The
 * visitor's per-node vectors are indexed by node number. enter runs before a node's children: it
 * reserves the destination register for Add and Mul and resolves a Fun to a builtin or a function
 * index. between runs between children and prepares Pow's exponent. leave emits each node's
 * instruction once its children have their registers. Constants are appended to a pool addressed
 * from const_base_.
 */
#include "eval/compile.hpp"

#include <cmath>
#include <optional>

#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace zelk_eval {

namespace {

// g as a signed 64-bit exponent when it is a whole number in [-2^63, 2^63).
std::optional<std::int64_t> int_exponent(double g) {
    // 2^63 is exact in a double, so the bounds test loses no precision.
    constexpr double kTwo63 = 9223372036854775808.0;
    // The negated comparisons also reject NaN, since NaN compares false; infinities pass the trunc
    // test but fail the range. For example, 3.0 gives 3 and 2.5 gives nothing.
    if (!(g == std::trunc(g)) || !(g >= -kTwo63 && g < kTwo63)) return std::nullopt;
    return static_cast<std::int64_t>(g);
}

}  // namespace

Result<Reg> CompileContext::compile_node(const EvalTree& tree) {
    using K = EvalTree::Kind;
    struct Visitor {
        CompileContext& cx;
        const EvalTree& t;
        std::vector<Reg> reg;                    // each node's value register
        std::vector<Reg> dst;                    // Add, Mul, Pow: the destination allocated early
        std::vector<std::int64_t> power;         // Pow: the exponent when it compiles to PowInt
        std::vector<char> pow_int;
        std::vector<std::optional<BuiltinOp>> op;  // Fun: a builtin
        std::vector<std::size_t> fn;               // Fun: else the function index
        std::optional<EvaluationError> error;

        bool enter(std::uint32_t i) {
            const EvalTree::Node& n = t.node(i);
            // The destination is taken before any child allocates a temp, so its register comes
            // ahead of theirs.
            if (n.kind == K::Add || n.kind == K::Mul) dst[i] = cx.alloc_temp();
            if (n.kind != K::Fun) return true;
            // Only a one-argument Fun can be a builtin; otherwise the name must resolve among the
            // context's functions.
            if (n.kids.size() == 1) op[i] = BuiltinOp::from_canonical(n.name);
            if (op[i]) return true;
            if (cx.functions_ != nullptr) {
                if (auto idx = cx.functions_->resolve_idx(n.name)) {
                    ZELK_ASSERT(*idx < cx.functions_->size(), "function index out of range");
                    fn[i] = *idx;
                    return true;
                }
            }
            // The error is kept for compile_node to return after the walk stops.
            error = EvaluationError::function_not_found(n.name);
            return false;
        }

        bool between(std::uint32_t i, std::size_t k) {
            const EvalTree::Node& n = t.node(i);
            // For Pow this runs once, after the base and before the exponent child.
            if (n.kind != K::Pow || k != 1) return true;
            dst[i] = cx.alloc_temp();
            const EvalTree::Node& e = t.node(n.kids[1]);
            if (e.kind != K::Const) return true;
            auto g = int_exponent(e.value);
            if (!g) return true;
            // With PowInt the exponent travels inside the instruction, so reg is never read for
            // the exponent node.
            pow_int[i] = 1;
            power[i] = *g;
            return false;  // the exponent takes no pool entry
        }

        bool leave(std::uint32_t i) {
            // Polling once per finished node lets a long compile be interrupted.
            zelk_core::interrupt::poll();
            const EvalTree::Node& n = t.node(i);
            auto kid_regs = [&] {
                std::vector<Reg> rs;
                rs.reserve(n.kids.size());
                for (std::uint32_t k : n.kids) rs.push_back(reg[k]);
                return rs;
            };
            switch (n.kind) {
                case K::Var: {
                    auto it = cx.vars_.find(n.name);
                    ZELK_ASSERT(it != cx.vars_.end(), "variable without an input register");
                    reg[i] = cx.alloc_temp();
                    cx.instrs_.push_back(Instr::load(reg[i], it->second));
                    break;
                }
                case K::Const: {
                    // The slot is computed before the push, so the first constant lands at
                    // const_base_ + 0.
                    const Reg slot = cx.const_base_ + cx.pool_.size();
                    cx.pool_.push_back(n.value);
                    reg[i] = cx.alloc_temp();
                    cx.instrs_.push_back(Instr::load(reg[i], slot));
                    break;
                }
                case K::Fun:
                    reg[i] = cx.alloc_temp();
                    if (op[i])
                        cx.instrs_.push_back(Instr::builtin(reg[i], reg[n.kids[0]], *op[i]));
                    else
                        cx.instrs_.push_back(Instr::call(kid_regs(), reg[i], fn[i]));
                    break;
                case K::Add:
                    reg[i] = dst[i];
                    cx.instrs_.push_back(Instr::add(kid_regs(), dst[i]));
                    break;
                case K::Mul:
                    reg[i] = dst[i];
                    cx.instrs_.push_back(Instr::mul(kid_regs(), dst[i]));
                    break;
                case K::Pow:
                    reg[i] = dst[i];
                    if (pow_int[i])
                        cx.instrs_.push_back(Instr::pow_int(dst[i], reg[n.kids[0]], power[i]));
                    else
                        cx.instrs_.push_back(Instr::pow(dst[i], reg[n.kids[0]], reg[n.kids[1]]));
                    break;
            }
            return true;
        }
    };
    const std::size_t n = tree.size();
    // The fields are initialised in declaration order, one vector entry per node, with no error
    // yet.
    Visitor v{*this, tree, std::vector<Reg>(n), std::vector<Reg>(n), std::vector<std::int64_t>(n),
              std::vector<char>(n), std::vector<std::optional<BuiltinOp>>(n), std::vector<std::size_t>(n), {}};
    // A failed walk is reported as the error that enter recorded.
    if (!tree.walk(v)) return *v.error;
    return v.reg[tree.root()];
}

}  // namespace zelk_eval
