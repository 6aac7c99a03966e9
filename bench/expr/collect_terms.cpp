// Timing side of bench/expr/collect_terms.py. Reads one expression per line from
// stdin; prints per line the seconds per call of collect_terms (parse + collect
// in a fresh store, less the parse alone), a tab, and the collected result.
#include "timing.hpp"
#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>

#include "atom/print.hpp"
#include "calc/ode/util.hpp"
#include "core/arena.hpp"
#include "parse/parser.hpp"

namespace {

// Parses into a fresh store and, when asked, collects; the printed result
// when wanted. Parsing is timed alone too, so that only the collection is
// set against the peer, which is handed an expression already built.
std::string run(const std::string& text, bool collect, bool print) {
    zelk_core::arena::Arena arena;
    zelk_atom::AtomArena atoms(arena);
    auto a = zelk_parse::parser::parse_or_throw(atoms, text);
    if (collect) a = zelk_calc::ode::util::collect_terms(atoms, a);
    return print ? zelk_atom::to_string(a) : std::string();
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        const double both = bench::per_call([&] { run(line, true, false); });
        const double parse = bench::per_call([&] { run(line, false, false); });
        std::cout << std::max(both - parse, 1e-9) << '\t' << run(line, true, true) << '\n';
    }
}
