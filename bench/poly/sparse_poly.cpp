// Timing half of bench/poly/sparse_poly.py (see there for how to build and run it).
// Reads cases from the file named by argv[1]:
//   case <name> <op> <domain> <n_vars> <polys>     op: mul | div | divmap | quo | quomap | divrem | reduce; domain: Z | Q
//   then each polynomial: a line with its term count, then one line per term
//   "<coeff> <e0> <e1> ...", rationals as n/d.
// mul times p0 p1; div forms p0 p1 untimed and times its exact quotient by p0
// (divmap: with p0 p1 held in a map, not in the product's term list; quo,
// quomap: the same quotient by div, which does not check that p0 divides);
// divrem forms p0 p1 + p2 untimed and times its remainder by p0 (reduce);
// reduce times p0 reduced by p1 ... (none: by the empty list). For each case
// it prints "<name> <seconds on one thread> <seconds on all threads> <KiB> <peak KiB>"
// on stdout, KiB the heap memory in use that one call's result holds
// (malloc's count, before and after), peak KiB one call's peak resident
// size on all threads over the resident size before it (the pool started
// and freed memory handed back first), and "<name> <terms> <value>" to
// argv[2]: the result's term count and its value at x_i = i + 2 modulo
// 2^61 - 1. With --cpu after RESULTS the
// one-thread time is the process's CPU time (for a loaded machine; the
// all-thread time stays wall time).
//
//   sparse_poly CASES RESULTS --alone NAME [--inputs]
//
// reads case NAME alone and calls it once, with no timing and nothing on
// stdout, so that the process's peak resident size (as /usr/bin/time reads
// it from outside) is that of the inputs and one call; with --inputs it
// only reads them, for the size the call adds (bench/poly/sparse_poly_peak.py).
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>
#include <malloc.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "domain/modular/word_field.hpp"
#include "poly/sparse/sparse.hpp"
#include "timing.hpp"

using zelk_domain::integer::Integer;
using zelk_domain::rational::Rational;
using zelk_poly::sparse::ExponentVector;
using zelk_poly::sparse::QPolynomial;
using zelk_poly::sparse::ZPolynomial;

