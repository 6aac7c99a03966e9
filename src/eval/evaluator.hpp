#pragma once
// A compiled numeric program and its evaluation over a private register file.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eval/error.hpp"
#include "eval/function_map.hpp"
#include "eval/instruction.hpp"

namespace zelk_eval {

class Evaluator {
public:
    Evaluator(std::vector<Instr> instructions, std::vector<Reg> outputs, std::vector<double> constants,
              std::optional<FunctionMap> functions, std::size_t n_inputs, std::size_t registers);

    // The outputs at `inputs` (V values), or the first failing instruction's
    // error: WrongArity, a negative sqrt or non-positive log, an unresolved call.
    // Changes nothing: any number of threads may evaluate at once.
    Result<std::vector<double>> evaluate(std::span<const double> inputs) const;

    const std::vector<Instr>& instructions() const { return instrs_; }
    const std::vector<Reg>& outputs() const { return outputs_; }
    const std::vector<double>& constants() const { return constants_; }
    std::size_t n_inputs() const { return n_inputs_; }
    std::size_t registers() const { return registers_; }

private:
    std::vector<Instr> instrs_;
    std::vector<Reg> outputs_;
    std::vector<double> constants_;
    std::optional<FunctionMap> functions_;
    std::size_t n_inputs_;
    std::size_t registers_;
};

// x to the power n by squaring, with the whole signed 64-bit exponent
// (|n| taken unsigned, so n = -2^63 works); a negative n gives 1 / x^|n|.
double pow_int(double x, std::int64_t n);

// The program of `text` with value i bound to names[i]: parse, fold, scan,
// compile, optimise. Throws zelk_core::UserError "parse error: {}" or
// "compile error: {}" (an unknown function, a variable missing from `names`,
// a name given twice); names the text does not use are allowed.
Evaluator compile_text(std::string_view text, const std::vector<std::string>& names);

}  // namespace zelk_eval
