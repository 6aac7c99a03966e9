#pragma once
// The integration trace: one line on standard error as the driver enters a
// stage and one when the stage declines, when ZELK_INTEGRATE_TRACE is set
// (to anything but "0") in the thread's first look at it.
#include <optional>
#include <string_view>
#include <utility>

#include "atom/atom.hpp"

namespace zelk_calc::integral {

// The switch, read from the environment once per thread.
bool trace_enabled();

// "[trace] enter  <stage> :: <f printed>" when tracing.
void trace_enter(std::string_view stage, zelk_atom::Atom f);
// "[trace] decline <stage>" when tracing.
void trace_decline(std::string_view stage);

// Runs `stage` between its enter line and, when it declines, its decline line.
template <class Stage>
std::optional<zelk_atom::Atom> traced_stage(std::string_view name, zelk_atom::Atom f, Stage&& stage) {
    trace_enter(name, f);
    std::optional<zelk_atom::Atom> r = std::forward<Stage>(stage)();
    if (!r) trace_decline(name);
    return r;
}

}  // namespace zelk_calc::integral
