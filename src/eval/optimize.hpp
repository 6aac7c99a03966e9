#pragma once
// The fixed passes between compilation and evaluation: single-operand
// collapse, common subexpressions on identical registers, dead code, and
// register compaction.
#include <cstddef>
#include <vector>

#include "eval/instruction.hpp"

namespace zelk_eval {

struct OptimizedProgram {
    std::vector<Instr> instructions;
    Reg output;
    std::size_t registers;  // R: every register used is below it
};

OptimizedProgram optimize_program(std::vector<Instr> instructions, Reg output, Reg temp_base);

// The passes one by one (optimize_program runs them in this order).
std::vector<Instr> collapse_single(std::vector<Instr> in);
std::vector<Instr> eliminate_common(std::vector<Instr> in);
std::vector<Instr> eliminate_dead(std::vector<Instr> in, Reg output);
OptimizedProgram compact_stack(std::vector<Instr> in, Reg output, Reg temp_base);

}  // namespace zelk_eval
