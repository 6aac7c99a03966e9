#pragma once
// The one error type of compiling and evaluating numeric programs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace zelk_eval {

class EvaluationError {
public:
    enum class Kind : std::uint8_t {
        UndefinedVariable,     // "undefined variable '{}'"
        TypeMismatch,          // "type mismatch: expected {}, found {}"
        DivisionByZero,        // "division by zero"
        FunctionNotFound,      // "function '{}' not found"
        WrongArity,            // "wrong arity for '{}': expected {}, got {}"
        JitError,              // "JIT compilation error: {}"
        UnsupportedOperation,  // "unsupported operation: {}"
    };

    static EvaluationError undefined_variable(std::string name) { return {Kind::UndefinedVariable, std::move(name)}; }
    static EvaluationError type_mismatch(std::string expected, std::string found) {
        return {Kind::TypeMismatch, std::move(expected), std::move(found)};
    }
    static EvaluationError division_by_zero() { return {Kind::DivisionByZero, {}}; }
    static EvaluationError function_not_found(std::string name) { return {Kind::FunctionNotFound, std::move(name)}; }
    static EvaluationError wrong_arity(std::string name, std::size_t expected, std::size_t given) {
        EvaluationError e{Kind::WrongArity, std::move(name)};
        e.expected_ = expected;
        e.given_ = given;
        return e;
    }
    static EvaluationError jit_error(std::string message) { return {Kind::JitError, std::move(message)}; }
    static EvaluationError unsupported(std::string message) { return {Kind::UnsupportedOperation, std::move(message)}; }

    Kind kind() const { return kind_; }
    // The name or message payload (the expected text of TypeMismatch).
    const std::string& text() const { return text_; }
    const std::string& found() const { return found_; }
    std::size_t expected() const { return expected_; }
    std::size_t given() const { return given_; }
    // The display text, e.g. "function 'f' not found".
    std::string message() const;
    friend bool operator==(const EvaluationError&, const EvaluationError&) = default;

private:
    EvaluationError(Kind kind, std::string text, std::string found = {})
        : kind_(kind), text_(std::move(text)), found_(std::move(found)) {}

    Kind kind_;
    std::string text_;
    std::string found_;
    std::size_t expected_ = 0;
    std::size_t given_ = 0;
};

// A value or the error that stopped it.
template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(EvaluationError error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(v_); }
    T& value() { return std::get<0>(v_); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }
    const EvaluationError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, EvaluationError> v_;
};

}  // namespace zelk_eval
