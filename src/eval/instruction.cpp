/*
 * Implements builtin naming and evaluation and the per-kind comparison and source listing of
 * instructions. The builtin names come from one table in code order, so name() indexes it and
 * from_canonical scans it, while from_name adds "ln" on top. Instr equality and instr_srcs switch
 * on the kind and look only at the fields that kind uses.
 */
#include "eval/instruction.hpp"

#include <array>
#include <cmath>
#include <string>

namespace zelk_eval {

namespace {
constexpr std::array<std::string_view, BuiltinOp::kCount> kNames = {
    "sin", "cos", "tan", "sec", "csc", "cot", "exp", "log", "sqrt", "abs",
};
}  // namespace

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view BuiltinOp::name() const { return kNames[code_]; }

std::optional<BuiltinOp> BuiltinOp::from_canonical(std::string_view name) {
    const std::string low = ascii_lower(name);
    for (std::size_t i = 0; i < kCount; ++i)
        if (low == kNames[i]) return BuiltinOp(static_cast<Code>(i));
    return std::nullopt;
}

std::optional<BuiltinOp> BuiltinOp::from_name(std::string_view name) {
    if (auto op = from_canonical(name)) return op;
    if (ascii_lower(name) == "ln") return BuiltinOp(Log);
    return std::nullopt;
}

double BuiltinOp::apply(double x) const {
    switch (code_) {
        case Sin: return std::sin(x);
        case Cos: return std::cos(x);
        case Tan: return std::tan(x);
        // Sec, Csc and Cot are reciprocals, so a zero cosine, sine or tangent gives an infinity.
        case Sec: return 1.0 / std::cos(x);
        case Csc: return 1.0 / std::sin(x);
        case Cot: return 1.0 / std::tan(x);
        case Exp: return std::exp(x);
        case Log: return std::log(x);
        case Sqrt: return std::sqrt(x);
        case Abs: return std::fabs(x);
    }
    return x;
}

bool operator==(const Instr& x, const Instr& y) {
    if (x.kind != y.kind || x.dst != y.dst) return false;
    using K = Instr::Kind;
    switch (x.kind) {
        case K::Add:
        case K::Mul: return x.srcs == y.srcs;
        case K::PowInt: return x.a == y.a && x.exponent == y.exponent;
        case K::Pow: return x.a == y.a && x.b == y.b;
        case K::Builtin: return x.a == y.a && x.op == y.op;
        case K::Call: return x.srcs == y.srcs && x.function == y.function;
        case K::Load: return x.a == y.a;
    }
    return false;
}

std::vector<Reg> instr_srcs(const Instr& in) {
    using K = Instr::Kind;
    switch (in.kind) {
        case K::Add:
        case K::Mul:
        case K::Call: return in.srcs;
        case K::Pow: return {in.a, in.b};
        case K::PowInt:
        case K::Builtin:
        case K::Load: return {in.a};
    }
    // Only a kind value outside the enumerators reaches this empty list.
    return {};
}

}  // namespace zelk_eval
