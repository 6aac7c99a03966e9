#pragma once
// Per-thread budgets of integration. Each thread has its own, so
// integrations on different threads never share or disturb them.
#include <cstdint>

namespace zelk_calc::integral {

// Driver calls in the current top-level integration (saturating).
inline thread_local std::uint32_t CHAIN_ENTRIES = 0;
// Work units of rational integration.
inline thread_local std::uint64_t RATIONAL_WORK = 0;
// The RATIONAL_WORK of the rational calls that declined, summed over the
// whole top-level integration. A rational function whose residues no atom
// can hold declines once, and again for every term the later stages split
// off it (each term meets the same denominator): this budget bounds them
// all together. Calls that close are not counted.
inline thread_local std::uint64_t PARTIAL_FRACTION_WORK = 0;
inline constexpr std::uint64_t kPartialFractionBudget = 32000;
// Work units of integration with symbolic parameters.
inline thread_local std::uint64_t WORK_UNITS = 0;
// Nodes visited by the substitutions of the heuristic integrator.
inline thread_local std::uint64_t SUBST_NODES = 0;
// Work units of the Laurent levels of the trigonometric pass (I as a
// constant), over the whole top-level integration: a level of n powers of
// exp(I*u) costs n*(n + 1), paid before its integrand enters the tower.
inline thread_local std::uint64_t LAURENT_WORK = 0;
inline constexpr std::uint64_t kLaurentBudget = 200000;
// Work units of one substitution of the heuristic stage (tangent half-angle,
// Euler): one that leaves a rational integrand of degree bound d (numerator
// plus denominator, expanded) costs d^2, judged before it is expanded; past
// the budget it declines. The half-angle integrand of sin(x)^n has d = 3n + 2,
// so powers up to 20 pass. How often the stage runs is bounded by kChainLimit.
inline constexpr std::uint64_t kSubstitutionWork = 4096;

// Top-level integrations running on this thread (entry scopes), and
// whether the current one already wrote the Risch diagnostic line: the
// line appears at most once per top-level call, however often the driver
// re-enters the failing level.
inline thread_local unsigned TOP_LEVEL = 0;
inline thread_local bool RISCH_LINE_WRITTEN = false;
// Counts top-level integrations on this thread: what the driver remembers
// of one (the integrands it failed on) is dropped when this moves on.
inline thread_local std::uint64_t TOP_LEVEL_GENERATION = 0;

// Driver calls that run stages; later calls answer the unevaluated integral.
// A reduction chain of the rules stage (sin(x)^n down by twos) re-enters the
// driver once per level, at most 64 levels deep: what each level spends in
// the growing stages is paid from the budgets above, shared by the whole
// top-level integration.
inline constexpr std::uint32_t kChainLimit = 256;

// Times a budget of the whole top-level integration (CHAIN_ENTRIES,
// LAURENT_WORK) refused work. A decline made while this stood still owed
// nothing to what was left of them, so it stands after a refill too.
inline thread_local std::uint64_t BUDGET_REFUSALS = 0;
// Counts refills of the budgets on this thread.
inline thread_local std::uint64_t BUDGET_GENERATION = 0;

// Full budgets again within the same top-level integration (its last pass
// over the terms of a sum).
inline void refill_budgets() {
    CHAIN_ENTRIES = 0;
    RATIONAL_WORK = 0;
    PARTIAL_FRACTION_WORK = 0;
    WORK_UNITS = 0;
    SUBST_NODES = 0;
    LAURENT_WORK = 0;
    RISCH_LINE_WRITTEN = false;
    ++BUDGET_GENERATION;
}

// Integrands larger than this as trees (x*x + x substituted into itself
// about a dozen times) decline at the driver: every stage would walk them
// whole, most more than once.
inline constexpr std::uint64_t kDriverNodes = std::uint64_t{1} << 18;

// Every top-level integration starts with the full budgets, whatever an
// earlier one on the thread spent.
inline void reset_budgets() {
    refill_budgets();
    ++TOP_LEVEL_GENERATION;
}

// Marks one top-level integration for its lifetime.
class TopLevelScope {
public:
    TopLevelScope() { ++TOP_LEVEL; }
    ~TopLevelScope() { --TOP_LEVEL; }
    TopLevelScope(const TopLevelScope&) = delete;
    TopLevelScope& operator=(const TopLevelScope&) = delete;
};

}  // namespace zelk_calc::integral
