// bench/groebner/groebner_fp.cpp: the C++ side of bench/groebner/groebner_fp.py, which runs it
// once per system and prime and writes the system to its standard input:
// "<p>" then "<name> <n_vars> <n_polys>" and per polynomial its term count
// followed by one line "<coefficient> <exponents...>" per term. Output: per
// thread count one line "time <threads> <seconds> <CPU seconds>" (the
// minimum of at least three runs, or the one run when it took over a
// minute, with the CPU time of all threads in that run), then "rss <peak
// kB>", then the reduced Lex basis, one line per term "<element>
// <coefficient> <exponents...>". With "--phases" (grevlex only), after
// each "time" line one line "phase <threads> <name> <wall> <CPU> <serial> <stages>"
// per phase of that thread count's fastest run (see F4Phases). A run
// that declines (past a budget of memory or of terms) prints one line
// "declined <message>" instead, and nothing after it.
#include <sys/resource.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "domain/finite_field.hpp"
#include "poly/groebner/buchberger_fp.hpp"
#include "poly/groebner/f4_fp.hpp"
#include "poly/groebner/f5_packed.hpp"
#include "poly/core/pool.hpp"
#include "poly/sparse/sparse.hpp"
#include "groebner_systems.hpp"

using zelk_domain::integer::Integer;
using zelk_poly::groebner::f4::FpSparse;
using zelk_poly::sparse::FiniteField;

