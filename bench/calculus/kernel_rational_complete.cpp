// Timing half of bench/calculus/kernel_rational_complete.py.
//   kernel_rational_complete rational TEXT   seconds per integrate_rational_complete in t,
//                                            then "ok" when the result passes the 8-point check
//   kernel_rational_complete verify F_TEXT G_TEXT   seconds per verify_derivative (G' = F) at 8 points
// The antiderivative's printed form follows on the next line.
#include <cstdio>
#include <cstring>
#include <string>

#include "atom/atom.hpp"
#include "atom/normalize.hpp"
#include "atom/print.hpp"
#include "calc/integral/budgets.hpp"
#include "calc/integral/kernel_verify.hpp"
#include "calc/integral/rational_complete.hpp"
#include "core/arena.hpp"
#include "parse/parser.hpp"
#include "timing.hpp"

namespace ks = zelk_calc::integral::kernel_subst;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    zelk_core::arena::Arena arena;
    zelk_atom::AtomArena atoms{arena};
    auto parse = [&](const char* text) -> std::optional<zelk_atom::Atom> {
        auto a = zelk_parse::parser::parse(atoms, text);
        if (!a) return std::nullopt;
        return zelk_atom::normalize::normalize(atoms, *a);
    };
    const double points[] = {0.3, 0.7, 1.15, 1.9, -0.4, -1.3, 2.6, 0.05};
    auto f = parse(argv[2]);
    if (!f) return 1;
    if (std::strcmp(argv[1], "rational") == 0) {
        std::optional<zelk_atom::Atom> r;
        const double t = bench::per_call([&] {
            zelk_calc::integral::reset_budgets();
            r = ks::integrate_rational_complete(atoms, *f, "t");
        });
        const bool ok = r && ks::verify_derivative(*f, *r, "t", points);
        std::printf("%.9f %s\n%s\n", t, ok ? "ok" : "wrong", r ? zelk_atom::to_string(*r).c_str() : "nothing");
        return 0;
    }
    if (std::strcmp(argv[1], "verify") == 0 && argc >= 4) {
        auto g = parse(argv[3]);
        if (!g) return 1;
        bool ok = false;
        const double t = bench::per_call([&] { ok = ks::verify_derivative(*f, *g, "t", points); });
        std::printf("%.9f %s\n%s\n", t, ok ? "ok" : "wrong", zelk_atom::to_string(*g).c_str());
        return 0;
    }
    return 2;
}
