#pragma once
// Compilation of a folded tree to a straight-line register program.
//
// Registers: inputs 0..V-1, constant slots V..T-1 (pool entry k in V+k),
// temporaries from T = V + the scanned constant count.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "eval/error.hpp"
#include "eval/function_map.hpp"
#include "eval/instruction.hpp"
#include "eval/tree.hpp"

namespace zelk_eval {

class CompileContext {
public:
    CompileContext(std::unordered_map<std::string, Reg> vars, Reg const_base, Reg temp_base,
                   const FunctionMap* functions = nullptr)
        : vars_(std::move(vars)), const_base_(const_base), temp_base_(temp_base), functions_(functions) {}

    // Emits the instructions of `tree` and returns the register of its value,
    // or FunctionNotFound for a call that is neither a one-argument builtin
    // nor in the function map (what was emitted then stays, for the caller to drop).
    Result<Reg> compile_node(const EvalTree& tree);

    Reg alloc_temp() { return temp_base_ + temps_++; }

    std::vector<Instr>& instructions() { return instrs_; }
    std::vector<double>& pool() { return pool_; }
    Reg const_base() const { return const_base_; }
    Reg temp_base() const { return temp_base_; }

private:
    std::vector<Instr> instrs_;
    std::vector<double> pool_;
    std::unordered_map<std::string, Reg> vars_;
    std::size_t temps_ = 0;
    Reg const_base_;
    Reg temp_base_;
    const FunctionMap* functions_;
};

}  // namespace zelk_eval
