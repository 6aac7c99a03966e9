// bench/groebner/groebner_f5.cpp: the C++ side of bench/groebner/groebner_f5.py (which writes
// the systems on its stdin in the format of bench/groebner/groebner_cases.hpp).
// Prints one line per engine and system:
//   <name> <engine> <seconds per run> <checksum>
// The checksum counts the basis elements and their terms. Engines, chosen by
// the word after each system (a comma-separated list or "all"):
//   f5     F5 over Q (the generic engine)
//   sig    the generic signature engine over Q
//   f4     F4 over Q
//   big    the generic F5 engine over GF(2^31 + 11)
//   bigsig the generic signature engine over GF(2^31 + 11)
//   word   the word-size F5 engine modulo 2^31 - 1
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "groebner_cases.hpp"
#include "poly/groebner/f4.hpp"
#include "poly/groebner/f5.hpp"
#include "poly/groebner/f5_fp.hpp"
#include "timing.hpp"

namespace {

using zelk_domain::integer::Integer;
using zelk_poly::sparse::FiniteField;
using zelk_poly::sparse::RationalDomain;

template <class P>
std::uint64_t checksum(const std::vector<P>& b) {
    std::uint64_t c = b.size();
    for (const P& p : b) c = c * 1000003 + p.size();
    return c;
}

template <class F>
void report(const std::string& name, const char* engine, F&& run) {
    std::uint64_t c = 0;
    const double t = bench::per_call([&] { c = run(); }, 0.5);
    std::printf("%s %s %.9g %llu\n", name.c_str(), engine, t, static_cast<unsigned long long>(c));
    std::fflush(stdout);
}

}  // namespace

int main() {
    const std::int64_t word_p = (std::int64_t{1} << 31) - 1;
    const FiniteField big{Integer((std::int64_t{1} << 31) + 11)}, word{Integer(word_p)};
    bench::GroebnerCase c;
    while (bench::read_groebner_case(std::cin, c)) {
        auto wants = [&](const char* e) {
            return c.engines == "all" || ("," + c.engines + ",").find("," + std::string(e) + ",") != std::string::npos;
        };
        const auto q = bench::groebner_polys(c, RationalDomain{});
        if (wants("f5")) report(c.name, "f5", [&] { return checksum(zelk_poly::groebner::f5::f5(std::span(q))); });
        if (wants("sig")) {
            report(c.name, "sig",
                   [&] { return checksum(zelk_poly::groebner::f5::f5_generic_signature(std::span(q))); });
        }
        if (wants("f4"))
            report(c.name, "f4", [&] { return checksum(zelk_poly::groebner::f4::f4(q).polys); });
        if (wants("big")) {
            const auto g = bench::groebner_polys(c, big);
            report(c.name, "big", [&] { return checksum(zelk_poly::groebner::f5::f5(std::span(g))); });
        }
        if (wants("bigsig")) {
            const auto g = bench::groebner_polys(c, big);
            report(c.name, "bigsig",
                   [&] { return checksum(zelk_poly::groebner::f5::f5_generic_signature(std::span(g))); });
        }
        if (wants("word")) {
            const auto g = bench::groebner_polys(c, word);
            report(c.name, "word", [&] { return checksum(zelk_poly::groebner::f5::f5_fp(g, word_p)); });
        }
    }
}
