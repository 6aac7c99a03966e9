// Timing half of the conversion row of bench/calculus/integrate_rational.py: an
// expression text (argv[1]) to a rational function in x and back to an atom;
// prints the seconds per round trip.
#include "timing.hpp"
#include <chrono>
#include <cstdio>

#include "atom/atom.hpp"
#include "calc/tower/convert.hpp"
#include "core/arena.hpp"
#include "parse/parser.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    zelk_core::arena::Arena arena;
    zelk_atom::AtomArena atoms{arena};
    auto f = zelk_parse::parser::parse(atoms, argv[1]);
    if (!f) return 1;
    const zelk_atom::Atom vars[] = {atoms.var("x")};
    bool ok = true;
    // Both ways; the way back gives nothing when a coefficient passes 64 bits.
    const double t = bench::per_call([&] {
        auto r = zelk_calc::tower::convert::atom_to_rational_extended(*f, vars, 1);
        ok = r && zelk_calc::tower::convert::rational_to_atom(atoms, *r, vars).has_value();
    });
    std::printf("%.9f %s\n", t, ok ? "back" : "not-back");
    return 0;
}
