// bench/groebner/groebner_padic.cpp: the C++ side of bench/groebner/groebner_padic.py (which
// writes the systems on its stdin in the format of groebner_systems.hpp,
// each followed by a dummy word). Per system it times the multi-modular
// engine twice in the same run, with the p-adic lifting as the driver tries
// it and with the lifting declining, and prints
//   <name> <seconds lifting on> <how it ended> <lifting step> <primes> <seconds lifting off> <primes>
// (how it ended: lifted, candidate, fallback; step 0 when the lifting gave nothing).
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "groebner_systems.hpp"
#include "poly/groebner/multi_modular/driver.hpp"
#include "poly/groebner/multi_modular/hensel.hpp"
#include "poly/multivariate_gcd/primitive.hpp"
#include "timing.hpp"

namespace {

namespace mm = zelk_poly::groebner::multi_modular;
using zelk_poly::sparse::FPolynomial;
using zelk_poly::sparse::QPolynomial;
using zelk_poly::sparse::ZPolynomial;

const char* end_name(mm::Course::End e) {
    switch (e) {
        case mm::Course::End::Lifted: return "lifted";
        case mm::Course::End::Candidate: return "candidate";
        case mm::Course::End::Fallback: return "fallback";
        default: return "empty";
    }
}

}  // namespace

int main() {
    bench::QSystem system;
    while (bench::read_q_system(std::cin, system)) {
        std::string dummy;
        std::cin >> dummy;
        std::vector<ZPolynomial> inputs;
        for (const QPolynomial& f : system.polys) {
            if (!f.is_zero()) inputs.push_back(zelk_poly::multivariate_gcd::qmpoly_to_primitive_zmpoly(f));
        }
        mm::Engine on = mm::default_engine(inputs, system.polys);
        int steps = 0, lifted_at = 0;
        on.lift = [&](std::int64_t p, std::span<const mm::FpPoly> basis) {
            steps = 0;
            auto r = mm::hensel_lift_groebner(inputs, p, basis, [&] { ++steps; });
            lifted_at = r ? steps : 0;
            return r;
        };
        mm::Engine off = mm::default_engine(inputs, system.polys);
        off.lift = [](std::int64_t, std::span<const mm::FpPoly>) { return std::optional<std::vector<ZPolynomial>>{}; };

        mm::Course c_on, c_off;
        mm::QBasis b_on, b_off;
        const double s_on = bench::per_call([&] { b_on = mm::run_multi_modular(inputs, on, &c_on); }, 0.3);
        const double s_off = bench::per_call([&] { b_off = mm::run_multi_modular(inputs, off, &c_off); }, 0.3);
        if (!(b_on.polys == b_off.polys)) {
            std::fprintf(stderr, "%s: the bases differ\n", system.name.c_str());
            return 1;
        }
        std::printf("%s %.9g %s %d %zu %.9g %zu\n", system.name.c_str(), s_on, end_name(c_on.end), lifted_at,
                    c_on.primes, s_off, c_off.primes);
        std::fflush(stdout);
    }
}
