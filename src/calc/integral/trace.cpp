#include "calc/integral/trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "atom/print.hpp"

namespace zelk_calc::integral {

bool trace_enabled() {
    // Unset or exactly "0": off; anything else, the empty value too: on.
    thread_local const bool enabled = [] {
        const char* v = std::getenv("ZELK_INTEGRATE_TRACE");
        return v != nullptr && std::strcmp(v, "0") != 0;
    }();
    return enabled;
}

namespace {
// One write per line, so lines of different threads do not interleave.
void emit(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
}  // namespace

void trace_enter(std::string_view stage, zelk_atom::Atom f) {
    if (!trace_enabled()) return;
    std::string line = "[trace] enter  ";
    line += stage;
    line += " :: ";
    zelk_atom::print_to(line, f);
    line += '\n';
    emit(line);
}

void trace_decline(std::string_view stage) {
    if (!trace_enabled()) return;
    std::string line = "[trace] decline ";
    line += stage;
    line += '\n';
    emit(line);
}

}  // namespace zelk_calc::integral
