/*
 * Builds the display text of each error kind from its stored texts or arity counts: WrongArity for
 * f with 2 and 3 gives "wrong arity for 'f': expected 2, got 3".
 */
#include "eval/error.hpp"

namespace zelk_eval {

std::string EvaluationError::message() const {
    switch (kind_) {
        case Kind::UndefinedVariable: return "undefined variable '" + text_ + "'";
        case Kind::TypeMismatch: return "type mismatch: expected " + text_ + ", found " + found_;
        case Kind::DivisionByZero: return "division by zero";
        case Kind::FunctionNotFound: return "function '" + text_ + "' not found";
        case Kind::WrongArity:
            return "wrong arity for '" + text_ + "': expected " + std::to_string(expected_) + ", got " +
                   std::to_string(given_);
        case Kind::JitError: return "JIT compilation error: " + text_;
        case Kind::UnsupportedOperation: return "unsupported operation: " + text_;
    }
    // Only a kind value outside the enumerators reaches this empty result.
    return {};
}

}  // namespace zelk_eval
