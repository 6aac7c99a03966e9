// The stage driver with stand-in stages: the partial-result rule, the call
// budget, the gates of the expand stages and the trace lines.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../rewrite/store.hpp"
#include "atom/print.hpp"
#include "calc/integral/budgets.hpp"
#include "calc/integral/driver.hpp"
#include "calc/integral/entry.hpp"
#include "calc/integral/helpers.hpp"
#include "calc/integral/trace.hpp"
#include "calc/terms/collect.hpp"
#include "core/error.hpp"
#include "parse/parser.hpp"

namespace {

using zelk_atom::Atom;
using zelk_atom::AtomArena;
using zelk_atom::Symbol;
namespace in = zelk_calc::integral;
using in::Stage;

const Symbol kX = Symbol::intern("x");

Atom drive(zelk_test::Store& s, Atom f) {
    in::CHAIN_ENTRIES = 0;
    return in::try_risch_or_fallback(s.atoms, f, kX, in::IntegrateCall::top(true));
}

// A stage answering `text` (parsed in the caller's store), counting its
// calls; with `only`, for that integrand alone.
in::StageFn answer(const char* text, int* calls = nullptr, const char* only = nullptr) {
    return [text, calls, only](AtomArena& a, Atom f, Symbol) -> std::optional<Atom> {
        if (calls != nullptr) ++*calls;
        if (only != nullptr && zelk_atom::to_string(f) != only) return std::nullopt;
        if (text == nullptr) return std::nullopt;
        return *zelk_parse::parser::parse(a, text);
    };
}

// A partial result (one holding Integral) does not end the call: a later
// complete one wins, else the first partial one is the answer.
TEST(IntegralDriver, PartialResultsWaitForACompleteOne) {
    zelk_test::Store s;
    Atom f = s.norm("1/(x^3 + 1)");
    const char* partial1 = "log(x + 1)/3 + Integral((2 - x)/(x^2 - x + 1), x)/3";
    const char* partial2 = "Integral(1/(x^3 + 1), x)";
    const char* complete = "log(x + 1)/3 - log(x^2 - x + 1)/6 + atan((2*x - 1)/sqrt(3))/sqrt(3)";
    {
        in::StageStubs stubs({{Stage::Rational, answer(partial1)},
                              {Stage::Risch, answer(partial2)},
                              {Stage::SymbolicRational, answer(complete)}});
        EXPECT_EQ(drive(s, f), s.raw(complete));
    }
    {
        int later = 0;
        in::StageStubs stubs({{Stage::Rational, answer(partial1)},
                              {Stage::SymbolicRational, answer(nullptr)},
                              {Stage::Risch, answer(partial2)},
                              {Stage::Heuristic, answer(nullptr, &later)}});
        EXPECT_EQ(drive(s, f), s.raw(partial1));
        EXPECT_EQ(later, 1);  // every stage still had its turn
    }
    {
        // A complete first answer ends the call at once.
        int later = 0;
        in::StageStubs stubs({{Stage::Rational, answer("atan(x)")}, {Stage::QuadPower, answer(nullptr, &later)}});
        EXPECT_EQ(drive(s, s.norm("1/(x^2 + 1)")), s.raw("atan(x)"));
        EXPECT_EQ(later, 0);
    }
    // Unstubbed, stage 1 itself finishes by real partial fractions.
    in::StageStubs none({{Stage::SymbolicRational, answer(nullptr)}});
    EXPECT_FALSE(in::contains_integral(drive(s, f)));
}

// Stage 3 drops a partial result outright; stages 15 and 18 decline on a
// bare Integral and keep a partial sum as any stage does.
TEST(IntegralDriver, TheExpandStagesTestTheirOwnResults) {
    zelk_test::Store s;
    Atom f = s.norm("(x + 1)*(x + y)");
    {
        in::StageStubs stubs({{Stage::ExpandPrepass, answer("x + Integral(x, x)")}});
        Atom r = drive(s, f);  // stage 18 integrates the expansion instead
        EXPECT_FALSE(in::contains_integral(r)) << r;
    }
    {
        // The rewritten integrand integrates to a bare Integral: a decline.
        in::StageStubs stubs({{Stage::KernelSubst, answer(nullptr)},
                              {Stage::TrigReduce, answer("g(x)")},
                              {Stage::Heuristic, answer("h(x)")}});
        EXPECT_EQ(drive(s, s.norm("sin(x)*cos(x)")), s.raw("h(x)"));
    }
    {
        // Integrated to a sum holding Integral: kept, and the answer when none is better.
        in::StageStubs stubs({{Stage::ExpandRetry, answer("x + g(x)", nullptr, "(cos(x))*(sin(x))")},
                              {Stage::KernelSubst, answer(nullptr)},
                              {Stage::TrigReduce, answer(nullptr)},
                              {Stage::TrigKernel, answer(nullptr)},
                              {Stage::Heuristic, [](AtomArena&, Atom, Symbol) -> std::optional<Atom> { return std::nullopt; }}});
        Atom r = drive(s, s.norm("sin(x)*cos(x)"));
        EXPECT_EQ(s.norm(r), s.norm("x^2/2 + Integral(g(x), x)"));
    }
    {
        in::StageStubs stubs({{Stage::ExpandRetry, answer("x + g(x)", nullptr, "(cos(x))*(sin(x))")}, {Stage::KernelSubst, answer(nullptr)}, {Stage::TrigReduce, answer(nullptr)}, {Stage::TrigKernel, answer(nullptr)}, {Stage::Elliptic, answer("k(x)", nullptr, "(cos(x))*(sin(x))")}});
        EXPECT_EQ(drive(s, s.norm("sin(x)*cos(x)")), s.raw("k(x)"));
    }
}

// A stage that would build past the nesting limit, or whose arithmetic
// passes a range, declines; later ones run. A broken invariant ends the call.
TEST(IntegralDriver, TooDeepOrOutOfRangeAStageDeclines) {
    const std::function<void()> throws[] = {
        [] { throw zelk_atom::DepthError(); },
        [] { throw zelk_core::OverflowError("monomial exponent overflow"); },
        [] { throw zelk_core::UserError("integer too large"); },
    };
    for (const auto& t : throws) {
        zelk_test::Store s;
        auto failing = [&t](AtomArena&, Atom, Symbol) -> std::optional<Atom> {
            t();
            return std::nullopt;
        };
        in::StageStubs stubs({{Stage::Rational, failing}, {Stage::Risch, failing}, {Stage::ExpandRetry, failing}, {Stage::Heuristic, answer("h(x)")}});
        EXPECT_EQ(drive(s, s.norm("x*exp(x)")), s.raw("h(x)"));
    }
    zelk_test::Store s;
    auto broken = [](AtomArena&, Atom, Symbol) -> std::optional<Atom> { zelk_core::panic("broken"); };
    in::StageStubs stubs({{Stage::Risch, broken}, {Stage::Heuristic, answer("h(x)")}});
    EXPECT_THROW(drive(s, s.norm("x*exp(x)")), zelk_core::Panic);
}

TEST(IntegralDriver, ExpandPrepassGateAndNesting) {
    zelk_test::Store s;
    int calls = 0;
    // The stand-in asks the driver again while it runs: that call skips it.
    in::StageStubs stubs({{Stage::ExpandPrepass, [&](AtomArena& a, Atom f, Symbol x) -> std::optional<Atom> {
                               ++calls;
                               (void)in::try_risch_or_fallback(a, f, x, in::IntegrateCall::top(true));
                               return std::nullopt;
                           }}});
    const struct {
        const char* f;
        int calls;
    } cases[] = {
        {"(x + 1)*(x + y)", 1}, {"(x + 1)*sin(x)", 0}, {"(x + 1)*y", 0}, {"x*(x + 2)^-1", 0}, {"x*x^2", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        calls = 0;
        (void)drive(s, s.norm(c.f));
        EXPECT_EQ(calls, c.calls);
    }
}

// Without stand-ins, stage 3 integrates a product of sums as a polynomial.
TEST(IntegralDriver, ExpandPrepassIntegratesAProductOfSums) {
    zelk_test::Store s;
    in::StageStubs none({});
    Atom r = in::integrate_with_options(s.atoms, s.raw("(x + 1)*(x + y)"), kX, true);
    EXPECT_FALSE(in::contains_integral(r)) << r;
    EXPECT_EQ(zelk_calc::terms::collect_terms(s.atoms, r),
              zelk_calc::terms::collect_terms(s.atoms, s.norm("x^3/3 + x^2*y/2 + x^2/2 + x*y")));
}

// The 256th call after a reset runs the stages, the 257th answers Integral.
TEST(IntegralDriver, CallBudget) {
    zelk_test::Store s;
    int calls = 0;
    // The Risch and heuristic stages would integrate it.
    in::StageStubs stubs({{Stage::Rational, answer(nullptr, &calls)}, {Stage::Risch, answer(nullptr)},
                          {Stage::Heuristic, answer(nullptr)}});
    Atom f = s.norm("x*exp(x)");
    in::CHAIN_ENTRIES = 255;
    EXPECT_TRUE(in::is_fallback(in::try_risch_or_fallback(s.atoms, f, kX, in::IntegrateCall::top(true))));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(in::CHAIN_ENTRIES, 256u);
    EXPECT_EQ(zelk_atom::to_string(in::try_risch_or_fallback(s.atoms, f, kX, in::IntegrateCall::top(true))), "Integral(x*(exp(x)), x)");
    EXPECT_EQ(calls, 1);
    in::CHAIN_ENTRIES = UINT32_MAX;  // saturates, never wraps to a fresh budget
    (void)in::try_risch_or_fallback(s.atoms, f, kX, in::IntegrateCall::top(true));
    EXPECT_EQ(in::CHAIN_ENTRIES, UINT32_MAX);
    EXPECT_EQ(calls, 1);
}

// Every top-level call starts with all budgets full.
TEST(IntegralDriver, TopLevelCallsResetTheBudgets) {
    zelk_test::Store s;
    in::StageStubs stubs({{Stage::Risch, answer("x*(exp(x)) - exp(x)")}});
    for (bool heuristic : {false, true}) {
        in::CHAIN_ENTRIES = 100000;
        in::RATIONAL_WORK = in::WORK_UNITS = in::SUBST_NODES = 99;
        if (heuristic) {
            (void)in::integrate_heuristic(s.atoms, s.raw("x*exp(x)"), kX);
            EXPECT_EQ(in::CHAIN_ENTRIES, 0u);
        } else {
            Atom r = in::integrate_with_options(s.atoms, s.raw("x*exp(x)"), kX, true);
            EXPECT_FALSE(in::contains_integral(r)) << r;
        }
        EXPECT_EQ(in::RATIONAL_WORK + in::WORK_UNITS + in::SUBST_NODES, 0u);
    }
}

TEST(IntegralDriver, HeuristicEntryFallsBackToTheIntegral) {
    zelk_test::Store s;
    // x*exp(x^2) no longer falls back: by parts meets the special-function stage's erfi.
    EXPECT_EQ(zelk_atom::to_string(in::integrate_heuristic(s.atoms, s.raw("x*exp(x^3)"), kX)),
              "Integral(x*(exp(x^3)), x)");
    in::StageStubs stubs({{Stage::Heuristic, answer("x*(exp(x)) + (-1)*exp(x) + 0")}});
    EXPECT_EQ(in::integrate_heuristic(s.atoms, s.raw("x*exp(x)"), kX), s.norm("x*(exp(x)) - exp(x)"));
}

// The lines the driver writes for `f`, on a thread whose switch reads "1".
std::vector<std::string> trace_of(const char* text, std::vector<std::pair<Stage, in::StageFn>> stubs = {},
                                  std::uint32_t entries = 0, bool rules = true) {
    ::setenv("ZELK_INTEGRATE_TRACE", "1", 1);
    testing::internal::CaptureStderr();
    std::thread([&] {
        zelk_test::Store s;
        in::StageStubs installed(std::move(stubs));
        in::CHAIN_ENTRIES = entries;
        (void)in::try_risch_or_fallback(s.atoms, s.norm(text), kX, in::IntegrateCall::top(rules));
    }).join();
    std::string out = testing::internal::GetCapturedStderr();
    ::unsetenv("ZELK_INTEGRATE_TRACE");
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.size();) {
        std::size_t nl = out.find('\n', at);
        lines.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    return lines;
}

// A failure that no shared budget refused stands after the budgets are
// refilled (the sum pass) and goes with a new top-level call; one made
// while the call budget refused nested calls is tried again after a refill.
TEST(IntegralDriver, FailuresOutliveARefillWhenNoBudgetRefused) {
    ::setenv("ZELK_INTEGRATE_TRACE", "1", 1);
    testing::internal::CaptureStderr();
    std::thread([&] {
        zelk_test::Store s;
        const in::TopLevelScope scope;
        const Atom f = s.norm("x*exp(x^3)");
        auto run = [&] {
            (void)in::try_risch_or_fallback(s.atoms, f, kX, in::IntegrateCall::top(true));
            std::fputs("--\n", stderr);
        };
        in::reset_budgets();
        run();  // the stages run
        run();  // remembered
        in::refill_budgets();
        run();  // still remembered
        in::reset_budgets();
        run();  // a new top-level call: the stages run
        in::reset_budgets();
        in::CHAIN_ENTRIES = in::kChainLimit - 1;
        run();  // the stages run; their sub-integrals are refused
        in::refill_budgets();
        run();  // tried again
    }).join();
    const std::string out = testing::internal::GetCapturedStderr();
    ::unsetenv("ZELK_INTEGRATE_TRACE");
    std::vector<int> enters{0};
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t nl = out.find('\n', at);
        const std::string line = out.substr(at, nl - at);
        if (line == "--") {
            enters.push_back(0);
        } else if (line.starts_with("[trace] enter")) {
            ++enters.back();
        }
        at = nl + 1;
    }
    ASSERT_EQ(enters.size(), 7u) << out;
    EXPECT_GT(enters[0], 0);
    EXPECT_EQ(enters[1], 0);
    EXPECT_EQ(enters[2], 0);
    EXPECT_GT(enters[3], 0);
    EXPECT_GT(enters[4], 0);
    EXPECT_GT(enters[5], 0);
}

// A call answered from a failure a budget refused counts a refusal itself,
// so its caller's decline is forgotten at the refill as well.
TEST(IntegralDriver, RememberedRefusedFailureCountsAsARefusal) {
    std::thread([&] {
        zelk_test::Store s;
        const in::TopLevelScope scope;
        const Atom f = s.norm("x*exp(x^3)");
        in::reset_budgets();
        in::CHAIN_ENTRIES = in::kChainLimit - 1;
        (void)in::try_risch_or_fallback(s.atoms, f, kX, in::IntegrateCall::top(true));
        std::uint64_t before = in::BUDGET_REFUSALS;
        in::CHAIN_ENTRIES = 0;
        (void)in::try_risch_or_fallback(s.atoms, f, kX, in::IntegrateCall::top(true));
        EXPECT_GT(in::BUDGET_REFUSALS, before);
        // A clean failure answers without one.
        in::reset_budgets();
        (void)in::try_risch_or_fallback(s.atoms, f, kX, in::IntegrateCall::top(true));
        before = in::BUDGET_REFUSALS;
        (void)in::try_risch_or_fallback(s.atoms, f, kX, in::IntegrateCall::top(true));
        EXPECT_EQ(in::BUDGET_REFUSALS, before);
    }).join();
}

// An integrand past kDriverNodes as a tree declines before any stage,
// however few distinct subterms it has.
TEST(IntegralDriver, HugeTreesDeclineAtOnce) {
    ::setenv("ZELK_INTEGRATE_TRACE", "1", 1);
    testing::internal::CaptureStderr();
    std::thread([&] {
        zelk_test::Store s;
        Atom a = s.atoms.var("x");
        for (int i = 0; i < 12; ++i) a = s.atoms.add({a, s.atoms.mul({a, s.atoms.num(2), a})});
        ASSERT_GT(in::node_count(a), in::kDriverNodes);
        EXPECT_TRUE(in::is_fallback(in::try_risch_or_fallback(s.atoms, a, kX, in::IntegrateCall::top(true))));
    }).join();
    const std::string out = testing::internal::GetCapturedStderr();
    ::unsetenv("ZELK_INTEGRATE_TRACE");
    EXPECT_EQ(out, "");
}

TEST(IntegralDriver, TraceLines) {
    // no stage solves it once the Risch and heuristic stages decline
    auto lines = trace_of("x*exp(x)", {{Stage::Risch, answer(nullptr)}, {Stage::Heuristic, answer(nullptr)}});
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[trace] enter  rational :: x*(exp(x))");
    EXPECT_EQ(lines[1], "[trace] decline rational");
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    // Gated stages write nothing: no trigonometric rewrite, nothing to
    // expand; stage 2 and the rule table write both lines.
    for (const char* absent : {"risch(trig-exp)", "trig_reduce", "expand_retry", "expand_prepass"}) {
        EXPECT_EQ(all.find(std::string(" ") + absent + "\n"), std::string::npos) << absent;
    }
    EXPECT_NE(all.find("[trace] enter  quad_power :: x*(exp(x))\n[trace] decline quad_power\n"), std::string::npos);
    EXPECT_EQ(lines.back(), "[trace] decline heuristic");
    EXPECT_NE(all.find("[trace] enter  rules :: x*(exp(x))\n[trace] decline rules\n"), std::string::npos);
    EXPECT_EQ(lines.size(), 2u * 17);  // the 17 stages with both lines

    // A constant integrand reaches stage 2, which writes both lines.
    auto constant = trace_of("sin(y)");
    EXPECT_EQ(constant[2], "[trace] enter  quad_power :: sin(y)");
    EXPECT_EQ(constant[3], "[trace] decline quad_power");

    // A partial result is traced as a decline; stage 18 prints its expansion.
    auto partial = trace_of("(x + 1)*sin(x)", {{Stage::Rational, [](AtomArena& a, Atom f, Symbol x) -> std::optional<Atom> {
                                                    return in::fallback(a, f, x);
                                                }}});
    EXPECT_EQ(partial[1], "[trace] decline rational");
    bool retry = false;
    for (const auto& l : partial) retry = retry || l == "[trace] enter  expand_retry :: ((sin(x))*1) + ((sin(x))*x)";
    EXPECT_TRUE(retry);

    // The 257th call writes nothing.
    EXPECT_EQ(trace_of("x*exp(x)", {}, 256), std::vector<std::string>{});
}

// A thread reads the switch once: later changes of the environment do not reach it.
TEST(IntegralDriver, TraceSwitchIsReadOncePerThread) {
    std::thread([] {
        ::unsetenv("ZELK_INTEGRATE_TRACE");
        EXPECT_FALSE(in::trace_enabled());
        ::setenv("ZELK_INTEGRATE_TRACE", "1", 1);
        EXPECT_FALSE(in::trace_enabled());
        std::thread([] { EXPECT_TRUE(in::trace_enabled()); }).join();
        ::unsetenv("ZELK_INTEGRATE_TRACE");
    }).join();
}

}  // namespace
