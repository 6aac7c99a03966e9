// Timing side of bench/collect_terms.py (see the build line there). Reads one
// expression per line from stdin; prints per line the seconds per call of
// parse + collect_terms in a fresh store, a tab, and the collected result.
#include "timing.hpp"
#include <chrono>
#include <iostream>
#include <string>

#include "atom/print.hpp"
#include "calc/ode/util.hpp"
#include "core/arena.hpp"
#include "parse/parser.hpp"

namespace {

std::string collect(const std::string& text) {
    zelk_core::arena::Arena arena;
    zelk_atom::AtomArena atoms(arena);
    auto a = zelk_parse::parser::parse_or_throw(atoms, text);
    return zelk_atom::to_string(zelk_calc::ode::util::collect_terms(atoms, a));
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        std::string result;
        double t = bench::per_call([&] { result = collect(line); });
        std::cout << t << '\t' << result << '\n';
    }
}
