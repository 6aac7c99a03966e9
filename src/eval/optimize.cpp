/*
 * Rewrites a flat instruction list through four passes in a fixed order. One-source sums and
 * products become loads. An instruction that repeats an earlier computation becomes a load of that
 * earlier destination. Instructions the output never reaches are dropped, and temporaries are
 * renumbered densely. Call instructions are never merged and never dropped, and registers below
 * temp_base keep their numbers.
 */
#include "eval/optimize.hpp"

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <map>
#include <set>

#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace zelk_eval {

namespace {

// What an instruction computes, without its destination (no key for Call).
struct InstrKey {
    // Fields a kind does not read stay zero, so two instructions of one kind compare equal exactly
    // when the fields they read agree.
    Instr::Kind kind;
    Reg a = 0, b = 0;
    std::int64_t exponent = 0;
    std::uint8_t op = 0;
    std::vector<Reg> srcs;
    friend bool operator==(const InstrKey&, const InstrKey&) = default;
};

struct InstrKeyHash {
    std::size_t operator()(const InstrKey& k) const {
        std::size_t h = static_cast<std::size_t>(k.kind) * 0x9e3779b97f4a7c15ULL;
        auto mix = [&](std::uint64_t v) { h = (h ^ v) * 0x100000001b3ULL + (h >> 29); };
        mix(k.a);
        mix(k.b);
        mix(static_cast<std::uint64_t>(k.exponent));
        mix(k.op);
        for (Reg r : k.srcs) mix(r);
        return h;
    }
};

// Add(r1, r2) and Add(r2, r1) get different keys: sources are copied in order, not sorted, so only
// identical operand lists merge.
InstrKey key_of(const Instr& in) {
    using K = Instr::Kind;
    InstrKey k{in.kind, 0, 0, 0, 0, {}};
    switch (in.kind) {
        case K::Add:
        case K::Mul: k.srcs = in.srcs; break;
        case K::PowInt: k.a = in.a, k.exponent = in.exponent; break;
        case K::Pow: k.a = in.a, k.b = in.b; break;
        case K::Builtin: k.a = in.a, k.op = in.op.code(); break;
        case K::Load: k.a = in.a; break;
        case K::Call: break;
    }
    return k;
}

}  // namespace

std::vector<Instr> collapse_single(std::vector<Instr> in) {
    // Running this first lets eliminate_common merge Add[r5], Mul[r5] and Load r5, which all
    // become Load r5 with the same key.
    for (Instr& i : in)
        if ((i.kind == Instr::Kind::Add || i.kind == Instr::Kind::Mul) && i.srcs.size() == 1)
            i = Instr::load(i.dst, i.srcs[0]);
    return in;
}

std::vector<Instr> eliminate_common(std::vector<Instr> in) {
    boost::unordered_flat_map<InstrKey, Reg, InstrKeyHash> seen;
    for (Instr& i : in) {
        zelk_core::interrupt::poll();
        if (i.kind == Instr::Kind::Call) continue;  // external functions may not be pure
        // The key goes in before the rewrite, so later duplicates read from the first
        // instruction's destination; the loads made here are not keyed themselves.
        auto [it, fresh] = seen.try_emplace(key_of(i), i.dst);
        if (!fresh) i = Instr::load(i.dst, it->second);
    }
    return in;
}

std::vector<Instr> eliminate_dead(std::vector<Instr> in, Reg output) {
    boost::unordered_flat_set<Reg> live{output};
    std::vector<char> keep(in.size(), 0);
    // Walks backward so every reader is seen before the writers of its sources; a kept instruction
    // makes all its sources live.
    for (std::size_t j = in.size(); j-- > 0;) {
        zelk_core::interrupt::poll();
        const Instr& i = in[j];
        // Calls are kept whether or not their result is read.
        if (i.kind != Instr::Kind::Call && !live.contains(i.dst)) continue;
        keep[j] = 1;
        for (Reg r : instr_srcs(i)) live.insert(r);
    }
    std::vector<Instr> out;
    out.reserve(in.size());
    for (std::size_t j = 0; j < in.size(); ++j)
        if (keep[j]) out.push_back(std::move(in[j]));
    return out;
}

OptimizedProgram compact_stack(std::vector<Instr> in, Reg output, Reg temp_base) {
    std::set<Reg> used;
    auto note = [&](Reg r) {
        if (r >= temp_base) used.insert(r);
    };
    for (const Instr& i : in) {
        zelk_core::interrupt::poll();
        note(i.dst);
        for (Reg r : instr_srcs(i)) note(r);
    }
    // The output is counted even if no kept instruction writes it, so map(output) below finds it.
    note(output);
    boost::unordered_flat_map<Reg, Reg> to;
    Reg next = temp_base;
    // The set is sorted, so temporaries keep their relative order: with temp_base 10 and used {10,
    // 14, 17} they become 10, 11, 12, and the program needs 13 registers.
    for (Reg r : used) to.emplace(r, next++);
    auto map = [&](Reg& r) {
        if (r < temp_base) return;
        auto it = to.find(r);
        ZELK_ASSERT(it != to.end(), "register missing from the compaction");
        r = it->second;
    };
    using K = Instr::Kind;
    for (Instr& i : in) {
        zelk_core::interrupt::poll();
        map(i.dst);
        switch (i.kind) {
            case K::Add:
            case K::Mul:
            case K::Call:
                for (Reg& r : i.srcs) map(r);
                break;
            case K::Pow: map(i.a), map(i.b); break;
            case K::PowInt:
            case K::Builtin:
            case K::Load: map(i.a); break;
        }
    }
    map(output);
    return {std::move(in), output, temp_base + used.size()};
}

OptimizedProgram optimize_program(std::vector<Instr> instructions, Reg output, Reg temp_base) {
    auto a = collapse_single(std::move(instructions));
    auto b = eliminate_common(std::move(a));
    auto c = eliminate_dead(std::move(b), output);
    return compact_stack(std::move(c), output, temp_base);
}

}  // namespace zelk_eval