namespace {

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
    // "--threads N" limits the runs to one thread count (0: all);
    // "--grevlex" times the reduced grevlex basis alone and prints no basis,
    // "--grevlex-basis" prints it (monic, terms descending in grevlex);
    // "--hilbert" forces the Hilbert-driven Lex road, "--lex" the Lex engine,
    // "--lex-f4" Lex F4 straight from the inputs (no Hilbert series),
    // "--buchberger" the pair-at-a-time Buchberger run in Lex (uncapped);
    // "--replay" times a run that follows the trace of a first run (the
    // cost of each later image of the multi-modular road, the first such
    // run laying out its matrices for the others); "--replay-bare" a run
    // on a fresh copy of the trace, which lays them out; "--phases" prints
    // the grevlex run's time by phase; "--serial-entries N" sets the size
    // below which a step's matrix is eliminated on one thread.
    std::vector<std::size_t> counts{1, std::thread::hardware_concurrency()};
    bool grevlex = false, print_grevlex = false, hilbert = false, lex = false, replay = false, bare = false;
    bool phases = false, lex_f4 = false, buchberger = false;
    for (int a = 1; a < argc; ++a) {
        if (std::string(argv[a]) == "--threads" && a + 1 < argc) counts = {std::stoul(argv[++a])};
        if (std::string(argv[a]) == "--grevlex") grevlex = true;
        if (std::string(argv[a]) == "--grevlex-basis") grevlex = print_grevlex = true;
        if (std::string(argv[a]) == "--hilbert") hilbert = true;
        if (std::string(argv[a]) == "--lex") lex = true;
        if (std::string(argv[a]) == "--lex-f4") lex_f4 = true;
        if (std::string(argv[a]) == "--buchberger") buchberger = true;
        if (std::string(argv[a]) == "--replay") replay = true;
        if (std::string(argv[a]) == "--replay-bare") replay = bare = true;
        if (std::string(argv[a]) == "--phases") grevlex = phases = true;
        if (std::string(argv[a]) == "--serial-entries" && a + 1 < argc)
            zelk_poly::groebner::f4::f4_serial_step_entries = std::stoul(argv[++a]);
    }
    std::int64_t p = 0;
    std::cin >> p;
    const FiniteField field{Integer(p)};
    std::string name;
    const std::vector<FpSparse> polys = bench::read_fp_system(std::cin, field, name);
    std::vector<FpSparse> basis;
    std::vector<zelk_poly::groebner::f4::FpPoly> grevlex_basis;
    zelk_poly::groebner::f4::F4Trace trace;
    if (replay) zelk_poly::groebner::f4::lex_basis_fp(polys, p, &trace, nullptr);
    if (replay && !bare) zelk_poly::groebner::f4::lex_basis_fp(polys, p, nullptr, &trace);
    // At least three runs, more while they are short; one past a minute.
    // ZELK_BENCH_SECONDS: keep running for that long (for a profiler).
    const char* hold = std::getenv("ZELK_BENCH_SECONDS");
    const double least = hold != nullptr ? std::atof(hold) : 1.0;
    const int most = hold != nullptr ? 1 << 30 : 20;
    try {
        for (std::size_t threads : counts) {
            zelk_poly::pool::set_thread_count(threads);
            double best = 1e300, best_cpu = 0, total = 0;
            zelk_poly::groebner::f4::F4Phases profile, best_profile;
            int run = 0;
            for (; (run < 3 && total < 60) || (total < least && run < most); ++run) {
                // The last run's basis is not held beside this one's: the
                // peak is the one of a single call (Singular's side drops its
                // RES the same way).
                basis = {};
                grevlex_basis = {};
                const double c0 = cpu_seconds();
                const auto t0 = std::chrono::steady_clock::now();
                if (grevlex) {
                    profile = {};
                    zelk_poly::groebner::f4::F4Run ran;
                    ran.phases = phases ? &profile : nullptr;
                    grevlex_basis = zelk_poly::groebner::f4::f4_fp(polys, p,
                                                                   zelk_poly::groebner::packed::MonoOrder::Grevlex,
                                                                   false, &ran);
                } else if (hilbert) {
                    basis = zelk_poly::groebner::f4::lex_basis_fp_hilbert(polys, p);
                } else if (lex_f4) {
                    basis.clear();
                    using zelk_poly::groebner::packed::MonoOrder;
                    for (const auto& f : zelk_poly::groebner::f4::f4_fp(polys, p, MonoOrder::Lex))
                        basis.push_back(zelk_poly::groebner::f4::FpPoly::to_sparse(f, field));
                } else if (buchberger) {
                    const zelk_poly::groebner::f4::BuchbergerFpCaps uncapped{std::size_t{1} << 50,
                                                                             std::size_t{1} << 40};
                    auto b = zelk_poly::groebner::f4::buchberger_fp(polys, p, uncapped);
                    if (!b) {
                        std::fprintf(stderr, "buchberger: outside the packed range\n");
                        return 1;
                    }
                    basis = std::move(*b);
                } else if (lex) {
                    basis = zelk_poly::groebner::f5::f5_fp_packed(polys, p);
                } else if (bare) {
                    const zelk_poly::groebner::f4::F4Trace fresh = trace;
                    basis = zelk_poly::groebner::f4::lex_basis_fp(polys, p, nullptr, &fresh);
                } else if (replay) {
                    basis = zelk_poly::groebner::f4::lex_basis_fp(polys, p, nullptr, &trace);
                } else {
                    basis = zelk_poly::groebner::f4::lex_basis_fp(polys, p);
                }
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                if (s < best) best = s, best_cpu = cpu_seconds() - c0, best_profile = profile;
                total += s;
            }
            std::printf("time %zu %.9g %.9g\n", zelk_poly::pool::thread_count(), best, best_cpu);
            for (int k = 0; phases && k < zelk_poly::groebner::f4::F4Phases::kCount; ++k)
                std::printf("phase %zu %s %.9g %.9g %.9g %llu\n", zelk_poly::pool::thread_count(),
                            zelk_poly::groebner::f4::F4Phases::kNames[k], best_profile.wall[k], best_profile.cpu[k],
                            best_profile.serial[k], static_cast<unsigned long long>(best_profile.stages[k]));
            if (hold != nullptr) std::fprintf(stderr, "runs %d\n", run);
            std::fflush(stdout);
        }
    } catch (const zelk_core::OverflowError& e) {
        std::printf("declined %s\n", e.what());
        return 0;
    } catch (const std::bad_alloc& e) {  // MemoryBudgetError among them
        std::printf("declined %s\n", e.what());
        return 0;
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("rss %ld\n", u.ru_maxrss);
    if (print_grevlex) {
        for (std::size_t k = 0; k < grevlex_basis.size(); ++k) {
            for (const auto& [e, c] : grevlex_basis[k].terms) {
                std::printf("%zu %lld", k, static_cast<long long>(c));
                for (std::uint64_t x : e) std::printf(" %llu", static_cast<unsigned long long>(x));
                std::printf("\n");
            }
        }
    }
    // Read as a term list: an engine's answer keeps its terms packed, and a
    // map built here to print them would add to the peak measured.
    for (std::size_t k = 0; k < basis.size(); ++k) {
        FpSparse::TermList scratch;
        const FpSparse::TermList& t = basis[k].term_list(scratch);
        for (std::size_t j = 0; j < t.size(); ++j) {
            std::printf("%zu %s", k, t.coeffs[j].value.to_string().c_str());
            for (std::size_t i = 0; i < t.n_vars; ++i)
                std::printf(" %llu", static_cast<unsigned long long>(t.exponent(j, i)));
            std::printf("\n");
        }
    }
}
