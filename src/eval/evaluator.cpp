/*
 * Builds register programs from text and runs them. compile_text parses and folds the text, scans
 * the tree for the names it uses and its constant count, binds names[i] to register i, and
 * compiles with temporaries placed after the constant slots. It then optimises the program and
 * wraps it in an Evaluator. The constructor checks every register index once, so evaluate can fill
 * a fresh register file with the inputs, then the constants, and run the instructions in order
 * with unchecked indexing.
 */
#include "eval/evaluator.hpp"

#include "core/small_vector.hpp"
#include <cmath>
#include <set>
#include <string>
#include <unordered_map>

#include "atom/atom.hpp"
#include "core/arena.hpp"
#include "core/error.hpp"
#include "eval/compile.hpp"
#include "eval/optimize.hpp"
#include "eval/tree.hpp"
#include "parse/parser.hpp"

namespace zelk_eval {

double pow_int(double x, std::int64_t n) {
    // The magnitude is taken in unsigned arithmetic, so n = -2^63 gives m = 2^63 without signed
    // overflow.
    std::uint64_t m = n < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    // Square-and-multiply over the bits of m: for n = 5 (binary 101), r starts at x, the loop
    // squares x to x^2 and then x^4 and multiplies r by x^4, giving x^5; n = 0 gives 1.
    double r = (m & 1) ? x : 1.0;
    while ((m >>= 1) != 0) {
        x *= x;
        if (m & 1) r *= x;
    }
    return n < 0 ? 1.0 / r : r;
}

Evaluator::Evaluator(std::vector<Instr> instructions, std::vector<Reg> outputs, std::vector<double> constants,
                     std::optional<FunctionMap> functions, std::size_t n_inputs, std::size_t registers)
    : instrs_(std::move(instructions)),
      outputs_(std::move(outputs)),
      constants_(std::move(constants)),
      functions_(std::move(functions)),
      n_inputs_(n_inputs),
      registers_(registers) {
    // Checked once here, so the loop indexes without checks.
    ZELK_ASSERT(n_inputs_ + constants_.size() <= registers_, "inputs and constants exceed the register file");
    for (const Instr& i : instrs_) {
        ZELK_ASSERT(i.dst < registers_, "register outside the register file");
        for (Reg r : instr_srcs(i)) ZELK_ASSERT(r < registers_, "register outside the register file");
        // evaluate reads srcs[0] of every Add and Mul before its loop, so an empty operand list
        // would index past the vector.
        if (i.kind == Instr::Kind::Add || i.kind == Instr::Kind::Mul)
            ZELK_ASSERT(!i.srcs.empty(), "a sum or product without operands");
    }
    for (Reg r : outputs_) ZELK_ASSERT(r < registers_, "register outside the register file");
}

Result<std::vector<double>> Evaluator::evaluate(std::span<const double> inputs) const {
    if (inputs.size() != n_inputs_) return EvaluationError::wrong_arity("<expr>", n_inputs_, inputs.size());
    // Small programs keep their registers on the stack.
    boost::container::small_vector<double, 64> regs(registers_, 0.0);
    double* r = regs.data();
    std::copy(inputs.begin(), inputs.end(), r);
    std::copy(constants_.begin(), constants_.end(), r + n_inputs_);
    using K = Instr::Kind;
    for (const Instr& in : instrs_) {
        switch (in.kind) {
            case K::Add: {
                double s = r[in.srcs[0]];
                for (std::size_t k = 1; k < in.srcs.size(); ++k) s += r[in.srcs[k]];
                r[in.dst] = s;
                break;
            }
            case K::Mul: {
                double p = r[in.srcs[0]];
                for (std::size_t k = 1; k < in.srcs.size(); ++k) p *= r[in.srcs[k]];
                r[in.dst] = p;
                break;
            }
            case K::PowInt: r[in.dst] = pow_int(r[in.a], in.exponent); break;
            case K::Pow: r[in.dst] = std::pow(r[in.a], r[in.b]); break;
            case K::Builtin: {
                const double x = r[in.a];
                // apply does no domain check, so these two cases are caught here and stop the
                // whole evaluation instead of yielding NaN or -inf.
                if (in.op == BuiltinOp::Sqrt && x < 0.0)
                    return EvaluationError::unsupported("sqrt of negative number");
                if (in.op == BuiltinOp::Log && x <= 0.0)
                    return EvaluationError::unsupported("log of non-positive number");
                r[in.dst] = in.op.apply(x);
                break;
            }
            case K::Call: {
                // compile_text passes no function map, so in its programs any Call instruction
                // fails here.
                if (!functions_ || in.function >= functions_->size())
                    return EvaluationError::function_not_found("external function at index " +
                                                               std::to_string(in.function));
                std::vector<double> args;
                args.reserve(in.srcs.size());
                for (Reg s : in.srcs) args.push_back(r[s]);
                r[in.dst] = functions_->call(in.function, args);
                break;
            }
            case K::Load: r[in.dst] = r[in.a]; break;
        }
    }
    std::vector<double> out;
    out.reserve(outputs_.size());
    for (Reg o : outputs_) out.push_back(r[o]);
    return out;
}

Evaluator compile_text(std::string_view text, const std::vector<std::string>& names) {
    using zelk_core::UserError;
    zelk_core::arena::Arena arena(zelk_core::arena::Arena::kExpressionChunkSize);
    EvalTree folded = [&] {
        zelk_atom::AtomArena atoms(arena);
        zelk_atom::Atom root = zelk_parse::parser::parse_or_throw(atoms, text, "parse error: ");
        return EvalTree::from_atom(root).fold_constants();
    }();
    std::set<std::string> used;
    std::size_t n_consts = 0;
    scan_tree(folded, used, n_consts);

    std::unordered_map<std::string, Reg> vars;
    // emplace reports false on a repeat, so names {x, y, x} throws at the third entry.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (!vars.emplace(names[i], i).second)
            throw UserError("compile error: duplicate parameter name '" + names[i] + "'");
    // Every name the tree uses must be bound, e.g. "compile error: undefined variable 'z'".
    for (const std::string& name : used)
        if (!vars.contains(name)) throw UserError("compile error: " + EvaluationError::undefined_variable(name).message());

    const std::size_t n_inputs = names.size();
    // With names {x, y} and three constants, the pool sits in registers 2 to 4 and temporaries
    // start at 5.
    const Reg temp_base = n_inputs + n_consts;
    // No function map is given, so a call that is not a one-argument builtin fails to compile.
    CompileContext cx(std::move(vars), n_inputs, temp_base);
    auto out = cx.compile_node(folded);
    if (!out) throw UserError("compile error: " + out.error().message());
    auto program = optimize_program(std::move(cx.instructions()), *out, temp_base);
    // The pool's entry k lands in register V + k at evaluation, matching the slots the compiler
    // used.
    return Evaluator(std::move(program.instructions), {program.output}, std::move(cx.pool()), std::nullopt, n_inputs,
                     program.registers);
}

}  // namespace zelk_eval
