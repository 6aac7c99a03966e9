#include "calc/integral/driver.hpp"

#include <algorithm>

#include "atom/normalize.hpp"
#include "calc/base/expand.hpp"
#include "calc/integral/binomial.hpp"
#include "calc/integral/budgets.hpp"
#include "calc/integral/elliptic.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/halfpower.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/exp_log.hpp"
#include "calc/integral/heuristic.hpp"
#include "calc/integral/hyperbolic_reduction.hpp"
#include "calc/integral/inverse_trig.hpp"
#include "calc/integral/kernel_subst.hpp"
#include "calc/integral/quad_power.hpp"
#include "calc/integral/rational.hpp"
#include "calc/integral/risch.hpp"
#include "calc/integral/rules.hpp"
#include "calc/integral/special.hpp"
#include "calc/integral/sqrt_quadratic.hpp"
#include "calc/integral/symbolic_rational.hpp"
#include "calc/integral/trace.hpp"
#include "calc/integral/trig.hpp"
#include "calc/integral/trig_kernel.hpp"
#include "calc/integral/trig_reduce.hpp"
#include "calc/integral/trig_reduction.hpp"
#include "calc/terms/collect.hpp"
#include "core/error.hpp"
#include "core/interrupt.hpp"

namespace zelk_calc::integral {

namespace {

// Trace names by stage number (entry 0 unused).
constexpr std::array<std::string_view, kStageCount + 1> kNames = {
    "",
    "rational",
    "quad_power",
    "expand_prepass",
    "kernel_subst",
    "hyperbolic_reduction",
    "symbolic_rational",
    "risch",
    "risch(trig-exp)",
    "special",
    "rules",
    "sqrt_quadratic",
    "binomial",
    "exp_log",
    "inverse_trig",
    "trig_reduce",
    "trig_reduction",
    "trig_kernel",
    "expand_retry",
    "halfpower",
    "elliptic",
    "heuristic",
};

// True while the expand-first stage runs on this thread: nested driver
// calls skip it.
thread_local bool EXPAND_PREPASS = false;

thread_local const StageStubs* STUBS = nullptr;

const StageFn* stub(Stage s) { return STUBS != nullptr ? STUBS->find(s) : nullptr; }

// A stage that would build past the nesting limit declines; the next
// stage may still find a shallower answer. So does one whose arithmetic
// passed a range (an exponent past 64 bits, a number past 2^32 bits): that
// is no fault of the integrand, and no answer is lost that another stage
// can give. A broken invariant (Panic) still ends the call.
template <class Fn>
std::optional<Atom> declining_when_too_deep(Fn&& fn) {
    try {
        return std::forward<Fn>(fn)();
    } catch (const zelk_atom::DepthError&) {
        return std::nullopt;
    } catch (const zelk_core::OverflowError&) {
        return std::nullopt;
    } catch (const zelk_core::UserError&) {
        return std::nullopt;
    }
}

// A stage body that runs unconditionally: the stub when there is one,
// else the built stage, else a decline.
std::optional<Atom> run_body(Stage s, AtomArena& arena, Atom f, Symbol x, IntegrateCall c) {
    return declining_when_too_deep([&]() -> std::optional<Atom> {
        if (const StageFn* fn = stub(s)) return (*fn)(arena, f, x);
        switch (s) {
            case Stage::Rational: return rational::integrate_rational(arena, f, x.name());
            case Stage::QuadPower: return quad_power::integrate_quad_power(arena, f, x);
            case Stage::KernelSubst: return kernel_subst::integrate_kernel_subst(arena, f, x);
            case Stage::SymbolicRational: return symbolic_rational::integrate_rational_symbolic_inner(arena, f, x.name());
            case Stage::SqrtQuadratic: return sqrt_quadratic::integrate_sqrt_quadratic(arena, f, x);
            case Stage::InverseTrig: return inverse_trig::integrate_inverse_trig(arena, f, x);
            case Stage::Risch: return risch::risch_integrate(arena, f, x.name());
            case Stage::RischTrigExp: return trig::integrate_rewritten(arena, f, x);  // f rewritten
            case Stage::Special: return special::integrate_special(arena, f, x);
            case Stage::Halfpower: return integrate_halfpower(arena, f, x);
            case Stage::Elliptic: return elliptic::integrate_elliptic(arena, f, x);
            case Stage::TrigReduction: return trig_reduction::integrate_trig_reduction(arena, f, x);
            case Stage::TrigKernel: return trig_kernel::integrate_trig_kernel(arena, f, x);
            case Stage::HyperbolicReduction: return hyperbolic_reduction::integrate_hyperbolic_reduction(arena, f, x);
            case Stage::ExpLog: return exp_log::integrate_exp_log(arena, f, x);
            case Stage::Binomial: return binomial::integrate_binomial(arena, f, x);
            case Stage::Heuristic: return heuristic_stage(arena, f, x, c.heuristic_depth);
            default: return std::nullopt;  // not built yet: the stage declines
        }
    });
}

// Integrates a rewritten integrand again (stages 15 and 18): expanded when
// asked, like terms collected, through the elementary pass. Nothing when
// that gives a bare Integral.
std::optional<Atom> reintegrate(AtomArena& arena, Atom g, Symbol x, IntegrateCall c, bool expand_first) {
    return declining_when_too_deep([&]() -> std::optional<Atom> {
        if (expand_first) {
            if (auto e = expand::expand_bounded(arena, g)) g = *e;
        }
        Atom t = terms::collect_terms(arena, g);
        Atom r = integrate_raw(arena, t, x, c.restarted());
        if (is_fallback(r)) return std::nullopt;
        return r;
    });
}

// Integrands the driver already failed on in this top-level integration,
// with everything that decides which stages run: the same call fails again
// (it only ever has less budget left), so it answers at once. A product
// reaches the driver from every level of the elementary pass, and reduction
// chains meet the same integrands again; without this each run repeats all
// stages until the call budget is spent. A failure that no shared budget
// refused (BUDGET_REFUSALS) stands after the budgets are refilled; the
// others are forgotten then.
struct FailedCall {
    const void* arena;
    const void* node;
    std::uint64_t hash;
    const void* var;
    bool rules;
    bool prepass;
    unsigned rule_depth;
    unsigned heuristic_depth;
    std::uint64_t risch_depth;
    // Contexts that take methods away: a failure in one stands only there
    // (inside t = 1/x, the same integrand at the top level may close).
    bool inverting;
    bool splitting;
    bool operator==(const FailedCall&) const = default;
};
struct Failure {
    FailedCall call;
    bool without_refusal;
};
thread_local std::vector<Failure> FAILED;
thread_local std::uint64_t FAILED_GENERATION = 0;
thread_local std::uint64_t FAILED_BUDGET_GENERATION = 0;

FailedCall failed_key(const AtomArena& arena, Atom f, Symbol x, IntegrateCall c) {
    return FailedCall{&arena, f.id(), f.hash(), x.id(), c.rules, EXPAND_PREPASS, c.rule_depth, c.heuristic_depth,
                      risch::RISCH_DEPTH, kernel_subst::IN_INVERSION, rational::IN_PARTIAL_FRACTIONS};
}

bool failed_before(const FailedCall& k) {
    if (FAILED_GENERATION != TOP_LEVEL_GENERATION) {
        FAILED.clear();
        FAILED_GENERATION = TOP_LEVEL_GENERATION;
        FAILED_BUDGET_GENERATION = BUDGET_GENERATION;
    } else if (FAILED_BUDGET_GENERATION != BUDGET_GENERATION) {
        std::erase_if(FAILED, [](const Failure& f) { return !f.without_refusal; });
        FAILED_BUDGET_GENERATION = BUDGET_GENERATION;
    }
    const auto it = std::find_if(FAILED.begin(), FAILED.end(), [&](const Failure& f) { return f.call == k; });
    if (it == FAILED.end()) return false;
    // Answering from a failure that a budget refused is a refusal too: a
    // caller that declines on it must not stand past a refill either.
    if (!it->without_refusal) ++BUDGET_REFUSALS;
    return true;
}

}  // namespace

std::string_view stage_name(Stage s) { return kNames[static_cast<std::size_t>(s)]; }

StageStubs::StageStubs(std::vector<std::pair<Stage, StageFn>> stubs) : outer_(STUBS) {
    for (auto& [s, fn] : stubs) table_[static_cast<std::size_t>(s)] = std::move(fn);
    STUBS = this;
}

StageStubs::~StageStubs() { STUBS = outer_; }

const StageFn* StageStubs::find(Stage s) const {
    const StageFn& fn = table_[static_cast<std::size_t>(s)];
    if (fn) return &fn;
    return outer_ != nullptr ? outer_->find(s) : nullptr;
}

std::optional<Atom> heuristic_stage(AtomArena& arena, Atom f, Symbol x, unsigned heuristic_depth) {
    if (const StageFn* fn = stub(Stage::Heuristic)) return (*fn)(arena, f, x);
    return heuristic::heuristic_integrate(arena, f, x, heuristic_depth);
}

std::optional<Atom> expand_prepass(AtomArena& arena, Atom f, Symbol x, IntegrateCall call) {
    std::uint64_t budget = 0;
    std::optional<Atom> e = expand::expand_rec(arena, f, budget);
    if (!e || *e == f || has_function_head(*e)) return std::nullopt;
    Atom t = terms::collect_terms(arena, *e);
    if (node_count(t) > 256) return std::nullopt;
    Atom r = integrate_raw(arena, t, x, call.restarted());
    if (contains_integral(r)) return std::nullopt;
    return r;
}

namespace {

// One stage on f: its gate, its body and its trace lines. A result holding
// "Integral" is returned as it is; the caller keeps it as partial.
std::optional<Atom> run_stage(Stage s, AtomArena& arena, Atom f, Symbol x, IntegrateCall call) {
    auto plain = [&] { return traced_stage(stage_name(s), f, [&] { return run_body(s, arena, f, x, call); }); };
    switch (s) {
        case Stage::QuadPower: {
            trace_enter(stage_name(s), f);
            std::optional<Atom> r;
            const bool open = !is_constant(f, x) && !f.is_add() && node_count(f) <= 200;
            if (open) r = run_body(s, arena, f, x, call);
            if (!r) trace_decline(stage_name(s));
            return r;
        }
        case Stage::ExpandPrepass: {
            if (!f.is_mul() || f.args().empty() || has_function_head(f) || node_count(f) > 64) return std::nullopt;
            std::size_t varying = 0;
            bool has_sum = false;
            for (Atom factor : f.args()) {
                varying += is_constant(factor, x) ? 0 : 1;
                has_sum = has_sum || factor.is_add();
            }
            if (varying < 2 || !has_sum || EXPAND_PREPASS) return std::nullopt;
            EXPAND_PREPASS = true;
            struct Clear {
                ~Clear() { EXPAND_PREPASS = false; }
            } clear;
            std::optional<Atom> r = declining_when_too_deep([&]() -> std::optional<Atom> {
                if (const StageFn* fn = stub(s)) {
                    auto e = (*fn)(arena, f, x);
                    if (e && contains_integral(*e)) return std::nullopt;
                    return e;
                }
                return expand_prepass(arena, f, x, call);
            });
            if (r) trace_enter(stage_name(s), f);
            return r;
        }
        case Stage::RischTrigExp: {
            // A stand-in stands for the stage past its gate.
            if (stub(s) != nullptr) return plain();
            // Skipped (no trace line) unless there is something to rewrite.
            const std::optional<Atom> g = declining_when_too_deep([&] { return trig::rewrite_for_stage(arena, f, x); });
            if (!g) return std::nullopt;
            // With I as a constant only for an exponential factor: pure
            // trigonometric integrands keep the later stages that answer
            // them, and come back after them (last_resorts).
            const std::optional<Atom> from = trig::has_exp(f) ? std::optional<Atom>(f) : std::nullopt;
            return traced_stage(stage_name(s), f, [&] {
                return declining_when_too_deep([&] { return trig::integrate_rewritten(arena, *g, x, from); });
            });
        }
        case Stage::Rules: {
            // No table for this variable: skipped without a trace line.
            if (!call.rules) return std::nullopt;
            if (stub(s) != nullptr) return plain();
            const rules::TableLease lease(arena, x.name());
            if (lease.table() == nullptr) return std::nullopt;
            return traced_stage(stage_name(s), f, [&] {
                return declining_when_too_deep(
                    [&] { return rules::integrate_rules(arena, *lease.table(), f, x, call.rule_depth); });
            });
        }
        case Stage::TrigReduce:
        case Stage::ExpandRetry: {
            // A bare Integral is a decline, written nowhere.
            std::optional<Atom> g = declining_when_too_deep([&]() -> std::optional<Atom> {
                if (const StageFn* fn = stub(s)) return (*fn)(arena, f, x);
                if (s == Stage::ExpandRetry) return expand::expand_bounded(arena, f);
                return trig_reduce::trig_reduce_products(arena, f, x);
            });
            if (!g) return std::nullopt;
            trace_enter(stage_name(s), *g);
            return reintegrate(arena, *g, x, call, s == Stage::TrigReduce);
        }
        default: return plain();
    }
}

// What every stage declined: a pure trigonometric integrand through the
// Risch stage with I as a constant (its answer checked), then hyperbolic
// calls as exponentials (the stages keep them in their own forms when they
// answer), then the rule table through a linear argument, f(a*x + b) as f(x).
std::optional<Atom> last_resorts(AtomArena& arena, Atom f, Symbol x, IntegrateCall call) {
    if (STUBS != nullptr) return std::nullopt;
    if (!trig::has_exp(f)) {
        const std::optional<Atom> g = declining_when_too_deep([&] { return trig::rewrite_for_stage(arena, f, x); });
        if (g) {
            const std::optional<Atom> r = traced_stage(stage_name(Stage::RischTrigExp), f, [&] {
                return declining_when_too_deep([&] { return trig::integrate_unit(arena, *g, x, f); });
            });
            if (r) return r;
        }
    }
    std::optional<Atom> r = traced_stage(stage_name(Stage::HyperbolicReduction), f, [&] {
        return declining_when_too_deep([&] { return hyperbolic_reduction::integrate_as_exponentials(arena, f, x); });
    });
    if (r || !call.rules) return r;
    const rules::TableLease lease(arena, x.name());
    if (lease.table() == nullptr) return std::nullopt;
    return traced_stage(stage_name(Stage::Rules), f, [&] {
        return declining_when_too_deep(
            [&] { return rules::integrate_rules_linear(arena, *lease.table(), f, x, call); });
    });
}

}  // namespace

// The driver recurses through the elementary pass on purpose: stages hand
// their rewritten integrands and sub-integrals to integrate_raw, which comes
// back here. What bounds it is the call budget (kChainLimit), the failed-call
// memo below, the depth limits the stages carry, and the nesting limit of
// the arena (a DepthError is a decline).
Atom try_risch_or_fallback(AtomArena& arena, Atom f, Symbol x, IntegrateCall call) {
    if (CHAIN_ENTRIES != UINT32_MAX) ++CHAIN_ENTRIES;
    if (CHAIN_ENTRIES > kChainLimit) {
        ++BUDGET_REFUSALS;
        return fallback(arena, f, x);
    }
    zelk_core::interrupt::poll_now();
    // Stand-ins make stages answer differently from call to call.
    const bool remember = STUBS == nullptr && TOP_LEVEL > 0;
    const FailedCall key = failed_key(arena, f, x, call);
    if (remember && failed_before(key)) return fallback(arena, f, x);
    // An integrand this large as a tree (shared subterms counted once per
    // occurrence) is no stage's to close: each would walk it whole.
    if (node_count(f) > kDriverNodes) return fallback(arena, f, x);
    const std::uint64_t refusals = BUDGET_REFUSALS;
    // Roots sharing a factor across a quotient cancel first: every stage
    // sees the simpler radicands (sqrt(1 + x)/sqrt(1 - x^2) is 1/sqrt(1 - x)).
    if (STUBS == nullptr) {
        if (const std::optional<Atom> g = declining_when_too_deep([&] { return cancel_root_quotients(arena, f, x); }))
            f = zelk_atom::normalize::normalize(arena, *g);
    }

    // A result holding "Integral" is partial: the first one is kept, the
    // stage is traced as declining, and the next stage is tried.
    std::optional<Atom> partial;
    for (std::size_t i = 1; i <= kStageCount; ++i) {
        const auto s = static_cast<Stage>(i);
        const std::optional<Atom> r = run_stage(s, arena, f, x, call);
        if (!r) continue;
        if (!contains_integral(*r)) return *r;
        if (!partial) partial = r;
        trace_decline(stage_name(s));
    }
    if (const std::optional<Atom> r = last_resorts(arena, f, x, call)) return *r;
    // The normal form keeps 1/(x^2*(1 + x^2)^(3/2)) as one power of a
    // product: its factors as powers of their own reach the root stages.
    if (STUBS == nullptr && f.is_pow() && f.exp().is_num() && f.base().is_mul() &&
        std::any_of(f.base().args().begin(), f.base().args().end(), [](Atom a) { return root_factor(a).has_value(); })) {
        std::vector<Atom> split;
        for (Atom b : f.base().args()) split.push_back(arena.pow(b, f.exp()));
        const Atom g = zelk_atom::normalize::normalize(arena, arena.mul(split));
        trace_enter("split_power", g);
        if (const std::optional<Atom> r = reintegrate(arena, g, x, call, false); r && !contains_integral(*r)) return *r;
    }
    if (partial) return *partial;
    // Free of x (exp(y), log(y)^2): no stage reads it, it is c*x.
    if (is_constant(f, x)) return arena.mul({f, arena.var(x)});
    if (remember) FAILED.push_back({key, BUDGET_REFUSALS == refusals});
    return fallback(arena, f, x);
}

}  // namespace zelk_calc::integral
