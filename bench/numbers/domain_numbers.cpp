// bench/numbers/domain_numbers.cpp: the C++ side of bench/numbers/domain_numbers.py (which
// runs it; see there). Reads its inputs as decimal lines on stdin,
// times each workload through the C++ API (repeating until 0.2 s), and prints
// one line per workload: name, seconds per run, checksum in decimal.
//
// Input: N then N pairs (small ints), M then M pairs (big ints for products),
// G then G pairs (big ints for gcds).
#include "timing.hpp"
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "domain/domain.hpp"
#include "domain/integer.hpp"

using zelk_domain::domain::IntegerDomain;
using zelk_domain::integer::Integer;

namespace {

std::vector<Integer> read_ints(std::size_t count) {
    std::vector<Integer> out;
    out.reserve(count);
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
        std::cin >> line;
        out.push_back(*Integer::from_decimal(line));
    }
    return out;
}

}  // namespace

int main() {
    std::size_t n = 0;
    std::cin >> n;
    const std::vector<Integer> small = read_ints(2 * n);
    std::size_t m = 0;
    std::cin >> m;
    const std::vector<Integer> mul_in = read_ints(2 * m);
    std::size_t g = 0;
    std::cin >> g;
    const std::vector<Integer> gcd_in = read_ints(2 * g);

    Integer sum;
    // acc += a*b for even i, acc -= a*b for odd i.
    double t = bench::per_call([&] {
        Integer acc;
        for (std::size_t i = 0; i < n; ++i) {
            if (i & 1) acc -= small[2 * i] * small[2 * i + 1];
            else acc += small[2 * i] * small[2 * i + 1];
        }
        sum = std::move(acc);
    });
    std::cout << "small_muladd " << t << " " << sum << "\n";

    t = bench::per_call([&] {
        Integer acc;
        for (std::size_t i = 0; i < m; ++i) acc += mul_in[2 * i] * mul_in[2 * i + 1];
        sum = std::move(acc);
    });
    std::cout << "big_mul " << t << " " << sum << "\n";

    t = bench::per_call([&] {
        Integer acc;
        for (std::size_t i = 0; i < g; ++i) acc += Integer::gcd(gcd_in[2 * i], gcd_in[2 * i + 1]);
        sum = std::move(acc);
    });
    std::cout << "big_gcd " << t << " " << sum << "\n";

    // The domain's gcd: Euclid's loop over truncating div_rem (sign as it falls).
    const IntegerDomain zz;
    t = bench::per_call([&] {
        Integer acc;
        for (std::size_t i = 0; i < g; ++i) acc += zz.gcd(gcd_in[2 * i], gcd_in[2 * i + 1]).abs();
        sum = std::move(acc);
    });
    std::cout << "big_gcd_euclid " << t << " " << sum << "\n";
    return 0;
}