namespace {

template <class P, class Conv>
P read_poly(std::istream& in, std::size_t n_vars, Conv conv) {
    std::size_t terms = 0;
    in >> terms;
    std::vector<std::pair<ExponentVector, typename P::Element>> list;
    list.reserve(terms);
    for (std::size_t k = 0; k < terms; ++k) {
        std::string c;
        in >> c;
        ExponentVector e(n_vars);
        for (auto& x : e) in >> x;
        list.emplace_back(std::move(e), conv(c));
    }
    return P::from_terms(n_vars, std::move(list));
}

// A field of /proc/self/status in KiB; -1 when absent.
long status_kib(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// Sets the peak resident size back to the current one; false where Linux does not allow it.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.close();
    return out.good() && status_kib("VmHWM") >= 0;
}

// Before a measured call: the pool's threads started (their stacks are the
// process's, made once, not the call's) and the memory freed while reading
// the inputs handed back to the system, else the call reuses it unseen
// (bench/poly/sparse_poly_sweep.py does the same on flint's side).
void settle() {
    const int tasks = 4 * tbb::this_task_arena::max_concurrency();
    tbb::parallel_for(0, tasks, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    malloc_trim(0);
}

// The value at x_i = i + 2 modulo 2^61 - 1: a check that both sides agree.
template <class P>
std::uint64_t value(const P& p) {
    const zelk_domain::modular::WordField f((std::uint64_t{1} << 61) - 1);
    std::uint64_t v = 0;
    // Read from the kernel's list: a map of exponent vectors would cost
    // more than the product itself and hide its peak.
    typename P::TermList scratch;
    const auto& list = p.term_list(scratch);
    for (std::size_t k = 0; k < list.size(); ++k) {
        const auto& c = list.coeffs[k];
        std::uint64_t t;
        if constexpr (std::is_same_v<typename P::Element, Integer>) {
            t = f.from_integer(c);
        } else {
            t = *f.from_rational(c);
        }
        for (std::size_t i = 0; i < p.n_vars(); ++i) t = f.mul(t, f.pow(i + 2, list.exponent(k, i)));
        v = f.add(v, t);
    }
    return v;
}

// What --alone asks for: the case's name, and whether to call it at all.
struct Alone {
    std::string name;
    bool inputs_only = false;
};

template <class P>
void run(const std::string& name, const std::string& op, std::vector<P>& polys, std::ostream& out,
         const std::optional<Alone>& alone, bool cpu) {
    P result = polys[0];
    std::function<void()> call;
    const bool quo = op == "quo" || op == "quomap";
    P product = op == "div" || op == "divmap" || quo || op == "divrem" ? polys[0].mul(polys[1]) : polys[0];
    if (op == "divrem") product = product.add(polys[2]);
    // divmap: the dividend held in a map, as one read or built term by term is.
    if (op == "divmap" || op == "quomap") product = P::from_map(product.domain(), product.n_vars(), product.terms());
    if (op == "mul") {
        call = [&] { result = polys[0].mul(polys[1]); };
    } else if (op == "div" || op == "divmap") {
        call = [&] {
            auto q = product.checked_div_exact(polys[0]);
            if (!q) throw std::invalid_argument("the divisor is zero or does not divide");
            result = std::move(*q);
        };
    } else if (quo) {
        call = [&] { result = product.div(polys[0]); };
    } else if (op == "divrem") {
        call = [&] { result = product.reduce(std::span<const P>(polys.data(), 1)); };
    } else {
        call = [&] { result = polys[0].reduce(std::span<const P>(polys.data() + 1, polys.size() - 1)); };
    }
    if (alone) {
        if (alone->inputs_only) return;
        // The call's peak over the resident size before it, in this fresh
        // process (no earlier call's freed memory to reuse).
        settle();
        const bool reset = reset_peak();
        const long before = status_kib("VmRSS");
        call();
        if (reset) std::cout << name << " peak " << status_kib("VmHWM") - before << std::endl;
        out << name << " " << result.size() << " " << value(result) << "\n";
        return;
    }
    // One call on the pool: its peak resident memory over the resident
    // size before it, the result's own share included, measured first so
    // that no earlier call's freed memory serves it (-1: /proc cannot
    // reset the peak).
    long peak = -1;
    settle();
    if (reset_peak()) {
        const long before = status_kib("VmRSS");
        call();
        peak = status_kib("VmHWM") - before;
    }
    result = P(polys[0].domain(), polys[0].n_vars());
    // One call alone: the heap memory its result holds.
    auto in_use = [] {
        const struct mallinfo2 m = mallinfo2();
        return static_cast<long>(m.uordblks + m.hblkhd);
    };
    // On this thread alone: malloc counts the main arena only.
    tbb::task_arena one(1);
    long grown = 0;
    one.execute([&] {
        call();  // warm: pools and caches that the first call sets up stay
        result = P(polys[0].domain(), polys[0].n_vars());
        const long before = in_use();
        call();
        grown = (in_use() - before) / 1024;
    });
    double t1 = 0;
    one.execute([&] { t1 = cpu ? bench::per_call<bench::cpu_clock>(call) : bench::per_call(call); });
    const double tall = bench::per_call(call);
    std::cout << name << " " << t1 << " " << tall << " " << grown << " " << peak << std::endl;
    out << name << " " << result.size() << " " << value(result) << "\n";
}

}  // namespace

int run_cases(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<Alone> alone;
    if (args.size() >= 4 && args[2] == "--alone") alone = Alone{args[3], args.size() == 5 && args[4] == "--inputs"};
    const bool cpu = args.size() == 3 && args[2] == "--cpu";
    if (!(args.size() == 2 || cpu || (alone && args.size() <= 5))) {
        std::cerr << "usage: sparse_poly CASES RESULTS [--cpu | --alone NAME [--inputs]]\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::ofstream out(argv[2]);
    std::string word;
    while (in >> word) {
        if (word != "case") continue;
        std::string name, op, dom;
        std::size_t n_vars = 0, count = 0;
        in >> name >> op >> dom >> n_vars >> count;
        // Another case than the one asked for alone: its polynomials skipped
        // line by line, never built.
        if (alone && name != alone->name) {
            std::string line;
            std::getline(in, line);
            for (std::size_t k = 0; k < count; ++k) {
                std::size_t terms = 0;
                in >> terms;
                std::getline(in, line);
                for (std::size_t t = 0; t < terms; ++t) std::getline(in, line);
            }
            continue;
        }
        if (dom == "Z") {
            auto conv = [](const std::string& s) { return *Integer::from_decimal(s); };
            std::vector<ZPolynomial> polys;
            for (std::size_t k = 0; k < count; ++k) polys.push_back(read_poly<ZPolynomial>(in, n_vars, conv));
            run(name, op, polys, out, alone, cpu);
        } else {
            auto conv = [](const std::string& s) { return *Rational::from_string(s); };
            std::vector<QPolynomial> polys;
            for (std::size_t k = 0; k < count; ++k) polys.push_back(read_poly<QPolynomial>(in, n_vars, conv));
            run(name, op, polys, out, alone, cpu);
        }
    }
    return 0;
}

// A case the library refuses (a zero divisor, an exponent past 64 bits)
// ends the run with its message instead of an uncaught exception.
int main(int argc, char** argv) {
    try {
        return run_cases(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "sparse_poly: " << e.what() << "\n";
        return 1;
    }
}
