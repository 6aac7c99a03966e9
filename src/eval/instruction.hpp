#pragma once
// The builtin unary functions and the register instructions of numeric programs.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelk_eval {

// The ten functions numeric evaluation knows by name; the code is the position.
class BuiltinOp {
public:
    enum Code : std::uint8_t { Sin, Cos, Tan, Sec, Csc, Cot, Exp, Log, Sqrt, Abs };
    static constexpr std::size_t kCount = 10;

    constexpr BuiltinOp(Code c) : code_(c) {}
    constexpr Code code() const { return code_; }
    // "sin", "cos", ... (the canonical names).
    std::string_view name() const;
    // The operation for `name` in any case, with "ln" for Log; nothing otherwise.
    static std::optional<BuiltinOp> from_name(std::string_view name);
    // Whether the lower-cased name is one of the ten canonical names ("ln" is not).
    static std::optional<BuiltinOp> from_canonical(std::string_view name);
    // The value at x, with no domain check (sqrt(-1) is NaN, log(0) is -inf).
    double apply(double x) const;
    friend constexpr bool operator==(BuiltinOp, BuiltinOp) = default;

private:
    Code code_;
};

// Names compare case-blind here. Full lower-casing and ASCII lower-casing
// agree on the canonical names: no other character lower-cases to one of
// their letters.
std::string ascii_lower(std::string_view s);

using Reg = std::size_t;

// One instruction; which fields count depends on the kind.
struct Instr {
    enum class Kind : std::uint8_t { Add, Mul, PowInt, Pow, Builtin, Call, Load };

    Kind kind;
    Reg dst = 0;
    Reg a = 0;                  // PowInt, Pow: base; Builtin, Load: source
    Reg b = 0;                  // Pow: exponent register
    std::int64_t exponent = 0;  // PowInt
    BuiltinOp op = BuiltinOp::Sin;
    std::size_t function = 0;   // Call: index into the function map
    std::vector<Reg> srcs;      // Add, Mul: operands; Call: arguments

    static Instr add(std::vector<Reg> srcs, Reg dst) { return {Kind::Add, dst, 0, 0, 0, BuiltinOp::Sin, 0, std::move(srcs)}; }
    static Instr mul(std::vector<Reg> srcs, Reg dst) { return {Kind::Mul, dst, 0, 0, 0, BuiltinOp::Sin, 0, std::move(srcs)}; }
    static Instr pow_int(Reg dst, Reg base, std::int64_t n) { return {Kind::PowInt, dst, base, 0, n, BuiltinOp::Sin, 0, {}}; }
    static Instr pow(Reg dst, Reg base, Reg exp) { return {Kind::Pow, dst, base, exp, 0, BuiltinOp::Sin, 0, {}}; }
    static Instr builtin(Reg dst, Reg src, BuiltinOp op) { return {Kind::Builtin, dst, src, 0, 0, op, 0, {}}; }
    static Instr call(std::vector<Reg> args, Reg dst, std::size_t f) { return {Kind::Call, dst, 0, 0, 0, BuiltinOp::Sin, f, std::move(args)}; }
    static Instr load(Reg dst, Reg src) { return {Kind::Load, dst, src, 0, 0, BuiltinOp::Sin, 0, {}}; }

    // Equal when kind and every field of that kind are equal.
    friend bool operator==(const Instr& x, const Instr& y);
};

// The source registers of an instruction (the exponent of PowInt, the
// operation and the function index are not registers).
std::vector<Reg> instr_srcs(const Instr& in);

}  // namespace zelk_eval
