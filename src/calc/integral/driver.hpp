#pragma once
// The staged integrator behind the elementary pass: a fixed list of
// integration methods tried in order under the per-thread call budget. A
// stage answers an antiderivative or declines; the first answer free of
// "Integral" ends the call. An answer that still holds an unevaluated
// integral is kept (the first one only) while later stages get their
// chance, and is the result when none of them does better.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "atom/atom.hpp"
#include "calc/integral/call.hpp"

namespace zelk_calc::integral {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;

// The stages in the driver's order.
enum class Stage : std::uint8_t {
    Rational = 1,
    QuadPower,
    ExpandPrepass,
    KernelSubst,
    HyperbolicReduction,
    SymbolicRational,
    Risch,
    RischTrigExp,
    Special,
    Rules,
    SqrtQuadratic,
    Binomial,
    ExpLog,
    InverseTrig,
    TrigReduce,
    TrigReduction,
    TrigKernel,
    ExpandRetry,
    Halfpower,
    Elliptic,
    Heuristic,
};
inline constexpr std::size_t kStageCount = 21;

// The name a stage is traced under.
std::string_view stage_name(Stage s);

// Integrates f by the stages; Integral(f, x) when all decline or the
// thread's call budget is spent. `call` is the elementary pass's call that
// handed f over; its depth is not read (sub-integrals start afresh).
Atom try_risch_or_fallback(AtomArena& arena, Atom f, Symbol x, IntegrateCall call);

// The expand-first stage: f expanded, its like terms collected and
// integrated term by term; nothing when that leaves an Integral.
std::optional<Atom> expand_prepass(AtomArena& arena, Atom f, Symbol x, IntegrateCall call);

// The heuristic integrator's stage body (or the test stub for it).
std::optional<Atom> heuristic_stage(AtomArena& arena, Atom f, Symbol x, unsigned heuristic_depth);

// Stand-ins for stage bodies, for tests of the driver. While one is alive,
// the stages it names run the given function on this thread in place of
// their bodies; the driver's gates and trace lines stay. For "trig_reduce"
// and "expand_retry" the function gives the rewritten integrand to be
// integrated again; for "risch(trig-exp)" and "rules" it stands for the
// stage past its gate.
using StageFn = std::function<std::optional<Atom>(AtomArena&, Atom f, Symbol x)>;
class StageStubs {
public:
    explicit StageStubs(std::vector<std::pair<Stage, StageFn>> stubs);
    ~StageStubs();
    StageStubs(const StageStubs&) = delete;
    StageStubs& operator=(const StageStubs&) = delete;

    const StageFn* find(Stage s) const;

private:
    std::array<StageFn, kStageCount + 1> table_{};
    const StageStubs* outer_;
};

}  // namespace zelk_calc::integral
