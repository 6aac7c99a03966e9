#pragma once
// The clock of F4Phases: the phase a run is in, switched by scopes, and
// the time its calling thread spends outside the pool's stages.
#include <ctime>
#include <optional>

#include "poly/core/pool.hpp"
#include "poly/groebner/f4_fp.hpp"

namespace zelk_poly::groebner::f4::fp {

class PhaseClock final : public zelk_poly::pool::detail::StageWatch {
public:
    using Phase = F4Phases::Phase;
    explicit PhaseClock(F4Phases& out) : out_(out) { stamp(); }
    Phase phase() const { return now_; }
    void switch_to(Phase p) {
        charge();
        now_ = p;
    }
    void enter() override {
        if (depth_ == 0) {
            charge();
            ++out_.stages[now_];
        }
        ++depth_;
    }
    void leave() override {
        if (depth_ == 1) charge();
        --depth_;
    }
    void charge() {
        const double wall = wall_, cpu = cpu_, own = own_;
        stamp();
        out_.wall[now_] += wall_ - wall;
        out_.cpu[now_] += cpu_ - cpu;
        if (depth_ == 0) out_.serial[now_] += own_ - own;
    }

    // The thread's clock while a run records its phases.
    static inline thread_local PhaseClock* current = nullptr;

private:
    static double seconds(clockid_t id) {
        timespec t{};
        clock_gettime(id, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    void stamp() {
        wall_ = seconds(CLOCK_MONOTONIC);
        cpu_ = seconds(CLOCK_PROCESS_CPUTIME_ID);
        own_ = seconds(CLOCK_THREAD_CPUTIME_ID);
    }
    F4Phases& out_;
    Phase now_ = Phase::Other;
    int depth_ = 0;
    double wall_ = 0, cpu_ = 0, own_ = 0;
};

// While it lives, the run records its phases in `out` (none: nothing),
// unless an enclosing run already does.
class PhaseRecording {
public:
    explicit PhaseRecording(F4Phases* out) {
        if (out == nullptr || PhaseClock::current != nullptr) return;
        clock_.emplace(*out);
        PhaseClock::current = &*clock_;
        zelk_poly::pool::detail::stage_watch = &*clock_;
    }
    ~PhaseRecording() {
        if (!clock_) return;
        clock_->charge();
        PhaseClock::current = nullptr;
        zelk_poly::pool::detail::stage_watch = nullptr;
    }
    PhaseRecording(const PhaseRecording&) = delete;
    PhaseRecording& operator=(const PhaseRecording&) = delete;

private:
    std::optional<PhaseClock> clock_;
};

// While it lives, a recording run is in phase p; then in the one before.
class PhaseScope {
public:
    explicit PhaseScope(F4Phases::Phase p) : clock_(PhaseClock::current) {
        if (clock_ == nullptr) return;
        outer_ = clock_->phase();
        clock_->switch_to(p);
    }
    ~PhaseScope() {
        if (clock_ != nullptr) clock_->switch_to(outer_);
    }
    PhaseScope(const PhaseScope&) = delete;
    PhaseScope& operator=(const PhaseScope&) = delete;

private:
    PhaseClock* clock_;
    F4Phases::Phase outer_ = F4Phases::Other;
};

}  // namespace zelk_poly::groebner::f4::fp
